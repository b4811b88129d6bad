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
#' @param information `TRUE` to work out the observed information (minus the
#'   Hessian of the log-likelihood) at the estimates, from the patterns'
#'   sums, `FALSE` (the default) to leave it out.
#' @param scale `"data"` (the default) for the means, the covariance matrix
#'   and the information in the data's units; `"unit"` for those of the
#'   columns centred at their observed means and divided by their observed
#'   standard deviations (`shift` and `scale` of the result), which neither
#'   overflow nor underflow whatever the units of the data.
#' @return A list: `mean` (the d means), `sigma` (the d x d covariance
#'   matrix, divisor n), `iterations`, `converged` (whether the change fell
#'   below `tolerance`), `change` (the last iteration's), `loglik` (the
#'   log-likelihood at `mean` and `sigma`, or `NA` unless asked for), `rows`
#'   (n, the rows with an observed value), `patterns` (the number of
#'   patterns among them), `pattern` (the pattern of each row of `z`, `NA`
#'   for a row without an observed value), `observed` (a logical matrix with
#'   a row per pattern: the columns it observes) and `information` (the
#'   observed information of the parameters (vech(sigma), mean), the
#'   half-vector column by column, or `NULL` unless asked for), `shift` and
#'   `scale` (each column's observed mean and standard deviation).
#' @export
#' @examples
#' z <- as.matrix(airquality[, 1:4])
#' fiml_em(z)[c("mean", "iterations", "converged")]
fiml_em <- function(z, tolerance = 1e-10, max_iterations = 10000L, loglik = FALSE,
                    information = FALSE, scale = c("data", "unit")) {
  z <- as_double_matrix(z, "z")
  if (nrow(z) < 2 || ncol(z) < 1) {
    stop("`z` must have two or more rows and a column, not ", nrow(z), " x ", ncol(z), ".",
         call. = FALSE)
  }
  if (any(is.infinite(z))) {
    stop("`z` has infinite values; only finite values and NA are allowed.", call. = FALSE)
  }
  varying <- vapply(seq_len(ncol(z)), function(j) {
    spread <- suppressWarnings(range(z[, j], na.rm = TRUE))
    spread[1] < spread[2]
  }, logical(1))
  if (!all(varying)) {
    stop("`z` needs two different observed values in every column; it has fewer in column ",
         paste(which(!varying), collapse = ", "), ".", call. = FALSE)
  }
  if (!is.numeric(tolerance) || length(tolerance) != 1 || !isTRUE(tolerance >= 1e-15 &&
                                                                  tolerance <= 0.1)) {
    stop("`tolerance` must be a number from 1e-15 to 0.1, not ", describe(tolerance), ".",
         call. = FALSE)
  }
  check_flag(loglik, "loglik")
  check_flag(information, "information")
  scale <- as_choice(scale, "scale", eval(formals()$scale))
  fit <- FimlEm(z, tolerance, as_count(max_iterations, "max_iterations", 1, 1e7), loglik,
                information, scale == "unit")
  if (!all(is.finite(fit$sigma))) {
    stop("`z` has variances or covariances beyond the range of double precision; divide its ",
         "columns by their scales first.", call. = FALSE)
  }
  fit
}

#' Columns of the inverse of a positive definite matrix
#'
#' The columns `columns` of the inverse of the symmetric positive definite
#' matrix `x`, through its Cholesky factor, factored a block of 128 columns
#' at a time so that an interrupt or a time limit stops the call between
#' blocks.
#'
#' @param x A symmetric numeric matrix (its upper triangle is read).
#' @param columns Positions of the columns wanted, from 1 to `nrow(x)`.
#' @return The `nrow(x)` x `length(columns)` matrix of those columns of the
#'   inverse, or `NULL` when `x` is not positive definite.
#' @export
#' @examples
#' x <- crossprod(matrix(rnorm(40), 10))
#' all.equal(inverse_columns(x, c(1, 3)), solve(x)[, c(1, 3)])
inverse_columns <- function(x, columns) {
  x <- as_double_matrix(x, "x")
  if (nrow(x) != ncol(x) || nrow(x) == 0 || anyNA(x)) {
    stop("`x` must be a square matrix without missing values, not ", nrow(x), " x ", ncol(x),
         ".", call. = FALSE)
  }
  check_positions(columns, "columns", nrow(x))
  out <- InverseColumns(x, columns)
  if (out$positive) out$columns else NULL
}

