# The input of every method turned into one form, the "estimation": the
# sample covariance matrix of (y, x1, ..., xk) on the unit-variance scale of
# each variable, the parameter row and its sampling covariance on that scale,
# and the scales that lead back to the data's units. Every statistic is free
# of units, so working on that scale loses nothing and keeps the numerics
# independent of how the variables happen to be measured.
#
# A parameter row holds the k slopes, the residual variance and the
# half-vector of the regressors' covariance matrix, the layout the native
# routines read.

# The sampling covariances of the parameter row, one entry per `type` (the
# first is the default): its name in print-outs, whether it needs the
# observations, and the function of the estimation that gives it.
# The leverage-corrected (HC) types weight observation i by a function of its
# leverage h_i, as sandwich::vcovHC() does: n observations, p = k + 1
# coefficients.
estimators <- list(
  hc4 = list(label = "HC4", needs_data = TRUE, omega = function(e) {
    delta <- pmin(4, e$n * e$h / (e$k + 1))
    omega_weighted(e, 1 / (1 - e$h)^delta)
  }),
  hc3 = list(label = "HC3", needs_data = TRUE,
       omega = function(e) omega_weighted(e, 1 / (1 - e$h)^2)),
  hc0 = list(label = "HC0", needs_data = TRUE, omega = function(e) omega_weighted(e, rep(1, e$n))),
  hc1 = list(label = "HC1", needs_data = TRUE,
       omega = function(e) omega_weighted(e, rep(e$n / (e$n - e$k - 1), e$n))),
  hc2 = list(label = "HC2", needs_data = TRUE,
       omega = function(e) omega_weighted(e, 1 / (1 - e$h))),
  hc4m = list(label = "HC4m", needs_data = TRUE, omega = function(e) {
    ratio <- e$n * e$h / (e$k + 1)
    omega_weighted(e, 1 / (1 - e$h)^(pmin(1, ratio) + pmin(1.5, ratio)))
  }),
  hc5 = list(label = "HC5", needs_data = TRUE, omega = function(e) {
    ratio <- e$n * e$h / (e$k + 1)
    delta <- pmin(ratio, pmax(4, 0.7 * max(ratio)))
    omega_weighted(e, 1 / sqrt((1 - e$h)^delta))
  }),
  adf = list(label = "distribution-free (ADF)", needs_data = TRUE,
       omega = function(e) omega_weighted(e, rep(1, e$n))),
  normal = list(label = "normal-theory", needs_data = FALSE, omega = function(e) omega_normal(e))
)

## step: observations -------------------------------------------------------

# The outcome and the regressors of an ordinary least-squares fit, taken from
# what the fit itself holds (the response is fitted + residuals, the
# regressors are in its QR decomposition), so that no data are read again.
regression_data <- function(fit) {
  check_fit_parts(fit)
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (inherits(fit, "glm")) refuse("is a glm fit; only ordinary least squares is supported.")
  if (inherits(fit, "mlm")) refuse("has a multivariate response; fit one outcome at a time.")
  if (!is.null(fit$weights)) refuse("is a weighted fit; only unweighted least squares is supported.")
  if (!is.null(fit$offset)) refuse("has an offset; fits with offsets are not supported.")
  if (attr(stats::terms(fit), "intercept") != 1) {
    refuse("has no intercept; standardized statistics need a model with one.")
  }
  if (is.null(fit$qr)) refuse("holds no QR decomposition; refit it with `qr = TRUE`.")
  aliased <- is.na(stats::coef(fit))
  if (any(aliased)) {
    refuse("has aliased (perfectly collinear) regressors: ",
           paste(names(aliased)[aliased], collapse = ", "), ".")
  }
  x <- qr.X(fit$qr)
  keep <- colnames(x) != "(Intercept)"
  if (!any(keep)) refuse("has no regressors.")
  z <- cbind(fit$fitted.values + fit$residuals, x[, keep, drop = FALSE])
  colnames(z) <- gsub("`", "", c(deparse(stats::formula(fit)[[2]], width.cutoff = 500L)[1],
                                 colnames(x)[keep]))
  if (!all(is.finite(z))) refuse("has non-finite values in its data.")
  k <- ncol(z) - 1
  if (nrow(z) <= k + 1) {
    refuse("has ", nrow(z), " observations for ", k, " regressors; at least k + 2 = ", k + 2,
           " are needed.")
  }
  labels <- attr(stats::terms(fit), "term.labels")
  list(z = unname(z), names = colnames(z), h = rowSums(qr.Q(fit$qr)^2),
       terms = term_columns(fit$assign[keep], gsub("`", "", labels)),
       na_dropped = length(fit$na.action))
}

