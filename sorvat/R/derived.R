# Further statistics from the draws of a result: differences of standardized
# slopes, the R-squared each term adds, and any function of the implied
# covariance matrix. Each is a function of a draw's covariance matrix, so the
# stored half-vectors serve them without drawing again; each result is built
# by the same constructor as that of mc_standardized().

#' Differences of standardized slopes
#'
#' Monte Carlo intervals for the differences between the standardized slopes
#' of two regressors, from the draws of a result of [mc_standardized()]: is
#' one regressor's standardized effect larger than another's?
#'
#' @param res A result of [mc_standardized()] (or of a function that derives
#'   statistics from one).
#' @param pairs `NULL` for all pairs of regressors, or the pairs to compare,
#'   by regressor name: a character vector of two names, a list of such
#'   vectors, or a character matrix with two columns.
#' @return A result of the same class as that of [mc_standardized()], with a
#'   statistic named `"betastar x1 - betastar x2"` per pair; its draws are
#'   the differences of the draws of the two slopes, and its estimate the
#'   difference of their estimates. All the methods of [mc_methods] apply.
#' @seealso [mc_standardized()] for the draws; [mc_delta_rsq()] and
#'   [mc_function()] for other statistics from them.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 5000,
#'                        seed = 1, level = 0.95)
#' mc_differences(res)
#' mc_differences(res, pairs = c("wt", "hp"))
mc_differences <- function(res, pairs = NULL) {
  check_result(res)
  pairs <- check_pairs(pairs, res$regressors)
  base <- slope_statistics(res)
  first <- match(pairs[, 1], res$regressors)
  second <- match(pairs[, 2], res$regressors)
  named <- paste("betastar", name_regressors(res$regressors))
  labels <- statistic_labels(term = paste(pairs[, 1], "-", pairs[, 2]),
                             kind = "betastar difference",
                             name = paste(named[first], "-", named[second]))
  draws <- base$draws[, first, drop = FALSE] - base$draws[, second, drop = FALSE]
  new_mc_standardized(model_of(res), draws, base$estimates[first] - base$estimates[second],
                      labels, res$discarded[["unusable"]], "differences of standardized slopes",
                      match.call())
}

