# Point estimates of the standardized statistics from regressions on the data.
regression_statistics <- function(z) {
  z <- as.matrix(z)
  k <- ncol(z) - 1
  scaled <- as.data.frame(scale(z))
  names(scaled) <- c("y", paste0("x", seq_len(k)))
  fit <- stats::lm(y ~ ., data = scaled)
  betastar <- unname(stats::coef(fit)[-1])
  rsq <- summary(fit)$r.squared
  # semipartial: y with the part of x_j not explained by the other regressors
  residual_x <- function(j) {
    x <- z[, j + 1]
    if (k == 1) x - mean(x) else stats::resid(stats::lm(x ~ z[, -c(1, j + 1)]))
  }
  spcor <- vapply(seq_len(k), function(j) stats::cor(z[, 1], residual_x(j)), numeric(1))
  # partial: the residuals of y and of x_j, both on the other regressors
  pcorsq <- vapply(seq_len(k), function(j) {
    e_y <- if (k == 1) z[, 1] - mean(z[, 1]) else stats::resid(stats::lm(z[, 1] ~ z[, -c(1, j + 1)]))
    stats::cor(e_y, residual_x(j))^2
  }, numeric(1))
  c(betastar, rsq, spcor, pcorsq)
}

# The same statistics from a covariance matrix, by regressions on data that
# have exactly that covariance matrix.
regression_statistics_of_cov <- function(S) {
  p <- nrow(S)
  z <- matrix(stats::rnorm(50 * p), 50)
  z <- scale(z, scale = FALSE)
  z <- z %*% solve(chol(stats::cov(z))) %*% chol(S)
  regression_statistics(z)
}
