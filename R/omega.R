# The parameter row of a linear model and the sampling covariance of its
# estimate. A parameter row holds the k slopes, the residual variance and the
# half-vector of the regressors' covariance matrix, the layout the native
# routines read.

# Parameter row implied by a covariance matrix of (y, x1, ..., xk) from n
# observations, with the residual variance on n - k - 1 degrees of freedom.
theta_of_sigma <- function(sigma, n) {
  k <- nrow(sigma) - 1
  sxx <- sigma[-1, -1, drop = FALSE]
  beta <- unname(solve(sxx, sigma[-1, 1]))
  sigma2 <- (sigma[1, 1] - sum(sigma[-1, 1] * beta)) * (n - 1) / (n - k - 1)
  unname(c(beta, sigma2, vech(sxx)))
}

# Normal theory: independent blocks for the slopes, the residual variance and
# the regressors' covariances.
omega_normal <- function(sigma, n, sigma2, vcov_beta = NULL) {
  k <- nrow(sigma) - 1
  sxx <- sigma[-1, -1, drop = FALSE]
  if (is.null(vcov_beta)) vcov_beta <- sigma2 * solve(sxx) / (n - 1)
  pairs <- vech_pairs(k)
  i <- pairs[, 1]
  j <- pairs[, 2]
  # cov(s_ij, s_lm) = (s_il s_jm + s_im s_jl) / (n - 1), for all pairs at once
  vcov_sxx <- (sxx[i, i] * sxx[j, j] + sxx[i, j] * sxx[j, i]) / (n - 1)
  q <- length(i) + k + 1
  omega <- matrix(0, q, q)
  omega[seq_len(k), seq_len(k)] <- vcov_beta
  omega[k + 1, k + 1] <- 2 * sigma2^2 / (n - k - 1)
  omega[(k + 2):q, (k + 2):q] <- vcov_sxx
  omega
}

# Jacobian of the parameter row with respect to the half-vector of the
# covariance matrix, at `sigma`.
theta_jacobian <- function(sigma) {
  p <- nrow(sigma)
  pairs <- vech_pairs(p)
  sxx_inv <- solve(sigma[-1, -1, drop = FALSE])
  beta <- drop(sxx_inv %*% sigma[-1, 1])
  jac <- matrix(0, nrow(pairs), nrow(pairs))
  for (h in seq_len(nrow(pairs))) {
    d_sigma <- matrix(0, p, p)
    d_sigma[pairs[h, 1], pairs[h, 2]] <- 1
    d_sigma[pairs[h, 2], pairs[h, 1]] <- 1
    d_sxy <- d_sigma[-1, 1]
    d_sxx <- d_sigma[-1, -1, drop = FALSE]
    d_beta <- sxx_inv %*% (d_sxy - d_sxx %*% beta)
    d_sigma2 <- d_sigma[1, 1] - 2 * sum(beta * d_sxy) + drop(beta %*% d_sxx %*% beta)
    jac[, h] <- c(d_beta, d_sigma2, vech(d_sxx))
  }
  jac
}

# Asymptotically distribution-free: the fourth moments of the centred data
# carried through the Jacobian.
omega_adf <- function(z) {
  n <- nrow(z)
  centred <- sweep(z, 2, colMeans(z))
  pairs <- vech_pairs(ncol(z))
  d <- centred[, pairs[, 1], drop = FALSE] * centred[, pairs[, 2], drop = FALSE]
  gamma <- crossprod(sweep(d, 2, colMeans(d))) / n
  jac <- theta_jacobian(stats::cov(z))
  jac %*% gamma %*% t(jac) / n
}

# A matrix B with t(B) %*% B equal to omega: the Cholesky factor, or a
# symmetric square root with negative eigenvalues set to zero when omega is
# numerically not positive definite.
omega_root <- function(omega) {
  root <- tryCatch(chol(omega), error = function(e) NULL)
  if (!is.null(root)) return(root)
  eig <- eigen((omega + t(omega)) / 2, symmetric = TRUE)
  eig$vectors %*% (sqrt(pmax(eig$values, 0)) * t(eig$vectors))
}
