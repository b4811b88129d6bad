# The saturated normal model of data with missing values, by EM.

# Scale-free distance of two estimates: the largest difference of a mean over
# its standard deviation and of a covariance over the product of the two.
moments_distance <- function(fit, mean, sigma) {
  sd <- sqrt(diag(sigma))
  max(abs(fit$mean - mean) / sd, abs(fit$sigma - sigma) / outer(sd, sd))
}

# The log-likelihood of the observed values of the rows of z under N(mean, sigma).
observed_loglik <- function(z, mean, sigma) {
  sum(vapply(seq_len(nrow(z)), function(i) {
    o <- !is.na(z[i, ])
    if (!any(o)) return(0)
    S <- sigma[o, o, drop = FALSE]
    -0.5 * (sum(o) * log(2 * pi) + determinant(S)$modulus +
              stats::mahalanobis(z[i, o], mean[o], S))
  }, numeric(1)))
}

# y missing at random given two complete regressors.
monotone_data <- function(n) {
  x <- cbind(stats::rnorm(n), stats::rnorm(n))
  x[, 2] <- x[, 2] + 0.5 * x[, 1]
  y <- 1 + x %*% c(0.6, -0.4) + stats::rnorm(n)
  y[stats::runif(n) < stats::plogis(-1.5 + x[, 1])] <- NA
  cbind(y, x)
}

test_that("on complete data the moments are the sample's, divisor n", {
  set.seed(3)
  z <- matrix(stats::rnorm(60 * 4), 60) %*% chol(random_cov(4)) + 50
  fit <- fiml_em(z)
  expect_true(fit$converged)
  expect_identical(fit$patterns, 1L)
  expect_lt(moments_distance(fit, colMeans(z), stats::cov(z) * 59 / 60), 1e-10)
})

test_that("with one variable missing at random the moments are the factored likelihood's", {
  set.seed(5)
  for (n in c(40, 400)) {
    z <- monotone_data(n)
    complete <- !is.na(z[, 1])
    x <- z[, -1]
    sxx <- stats::cov(x) * (n - 1) / n
    reg <- stats::lm(z[complete, 1] ~ x[complete, ])
    b <- stats::coef(reg)[-1]
    residual <- mean(stats::resid(reg)^2)
    mean <- c(stats::coef(reg)[1] + sum(b * colMeans(x)), colMeans(x))
    sxy <- drop(sxx %*% b)
    sigma <- rbind(c(residual + sum(b * sxy), sxy), cbind(sxy, sxx))
    fit <- fiml_em(z, tolerance = 1e-12, loglik = TRUE)
    expect_true(fit$converged)
    expect_lt(moments_distance(fit, mean, unname(sigma)), 1e-9)
    expect_equal(fit$loglik, observed_loglik(z, mean, sigma), tolerance = 1e-10)
  }
})

test_that("the log-likelihood is that of the estimates, and rows with no value are left out", {
  set.seed(8)
  z <- matrix(stats::rnorm(200 * 3), 200) %*% chol(random_cov(3))
  z[cbind(sample(200, 80, TRUE), sample(3, 80, TRUE))] <- NA
  z[5, ] <- NA
  fit <- fiml_em(z, loglik = TRUE)
  expect_identical(fit$rows, 199)
  expect_equal(fit$loglik, observed_loglik(z, fit$mean, fit$sigma), tolerance = 1e-12)
  expect_identical(fit$patterns, length(unique(apply(is.na(z[-5, ]), 1, paste, collapse = ""))))
  # the estimates maximise it: nudging any parameter lowers it
  for (j in 1:3) {
    nudged <- fit$sigma
    nudged[j, j] <- nudged[j, j] * 1.01
    expect_lt(observed_loglik(z, fit$mean, nudged), fit$loglik)
    expect_lt(observed_loglik(z, replace(fit$mean, j, fit$mean[j] + 0.01), fit$sigma), fit$loglik)
  }
  without <- fiml_em(z[-5, ])
  expect_identical(fit[c("mean", "sigma", "iterations")], without[c("mean", "sigma", "iterations")])
  # and is left out unless asked for
  expect_identical(without$loglik, NA_real_)
})

