# Half-vectors of symmetric matrices and their names, the names of a
# parameter row, and the factors that take a parameter row and its
# covariance between the unit-variance scale and the data's units.

## step: half-vectors -------------------------------------------------------

# Row and column indices of the half-vector of a p x p matrix: the lower
# triangle with the diagonal, column by column.
vech_pairs <- function(p) {
  cols <- rep(seq_len(p), times = rev(seq_len(p)))
  rows <- sequence(rev(seq_len(p)), from = seq_len(p))
  cbind(row = rows, col = cols)
}

vech <- function(S) S[vech_pairs(nrow(S))]

# For each element of a symmetric p x p matrix, its position in the
# half-vector: v[vech_positions(p)] fills the whole matrix.
vech_positions <- function(p) {
  positions <- matrix(0L, p, p)
  positions[vech_pairs(p)] <- seq_len(p * (p + 1) / 2)
  positions[upper.tri(positions)] <- t(positions)[upper.tri(positions)]
  positions
}

# Positions, in the half-vector of (y, x1, ..., xk), of the regressors'
# covariances: the rows of theta after the slopes and the residual variance.
regressor_entries <- function(p) which(vech_pairs(p)[, 2] > 1)

# Names of the half-vector of the covariance matrix of `variables`:
# "var x1", "cov x2 x1", ...
vech_names <- function(variables) {
  pairs <- vech_pairs(length(variables))
  ifelse(pairs[, 1] == pairs[, 2], paste("var", variables[pairs[, 1]]),
         paste("cov", variables[pairs[, 2]], variables[pairs[, 1]]))
}

# The regressors as they appear in the names of parameters and statistics:
# as they are, unless one of them reads as such a name (a regressor called
# "sigma2" or "rsq", or "betastar x" beside "x"); then all of them in
# backticks, so that every name says what it is.
name_regressors <- function(regressors) {
  names <- c("sigma2", "rsq", names(kinds), vech_names(regressors),
             outer(c("betastar", "spcor", "pcorsq"), regressors, paste))
  if (any(regressors %in% names)) paste0("`", regressors, "`") else regressors
}

# Names of the parameter row: the slopes, "sigma2", the regressors' covariances.
theta_names <- function(regressors) {
  named <- name_regressors(regressors)
  c(named, "sigma2", vech_names(named))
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

# A covariance matrix of the parameter row (omega, or a part of it) on the
# unit-variance scale of `scales`, in the data's units, with names.
covariance_in_units <- function(x, scales, regressors, units = theta_units(scales),
                                names = theta_names(regressors)) {
  structure(x * outer(units, units), dimnames = list(names, names))
}

# theta and omega of an estimation in the data's units, with names.
theta_in_units <- function(est) {
  units <- theta_units(est$scales)
  names <- theta_names(est$regressors)
  list(theta = stats::setNames(est$theta * units, names),
       omega = covariance_in_units(est$omega, units = units, names = names))
}

# The estimation works on the unit-variance scale, and so do the statistics;
# only theta, omega and sigma are taken back to the data's units, where data
# near the limits of double precision (values of 1e300, say) overflow to Inf
# or underflow to 0. Say so, and where to turn.
warn_units_overflow <- function(est, units) {
  sigma <- est$sigma * outer(est$scales, est$scales)
  lost <- function(x, unit) !all(is.finite(x)) || any(x == 0 & unit != 0)
  parts <- c(theta = lost(units$theta, est$theta), omega = lost(units$omega, est$omega),
             sigma = lost(sigma, est$sigma))
  if (!any(parts)) return(invisible())
  warning("in the data's units, ", paste0("`", names(parts)[parts], "`", collapse = ", "),
          " leave", if (sum(parts) == 1) "s", " the range of double precision (entries that ",
          "are Inf, NaN or 0 where they are not): the data are too large or too small. The ",
          "statistics and their intervals are computed on the unit-variance scale and are ",
          "not affected; `unit_sigma` holds the sample covariance matrix on that scale, and ",
          "mc_function(..., scale = \"unit\") works on it.", call. = FALSE)
}

# The standard deviations of the columns (see data_moments()); with weights
# (of mean 1) the weighted standard deviations.
column_scales <- function(z, names, w = NULL) data_moments(z, w, names)$scales
