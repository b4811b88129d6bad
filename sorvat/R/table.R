# A table for publication, of every result: a row per term (or per path and
# effect), a column per statistic with its interval, the symbols as
# journals print them (b, SE, beta, sr-squared, pr-squared) in each format,
# no leading zero for statistics that cannot exceed 1, and a note under the
# table with the model's statistics, the sample and its missing values, and
# how the intervals were formed. One implementation for rows of every kind:
# the statistics of a regressor side by side, other kinds under headings of
# their own.

#' A publication table of a Monte Carlo result
#'
#' A table in the style of APA-7 journals for any result: a regression, an
#' R-squared change, differences, dominance analysis and relative weights,
#' a path model, moderation or a function of the model. Its columns are
#' headed by the symbols journals print (*b*, *SE*, beta, *sr*²,
#' *pr*², delta *R*²), in Unicode for text, markdown, HTML and Word and in LaTeX
#' math for LaTeX; statistics that cannot exceed 1 (R-squared and its
#' changes, squared and semipartial correlations, dominance and relative
#' weights) are printed without a leading zero (`.835`). The note, under the
#' table in every format, gives the sample size and how missing values were
#' handled (the rows dropped, or the rows and the share missing of each
#' variable under full-information maximum likelihood, or the imputations
#' pooled), the model's statistics (R-squared with its interval, adjusted
#' R-squared, the R-squared change of each block), the symbols and how the
#' intervals were formed.
#'
#' For a regression the table has a row per regressor: the raw slope `b`
#' and its standard error `SE` under the result's covariance type, and the
#' standardized slope, sr-squared and the squared partial correlation with
#' their Monte Carlo intervals. `SE` is the square root of the slope block
#' of `omega`, the sampling covariance of the result's `type`: for the HC
#' types that of `sandwich::vcovHC(fit, type)`, for `"normal"` `vcov(fit)`,
#' for the cluster-robust types `sandwich::vcovCL()` (CR0, CR1) or
#' `clubSandwich::vcovCR(type = "CR2")`. `as.data.frame()` also gives the t
#' interval b +/- t(df) SE, with degrees of freedom by the type: n - k - 1
#' for the HC types and normal theory; G - 1 for CR0 and CR1 with G
#' clusters; for CR2 the Satterthwaite degrees of freedom of each slope, as
#' `clubSandwich::conf_int(fit, vcov = "CR2")` has them; for results pooled
#' over imputations, the Barnard and Rubin (1999) degrees of freedom, as
#' `mice::pool()` has them. The note names the rule and the df. The other
#' intervals are percentile intervals of the result's draws, those of
#' [confint()]; sr-squared's are the quantiles of the squared draws of the
#' semipartial correlation (not the squares of its bounds, which would be
#' wrong when the interval contains 0). R-squared and adjusted R-squared,
#' 1 - (1 - R-squared)(n - 1) / (n - k - 1), are two estimates of the same
#' population R-squared; the draws of R-squared are already adjusted for
#' the slopes each was fitted with (see [mc_standardized()]), so the two
#' share one interval, that of R-squared.
#'
#' With `blocks`, block j adds R^2(blocks 1..j) - R^2(blocks 1..j-1), the
#' R-squared of nested regressions computed from each draw's covariance
#' matrix, as [mc_delta_rsq()] with `type = "hierarchical"` gives them (with
#' all their methods); the blocks, in the order they enter, must together
#' hold every regressor once.
#'
#' For other results the statistics that every term has (the general and
#' conditional dominance weights of each regressor, say) stand side by
#' side, a column each, and the other kinds (differences, effects, the
#' R-squared of each equation of a path model) follow under headings of
#' their own.
#'
#' @param res A result of [mc_standardized()] or of a function built on it
#'   ([mc_delta_rsq()], [mc_differences()], [mc_dominance()],
#'   [mc_relative_weights()], [mc_paths()], [mc_moderation()],
#'   [mc_function()]).
#' @param level Confidence level of the intervals, a single number.
#' @param blocks `NULL`, or for a regression a named list of blocks of
#'   regressors in the order they enter a hierarchical regression, each given
#'   by names among `res$regressors`, by the names of terms (a factor by its
#'   name: all its dummies) or by positions.
#' @return An object of class `"mc_table"`: a list with `coefficients` (a
#'   data frame, a row per row of the table: `section`, the heading the row
#'   stands under (`NA` for none), `term`, `printed` (the term as the table
#'   prints it: a path model's slope as an arrow from predictor to outcome),
#'   `kind` (the kind of statistic of a
#'   row under a heading, `NA` for a row of the columns' own kinds), `units`
#'   (whether the row's statistics are in the data's units), then each
#'   column's statistic with its `.low` and `.high` bounds: for a regression
#'   `b`, `se` (the standard error of `b`, without bounds), `betastar`,
#'   `sr2` and `pcorsq`; else the kinds side by side, or `estimate` for
#'   one column), `columns` (a data frame: `code`, the column's statistic
#'   in `coefficients`, `kind`, the kind it shows (`"estimate"` for
#'   several), `interval`, whether its bounds are shown), `model` (a data
#'   frame: `group`, the row's label, `estimate`, `conf.low`, `conf.high`;
#'   R-squared, adjusted R-squared and the blocks' changes of a regression,
#'   else no rows), `level`, `type`, `df` (of each slope's t interval) and
#'   `df_rule`, `n`, `k`, `draws`, `outcome`, `clusters` (the number of
#'   clusters, or `NULL`), `caption`, `facts` (what the note says of the
#'   sample: `missing`, `rows`, `dropped`, `imputations`, and under FIML
#'   `variables` with the rows each misses, `patterns`, `auxiliary`,
#'   `effective_n`) and `scale` (a path model's, else `NULL`). It has
#'   methods for `print()` (as text, markdown, LaTeX or HTML), `format()`
#'   (the table as printed, a character data frame) and `as.data.frame()`
#'   (one row per statistic: `term`, `group` (the kind of statistic, as in
#'   [tidy()] of a result), `estimate`, `std.error` (that of `b`, else
#'   missing), `conf.low`, `conf.high`, `interval`).
#' @references
#' American Psychological Association. (2020). *Publication manual of the
#' American Psychological Association* (7th ed.).
#'
#' Barnard, J., & Rubin, D. B. (1999). Small-sample degrees of freedom with
#' multiple imputation. *Biometrika*, 86, 948-955.
#'
#' For a result by group ([mc_group_methods]) the table is each group's
#' table, as above, with the differences between groups after them: an
#' object of class `"mc_group_table"` (`groups`, the tables; `differences`,
#' a data frame with `group`, the difference, `term`, `kind`, `estimate`,
#' `conf.low` and `conf.high`), whose `as.data.frame()` has the groups'
#' rows with the group in a `group` column first (and the kind of
#' statistic, which a single table's `group` column holds, in `kind`).
#' @seealso [mc_table_docx()] for a Word document of the table.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 5000,
#'                        seed = 1, level = 0.95)
#' tab <- mc_table(res, blocks = list(weight = "wt", engine = c("hp", "qsec")))
#' tab
#' as.data.frame(tab)
#' print(tab, format = "markdown")
#' print(mc_table(mc_dominance(res)), format = "latex")
mc_table <- function(res, level = 0.95, blocks = NULL) {
  if (inherits(res, "mc_groups")) return(group_tables(res, level, blocks))
  check_result(res)
  regression <- is_regression(res)
  if (!is.null(blocks) && !regression) {
    stop("`blocks` apply to a regression of mc_standardized(); `res` holds ", res$title, ".",
         call. = FALSE)
  }
  check_interval_level(res, level)
  changes <- if (!is.null(blocks)) {
    mc_delta_rsq(res, blocks = blocks, type = "hierarchical")
  }
  body <- if (regression) regression_body(res, level) else statistics_body(res, level)
  structure(list(
    coefficients = body$rows, columns = body$columns,
    model = if (regression) rbind(model_rows(res, level), if (!is.null(changes)) block_rows(changes, level))
            else data.frame(group = character(0), estimate = numeric(0), conf.low = numeric(0),
                            conf.high = numeric(0)),
    level = level, type = res$type, df = res$df$slopes, df_rule = res$df$rule, n = res$n,
    k = res$k, draws = nrow(res$draws), outcome = res$outcome, clusters = res$clusters,
    caption = table_caption(res), facts = sample_facts(res),
    scale = if (!is.null(res$paths)) res$paths$scale
  ), class = "mc_table")
}

