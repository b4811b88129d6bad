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
  first <- slope_names(res$regressors, pairs[, 1])
  second <- slope_names(res$regressors, pairs[, 2])
  labels <- data.frame(term = paste(pairs[, 1], "-", pairs[, 2]), statistic = "betastar difference",
                       name = paste(first, "-", second), stringsAsFactors = FALSE)
  draws <- base$draws[, first, drop = FALSE] - base$draws[, second, drop = FALSE]
  new_mc_standardized(model_of(res), draws, base$estimates[first] - base$estimates[second],
                      labels, res$discarded[["unusable"]], "differences of standardized slopes",
                      match.call())
}

#' R-squared change per model term
#'
#' Monte Carlo intervals for the R-squared that each term of the model adds
#' to the others: R-squared of the full model minus that of the model
#' without the term's columns, from each draw's implied covariance matrix. A
#' term is one regressor, or all the columns of a factor's dummies, of a
#' `poly()` or of an interaction together; for a term of one column this is
#' the squared semipartial correlation.
#'
#' @inheritParams mc_differences
#' @param terms `NULL` for the terms of the model (for a covariance matrix,
#'   each regressor), or a named list of blocks of regressors, each given by
#'   the names (or positions) of its columns among `res$regressors`.
#' @return A result of the same class as that of [mc_standardized()], with a
#'   statistic `"delta rsq <term>"` per term. Draws whose value is not finite
#'   are dropped and counted as unusable.
#' @seealso [mc_standardized()] for the draws; [mc_differences()] and
#'   [mc_function()] for other statistics from them.
#' @export
#' @examples
#' res <- mc_standardized(lm(Sepal.Length ~ Petal.Length + Species, data = iris),
#'                        draws = 5000, seed = 1, level = 0.95)
#' mc_delta_rsq(res)
mc_delta_rsq <- function(res, terms = NULL) {
  check_result(res)
  groups <- check_terms(if (is.null(terms)) res$terms else terms, res$regressors)
  draws <- matrix(NA_real_, nrow(res$vech), length(groups))
  estimates <- rep(NA_real_, length(groups))
  # a term of one column adds its squared semipartial correlation, which the
  # result may hold already
  single <- lengths(groups) == 1
  spcor <- rep(NA_character_, length(groups))
  spcor[single] <- paste("spcor", res$regressors[unlist(groups[single])])
  known <- single & spcor %in% colnames(res$draws)
  if (any(known)) {
    draws[, known] <- res$draws[, spcor[known], drop = FALSE]^2
    estimates[known] <- res$coefficients[spcor[known]]^2
  }
  if (!all(known)) {
    blocks <- unname(groups[!known])
    draws[, !known] <- sorvatkernels::delta_rsq(res$vech, res$k + 1, blocks)
    estimates[!known] <- sorvatkernels::delta_rsq(matrix(vech(unit_sigma(res)), 1), res$k + 1, blocks)
  }
  labels <- data.frame(term = names(groups), statistic = "delta rsq",
                       name = paste("delta rsq", names(groups)), stringsAsFactors = FALSE)
  finite_result(res, draws, estimates, labels, "R-squared change per term", match.call())
}

