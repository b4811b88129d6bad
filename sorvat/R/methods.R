# Methods for "mc_standardized" results. Every method reads the table of
# statistic_table(), or the draws and labels of the result, so that they work
# alike on every result the constructor builds.

#' Methods for Monte Carlo results
#'
#' Print, summarise and extract the results of [mc_standardized()],
#' [mc_differences()], [mc_delta_rsq()] and [mc_function()].
#'
#' @param x,object A result of [mc_standardized()] or of a function that
#'   derives statistics from one.
#' @param digits Significant digits to print.
#' @param ... Not used by the printing and extracting methods; for `plot()`,
#'   graphical arguments that override the defaults.
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `"summary.mc_standardized"` whose `coefficients` is the table of
#'   estimates, standard errors and interval bounds (so `coef(summary(res))`
#'   works as for `lm`), with the call, the settings, the admissibility rate,
#'   the inadmissible share (`inadmissible_share`, the share of candidate
#'   draws replaced; above 5% the kept draws depart from the normal
#'   distribution of theta and omega, see [mc_standardized()]) and, for
#'   imputed data, the fraction of missing information. `coef()`
#'   gives the estimates, `vcov()` the covariance matrix of the draws,
#'   `nobs()` the number of observations, `confint()` a matrix of interval
#'   bounds with columns labelled like `"2.5 %"`, and `as.data.frame()` the
#'   table with the columns `term` and `statistic` first.
#' @name mc_methods
NULL

#' @rdname mc_methods
#' @export
print.mc_standardized <- function(x, digits = max(3L, getOption("digits") - 4L), ...) {
  cat("Monte Carlo intervals for ", x$title, "\n", sep = "")
  cat(header_lines(x), sep = "\n")
  cat("\n")
  print_table(statistic_table(x), digits)
  notes <- thin_tail_notes(nrow(x$draws), x$level)
  if (length(notes) > 0) cat("\n", paste0("Note: ", strwrap(notes, width = 74, exdent = 6), "\n"), sep = "")
  invisible(x)
}

# What the draws rest on, in lines of at most 80 characters.
header_lines <- function(x) {
  data <- sprintf("%s on %d regressor%s, n = %d", x$outcome, as.integer(x$k),
                  if (x$k == 1) "" else "s", as.integer(x$n))
  if (isTRUE(x$na_dropped > 0)) {
    data <- paste0(data, " (", x$na_dropped, " row", if (x$na_dropped == 1) "" else "s",
                   " with missing values dropped)")
  }
  if (!is.null(x$pooling)) data <- paste0(data, ", pooled over ", x$pooling$m, " imputations")
  sampling <- sprintf("%s covariance; %d draws (%d inadmissible replaced, %d unusable dropped)",
                      estimators[[x$type]]$label, nrow(x$draws),
                      as.integer(x$discarded[["inadmissible"]]),
                      as.integer(x$discarded[["unusable"]]))
  strwrap(c(data, sampling), width = 80, exdent = 2)
}

# The table with each column in one notation, the names left-aligned.
print_table <- function(table, digits) {
  shown <- vapply(seq_len(ncol(table)), function(j) format_column(table[, j], digits),
                  character(nrow(table)))
  print(matrix(shown, nrow(table), dimnames = dimnames(table)), quote = FALSE, right = TRUE)
}

# Fixed decimals that give the column's largest value `digits` significant
# digits; scientific notation for the whole column when that would take more
# than eight decimals or the values are very large.
format_column <- function(x, digits) {
  largest <- max(abs(x[is.finite(x)]), 0)
  decimals <- if (largest > 0) digits - 1 - floor(log10(largest)) else digits
  if (decimals > 8 || largest >= 1e6) return(format(x, digits = digits, scientific = TRUE))
  formatC(x, format = "f", digits = max(0, decimals))
}

#' @rdname mc_methods
#' @export
summary.mc_standardized <- function(object, ...) {
  drawn <- nrow(object$draws) + sum(object$discarded)
  structure(list(
    call = object$call, title = object$title, header = header_lines(object),
    settings = list(type = object$type, draws = nrow(object$draws), level = object$level,
                    seed = object$seed),
    admissibility = (drawn - object$discarded[["inadmissible"]]) / drawn,
    inadmissible_share = object$discarded[["inadmissible"]] / drawn,
    caution = estimators[[object$type]]$needs_data,
    coefficients = statistic_table(object),
    fmi = if (!is.null(object$pooling)) object$pooling$fmi
  ), class = "summary.mc_standardized")
}