# A regression's own result: the standardized statistics of every regressor
# and R-squared, no statistic derived from them.
is_regression <- function(res) {
  is.null(res$paths) && setequal(unique(res$labels$kind), c("betastar", "rsq", "spcor", "pcorsq"))
}

## step: the rows -----------------------------------------------------------

# The kinds of statistic the table of a regression gives each regressor, in
# the order of its columns after the raw slope and its standard error.
table_kinds <- c("betastar", "sr2", "pcorsq")

# A row per regressor: b, its t interval and standard error, then each of
# table_kinds with its bounds, found by kind and term in the result's labels.
regression_body <- function(res, level) {
  names <- res$regressors
  slopes <- seq_len(res$k)
  se <- sqrt(diag(res$omega)[slopes])
  b <- res$theta[slopes]
  half <- stats::qt((1 + level) / 2, res$df$slopes) * se
  mc <- function(kind) {
    # sr2, the square of the semipartial correlation, as confint() has it
    square_of <- kinds[[kind]]$square_of
    columns <- statistics_of_kind(res$labels, if (is.null(square_of)) kind else square_of, names)
    chosen <- chosen_statistics(res, of_columns(columns, !is.null(square_of)))
    bounds <- result_bounds(chosen$result, level, chosen$columns)
    stats::setNames(data.frame(unname(chosen$result$coefficients[chosen$columns]),
                               unname(bounds[, 1]), unname(bounds[, 2])),
                    paste0(kind, c("", ".low", ".high")))
  }
  rows <- cbind(
    data.frame(section = NA_character_, term = names, printed = names, kind = NA_character_,
               units = FALSE,
               b = unname(b),
               b.low = unname(b - half), b.high = unname(b + half), se = unname(se)),
    do.call(cbind, lapply(table_kinds, mc)))
  rownames(rows) <- NULL
  list(rows = rows, columns = data.frame(code = c("b", "se", table_kinds),
                                         kind = c("b", "se", table_kinds),
                                         interval = c(FALSE, FALSE, TRUE, TRUE, TRUE)))
}