#' R-squared change of terms and blocks
#'
#' Monte Carlo intervals for the R-squared that each term of the model adds,
#' or each block of regressors, from each draw's implied covariance matrix.
#' A term is one regressor, or all the columns of a factor's dummies, of a
#' `poly()` or of an interaction together.
#'
#' Three kinds of change:
#' * `type = "III"`: each term (or block) over all the other terms,
#'   R-squared of the full model minus that of the model without the term's
#'   columns; for a term of one column this is the squared semipartial
#'   correlation. For a main effect whose interaction stays in the model
#'   this breaks marginality (the model without `wt` but with `wt:hp`
#'   depends on where `hp` has its zero), so asking for it there gives a
#'   warning.
#' * `type = "II"`: each term over all the terms that do not contain it,
#'   R-squared of those terms with the term minus that of those terms alone:
#'   the change of a main effect is taken over the model without its
#'   interactions, as `car::Anova(fit, type = 2)` takes its sums of squares.
#'   For a term that no other term contains it is the same as type III.
#' * `type = "hierarchical"`: the blocks of a hierarchical regression in the
#'   order given, block j adding R^2(blocks 1..j) - R^2(blocks 1..j-1); the
#'   blocks must together hold every regressor once. This is the R-squared
#'   change of [mc_table()]'s `blocks`.
#'
#' The default is type II when a term of the model is contained in another
#' (an interaction with its main effects), and type III otherwise, where the
#' two agree. A term contains another when it has all the other's variables
#' (`wt:hp` contains `wt` and `hp`); blocks given in `blocks` are taken as
#' containing none of the others, so that there types II and III agree.
#'
#' With `standardize = "refit"` every change is that of the refitted
#' columns (the products of the standardized variables): types II and
#' hierarchical changes are the same as those of the model matrix columns,
#' which span the same models, but the type III change of a main effect
#' beside its interaction is that of the refitted columns, in which the main
#' effect is the simple effect at the mean of the other variable.
#'
#' @inheritParams mc_differences
#' @param blocks `NULL` for the terms of the model (for a covariance matrix,
#'   each regressor), or a named list of blocks of regressors, each given by
#'   the names (or positions) of its columns among `res$regressors` or by
#'   the names of terms of the model (a factor by its name: all its dummies).
#' @param type `NULL` for the default (see Details), `"II"`, `"III"` or
#'   `"hierarchical"`.
#' @param terms The former name of `blocks`, still taken.
#' @return A result of the same class as that of [mc_standardized()], with a
#'   statistic `"delta rsq <block>"` per term or block; its title names the
#'   type. Draws whose value is not finite are dropped and counted as
#'   unusable.
#' @seealso [mc_standardized()] for the draws; [mc_differences()] and
#'   [mc_function()] for other statistics from them; [mc_table()] for the
#'   hierarchical changes in a publication table.
#' @export
#' @examples
#' res <- mc_standardized(lm(Sepal.Length ~ Petal.Length + Species, data = iris),
#'                        draws = 5000, seed = 1, level = 0.95)
#' mc_delta_rsq(res)
#'
#' # With an interaction: type II by default
#' inter <- mc_standardized(lm(mpg ~ wt * hp, data = mtcars), draws = 5000, seed = 1,
#'                          level = 0.95)
#' mc_delta_rsq(inter)
#'
#' # A hierarchical regression: what the engine adds over the weight
#' mc_delta_rsq(mc_standardized(lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 5000,
#'                              seed = 1, level = 0.95),
#'              blocks = list(weight = "wt", engine = c("hp", "qsec")), type = "hierarchical")
mc_delta_rsq <- function(res, blocks = NULL, type = NULL, terms = NULL) {
  check_result(res)
  if (!is.null(terms)) {
    if (!is.null(blocks)) stop("give `blocks` only; `terms` is its former name.", call. = FALSE)
    blocks <- terms
  }
  type <- check_delta_type(type)
  hierarchical <- identical(type, "hierarchical")
  if (hierarchical && is.null(blocks)) {
    stop("type = \"hierarchical\" needs `blocks`, the blocks in the order they enter.",
         call. = FALSE)
  }
  groups <- if (is.null(blocks)) res$terms else
    check_blocks(blocks, res$regressors, cover = hierarchical,
                 arg = if (is.null(terms)) "blocks" else "terms", terms = res$terms)
  change <- if (hierarchical) delta_rsq_hierarchical(res, groups) else {
    containing <- if (is.null(blocks)) containing_terms(names(groups)) else
      stats::setNames(rep(list(character(0)), length(groups)), names(groups))
    contained <- lengths(containing) > 0
    if (is.null(type)) type <- if (any(contained)) "II" else "III"
    if (type == "III" && any(contained)) {
      warning("type III R-squared change of ", quote_names(names(groups)[contained]),
              " drops ", if (sum(contained) > 1) "these terms" else "this term",
              " while keeping the interactions that contain ",
              if (sum(contained) > 1) "them" else "it", ", which breaks marginality; type = ",
              "\"II\" takes each term over the terms that do not contain it.", call. = FALSE)
    }
    if (type == "III") containing[] <- list(character(0))
    delta_rsq_over(res, groups, containing)
  }
  labels <- statistic_labels(term = names(groups), kind = "delta rsq")
  title <- if (hierarchical) "R-squared change of hierarchical blocks" else
    paste0("R-squared change per term (type ", type, ")")
  derived_result(res, change$draws, change$estimates, labels, title, match.call())
}

# Draws and estimates of the R-squared each block of `groups` adds over the
# terms that do not contain it: with C the columns of the terms named in
# `containing`, the change of the full model without C when the block is
# dropped, as the difference of two changes of the full model.
delta_rsq_over <- function(res, groups, containing) {
  outer <- lapply(names(groups), function(term) {
    unique(unlist(groups[containing[[term]]], use.names = FALSE))
  })
  with_outer <- Map(function(block, more) unique(c(block, more)), groups, outer)
  change <- delta_rsq_blocks(res, unname(with_outer))
  nested <- lengths(outer) > 0
  if (any(nested)) {
    removed <- delta_rsq_blocks(res, outer[nested])
    change$draws[, nested] <- change$draws[, nested, drop = FALSE] - removed$draws
    change$estimates[nested] <- change$estimates[nested] - removed$estimates
  }
  change
}

