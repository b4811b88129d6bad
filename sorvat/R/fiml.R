# Missing values by full-information maximum likelihood: the saturated normal
# model (all means, variances and covariances free) of the analysis variables
# and any auxiliary variables, fitted to every observed value. The analysis
# variables' moments, their sampling covariance and each row's influence on
# them are the saturated model's, restricted to the analysis variables: the
# auxiliaries inform the estimates through their correlations and are then
# marginalised out (the saturated-correlates approach).
#
# Parameters of the saturated model of d variables come in the order
# (vech(sigma), mean), the half-vector as vech_pairs(d) orders it.

# The saturated model of the columns of `z` (outcome first, then the
# regressors, then auxiliaries; NA for a missing value), restricted to the
# columns `analysis`, on the scale of `unit_columns()`: each column centred
# at its observed mean and divided by its observed standard deviation
# (`shift` and `scales`), so that neither the information nor the leverages
# depend on the units or the origin of the data. `influence` holds, for each
# row, the inverse observed information times its score, so that
# crossprod(influence) is the sandwich covariance H^-1 B H^-1 of
# (vech(sigma), mean) and acov_normal the normal-theory one; `unit_z` the
# analysis columns on that scale. `em` holds the tolerance and the most
# iterations of EM (see check_em_settings()).
fiml_moments <- function(z, analysis, em = list(tolerance = 1e-10, max_iterations = 10000L)) {
  check_fiml_input(z, analysis)
  unit <- unit_columns(z)
  fit <- sorvatkernels::fiml_em(unit$z, em$tolerance, em$max_iterations)
  if (!fit$converged) {
    stop("the saturated model of the data with missing values did not converge in ",
         fit$iterations, " EM iterations (last change ", signif(fit$change, 3),
         "); raise `max_iterations` (or `em_tolerance`), or check for variables that are ",
         "nearly collinear or almost never observed together.", call. = FALSE)
  }
  inverse <- inverse_information(saturated_information(unit$z, fit$mean, fit$sigma))
  scores <- saturated_scores(unit$z, fit$mean, fit$sigma)
  restricted <- analysis_positions(ncol(z), analysis)
  list(mean = fit$mean[analysis], sigma = fit$sigma[analysis, analysis, drop = FALSE],
       acov_normal = inverse[restricted, restricted, drop = FALSE],
       influence = scores %*% inverse[, restricted, drop = FALSE],
       shift = unit$shift[analysis], scales = unit$scales[analysis],
       unit_z = unit$z[, analysis, drop = FALSE])
}

# The columns of `z` centred at their observed means and divided by their
# observed standard deviations (`shift` and `scales`). The centring comes
# before any product or division, so that a mean far from zero costs no
# digits of the deviations; the largest deviation is divided out before the
# squares, so that values near the limits of double precision neither
# overflow nor underflow, and a column whose deviations would overflow is
# centred at half its values. Every column has two different observed values
# (see refuse_degenerate_columns()).
unit_columns <- function(z) {
  n <- nrow(z)
  centre <- colMeans(z, na.rm = TRUE)
  centred <- z - rep(centre, each = n)
  largest <- apply(abs(centred), 2, max, na.rm = TRUE)
  halved <- !is.finite(largest)
  centred[, halved] <- z[, halved] / 2 - rep(centre[halved] / 2, each = n)
  largest[halved] <- apply(abs(centred[, halved, drop = FALSE]), 2, max, na.rm = TRUE)
  spreads <- largest * sqrt(colSums((centred / rep(largest, each = n))^2, na.rm = TRUE) /
                              (colSums(!is.na(z)) - 1))
  list(z = centred / rep(spreads, each = n), shift = unname(centre),
       scales = unname(spreads * ifelse(halved, 2, 1)))
}

check_fiml_input <- function(z, analysis) {
  if (!is.matrix(z) || !is.numeric(z) || any(is.infinite(z))) {
    stop("`z` must be a numeric matrix with finite values or NA.", call. = FALSE)
  }
  if (!is.numeric(analysis) || length(analysis) < 2 || anyNA(analysis) ||
      any(analysis != round(analysis)) || any(analysis < 1 | analysis > ncol(z)) ||
      anyDuplicated(analysis)) {
    stop("`analysis` must hold two or more distinct column positions of `z`, from 1 to ",
         ncol(z), ".", call. = FALSE)
  }
  varying <- apply(z, 2, function(x) length(unique(x[!is.na(x)])) > 1)
  if (!all(varying)) {
    stop("`z` needs two different observed values in every column; column ",
         paste(which(!varying), collapse = ", "), " has fewer.", call. = FALSE)
  }
}

# Positions of the analysis variables' parameters, (vech(sigma), mean) of
# `analysis`, among those of the saturated model of d variables.
analysis_positions <- function(d, analysis) {
  pairs <- vech_pairs(length(analysis))
  c(vech_positions(d)[cbind(analysis[pairs[, 1]], analysis[pairs[, 2]])],
    d * (d + 1) / 2 + analysis)
}

# The rows of z grouped by the columns they observe.
missing_patterns <- function(z) {
  unname(split(seq_len(nrow(z)), apply(is.na(z), 1, function(r) paste(which(r), collapse = " "))))
}

# The inverse of sigma's block of the `observed` variables, in place in a
# d x d matrix of zeros: the precision matrix of a pattern.
pattern_precision <- function(sigma, observed) {
  w <- matrix(0, nrow(sigma), ncol(sigma))
  w[observed, observed] <- chol2inv(chol(sigma[observed, observed, drop = FALSE]))
  w
}

