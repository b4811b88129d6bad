# The kernels of sorvatkernels, which the R layer runs, against the
# specified routines of this package's library on the same input: the same
# admissibility decisions, the same statistics to rounding, in every kernel.

lanes_here <- function() stats::setNames(sorvatkernels::sampler_lanes(),
                                         paste(sorvatkernels::sampler_lanes(), "lanes"))

test_that("the sampler keeps exactly the rows that the specified routines keep", {
  set.seed(5)
  for (k in c(1, 2, 3, 6, 10)) {
    q <- (k + 1) * (k + 2) / 2
    sx <- random_cov(k)
    theta <- c(stats::rnorm(k), 0.05, vech(sx))
    # wide enough that many candidates have a variance or a pivot below zero
    root <- chol(crossprod(matrix(stats::rnorm(q * q), q)) / q * 0.02)
    # 2003 draws: blocks of 16, and a last group short of lanes
    z <- matrix(stats::rnorm(q * 2003), q)
    candidates <- t(z) %*% root + rep(theta, each = 2003)
    admissible <- screen_lm(candidates, k)
    expect_gt(sum(!admissible), 100)
    expect_gt(sum(admissible), 100)
    expected <- vech_sigma_lm(candidates[admissible, , drop = FALSE], k)
    for (lanes in lanes_here()) {
      expect_equal(sorvatkernels::sample_admissible_vech(z, root, theta, k, lanes), expected,
                   tolerance = 1e-13, label = paste("k =", k, "with", lanes, "lanes"))
    }
  }
})

test_that("the statistics by Cholesky loops match the specified routine row by row", {
  set.seed(44)
  for (k in c(1, 2, 3, 6, 12)) {
    p <- k + 1
    q <- p * (p + 1) / 2
    # admissible rows, a row near singular, and finite rows that are not
    # covariance matrices (indefinite, zero or negative variances)
    rows <- t(replicate(60, vech(random_cov(p))))
    nearly <- crossprod(matrix(stats::rnorm(p * (p - 1)), p - 1)) + diag(1e-9, p)
    rows <- rbind(rows, vech(nearly), vech(diag(c(1, -1, rep(1, k - 1)), p)[seq_len(p), seq_len(p)]),
                  vech(diag(c(0, rep(1, k)), p)), vech(diag(c(1, 0, rep(1, k - 1))[seq_len(p)], p)),
                  vech(matrix(1, p, p) + diag(c(rep(0, k), -0.5), p)))
    # the specified routine warns on the console of the singular rows
    capture.output(specified <- do.call(cbind, unname(str_regression(rows, p))), type = "message")
    kernel <- sorvatkernels::standardized_statistics(rows, p)
    expect_identical(is.nan(kernel), is.nan(specified))
    finite <- !is.nan(specified)
    expect_equal(kernel[finite], specified[finite], tolerance = 1e-8)
    # a regressor covariance that is not finite leaves the whole row unusable
    odd <- rbind(rep(NaN, q), replace(rows[1, ], q, Inf), replace(rows[1, ], 2, -Inf),
                 replace(rows[1, ], q, NA))
    expect_true(all(is.nan(sorvatkernels::standardized_statistics(odd, p))))
  }
})

test_that("the R-squared change of one column is its squared semipartial of the specified routine", {
  set.seed(45)
  p <- 5
  rows <- t(replicate(40, vech(random_cov(p))))
  spcor <- str_regression(rows, p)$spcor
  expect_equal(sorvatkernels::delta_rsq(rows, p, as.list(1:4)), spcor^2, tolerance = 1e-10)
})

test_that("results of mc_standardized() are the same in every kernel", {
  fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
  old <- options(sorvatkernels.lanes = NULL)
  on.exit(options(old))
  results <- lapply(lanes_here(), function(lanes) {
    options(sorvatkernels.lanes = lanes)
    mc_standardized(fit, draws = 3000, seed = 9, level = 0.95)
  })
  # the kernels round alike, so a seeded run gives the same draws in each
  for (res in results[-1]) {
    expect_identical(res$discarded, results[[1]]$discarded)
    expect_identical(res$draws, results[[1]]$draws)
  }
})
