# The user-facing entry: inputs, their checks, and the estimates.

fit_mtcars <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)

test_that("point estimates agree with regressions on the data", {
  res <- mc_standardized(fit_mtcars, draws = 200, seed = 1, level = 0.5)
  z <- mtcars[, c("mpg", "wt", "hp", "qsec")]
  expect_equal(unname(coef(res)), regression_statistics(z), tolerance = 1e-10)
  expect_named(coef(res), c("betastar wt", "betastar hp", "betastar qsec", "rsq",
                            "spcor wt", "spcor hp", "spcor qsec",
                            "pcorsq wt", "pcorsq hp", "pcorsq qsec"))
  expect_equal(coef(res)[["rsq"]], summary(fit_mtcars)$r.squared, tolerance = 1e-10)
  for (S in list(stats::cov(z), stats::cor(z))) {
    by_matrix <- mc_standardized(S, n = 32, draws = 200, seed = 1, level = 0.5)
    expect_equal(coef(by_matrix), coef(res), tolerance = 1e-10)
  }
})

test_that("the draws are centred on the parameter row with unbiased variances", {
  res <- mc_standardized(fit_mtcars, type = "normal", draws = 200, seed = 1, level = 0.5)
  # the centre's implied covariance matrix, from the fit
  b <- stats::coef(fit_mtcars)[-1]
  sxx <- stats::cov(mtcars[, c("wt", "hp", "qsec")])
  centre_rsq <- drop(b %*% sxx %*% b) / (drop(b %*% sxx %*% b) + stats::sigma(fit_mtcars)^2)
  theta <- res$theta / sorvat:::theta_units(res$scales)
  centre <- sorvat:::standardized_statistics(res$standardization, vech_sigma_lm(matrix(theta, 1), 3))
  expect_equal(centre[[1, 4]], centre_rsq, tolerance = 1e-10)
  expect_lt(centre[1, 4], coef(res)[["rsq"]])
})

test_that("the standard error of one standardized slope matches the delta method", {
  set.seed(99)
  n <- 2000
  x <- stats::rnorm(n)
  y <- 0.5 * x + stats::rnorm(n)
  res <- mc_standardized(stats::lm(y ~ x), draws = 1e5, type = "normal", seed = 5, level = 0.95)
  r <- coef(res)[["betastar x"]]
  se <- stats::sd(res$draws[, "betastar x"])
  expect_lt(abs(se / ((1 - r^2) / sqrt(n)) - 1), 0.03)
})

test_that("a formula with data, an lm fit and its model = FALSE twin agree", {
  reference <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 300, seed = 2,
                               level = 0.9)
  forms <- list(
    quote(mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 300, seed = 2, level = 0.5)),
    quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars, model = FALSE), draws = 300,
                          seed = 2, level = 0.9)),
    quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars, x = TRUE, y = TRUE),
                          draws = 300, seed = 2, level = 0.5))
  )
  for (form in forms) {
    res <- eval(form)
    expect_equal(res$draws, reference$draws, tolerance = 1e-12, label = deparse(form)[1])
    expect_equal(coef(res), coef(reference), tolerance = 1e-12)
  }
})

test_that("unknown or inapplicable arguments are named in an error", {
  cases <- list(
    list(expr = quote(mc_standardized(fit_mtcars, drwas = 100)),
         msg = "unknown argument `drwas` to mc_standardized() for an lm fit."),
    list(expr = quote(mc_standardized(fit_mtcars, n = 5, outcome = 2)),
         msg = "`n`, `outcome` do not apply to an lm fit."),
    list(expr = quote(mc_standardized(fit_mtcars, alpha = 0.05)),
         msg = "unknown argument `alpha`"),
    list(expr = quote(mc_standardized(fit_mtcars, 100, "hc3", 0.9, NULL, 5)),
         msg = "unnamed argument"),
    list(expr = quote(mc_standardized(diag(3), n = 50, data = mtcars)),
         msg = "`data` does not apply to a covariance matrix."),
    list(expr = quote(mc_standardized(mpg ~ wt, data = mtcars, wieghts = wt)),
         msg = "unknown argument `wieghts` to mc_standardized() for a formula."),
    list(expr = quote(mc_standardized(mtcars)), msg = "pass a formula and the data"),
    list(expr = quote(mc_standardized(mpg ~ wt)), msg = "`data` must be a data frame"),
    list(expr = quote(mc_standardized("mpg")), msg = "`object` must be an lm fit")
  )
  for (case in cases) expect_error(eval(case$expr), case$msg, fixed = TRUE)
})