test_that("the moments follow the units of the data, however large or small", {
  set.seed(5)
  z <- monotone_data(100)
  units <- c(1e150, 1e-150, 1e100)
  fit <- fiml_em(z, loglik = TRUE)
  scaled <- fiml_em(sweep(z, 2, units, "*"), loglik = TRUE)
  expect_equal(scaled$mean / units, fit$mean, tolerance = 1e-12)
  expect_equal(scaled$sigma / outer(units, units), fit$sigma, tolerance = 1e-12)
  expect_equal(scaled$loglik, fit$loglik - sum(colSums(!is.na(z)) * log(units)),
               tolerance = 1e-12)
  expect_identical(scaled$iterations, fit$iterations)
})

test_that("random input gives moments of the right shape or a clear error, never a crash", {
  set.seed(20260104)
  odd_values <- c(NA, NaN, Inf, -Inf, 0, 1e308, -1e308, 5e-324)
  for (i in 1:200) {
    n <- sample(c(0:3, 10, 40), 1)
    d <- sample(0:5, 1)
    z <- matrix(stats::rnorm(n * d), n, d)
    z[stats::runif(n * d) < stats::runif(1, 0, 0.6)] <- NA
    if (length(z) > 0 && stats::runif(1) < 0.4) z[sample(length(z), 1)] <- sample(odd_values, 1)
    copy <- z + 0
    out <- tryCatch(fiml_em(z, max_iterations = 500), error = function(e) conditionMessage(e))
    expect_identical(z, copy)
    if (is.character(out)) {
      expect_match(out, "^`z` |positive definite|two different finite", info = out)
    } else {
      expect_length(out$mean, d)
      expect_identical(dim(out$sigma), c(d, d))
      expect_true(all(is.finite(out$sigma)))
    }
  }
})

test_that("the iterations stop at max_iterations unconverged", {
  set.seed(5)
  z <- monotone_data(100)
  fit <- fiml_em(z, max_iterations = 2)
  expect_identical(fit$iterations, 2L)
  expect_false(fit$converged)
  expect_gt(fit$change, 1e-10)
})

test_that("bad input is refused with an error that names the argument", {
  z <- cbind(c(1, 2, NA, 4), c(2, 1, 3, NA))
  cases <- list(
    list(list(z = as.data.frame(z)), "`z` must be a numeric matrix"),
    list(list(z = matrix("a", 2, 2)), "`z` must be a numeric matrix"),
    list(list(z = z[1, , drop = FALSE]), "`z` must have two or more rows"),
    list(list(z = replace(z, 1, Inf)), "`z` has infinite values"),
    list(list(z = cbind(z, c(1, NA, 1, NA))), "two different observed values.*column 3"),
    list(list(z = cbind(NA_real_, z)), "two different observed values.*column 1"),
    list(list(z = z, tolerance = 0), "`tolerance` must be a number"),
    list(list(z = z, tolerance = NA), "`tolerance` must be a number"),
    list(list(z = z, max_iterations = 0), "`max_iterations` must be a whole number"),
    list(list(z = z, max_iterations = 2.5), "`max_iterations` must be a whole number"),
    list(list(z = z, loglik = NA), "`loglik` must be TRUE or FALSE")
  )
  for (case in cases) expect_error(do.call(fiml_em, case[[1]]), case[[2]])
  expect_error(fiml_em(cbind(c(1e308, -0.4, 0.5))), "`z` has variances .* beyond the range")
  collinear <- cbind(1:6, 2 * (1:6), c(1, NA, 3, 2, NA, 5))
  expect_error(fiml_em(collinear), "not positive definite")
})
