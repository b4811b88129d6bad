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
#' @param digits Significant digits to print, a whole number from 1 to 15:
#'   each row of the table has the decimals that give the larger of its
#'   estimate and standard error that many, and more where a value would
#'   otherwise print as 0, or a value inside (-1, 1) as 1 or -1.
#' @param ... Not used by the printing and extracting methods; for `plot()`,
#'   graphical arguments that override the defaults.
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `"summary.mc_standardized"` whose `coefficients` is the table of
#'   estimates, standard errors and interval bounds (so `coef(summary(res))`
#'   works as for `lm`), with the call, the settings, the admissibility rate
#'   and, for imputed data, the fraction of missing information. `coef()`
#'   gives the estimates, `vcov()` the covariance matrix of the draws,
#'   `nobs()` the number of observations, `confint()` a matrix of interval
#'   bounds with columns labelled like `"2.5 %"`, and `as.data.frame()` the
#'   table with the columns `term` and `statistic` first.
#' @seealso [mc_standardized()], whose results these methods take;
#'   [mc_differences()], [mc_delta_rsq()] and [mc_function()], whose results
#'   they take too.
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 5000, seed = 1,
#'                        level = c(0.9, 0.95))
#' res
#' summary(res)
#' coef(res)
#' confint(res, "wt", level = 0.8)
#' confint(res, c("rsq", "pcorsq hp"))
#' as.data.frame(res)
#' tidy(res, conf.int = TRUE)
#' glance(res)
#' plot(res)
#' plot(res, type = "hist", which = c("betastar wt", "rsq"))
#' @name mc_methods
NULL

#' @rdname mc_methods
#' @export
print.mc_standardized <- function(x, digits = max(3L, getOption("digits") - 4L), ...) {
  digits <- check_digits(digits)
  cat("Monte Carlo intervals for ", x$title, "\n", sep = "")
  cat(header_lines(x), sep = "\n")
  cat("\n")
  print_table(statistic_table(x), digits)
  notes <- thin_tail_notes(nrow(x$draws), x$level)
  if (length(notes) > 0) cat("\n")
  for (note in notes) {
    cat(strwrap(note, width = 74, prefix = "      ", initial = "Note: "), sep = "\n")
  }
  invisible(x)
}

# What the draws rest on, in lines of at most 80 characters.
header_lines <- function(x) {
  data <- sprintf("%s on %s regressor%s, n = %s", x$outcome, count_text(x$k),
                  if (x$k == 1) "" else "s", count_text(x$n))
  if (isTRUE(x$na_dropped > 0)) {
    data <- paste0(data, " (", x$na_dropped, " row", if (x$na_dropped == 1) "" else "s",
                   " with missing values dropped)")
  }
  if (!is.null(x$pooling)) data <- paste0(data, ", pooled over ", x$pooling$m, " imputations")
  sampling <- sprintf("%s covariance; %s draws (%s inadmissible replaced, %s unusable dropped)",
                      estimators[[x$type]]$label, count_text(nrow(x$draws)),
                      count_text(x$discarded[["inadmissible"]]),
                      count_text(x$discarded[["unusable"]]))
  strwrap(c(data, sampling), width = 80, exdent = 2)
}

# A count in full digits, also beyond the integer range (n = 1e10).
count_text <- function(x) format(x, scientific = FALSE, trim = TRUE)

# The table with each row in its own notation, the names left-aligned: a
# statistic's estimate, standard error and bounds share its scale, while the
# rows of one table can differ by orders of magnitude.
print_table <- function(table, digits) {
  shown <- t(vapply(seq_len(nrow(table)), function(i) format_row(table[i, ], digits),
                    character(ncol(table))))
  print(matrix(shown, nrow(table), dimnames = dimnames(table)), quote = FALSE, right = TRUE)
}

# Fixed decimals that give the larger of the estimate and its standard error
# (the row's first two values) `digits` significant digits, and more where a
# value would otherwise print as 0 or as 1 (or -1) without being it;
# scientific notation for the whole row when that would take more than eight
# decimals or the values are very large.
format_row <- function(x, digits) {
  finite <- x[is.finite(x)]
  largest <- max(abs(finite), 0)
  lead <- x[seq_len(min(2, length(x)))]
  reference <- max(abs(lead[is.finite(lead)]), 0)
  decimals <- if (reference > 0) digits - 1 - floor(log10(reference)) else digits
  decimals <- max(0, decimals, distinct_decimals(finite))
  if (decimals > 8 || largest >= 1e6) return(format(x, digits = digits, scientific = TRUE))
  formatC(x, format = "f", digits = decimals)
}

# The decimals that keep every value apart from 0, and values inside (-1, 1)
# apart from the bounds -1 and 1 of correlations and R-squared, unless it is
# one of them.
distinct_decimals <- function(x) {
  gaps <- c(abs(x), 1 - abs(x[abs(x) < 1]))
  gaps <- gaps[gaps > 0]
  if (length(gaps) == 0) return(0)
  # a little slack, so that 0.001 needs 3 decimals despite rounding in log10()
  max(-floor(log10(gaps) + 1e-10))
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
    caution = estimators[[object$type]]$needs_data,
    coefficients = statistic_table(object),
    fmi = if (!is.null(object$pooling)) object$pooling$fmi
  ), class = "summary.mc_standardized")
}

