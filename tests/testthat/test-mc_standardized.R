# The user-facing Monte Carlo intervals.

fit_mtcars <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)

test_that("point estimates agree with regressions on the data", {
  res <- mc_standardized(fit_mtcars, draws = 200, seed = 1)
  z <- mtcars[, c("mpg", "wt", "hp", "qsec")]
  expect_equal(unname(coef(res)), regression_statistics(z), tolerance = 1e-10)
  expect_named(coef(res), c("betastar wt", "betastar hp", "betastar qsec", "rsq",
                            "spcor wt", "spcor hp", "spcor qsec",
                            "pcorsq wt", "pcorsq hp", "pcorsq qsec"))
  expect_equal(coef(res)[["rsq"]], summary(fit_mtcars)$r.squared, tolerance = 1e-10)
  # the matrix method on the same covariance matrix gives the same estimates
  by_matrix <- mc_standardized(stats::cov(z), n = 32, draws = 200, seed = 1)
  expect_equal(coef(by_matrix), coef(res), tolerance = 1e-10)
  expect_equal(coef(mc_standardized(stats::cor(z), n = 32, draws = 200, seed = 1)), coef(res),
               tolerance = 1e-10)
})

test_that("the parameter row and normal-theory covariance match the fit", {
  res <- mc_standardized(fit_mtcars, draws = 100, type = "normal", seed = 1)
  expect_equal(res$theta[1:3], unname(coef(fit_mtcars)[-1]), tolerance = 1e-10)
  expect_equal(res$theta[4], sigma(fit_mtcars)^2, tolerance = 1e-10)
  expect_equal(res$omega[1:3, 1:3], unname(vcov(fit_mtcars)[-1, -1]), tolerance = 1e-10)
  from_matrix <- mc_standardized(stats::cov(mtcars[, c("mpg", "wt", "hp", "qsec")]), n = 32,
                                 draws = 100, seed = 1)
  expect_equal(from_matrix$theta, res$theta, tolerance = 1e-10)
  expect_equal(from_matrix$omega, res$omega, tolerance = 1e-10)
})

test_that("the standard error of one standardized slope matches the delta method", {
  set.seed(99)
  n <- 2000
  x <- stats::rnorm(n)
  y <- 0.5 * x + stats::rnorm(n)
  res <- mc_standardized(stats::lm(y ~ x), draws = 1e5, type = "normal", seed = 5)
  r <- coef(res)[["betastar x"]]
  se <- stats::sd(res$draws[, "betastar x"])
  expect_lt(abs(se / ((1 - r^2) / sqrt(n)) - 1), 0.03)
})

test_that("the two sampling covariances agree on normal data and part on heteroskedastic data", {
  set.seed(2)
  n <- 3000
  x1 <- stats::rnorm(n)
  x2 <- 0.4 * x1 + stats::rnorm(n)
  y <- 0.3 * x1 + 0.3 * x2 + stats::rnorm(n)
  fit <- stats::lm(y ~ x1 + x2)
  se <- function(type) apply(mc_standardized(fit, draws = 20000, type = type, seed = 3)$draws, 2, stats::sd)
  expect_equal(se("adf"), se("normal"), tolerance = 0.1)

  y_het <- 0.3 * x1 + 0.3 * x2 + stats::rnorm(n) * exp(1.2 * abs(x1))
  fit_het <- stats::lm(y_het ~ x1 + x2)
  width <- function(type) {
    ci <- confint(mc_standardized(fit_het, draws = 20000, type = type, seed = 3), "betastar x1")
    ci[, 2] - ci[, 1]
  }
  expect_gt(width("adf"), 1.3 * width("normal"))
})

test_that("the same seed gives the same result and leaves the caller's generator alone", {
  set.seed(123)
  before <- .Random.seed
  a <- mc_standardized(fit_mtcars, draws = 500, seed = 42)
  expect_identical(.Random.seed, before)
  b <- mc_standardized(fit_mtcars, draws = 500, seed = 42)
  expect_identical(a$draws, b$draws)
  expect_false(identical(a$draws, mc_standardized(fit_mtcars, draws = 500, seed = 43)$draws))
})