test_that("what the method cannot serve gets a clear error, before any work", {
  d <- transform(mtcars, w = seq_len(32))
  broken <- stats::lm(mpg ~ wt, data = mtcars)
  broken$residuals[1] <- Inf
  no_qr <- stats::lm(mpg ~ wt, data = mtcars, qr = FALSE)
  cases <- list(
    list(expr = quote(mc_standardized(stats::glm(am ~ wt, data = mtcars, family = binomial))), msg = "glm fit"),
    list(expr = quote(mc_standardized(stats::lm(cbind(mpg, qsec) ~ wt, data = mtcars))), msg = "multivariate response"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt, data = d, weights = w), cluster = 1:31)), msg = "`cluster` must have a value for each of the 32 rows"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + offset(hp), data = mtcars))), msg = "offset"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ 0 + wt, data = mtcars))), msg = "no intercept"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ 1, data = mtcars))), msg = "no regressors"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars[1:3, ]))), msg = "3 observations for 2 regressors"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + I(2 * wt), data = mtcars))), msg = "collinear"),
    list(expr = quote(mc_standardized(broken)), msg = "non-finite"),
    list(expr = quote(mc_standardized(no_qr)), msg = "qr = TRUE"),
    list(expr = quote(mc_standardized(stats::lm(mpg ~ wt + vs, data = transform(mtcars, mpg = 1)))), msg = "the outcome `mpg` is constant"),
    list(expr = quote(mc_standardized(fit_mtcars, draws = -5)), msg = "`draws` must be a positive whole number below 2^31, not -5."),
    list(expr = quote(mc_standardized(fit_mtcars, draws = 2.5)), msg = "not 2.5."),
    list(expr = quote(mc_standardized(fit_mtcars, draws = "many")), msg = "`draws` must be a positive whole number"),
    list(expr = quote(mc_standardized(fit_mtcars, draws = 2^31)), msg = "below 2^31"),
    list(expr = quote(mc_standardized(fit_mtcars, level = c(0.95, 1))), msg = "`level` must hold confidence levels strictly between 0 and 1"),
    list(expr = quote(mc_standardized(fit_mtcars, level = 95)), msg = "not 95."),
    list(expr = quote(mc_standardized(fit_mtcars, type = "bootstrap")), msg = "`type` must be one of"),
    list(expr = quote(mc_standardized(diag(3), n = 50, type = "hc3")), msg = "only type = \"normal\""),
    list(expr = quote(mc_standardized(matrix(c(1, 2, 2, 1), 2), n = 50)), msg = "positive definite"),
    list(expr = quote(mc_standardized(matrix(c(1, 0.5, 0.2, 1), 2), n = 50)), msg = "symmetric"),
    list(expr = quote(mc_standardized(diag(3), n = 50, outcome = 4)), msg = "`outcome` must name a row"),
    list(expr = quote(mc_standardized(diag(3), n = 50, outcome = "income")), msg = "`outcome` must name a row"),
    list(expr = quote(mc_standardized(diag(3), n = 3)), msg = "`n` must be a whole number above k + 1 = 3"),
    list(expr = quote(mc_standardized(diag(3))), msg = "not missing")
  )
  for (case in cases) {
    expect_error(suppressWarnings(eval(case$expr)), case$msg, fixed = TRUE)
  }
  # the settings are checked before the fit is looked at
  expect_error(mc_standardized(stats::lm(mpg ~ 1, data = mtcars), draws = 0), "`draws`")
})

test_that("the outcome of a matrix can be any row, by number or name", {
  S <- stats::cov(mtcars[, c("wt", "mpg", "hp")])
  a <- mc_standardized(S, n = 32, outcome = "mpg", draws = 100, seed = 1, level = 0.5)
  b <- mc_standardized(S, n = 32, outcome = 2, draws = 100, seed = 1, level = 0.5)
  expect_identical(a$draws, b$draws)
  expect_identical(a$regressors, c("wt", "hp"))
  expect_equal(coef(a), coef(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars),
                                             draws = 1000, seed = 1, level = 0.5)),
               tolerance = 1e-10)
})
