# Half-vectors of symmetric matrices, and the factors that take a parameter
# row and its covariance between the unit-variance scale and the data's
# units.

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
covariance_in_units <- function(x, scales, regressors) {
  units <- theta_units(scales)
  names <- theta_names(regressors)
  structure(x * outer(units, units), dimnames = list(names, names))
}

# The standard deviations of the columns (see data_moments()); with weights
# (of mean 1) the weighted standard deviations.
column_scales <- function(z, names, w = NULL) data_moments(z, w, names)$scales
