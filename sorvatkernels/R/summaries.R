#' Standard deviations of the columns of a matrix
#'
#' The sample standard deviation (divisor n - 1) of every column of `x`, by
#' passes over each column, without a copy of the matrix: the standard
#' errors of a matrix of Monte Carlo draws, one column per statistic. Each
#' column is divided by the power of two at its largest magnitude first
#' (exactly), so that columns of values near the largest doubles (1.8e308)
#' have finite standard deviations, where the sum of their squares
#' overflows; its mean is taken by a compensated sum and the squares about
#' it (with what is left of the mean taken out after), so that a column far
#' from zero keeps its digits: the result is the standard deviation of the
#' stored values to about 1e-14 relative at offsets up to 1e15 times the
#' spread, equal to `apply(x, 2, sd)` to rounding wherever `sd()` is exact
#' itself. (`sd()` centres at the mean rounded to a double, which at an
#' offset of 1e15 times the spread can be 0.06 spreads off: for
#' `mtcars$wt + 1e15` it gives 0.980917 where the stored values' spread is
#' 0.980716.)
#'
#' @param x A numeric matrix of finite values (NA, NaN and infinities are
#'   refused, naming the column and the row).
#' @return A numeric vector with one standard deviation per column, `NA`
#'   for a matrix of one row.
#' @export
#' @examples
#' column_sds(matrix(c(1, 2, 3, 10, 20, 30), 3))
#' # far from zero: the spread of the stored values
#' x <- cbind(mtcars$mpg, mtcars$wt) + 1e15
#' column_sds(x) - apply(x - 1e15, 2, sd)
column_sds <- function(x) {
  x <- as_double_matrix(x, "x")
  ColumnSds(x, column_names(x))
}
