#' The rows' influence on a regression's parameter row, and its sums
#'
#' `row_influence()` says how each row's influence on the parameter row (k
#' slopes, the residual variance, the regressors' covariances, and with
#' `with_means` their means) is formed from the rows of a [row_frame()];
#' the other functions make one pass over the rows, forming each row's
#' influence once and adding it to what they return, without any matrix of
#' n rows unless it is asked for:
#'
#' - `influence_crossprod()`: the cross-product of the rows' influence,
#'   summed over the rows (`block_rows` at a time).
#' - `cluster_sums()`: the sums of the rows' influence over each cluster, a
#'   row per cluster (their cross-product is that of the clustered
#'   sandwich).
#' - `slope_contributions()`: each row's contribution
#'   `(slope_map %*% s_i)^2` to the diagonal of the slopes' block, `s_i` its
#'   influence on the k slopes: each slope's total over the rows and its
#'   `top` largest contributions with their rows, kept as the rows stream
#'   by.
#' - `influence_matrix()`: the rows' influence themselves, n x q (for small
#'   data: this is the matrix the other parts spare).
#' - `influence_pass()`: any of these in one pass, as `influence_parts()`
#'   asks, so that a covariance that needs two of them reads the rows once.
#'
#' Row i's deviation is `w_i (d_i - dbar)`, `d_i` the half-vector of the
#' products of its read values (with `outcome[i]` in place of the first read
#' value, when given); its influence is `sqrt_weights[i] * jacobian %*% dev`
#' (the slopes and the residual variance), then the deviation's entries of
#' the regressors' covariances, then (with `with_means`) `w_i x_i`, the
#' read regressors times the row's weight.
#'
#' @param rows The rows, a [row_frame()].
#' @param dbar The half-vector (p(p + 1) / 2 values) the rows' products are
#'   taken about.
#' @param jacobian The (k + 1) x p(p + 1) / 2 Jacobian of the slopes and the
#'   residual variance with respect to the half-vector.
#' @param sqrt_weights `NULL` or a weight per row for the rows of the slopes
#'   and the residual variance.
#' @param outcome `NULL` or a value per row replacing the first read value in
#'   the products.
#' @param with_means Whether the regressors' means follow.
#' @param influence The rows' influence, from `row_influence()`.
#' @param parts What one pass returns, from `influence_parts()`.
#' @param crossprod,matrix Whether the pass returns the cross-product of the
#'   rows' influence, or the rows' influence themselves.
#' @param cluster `NULL` or the cluster of each row: a factor, or whole
#'   numbers from 1 (the number of clusters is then the largest, which may
#'   not exceed the number of rows).
#' @param slope_map `NULL` or a k x k matrix: the rows' contributions to the
#'   diagonal of the slopes' block are `(slope_map %*% s_i)^2`.
#' @param top How many of the largest contributions to each slope are kept:
#'   a whole number from 1 (at most n are returned).
#' @param block_rows The rows whose influence is accumulated into the
#'   cross-product at a time.
#' @return `row_influence()`: an object of class `sorvatkernels_influence`.
#'   `influence_parts()`: an object of class `sorvatkernels_parts`.
#'   `influence_crossprod()`: the q x q cross-product. `cluster_sums()`: a
#'   matrix of a row per cluster and q columns. `slope_contributions()`: a
#'   list of `totals` (each slope's sum of the rows' contributions), `rows`
#'   and `values` (`min(top, n)` x k: column j holds the rows, 1-based, with
#'   the largest contributions to slope j and those contributions, largest
#'   first, equal ones by the lower row). `influence_matrix()`: the n x q
#'   matrix. `influence_pass()`: a list of `rows`, `crossprod`,
#'   `cluster_sums` and `contributions`, each `NULL` unless `parts` asks
#'   for it.
#' @name row_influence
#' @examples
#' z <- cbind(mtcars$mpg, mtcars$wt, mtcars$hp)
#' rows <- row_frame(z, apply(z, 2, sd), colMeans(z) / apply(z, 2, sd), diag(3))
#' influence <- row_influence(rows, dbar = rep(0, 6), jacobian = matrix(0.1, 3, 6))
#' all.equal(influence_crossprod(influence), crossprod(influence_matrix(influence)))
#' both <- influence_pass(influence, influence_parts(crossprod = TRUE, slope_map = diag(2)))
#' both$contributions$totals
NULL