# The rows of a pattern minus the means, with zeros for the missing values.
pattern_deviations <- function(z, rows, mean) {
  e <- sweep(z[rows, , drop = FALSE], 2, mean)
  e[is.na(e)] <- 0
  e
}

# Each row's score (gradient of its log-likelihood) at (mean, sigma), in
# the order (vech(sigma), mean). With W the precision of the row's observed
# block and u = W e: u for the means, and (u u' - W)_ab for a covariance,
# half of it for a variance.
saturated_scores <- function(z, mean, sigma) {
  d <- ncol(z)
  pairs <- vech_pairs(d)
  half <- ifelse(pairs[, 1] == pairs[, 2], 0.5, 1)
  scores <- matrix(0, nrow(z), nrow(pairs) + d)
  for (rows in missing_patterns(z)) {
    w <- pattern_precision(sigma, !is.na(z[rows[1], ]))
    u <- pattern_deviations(z, rows, mean) %*% w
    products <- u[, pairs[, 1], drop = FALSE] * u[, pairs[, 2], drop = FALSE]
    scores[rows, ] <- cbind(sweep(sweep(products, 2, w[pairs]), 2, half, "*"), u)
  }
  scores
}

# The observed information (minus the Hessian of the log-likelihood) of the
# saturated model at (mean, sigma), summed over the patterns. For a pattern
# of r rows with precision W, deviations summing to s and cross-products C
# (zeros at the missing values), and A = W C W:
#   means:        r W
#   means, vech:  d/d sigma_ab of -W s, i.e. W E_ab W s
#   vech, vech:   tr(E_ab W E_cd A) (symmetrized) - r/2 tr(E_ab W E_cd W)
# with E_ab the symmetric unit matrix of element (a, b).
saturated_information <- function(z, mean, sigma) {
  d <- ncol(z)
  pairs <- vech_pairs(d)
  duplicates <- ifelse(pairs[, 1] == pairs[, 2], 2, 1)
  # tr(E_ab P E_cd Q) for the pairs (a, b) and (c, d) of rows `h` of `pairs`;
  # tr(E_ab Q E_cd P) is its transpose
  trace_products <- function(P, Q, h) {
    a <- pairs[h, 1]
    b <- pairs[h, 2]
    (P[b, a] * t(Q[b, a]) + P[b, b] * t(Q[a, a]) + P[a, a] * t(Q[b, b]) + P[a, b] * t(Q[a, b])) /
      outer(duplicates[h], duplicates[h])
  }
  m <- nrow(pairs)
  means <- m + seq_len(d)
  info <- matrix(0, m + d, m + d)
  for (rows in missing_patterns(z)) {
    observed <- !is.na(z[rows[1], ])
    w <- pattern_precision(sigma, observed)
    e <- pattern_deviations(z, rows, mean)
    g <- drop(w %*% colSums(e))
    A <- w %*% crossprod(e) %*% w
    # W and A vanish outside the observed block, and so do the terms of the
    # half-vector elements of unobserved variables
    h <- which(observed[pairs[, 1]] & observed[pairs[, 2]])
    fourth <- trace_products(w, A, h)
    info[h, h] <- info[h, h] + (fourth + t(fourth)) / 2 -
      length(rows) / 2 * trace_products(w, w, h)
    a <- pairs[h, 1]
    b <- pairs[h, 2]
    info[means, h] <- info[means, h] +
      (sweep(w[, a, drop = FALSE], 2, g[b], "*") + sweep(w[, b, drop = FALSE], 2, g[a], "*")) /
      rep(duplicates[h], each = d)
    info[means, means] <- info[means, means] + length(rows) * w
  }
  info[seq_len(m), means] <- t(info[means, seq_len(m)])
  info
}

# The inverse of the observed information, or an error when it is not
# positive definite (the data then cannot identify the saturated model).
inverse_information <- function(info) {
  root <- tryCatch(chol((info + t(info)) / 2), error = function(e) NULL)
  if (is.null(root)) {
    stop("the observed information of the saturated model of the data with missing values is ",
         "singular: some pair of variables is too rarely observed together, or there are too ",
         "few rows for the number of variables.", call. = FALSE)
  }
  chol2inv(root)
}

# Factors (and other non-numeric variables) with missing values: full-
# information maximum likelihood serves numeric variables only, so these are
# refused with a pointer to multiple imputation. `variables` names columns
# of the data frame `data`.
refuse_missing_factors <- function(data, variables) {
  for (name in variables) {
    x <- data[[name]]
    if (!is.numeric(x) && anyNA(x)) {
      stop("`data`: the ", if (is.factor(x)) "factor" else class(x)[1], " `", name,
           "` has missing values in ", sum(is.na(x)), " rows; missing = \"fiml\" handles ",
           "numeric variables only. Impute the data several times (with mice, say) and give ",
           "mc_standardized() the fits on the imputations (a mira object).", call. = FALSE)
    }
  }
  invisible(data)
}

# The EM completion of the rows of `z`: each missing value replaced by its
# conditional mean given the row's observed values under the normal model
# (mean, sigma). Rows that observe nothing get the means.
conditional_means <- function(z, mean, sigma) {
  for (rows in missing_patterns(z)) {
    absent <- is.na(z[rows[1], ])
    if (!any(absent)) next
    seen <- !absent
    predicted <- if (any(seen)) {
      slopes <- solve(sigma[seen, seen, drop = FALSE], sigma[seen, absent, drop = FALSE])
      sweep(z[rows, seen, drop = FALSE], 2, mean[seen]) %*% slopes
    } else 0
    z[rows, absent] <- sweep(matrix(predicted, length(rows), sum(absent)), 2, mean[absent], "+")
  }
  z
}
