# Methods for "mc_standardized" results. Every method reads the table the
# constructor stored, or the draws and labels of the result, so that they
# work alike on every result the constructor builds.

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
#'   works as for `lm`), with the call, the settings, the admissibility rate,
#'   the inadmissible share (`inadmissible_share`, the share of candidate
#'   draws replaced; above 5% the kept draws depart from the normal
#'   distribution of theta and omega, see [mc_standardized()]) and, for
#'   imputed data, the fraction of missing information. `coef()`
#'   gives the estimates, `vcov()` the covariance matrix of the draws,
#'   `nobs()` the number of observations, `confint()` a matrix of interval
#'   bounds with columns labelled like `"2.5 %"`, and `as.data.frame()` the
#'   table with the columns `term` and `group` (the kind of statistic, as in
#'   `tidy()`) first.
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
summary.mc_standardized <- function(object, ...) {
  drawn <- nrow(object$draws) + sum(object$discarded)
  structure(list(
    call = object$call, title = object$title, header = header_text(object),
    settings = list(type = object$type, draws = nrow(object$draws), level = object$level,
                    seed = object$seed, rng = object$rng),
    admissibility = (drawn - object$discarded[["inadmissible"]]) / drawn,
    inadmissible_share = object$discarded[["inadmissible"]] / drawn,
    caution = small_sample(object$type, object$n, object$k),
    coefficients = object$table, units = statistics_in_units(object),
    fmi = if (!is.null(object$pooling)) object$pooling$fmi,
    share_note = share_note(object)
  ), class = "summary.mc_standardized")
}

# Whether n is small for k under a distribution-free type: below four times
# the number of distinct entries of the covariance matrix of (y, x1, ..., xk)
# (and below 50), where the validation saw these intervals undercover (k = 6:
# R-squared 0.72 to 0.87 at n = 30, sound from n = 100).
small_sample <- function(type, n, k) {
  entries <- (k + 1) * (k + 2) / 2
  estimators[[type]]$needs_data && n < max(50, 4 * entries)
}