# The order of the headings of a table's kinds: a path model's slopes before
# its effects, the R-squared of its equations last; others in the order of
# the result.
section_order <- c("betastar", "indirect", "total indirect", "direct", "total",
                   "proportion mediated", "rsq")

# The column a difference stands in, when its statistic has one.
difference_of <- c(`betastar difference` = "betastar", `gdw difference` = "gdw",
                   `rw difference` = "rw", `simple slope difference` = "simple slope")

# The statistics of any result: the kinds that every term of the first kind
# has, a column each (the general and conditional dominance weights); the
# other kinds in rows under a heading each, in the column of what they are
# differences of, else the first. A table of one column heads every kind
# (where there are several) and shows them in the order of section_order.
statistics_body <- function(res, level) {
  bounds <- result_bounds(res, level)
  labels <- res$labels
  kinds_of <- unique(labels$kind)
  terms_of <- function(kind) labels$term[labels$kind == kind]
  # a path model's slopes and effects have terms of their own
  grid <- if (is.null(res$paths)) {
    Filter(function(kind) identical(terms_of(kind), terms_of(kinds_of[1])), kinds_of)
  }
  if (length(grid) <= 1) {
    grid <- character(0)
    kinds_of <- kinds_of[order(match(kinds_of, section_order), seq_along(kinds_of))]
  }
  columns <- if (length(grid) > 0) grid else "estimate"
  cell <- function(rows, column) {
    stats::setNames(data.frame(unname(res$coefficients[rows]), unname(bounds[rows, 1]),
                               unname(bounds[rows, 2])),
                    paste0(column, c("", ".low", ".high")))
  }
  empty <- function(n, column) {
    stats::setNames(data.frame(rep(NA_real_, n), NA_real_, NA_real_),
                    paste0(column, c("", ".low", ".high")))
  }
  units <- statistics_in_units(res)
  # a path model's slopes as arrows from predictor to outcome, as drawn
  printed <- labels$term
  if (!is.null(res$paths)) {
    table <- res$paths$table
    slope <- table$op == "~"
    printed[slope] <- paste(table$rhs[slope], "->", table$lhs[slope])
  }
  block <- function(kind, section, in_column) {
    rows <- which(labels$kind == kind)
    parts <- lapply(columns, function(column) {
      if (column == in_column) cell(rows, column) else empty(length(rows), column)
    })
    do.call(cbind, c(list(data.frame(section = section, term = labels$term[rows],
                                     printed = printed[rows], kind = kind, units = units[rows])),
                     parts))
  }
  grid_rows <- if (length(grid) > 0) {
    first <- which(labels$kind == grid[1])
    do.call(cbind, c(list(data.frame(section = NA_character_, term = labels$term[first],
                                     printed = printed[first], kind = NA_character_,
                                     units = units[first])),
                     lapply(grid, function(kind) cell(which(labels$kind == kind), kind))))
  }
  others <- setdiff(kinds_of, grid)
  headed <- length(grid) > 0 || length(others) > 1
  other_rows <- lapply(others, function(kind) {
    column <- if (length(grid) == 0) "estimate" else
      if (!is.na(difference_of[kind]) && difference_of[[kind]] %in% grid) difference_of[[kind]]
      else grid[1]
    block(kind, if (headed) kind else NA_character_, column)
  })
  rows <- do.call(rbind, c(list(grid_rows), other_rows))
  rownames(rows) <- NULL
  # a single kind heads its column by its symbol, where it has one
  single <- length(grid) == 0 && length(others) == 1 && base_kind(others) %in% names(table_symbols)
  list(rows = rows,
       columns = data.frame(code = columns,
                            kind = if (length(grid) > 0) grid else if (single) others else
                              "estimate",
                            interval = TRUE))
}

# R-squared and adjusted R-squared, two estimates of the same population
# R-squared: the draws of R-squared are already adjusted for the slopes (see
# adjusted_rsq()), so both rows share their interval.
model_rows <- function(res, level) {
  column <- statistics_of_kind(res$labels, "rsq")
  rsq <- c(res$coefficients[[column]], result_bounds(res, level, column))
  adjusted <- adjusted_rsq(rsq[1], rsq_sample_size(res), res$k)
  data.frame(group = c("R-squared", "adjusted R-squared"),
             estimate = c(rsq[1], adjusted), conf.low = rsq[c(2, 2)],
             conf.high = rsq[c(3, 3)])
}

# The R-squared change of each block over the blocks before it, from the
# result of mc_delta_rsq(type = "hierarchical").
block_rows <- function(changes, level) {
  bounds <- result_bounds(changes, level)
  data.frame(group = paste("R-squared change:", changes$labels$term),
             estimate = unname(changes$coefficients), conf.low = unname(bounds[, 1]),
             conf.high = unname(bounds[, 2]))
}

# What the note says of the sample: its size and how missing values were
# handled (rows dropped; or under FIML the rows used, each variable's rows
# missing and the patterns; or the imputations pooled).
sample_facts <- function(res) {
  md <- res$missing_data
  facts <- list(missing = if (!is.null(md)) "fiml" else if (!is.null(res$pooling)) "imputation"
                else "listwise",
                rows = res$n, dropped = res$na_dropped, imputations = res$pooling$m)
  if (!is.null(md)) {
    shares <- md$share[md$share > 0]
    facts$variables <- stats::setNames(as.integer(round(shares * md$rows)), names(shares))
    facts$patterns <- md$patterns
    facts$auxiliary <- md$auxiliary
    facts$effective_n <- md$effective_n
  }
  facts
}

