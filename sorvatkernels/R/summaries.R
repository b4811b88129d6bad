#' Standard deviations of the columns of a matrix
#'
#' The sample standard deviation (divisor n - 1) of every column of `x`, by
#' passes over each column, without a copy of the matrix: the standard
#' errors of a matrix of Monte Carlo draws, one column per statistic. Equal
#' to `apply(x, 2, sd)` up to rounding. Each column is divided by the power
#' of two at its largest magnitude first (exactly), so that columns of
#' values near the largest doubles (1.8e308) have finite standard
#' deviations, where the sum of their squares overflows.
#'
#' @param x A numeric matrix.
#' @return A numeric vector with one standard deviation per column, `NA`
#'   for a matrix of one row.
#' @export
#' @examples
#' column_sds(matrix(c(1, 2, 3, 10, 20, 30), 3))
column_sds <- function(x) ColumnSds(as_double_matrix(x, "x"))
