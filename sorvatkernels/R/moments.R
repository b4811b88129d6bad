#' Sums over the rows of a regression's data
#'
#' One pass over the rows of `z` (outcome first, then the k regressors) for
#' each sum a sampling covariance needs, without forming any matrix of n rows
#' besides `z`. Every kernel but `column_moments()` reads row i as
#' `c_i = map %*% (z[i, ] / scales - centre)`: on the unit-variance scale,
#' centred, and with the regressors mapped (whitened, say) by the p x p
#' matrix `map`, whose first row and column must leave the outcome alone for
#' `cr2_clusters()`.
#'
#' - `column_moments()`: the largest magnitude of each column, the weighted
#'   means of the columns divided by it, and the weighted cross-product of
#'   those columns about their means (two passes, the second on centred
#'   values), so that data near the limits of double precision neither
#'   overflow nor underflow.
#' - `row_leverages()`: each row's leverage in the weighted least-squares fit
#'   with an intercept, `w_i (1 / sum(w) + |solve(t(factor), x_i)|^2)`, from
#'   the upper triangular factor of the weighted cross-product of the read
#'   regressors about their means.
#' - `influence_crossprod()`: the cross-product of the rows' influence on the
#'   parameter row (k slopes, the residual variance, the regressors'
#'   covariances, and with `with_means` their means), or of its sums by
#'   cluster. Row i's deviation is `w_i (d_i - dbar)`, `d_i` the half-vector
#'   of the products of its read values (with `outcome` in place of the first
#'   read value); its influence is `sqrt_weights[i] * jacobian %*% dev` (the
#'   slopes and the residual variance), the deviation's entries of the
#'   regressors' covariances, then `w_i x_i`. With `slope_map`, also each
#'   slope's total of the rows' contributions to its variance and the `top`
#'   largest of them with their rows.
#' - `cr2_clusters()`: the outcome with the residuals of the weighted fit
#'   replaced by their bias-reduced versions `A_g e_g` (Bell and McCaffrey,
#'   2002, with the working model of independent rows of equal variance),
#'   and the Satterthwaite degrees of freedom of the CR2 variance of each
#'   contrast `t(contrasts[, l]) %*% beta` in the coordinates `[1, x]` of the
#'   read regressors, cluster by cluster in time and memory linear in each
#'   cluster's rows.
#'
#' @param z A numeric matrix, a row per observation, outcome first.
#' @param w `NULL` or the rows' weights (one per row).
#' @param scales,centre The scale and the centre (on the scale) of each
#'   column.
#' @param map A p x p matrix applied to each row once scaled and centred.
#' @param factor The k x k upper triangular factor.
#' @param dbar The half-vector (p(p + 1) / 2 values) the rows' products are
#'   taken about.
#' @param jacobian The (k + 1) x p(p + 1) / 2 Jacobian of the slopes and the
#'   residual variance with respect to the half-vector.
#' @param sqrt_weights `NULL` or a weight per row for the rows of the slopes
#'   and the residual variance.
#' @param outcome `NULL` or a value per row replacing the first read value in
#'   the products.
#' @param cluster `NULL` or the cluster of each row, a factor or whole
#'   numbers from 1 to `groups`.
#' @param groups The number of clusters.
#' @param with_means Whether the regressors' means follow.
#' @param slope_map `NULL`, or a k x k matrix: the rows' contributions to
#'   the diagonal of the slopes' block, `(slope_map %*% s_i)^2` with `s_i` a
#'   row's entries of the slopes, are summed and the largest kept as the
#'   rows stream by (see `top`).
#' @param top How many of the largest contributions to each slope are kept
#'   (with `slope_map`): at most n, a whole number from 1.
#' @param block_rows The rows whose influence is accumulated at a time.
#' @param order The rows (1-based) cluster by cluster.
#' @param starts The offsets (0-based) in `order` where each cluster starts,
#'   and n after the last.
#' @param contrasts A p x m matrix of contrasts in the coordinates `[1, x]`.
#' @return `column_moments()`: a list of `largest`, `mean`, `cross` (p x p)
#'   and `weight_sum`. `row_leverages()`: the n leverages.
#'   `influence_crossprod()`: a list of `crossprod` (the q x q sum) and
#'   `contributions`, `NULL` without `slope_map`, else a list of `totals`
#'   (each slope's sum of the rows' contributions), `rows` and `values`
#'   (`min(top, n)` x k: column j holds the rows, 1-based, with the largest
#'   contributions to slope j and those contributions, largest first, equal
#'   ones by the lower row), so that no n x k matrix is formed. `cr2_clusters()`: a list of
#'   `outcome` (n values, rows in their order) and `df` (one per contrast).
#' @name row_sums
#' @examples
#' z <- cbind(mtcars$mpg, mtcars$wt, mtcars$hp)
#' moments <- column_moments(z)
#' cov(z) - moments$cross * outer(moments$largest, moments$largest) / 31
NULL