## step: the methods --------------------------------------------------------

#' @rdname mc_table
#' @param x A result of `mc_table()`.
#' @param row.names,optional Not used; for compatibility with the generic.
#' @param ... Not used.
#' @export
as.data.frame.mc_table <- function(x, row.names = NULL, optional = FALSE, ...) {
  co <- x$coefficients
  cells <- table_cells(x)
  value <- function(suffix) {
    vapply(seq_len(nrow(cells)), function(i) co[[paste0(cells$code[i], suffix)]][cells$row[i]], 0)
  }
  out <- data.frame(term = co$term[cells$row], group = cells$kind, estimate = value(""),
                    std.error = ifelse(cells$code == "b", co$se[cells$row], NA_real_),
                    conf.low = value(".low"), conf.high = value(".high"),
                    interval = ifelse(cells$code == "b", "t", "Monte Carlo"))
  out <- out[!is.na(out$estimate), ]
  model <- x$model
  if (nrow(model) > 0) {
    out <- rbind(out, data.frame(term = "(model)", group = model$group,
                                 estimate = model$estimate, std.error = NA_real_,
                                 conf.low = model$conf.low, conf.high = model$conf.high,
                                 interval = "Monte Carlo"))
  }
  rownames(out) <- NULL
  out
}

# Every cell of the table that holds a statistic: its row, the column's
# code and the statistic's kind (the row's, else the column's), without
# the standard error, which belongs to b; in the order of the rows.
table_cells <- function(x) {
  co <- x$coefficients
  columns <- x$columns[x$columns$code != "se", ]
  grid <- expand.grid(column = seq_len(nrow(columns)), row = seq_len(nrow(co)))
  kind <- ifelse(is.na(co$kind[grid$row]), columns$kind[grid$column], co$kind[grid$row])
  data.frame(row = grid$row, code = columns$code[grid$column], kind = kind)
}

#' @rdname mc_table
#' @param digits Decimals of the statistics, 3 by default, by the rule that
#'   print() of a result follows too: a standardized statistic has `digits`
#'   decimals, a value that is not 0 but would show as 0 is written `<.001`
#'   (`>-.001` below 0) and one inside (-1, 1) that would show as 1 is
#'   written `>.999`, without the leading zero where the statistic cannot
#'   exceed 1; a statistic in the data's units (`b` and its `SE`, a function
#'   of the model, a path model's effects on the data's scale) has, in each
#'   column, the decimals that give `digits` significant digits to the
#'   median of them (at least `digits`), so that a column has one number of
#'   decimals.
#' @param format `"text"` for the console (Unicode symbols where the
#'   session's locale has them, else their names: `beta*`, `sr2`), or
#'   `"markdown"`, `"latex"` (booktabs rules, symbols in math mode, the note
#'   in a `minipage` under the table) or `"html"` (the note in the table's
#'   footer); `"word"`, for `format()` only, the Unicode cells
#'   [mc_table_docx()] writes.
#' @export
format.mc_table <- function(x, digits = 3, format = c("text", "markdown", "latex", "html", "word"),
                            ...) {
  digits <- check_digits(digits)
  format <- check_choice(format, c("text", "markdown", "latex", "html", "word"), "format")
  co <- x$coefficients
  columns <- x$columns
  units <- cell_units(x)
  shown <- lapply(seq_len(nrow(columns)), function(j) {
    code <- columns$code[j]
    if (code == "se") return(column_text(co$se, NULL, NULL, TRUE, digits, FALSE, co$b))
    bounded <- bounded_kind(units$kind[, j]) & !units$units[, j]
    column_text(co[[code]], if (columns$interval[j]) co[[paste0(code, ".low")]],
                if (columns$interval[j]) co[[paste0(code, ".high")]], units$units[, j], digits,
                bounded, if (code == "b") co$se)
  })
  shown <- lapply(shown, escape_cells, format = format)
  terms <- escape_cells(term_text(co$printed, format), format)
  headed <- !is.na(co$section)
  starts <- headed & !duplicated(co$section)
  out <- data.frame(c(terms), shown, stringsAsFactors = FALSE)
  names(out) <- c(if (!is.null(x$scale)) "Path" else "Term",
                  column_headings(columns, x$level, format))
  if (!any(headed)) return(out)
  # a heading row above each section, its terms indented
  out[[1]][headed] <- paste0(indent_text(format), out[[1]][headed])
  heading <- as.data.frame(matrix("", sum(starts), ncol(out), dimnames = list(NULL, names(out))),
                           stringsAsFactors = FALSE)
  heading[[1]] <- section_text(co$section[starts], format)
  at <- c(seq_len(nrow(out)), which(starts) - 0.5)
  out <- rbind(out, heading)[order(at), ]
  rownames(out) <- NULL
  attr(out, "headings") <- which(sort(at) %% 1 != 0)
  out
}