check_positions <- function(x, name, highest) {
  if (!is.numeric(x) || length(x) == 0 || anyNA(x) || any(x != round(x)) || any(x < 1) ||
      any(x > highest)) {
    stop("`", name, "` must hold whole numbers from 1 to ", highest, ".", call. = FALSE)
  }
}

# The patterns of fiml_em() for the rows of `z`: each row's pattern and the
# columns each pattern observes, checked against the shapes of `z` (a row
# whose values disagree with its pattern gets NaN, never a wrong index).
check_patterns <- function(z, pattern, observed) {
  if (!is.numeric(pattern) || length(pattern) != nrow(z) || anyNA(pattern) ||
      any(pattern != round(pattern)) || any(pattern < 1)) {
    stop("`pattern` must hold a pattern (a whole number from 1) for each of the ", nrow(z),
         " rows of `z`.", call. = FALSE)
  }
  if (!is.logical(observed) || !is.matrix(observed) || anyNA(observed) ||
      ncol(observed) != ncol(z) || nrow(observed) < max(pattern)) {
    stop("`observed` must be a logical matrix with a row for each pattern and the ", ncol(z),
         " columns of `z`.", call. = FALSE)
  }
}

check_contribution_map <- function(x, width) {
  x <- as_double_matrix(x, "contribution_map")
  if (ncol(x) != width || !all(is.finite(x))) {
    stop("`contribution_map` must be a finite matrix with ", width, " columns (those of the ",
         "mapped scores).", call. = FALSE)
  }
  x
}

check_shift_scale <- function(shift, scale, d) {
  if (!is.numeric(shift) || length(shift) != d || !all(is.finite(shift)) ||
      !is.numeric(scale) || length(scale) != d || !all(is.finite(scale) & scale > 0)) {
    stop("`shift` and `scale` must hold ", d, " finite numbers each, the scales positive.",
         call. = FALSE)
  }
}

check_moments <- function(mean, sigma, d) {
  if (!is.numeric(mean) || length(mean) != d || !all(is.finite(mean))) {
    stop("`mean` must hold ", d, " finite numbers.", call. = FALSE)
  }
  sigma <- as_double_matrix(sigma, "sigma", d, d)
  if (!all(is.finite(sigma))) {
    stop("`sigma` must be a finite ", d, " x ", d, " matrix.", call. = FALSE)
  }
  sigma
}

#' Leverages of the least-squares fit on EM-completed data
#'
#' Each row's leverage in the least-squares fit, with an intercept, of the
#' first column of `z` on the next `analysis - 1` columns, after each missing
#' value of those columns is replaced by its conditional mean under
#' N(`mean`, `sigma`) given the row's observed values among them.
#'
#' @param z,pattern,observed The data (`NA` for a missing value), each row's
#'   pattern and the columns of each pattern, as [fiml_em()] gives them;
#'   every row observes one of the first `analysis` columns.
#' @param shift,scale The columns of `z` are taken as `(z - shift) / scale`
#'   (one value per column; by default as they are).
#' @param mean,sigma The means and covariance matrix of the columns of `z`
#'   on that scale.
#' @param analysis The number of leading columns that make up the fit.
#' @return The leverages, one per row.
#' @export
fiml_leverages <- function(z, pattern, observed, mean, sigma, analysis, shift = rep(0, ncol(z)),
                           scale = rep(1, ncol(z))) {
  z <- as_double_matrix(z, "z")
  check_patterns(z, pattern, observed)
  check_shift_scale(shift, scale, ncol(z))
  sigma <- check_moments(mean, sigma, ncol(z))
  analysis <- as_count(analysis, "analysis", 2, ncol(z))
  if (any(rowSums(observed[, seq_len(analysis), drop = FALSE]) == 0)) {
    stop("every pattern must observe one of the first `analysis` columns.", call. = FALSE)
  }
  FimlLeverages(z, as.numeric(shift), as.numeric(scale), as.integer(pattern), observed,
                as.numeric(mean), sigma, analysis)
}