# The R-squared change of each block over the blocks before it. The R-squared
# of the first j blocks is that of all regressors less the change of removing
# the others (a single call of the kernel for every draw and block).
delta_rsq_hierarchical <- function(res, groups) {
  all <- seq_len(res$k)
  entered <- Reduce(union, groups, accumulate = TRUE)
  removed <- c(list(all), lapply(entered[-length(entered)], function(e) setdiff(all, e)))
  change <- delta_rsq_blocks(res, removed)
  steps <- function(d) d[, -ncol(d), drop = FALSE] - d[, -1, drop = FALSE]
  list(draws = steps(cbind(change$draws, 0)),
       estimates = steps(matrix(c(change$estimates, 0), 1))[1, ])
}

# R-squared of the full model minus that of the model without each block,
# from the half-vectors of the analysed columns.
delta_rsq_blocks <- function(res, groups) {
  blocks <- unname(groups)
  list(draws = sorvatkernels::delta_rsq(res$vech, res$k + 1, blocks),
       estimates = sorvatkernels::delta_rsq(matrix(vech(res$unit_sigma), 1), res$k + 1,
                                            blocks)[1, ])
}

# For each term label, the other labels that contain it: those that have
# all its variables.
containing_terms <- function(labels) {
  variables <- lapply(labels, label_variables)
  stats::setNames(lapply(seq_along(labels), function(i) {
    labels[vapply(seq_along(labels), function(j) {
      j != i && all(variables[[i]] %in% variables[[j]])
    }, logical(1))]
  }), labels)
}

# The variables of a term label: its parts between the colons outside
# parentheses ("poly(x, 2):z" has "poly(x, 2)" and "z").
label_variables <- function(label) {
  chars <- strsplit(label, "")[[1]]
  depth <- cumsum((chars == "(") - (chars == ")"))
  cuts <- which(chars == ":" & depth == 0)
  starts <- c(1, cuts + 1)
  ends <- c(cuts - 1, length(chars))
  trimws(substring(label, starts, ends))
}

check_delta_type <- function(type) {
  check_choice(type, c("II", "III", "hierarchical"), "type", or_null = TRUE)
}