#' @rdname mc_table
#' @export
print.mc_table <- function(x, digits = 3, format = c("text", "markdown", "latex", "html"), ...) {
  format <- check_choice(format, c("text", "markdown", "latex", "html"), "format")
  shown <- format.mc_table(x, digits, format)
  caption <- escape_cells(x$caption, format)
  note <- table_note(x, format, digits)
  lines <- switch(format,
    text = text_table(shown, caption, note),
    markdown = markdown_table(shown, caption, note),
    latex = latex_table(shown, caption, note),
    html = html_table(shown, caption, note))
  cat(lines, sep = "\n")
  invisible(x)
}

## step: the cells ----------------------------------------------------------

# The statistics that cannot exceed 1 in absolute value, printed without a
# leading zero: R-squared and its changes, (squared) semipartial and squared
# partial correlations, and the shares of R-squared and their differences.
bounded_kinds <- c("rsq", "spcor", "sr2", "pcorsq", "delta rsq", "gdw", "cdw", "rw",
                   "gdw difference", "rw difference")

bounded_kind <- function(kind) !is.na(kind) & base_kind(kind) %in% bounded_kinds

# Per cell (a row per row of the table, a column per column) its kind and
# whether it is in the data's units: b and its SE, and the rows the result
# marks (statistics_in_units()).
cell_units <- function(x) {
  co <- x$coefficients
  kind <- matrix(vapply(x$columns$kind, function(k) ifelse(is.na(co$kind), k, co$kind),
                        character(nrow(co))), nrow(co))
  list(kind = kind, units = matrix(kind %in% c("b", "se") | co$units, nrow(co)))
}

# One column's cells: "estimate [low, high]", or the estimate alone
# without bounds; empty where a row has no statistic in the column. Values
# in units share one number of decimals, those that give `digits`
# significant digits to the median of their rows' scales (the larger of the
# estimate and `scale`, b's standard error beside b); the others have
# `digits`; those `bounded` lose their leading zero.
column_text <- function(estimate, low, high, units, digits, bounded, scale = NULL) {
  present <- !is.na(estimate)
  reference <- pmax(abs(estimate), if (is.null(scale)) 0 else abs(scale), na.rm = TRUE)
  decimals <- if (any(units & present)) {
    row_decimals(stats::median(reference[units & present]), digits, units = TRUE)
  } else digits
  number <- function(v) {
    out <- character(length(v))
    out[units] <- format_fixed(v[units], decimals, digits, units = TRUE)
    out[!units] <- format_fixed(v[!units], digits, digits)
    out[bounded] <- drop_leading_zero(out[bounded])
    out
  }
  text <- number(estimate)
  if (!is.null(low)) text <- sprintf("%s [%s, %s]", text, number(low), number(high))
  text[!present] <- ""
  text
}

# ".835" for "0.835", "-.12" for "-0.12", "<.001" for "<0.001".
drop_leading_zero <- function(text) sub("^([<>]?-?)0\\.", "\\1.", text)

## step: the symbols --------------------------------------------------------

# The symbol of each kind of statistic as journals print it: in Unicode
# (text, HTML, Word), in ASCII (text where the locale has no Unicode), in
# markdown (italic letters) and in LaTeX (math mode). A kind not listed is
# headed by its words.
table_symbols <- list(
  b = c(unicode = "b", ascii = "b", markdown = "*b*", latex = "$b$"),
  se = c(unicode = "SE", ascii = "SE", markdown = "*SE*", latex = "$\\mathit{SE}$"),
  betastar = c(unicode = "\u03b2", ascii = "beta*", markdown = "\u03b2", latex = "$\\beta$"),
  rsq = c(unicode = "R\u00b2", ascii = "R2", markdown = "*R*\u00b2", latex = "$R^2$"),
  spcor = c(unicode = "sr", ascii = "sr", markdown = "*sr*", latex = "$\\mathit{sr}$"),
  sr2 = c(unicode = "sr\u00b2", ascii = "sr2", markdown = "*sr*\u00b2",
          latex = "$\\mathit{sr}^2$"),
  pcorsq = c(unicode = "pr\u00b2", ascii = "pr2", markdown = "*pr*\u00b2",
             latex = "$\\mathit{pr}^2$"),
  `delta rsq` = c(unicode = "\u0394R\u00b2", ascii = "delta R2", markdown = "\u0394*R*\u00b2",
                  latex = "$\\Delta R^2$"),
  `betastar difference` = c(unicode = "\u0394\u03b2", ascii = "beta* difference",
                            markdown = "\u0394\u03b2", latex = "$\\Delta\\beta$"),
  gdw = c(unicode = "GDW", ascii = "GDW", markdown = "GDW", latex = "GDW"),
  cdw = c(unicode = "CDW", ascii = "CDW", markdown = "CDW", latex = "CDW"),
  rw = c(unicode = "RW", ascii = "RW", markdown = "RW", latex = "RW"),
  estimate = c(unicode = "Estimate", ascii = "Estimate", markdown = "Estimate",
               latex = "Estimate"))

# Which set of symbols a format takes; text has Unicode only where the
# session's locale does.
symbol_set <- function(format) {
  switch(format, latex = "latex", markdown = "markdown", html = "markdown",
         word = "unicode", text = if (isTRUE(l10n_info()[["UTF-8"]])) "unicode" else "ascii")
}

