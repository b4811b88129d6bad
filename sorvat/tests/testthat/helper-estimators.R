# Fixtures and oracles for the statistics layer.

# A heteroskedastic data set with skewed regressors, where the sampling
# covariances differ clearly from one another.
skewed_data <- function(n, k = 3, seed = 1) {
  set.seed(seed)
  x <- matrix(stats::rexp(n * k) - 1, n, k)
  if (k > 1) x[, 2] <- x[, 2] + 0.5 * x[, 1]
  y <- drop(x %*% seq(0.5, by = -0.2, length.out = k)) + stats::rnorm(n) * (0.5 + abs(x[, 1]))
  d <- data.frame(y = y, x)
  names(d) <- c("y", paste0("x", seq_len(k)))
  d
}

# The duplication matrix D of order p: vec(S) = D vech(S).
duplication_matrix <- function(p) {
  D <- matrix(0, p * p, p * (p + 1) / 2)
  h <- 0
  for (j in seq_len(p)) for (i in j:p) {
    h <- h + 1
    D[(j - 1) * p + i, h] <- 1
    D[(i - 1) * p + j, h] <- 1
  }
  D
}

# Ratios of standard errors (square roots of the diagonals) and of
# correlations, so that tolerances are relative.
expect_same_covariance <- function(actual, expected, tolerance) {
  expect_equal(unname(sqrt(diag(actual)) / sqrt(diag(expected))), rep(1, nrow(expected)),
               tolerance = tolerance)
  expect_equal(unname(stats::cov2cor(actual)), unname(stats::cov2cor(expected)),
               tolerance = tolerance)
}

# Every interval bound of a result at its levels, with the estimates.
confint_all <- function(res) {
  cbind(coef(res), do.call(cbind, lapply(res$level, function(l) confint(res, level = l))))
}

# The parameter row and its sampling covariance of a fit, in the data's units.
estimation_in_units <- function(fit, type) {
  sorvat:::theta_in_units(sorvat:::estimation_of_data(sorvat:::regression_data(fit), type))
}

res_fit <- function() stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