# The model matrix columns of each term, by the term's label.
term_columns <- function(assign, labels) {
  columns <- split(seq_along(assign), factor(assign, levels = unique(assign)))
  stats::setNames(columns, labels[as.integer(names(columns))])
}

# The standard deviations of the columns. The largest magnitude is divided
# out first, so that data near the limits of double precision (values of
# 1e150, say) neither overflow nor underflow on the way.
column_scales <- function(z, names) {
  largest <- apply(abs(z), 2, max)
  sds <- apply(sweep(z, 2, largest, "/"), 2, stats::sd)
  constant <- !(sds > 0)
  if (any(constant)) {
    stop("the data have no variance in ", quote_names(names[constant]), ".", call. = FALSE)
  }
  largest * sds
}

## step: the estimation -----------------------------------------------------

# The estimation from the observations (n x p, outcome first), for any type,
# with each variable divided by its entry of `scales` (by default its
# standard deviation).
estimation_of_data <- function(data, type, scales = column_scales(data$z, data$names)) {
  n <- nrow(data$z)
  p <- ncol(data$z)
  entries <- p * (p + 1) / 2
  if (estimators[[type]]$needs_data && n - 1 < entries) {
    stop("with n = ", n, " observations the ", estimators[[type]]$label, " sampling covariance ",
         "cannot have full rank: it needs n - 1 >= ", entries, ", the number of distinct ",
         "entries of the covariance matrix of the ", p, " variables. Use type = \"normal\" ",
         "for so small a sample.", call. = FALSE)
  }
  z <- sweep(data$z, 2, scales, "/")
  sigma <- stats::cov(z)
  est <- list(z = z, h = data$h, n = n, k = p - 1, sigma = sigma, theta = theta_of_sigma(sigma, n))
  finish_estimation(est, type, scales, data$names, data$terms, data$na_dropped)
}

# The estimation from a covariance or correlation matrix (outcome first) and
# its sample size: normal theory.
estimation_of_matrix <- function(S, n, type) {
  scales <- sqrt(diag(S))
  sigma <- S / outer(scales, scales)
  p <- nrow(S)
  est <- list(n = n, k = p - 1, sigma = sigma, theta = theta_of_sigma(sigma, n))
  regressors <- colnames(S)[-1]
  finish_estimation(est, type, scales, colnames(S),
                    stats::setNames(as.list(seq_along(regressors)), regressors), 0L)
}

finish_estimation <- function(est, type, scales, names, terms, na_dropped) {
  est$omega <- estimators[[type]]$omega(est)
  est$z <- NULL
  est$h <- NULL
  dimnames(est$sigma) <- list(names, names)
  c(est, list(type = type, scales = stats::setNames(scales, names), outcome = names[1],
              regressors = names[-1], terms = terms, na_dropped = na_dropped))
}

# Parameter row implied by a covariance matrix of (y, x1, ..., xk) from n
# observations: the regressors' covariances with divisor n - 1, and the
# residual variance on n - k - 1 degrees of freedom.
theta_of_sigma <- function(sigma, n) {
  k <- nrow(sigma) - 1
  sxx <- sigma[-1, -1, drop = FALSE]
  beta <- unname(solve(sxx, sigma[-1, 1]))
  sigma2 <- (sigma[1, 1] - sum(sigma[-1, 1] * beta)) * (n - 1) / (n - k - 1)
  unname(c(beta, sigma2, vech(sxx)))
}