#' @rdname mc_methods
#' @export
print.summary.mc_standardized <- function(x, digits = max(3L, getOption("digits") - 4L), ...) {
  digits <- check_digits(digits)
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Monte Carlo intervals for ", x$title, "\n", sep = "")
  cat(x$header, sep = "\n")
  cat("Levels: ", paste0(100 * x$settings$level, "%", collapse = ", "),
      "; seed: ", if (is.null(x$settings$seed)) "none" else x$settings$seed,
      "; admissible draws: ", format(100 * x$admissibility, digits = 3), "% of those made\n\n",
      sep = "")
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
#'   position, by the name of a regressor or term (all its statistics), or by
#'   kind (such as `"betastar"`: all statistics of that kind); all by default.
#' @param level Confidence level of the interval.
#' @export
confint.mc_standardized <- function(object, parm, level = 0.95, ...) {
  check_level(level, several = FALSE)
  for (note in thin_tail_notes(nrow(object$draws), level)) warning(note, call. = FALSE)
  draws <- object$draws[, select_statistics(object, if (missing(parm)) NULL else parm),
                       drop = FALSE]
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
select_statistics <- function(object, parm, arg = "parm") {
  all <- colnames(object$draws)
  if (is.null(parm)) return(seq_along(all))
  index <- if (is.character(parm)) {
    unlist(lapply(parm, function(name) {
      if (name %in% all) return(match(name, all))
      of_term <- which(object$labels$term == name)
      if (length(of_term) == 0) of_term <- which(object$labels$statistic == name)
      if (length(of_term) > 0) of_term else NA
    }))
  } else if (is.numeric(parm)) parm else NA
  if (length(parm) == 0 || anyNA(index) ||
      any(index < 1 | index > length(all) | index != round(index))) {
    stop("`", arg, "` must name ", if (length(parm) == 0) "at least one of the " else "",
         "statistics among ", paste0("\"", all, "\"", collapse = ", "),
         ", name a regressor or a kind of statistic, or give positions (1 to ", length(all), ")",
         if (length(parm) == 0) paste0("; it is empty (", describe(parm), ")"), ".",
         call. = FALSE)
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
#' @param conf.int Whether to add the interval bounds `conf.low` and
#'   `conf.high`; `FALSE` by default, as for broom's tidiers of `lm` fits.
#' @param conf.level Confidence level of the interval.
#' @details `tidy()` and `glance()` follow the column names of broom's
#'   glossary. `tidy()` gives a row per statistic with `term` (the regressor,
#'   or `"(model)"` for R-squared), `kind` (`"betastar"`, `"rsq"`, `"spcor"`,
#'   `"pcorsq"`, or the kind of a derived statistic), `estimate`, `std.error`
#'   (the standard deviation of the draws) and, with `conf.int = TRUE`, the
#'   percentile bounds `conf.low` and `conf.high` at `conf.level`. It has no
#'   `statistic` or `p.value`: there is no test statistic. As a regressor has
#'   several statistics, a table of models groups the rows by `term` and
#'   `kind`, as in `modelsummary::modelsummary(list(OLS = fit, MC = res),
#'   shape = term + kind ~ model, statistic = "conf.int")`.
#'
#'   `glance()` gives one row about the model: `r.squared` and
#'   `adj.r.squared` of the sample, the Monte Carlo interval of R-squared at
#'   `conf.level` (`r.squared.conf.low`, `r.squared.conf.high`, from the
#'   stored draws also for a derived result), `df` (the number of
#'   regressors), `nobs`, the covariance `type`, the number of `draws` kept,
#'   `inadmissible.share`, the share of the draws made that were inadmissible
#'   and replaced, `unusable`, the number of draws dropped, and `nimp`, the
#'   number of imputations of a pooled result (`NA` for one data set).
#' @export
tidy.mc_standardized <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  check_flag(conf.int, "conf.int")
  check_level(conf.level, "conf.level", several = FALSE)
  out <- data.frame(term = x$labels$term, group = x$labels$statistic,
                    estimate = unname(x$coefficients),
                    std.error = unname(apply(x$draws, 2, stats::sd)), stringsAsFactors = FALSE)
  if (conf.int) {
    bounds <- confint(x, level = conf.level)
    out$conf.low <- unname(bounds[, 1])
    out$conf.high <- unname(bounds[, 2])
  }
  out
}

#' @rdname mc_methods
#' @export
glance.mc_standardized <- function(x, conf.level = 0.95, ...) {
  check_level(conf.level, "conf.level", several = FALSE)
  rsq <- rsq_draws(x)
  bounds <- draw_quantiles(matrix(rsq$draws, ncol = 1), level_probs(conf.level))
  drawn <- nrow(x$draws) + sum(x$discarded)
  n <- x$n
  data.frame(r.squared = rsq$estimate,
             adj.r.squared = 1 - (1 - rsq$estimate) * (n - 1) / (n - x$k - 1),
             r.squared.conf.low = bounds[1, 1], r.squared.conf.high = bounds[1, 2],
             df = as.integer(x$k), nobs = if (n <= .Machine$integer.max) as.integer(n) else n,
             type = x$type, draws = nrow(x$draws),
             inadmissible.share = x$discarded[["inadmissible"]] / drawn,
             unusable = as.integer(x$discarded[["unusable"]]),
             nimp = if (is.null(x$pooling)) NA_integer_ else as.integer(x$pooling$m),
             stringsAsFactors = FALSE, row.names = NULL)
}

# The sample R-squared and its draws: the result's own, or those of its
# stored half-vectors when it holds other statistics.
rsq_draws <- function(x) {
  if ("rsq" %in% colnames(x$draws)) {
    return(list(estimate = x$coefficients[["rsq"]], draws = x$draws[, "rsq"]))
  }
  unit <- matrix(vech(unit_sigma(x)), 1)
  list(estimate = statistics_of_vech(unit, x$regressors)[1, "rsq"],
       draws = statistics_of_vech(x$vech, x$regressors)[, "rsq"])
}
