# Weighted fits: weighted moments, the HC sandwiches of the weighted fit,
# normal theory with weights, rows of weight zero.

weighted_hc_types <- c(hc0 = "HC0", hc1 = "HC1", hc2 = "HC2", hc3 = "HC3", hc4 = "HC4",
                       hc4m = "HC4m", hc5 = "HC5", adf = "HC0")

weighted_cases <- function() {
  set.seed(11)
  d <- mtcars
  d$w <- stats::runif(32, 0.2, 3)
  s <- skewed_data(60)
  s$w <- stats::rexp(60) + 0.1
  list(mtcars = stats::lm(mpg ~ wt + hp + qsec, data = d, weights = w),
       skewed = stats::lm(y ~ x1 + x2 + x3, data = s, weights = w),
       one = stats::lm(y ~ x1, data = s, weights = w))
}

test_that("the slope block of every HC type is the sandwich of the weighted fit", {
  skip_if_not_installed("sandwich")
  for (name in names(weighted_cases())) {
    fit <- weighted_cases()[[name]]
    k <- length(stats::coef(fit)) - 1
    for (type in names(weighted_hc_types)) {
      omega <- estimation_in_units(fit, type)$omega[seq_len(k), seq_len(k), drop = FALSE]
      expected <- sandwich::vcovHC(fit, type = weighted_hc_types[[type]])[-1, -1, drop = FALSE]
      expect_equal(unname(omega), unname(expected), tolerance = 1e-10,
                   label = paste(name, type))
    }
  }
})

test_that("the estimates are those of lm() on data standardized with weighted SDs", {
  fit <- weighted_cases()$mtcars
  d <- stats::model.frame(fit)
  w <- stats::weights(fit)
  wsd <- function(x) sqrt(sum(w * (x - stats::weighted.mean(x, w))^2) / sum(w))
  standardized <- as.data.frame(lapply(d[c("mpg", "wt", "hp", "qsec")], function(x) x / wsd(x)))
  refit <- stats::lm(mpg ~ wt + hp + qsec, data = standardized, weights = w)
  res <- suppressWarnings(mc_standardized(fit, draws = 200, seed = 1, level = 0.5))
  expect_equal(unname(coef(res)[1:3]), unname(stats::coef(refit)[-1]), tolerance = 1e-10)
  expect_equal(coef(res)[["rsq"]], summary(fit)$r.squared, tolerance = 1e-10)
  # the weighted SDs on the divisor n - 1 of the parameter row
  expect_equal(unname(res$scales), unname(vapply(d[1:4], wsd, 1)) * sqrt(32 / 31),
               tolerance = 1e-10)
})

test_that("whole-number weights give the statistics of the data with rows repeated", {
  set.seed(3)
  d <- skewed_data(40)
  d$w <- sample(1:3, 40, replace = TRUE)
  weighted <- mc_standardized(stats::lm(y ~ x1 + x2 + x3, data = d, weights = w), draws = 400,
                              seed = 1, level = 0.95)
  repeated <- d[rep(seq_len(40), d$w), ]
  expected <- regression_statistics(repeated[, c("y", "x1", "x2", "x3")])
  expect_equal(unname(coef(weighted)), expected, tolerance = 1e-10)
})

test_that("normal theory with weights: the model-based slopes, the regressors at n_eff", {
  fit <- weighted_cases()$skewed
  res <- estimation_in_units(fit, "normal")
  w <- stats::weights(fit)
  n <- 60
  k <- 3
  expect_equal(unname(res$omega[1:3, 1:3]), unname(stats::vcov(fit)[-1, -1]), tolerance = 1e-10)
  expect_equal(res$theta[["sigma2"]], stats::sigma(fit)^2 / mean(w), tolerance = 1e-10)
  expect_equal(res$omega[["sigma2", "sigma2"]], 2 * res$theta[["sigma2"]]^2 / (n - k - 1),
               tolerance = 1e-10)
  x <- as.matrix(stats::model.frame(fit)[, c("x1", "x2", "x3")])
  centred <- sweep(x, 2, colSums(x * w) / sum(w))
  S <- crossprod(centred * sqrt(w / mean(w))) / (n - 1)
  n_eff <- sum(w)^2 / sum(w^2)
  D <- duplication_matrix(3)
  D_plus <- solve(crossprod(D), t(D))
  expected <- 2 * D_plus %*% kronecker(S, S) %*% t(D_plus) / (n_eff - 1)
  expect_equal(unname(res$omega[5:10, 5:10]), unname(expected), tolerance = 1e-10)
})