#' Monte Carlo intervals for any function of the model
#'
#' Evaluates `fun` on the implied covariance matrix of every draw of a
#' result, for intervals of any quantity that is a function of the
#' covariance matrix of the outcome and the regressors: a ratio of slopes, an
#' adjusted R-squared, a partial correlation on a subset, ...
#'
#' By default `fun` runs in R once per draw, so it is far slower than the
#' statistics the package computes itself. With `vectorised = TRUE` it is
#' called once, on an array of all the draws' matrices, and can work on
#' whole slices of it (`sigma[1, 2, ]` is the covariance of y and x1 in
#' every draw). For the adjusted R-squared of `lm(mpg ~ wt + hp)` (README),
#' on one machine of the project (`bench/function.R`), 20000 draws took
#' 1.15 s one call a draw, 0.69 s vectorised through `apply()` over the
#' draws, and 0.007 s vectorised in the closed form of two regressors. A
#' vectorised function is called first on the sample covariance matrix, as
#' an array of one matrix.
#'
#' @inheritParams mc_differences
#' @param fun A function of one argument, `sigma`: the covariance matrix of
#'   (y, x1, ..., xk), outcome first, with dimnames, on the scale that `scale`
#'   chooses.
#'   It returns a numeric vector with a distinct name for each element, the
#'   same names for every draw (the values of a draw are matched to the
#'   estimate's by name, so their order may change); `NA` (also a logical
#'   `NA`) where it has no value for a draw. A single value may be unnamed;
#'   it is named after the function when `fun` is given by name (as in
#'   `mc_function(res, ratio)`), else `"fun"`.
#' @param vectorised `FALSE` (the default): `fun` takes one matrix and is
#'   called once a draw. `TRUE`: `fun` takes a p x p x draws array (dimnames
#'   of the matrices as for one matrix, none for the draws) and returns a
#'   matrix with a row per matrix of the array and a column per statistic,
#'   with distinct column names (matched by name, as the names of one draw's
#'   values); for one statistic it may return a vector with a value per
#'   matrix, named after the function as a single value is. `NA` where a
#'   draw has no value. The same checks apply as draw by draw.
#' @param scale `"data"` (the default): `sigma` in the data's own units;
#'   `"unit"`: on the unit-variance scale of the draws, each variable divided
#'   by its sample standard deviation (for imputed data, by its mean over the
#'   imputations), so that the sample's matrix is its correlation matrix.
#'   Functions of the standardized model give the same values on both; for
#'   data so large (or small) that their covariance matrix is not finite in
#'   double precision, only `"unit"` works.
#' @return A result of the same class as that of [mc_standardized()], a
#'   statistic per element of the value of `fun`, named as it names them. The
#'   estimates are `fun` of the sample covariance matrix, which must be
#'   finite. Draws whose value is not finite or `NA` are dropped and counted
#'   as unusable; when they are more than 1% of the draws a warning gives
#'   their share, since the intervals are then those of the draws with a
#'   finite value, which can differ much from the unconditional ones.
#' @seealso [mc_standardized()] for the draws; [mc_differences()] and
#'   [mc_delta_rsq()] for the statistics the package computes itself.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 5000, seed = 1,
#'                        level = 0.95)
#' # the ratio of the two standardized slopes
#' ratio <- function(sigma) {
#'   r <- cov2cor(sigma)
#'   b <- solve(r[-1, -1], r[-1, 1])
#'   c(`wt / hp` = b[[1]] / b[[2]])
#' }
#' mc_function(res, ratio)
#' # one unnamed value is named after the function
#' rsq_adjusted <- function(sigma) {
#'   r <- cov2cor(sigma)
#'   rsq <- sum(solve(r[-1, -1], r[-1, 1]) * r[-1, 1])
#'   1 - (1 - rsq) * (32 - 1) / (32 - 2 - 1)
#' }
#' mc_function(res, rsq_adjusted, scale = "unit")
#' # vectorised: one call on the array of all the draws' matrices
#' variance_shares <- function(sigmas) {
#'   cbind(`var wt / var y` = sigmas[2, 2, ] / sigmas[1, 1, ],
#'         `var hp / var y` = sigmas[3, 3, ] / sigmas[1, 1, ])
#' }
#' mc_function(res, variance_shares, vectorised = TRUE)
mc_function <- function(res, fun, scale = c("data", "unit"), vectorised = FALSE) {
  check_result(res)
  if (!is.function(fun)) stop("`fun` must be a function of the covariance matrix.", call. = FALSE)
  scale <- check_choice(scale, c("data", "unit"), "scale")
  check_flag(vectorised, "vectorised")
  sample_sigma <- if (scale == "unit") res$unit_sigma else res$sigma
  if (!all(is.finite(sample_sigma))) {
    stop("the covariance matrix in the data's units is not finite (the data are too large ",
         "for double precision there); use scale = \"unit\", on which the draws are made.",
         call. = FALSE)
  }
  label <- function_label(substitute(fun))
  units <- if (scale == "unit") 1 else outer(res$scales, res$scales)
  if (vectorised) {
    estimates <- check_function_estimate(vectorised_estimate(fun, sample_sigma), label)
    draws <- vectorised_draws(fun, draw_sigmas(res, units, dimnames(sample_sigma)), estimates)
  } else {
    estimates <- catch_failure(fun(sample_sigma), function(e) {
      stop("`fun` failed on the sample covariance matrix: ", conditionMessage(e), call. = FALSE)
    })
    estimates <- check_function_estimate(estimates, label)
    draws <- draw_by_draw(fun, res, units, dimnames(sample_sigma), names(estimates))
  }
  warn_dropped_draws(draws)
  labels <- statistic_labels(term = names(estimates), kind = "function", name = names(estimates))
  derived_result(res, draws, estimates, labels, "a function of the model", match.call())
}

# The values of `fun` on each draw's covariance matrix, one call a draw.
draw_by_draw <- function(fun, res, units, names, wanted) {
  p <- res$k + 1
  positions <- vech_positions(p)
  draws <- matrix(NA_real_, nrow(res$vech), length(wanted))
  for (i in seq_len(nrow(res$vech))) {
    sigma <- matrix(res$vech[i, positions], p, p, dimnames = names) * units
    value <- catch_failure(fun(sigma), function(e) {
      stop("`fun` failed on draw ", i, ": ", conditionMessage(e), call. = FALSE)
    })
    draws[i, ] <- function_draw_value(value, wanted, i)
  }
  draws
}

