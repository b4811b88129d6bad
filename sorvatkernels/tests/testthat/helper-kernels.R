# Oracles in base R and fixtures for the kernels.

# Half-vector of a symmetric matrix: the lower triangle, column by column.
vech <- function(S) S[lower.tri(S, diag = TRUE)]

# The symmetric matrix of a half-vector.
unvech <- function(v, p) {
  S <- matrix(0, p, p)
  S[lower.tri(S, diag = TRUE)] <- v
  S + t(S) - diag(diag(S), p)
}

# Random covariance matrix of order p with a known, well-conditioned spectrum.
random_cov <- function(p) {
  Q <- qr.Q(qr(matrix(stats::rnorm(p * p), p)))
  S <- Q %*% diag(stats::runif(p, 0.2, 3), p) %*% t(Q)
  (S + t(S)) / 2
}

# Covariance matrix implied by a parameter row (slopes, error variance,
# half-vector of the regressors' covariance), or NULL when it is not finite
# and positive definite.
implied_sigma <- function(theta, k) {
  beta <- theta[seq_len(k)]
  sx <- unvech(theta[(k + 2):((k + 1) * (k + 2) / 2)], k)
  sxy <- drop(sx %*% beta)
  S <- rbind(c(sum(beta * sxy) + theta[k + 1], sxy), cbind(sxy, sx))
  if (!all(is.finite(S)) || !isTRUE(theta[k + 1] > 0)) return(NULL)
  if (inherits(try(chol(S), silent = TRUE), "try-error")) return(NULL)
  unname(S)
}

# A centre theta of k regressors, an upper triangular root of a random
# covariance matrix of candidates scaled by `spread`, and m columns of normals.
sampler_input <- function(k, sigma2, spread, m) {
  q <- (k + 1) * (k + 2) / 2
  list(theta = c(stats::rnorm(k), sigma2, vech(random_cov(k))),
       root = chol(crossprod(matrix(stats::rnorm(q * q), q)) / q * spread),
       z = matrix(stats::rnorm(q * m), q))
}

# The sampler's half-vectors in base R: the admissible candidates
# theta + t(root) z_i, in order.
sampled_in_r <- function(normals, root, theta, k) {
  candidates <- t(normals) %*% root + rep(theta, each = ncol(normals))
  kept <- lapply(seq_len(nrow(candidates)), function(i) implied_sigma(candidates[i, ], k))
  kept <- kept[!vapply(kept, is.null, logical(1))]
  q <- length(theta)
  if (length(kept) == 0) return(matrix(0, 0, q))
  t(vapply(kept, vech, numeric(q)))
}

# Standardized slopes, R-squared, semipartial and squared partial
# correlations of the data z (outcome first), by regressions on them.
regression_statistics <- function(z) {
  k <- ncol(z) - 1
  scaled <- as.data.frame(scale(z))
  names(scaled) <- c("y", paste0("x", seq_len(k)))
  fit <- stats::lm(y ~ ., data = scaled)
  residual <- function(v, others) {
    if (length(others) == 0) v - mean(v) else stats::resid(stats::lm(v ~ z[, others, drop = FALSE]))
  }
  others <- function(j) setdiff(seq_len(k) + 1, j + 1)
  spcor <- vapply(seq_len(k), function(j) stats::cor(z[, 1], residual(z[, j + 1], others(j))), 1)
  pcorsq <- vapply(seq_len(k), function(j) {
    stats::cor(residual(z[, 1], others(j)), residual(z[, j + 1], others(j)))^2
  }, 1)
  c(unname(stats::coef(fit)[-1]), summary(fit)$r.squared, spcor, pcorsq)
}

# The lane counts this machine runs, each with a name for the test labels.
lane_counts <- function() stats::setNames(sampler_lanes(), paste(sampler_lanes(), "lanes"))

# What the passes over rows keep of a matrix of the rows' contributions, in
# base R: each column's total, and its `top` largest entries with their rows
# (largest first, equal entries by the lower row).
largest_in_r <- function(contributions, top) {
  top <- min(top, nrow(contributions))
  rows <- vapply(seq_len(ncol(contributions)), function(j) {
    order(-contributions[, j], seq_len(nrow(contributions)))[seq_len(top)]
  }, integer(top))
  rows <- matrix(rows, top)
  list(totals = colSums(contributions), rows = rows,
       values = matrix(contributions[cbind(c(rows), rep(seq_len(ncol(rows)), each = top))], top))
}

# The rows as the kernels read them: scaled, centred and mapped.
read_rows <- function(z, scales, centre, map) {
  t(map %*% (t(z) / scales - centre))
}

# The rows' influence of row_influence() as one matrix, in base R.
influence_in_r <- function(z, scales, centre, map, dbar, jacobian, w = NULL,
                           sqrt_weights = NULL, outcome = NULL, with_means = FALSE) {
  c <- read_rows(z, scales, centre, map)
  w <- if (is.null(w)) rep(1, nrow(z)) else w
  y <- c
  if (!is.null(outcome)) y[, 1] <- outcome
  p <- ncol(z)
  lower <- which(lower.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  dev <- (y[, lower[, 1], drop = FALSE] * y[, lower[, 2], drop = FALSE] -
            rep(dbar, each = nrow(z))) * w
  dense <- dev %*% t(jacobian)
  if (!is.null(sqrt_weights)) dense <- dense * sqrt_weights
  cbind(dense, dev[, lower[, 2] > 1, drop = FALSE], if (with_means) c[, -1, drop = FALSE] * w)
}

moments_fixture <- function(n = 53, p = 4) {
  set.seed(21)
  z <- matrix(stats::rnorm(n * p), n) %*% chol(random_cov(p))
  z[, 2] <- z[, 2] * 1e4 + 3e5
  scales <- apply(z, 2, stats::sd)
  centre <- colMeans(z) / scales
  map <- diag(p)
  map[-1, -1] <- solve(t(chol(stats::cov(z[, -1] / rep(scales[-1], each = n)))))
  m <- p * (p + 1) / 2
  list(z = z, scales = scales, centre = centre, map = map, w = stats::runif(n, 0.2, 2),
       dbar = stats::rnorm(m), jacobian = matrix(stats::rnorm(p * m), p),
       sqrt_weights = stats::runif(n, 0.5, 2), outcome = stats::rnorm(n),
       cluster = sample(rep_len(1:9, n)))
}