test_that("methods give tables, intervals and plots from the stored draws", {
  res <- mc_standardized(fit_mtcars, draws = 1000, seed = 1, alpha = c(0.05, 0.1))
  expect_equal(nrow(res$draws) + res$discarded[["unusable"]], 1000)
  expect_identical(dim(vcov(res)), c(10L, 10L))
  expect_equal(vcov(res), stats::cov(res$draws))
  expect_identical(nobs(res), 32L)

  ci <- confint(res, c("rsq", "spcor hp"), level = 0.8)
  expect_identical(dimnames(ci), list(c("rsq", "spcor hp"), c("10 %", "90 %")))
  probs <- c((1 - 0.8) / 2, 1 - (1 - 0.8) / 2)
  expect_identical(ci[1, ], setNames(stats::quantile(res$draws[, "rsq"], probs, names = FALSE),
                                     c("10 %", "90 %")))
  expect_identical(confint(res, 4), confint(res, "rsq"))
  expect_identical(colnames(confint(res)), c("2.5 %", "97.5 %"))

  df <- as.data.frame(res)
  expect_identical(rownames(df), names(coef(res)))
  expect_identical(names(df), c("Estimate", "Std. Error", "Draws", "2.5 %", "97.5 %", "5 %", "95 %"))
  expect_equal(df[["Std. Error"]], unname(apply(res$draws, 2, stats::sd)))

  expect_output(print(res), "betastar wt")
  expect_output(print(summary(res)), "Outcome: mpg")
  capture.output(shown <- withVisible(print(res)))
  expect_false(shown$visible)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(res, which = c("rsq", "betastar wt")))
})

test_that("what the method cannot serve gets a clear error", {
  d <- transform(mtcars, w = seq_len(32))
  infinite_fit <- stats::lm(mpg ~ wt, data = mtcars)
  infinite_fit$model$mpg[1] <- Inf
  cases <- list(
    list(expr = quote(mc_standardized(stats::glm(am ~ wt, data = mtcars, family = binomial))), msg = "glm fit"),
    list(expr = quote(mc_standardized(stats::lm(cbind(mpg, qsec) ~ wt, data = mtcars))), msg = "multivariate response"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt, data = d, weights = w))), msg = "weighted fit"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + offset(hp), data = mtcars))), msg = "offset"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ 0 + wt, data = mtcars))), msg = "no intercept"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ 1, data = mtcars))), msg = "no regressors"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars[1:3, ]))), msg = "3 observations for 2 regressors"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + I(2 * wt), data = mtcars))), msg = "collinear"),
    list(expr = quote(mc_standardized(infinite_fit)), msg = "non-finite"),
    list(expr = quote(mc_standardized(fit_mtcars, draws = -5)), msg = "`draws` must be a positive whole number, not -5."),
    list(expr = quote(mc_standardized(fit_mtcars, draws = 2.5)), msg = "not 2.5."),
    list(expr = quote(mc_standardized(fit_mtcars, draws = "many")), msg = "`draws` must be a positive whole number"),
    list(expr = quote(mc_standardized(fit_mtcars, alpha = c(0.05, 1))), msg = "`alpha` must hold numbers strictly between 0 and 1"),
    list(expr = quote(mc_standardized(fit_mtcars, alpha = 0)), msg = "`alpha` must hold numbers"),
    list(expr = quote(mc_standardized(fit_mtcars, seed = "a")), msg = "`seed` must be NULL or a single whole number"),
    list(expr = quote(mc_standardized(fit_mtcars, type = "bootstrap")), msg = "should be one of"),
    list(expr = quote(mc_standardized(diag(3), n = 50, type = "adf")), msg = "only type = \"normal\""),
    list(expr = quote(mc_standardized(matrix(c(1, 2, 2, 1), 2), n = 50)), msg = "positive definite"),
    list(expr = quote(mc_standardized(matrix(c(1, 0.5, 0.2, 1), 2), n = 50)), msg = "symmetric"),
    list(expr = quote(mc_standardized(diag(3), n = 50, outcome = 4)), msg = "`outcome` must name a row"),
    list(expr = quote(mc_standardized(diag(3), n = 50, outcome = "income")), msg = "`outcome` must name a row"),
    list(expr = quote(mc_standardized(diag(3), n = 3)), msg = "`n` must be a whole number above k + 1 = 3"),
    list(expr = quote(mc_standardized(diag(3))), msg = "not missing"),
    list(expr = quote(confint(mc_standardized(fit_mtcars, draws = 10, seed = 1), "beta")), msg = "`parm` must name statistics"),
    list(expr = quote(confint(mc_standardized(fit_mtcars, draws = 10, seed = 1), level = 1)), msg = "`level` must be")
  )
  for (case in cases) {
    expect_error(suppressWarnings(eval(case$expr)), case$msg, fixed = TRUE)
  }
})

test_that("the outcome of a matrix can be any row, by number or name", {
  S <- stats::cov(mtcars[, c("wt", "mpg", "hp")])
  a <- mc_standardized(S, n = 32, outcome = "mpg", draws = 100, seed = 1)
  b <- mc_standardized(S, n = 32, outcome = 2, draws = 100, seed = 1)
  expect_identical(a$draws, b$draws)
  expect_identical(a$regressors, c("wt", "hp"))
  expect_equal(coef(a), coef(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 100)),
               tolerance = 1e-10)
})