# The covariance matrices of all draws as a p x p x draws array with the
# sample's dimnames.
draw_sigmas <- function(res, units, names) {
  p <- res$k + 1
  sigmas <- t(res$vech[, vech_positions(p), drop = FALSE]) * c(units)
  dim(sigmas) <- c(p, p, nrow(res$vech))
  dimnames(sigmas) <- c(names, list(NULL))
  sigmas
}

# The value of a vectorised `fun` on the sample covariance matrix (a
# p x p x 1 array), as the named vector of its one row.
vectorised_estimate <- function(fun, sample_sigma) {
  one <- array(sample_sigma, c(dim(sample_sigma), 1), c(dimnames(sample_sigma), list(NULL)))
  value <- catch_failure(fun(one), function(e) {
    stop("`fun` failed on the sample covariance matrix (an array of one matrix): ",
         conditionMessage(e), call. = FALSE)
  })
  if (is.matrix(value)) {
    if (nrow(value) != 1) {
      stop("`fun` must return a matrix with a row per matrix of the array it is given; on the ",
           "sample covariance matrix (an array of one) it returned ", nrow(value), " rows.",
           call. = FALSE)
    }
    value <- stats::setNames(value[1, ], colnames(value))
  }
  value
}

# The values of a vectorised `fun` on the array of the draws' matrices: a
# matrix with a row per draw and the estimate's column names (in any order),
# or, for one statistic, a vector with a value per draw; NA where a draw has
# no value.
vectorised_draws <- function(fun, sigmas, estimates) {
  draws <- dim(sigmas)[3]
  wanted <- names(estimates)
  where <- paste("the", draws, "draws")
  value <- catch_failure(fun(sigmas), function(e) {
    stop("`fun` failed on the array of the draws: ", conditionMessage(e), call. = FALSE)
  })
  if (is.null(dim(value)) && length(wanted) == 1 && length(value) == draws) {
    value <- matrix(value, ncol = 1, dimnames = list(NULL, wanted))
  }
  if (!is.matrix(value) || !(is.numeric(value) || all(is.na(value)))) {
    stop("`fun` must return a numeric matrix with a row per draw and a column per statistic; ",
         "on ", where, " it returned ", describe_returned(value), ".", call. = FALSE)
  }
  if (nrow(value) != draws || ncol(value) != length(wanted)) {
    stop("`fun` returned a ", nrow(value), " x ", ncol(value), " matrix on ", where, " but ",
         counted(length(wanted), "value"), " on the sample covariance matrix; it must return ", draws,
         " x ", length(wanted), ".", call. = FALSE)
  }
  labels <- colnames(value)
  if (is.null(labels) && length(wanted) == 1) labels <- wanted
  index <- if (is.null(labels) || anyDuplicated(labels)) NA else match(wanted, labels)
  if (anyNA(index)) {
    stop("`fun` returned columns named ", name_list(labels), " on ", where, " but ",
         name_list(wanted), " on the sample covariance matrix; the draws' columns must have ",
         "the same names, which they are matched by.", call. = FALSE)
  }
  value <- value[, index, drop = FALSE]
  storage.mode(value) <- "double"
  unname(value)
}

## helpers ------------------------------------------------------------------

check_result <- function(res) {
  if (!inherits(res, "mc_standardized")) {
    stop("`res` must be a result of mc_standardized(), not ", describe(res), ".", call. = FALSE)
  }
}

# Draws and estimates of the standardized slopes, a column per regressor,
# from the standardized statistics the result shares with its first result.
slope_statistics <- function(res) {
  slopes <- seq_len(res$k)
  list(draws = res$statistics$draws[, slopes, drop = FALSE],
       estimates = unname(res$statistics$estimates[slopes]))
}

# A result from draws some of which may not be finite: those rows are left
# out, of the draws and of the shared part `model`, and counted with the
# `unusable` ones of the draws it was made from. `fields` as for
# new_mc_standardized().
finite_result <- function(model, unusable, draws, estimates, labels, title, call,
                          class = character(0), fields = list()) {
  finite <- finite_rows(draws)
  if (!any(finite)) stop("no draw gave a finite value.", call. = FALSE)
  if (!all(finite)) draws <- draws[finite, , drop = FALSE]
  new_mc_standardized(model_at_rows(model, finite), draws, estimates, labels,
                      unusable + sum(!finite), title, call, class, fields)
}

