#' Sums over the rows of a regression's data
#'
#' One pass over the rows of `z` (outcome first, then the k regressors) for
#' each sum a sampling covariance needs, without forming any matrix of n rows
#' besides `z`. `column_moments()` reads `z` as it is; the others read the
#' rows of a `row_frame()`, row i as
#' `c_i = map %*% (z[i, ] / scales - centre)`: on the unit-variance scale,
#' centred, and with the regressors mapped (whitened, say) by the p x p
#' matrix `map`, whose first row and column must leave the outcome alone for
#' `cr2_clusters()`. (The rows' influence and its sums are in
#' [row_influence()].)
#'
#' - `column_moments()`: the power of two at the largest magnitude of each
#'   column (its `unit`), the weighted means of the columns divided by it,
#'   and the weighted cross-product of those columns about their means, so
#'   that data near the limits of double precision neither overflow nor
#'   underflow. The division is exact, the means are compensated sums and
#'   the products are taken about them (what is left of each mean taken out
#'   after), so that columns far from zero keep their digits: at an offset of
#'   1e15 times the spread, the spreads are those of the stored values to
#'   about 1e-14. Values that are not finite are refused, naming the column
#'   and the row.
#' - `row_frame()`: the rows as the other kernels read them (checked once).
#' - `row_leverages()`: each row's leverage in the weighted least-squares fit
#'   with an intercept, `w_i (1 / sum(w) + |solve(t(factor), x_i)|^2)`, from
#'   the upper triangular factor of the weighted cross-product of the read
#'   regressors about their means.
#' - `cr2_clusters()`: the outcome with the residuals of the weighted fit
#'   replaced by their bias-reduced versions `A_g e_g` (Bell and McCaffrey,
#'   2002, with the working model of independent rows of equal variance),
#'   and the Satterthwaite degrees of freedom of the CR2 variance of each
#'   contrast `t(contrasts[, l]) %*% beta` in the coordinates `[1, x]` of the
#'   read regressors, cluster by cluster in time and memory linear in each
#'   cluster's rows. `A_g`, the inverse symmetric root of the covariance
#'   `I - K_g` of the cluster's residuals under that model, is the series
#'   `I + sum_j c_j K_g^j` (the binomial series of `(1 - x)^(-1/2)`, to
#'   1e-17 of its first term) worked out in the coordinates of the cluster's
#'   regressors (p or, with weights, 2p of them), without a factorization,
#'   where the Frobenius norm of `K_g` is below 1/2, as it is for every
#'   cluster that holds a small part of the leverage; a cluster beyond takes
#'   the eigenvalues of `K_g`'s low-rank part instead, those of `I - K_g`
#'   up to 1e-12 taken as 0 as in clubSandwich.
#'
#' @param z A numeric matrix, a row per observation, outcome first.
#' @param w `NULL` or the rows' weights (one per row).
#' @param scales,centre The scale and the centre (on the scale) of each
#'   column.
#' @param map A p x p matrix applied to each row once scaled and centred.
#' @param rows The rows, from `row_frame()`.
#' @param factor The k x k upper triangular factor.
#' @param order The rows (1-based) cluster by cluster.
#' @param starts The offsets (0-based) in `order` where each cluster starts,
#'   and n after the last.
#' @param contrasts A p x m matrix of contrasts in the coordinates `[1, x]`.
#' @return `column_moments()`: a list of `unit`, `mean`, `cross` (p x p)
#'   and `weight_sum`. `row_frame()`: an object of class
#'   `sorvatkernels_rows`. `row_leverages()`: the n leverages.
#'   `cr2_clusters()`: a list of `outcome` (n values, rows in their order),
#'   `df` (one per contrast) and `exact`, the number of clusters that took
#'   the eigenvalues.
#' @name row_sums
#' @examples
#' z <- cbind(mtcars$mpg, mtcars$wt, mtcars$hp)
#' moments <- column_moments(z)
#' cov(z) - moments$cross * outer(moments$unit, moments$unit) / 31
#' scales <- apply(z, 2, sd)
#' rows <- row_frame(z, scales, colMeans(z) / scales, diag(3))
#' x <- scale(z[, -1] / rep(scales[-1], each = 32), scale = FALSE)
#' all.equal(row_leverages(rows, chol(crossprod(x))), unname(hatvalues(lm(mpg ~ wt + hp, mtcars))))
NULL

#' @rdname row_sums
#' @export
column_moments <- function(z, w = NULL) {
  z <- as_double_matrix(z, "z")
  ColumnMoments(z, row_values(w, nrow(z), "w"), column_names(z))
}

#' @rdname row_sums
#' @export
row_frame <- function(z, scales, centre, map, w = NULL) {
  z <- as_double_matrix(z, "z")
  p <- ncol(z)
  structure(list(z = z, w = row_values(w, nrow(z), "w"), scales = column_values(scales, p, "scales"),
                 centre = column_values(centre, p, "centre"),
                 map = as_double_matrix(map, "map", p, p)),
            class = "sorvatkernels_rows")
}

#' @rdname row_sums
#' @export
row_leverages <- function(rows, factor) {
  check_row_frame(rows)
  k <- ncol(rows$z) - 1
  RowLeverages(rows, as_double_matrix(factor, "factor", k, k))
}

#' @rdname row_sums
#' @export
cr2_clusters <- function(rows, order, starts, contrasts) {
  check_row_frame(rows)
  Cr2Clusters(rows, as.integer(order), as.integer(starts),
              as_double_matrix(contrasts, "contrasts", ncol(rows$z)))
}

check_row_frame <- function(rows) {
  if (!inherits(rows, "sorvatkernels_rows")) {
    stop("`rows` must be the rows of a regression from row_frame(), not ", describe(rows), ".",
         call. = FALSE)
  }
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