#' Monte Carlo intervals for any function of the model
#'
#' Evaluates `fun` on the implied covariance matrix of every draw of a
#' result, for intervals of any quantity that is a function of the
#' covariance matrix of the outcome and the regressors: a ratio of slopes, an
#' adjusted R-squared, a partial correlation on a subset, ...
#'
#' `fun` runs in R once per draw, so it is far slower than the statistics the
#' package computes itself: on one machine of the project, a function that
#' takes `cov2cor()` of the matrix and solves for the standardized slopes
#' took about 0.4 to 0.5 seconds per 10000 draws at k = 10 (the benchmark
#' script measures it).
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
mc_function <- function(res, fun, scale = c("data", "unit")) {
  check_result(res)
  if (!is.function(fun)) stop("`fun` must be a function of the covariance matrix.", call. = FALSE)
  scale <- check_choice(scale, c("data", "unit"), "scale")
  sample_sigma <- if (scale == "unit") unit_sigma(res) else res$sigma
  if (!all(is.finite(sample_sigma))) {
    stop("the covariance matrix in the data's units is not finite (the data are too large ",
         "for double precision there); use scale = \"unit\", on which the draws are made.",
         call. = FALSE)
  }
  estimates <- tryCatch(fun(sample_sigma), error = function(e) {
    stop("`fun` failed on the sample covariance matrix: ", conditionMessage(e), call. = FALSE)
  })
  estimates <- check_function_estimate(estimates, function_label(substitute(fun)))
  p <- res$k + 1
  positions <- vech_positions(p)
  units <- if (scale == "unit") 1 else outer(res$scales, res$scales)
  draws <- matrix(NA_real_, nrow(res$vech), length(estimates))
  for (i in seq_len(nrow(res$vech))) {
    sigma <- matrix(res$vech[i, positions], p, p, dimnames = dimnames(sample_sigma)) * units
    value <- tryCatch(fun(sigma), error = function(e) {
      stop("`fun` failed on draw ", i, ": ", conditionMessage(e), call. = FALSE)
    })
    draws[i, ] <- function_draw_value(value, names(estimates), i)
  }
  warn_dropped_draws(draws)
  labels <- data.frame(term = names(estimates), statistic = "function", name = names(estimates),
                       stringsAsFactors = FALSE)
  finite_result(res, draws, estimates, labels, "a function of the model", match.call())
}

## helpers ------------------------------------------------------------------

check_result <- function(res) {
  if (!inherits(res, "mc_standardized")) {
    stop("`res` must be a result of mc_standardized(), not ", describe(res), ".", call. = FALSE)
  }
}

# The covariance matrix of the sample on the unit-variance scale of the draws.
unit_sigma <- function(res) res$unit_sigma

# Draws and estimates of the standardized slopes: the result's own, or those
# of its stored half-vectors when it holds other statistics.
slope_statistics <- function(res) {
  names <- slope_names(res$regressors)
  if (all(names %in% colnames(res$draws))) {
    return(list(draws = res$draws[, names, drop = FALSE], estimates = res$coefficients[names]))
  }
  list(draws = statistics_of_vech(res$vech, res$regressors)[, names, drop = FALSE],
       estimates = statistics_of_vech(matrix(vech(unit_sigma(res)), 1), res$regressors)[1, names])
}

# A derived result from draws some of which may not be finite.
finite_result <- function(res, draws, estimates, labels, title, call) {
  finite <- rowSums(!is.finite(draws)) == 0
  if (!any(finite)) stop("no draw gave a finite value.", call. = FALSE)
  model <- model_of(res)
  model$vech <- res$vech[finite, , drop = FALSE]
  new_mc_standardized(model, draws[finite, , drop = FALSE], estimates, labels,
                      res$discarded[["unusable"]] + sum(!finite), title, call)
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

# Named blocks of regressor positions.
check_terms <- function(terms, regressors) {
  valid <- is.list(terms) && length(terms) > 0 && !is.null(names(terms)) &&
    !anyNA(names(terms)) && all(names(terms) != "")
  groups <- if (valid) lapply(terms, function(block) {
    index <- if (is.character(block)) match(block, regressors) else block
    if (is.numeric(index) && length(index) > 0 && !anyNA(index) &&
        all(index >= 1 & index <= length(regressors) & index == round(index))) unique(index) else NULL
  })
  if (!valid || any(vapply(groups, is.null, logical(1)))) {
    stop("`terms` must be a named list of blocks of regressors, each given by names among ",
         quote_names(regressors), " or by their positions.", call. = FALSE)
  }
  if (anyDuplicated(names(terms))) {
    stop("`terms` must name each block once; it has the name ",
         quote_names(names(terms)[duplicated(names(terms))][1]), " more than once.",
         call. = FALSE)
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
    stop("`fun` returned ", length(value), " values on ", where, " but ", length(wanted),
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
    stop("`fun` must return a numeric vector; on ", where, " it returned ", describe(value), ".",
         call. = FALSE)
  }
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