# A result derived from result `res`, by finite_result().
derived_result <- function(res, draws, estimates, labels, title, call, class = character(0),
                           fields = list()) {
  finite_result(model_of(res), res$discarded[["unusable"]], draws, estimates, labels, title,
                call, class, fields)
}

# Pairs of distinct regressors as a two-column character matrix.
check_pairs <- function(pairs, regressors) {
  if (length(regressors) < 2) stop("differences need at least two regressors.", call. = FALSE)
  if (is.null(pairs)) return(t(utils::combn(regressors, 2)))
  if (is.list(pairs)) pairs <- do.call(rbind, lapply(pairs, function(x) if (length(x) == 2) x else NA))
  if (is.character(pairs) && is.null(dim(pairs)) && length(pairs) == 2) pairs <- matrix(pairs, 1)
  if (!is.matrix(pairs) || !is.character(pairs) || ncol(pairs) != 2 || nrow(pairs) == 0 ||
      !all(pairs %in% regressors) || any(pairs[, 1] == pairs[, 2])) {
    stop("`pairs` must give pairs of two different regressors among ", quote_names(regressors),
         ": two names, a list of pairs, or a two-column character matrix",
         if (is.matrix(pairs) && nrow(pairs) == 0) "; it holds none", ".", call. = FALSE)
  }
  repeated <- duplicated(pairs)
  if (any(repeated)) {
    stop("`pairs` gives the pair ", paste(pairs[which(repeated)[1], ], collapse = ", "),
         " more than once.", call. = FALSE)
  }
  pairs
}

# Named blocks of regressors as positions, each block checked on its own so
# that the error names the entry at fault; with `cover`, the blocks must
# hold every regressor exactly once (a hierarchical regression). A name
# that is no regressor but a term of `terms` (the columns of each term, as
# a result's `terms`) stands for that term's columns: a factor by its name.
check_blocks <- function(blocks, regressors, cover = FALSE, arg = "blocks", terms = NULL) {
  fail <- function(...) stop("`", arg, "` ", ..., call. = FALSE)
  if (!is.list(blocks) || length(blocks) == 0 || is.null(names(blocks)) ||
      anyNA(names(blocks)) || any(names(blocks) == "")) {
    fail("must be a named list of blocks of regressors, each given by names among ",
         quote_names(regressors), " or by their positions (1 to ", length(regressors), ").")
  }
  if (anyDuplicated(names(blocks))) {
    fail("must name each block once; it has the name ",
         quote_names(names(blocks)[duplicated(names(blocks))][1]), " more than once.")
  }
  groups <- Map(function(block, name) {
    if (length(block) == 0) fail("has an empty block, ", quote_names(name), ".")
    if (is.character(block)) {
      block <- unlist(lapply(block, function(b) {
        if (!b %in% regressors && b %in% names(terms)) regressors[terms[[b]]] else b
      }), use.names = FALSE)
    }
    index <- if (is.character(block)) match(block, regressors) else block
    if (is.character(block) && anyNA(index)) {
      fail("block ", quote_names(name), " names ", quote_names(block[is.na(index)]),
           ", not among the regressors ", quote_names(regressors), ".")
    }
    if (!is.numeric(index) || anyNA(index) || any(index < 1 | index > length(regressors) |
                                                  index != round(index))) {
      fail("block ", quote_names(name), " must give regressors by name or by position from 1 ",
           "to ", length(regressors), ", not ", paste(format(block), collapse = ", "), ".")
    }
    if (anyDuplicated(index)) {
      fail("block ", quote_names(name), " gives ", quote_names(regressors[index[duplicated(index)]]),
           " more than once.")
    }
    as.integer(index)
  }, blocks, names(blocks))
  owners <- rep(names(groups), lengths(groups))
  positions <- unlist(groups, use.names = FALSE)
  if (cover && anyDuplicated(positions)) {
    twice <- positions[duplicated(positions)][1]
    fail("must hold each regressor in one block only; ", quote_names(regressors[twice]),
         " is in ", quote_names(owners[positions == twice]), ".")
  }
  if (cover && length(setdiff(seq_along(regressors), positions)) > 0) {
    fail("must hold every regressor; ",
         quote_names(regressors[setdiff(seq_along(regressors), positions)]), " is in no block.")
  }
  groups
}

