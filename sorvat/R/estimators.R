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
  normal = list(label = "normal-theory", needs_data = FALSE, omega = function(e) omega_normal(e)),
  # Clustered data (`clustered = TRUE`): Gamma from the sums of the rows'
  # deviations within each of the G clusters, with the small-sample factors of
  # sandwich::vcovCL() for "cr0" and "cr1", and with the bias-reduced residuals
  # of Bell and McCaffrey (2002) for "cr2".
  cr2 = list(label = "CR2 cluster-robust", needs_data = TRUE, clustered = TRUE,
       omega = function(e) omega_clustered(e, 1, adjusted_outcome(e))),
  cr0 = list(label = "CR0 cluster-robust", needs_data = TRUE, clustered = TRUE,
       omega = function(e) omega_clustered(e, e$clusters / (e$clusters - 1))),
  cr1 = list(label = "CR1 cluster-robust", needs_data = TRUE, clustered = TRUE, omega = function(e) {
    omega_clustered(e, e$clusters / (e$clusters - 1) * (e$n - 1) / (e$n - e$k - 1))
  })
)

## step: observations -------------------------------------------------------

# The outcome and the regressors of an ordinary least-squares fit, taken from
# what the fit itself holds (the response is fitted + residuals, the
# regressors are in its QR decomposition), so that no data are read again.
#
# A weighted fit gives its rows of positive weight (rows of weight zero do
# not enter the fit, and are dropped as lm() drops them from its degrees of
# freedom), with the weights rescaled to mean 1, which changes neither the
# fit nor any statistic. Its QR decomposition is that of sqrt(w) X, so the
# regressors are its rows divided by sqrt(w), and the leverages are those of
# the weighted fit. `cluster`, when given, holds a value for each row of the
# fit.
# With `refit`, also the layout of the columns for standardize = "refit".
regression_data <- function(fit, cluster = NULL, refit = FALSE) {
  check_fit_parts(fit)
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (inherits(fit, "glm")) refuse("is a glm fit; only ordinary least squares is supported.")
  if (inherits(fit, "mlm")) refuse("has a multivariate response; fit one outcome at a time.")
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
  weights <- fit_weights(fit)
  rows <- if (is.null(weights)) rep(TRUE, length(fit$residuals)) else weights > 0
  q <- qr.Q(fit$qr)
  x <- qr.X(fit$qr)
  if (!is.null(weights)) x <- x / sqrt(weights[rows])
  keep <- colnames(x) != "(Intercept)"
  if (!any(keep)) refuse("has no regressors.")
  z <- cbind((fit$fitted.values + fit$residuals)[rows], x[, keep, drop = FALSE])
  colnames(z) <- gsub("`", "", c(deparse(stats::formula(fit)[[2]], width.cutoff = 500L)[1],
                                 colnames(x)[keep]))
  if (!all(is.finite(z))) refuse("has non-finite values in its data.")
  k <- ncol(z) - 1
  if (nrow(z) <= k + 1) {
    refuse("has ", nrow(z), " observations for ", k, " regressors; at least k + 2 = ", k + 2,
           " are needed.")
  }
  labels <- attr(stats::terms(fit), "term.labels")
  w <- if (!is.null(weights)) weights[rows] / mean(weights[rows])
  list(z = unname(z), names = colnames(z), h = rowSums(q^2), q = q, w = w,
       refit = if (refit) refit_layout(fit, rows, unname(z[, -1, drop = FALSE])),
       cluster = if (!is.null(cluster)) droplevels(factor(cluster[rows])),
       terms = term_columns(fit$assign[keep], gsub("`", "", labels)),
       na_dropped = length(fit$na.action))
}

# The weights of a fit, NULL when it has none or all are equal to 1 (the fit
# is then the unweighted one).
fit_weights <- function(fit) {
  w <- fit$weights
  if (is.null(w)) return(NULL)
  if (!all(is.finite(w)) || any(w < 0)) {
    stop("`object` has weights that are not finite and non-negative.", call. = FALSE)
  }
  if (!any(w > 0)) stop("`object` has no row of positive weight.", call. = FALSE)
  if (all(w == 1)) NULL else w
}

