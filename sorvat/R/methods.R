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
#' @param digits Decimals to print, a whole number from 1 to 15: a statistic
#'   free of units (standardized slopes, correlations, R-squared) has that
#'   many decimals; a row in the data's units (a function of the model, raw
#'   effects) has the decimals that give the larger of its estimate and
#'   standard error that many significant digits. A value that is not 0 but
#'   would print as 0 is written "<0.001" (">-0.001" below 0), and one inside
#'   (-1, 1) that would print as 1 is written ">0.999" ("<-0.999").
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
  share <- inadmissible_share(object)
  structure(list(
    call = object$call, title = object$title, header = header_text(object),
    settings = list(type = object$type, draws = nrow(object$draws), level = object$level,
                    seed = object$seed, rng = object$rng),
    admissibility = 1 - share, inadmissible_share = share,
    caution = small_sample(object$type, object$n, object$k),
    coefficients = object$table, units = statistics_in_units(object),
    fmi = if (!is.null(object$pooling)) object$pooling$fmi,
    # what the note on observations that decide a slope is made from, with
    # the digits of the print
    shares = object[share_note_fields]
  ), class = "summary.mc_standardized")
}

# Whether n is small for k under a distribution-free type: below 50, or
# below four times the number of distinct entries of the covariance matrix
# of (y, x1, ..., xk), where the validation saw these intervals undercover (k = 6:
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
  # a note after a blank line, headed as print() heads its notes
  note <- function(text) {
    cat("", strwrap(text, width = width - 6, prefix = "      ", initial = "Note: "), sep = "\n")
  }
  shares <- share_note(x$shares, digits)
  if (!is.null(shares)) note(shares)
  if (x$caution) {
    note(paste("Distribution-free intervals need a sample well above the number of distinct",
               "entries of the covariance matrix of the outcome and the regressors; in small",
               "samples they can undercover (see ?mc_standardized)."))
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
#'   position, by the name of a regressor or term (all its statistics), by
#'   kind (all statistics of that kind) or by kind and term (`"beta* x1"`,
#'   `"R-squared change: engine"`); all by default. A kind is named by its
#'   code (`"betastar"`), its words (`"standardized slope"`) or the label of
#'   the publication table (`"beta*"`, `"sr2"`, `"pr2"`, `"R-squared"`;
#'   `"adjusted R-squared"` chooses R-squared, whose interval it shares in
#'   [mc_table()]), ignoring case. `"sr2"` (or `"sr2 x1"`) gives the
#'   intervals of the squared semipartial correlations that [mc_table()]
#'   reports, the quantiles of the squared draws, in rows named `"sr2 x1"`.
#' @param level Confidence level of the interval.
#' @export
confint.mc_standardized <- function(object, parm, level = 0.95, ...) {
  check_interval_level(object, level)
  chosen <- chosen_statistics(object, select_statistics(object, if (!missing(parm)) parm))
  result_bounds(chosen$result, level, chosen$columns)
}

#' @rdname mc_methods
#' @param row.names,optional Not used; for compatibility with the generic.
#' @export
as.data.frame.mc_standardized <- function(x, row.names = NULL, optional = FALSE, ...) {
  cbind(data.frame(term = x$labels$term, group = x$labels$kind, row.names = rownames(x$labels),
                   stringsAsFactors = FALSE),
        as.data.frame(x$table, check.names = FALSE))
}

# The statistics that `parm` asks for, by the rules of confint()'s `parm`:
# their column positions, and whether each is asked for as its square (a
# kind with `square_of` in the vocabulary, as "sr2"). Each element of a
# character `parm` is the name of a statistic ("betastar wt", "rsq"), else
# a term (a regressor, with or without the backticks its names may carry:
# all its statistics), else a kind by any of its names ("betastar",
# "beta*", "sr2", "general dominance": all statistics of that kind), else a
# kind and a term ("beta* wt", "sr2 wt", "R-squared change: engine").
select_statistics <- function(object, parm, arg = "parm") {
  all <- colnames(object$draws)
  if (is.null(parm)) return(list(columns = seq_along(all), squared = logical(length(all))))
  found <- if (is.character(parm)) {
    lapply(parm, function(name) statistics_named(object$labels, name))
  } else if (is.numeric(parm)) {
    lapply(parm, function(i) {
      if (!is.na(i) && i >= 1 && i <= length(all) && i == round(i)) of_columns(i)
    })
  }
  unknown <- vapply(found, is.null, logical(1))
  valid <- is.character(parm) || is.numeric(parm)
  if (length(parm) == 0 || !valid || any(unknown)) {
    quoted <- if (is.character(parm)) paste0("\"", parm[unknown], "\"") else parm[unknown]
    stop("`", arg, "` must name ", if (length(parm) == 0) "at least one of the " else "",
         "statistics among ", paste0("\"", all, "\"", collapse = ", "),
         ", a regressor or term (", paste0("\"", unique(object$labels$term), "\"", collapse = ", "),
         "), a kind of statistic, alone or before a term (", kind_names_text(object$labels),
         "), or give positions (1 to ", length(all), ")",
         if (length(parm) == 0) paste0("; it is empty (", describe(parm), ")") else
           if (!valid) paste0(", not ", describe(parm)) else
             paste0("; ", paste(quoted, collapse = ", "), if (sum(unknown) == 1) " is" else " are",
                    " none of these"),
         ".", call. = FALSE)
  }
  list(columns = unlist(lapply(found, `[[`, "columns")),
       squared = unlist(lapply(found, `[[`, "squared")))
}

# Statistics at `columns`, asked for as their squares or not.
of_columns <- function(columns, squared = FALSE) {
  if (length(columns) > 0) list(columns = columns, squared = rep(squared, length(columns)))
}

# The statistics of the labels table that one name asks for (see
# select_statistics()), or NULL when it asks for none.
statistics_named <- function(labels, name) {
  if (is.na(name)) return(NULL)
  found <- of_columns(which(rownames(labels) == name))
  if (is.null(found)) found <- of_columns(which(term_is(labels$term, name)))
  if (is.null(found)) found <- statistics_of_kind_named(labels, name)
  # a kind and a term: the kind's name is the part before a space (with or
  # without a colon, as the table's "R-squared change: engine")
  for (cut in gregexpr(" ", name, fixed = TRUE)[[1]]) {
    if (!is.null(found) || cut < 2) break
    of_kind <- statistics_of_kind_named(labels, sub(":$", "", substring(name, 1, cut - 1)))
    if (is.null(of_kind)) next
    of_term <- term_is(labels$term[of_kind$columns], substring(name, cut + 1))
    found <- of_columns(of_kind$columns[of_term], of_kind$squared[1])
  }
  found
}

# Whether each term is `name`, which may carry the backticks of the names of
# statistics.
term_is <- function(terms, name) terms == name | terms == gsub("^`|`$", "", name)

# The statistics of the kind a user's name of a kind asks for (resolve_kind()):
# those of that kind (of every size, for a kind without one), or of the kind
# it is the square of; NULL when the result holds none.
statistics_of_kind_named <- function(labels, name) {
  code <- resolve_kind(name)
  # a kind the vocabulary does not know is asked for by its code
  if (is.na(code)) code <- name
  square_of <- kinds[[base_kind(code)]]$square_of
  kind <- if (is.null(square_of)) code else square_of
  of_columns(which(labels$kind == kind | base_kind(labels$kind) == kind), !is.null(square_of))
}

# The names of the kinds a result holds (with those of their squares), for
# messages: "betastar", "beta*", "standardized slope", ...; "rsq", ...
kind_names_text <- function(labels) {
  held <- unique(base_kind(labels$kind))
  squares <- names(kinds)[vapply(kinds, function(k) isTRUE(k$square_of %in% held), logical(1))]
  names <- kind_names(intersect(names(kinds), c(held, squares)))
  paste(vapply(names, function(n) paste0("\"", n, "\"", collapse = ", "), ""), collapse = "; ")
}

# The result with the squares that `selection` (select_statistics()) asks
# for added as statistics of their own, of their squared kind ("sr2 wt", the
# quantiles of the squared draws, not the squared bounds: the square of a
# statistic that can be negative may have an interval that starts at 0), and
# the positions of the chosen statistics in it. Without squares the result is
# the same object.
chosen_statistics <- function(x, selection) {
  columns <- selection$columns
  squares <- unique(columns[selection$squared])
  if (length(squares) == 0) return(list(result = x, columns = columns))
  of <- x$labels$kind[squares]
  kind <- vapply(of, function(k) {
    names(kinds)[vapply(kinds, function(v) identical(v$square_of, k), logical(1))][1]
  }, "", USE.NAMES = FALSE)
  # named as the statistics of their terms are: "sr2 wt" beside "spcor wt"
  named <- name_regressors(x$regressors)[match(x$labels$term[squares], x$regressors)]
  names <- paste(kind, named)
  draws <- x$draws[, squares, drop = FALSE]^2
  colnames(draws) <- names
  estimates <- stats::setNames(x$coefficients[squares]^2, names)
  x$table <- rbind(x$table, statistic_table(draws, estimates, x$level))
  x$labels <- rbind(x$labels, data.frame(term = x$labels$term[squares], kind = kind,
                                         row.names = names))
  positions <- ncol(x$draws) + match(columns, squares)
  x$draws <- cbind(x$draws, draws)
  x$coefficients <- c(x$coefficients, estimates)
  list(result = x, columns = ifelse(selection$squared, positions, columns))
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
  if (conf.int) check_interval_level(x, conf.level, "conf.level") else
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
  check_interval_level(x, conf.level, "conf.level")
  glance_row(x, conf.level)
}

# The row of glance(), `conf.level` checked.
glance_row <- function(x, conf.level) {
  rsq <- rsq_draws(x)
  bounds <- draw_quantiles(matrix(rsq$draws, ncol = 1), level_probs(conf.level))
  n <- x$n
  data.frame(r.squared = rsq$estimate,
             adj.r.squared = adjusted_rsq(rsq$estimate, rsq_sample_size(x), x$k),
             r.squared.conf.low = bounds[1, 1], r.squared.conf.high = bounds[1, 2],
             df = as.integer(x$k), nobs = if (n <= .Machine$integer.max) as.integer(n) else n,
             type = x$type, draws = nrow(x$draws),
             inadmissible.share = inadmissible_share(x),
             unusable = as.integer(x$discarded[["unusable"]]),
             nimp = if (is.null(x$pooling)) NA_integer_ else as.integer(x$pooling$m),
             npatterns = if (is.null(x$missing_data)) NA_integer_ else
               as.integer(x$missing_data$patterns),
             missing.share = if (is.null(x$missing_data)) NA_real_ else x$missing_data$cells,
             max.obs.share = if (is.null(x$observation_shares)) NA_real_ else
               max(x$observation_shares$share),
             stringsAsFactors = FALSE, row.names = NULL)
}

# The share of the candidate draws that were inadmissible and replaced.
inadmissible_share <- function(x) {
  x$discarded[["inadmissible"]] / (nrow(x$draws) + sum(x$discarded))
}

# A single confidence level at which a method reads intervals off the draws
# of `x`, checked, with the warning of a tail that holds too few draws for
# its bound (as the constructor warns of the result's own levels).
check_interval_level <- function(x, level, arg = "level") {
  check_level(level, arg, several = FALSE)
  for (note in thin_tail_notes(nrow(x$draws), level)) warning(note, call. = FALSE)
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
