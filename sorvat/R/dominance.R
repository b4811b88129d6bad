# Relative importance from the draws of a result: dominance analysis of the
# terms (general and conditional dominance weights, and how often each
# dominance relation between two terms holds) and Johnson's relative weights
# of the regressors. Both are functions of a draw's covariance matrix, so the
# stored half-vectors serve them without drawing again.

#' Dominance analysis with Monte Carlo intervals
#'
#' General dominance weights (the LMG decomposition of R-squared: the
#' R-squared a term adds, averaged over the subsets of the other terms of
#' each size and then over the sizes), conditional dominance weights by
#' model size, and the pairwise differences of the general weights, each
#' with its Monte Carlo interval; and for every pair of terms, the share of
#' draws in which one completely, conditionally or generally dominates the
#' other.
#'
#' Each statistic is computed from every draw's implied covariance matrix
#' stored in `res`, so the intervals come from the same draws as those of
#' [mc_standardized()], with no refitting: the R-squared of all `2^g - 1`
#' subsets of the g terms of a draw come from one sweep each in compiled
#' code. The general dominance weights sum to the R-squared of each draw's
#' covariance matrix, as they sum to the sample R-squared (not to the draws
#' of `rsq` of [mc_standardized()], which are adjusted for the slopes each
#' draw was fitted with).
#'
#' Term `a` *completely* dominates `b` when it adds more R-squared than `b`
#' beside every subset of the other terms (the empty one included);
#' *conditionally* when its conditional dominance weight is larger at every
#' model size; *generally* when its general dominance weight is larger
#' (Azen and Budescu 2003). Complete implies conditional implies general
#' dominance. The share of draws in which the relation of the sample holds
#' is its reproducibility, which Azen and Budescu estimate by the bootstrap.
#'
#' The sampling distribution of these weights is not known in closed form
#' (Tonidandel, LeBreton and Johnson 2009); the coverage of these intervals
#' was checked by simulation (see the project's validation of dominance
#' analysis).
#'
#' @inheritParams mc_differences
#' @param by `"term"` (the default) for the terms of the model, a factor's
#'   dummies or a polynomial's columns entering every subset together, as in
#'   [mc_delta_rsq()]; `"regressor"` for each column of the model matrix on
#'   its own. For a covariance matrix the two are the same.
#' @param differences Whether to add the pairwise differences of the general
#'   dominance weights.
#' @return A result of class `c("mc_dominance", "mc_standardized")`, built
#'   like that of [mc_standardized()] so that all the methods of
#'   [mc_methods] apply, with the statistics `"gdw <term>"` (general
#'   dominance weight), `"cdw(s) <term>"` (conditional dominance weight in
#'   models of s terms, s = 1 the R-squared of the term alone and s = g the
#'   R-squared it adds to all the others) and `"gdw <a> - gdw <b>"`. Its
#'   element `dominance` is a data frame with a row per pair of terms and
#'   kind of dominance (`"complete"`, `"conditional"`, `"general"`): the
#'   relation in the sample (`sample`: the name of the dominating term, or
#'   `"neither"`), the shares of draws in which `first` dominates
#'   (`share_first`), `second` dominates (`share_second`) or neither does
#'   (`share_neither`), and `reproducibility`, the share of draws in which
#'   the sample's relation holds. Weights closer than 1e-12 are taken
#'   as tied. Draws in which a subset cannot be solved are dropped and counted
#'   as unusable.
#'
#'   At most [sorvatkernels::max_dominance_groups()] terms (16) are served;
#'   the time doubles with each term (about 2 s for 20000 draws of 12 terms
#'   on the machine of the project's benchmark).
#' @references
#' Lindeman, R. H., Merenda, P. F., & Gold, R. Z. (1980). *Introduction to
#' bivariate and multivariate analysis*. Scott, Foresman.
#'
#' Budescu, D. V. (1993). Dominance analysis: A new approach to the problem
#' of relative importance of predictors in multiple regression.
#' *Psychological Bulletin*, 114(3), 542-551.
#'
#' Azen, R., & Budescu, D. V. (2003). The dominance analysis approach for
#' comparing predictors in multiple regression. *Psychological Methods*,
#' 8(2), 129-148.
#'
#' Tonidandel, S., LeBreton, J. M., & Johnson, J. W. (2009). Determining the
#' statistical significance of relative weights. *Psychological Methods*,
#' 14(4), 387-399.
#' @seealso [mc_relative_weights()], [mc_delta_rsq()].
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 5000,
#'                        seed = 1, level = 0.95)
#' dom <- mc_dominance(res)
#' dom
#' dom$dominance
#' confint(dom, "wt")
mc_dominance <- function(res, by = c("term", "regressor"), differences = TRUE) {
  check_result(res)
  by <- check_choice(by, c("term", "regressor"), "by")
  check_flag(differences, "differences")
  groups <- if (by == "term") res$terms else as.list(seq_along(res$regressors))
  if (by == "regressor") names(groups) <- res$regressors
  check_dominance_groups(groups, by)
  warn_marginality(names(groups), by)
  check_dominance_cost(nrow(res$vech), res$k, length(groups), differences)
  p <- res$k + 1
  drawn <- sorvatkernels::dominance_statistics(res$vech, p, unname(groups))
  sample <- sorvatkernels::dominance_statistics(matrix(vech(res$unit_sigma), 1), p,
                                                unname(groups))
  layout <- dominance_layout(names(groups), differences)
  draws <- dominance_draws(drawn, layout)
  estimates <- dominance_draws(sample, layout)[1, ]
  # the rows that finite_result() keeps
  finite <- finite_rows(draws)
  relations <- dominance_relations(lapply(drawn, function(x) x[finite, , drop = FALSE]),
                                   sample, names(groups))
  derived_result(res, draws, estimates, layout$labels, "dominance analysis", match.call(),
                 class = "mc_dominance", fields = list(dominance = relations))
}