#' @rdname mc_methods
#' @export
print.summary.mc_standardized <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  width <- console_width()
  wrap <- function(text) cat(wrap_lines(text, width), sep = "\n")
  cat("\nCall:\n")
  wrap(paste(deparse(x$call, width.cutoff = 500L), collapse = " "))
  cat("\n")
  wrap(c(paste("Monte Carlo intervals for", x$title), x$header))
  wrap(paste0("Levels: ", paste0(100 * x$settings$level, "%", collapse = ", "),
              "; seed: ", seed_text(x$settings$seed, x$settings$rng)))
  wrap(paste0("Admissible draws: ", format(100 * x$admissibility, digits = 3),
              "% of those made; inadmissible share: ",
              format(100 * x$inadmissible_share, digits = 3), "% of the candidates",
              if (x$inadmissible_share > rejection_threshold) {
                paste0(", above the ", 100 * rejection_threshold, "% beyond which the kept ",
                       "draws depart from N(theta, omega)")
              }))
  cat("\n")
  print_table(x$coefficients, digits, x$units)
  if (!is.null(x$fmi)) {
    cat("\nFraction of missing information of each parameter:\n")
    print(round(x$fmi, 3))
  }
  if (!is.null(x$share_note)) {
    cat("\n", paste(strwrap(x$share_note, width = width - 2), collapse = "\n"), "\n", sep = "")
  }
  if (x$caution) {
    cat("\n", paste(strwrap(paste(
      "Distribution-free intervals need a sample well above the number of distinct",
      "entries of the covariance matrix of the outcome and the regressors; in small",
      "samples they can undercover (see ?mc_standardized)."), width = width - 2),
      collapse = "\n"),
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
#'   kind (such as `"betastar"`: all statistics of that kind, or a heading of
#'   the publication table, such as `"beta*"`, `"pr2"`); all by default.
#'   `"sr2"` (or `"sr2 x1"`) gives the intervals of the squared semipartial
#'   correlations that [mc_table()] reports, the quantiles of the squared
#'   draws, in rows named `"sr2 x1"`.
#' @param level Confidence level of the interval.
#' @export
confint.mc_standardized <- function(object, parm, level = 0.95, ...) {
  check_level(level, several = FALSE)
  for (note in thin_tail_notes(nrow(object$draws), level)) warning(note, call. = FALSE)
  if (missing(parm) || length(parm) == 0 || !is.character(parm)) {
    return(result_bounds(object, level, select_statistics(object, if (!missing(parm)) parm)))
  }
  do.call(rbind, lapply(parm, function(name) {
    squared <- squared_columns(object, name)
    if (is.null(squared)) result_bounds(object, level, select_statistics(object, name)) else
      squared_bounds(object, level, squared)
  }))
}

#' @rdname mc_methods
#' @param row.names,optional Not used; for compatibility with the generic.
#' @export
as.data.frame.mc_standardized <- function(x, row.names = NULL, optional = FALSE, ...) {
  cbind(data.frame(term = x$labels$term, group = x$labels$kind, row.names = rownames(x$labels),
                   stringsAsFactors = FALSE),
        as.data.frame(x$table, check.names = FALSE))
}

# Column positions of the statistics that `parm` asks for, each element by
# the name of a statistic ("betastar wt", "rsq"), else by the term (a
# regressor, with or without the backticks its names may carry: all its
# statistics), else by a kind or an alias of one ("betastar", "sr2",
# "general dominance": all statistics of that kind); or by position.
select_statistics <- function(object, parm, arg = "parm") {
  all <- colnames(object$draws)
  if (is.null(parm)) return(seq_along(all))
  labels <- object$labels
  index <- if (is.character(parm)) {
    unlist(lapply(parm, function(name) {
      if (name %in% all) return(match(name, all))
      of_term <- which(labels$term == name | labels$term == gsub("^`|`$", "", name))
      if (length(of_term) > 0) return(of_term)
      kind <- resolve_kind(name)
      of_kind <- which(labels$kind == name | base_kind(labels$kind) %in% kind)
      if (length(of_kind) > 0) of_kind else NA
    }))
  } else if (is.numeric(parm)) parm else NA
  if (length(parm) == 0 || anyNA(index) ||
      any(index < 1 | index > length(all) | index != round(index))) {
    stop("`", arg, "` must name ", if (length(parm) == 0) "at least one of the " else "",
         "statistics among ", paste0("\"", all, "\"", collapse = ", "),
         ", name a regressor or a kind of statistic (",
         paste0("\"", unique(labels$kind), "\"", collapse = ", "), "), or give positions (1 to ",
         length(all), ")",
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
#'   or `"(model)"` for R-squared), `group` (the kind of statistic:
#'   `"betastar"`, `"rsq"`, `"spcor"`,
#'   `"pcorsq"`, or the kind of a derived statistic), `estimate`, `std.error`
#'   (the standard deviation of the draws) and, with `conf.int = TRUE`, the
#'   percentile bounds `conf.low` and `conf.high` at `conf.level`. It has no
#'   `statistic` or `p.value`: there is no test statistic. As a regressor has
#'   several statistics, a table of models groups the rows by `term` and
#'   `group`, as in `modelsummary::modelsummary(list(OLS = fit, MC = res),
#'   shape = term + group ~ model, statistic = "conf.int")`.
#'
#'   `glance()` gives one row about the model: `r.squared` and
#'   `adj.r.squared` of the sample, the Monte Carlo interval of R-squared at
#'   `conf.level` (`r.squared.conf.low`, `r.squared.conf.high`, from the
#'   stored draws also for a derived result), `df` (the number of
#'   regressors), `nobs`, the covariance `type`, the number of `draws` kept,
#'   `inadmissible.share`, the share of the draws made that were inadmissible
#'   and replaced, `unusable`, the number of draws dropped, `nimp`, the
#'   number of imputations of a pooled result (`NA` for one data set), and
#'   for `missing = "fiml"` `npatterns`, the number of patterns of missing
#'   values among the outcome and the regressors, and `missing.share`, the
#'   share of their cells that are missing (both `NA` otherwise); `nobs`
#'   is then the number of rows used. `max.obs.share` is the largest share
#'   of a slope's sampling variance that one observation carries under the
#'   result's type (`NA` for normal theory, the clustered types, a
#'   covariance matrix and pooled imputations); above a third the print-out
#'   names the observation (see [mc_standardized()]).
#' @export
tidy.mc_standardized <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  check_flag(conf.int, "conf.int")
  check_level(conf.level, "conf.level", several = FALSE)
  out <- data.frame(term = x$labels$term, group = x$labels$kind,
                    estimate = unname(x$coefficients),
                    std.error = unname(x$table[, 2]), stringsAsFactors = FALSE)
  if (conf.int) {
    bounds <- result_bounds(x, conf.level)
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
             adj.r.squared = adjusted_rsq(rsq$estimate, rsq_sample_size(x), x$k),
             r.squared.conf.low = bounds[1, 1], r.squared.conf.high = bounds[1, 2],
             df = as.integer(x$k), nobs = if (n <= .Machine$integer.max) as.integer(n) else n,
             type = x$type, draws = nrow(x$draws),
             inadmissible.share = x$discarded[["inadmissible"]] / drawn,
             unusable = as.integer(x$discarded[["unusable"]]),
             nimp = if (is.null(x$pooling)) NA_integer_ else as.integer(x$pooling$m),
             npatterns = if (is.null(x$missing_data)) NA_integer_ else
               as.integer(x$missing_data$patterns),
             missing.share = if (is.null(x$missing_data)) NA_real_ else x$missing_data$cells,
             max.obs.share = if (is.null(x$observation_shares)) NA_real_ else
               max(x$observation_shares$share),
             stringsAsFactors = FALSE, row.names = NULL)
}

# The sample R-squared and its draws (adjusted, see adjusted_rsq()), from
# the standardized statistics the result shares with its first result.
rsq_draws <- function(x) {
  column <- x$k + 1
  list(estimate = x$statistics$estimates[[column]], draws = x$statistics$draws[, column])
}

# The seed as print-outs give it, with the generator's kinds.
seed_text <- function(seed, rng) {
  if (is.null(seed)) return("none")
  paste0(seed, if (!is.null(rng)) paste0(" (", paste(rng, collapse = ", "), ")"))
}