# The symbol of each kind in `format`: "CDW(2)" for "cdw(2)"; the words of a
# kind without one.
kind_symbol <- function(kind, format) {
  set <- symbol_set(format)
  out <- vapply(kind, function(k) {
    symbol <- table_symbols[[base_kind(k)]]
    if (is.null(symbol)) return(capitalized(kind_words(k)))
    paste0(symbol[[set]], size_suffix(k))
  }, "", USE.NAMES = FALSE)
  if (format == "html") markdown_to_html(out) else out
}

capitalized <- function(text) paste0(toupper(substring(text, 1, 1)), substring(text, 2))

markdown_to_html <- function(text) gsub("\\*([^*]+)\\*", "<i>\\1</i>", text)

# "beta [95% CI]" for a column with its interval.
column_headings <- function(columns, level, format) {
  ci <- paste0(" [", format(100 * level, digits = 10), if (format == "latex") "\\%" else "%",
               " CI]")
  paste0(kind_symbol(columns$kind, format), ifelse(columns$interval, ci, ""))
}

# The headings of the sections: the plural of the kind's words with its
# symbol, R-squared by its symbol alone.
section_titles <- c(betastar = "Standardized slopes", indirect = "Specific indirect effects",
                    `total indirect` = "Total indirect effects", direct = "Direct effects",
                    total = "Total effects", `simple slope` = "Simple slopes",
                    `simple slope difference` = "Differences of simple slopes",
                    `betastar difference` = "Differences of standardized slopes",
                    `gdw difference` = "Differences of general dominance weights",
                    `rw` = "Relative weights", `rw difference` = "Differences of relative weights",
                    `function` = "Functions of the model")

section_text <- function(kind, format) {
  words <- ifelse(kind %in% names(section_titles), section_titles[kind],
                  capitalized(kind_words(kind)))
  symbol <- kind %in% names(table_symbols)
  title <- ifelse(kind == "rsq", kind_symbol("rsq", format),
                  ifelse(symbol, paste0(words, " (", kind_symbol(kind, format), ")"), words))
  # italic, but for a title that holds a symbol's italic letters (R-squared)
  plain <- !grepl("*", title, fixed = TRUE) & !grepl("<i>", title, fixed = TRUE)
  switch(format, markdown = ifelse(plain, paste0("*", title, "*"), title),
         html = ifelse(plain, paste0("<i>", title, "</i>"), title),
         latex = paste0("\\textit{", title, "}"), title)
}

indent_text <- function(format) {
  switch(format, latex = "\\quad ", html = "&emsp;", markdown = "&emsp;", "  ")
}

# Terms with arrows: "x -> m" as "x \u2192 m" (or $\rightarrow$).
term_text <- function(term, format) {
  arrow <- switch(symbol_set(format), ascii = "->", latex = "\001", "\u2192")
  gsub(" -> ", paste0(" ", arrow, " "), term, fixed = TRUE)
}

# Text made safe for `format`: LaTeX's special characters escaped (the
# arrow marked by term_text() and "<", ">" in math), HTML's entities,
# markdown's bars.
escape_cells <- function(text, format) {
  switch(format,
    latex = {
      text <- gsub("\\", "\002", text, fixed = TRUE)
      text <- gsub("([&%$#_{}])", "\\\\\\1", text)
      text <- gsub("~", "\\\\textasciitilde{}", text)
      text <- gsub("^", "\\\\textasciicircum{}", text, fixed = TRUE)
      text <- gsub("([<>])", "$\\1$", text)
      text <- gsub("\002", "\\textbackslash{}", text, fixed = TRUE)
      gsub("\001", "$\\rightarrow$", text, fixed = TRUE)
    },
    html = {
      text <- gsub("&", "&amp;", text, fixed = TRUE)
      text <- gsub("<", "&lt;", text, fixed = TRUE)
      gsub(">", "&gt;", text, fixed = TRUE)
    },
    markdown = gsub("|", "\\|", text, fixed = TRUE),
    text)
}

## step: the note -----------------------------------------------------------

# The note under the table, in `format`: the sample and its missing
# values, the model's statistics, the symbols and the intervals. Symbols
# are written {code} and filled in by fill_symbols(); numbers by the rule.
table_note <- function(x, format = "text", digits = 3) {
  pieces <- c(sample_note(x), model_note(x, digits), symbols_note(x), interval_note(x))
  paste(fill_symbols(pieces, format), collapse = " ")
}

sample_note <- function(x) {
  f <- x$facts
  size <- paste0("n = ", count_text(f$rows),
                 if (!is.null(x$clusters)) paste(" in", count_text(x$clusters), "clusters"))
  rows <- function(count) paste0(count_text(count), " row", if (count == 1) "" else "s")
  missing <- switch(f$missing,
    fiml = paste0(
      "Missing values by full-information maximum likelihood over all ", rows(f$rows), ": ",
      if (length(f$variables) == 0) "none missing" else
        paste(names(f$variables), "missing on", vapply(f$variables, rows, ""), collapse = ", "),
      " (", count_text(f$patterns), " pattern", if (f$patterns == 1) "" else "s",
      if (length(f$auxiliary) > 0) paste0("; auxiliary: ", paste(f$auxiliary, collapse = ", ")),
      "); the adjustment of {rsq} by the effective n = ", format(f$effective_n, digits = 4),
      if (f$dropped > 0) paste0("; ", rows(f$dropped), " without any observed value dropped"),
      "."),
    imputation = paste0("Pooled over ", f$imputations, " imputations by Rubin's rules."),
    listwise = if (f$dropped > 0) {
      paste0("Listwise deletion: ", rows(f$dropped), " with missing values dropped.")
    })
  c(paste0(size, "."), missing)
}