## step: sampling covariances -----------------------------------------------

# Normal theory: independent blocks for the slopes, the residual variance and
# the regressors' covariances.
omega_normal <- function(e) {
  k <- e$k
  n <- e$n
  sxx <- e$sigma[-1, -1, drop = FALSE]
  sigma2 <- e$theta[k + 1]
  pairs <- vech_pairs(k)
  i <- pairs[, 1]
  j <- pairs[, 2]
  # cov(s_ij, s_lm) = (s_il s_jm + s_im s_jl) / (n - 1), for all pairs at once
  vcov_sxx <- (sxx[i, i] * sxx[j, j] + sxx[i, j] * sxx[j, i]) / (n - 1)
  q <- length(i) + k + 1
  omega <- matrix(0, q, q)
  omega[seq_len(k), seq_len(k)] <- sigma2 * solve(sxx) / (n - 1)
  omega[k + 1, k + 1] <- 2 * sigma2^2 / (n - k - 1)
  omega[(k + 2):q, (k + 2):q] <- vcov_sxx
  omega
}

# Distribution-free, with observation i weighted by w_i: the fourth moments
# of the centred data, Gamma_w = mean of w_i (d_i - dbar)(d_i - dbar)', carried
# through the Jacobian of the parameter row at the covariance matrix with
# divisor n, so that the slope block is exactly the HC sandwich of the fit.
# The rows of the residual variance and of the regressors' covariances are
# then rescaled to the divisors of the parameter row (n - k - 1 and n - 1).
omega_weighted <- function(e, w) {
  n <- e$n
  k <- e$k
  centred <- sweep(e$z, 2, colMeans(e$z))
  pairs <- vech_pairs(k + 1)
  d <- centred[, pairs[, 1], drop = FALSE] * centred[, pairs[, 2], drop = FALSE]
  gamma <- crossprod(sweep(d, 2, colMeans(d)) * sqrt(w)) / n
  jac <- theta_jacobian(crossprod(centred) / n)
  ratios <- c(rep(1, k), n / (n - k - 1), rep(n / (n - 1), k * (k + 1) / 2))
  jacobian_sandwich(jac, gamma, k) / n * outer(ratios, ratios)
}

# jac %*% gamma %*% t(jac) for the Jacobian of the parameter row, whose rows
# below the first k + 1 (the regressors' covariances) select elements of the
# half-vector: only the first k + 1 rows need products, of order k q^2
# instead of q^3.
jacobian_sandwich <- function(jac, gamma, k) {
  dense <- seq_len(k + 1)
  pairs <- vech_pairs(k + 1)
  selected <- which(pairs[, 1] > 1 & pairs[, 2] > 1)
  upper <- jac[dense, , drop = FALSE] %*% gamma
  cross <- upper[, selected, drop = FALSE]
  rbind(cbind(upper %*% t(jac[dense, , drop = FALSE]), cross),
        cbind(t(cross), gamma[selected, selected, drop = FALSE]))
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

## step: back to the data's units -------------------------------------------

# Factors that turn a parameter row on the unit-variance scale into the data's
# units: s_y / s_xj for the slopes, s_y^2 for the residual variance, s_i s_j
# for the regressors' covariances.
theta_units <- function(scales) {
  sx <- scales[-1]
  pairs <- vech_pairs(length(sx))
  unname(c(scales[1] / sx, scales[1]^2, sx[pairs[, 1]] * sx[pairs[, 2]]))
}

# theta and omega of an estimation in the data's units, with names.
theta_in_units <- function(est) {
  list(theta = stats::setNames(est$theta * theta_units(est$scales), theta_names(est$regressors)),
       omega = covariance_in_units(est$omega, est))
}

# A covariance matrix of the parameter row (omega, or a part of it) in the
# data's units, with names.
covariance_in_units <- function(x, est) {
  units <- theta_units(est$scales)
  names <- theta_names(est$regressors)
  structure(x * outer(units, units), dimnames = list(names, names))
}