# The name of one unnamed value: the function's, when it was passed by name.
function_label <- function(expr) if (is.name(expr)) as.character(expr) else "fun"

# The value of `fun` on the sample covariance matrix: finite numbers with
# distinct names, which every draw's values are matched to.
check_function_estimate <- function(value, label) {
  where <- "the sample covariance matrix"
  if (is_missing_value(value)) {
    stop("`fun` returned NA on ", where, "; the estimate must be a finite number.", call. = FALSE)
  }
  check_function_numeric(value, where)
  # one unnamed value is named after the function
  if (length(value) == 1 && is.null(names(value))) names(value) <- label
  labels <- names(value)
  if (is.null(labels) || anyNA(labels) || any(labels == "") || anyDuplicated(labels)) {
    stop("`fun` must return a vector with a distinct name for each element; on ", where,
         " it returned ", if (is.null(labels)) "no names" else
           paste("the names", name_list(labels)), ".", call. = FALSE)
  }
  if (!all(is.finite(value))) {
    stop("`fun` must give finite values on ", where, "; it gave ",
         paste0(labels[!is.finite(value)], " = ", value[!is.finite(value)], collapse = ", "),
         ".",
         call. = FALSE)
  }
  stats::setNames(as.numeric(value), labels)
}

# The values of `fun` on draw `i`, in the order of the estimate's names;
# NA (also a logical NA) where the draw gives no value.
function_draw_value <- function(value, wanted, i) {
  where <- paste("draw", i)
  if (is_missing_value(value) && length(value) %in% c(1, length(wanted))) {
    return(rep(NA_real_, length(wanted)))
  }
  check_function_numeric(value, where)
  if (length(value) != length(wanted)) {
    stop("`fun` returned ", counted(length(value), "value"), " on ", where, " but ", length(wanted),
         " on the sample covariance matrix.", call. = FALSE)
  }
  labels <- names(value)
  if (identical(labels, wanted) || (is.null(labels) && length(wanted) == 1)) {
    return(as.numeric(value))
  }
  index <- if (is.null(labels) || anyDuplicated(labels)) NA else match(wanted, labels)
  if (anyNA(index)) {
    stop("`fun` returned values named ", name_list(labels), " on ", where, " but ",
         name_list(wanted), " on the sample covariance matrix; every draw must give the ",
         "same names, which its values are matched by.", call. = FALSE)
  }
  as.numeric(value)[index]
}

check_function_numeric <- function(value, where) {
  if (!is.numeric(value) || length(value) == 0) {
    stop("`fun` must return a numeric vector; on ", where, " it returned ",
         describe_returned(value), ".", call. = FALSE)
  }
}

# What a function returned, in words that say its type: text in quotes, a
# matrix with its type and size.
describe_returned <- function(value) {
  if (is.character(value) && length(value) == 1) return(paste0("the text \"", value, "\""))
  if (is.matrix(value)) {
    return(paste0("a ", typeof(value), " matrix of ", nrow(value), " x ", ncol(value)))
  }
  if (is.atomic(value) && length(value) > 1) {
    return(paste0("a ", typeof(value), " vector of length ", length(value)))
  }
  describe(value)
}

# A logical NA (or several), what a function with no value for a draw returns.
is_missing_value <- function(value) {
  is.logical(value) && length(value) > 0 && all(is.na(value))
}

name_list <- function(labels) {
  if (is.null(labels)) return("none")
  paste(ifelse(is.na(labels), "NA", paste0("\"", labels, "\"")), collapse = ", ")
}

# Percentiles of the draws that gave a finite value are conditional on it;
# say how many were dropped when they are more than a few.
warn_dropped_draws <- function(draws) {
  dropped <- sum(rowSums(!is.finite(draws)) > 0)
  if (dropped > 0.01 * nrow(draws)) {
    warning("`fun` gave no finite value on ", dropped, " of ", nrow(draws), " draws (",
            format(100 * dropped / nrow(draws), digits = 3), "%); they are dropped, so the ",
            "intervals are those of the draws with a finite value and can differ much from ",
            "unconditional ones.", call. = FALSE)
  }
}