#' @rdname row_sums
#' @export
column_moments <- function(z, w = NULL) {
  z <- as_double_matrix(z, "z")
  ColumnMoments(z, row_values(w, nrow(z), "w"))
}

#' @rdname row_sums
#' @export
row_leverages <- function(z, scales, centre, map, factor, w = NULL) {
  z <- as_double_matrix(z, "z")
  k <- ncol(z) - 1
  RowLeverages(z, row_values(w, nrow(z), "w"), column_values(scales, ncol(z), "scales"),
               column_values(centre, ncol(z), "centre"),
               as_double_matrix(map, "map", ncol(z), ncol(z)),
               as_double_matrix(factor, "factor", k, k))
}

#' @rdname row_sums
#' @export
influence_crossprod <- function(z, scales, centre, map, dbar, jacobian, w = NULL,
                                sqrt_weights = NULL, outcome = NULL, cluster = NULL,
                                groups = 0L, with_means = FALSE, slope_map = NULL, top = 5L,
                                block_rows = 256L) {
  z <- as_double_matrix(z, "z")
  n <- nrow(z)
  p <- ncol(z)
  m <- p * (p + 1) / 2
  if (!is.null(cluster)) groups <- as_count(groups, "groups", 1, .Machine$integer.max)
  InfluenceCrossprod(z, row_values(w, n, "w"), column_values(scales, p, "scales"),
                     column_values(centre, p, "centre"), as_double_matrix(map, "map", p, p),
                     column_values(dbar, m, "dbar"),
                     as_double_matrix(jacobian, "jacobian", p, m),
                     row_values(sqrt_weights, n, "sqrt_weights"),
                     row_values(outcome, n, "outcome"),
                     if (is.null(cluster)) integer(0) else as.integer(cluster),
                     as.integer(groups), isTRUE(with_means),
                     if (is.null(slope_map)) matrix(0, 0, 0) else
                       as_double_matrix(slope_map, "slope_map", p - 1, p - 1),
                     as_count(top, "top", 1, .Machine$integer.max),
                     as_count(block_rows, "block_rows", 1, .Machine$integer.max))
}

#' @rdname row_sums
#' @export
cr2_clusters <- function(z, scales, centre, map, order, starts, contrasts, w = NULL) {
  z <- as_double_matrix(z, "z")
  Cr2Clusters(z, row_values(w, nrow(z), "w"), column_values(scales, ncol(z), "scales"),
              column_values(centre, ncol(z), "centre"),
              as_double_matrix(map, "map", ncol(z), ncol(z)), as.integer(order),
              as.integer(starts), as_double_matrix(contrasts, "contrasts", ncol(z)))
}

# A numeric vector of `length` values (NULL gives an empty one for "none").
row_values <- function(x, length, name) {
  if (is.null(x)) return(numeric(0))
  column_values(x, length, name)
}

column_values <- function(x, length, name) {
  if (!is.numeric(x) || length(x) != length) {
    stop("`", name, "` must be a numeric vector of length ", length, ", not ", describe(x),
         ".", call. = FALSE)
  }
  as.double(x)
}