#' @rdname row_influence
#' @export
row_influence <- function(rows, dbar, jacobian, sqrt_weights = NULL, outcome = NULL,
                          with_means = FALSE) {
  check_row_frame(rows)
  n <- nrow(rows$z)
  p <- ncol(rows$z)
  m <- p * (p + 1) / 2
  check_flag(with_means, "with_means")
  structure(list(rows = rows, dbar = column_values(dbar, m, "dbar"),
                 jacobian = as_double_matrix(jacobian, "jacobian", p, m),
                 sqrt_weights = row_values(sqrt_weights, n, "sqrt_weights"),
                 outcome = row_values(outcome, n, "outcome"), with_means = with_means),
            class = "sorvatkernels_influence")
}

#' @rdname row_influence
#' @export
influence_parts <- function(crossprod = FALSE, cluster = NULL, slope_map = NULL, top = 5L,
                            matrix = FALSE, block_rows = 256L) {
  check_flag(crossprod, "crossprod")
  check_flag(matrix, "matrix")
  codes <- if (!is.null(cluster)) cluster_codes(cluster)
  structure(list(crossprod = crossprod, rows = matrix, cluster = codes,
                 groups = attr(codes, "groups"),
                 slope_map = if (!is.null(slope_map)) as_double_matrix(slope_map, "slope_map"),
                 top = as_count(top, "top", 1, .Machine$integer.max),
                 block_rows = as_count(block_rows, "block_rows", 1, .Machine$integer.max)),
            class = "sorvatkernels_parts")
}

#' @rdname row_influence
#' @export
influence_pass <- function(influence, parts) {
  if (!inherits(influence, "sorvatkernels_influence")) {
    stop("`influence` must be the rows' influence from row_influence(), not ",
         describe(influence), ".", call. = FALSE)
  }
  if (!inherits(parts, "sorvatkernels_parts")) {
    stop("`parts` must be the parts of a pass from influence_parts(), not ", describe(parts), ".",
         call. = FALSE)
  }
  k <- ncol(influence$rows$z) - 1
  # a row of sums per cluster: a code above the number of rows would size
  # the sums by it, however few the clusters
  n <- nrow(influence$rows$z)
  if (!is.null(parts$cluster) && parts$groups > n) {
    stop("`cluster` must number its clusters from 1 to at most the ", n, " rows; its largest ",
         "code is ", format(parts$groups, big.mark = ","), " (recode it, e.g. ",
         "as.integer(factor(cluster))).", call. = FALSE)
  }
  if (!is.null(parts$slope_map)) as_double_matrix(parts$slope_map, "slope_map", k, k)
  InfluencePass(influence, parts)
}

#' @rdname row_influence
#' @export
influence_crossprod <- function(influence, block_rows = 256L) {
  influence_pass(influence, influence_parts(crossprod = TRUE, block_rows = block_rows))$crossprod
}

#' @rdname row_influence
#' @export
cluster_sums <- function(influence, cluster) {
  influence_pass(influence, influence_parts(cluster = cluster))$cluster_sums
}

#' @rdname row_influence
#' @export
slope_contributions <- function(influence, slope_map, top = 5L) {
  influence_pass(influence, influence_parts(slope_map = slope_map, top = top))$contributions
}

#' @rdname row_influence
#' @export
influence_matrix <- function(influence) {
  influence_pass(influence, influence_parts(matrix = TRUE))$rows
}

# The codes (1 to the number of clusters, in attribute "groups") of a
# factor, or of whole numbers from 1; or an error that names `cluster`.
cluster_codes <- function(cluster) {
  if (is.factor(cluster)) {
    return(structure(as.integer(cluster), groups = nlevels(cluster)))
  }
  if (!is.numeric(cluster) || anyNA(cluster) || any(cluster < 1) ||
      any(cluster != round(cluster)) || any(cluster > .Machine$integer.max)) {
    stop("`cluster` must be a factor or whole numbers from 1, not ", describe(cluster), ".",
         call. = FALSE)
  }
  codes <- as.integer(cluster)
  structure(codes, groups = if (length(codes) > 0) max(codes) else 0L)
}
