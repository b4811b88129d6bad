#' R-squared change of blocks of regressors
#'
#' For every row of `vech` (as in [standardized_statistics()]), the
#' R-squared that each block of regressors adds to all the others: the
#' R-squared of the full regression minus that of the regression without the
#' block's columns.
#'
#' @inheritParams standardized_statistics
#' @param groups A list of blocks, each a vector of distinct regressor
#'   positions from 1 to p - 1 (a repeated position would make the block
#'   singular).
#' @return An n x `length(groups)` matrix; NaN where the regression or a
#'   block cannot be solved.
#' @export
#' @examples
#' delta_rsq(rbind(c(1, 0.5, 0.3, 1, 0.2, 1)), 3, list(1, 2, 1:2))
delta_rsq <- function(vech, p, groups) {
  checked <- as_half_vectors(vech, p)
  p <- checked$p
  valid <- is.list(groups) && all(vapply(groups, function(g) {
    is.numeric(g) && length(g) > 0 && !anyNA(g) && all(g >= 1 & g <= p - 1 & g == round(g)) &&
      !anyDuplicated(g)
  }, logical(1)))
  if (!valid) {
    stop("`groups` must be a list of blocks of regressor positions from 1 to ", p - 1, ".",
         call. = FALSE)
  }
  DeltaRsq(checked$vech, p, lapply(groups, as.double))
}
