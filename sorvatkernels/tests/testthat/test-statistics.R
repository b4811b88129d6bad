# Standardized statistics of covariance half-vectors by Cholesky loops.

test_that("the statistics agree with regressions on data", {
  set.seed(43)
  for (p in c(2:8, 21)) {
    k <- p - 1
    z <- matrix(stats::rnorm(80 * p), 80) %*% chol(random_cov(p))
    res <- standardized_statistics(matrix(vech(stats::cov(z)), 1), p)
    expect_identical(dim(res), as.integer(c(1, 3 * k + 1)))
    expect_equal(drop(res), regression_statistics(z), tolerance = 1e-10, label = paste("p =", p))
  }
})

test_that("statistics are free of the units of the variables", {
  set.seed(8)
  S <- random_cov(4)
  scales <- c(2, 1e-3, 50, 7)
  both <- standardized_statistics(rbind(vech(S), vech(S * outer(scales, scales))), 4)
  expect_equal(both[2, ], both[1, ], tolerance = 1e-12)
})

test_that("a row that is not a usable covariance matrix is NaN throughout", {
  set.seed(9)
  p <- 4
  good <- vech(random_cov(p))
  q <- length(good)
  rows <- rbind(good, NaN, replace(good, 1, 0), replace(good, p + 1, -1),
                replace(good, q, Inf), replace(good, 2, -Inf), replace(good, q, NA),
                vech(matrix(1, p, p)), vech(diag(c(1, 1, -1, 1))))
  res <- standardized_statistics(rows, p)
  expect_false(anyNA(res[1, ]))
  expect_true(all(is.nan(res[-1, ])))
  # a NaN row leaves its neighbours as they are alone
  expect_identical(res[1, ], drop(standardized_statistics(rbind(good), p)))
})

test_that("every lane count gives the same statistics, rows in any group of lanes", {
  set.seed(10)
  for (p in c(2, 4, 9)) {
    k <- p - 1
    rows <- t(replicate(7, vech(random_cov(p))))
    rows[3, 1] <- -1 # not a covariance matrix: NaN throughout, its neighbours as they are
    expected <- t(apply(rows, 1, function(v) {
      if (v[1] <= 0) return(rep(NaN, 3 * k + 1))
      drop(standardized_statistics(matrix(v, 1), p, lanes = 2))
    }))
    for (lanes in sampler_lanes()) {
      # 7 rows: a last group short of lanes under both counts
      got <- standardized_statistics(rows, p, lanes = lanes)
      expect_identical(got, expected, label = paste("p =", p, lanes, "lanes"))
      expect_identical(standardized_statistics(rows[5, , drop = FALSE], p, lanes = lanes),
                       expected[5, , drop = FALSE])
    }
  }
  expect_error(standardized_statistics(rows, 9, lanes = 3), "`lanes` must be 0", fixed = TRUE)
})

test_that("a bad order or rows too short are refused, naming the argument", {
  cases <- list(
    list(args = list(matrix(1, 2, 6), 1), message = "`p` must be a whole number from 2 to 65535, not 1."),
    list(args = list(matrix(1, 2, 6), 65536), message = "`p` must be a whole number from 2 to 65535"),
    list(args = list(matrix(1, 2, 6), "3"), message = "`p` must be a whole number"),
    list(args = list(matrix(1, 2, 5), 3), message = "`vech` must have p(p + 1) / 2 = 6 columns, the half-vector of a 3 x 3 matrix in each row, not 2 x 5."),
    list(args = list(matrix(1, 2, 10), 3), message = "`vech` must have p(p + 1) / 2 = 6 columns, the half-vector of a 3 x 3 matrix in each row, not 2 x 10."),
    list(args = list(1:6, 3), message = "`vech` must be a numeric matrix, not")
  )
  for (case in cases) {
    expect_error(do.call(standardized_statistics, case$args), case$message, fixed = TRUE)
  }
  expect_identical(dim(standardized_statistics(matrix(1, 0, 6), 3)), c(0L, 7L))
})

test_that("column standard deviations are sd() of each column", {
  set.seed(3)
  x <- cbind(stats::rnorm(5000, 1e6, 1e-3), stats::rexp(5000), 0.5, stats::rnorm(5000))
  expect_equal(column_sds(x), unname(apply(x, 2, stats::sd)), tolerance = 1e-12)
  expect_identical(column_sds(x)[3], 0)
  expect_identical(column_sds(matrix(1:3, 1)), rep(NA_real_, 3))
  expect_error(column_sds(1:3), "`x` must be a numeric matrix")
})

test_that("column standard deviations are free of units, up to the largest doubles", {
  set.seed(4)
  x <- cbind(stats::rnorm(1000), stats::rexp(1000), 0)
  unit <- column_sds(x)
  # powers of two are exact: the same bits at any scale
  for (scale in 2^c(-1000, -500, 0, 500, 1020)) {
    expect_identical(column_sds(x * scale), unit * scale, label = format(scale))
  }
  # near 1.8e308, where the sum of the squares overflows
  big <- cbind(c(1.7e308, 0, 1.6e308), 1e308)
  expect_equal(column_sds(big), c(1e308 * stats::sd(c(1.7, 0, 1.6)), 0), tolerance = 1e-14)
})