# Subsets of the terms take a term without the terms it is contained in:
# an interaction without its main effects, whose R-squared then depends on
# where the variables have their zero. Say so, as mc_delta_rsq(type = "III")
# does.
warn_marginality <- function(labels, by) {
  if (by != "term") return(invisible())
  containing <- containing_terms(labels)
  contained <- lengths(containing) > 0
  if (!any(contained)) return(invisible())
  warning("dominance analysis enters ", quote_names(unique(unlist(containing[contained]))),
          " into subsets without ", quote_names(labels[contained]), ", which ",
          if (sum(contained) > 1) "they contain" else "it contains",
          ": those subsets break marginality, and their R-squared depends on where the ",
          "variables have their zero. Centre the variables first, or read the weights of ",
          "interactions with caution.", call. = FALSE)
}

#' Relative weights with Monte Carlo intervals
#'
#' Johnson's (2000) relative weights of the regressors, with their Monte
#' Carlo intervals and the intervals of their pairwise differences, from the
#' draws of a result of [mc_standardized()]. The weight of a regressor is
#' its share of R-squared through the orthonormal variables closest to the
#' regressors: with `R^(1/2)` the symmetric square root of the regressors'
#' correlation matrix and `beta = R^(-1/2) r` the slopes of the outcome on
#' those variables, regressor j has the weight `sum_l (R^(1/2))[j, l]^2
#' beta[l]^2`. The weights sum to the R-squared of each draw's covariance
#' matrix.
#'
#' Relative weights are computed per column of the model matrix: the
#' weights of a factor's dummies depend on its coding, which the dominance
#' weights of its term ([mc_dominance()]) do not.
#'
#' @inheritParams mc_differences
#' @param differences Whether to add the pairwise differences of the
#'   weights.
#' @return A result of the same class as that of [mc_standardized()], with
#'   the statistics `"rw <regressor>"` and `"rw <a> - rw <b>"`. All the
#'   methods of [mc_methods] apply. Draws whose value is not finite are
#'   dropped and counted as unusable.
#' @references
#' Johnson, J. W. (2000). A heuristic method for estimating the relative
#' weight of predictor variables in multiple regression. *Multivariate
#' Behavioral Research*, 35(1), 1-19.
#'
#' Tonidandel, S., LeBreton, J. M., & Johnson, J. W. (2009). Determining the
#' statistical significance of relative weights. *Psychological Methods*,
#' 14(4), 387-399.
#' @seealso [mc_dominance()].
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 5000,
#'                        seed = 1, level = 0.95)
#' mc_relative_weights(res)
mc_relative_weights <- function(res, differences = TRUE) {
  check_result(res)
  check_flag(differences, "differences")
  p <- res$k + 1
  weights <- sorvatkernels::relative_weights(res$vech, p)
  estimates <- sorvatkernels::relative_weights(matrix(vech(res$unit_sigma), 1), p)[1, ]
  names <- res$regressors
  named <- name_regressors(names)
  labels <- statistic_labels(term = names, kind = "rw", name = paste("rw", named))
  if (differences && length(names) > 1) {
    pairs <- utils::combn(length(names), 2)
    weights <- cbind(weights,
                     weights[, pairs[1, ], drop = FALSE] - weights[, pairs[2, ], drop = FALSE])
    estimates <- c(estimates, estimates[pairs[1, ]] - estimates[pairs[2, ]])
    labels <- join_labels(labels, statistic_labels(
      term = paste(names[pairs[1, ]], "-", names[pairs[2, ]]), kind = "rw difference",
      name = paste("rw", named[pairs[1, ]], "- rw", named[pairs[2, ]])))
  }
  derived_result(res, weights, estimates, labels, "relative weights", match.call())
}