# R-squared with its interval and adjusted R-squared, and the change of each
# block, of a regression.
model_note <- function(x, digits) {
  model <- x$model
  if (nrow(model) == 0) return(NULL)
  value <- function(i) {
    drop_leading_zero(format_fixed(c(model$estimate[i], model$conf.low[i], model$conf.high[i]),
                                   digits, digits))
  }
  level <- paste0(format(100 * x$level, digits = 10), "% CI")
  rsq <- value(1)
  text <- sprintf("{rsq} = %s, %s [%s, %s]; adjusted {rsq} = %s (the draws of {rsq} are adjusted already, so its interval serves both).",
                  rsq[1], level, rsq[2], rsq[3], value(2)[1])
  blocks <- which(startsWith(model$group, "R-squared change: "))
  if (length(blocks) > 0) {
    text <- c(text, paste0("{delta rsq} of the blocks in order: ", paste(vapply(blocks, function(i) {
      v <- value(i)
      sprintf("%s %s [%s, %s]", sub("R-squared change: ", "", model$group[i], fixed = TRUE),
              v[1], v[2], v[3])
    }, ""), collapse = "; "), "."))
  }
  text
}

# The words of each symbol the columns show.
symbols_note <- function(x) {
  shown <- unique(c(x$columns$kind, x$coefficients$kind[!is.na(x$coefficients$kind)]))
  shown <- shown[base_kind(shown) %in% names(table_symbols) & shown != "estimate"]
  if ("b" %in% shown) {
    df <- if (length(unique(round(x$df, 1))) == 1) format(x$df[1], digits = 4) else
      paste0(format(min(x$df), digits = 3), " to ", format(max(x$df), digits = 3))
    rule <- c(residual = "n - k - 1", clusters = "G - 1, for G clusters",
              satterthwaite = "Satterthwaite, as for CR2 in clubSandwich",
              `barnard-rubin` = "Barnard and Rubin, pooled over imputations")[[x$df_rule]]
    b <- paste0("{b} = raw slope, {se} = its ", estimators[[x$type]]$label,
                " standard error (its t interval in as.data.frame(): df = ", df, ": ", rule, ")")
  }
  words <- vapply(setdiff(unique(base_kind(shown)), c("b", "se")), function(kind) {
    paste0("{", kind, "}", if (kind == "cdw") "(s)", " = ", kinds[[kind]]$words,
           if (kind == "cdw") " in models of s terms")
  }, "")
  all <- c(if ("b" %in% shown) b, words)
  if (length(all) > 0) paste0(paste(all, collapse = "; "), ".")
}

interval_note <- function(x) {
  scale <- if (!is.null(x$scale)) paste0(" Effects ", path_scale_words(x$scale), ".")
  paste0("Intervals: ", format(100 * x$level, digits = 10),
         "% Monte Carlo percentile intervals from ", count_text(x$draws), " draws (",
         estimators[[x$type]]$label, " sampling covariance).", scale)
}

path_scale_words <- function(scale) {
  switch(scale, standardized = "completely standardized",
         outcome = "standardized on the outcome", raw = "in the data's units")
}

# `text` with each {code} replaced by the kind's symbol in `format`, the
# rest escaped for it.
fill_symbols <- function(text, format) {
  vapply(text, function(t) {
    parts <- regmatches(t, gregexpr("\\{[^}]+\\}", t), invert = NA)[[1]]
    symbol <- grepl("^\\{.*\\}$", parts)
    parts[symbol] <- kind_symbol(gsub("[{}]", "", parts[symbol]), format)
    parts[!symbol] <- escape_cells(term_text(parts[!symbol], format), format)
    paste(parts, collapse = "")
  }, "", USE.NAMES = FALSE)
}

# "Regression of mpg on wt, hp and qsec", as the table's title, or what a
# derived result holds "in the regression of ..."; a path model's equations.
table_caption <- function(res) {
  if (!is.null(res$paths)) {
    return(sprintf("Effects of the %s", system_words(res$paths)))
  }
  regressors <- res$regressors
  listed <- if (length(regressors) == 1) regressors else
    paste(paste(regressors[-length(regressors)], collapse = ", "), "and",
          regressors[length(regressors)])
  regression <- sprintf("regression of %s on %s", res$outcome, listed)
  if (is_regression(res)) capitalized(regression) else
    paste0(capitalized(res$title), ", in the ", regression)
}

## step: the formats --------------------------------------------------------

# The table at the console: its caption, the columns that fit the width
# beside the terms (the others in further blocks), then the note.
text_table <- function(shown, caption, note) {
  width <- console_width()
  c(strwrap(caption, width = width), "",
    stacked_lines(shown[1], shown[-1], width, spanning = attr(shown, "headings")), "",
    strwrap(paste("Note.", note), width = width))
}

