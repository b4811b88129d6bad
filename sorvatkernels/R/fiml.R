#' Saturated normal model of data with missing values
#'
#' The maximum-likelihood means and covariance matrix of the columns of `z`
#' under a multivariate normal model, from all observed values: EM over the
#' patterns of missing values (the rows are grouped by the set of columns they
#' observe, and each pattern enters every iteration through the sums and
#' cross-products of its observed values). Rows with no observed value carry
#' no information and are left out.
#'
#' The iterations start from each column's observed mean and variance with
#' no covariances, and stop when no mean changes by more than `tolerance`
#' times its standard deviation and no covariance by more than `tolerance`
#' times the product of the two standard deviations, or after
#' `max_iterations`.
#'
#' @param z A numeric matrix with a column per variable; `NA` (or `NaN`)
#'   marks a missing value. Every column needs two different observed values.
#' @param tolerance The largest change of a parameter, on the scale of the
#'   variables, at which the iterations stop: a number from 1e-15 to 0.1.
#' @param max_iterations The most iterations, a whole number from 1 to 1e7.
#' @param loglik `TRUE` to work out the log-likelihood at the estimates (it
#'   costs one more pass over the patterns), `FALSE` (the default) to leave
#'   it out.
#' @return A list: `mean` (the d means), `sigma` (the d x d covariance
#'   matrix, divisor n), `iterations`, `converged` (whether the change fell
#'   below `tolerance`), `change` (the last iteration's), `loglik` (the
#'   log-likelihood at `mean` and `sigma`, or `NA` unless asked for), `rows`
#'   (n, the rows with an observed value) and `patterns` (the number of
#'   patterns among them).
#' @export
#' @examples
#' z <- as.matrix(airquality[, 1:4])
#' fiml_em(z)[c("mean", "iterations", "converged")]
fiml_em <- function(z, tolerance = 1e-10, max_iterations = 10000L, loglik = FALSE) {
  z <- as_double_matrix(z, "z")
  if (nrow(z) < 2 || ncol(z) < 1) {
    stop("`z` must have two or more rows and a column, not ", nrow(z), " x ", ncol(z), ".",
         call. = FALSE)
  }
  if (any(is.infinite(z))) {
    stop("`z` has infinite values; only finite values and NA are allowed.", call. = FALSE)
  }
  varying <- apply(z, 2, function(x) length(unique(x[!is.na(x)])) > 1)
  if (!all(varying)) {
    stop("`z` needs two different observed values in every column; it has fewer in column ",
         paste(which(!varying), collapse = ", "), ".", call. = FALSE)
  }
  if (!is.numeric(tolerance) || length(tolerance) != 1 || !isTRUE(tolerance >= 1e-15 &&
                                                                  tolerance <= 0.1)) {
    stop("`tolerance` must be a number from 1e-15 to 0.1, not ", describe(tolerance), ".",
         call. = FALSE)
  }
  if (!is.logical(loglik) || length(loglik) != 1 || is.na(loglik)) {
    stop("`loglik` must be TRUE or FALSE, not ", describe(loglik), ".", call. = FALSE)
  }
  fit <- FimlEm(z, tolerance, as_count(max_iterations, "max_iterations", 1, 1e7), loglik)
  if (!all(is.finite(fit$sigma))) {
    stop("`z` has variances or covariances beyond the range of double precision; divide its ",
         "columns by their scales first.", call. = FALSE)
  }
  fit
}
