#' R-squared of every subset of regressors, dominance analysis and relative weights
#'
#' For every row of `vech` (as in [standardized_statistics()]): the
#' R-squared of the regression of y on every non-empty subset of the groups
#' of regressors (`subset_rsq()`); the general and conditional dominance
#' weights of each group and complete dominance between every pair of groups
#' (`dominance_statistics()`); Johnson's relative weights of each regressor
#' (`relative_weights()`).
#'
#' A group is a block of regressors that enters and leaves a model as one (a
#' factor's dummies, the columns of a polynomial); by default each regressor
#' is a group of its own. The subsets are visited depth first, each adding
#' one group to its parent: a subset costs one sweep of the parent's
#' conditional covariance matrix, not a factorization of its own, and the
#' rounding of a subset's R-squared is that of at most `length(groups)`
#' pivots.
#'
#' The number of groups is limited to `max_dominance_groups()`, 16: on the
#' machine it was measured on, 20000 rows of random covariance matrices took
#' 41 s in `dominance_statistics()` at 16 groups and 107 s at 17 (2.2 s at
#' 12); the time at least doubles with every group more.
#'
#' @inheritParams standardized_statistics
#' @param groups `NULL` for each regressor as its own group, or a list of
#'   disjoint blocks of regressor positions from 1 to p - 1; regressors in no
#'   block are left out of every model.
#' @return `subset_rsq()`: an n x (2^g - 1) matrix for g groups, whose column
#'   m is the subset of the groups whose bits are set in m: group j (the j-th
#'   of `groups`) is in when `bitwAnd(m, 2^(j - 1)) > 0`. So column 1 is the
#'   first group alone and column 2^g - 1 all of them.
#'
#'   `dominance_statistics()`: a list of five matrices with a row per row of
#'   `vech`: `general`, n x g, the general dominance weights (the mean over
#'   subset sizes of the conditional ones; they sum to the R-squared of all
#'   the groups); `conditional`, n x g^2, whose column (j - 1) g + s is the
#'   mean R-squared that group j adds to the subsets of s - 1 other groups
#'   (the conditional dominance weight of j in models of s groups);
#'   `complete`, n x g(g - 1) / 2, a column per pair (a, b), a < b, in the
#'   order of `utils::combn(g, 2)`, 1 where a completely dominates b (a adds
#'   more R-squared than b beside every subset of the other groups, the
#'   empty one included, by more than 1e-12 so that rounding breaks no tie),
#'   -1 where b completely dominates a and 0 where neither does;
#'   `conditionally`, coded in the same way, where a conditionally dominates
#'   b: its conditional dominance weight is larger (by more than 1e-12) at
#'   every model size; and `generally`, coded in the same way, where a
#'   generally dominates b: its general dominance weight is larger by more
#'   than 1e-12.
#'
#'   `relative_weights()`: an n x (p - 1) matrix of the relative weights of
#'   the regressors, which sum to the R-squared of the row.
#'
#'   A row whose matrix is not finite and positive definite where it is used
#'   is NaN throughout.
#' @references
#' Budescu, D. V. (1993). Dominance analysis: A new approach to the problem
#' of relative importance of predictors in multiple regression.
#' *Psychological Bulletin*, 114(3), 542-551.
#'
#' Azen, R., & Budescu, D. V. (2003). The dominance analysis approach for
#' comparing predictors in multiple regression. *Psychological Methods*,
#' 8(2), 129-148.
#'
#' Johnson, J. W. (2000). A heuristic method for estimating the relative
#' weight of predictor variables in multiple regression. *Multivariate
#' Behavioral Research*, 35(1), 1-19.
#' @export
#' @examples
#' v <- rbind(c(1, 0.5, 0.3, 1, 0.2, 1))
#' subset_rsq(v, 3)
#' dominance_statistics(v, 3)
#' relative_weights(v, 3)
subset_rsq <- function(vech, p, groups = NULL) {
  checked <- as_half_vectors(vech, p)
  SubsetRsq(checked$vech, checked$p, as_groups(groups, checked$p))
}

#' @rdname subset_rsq
#' @export
dominance_statistics <- function(vech, p, groups = NULL) {
  checked <- as_half_vectors(vech, p)
  DominanceStatistics(checked$vech, checked$p, as_groups(groups, checked$p))
}

#' @rdname subset_rsq
#' @export
relative_weights <- function(vech, p) {
  checked <- as_half_vectors(vech, p)
  RelativeWeights(checked$vech, checked$p)
}

#' @rdname subset_rsq
#' @export
max_dominance_groups <- function() 16L

# Disjoint blocks of regressor positions, as doubles, at most
# max_dominance_groups() of them.
as_groups <- function(groups, p) {
  if (is.null(groups)) groups <- as.list(seq_len(p - 1))
  valid <- is.list(groups) && length(groups) > 0 && all(vapply(groups, function(g) {
    is.numeric(g) && length(g) > 0 && !anyNA(g) && all(g >= 1 & g <= p - 1 & g == round(g))
  }, logical(1))) && !anyDuplicated(unlist(groups))
  if (!valid) {
    stop("`groups` must be NULL or a list of disjoint blocks of regressor positions from 1 to ",
         p - 1, ".", call. = FALSE)
  }
  if (length(groups) > max_dominance_groups()) {
    stop("`groups` holds ", length(groups), " groups; dominance analysis serves at most ",
         max_dominance_groups(), " (2^", max_dominance_groups(), " subsets per row).",
         call. = FALSE)
  }
  lapply(groups, as.double)
}
