# The estimation: parameter rows and their sampling covariances, on any scale.

hc_types <- c(hc0 = "HC0", hc1 = "HC1", hc2 = "HC2", hc3 = "HC3", hc4 = "HC4", hc4m = "HC4m",
              hc5 = "HC5", adf = "HC0")

test_that("the slope block of every distribution-free type is the HC sandwich of the fit", {
  skip_if_not_installed("sandwich")
  fits <- list(stats::lm(mpg ~ wt + hp + qsec, data = mtcars),
               stats::lm(y ~ ., data = skewed_data(40)),
               stats::lm(y ~ x1, data = skewed_data(25, k = 1)))
  for (fit in fits) {
    k <- length(stats::coef(fit)) - 1
    for (type in names(hc_types)) {
      res <- estimation_in_units(fit, type)
      expected <- sandwich::vcovHC(fit, type = hc_types[[type]])[-1, -1, drop = FALSE]
      expect_equal(unname(res$omega[seq_len(k), seq_len(k), drop = FALSE]), unname(expected),
                   tolerance = 1e-10, label = type)
    }
  }
})

test_that("the residual-variance and regressor blocks match their direct forms", {
  d <- skewed_data(60)
  fit <- stats::lm(y ~ ., data = d)
  n <- nrow(d)
  k <- 3
  res <- estimation_in_units(fit, "adf")
  # the residual variance on n - k - 1 degrees of freedom is n / (n - k - 1)
  # times mean(e^2), whose variance is that of e_i^2 over n
  e2 <- stats::residuals(fit)^2
  direct <- mean((e2 - mean(e2))^2) / n * (n / (n - k - 1))^2
  expect_equal(res$omega[["sigma2", "sigma2"]], direct, tolerance = 1e-10)
  # the regressors' covariances: cross-products of the centred regressors
  x <- scale(as.matrix(d[, -1]), scale = FALSE)
  products <- x[, c(1, 2, 3, 2, 3, 3)] * x[, c(1, 1, 1, 2, 2, 3)]
  centred <- sweep(products, 2, colMeans(products))
  direct_sxx <- crossprod(centred) / n^2 * (n / (n - 1))^2
  expect_equal(unname(res$omega[5:10, 5:10]), unname(direct_sxx), tolerance = 1e-10)
  # and the slopes with the residual variance: the third moments of the residuals
  slopes_e2 <- solve(crossprod(x) / n, t(x * stats::residuals(fit))) %*% (e2 - mean(e2)) / n^2
  expect_equal(unname(res$omega[1:3, "sigma2"]), unname(drop(slopes_e2)) * n / (n - k - 1),
               tolerance = 1e-8)
})

test_that("the normal-theory covariance has its textbook blocks", {
  fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
  res <- estimation_in_units(fit, "normal")
  n <- 32
  k <- 3
  expect_equal(unname(res$omega[1:3, 1:3]), unname(stats::vcov(fit)[-1, -1]), tolerance = 1e-10)
  expect_equal(res$omega[["sigma2", "sigma2"]], 2 * stats::sigma(fit)^4 / (n - k - 1),
               tolerance = 1e-10)
  S <- stats::cov(mtcars[, c("wt", "hp", "qsec")])
  D <- duplication_matrix(3)
  D_plus <- solve(crossprod(D), t(D))
  expected <- 2 * D_plus %*% kronecker(S, S) %*% t(D_plus) / (n - 1)
  expect_equal(unname(res$omega[5:10, 5:10]), unname(expected), tolerance = 1e-10)
  expect_equal(unname(res$omega[1:4, 5:10]), matrix(0, 4, 6))
})

test_that("theta and omega are in the data's units, with names", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  res <- estimation_in_units(fit, "hc3")
  expect_named(res$theta, c("wt", "hp", "sigma2", "var wt", "cov wt hp", "var hp"))
  expect_identical(dimnames(res$omega), list(names(res$theta), names(res$theta)))
  S <- stats::cov(mtcars[, c("wt", "hp")])
  expected <- c(stats::coef(fit)[-1], stats::sigma(fit)^2, S[lower.tri(S, diag = TRUE)])
  expect_equal(unname(res$theta), unname(expected), tolerance = 1e-12)
  full <- mc_standardized(fit, draws = 100, seed = 1, level = 0.5)
  expect_identical(full$theta, res$theta)
  expect_equal(full$sigma, stats::cov(mtcars[, c("mpg", "wt", "hp")]), tolerance = 1e-12)
})