# A pipe table with its caption above ("Table: "), the note below it.
markdown_table <- function(shown, caption, note) {
  row <- function(cells) paste0("| ", paste(cells, collapse = " | "), " |")
  c(paste("Table:", caption), "", row(names(shown)),
    paste0("|", paste(c(":--", rep(":-:", ncol(shown) - 1)), collapse = "|"), "|"),
    vapply(seq_len(nrow(shown)), function(i) row(unlist(shown[i, ])), ""), "",
    paste("*Note.*", note))
}

# A booktabs table (top, middle and bottom rules, none between columns)
# with its caption above and the note in a minipage under it.
latex_table <- function(shown, caption, note) {
  headings <- attr(shown, "headings")
  body <- vapply(seq_len(nrow(shown)), function(i) {
    if (i %in% headings) {
      sprintf("\\multicolumn{%d}{l}{%s} \\\\", ncol(shown), shown[i, 1])
    } else paste(paste(unlist(shown[i, ]), collapse = " & "), "\\\\")
  }, "")
  c("\\begin{table}[!htbp]", "\\centering", paste0("\\caption{", caption, "}"),
    paste0("\\begin{tabular}{l", strrep("c", ncol(shown) - 1), "}"), "\\toprule",
    paste(paste(names(shown), collapse = " & "), "\\\\"), "\\midrule", body, "\\bottomrule",
    "\\end{tabular}", "\\par\\smallskip",
    paste0("\\begin{minipage}{\\linewidth}\\footnotesize\\textit{Note.} ", note,
           "\\end{minipage}"),
    "\\end{table}")
}

# An HTML table with its caption, the note in its footer.
html_table <- function(shown, caption, note) {
  headings <- attr(shown, "headings")
  cells <- function(values, tag) {
    align <- c("left", rep("center", length(values) - 1))
    paste0("<tr>", paste0("<", tag, " style=\"text-align:", align, "\">", values, "</", tag, ">",
                          collapse = ""), "</tr>")
  }
  body <- vapply(seq_len(nrow(shown)), function(i) {
    if (i %in% headings) {
      sprintf("<tr><td colspan=\"%d\" style=\"text-align:left\">%s</td></tr>", ncol(shown),
              shown[i, 1])
    } else cells(unlist(shown[i, ]), "td")
  }, "")
  c("<table>", paste0("<caption>", caption, "</caption>"),
    paste0("<thead>", cells(names(shown), "th"), "</thead>"), "<tbody>", body, "</tbody>",
    sprintf("<tfoot><tr><td colspan=\"%d\"><i>Note.</i> %s</td></tr></tfoot>", ncol(shown), note),
    "</table>")
}

# The lines of a table at most `width` characters wide: the columns of
# `values` (a character data frame) in blocks of as many as fit beside the
# label columns of `labels`, which every block repeats. Labels too wide to
# leave room for the widest column are joined and wrapped at spaces over
# several lines; a line is wider than `width` only where a single word or
# cell is. The rows `spanning` (headings of sections, their cells empty)
# have their label alone, which may run over the cells' columns. The cells
# are flush left, or with `right` flush right.
stacked_lines <- function(labels, values, width, right = FALSE, spanning = integer(0)) {
  columns <- function(df) lapply(names(df), function(name) c(name, as.character(df[[name]])))
  cells <- columns(values)
  cell_widths <- vapply(cells, function(v) max(text_width(v)), 0)
  span <- spanning + 1
  widest <- function(text) max(text_width(if (length(span) > 0) text[-span] else text))
  label_rows <- as.list(do.call(paste, lapply(columns(labels), function(v) pad_text(v, widest(v)))))
  label_width <- widest(unlist(label_rows))
  if (label_width + 1 + max(cell_widths) > width) {
    room <- max(8, width - 1 - max(cell_widths))
    label_rows <- lapply(do.call(paste, columns(labels)), strwrap, width = room + 1)
    label_width <- max(text_width(unlist(label_rows[setdiff(seq_along(label_rows), span)])))
  }
  blocks <- split(seq_along(cells), column_blocks(cell_widths, width - label_width))
  lines <- lapply(blocks, function(block) {
    row_text <- do.call(paste, lapply(cells[block], pad_text, right = right))
    unlist(Map(function(label, text, alone) {
      if (alone) return(label)
      paste(pad_text(label, label_width), c(text, rep(strrep(" ", text_width(text)),
                                                      length(label) - 1)))
    }, label_rows, row_text, seq_along(label_rows) %in% span))
  })
  sub(" +$", "", unlist(Map(c, c(list(NULL), rep(list(""), length(lines) - 1)), lines)))
}

# Which block each column goes into: as many columns of `widths` as fit
# into `room` characters (with a space before each), at least one a block.
column_blocks <- function(widths, room) {
  block <- integer(length(widths))
  used <- 0
  current <- 1L
  for (i in seq_along(widths)) {
    if (used > 0 && used + 1 + widths[i] > room) {
      current <- current + 1L
      used <- 0
    }
    block[i] <- current
    used <- used + 1 + widths[i]
  }
  block
}

text_width <- function(text) nchar(text, type = "width")

# `text` padded with spaces to `width` (by default its widest element),
# flush left or right.
pad_text <- function(text, width = max(text_width(text)), right = FALSE) {
  fill <- strrep(" ", pmax(0, width - text_width(text)))
  if (right) paste0(fill, text) else paste0(text, fill)
}
