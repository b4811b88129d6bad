#' Standardized regression statistics of covariance half-vectors
#'
#' For every row of `vech`, the half-vector of a p x p covariance matrix of
#' (y, x1, ..., xk) with the outcome first, the standardized slopes,
#' R-squared, the semipartial correlations and the squared partial
#' correlations of the regression of y on the k = p - 1 regressors, from one
#' Cholesky factorization of the regressors' block.
#'
#' @param vech A matrix with a half-vector per row (the lower triangle with
#'   the diagonal, column by column): p(p + 1) / 2 columns, no more and no
#'   fewer.
#' @param p The order of the covariance matrices, from 2 to 65535.
#' @param lanes The kernel, as for [sample_admissible_vech()]: `0` for the
#'   fastest this processor runs, `2` for two rows side by side, `4` for
#'   four (see [sampler_lanes()]). They give identical statistics.
#' @return An n x (3k + 1) matrix: k standardized slopes, R-squared, k
#'   semipartial and k squared partial correlations. A row whose variances
#'   are not positive, whose regressors' block is not positive definite or
#'   whose covariances are not finite is NaN throughout. The rows are meant
#'   to be positive definite covariance matrices: of a row whose regressors'
#'   block is positive definite but whose whole matrix is not, the numbers
#'   come out but mean nothing (an R-squared above 1, say).
#' @export
#' @examples
#' standardized_statistics(rbind(c(1, 0.5, 0.3, 1, 0.2, 1)), 3)
standardized_statistics <- function(vech, p, lanes = getOption("sorvatkernels.lanes", 0L)) {
  checked <- as_half_vectors(vech, p)
  StandardizedStatistics(checked$vech, checked$p, as_lanes(lanes))
}