# The cluster of each row of `fit`: a one-sided formula evaluated in the
# fit's data (read at the rows the fit kept), or a vector with a value for
# each row of the fit.
fit_clusters <- function(fit, cluster) {
  if (is.null(cluster)) return(NULL)
  rows <- length(fit$residuals)
  values <- if (inherits(cluster, "formula")) {
    data <- tryCatch(eval(fit$call$data, environment(stats::formula(fit))),
                     error = function(e) NULL)
    if (!is.data.frame(data)) {
      stop("`cluster` needs the data of the fit, which could not be found; give the ",
           "clusters as a vector with a value for each row of the fit.", call. = FALSE)
    }
    return(formula_clusters(fit, cluster, data))
  } else {
    cluster
  }
  if (!is.atomic(values) || length(values) != rows) {
    stop("`cluster` must have a value for each of the ", rows, " rows of the fit, not ",
         describe(values), ".", call. = FALSE)
  }
  if (anyNA(values)) {
    stop("`cluster` has missing values in ", sum(is.na(values)), " of the ", rows,
         " rows of the fit.", call. = FALSE)
  }
  values
}

# The model matrix columns of each term, by the term's label.
term_columns <- function(assign, labels) {
  columns <- split(seq_along(assign), factor(assign, levels = unique(assign)))
  stats::setNames(columns, labels[as.integer(names(columns))])
}

# The clusters of the rows of a fit made from `data`: the one-sided formula
# evaluated in the data, read at the rows the fit kept (by their names).
formula_clusters <- function(fit, cluster, data) {
  if (length(cluster) != 2 || length(all.vars(cluster)) != 1) {
    stop("`cluster` must be a one-sided formula of one variable, such as ~ school, or a ",
         "vector.", call. = FALSE)
  }
  values <- tryCatch(eval(cluster[[2]], data, environment(cluster)), error = function(e) {
    stop("`cluster` could not be found in the data of the fit: ", conditionMessage(e),
         call. = FALSE)
  })
  if (!is.atomic(values) || length(values) != nrow(data)) {
    stop("`cluster` must give a value for each of the ", nrow(data), " rows of `data`, not ",
         describe(values), ".", call. = FALSE)
  }
  rows <- match(names(fit$residuals), row.names(data))
  if (anyNA(rows)) {
    stop("`cluster`: the rows of the fit are not rows of its data; give the clusters as a ",
         "vector with a value for each row of the fit.", call. = FALSE)
  }
  fit_clusters(fit, values[rows])
}