test_that("rows of weight zero are dropped, as from the fit on the other rows", {
  set.seed(4)
  d <- skewed_data(50)
  d$w <- stats::runif(50, 0.5, 2)
  d$w[c(2, 17, 33)] <- 0
  fit <- stats::lm(y ~ x1 + x2 + x3, data = d, weights = w)
  positive <- stats::lm(y ~ x1 + x2 + x3, data = d[d$w > 0, ], weights = w)
  for (type in c("hc4", "hc1", "normal")) {
    a <- mc_standardized(fit, type = type, draws = 500, seed = 2, level = 0.9)
    b <- mc_standardized(positive, type = type, draws = 500, seed = 2, level = 0.9)
    expect_equal(confint_all(a), confint_all(b), tolerance = 1e-10, label = type)
    expect_equal(a$omega, b$omega, tolerance = 1e-10, label = type)
    expect_identical(a$n, 47L)
  }
})

test_that("the scale of the weights, and weights all equal to 1, change nothing", {
  fit <- weighted_cases()$mtcars
  w <- stats::weights(fit)
  scaled <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars, weights = 100 * w)
  # the weighted mtcars fit loses about 11% of its candidates: the rejection
  # warning is not what this test is about
  a <- suppressWarnings(mc_standardized(fit, draws = 500, seed = 1, level = 0.9))
  expect_equal(confint_all(suppressWarnings(mc_standardized(scaled, draws = 500, seed = 1,
                                                            level = 0.9))),
               confint_all(a), tolerance = 1e-10)
  ones <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars, weights = rep(1, 32))
  expect_identical(confint_all(mc_standardized(ones, draws = 500, seed = 1, level = 0.9)),
                   confint_all(mc_standardized(res_fit(), draws = 500, seed = 1, level = 0.9)))
})

test_that("the formula method passes weights, subset and na.action to lm()", {
  d <- mtcars
  d$w <- seq(0.5, 2, length.out = 32)
  d$hp[5] <- NA
  outside <- rev(d$w)
  cases <- list(
    list(m = mc_standardized(mpg ~ wt + hp, data = d, weights = w, draws = 300, seed = 1,
                             level = 0.9),
         fit = stats::lm(mpg ~ wt + hp, data = d, weights = w)),
    list(m = mc_standardized(mpg ~ wt + hp, data = d, weights = outside, subset = cyl > 4,
                             draws = 300, seed = 1, level = 0.9),
         fit = stats::lm(mpg ~ wt + hp, data = d, weights = outside, subset = cyl > 4)),
    list(m = mc_standardized(mpg ~ wt + hp, data = d, na.action = stats::na.exclude,
                             draws = 300, seed = 1, level = 0.9),
         fit = stats::lm(mpg ~ wt + hp, data = d, na.action = stats::na.exclude))
  )
  for (case in cases) {
    expect_equal(confint_all(case$m),
                 confint_all(mc_standardized(case$fit, draws = 300, seed = 1, level = 0.9)),
                 tolerance = 1e-12)
  }
  expect_identical(cases[[2]]$m$n, 20L)
  expect_identical(cases[[3]]$m$na_dropped, 1L)
  expect_error(mc_standardized(mpg ~ wt, data = d, wts = w), "unknown argument `wts`",
               fixed = TRUE)
  expect_error(mc_standardized(stats::cov(mtcars[1:3]), n = 32, weights = 1:3),
               "`weights` does not apply to a covariance matrix", fixed = TRUE)
})

test_that("weighted fits pool over imputations, and identical ones pool to themselves", {
  fit <- weighted_cases()$mtcars
  # (about 11% of the candidates of this fit are inadmissible, which warns)
  single <- suppressWarnings(mc_standardized(fit, draws = 300, seed = 1, level = 0.9))
  pooled <- suppressWarnings(mc_standardized(list(fit, fit), draws = 300, seed = 1, level = 0.9))
  expect_equal(coef(pooled), coef(single), tolerance = 1e-12)
  expect_equal(pooled$omega, single$omega, tolerance = 1e-12)
  unweighted <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
  expect_error(mc_standardized(list(fit, unweighted), draws = 10),
               "the fits of the imputations have different weights.", fixed = TRUE)
})
