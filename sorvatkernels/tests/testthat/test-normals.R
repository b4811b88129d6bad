# The normals of the sampler: seeded from R's stream, the draws of dqrng's
# own build, and distributed as rnorm()'s.

test_that("the seed is two integers of R's stream, drawn as sample.int() draws them", {
  set.seed(7)
  seed <- normal_seed()
  after <- .Random.seed
  set.seed(7)
  words <- sample.int(2^32, 2) - 1 # unsigned 32-bit words
  expect_identical(.Random.seed, after)
  expect_identical(seed, as.integer(ifelse(words >= 2^31, words - 2^32, words)))
})

test_that("the normals of a seed are dqrng's dqrnorm() of it, in one fill or several", {
  skip_if_not_installed("dqrng")
  for (seed in list(c(0L, 0L), c(1L, -1L), c(.Machine$integer.max, -.Machine$integer.max))) {
    generator <- normal_generator(seed)
    parts <- list(draw_normals(generator, 3, 1), draw_normals(generator, 3, 0),
                  draw_normals(generator, 3, 4000))
    dqrng::dqRNGkind("Xoshiro256++")
    dqrng::dqset.seed(seed)
    expect_identical(c(unlist(parts)), dqrng::dqrnorm(3 * 4001), label = toString(seed))
    expect_identical(dim(parts[[3]]), c(3L, 4000L))
  }
  expect_false(identical(draw_normals(normal_generator(c(1L, 2L)), 1, 10),
                         draw_normals(normal_generator(c(2L, 1L)), 1, 10)))
})

test_that("the sampler's lanes read the same normals to the same draws", {
  set.seed(11)
  theta <- c(0.4, -0.2, 0.8, 1, 0.3, 1.2)
  root <- chol(crossprod(matrix(stats::rnorm(36), 6)) / 600)
  seed <- normal_seed()
  draws <- lapply(sampler_lanes(), function(lanes) {
    sample_admissible_vech(draw_normals(normal_generator(seed), 6, 3001), root, theta, 2,
                           lanes = lanes)
  })
  for (d in draws) expect_identical(d, draws[[1]])
})

test_that("the normals have rnorm()'s moments, tails and distribution at 1e7 draws", {
  set.seed(2024)
  n <- 1e7
  x <- c(draw_normals(normal_generator(normal_seed()), 1000, n / 1000))
  # mean, variance, skewness and excess kurtosis within four standard errors
  centred <- x - mean(x)
  moments <- c(mean(x), mean(centred^2) - 1, mean(centred^3), mean(centred^4) - 3)
  expect_true(all(abs(moments) < 4 * sqrt(c(1, 2, 6, 24) / n)), label = toString(moments))
  # the share beyond each of 1 to 6 standard deviations, on both sides,
  # within four binomial standard errors of the normal's (at 6 SD, 0.02
  # draws are expected, so a count of more than 3 fails)
  for (side in c(-1, 1)) {
    beyond <- vapply(1:6, function(s) sum(side * x > s), numeric(1))
    expected <- n * stats::pnorm(-(1:6))
    expect_true(all(abs(beyond - expected) < 4 * sqrt(expected) + 3),
                label = paste(side, toString(beyond)))
  }
  # the ziggurat's tail beyond its last layer (3.44) has the normal's shape
  tail <- abs(x[abs(x) > 3.5])
  beyond_3.5 <- function(t) 1 - stats::pnorm(-t) / stats::pnorm(-3.5)
  expect_gt(stats::ks.test(tail, beyond_3.5)$p.value, 1e-3)
  expect_gt(suppressWarnings(stats::ks.test(x, "pnorm"))$p.value, 1e-3)
  expect_gt(suppressWarnings(stats::ks.test(x[1:1e6], stats::rnorm(1e6)))$p.value, 1e-3)
})

test_that("t columns share one chi-square a column, drawn from the generator", {
  set.seed(5)
  seed <- normal_seed()
  rows <- 4
  for (df in c(3, 12.5)) {
    t_columns <- draw_normals(normal_generator(seed), rows, 2e5, df = df)
    # a column's mean square over rows is F(rows, df) when its normals share
    # their chi-square, and the ratio of two of its values standard Cauchy
    expect_gt(stats::ks.test(colMeans(t_columns^2), "pf", rows, df)$p.value, 1e-3)
    expect_gt(stats::ks.test(t_columns[1, ] / t_columns[2, ], "pcauchy")$p.value, 1e-3)
    expect_identical(draw_normals(normal_generator(seed), rows, 10, df = df), t_columns[, 1:10])
  }
})

test_that("bad arguments are refused with the argument's name", {
  generator <- normal_generator(c(1L, 2L))
  cases <- list(
    list(quote(normal_generator(1L)), "`seed` must be two whole numbers"),
    list(quote(normal_generator(c(1, NA))), "`seed` must be two whole numbers"),
    list(quote(normal_generator(c(2^31, 1))), "`seed` must be two whole numbers"),
    list(quote(draw_normals(list(), 2, 2)), "`generator` must be made by normal_generator()"),
    list(quote(draw_normals(generator, -1, 2)), "`rows` must be a whole number"),
    list(quote(draw_normals(generator, 2, 1.5)), "`cols` must be a whole number"),
    list(quote(draw_normals(generator, 2, 2, df = 0)), "`df` must be a positive number or Inf"),
    list(quote(draw_normals(generator, 2, 2, df = NA)), "`df` must be a positive number or Inf")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # a generator saved and restored has lost its state
  restored <- unserialize(serialize(generator, NULL))
  expect_error(draw_normals(restored, 2, 2), "no longer valid")
})