# The standard deviations of the columns. The largest magnitude is divided
# out first, so that data near the limits of double precision (values of
# 1e150, say) neither overflow nor underflow on the way.
# With weights (of mean 1) they are the weighted standard deviations.
column_scales <- function(z, names, w = NULL) {
  largest <- apply(abs(z), 2, max)
  scaled <- sweep(z, 2, largest, "/")
  sds <- if (is.null(w)) apply(scaled, 2, stats::sd) else sqrt(diag(weighted_covariance(scaled, w)))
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
# With weights, the covariance matrix is the weighted one (see
# weighted_covariance()).
estimation_of_data <- function(data, type, scales = column_scales(data$z, data$names, data$w)) {
  n <- nrow(data$z)
  p <- ncol(data$z)
  check_clustering(type, data$cluster, p)
  entries <- p * (p + 1) / 2
  if (estimators[[type]]$needs_data && is.null(data$cluster) && n - 1 < entries) {
    stop("with n = ", n, " observations the ", estimators[[type]]$label, " sampling covariance ",
         "cannot have full rank: it needs n - 1 >= ", entries, ", the number of distinct ",
         "entries of the covariance matrix of the ", p, " variables. Use type = \"normal\" ",
         "for so small a sample.", call. = FALSE)
  }
  z <- sweep(data$z, 2, scales, "/")
  sigma <- if (is.null(data$w)) stats::cov(z) else weighted_covariance(z, data$w)
  est <- list(z = z, h = data$h, q = data$q, w = data$w, cluster = data$cluster,
              clusters = nlevels(data$cluster), n = n, k = p - 1,
              n_eff = if (is.null(data$w)) n else n^2 / sum(data$w^2),
              sigma = sigma, theta = theta_of_sigma(sigma, n))
  if (!is.null(data$refit)) {
    # the draws carry the means of the regressor columns too
    est$refit <- data$refit
    est$with_means <- TRUE
    est$means <- colSums(z[, -1, drop = FALSE] * (if (is.null(data$w)) 1 else data$w)) / n
    est$refit_factor <- if (is.null(data$w)) 1 else (n - 1) / (n - sum(data$w^2) / n)
  }
  finish_estimation(est, type, scales, data$names, data$terms, data$na_dropped)
}

# The types for clustered data need clusters, the others refuse them; and
# G clusters give Gamma a rank of at most G - 1.
check_clustering <- function(type, cluster, p) {
  clustered <- isTRUE(estimators[[type]]$clustered)
  if (clustered && is.null(cluster)) {
    stop("type = \"", type, "\" is for clustered data and needs `cluster`, such as ",
         "cluster = ~ school.", call. = FALSE)
  }
  if (!clustered && !is.null(cluster)) {
    stop("type = \"", type, "\" treats the rows as independent and does not take `cluster`; ",
         "for clustered data use type = \"cr2\" (the default with `cluster`), \"cr1\" or ",
         "\"cr0\".", call. = FALSE)
  }
  entries <- p * (p + 1) / 2
  if (clustered && nlevels(cluster) - 1 < entries) {
    stop("with ", nlevels(cluster), " clusters the ", estimators[[type]]$label, " sampling ",
         "covariance cannot have full rank: it needs at least ", entries + 1, " clusters, one ",
         "more than the number of distinct entries of the covariance matrix of the ", p,
         " variables.", call. = FALSE)
  }
}

# The weighted covariance matrix of the rows of `z` with weights `w` of mean
# 1: sum of w_i (z_i - zbar_w)(z_i - zbar_w)' / (n - 1), about the weighted
# means; with equal weights the sample covariance matrix.
weighted_covariance <- function(z, w) {
  centred <- sweep(z, 2, colSums(z * w) / nrow(z))
  crossprod(centred * sqrt(w)) / (nrow(z) - 1)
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
  whitened <- whitened_omega(est, type)
  est$omega <- whitened$omega
  if (isTRUE(est$with_means)) {
    # the rows and columns after those of theta belong to the means
    q <- length(est$theta)
    est$means_cov <- est$omega[-seq_len(q), , drop = FALSE]
    est$omega <- est$omega[seq_len(q), seq_len(q)]
  }
  est$root <- list(omega = est$omega, root = whitened$root)
  est[c("z", "h", "q", "w", "cluster", "clusters", "n_eff", "with_means")] <- NULL
  dimnames(est$sigma) <- list(names, names)
  c(est, list(type = type, scales = stats::setNames(scales, names), outcome = names[1],
              regressors = names[-1], terms = terms, na_dropped = na_dropped))
}

# The sampling covariance of the parameter row, worked out in the metric of
# the regressors: with Sxx = L L', the regressors x L^-T have identity
# covariance, their slopes are gamma = L' beta, and the parameter row is a
# linear map A of theirs. omega = A omega_w A' holds exactly, and so does the
# admissibility of a draw (the implied matrices are congruent), so the draws
# have the same distribution; but omega_w is well conditioned whatever the
# collinearity, where omega of nearly collinear regressors spans more orders
# of magnitude than a Cholesky factor can resolve (its slopes' variances grow
# with 1 / lambda_min, the variance of the collinear direction of Sxx with
# lambda_min^2). For nearly collinear regressors the draws are made through
# root = chol(omega_w) A', so that the ill-conditioned omega is never
# factored; the root is kept with the omega it belongs to, so that a changed
# omega (pooled, say) is factored afresh.
whitened_omega <- function(est, type) {
  lower <- t(chol(est$sigma[-1, -1, drop = FALSE]))
  to_white <- block_diag(1, solve(lower))
  white <- est
  white$sigma <- to_white %*% est$sigma %*% t(to_white)
  white$theta <- theta_of_sigma(white$sigma, est$n)
  if (!is.null(est$z)) white$z <- est$z %*% t(to_white)
  omega_w <- estimators[[type]]$omega(white)
  q <- length(est$theta)
  map <- parameter_map(lower)
  # rows after those of theta belong to the regressors' means: x = L x_w
  if (nrow(omega_w) > q) map <- block_diag(map, lower)
  omega <- map %*% omega_w %*% t(map)
  # a triangular factor of omega itself is cheaper to draw with and as
  # accurate while the regressors are far from collinear
  rows <- seq_len(q)
  root <- if (regressor_condition(est$sigma) > whitened_root_threshold) {
    omega_root(omega_w[rows, rows, drop = FALSE]) %*% t(map[rows, rows, drop = FALSE])
  } else omega_root(omega[rows, rows, drop = FALSE])
  list(omega = omega, root = root)
}

# The condition number of the regressors' correlation matrix above which the
# draws use the whitened root: the factor of omega itself gave the bootstrap's
# R-squared interval up to about 4e6 and broke by 4e8.
whitened_root_threshold <- 1e6

# The condition number of the regressors' correlation matrix.
regressor_condition <- function(sigma) {
  values <- eigen(stats::cov2cor(sigma[-1, -1, drop = FALSE]), symmetric = TRUE,
                  only.values = TRUE)$values
  max(values) / max(min(values), .Machine$double.xmin)
}

# The block-diagonal matrix of the square matrices (or numbers) A and B.
block_diag <- function(A, B) {
  A <- as.matrix(A)
  a <- nrow(A)
  out <- matrix(0, a + nrow(B), a + nrow(B))
  out[seq_len(a), seq_len(a)] <- A
  out[-seq_len(a), -seq_len(a)] <- B
  out
}

# The linear map from the parameter row of regressors x L^-T to that of x:
# beta = L^-T gamma, the residual variance unchanged, Sxx = L S_w L'.
parameter_map <- function(lower) {
  k <- nrow(lower)
  pairs <- vech_pairs(k)
  # element (i, j) of L S L' is sum over (a, b) of L_ia L_jb S_ab; the
  # half-vector holds S_ab once for a != b
  to_vech <- matrix(0, nrow(pairs), nrow(pairs))
  for (h in seq_len(nrow(pairs))) {
    a <- pairs[h, 1]
    b <- pairs[h, 2]
    term <- outer(lower[, a], lower[, b])
    if (a != b) term <- term + t(term)
    to_vech[, h] <- term[pairs]
  }
  q <- nrow(pairs) + k + 1
  map <- matrix(0, q, q)
  map[seq_len(k), seq_len(k)] <- backsolve(t(lower), diag(k))
  map[k + 1, k + 1] <- 1
  map[(k + 2):q, (k + 2):q] <- to_vech
  map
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
  # cov(s_ij, s_lm) = (s_il s_jm + s_im s_jl) / (n - 1), for all pairs at once;
  # a weighted covariance matrix has the precision of n_eff = (sum w)^2 /
  # sum w^2 equally weighted rows
  n_eff <- if (is.null(e$n_eff)) n else e$n_eff
  vcov_sxx <- (sxx[i, i] * sxx[j, j] + sxx[i, j] * sxx[j, i]) / (n_eff - 1)
  q <- length(i) + k + 1
  omega <- matrix(0, q, q)
  omega[seq_len(k), seq_len(k)] <- sigma2 * solve(sxx) / (n - 1)
  omega[k + 1, k + 1] <- 2 * sigma2^2 / (n - k - 1)
  omega[(k + 2):q, (k + 2):q] <- vcov_sxx
  if (isTRUE(e$with_means)) {
    # the means of normal regressors are independent of the slopes, the
    # residual variance and the regressors' covariances
    omega <- rbind(cbind(omega, matrix(0, q, k)), cbind(matrix(0, k, q), sxx / n_eff))
  }
  omega
}

# Distribution-free, with observation i weighted by w_i: the fourth moments
# of the centred data, Gamma_w = mean of w_i (d_i - dbar)(d_i - dbar)', carried
# through the Jacobian of the parameter row at the covariance matrix with
# divisor n, so that the slope block is exactly the HC sandwich of the fit.
# The weights correct the shrinkage of the residuals at points of high
# leverage, so they reach the rows that hold residuals (the slopes and the
# residual variance), through sqrt(w_i) on each side; the regressors'
# covariances hold none and keep weight 1. Weighting those too inflated their
# variance by up to (1 - h)^-4 and made most draws of a high-leverage fit
# inadmissible. The rows of the residual variance and of the regressors'
# covariances are then rescaled to the divisors of the parameter row
# (n - k - 1 and n - 1).
#
# A weighted fit (sampling weights w_i of mean 1) has the deviations
# w_i (d_i - dbar_w) about the weighted means, the influence of row i on the
# weighted covariance matrix, so that the slope block is the HC sandwich of
# the weighted fit.
omega_weighted <- function(e, w) {
  n <- e$n
  k <- e$k
  deviations <- moment_deviations(e)
  pairs <- vech_pairs(k + 1)
  m <- nrow(pairs)
  dense <- seq_len(k + 1)
  regressor_cols <- which(pairs[, 1] > 1 & pairs[, 2] > 1)
  jac <- moment_jacobian(e)
  # each row's influence on the slopes and the residual variance, weighted;
  # the regressors' covariances (and means) select columns of the deviations
  influence <- cbind((deviations[, seq_len(m), drop = FALSE] %*% t(jac[dense, , drop = FALSE])) *
                       sqrt(w),
                     deviations[, regressor_cols, drop = FALSE],
                     deviations[, -seq_len(m), drop = FALSE])
  ratios <- c(rep(1, k), n / (n - k - 1), rep(n / (n - 1), k * (k + 1) / 2),
              rep(1, ncol(deviations) - m))
  crossprod(influence) / n^2 * outer(ratios, ratios)
}

# Clustered rows: the deviations summed within each cluster, Gamma = the
# sum of the products of the cluster sums over n, times `factor`. `outcome`
# replaces the centred outcome (by one with bias-reduced residuals) in the
# cross-products.
omega_clustered <- function(e, factor, outcome = NULL) {
  sums <- rowsum(moment_deviations(e, outcome), e$cluster, reorder = FALSE)
  omega_of_gamma(e, crossprod(sums) / e$n * factor)
}

# The weights of the rows: the fit's (of mean 1), or 1 for an unweighted fit.
row_weights <- function(e) if (is.null(e$w)) rep(1, e$n) else e$w

# The data centred at their (weighted) means.
centred_data <- function(e) sweep(e$z, 2, colSums(e$z * row_weights(e)) / e$n)

# The Jacobian of the parameter row at the (weighted) covariance matrix with
# divisor n, on which Gamma is built.
moment_jacobian <- function(e) {
  theta_jacobian(crossprod(centred_data(e) * sqrt(row_weights(e))) / e$n)
}

# Row i's weighted deviation w_i (d_i - dbar_w) of the half-vector d_i of
# its centred cross-products from their weighted mean. With `outcome`, the
# cross-products take it in place of the centred outcome, still about the
# sample's mean.
moment_deviations <- function(e, outcome = NULL) {
  w <- row_weights(e)
  centred <- centred_data(e)
  pairs <- vech_pairs(e$k + 1)
  products <- function(x) x[, pairs[, 1], drop = FALSE] * x[, pairs[, 2], drop = FALSE]
  d <- products(centred)
  dbar <- colSums(d * w) / e$n
  means <- centred[, -1, drop = FALSE] * w
  if (!is.null(outcome)) {
    centred[, 1] <- outcome
    d <- products(centred)
  }
  # with the means in the draws, each row's influence on them follows
  if (isTRUE(e$with_means)) cbind(sweep(d, 2, dbar) * w, means) else sweep(d, 2, dbar) * w
}

# Gamma carried through the Jacobian of the parameter row at the (weighted)
# covariance matrix with divisor n, then rescaled to the divisors of the
# parameter row.
omega_of_gamma <- function(e, gamma) {
  n <- e$n
  k <- e$k
  jac <- moment_jacobian(e)
  ratios <- c(rep(1, k), n / (n - k - 1), rep(n / (n - 1), k * (k + 1) / 2))
  if (isTRUE(e$with_means)) {
    q <- nrow(jac)
    full <- rbind(cbind(jac, matrix(0, q, k)), cbind(matrix(0, k, q), diag(k)))
    ratios <- c(ratios, rep(1, k))
    return(full %*% gamma %*% t(full) / n * outer(ratios, ratios))
  }
  jacobian_sandwich(jac, gamma, k) / n * outer(ratios, ratios)
}

# The centred outcome with the residuals replaced by their bias-reduced
# versions A_j e_j, cluster by cluster (Bell and McCaffrey, 2002; Pustejovsky
# and Tipton, 2018, with the working model of independent rows of equal
# variance, as clubSandwich::vcovCR() takes for lm fits): A_j is the inverse
# symmetric square root of the covariance of cluster j's residuals under
# that model, (I - H)(I - H)' restricted to the cluster, with H the hat
# matrix of the weighted fit (intercept included). Clusters in which it is
# singular get the inverse root of its positive eigenvalues.
adjusted_outcome <- function(e) {
  w <- row_weights(e)
  centred <- centred_data(e)
  x <- centred[, -1, drop = FALSE]
  beta <- solve(crossprod(x * sqrt(w)), crossprod(x * w, centred[, 1]))
  fitted <- drop(x %*% beta)
  residuals <- centred[, 1] - fitted
  q <- e$q
  spread <- crossprod(q * w, q)
  adjusted <- residuals
  for (rows in split(seq_len(e$n), e$cluster)) {
    qj <- q[rows, , drop = FALSE]
    root <- sqrt(w[rows])
    hat <- (qj %*% t(qj)) / root * rep(root, each = length(rows))
    scaled <- qj / root
    covariance <- diag(length(rows)) - hat - t(hat) + scaled %*% spread %*% t(scaled)
    adjusted[rows] <- inverse_root(covariance) %*% residuals[rows]
  }
  fitted + adjusted
}

# The inverse symmetric square root of a symmetric positive semi-definite
# matrix, over its eigenvalues above 1e-12.
inverse_root <- function(x) {
  eig <- eigen((x + t(x)) / 2, symmetric = TRUE)
  values <- ifelse(eig$values > 1e-12, 1 / sqrt(pmax(eig$values, 1e-12)), 0)
  eig$vectors %*% (values * t(eig$vectors))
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