test_that("the distribution-free and normal types agree on large normal samples only", {
  set.seed(2)
  n <- 3000
  x1 <- stats::rnorm(n)
  x2 <- 0.4 * x1 + stats::rnorm(n)
  y <- 0.3 * x1 + 0.3 * x2 + stats::rnorm(n)
  se <- function(fit, type) {
    apply(mc_standardized(fit, draws = 20000, type = type, seed = 3, level = 0.95)$draws, 2,
          stats::sd)
  }
  ratio <- se(stats::lm(y ~ x1 + x2), "hc3") / se(stats::lm(y ~ x1 + x2), "normal")
  expect_true(all(abs(ratio - 1) < 0.05), info = paste(round(ratio, 3), collapse = " "))

  y_het <- 0.3 * x1 + 0.3 * x2 + stats::rnorm(n) * exp(1.2 * abs(x1))
  het <- stats::lm(y_het ~ x1 + x2)
  expect_gt(se(het, "hc3")[["betastar x1"]] / se(het, "normal")[["betastar x1"]], 1.3)
})

scaling_cases <- list(
  list(variable = "hp", factor = 1e6), list(variable = "hp", factor = 1e-6),
  list(variable = "wt", factor = 1e-6), list(variable = "mpg", factor = 1e6)
)

test_that("results do not depend on the units of any variable", {
  level <- c(0.95, 0.99)
  reference <- function(type) {
    confint_all(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), type = type,
                                draws = 2000, seed = 1, level = level))
  }
  for (type in c("hc4", "normal")) {
    expected <- reference(type)
    for (case in scaling_cases) {
      m <- mtcars
      m[[case$variable]] <- m[[case$variable]] * case$factor
      expect_silent(res <- mc_standardized(stats::lm(mpg ~ wt + hp, data = m), type = type,
                                           draws = 2000, seed = 1, level = level))
      expect_equal(confint_all(res), expected, tolerance = 1e-8,
                   label = paste(type, case$variable, case$factor))
    }
  }
  # the matrix method, with one variable in very small units
  S <- stats::cov(mtcars[, c("mpg", "wt", "hp")])
  scaled <- S * outer(c(1, 1e-6, 1), c(1, 1e-6, 1))
  a <- mc_standardized(S, n = 32, draws = 2000, seed = 1, level = level)
  b <- mc_standardized(scaled, n = 32, draws = 2000, seed = 1, level = level)
  expect_equal(confint_all(b), confint_all(a), tolerance = 1e-8)
})

test_that("data near the limits of double precision give the unscaled answer", {
  d <- mtcars[, c("mpg", "wt", "hp")]
  big <- d * 1e150
  a <- mc_standardized(stats::lm(mpg ~ wt + hp, data = d), draws = 1000, seed = 1, level = 0.95)
  # omega, of the order of the fourth power of the data, leaves double
  # precision in the data's units, and says so
  expect_warning(b <- mc_standardized(stats::lm(mpg ~ wt + hp, data = big), draws = 1000,
                                      seed = 1, level = 0.95),
                 "in the data's units, `omega` leaves the range of double precision", fixed = TRUE)
  expect_equal(confint_all(b), confint_all(a), tolerance = 1e-8)
})

test_that("a fit made with model = FALSE is read from the fit, not from the data", {
  d <- mtcars
  fit <- stats::lm(mpg ~ wt + hp, data = d, model = FALSE)
  d$mpg <- rev(d$mpg)
  res <- mc_standardized(fit, draws = 100, seed = 1, level = 0.5)
  expected <- coef(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 100,
                                   seed = 1, level = 0.5))
  expect_equal(coef(res), expected, tolerance = 1e-12)
})

test_that("too small a sample for a distribution-free type is refused", {
  set.seed(5)
  d <- data.frame(y = stats::rnorm(5), x1 = stats::rnorm(5), x2 = stats::rnorm(5),
                  x3 = stats::rnorm(5))
  fit <- stats::lm(y ~ ., data = d)
  for (type in c("hc3", "adf", "hc5")) {
    expect_error(mc_standardized(fit, type = type, draws = 10), "n = 5 observations", fixed = TRUE)
  }
  expect_error(mc_standardized(fit, draws = 10), "type = \"normal\"", fixed = TRUE)
  expect_s3_class(suppressWarnings(mc_standardized(fit, type = "normal", draws = 100, seed = 1)),
                  "mc_standardized")
})
