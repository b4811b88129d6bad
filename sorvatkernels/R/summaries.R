#' Standard deviations of the columns of a matrix
#'
#' The sample standard deviation (divisor n - 1) of every column of `x`, by
#' two passes over each column, without a copy of the matrix: the standard
#' errors of a matrix of Monte Carlo draws, one column per statistic. Equal
#' to `apply(x, 2, sd)` up to rounding.
#'
#' @param x A numeric matrix.
#' @return A numeric vector with one standard deviation per column, `NA`
#'   for a matrix of one row.
#' @export
#' @examples
#' column_sds(matrix(c(1, 2, 3, 10, 20, 30), 3))
column_sds <- function(x) ColumnSds(as_double_matrix(x, "x"))