#' @rdname mc_dominance
#' @param x A result of `mc_dominance()`.
#' @param digits Decimals of the statistics and of the shares of draws, by the
#'   package's rule for numbers (see [mc_methods]).
#' @param ... Passed to the method for all results.
#' @export
print.mc_dominance <- function(x, digits = 3, ...) {
  NextMethod()
  width <- console_width()
  cat("", strwrap(paste("Dominance between pairs: the relation in the sample; the shares of",
                        "draws in which the first, the second or neither dominates (P); and",
                        "the share in which the sample's relation holds (reproduced)"),
                  width = width), "", sep = "\n")
  shown <- x$dominance
  shares <- c("share_first", "share_second", "share_neither", "reproducibility")
  shown[shares] <- lapply(shown[shares], format_numbers, digits = digits)
  names(shown)[match(shares, names(shown))] <- c("P first", "P second", "P neither", "reproduced")
  pair <- c("first", "second", "kind")
  cat(stacked_lines(shown[pair], shown[setdiff(names(shown), pair)], width, right = TRUE),
      sep = "\n")
  invisible(x)
}

## helpers ------------------------------------------------------------------

check_dominance_groups <- function(groups, by) {
  most <- sorvatkernels::max_dominance_groups()
  if (length(groups) < 2) {
    stop("dominance analysis compares at least two ", by, "s; the model has ", length(groups),
         ".", call. = FALSE)
  }
  if (length(groups) > most) {
    stop("the model has ", length(groups), " ", by, "s; dominance analysis serves at most ", most,
         " (the time doubles with each, and 20000 draws of 17 took about two minutes).",
         call. = FALSE)
  }
}

# The columns of a dominance result: general weights, conditional weights by
# size (all terms at size 1, then size 2, ...), differences of the general
# weights; with the positions of each in the kernel's output. Terms that
# read as the name of a statistic are named as standard_labels() names
# regressors (see name_regressors()).
dominance_layout <- function(terms, differences) {
  g <- length(terms)
  pairs <- utils::combn(g, 2)
  size <- rep(seq_len(g), each = g)
  term <- rep(seq_len(g), times = g)
  named <- name_regressors(terms)
  labels <- join_labels(
    statistic_labels(term = terms, kind = "gdw", name = paste("gdw", named)),
    statistic_labels(term = terms[term], kind = paste0("cdw(", size, ")"),
                     name = paste0("cdw(", size, ") ", named[term])),
    if (differences) {
      statistic_labels(term = paste(terms[pairs[1, ]], "-", terms[pairs[2, ]]),
                       kind = "gdw difference",
                       name = paste("gdw", named[pairs[1, ]], "- gdw", named[pairs[2, ]]))
    })
  list(labels = labels, conditional = (term - 1) * g + size, pairs = if (differences) pairs)
}

dominance_draws <- function(stats, layout) {
  general <- stats$general
  cbind(general, stats$conditional[, layout$conditional, drop = FALSE],
        if (!is.null(layout$pairs)) {
          general[, layout$pairs[1, ], drop = FALSE] - general[, layout$pairs[2, ], drop = FALSE]
        })
}

# For each pair and kind of dominance, 1 where the first term dominates, -1
# where the second does, 0 where neither: a draw per row, a pair per column.
dominance_codes <- function(stats) {
  list(complete = stats$complete, conditional = stats$conditionally, general = stats$generally)
}

dominance_relations <- function(drawn, sample, terms) {
  g <- length(terms)
  pairs <- utils::combn(g, 2)
  codes <- dominance_codes(drawn)
  in_sample <- dominance_codes(sample)
  rows <- lapply(names(codes), function(kind) {
    code <- codes[[kind]]
    observed <- in_sample[[kind]][1, ]
    data.frame(
      first = terms[pairs[1, ]], second = terms[pairs[2, ]], kind = kind,
      sample = ifelse(observed == 1, terms[pairs[1, ]],
                      ifelse(observed == -1, terms[pairs[2, ]], "neither")),
      share_first = colMeans(code == 1), share_second = colMeans(code == -1),
      share_neither = colMeans(code == 0),
      reproducibility = colMeans(code == rep(observed, each = nrow(code))),
      stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out <- out[order(match(out$first, terms), match(out$second, terms)), ]
  rownames(out) <- NULL
  out
}