#' @rdname mc_methods
#' @export
print.summary.mc_standardized <- function(x, digits = max(3L, getOption("digits") - 4L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Monte Carlo intervals for ", x$title, "\n", sep = "")
  cat(x$header, sep = "\n")
  cat("Levels: ", paste0(100 * x$settings$level, "%", collapse = ", "),
      "; seed: ", if (is.null(x$settings$seed)) "none" else x$settings$seed,
      "; admissible draws: ", format(100 * x$admissibility, digits = 3), "% of those made\n",
      sep = "")
  cat("Inadmissible share: ", format(100 * x$inadmissible_share, digits = 3), "% of the candidates",
      if (x$inadmissible_share > rejection_threshold) {
        paste0(", above the ", 100 * rejection_threshold, "% beyond which the kept draws depart ",
               "from N(theta, omega)")
      }, "\n\n", sep = "")
  print_table(x$coefficients, digits)
  if (!is.null(x$fmi)) {
    cat("\nFraction of missing information of each parameter:\n")
    print(round(x$fmi, 3))
  }
  if (x$caution) {
    cat("\n", paste(strwrap(paste(
      "Distribution-free intervals need a sample well above the number of distinct",
      "entries of the covariance matrix of the outcome and the regressors; in small",
      "samples they can undercover (see ?mc_standardized)."), width = 78), collapse = "\n"),
      "\n", sep = "")
  }
  invisible(x)
}

#' @rdname mc_methods
#' @export
coef.mc_standardized <- function(object, ...) object$coefficients

#' @rdname mc_methods
#' @export
vcov.mc_standardized <- function(object, ...) stats::cov(object$draws)

#' @rdname mc_methods
#' @export
nobs.mc_standardized <- function(object, ...) object$n

#' @rdname mc_methods
#' @param parm Statistics, by name (such as `"betastar x1"` or `"rsq"`), by
#'   position, or by the name of a regressor or term (all its statistics);
#'   all by default.
#' @param level Confidence level of the interval.
#' @export
confint.mc_standardized <- function(object, parm, level = 0.95, ...) {
  if (!is.numeric(level) || length(level) != 1 || !(level > 0 && level < 1)) {
    stop("`level` must be a single number strictly between 0 and 1.", call. = FALSE)
  }
  for (note in thin_tail_notes(nrow(object$draws), level)) warning(note, call. = FALSE)
  draws <- object$draws[, select_statistics(object, parm), drop = FALSE]
  draw_quantiles(draws, level_probs(level))
}

#' @rdname mc_methods
#' @param row.names,optional Not used; for compatibility with the generic.
#' @export
as.data.frame.mc_standardized <- function(x, row.names = NULL, optional = FALSE, ...) {
  cbind(x$labels, as.data.frame(statistic_table(x), check.names = FALSE))
}

# Column positions of the statistics that `parm` names or numbers; a term's
# name stands for all its statistics.
select_statistics <- function(object, parm) {
  all <- colnames(object$draws)
  if (missing(parm) || is.null(parm)) return(seq_along(all))
  index <- if (is.character(parm)) {
    unlist(lapply(parm, function(name) {
      if (name %in% all) return(match(name, all))
      of_term <- which(object$labels$term == name)
      if (length(of_term) > 0) of_term else NA
    }))
  } else if (is.numeric(parm)) parm else NA
  if (anyNA(index) || any(index < 1 | index > length(all) | index != round(index))) {
    stop("`parm` must name statistics among ", paste0("\"", all, "\"", collapse = ", "),
         ", name a regressor, or give positions (1 to ", length(all), ").", call. = FALSE)
  }
  index
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @rdname mc_methods
#' @param conf.int Whether to add the interval bounds.
#' @param conf.level Confidence level of the interval.
#' @export
tidy.mc_standardized <- function(x, conf.int = TRUE, conf.level = 0.95, ...) {
  out <- data.frame(term = x$labels$term, statistic = x$labels$statistic,
                    estimate = unname(x$coefficients),
                    std.error = unname(apply(x$draws, 2, stats::sd)), stringsAsFactors = FALSE)
  if (isTRUE(conf.int)) {
    bounds <- confint(x, level = conf.level)
    out$conf.low <- unname(bounds[, 1])
    out$conf.high <- unname(bounds[, 2])
  }
  out
}

#' @rdname mc_methods
#' @export
glance.mc_standardized <- function(x, ...) {
  data.frame(n = as.integer(x$n), k = as.integer(x$k), type = x$type,
             draws = nrow(x$draws), inadmissible = as.integer(x$discarded[["inadmissible"]]),
             unusable = as.integer(x$discarded[["unusable"]]), stringsAsFactors = FALSE)
}