#' Cross-products of the rows' mapped scores of the saturated model
#'
#' For each row of `z`, its score (the gradient of its log-likelihood) under
#' N(`mean`, `sigma`) in the order (vech(sigma), mean), times `map`, with
#' the first `weighted` entries multiplied by the square root of the row's
#' weight; their cross-products summed over the rows, or with `cluster`
#' those of their sums within each cluster. The rows are taken by pattern,
#' `block` at a time, so that no matrix of all the rows' scores is formed.
#'
#' @inheritParams fiml_leverages
#' @param map A matrix with d (d + 3) / 2 columns for the d columns of `z`.
#' @param weights `NULL`, or a non-negative weight for each row.
#' @param weighted The number of leading entries of the mapped scores that
#'   take the weights.
#' @param cluster `NULL`, or the cluster of each row (whole numbers from 1).
#' @param block The rows per block, a whole number from 1 to 1e6.
#' @param contribution_map `NULL`, or a matrix with `nrow(map)` columns: each
#'   row's weighted mapped score is mapped again by it and squared, its
#'   contributions.
#' @param top How many of the largest contributions to each entry of
#'   `contribution_map` are kept: at most `nrow(z)`, a whole number from 1.
#' @return A list: `crossprod`, the `nrow(map)` x `nrow(map)` matrix of
#'   cross-products, and `contributions`, `NULL` without `contribution_map`,
#'   else a list of `totals` (the sum over the rows of each entry's
#'   contributions), `rows` and `values` (`min(top, nrow(z))` x
#'   `nrow(contribution_map)`: column j holds the rows, 1-based, with the
#'   largest contributions to entry j and those contributions, largest
#'   first, equal ones by the lower row), found as the rows stream by, so
#'   that no matrix of a row per row of `z` is formed.
#' @export
fiml_score_crossprod <- function(z, pattern, observed, mean, sigma, map, weights = NULL,
                                 weighted = 0L, cluster = NULL, block = 256L,
                                 shift = rep(0, ncol(z)), scale = rep(1, ncol(z)),
                                 contribution_map = NULL, top = 5L) {
  z <- as_double_matrix(z, "z")
  check_patterns(z, pattern, observed)
  check_shift_scale(shift, scale, ncol(z))
  sigma <- check_moments(mean, sigma, ncol(z))
  d <- ncol(z)
  map <- as_double_matrix(map, "map")
  if (ncol(map) != d * (d + 3) / 2 || !all(is.finite(map))) {
    stop("`map` must be a finite matrix with ", d * (d + 3) / 2, " columns.", call. = FALSE)
  }
  if (!is.null(weights) && (!is.numeric(weights) || length(weights) != nrow(z) ||
                            !all(is.finite(weights)) || any(weights < 0))) {
    stop("`weights` must be NULL or a finite non-negative weight for each of the ", nrow(z),
         " rows.", call. = FALSE)
  }
  weighted <- as_count(weighted, "weighted", 0, nrow(map))
  if (!is.null(cluster)) check_positions(cluster, "cluster", .Machine$integer.max)
  if (!is.null(cluster) && length(cluster) != nrow(z)) {
    stop("`cluster` must have a value for each of the ", nrow(z), " rows.", call. = FALSE)
  }
  FimlScoreCrossprod(z, as.numeric(shift), as.numeric(scale), as.integer(pattern), observed,
                     as.numeric(mean), sigma, map,
                     if (is.null(weights)) numeric(0) else as.numeric(weights), weighted,
                     if (is.null(cluster)) integer(0) else as.integer(cluster),
                     if (is.null(cluster)) 0L else as.integer(max(cluster)),
                     as_count(block, "block", 1, 1e6),
                     if (is.null(contribution_map)) matrix(0, 0, nrow(map)) else
                       check_contribution_map(contribution_map, nrow(map)),
                     as_count(top, "top", 1, .Machine$integer.max))
}
