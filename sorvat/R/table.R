# A table for publication: per regressor the raw slope with its t interval
# under the result's covariance type, and the standardized slope, sr-squared
# and squared partial correlation with their Monte Carlo intervals; below,
# R-squared, adjusted R-squared and, for a hierarchical regression, the
# R-squared change of each block.

#' A publication table of a Monte Carlo result
#'
#' One row per regressor with the raw slope `b` and its interval, the
#' standardized slope, the squared semipartial correlation (sr-squared) and
#' the squared partial correlation with their Monte Carlo intervals; then
#' rows for the model: R-squared, adjusted R-squared and, when `blocks` are
#' given, the R-squared change of each block of a hierarchical regression.
#'
#' The interval of `b` is the t interval b +/- t(df) se(b) with the standard
#' error from the slope block of `omega`, the sampling covariance of the
#' result's `type`: for the HC types that is `sandwich::vcovHC(fit, type)`,
#' for `"normal"` it is `vcov(fit)`, for the cluster-robust types
#' `sandwich::vcovCL()` (CR0, CR1) or `clubSandwich::vcovCR(type = "CR2")`.
#' Its degrees of freedom follow the type: n - k - 1 for the HC types and
#' normal theory; G - 1 for CR0 and CR1 with G clusters; for CR2 the
#' Satterthwaite degrees of freedom of each slope, as
#' `clubSandwich::conf_int(fit, vcov = "CR2")` has them; for results pooled
#' over imputations, the Barnard and Rubin (1999) degrees of freedom, as
#' `mice::pool()` has them. The table's note names the rule and the df used.
#' The other intervals are percentile intervals of the result's draws, those
#' of [confint()] for the standardized slopes, R-squared and the squared
#' partial correlations; sr-squared's are the quantiles of the squared draws
#' of the semipartial correlation (not the squares of its bounds, which
#' would be wrong when the interval contains 0). R-squared and adjusted
#' R-squared, 1 - (1 - R-squared)(n - 1) / (n - k - 1), are two estimates of
#' the same population R-squared; the draws of R-squared are already
#' adjusted for the slopes each was fitted with (see [mc_standardized()]),
#' so the two rows share one interval, that of R-squared.
#'
#' With `blocks`, block j adds R^2(blocks 1..j) - R^2(blocks 1..j-1), the
#' R-squared of nested regressions computed from each draw's covariance
#' matrix, as [mc_delta_rsq()] with `type = "hierarchical"` gives them (with
#' all their methods); the blocks, in the order they enter, must together
#' hold every regressor once.
#'
#' @param res A result of [mc_standardized()].
#' @param level Confidence level of the intervals, a single number.
#' @param blocks `NULL`, or a named list of blocks of regressors in the order
#'   they enter a hierarchical regression, each given by names among
#'   `res$regressors` or by positions.
#' @return An object of class `"mc_table"`: a list with `coefficients` (a
#'   data frame: `term`, then `b`, `betastar`, `sr2`, `pcorsq`, each with
#'   `.low` and `.high` bounds), `model` (a data frame: `group`, the row's label,
#'   `estimate`, `conf.low`, `conf.high`), `level`, `type`, `df` (of each
#'   slope's t interval) and `df_rule`, `n`, `k`, `draws`, `outcome` and
#'   `clusters` (the number of clusters, or `NULL`). It has methods for
#'   `print()` (also as markdown, LaTeX or HTML through `knitr::kable()`), `format()` (the table as
#'   printed, a character data frame) and `as.data.frame()` (one row per
#'   statistic: `term`, `group` (the kind of statistic, as in [tidy()] of a
#'   result), `estimate`, `conf.low`, `conf.high`,
#'   `interval`).
#' @references
#' Barnard, J., & Rubin, D. B. (1999). Small-sample degrees of freedom with
#' multiple imputation. *Biometrika*, 86, 948-955.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 5000,
#'                        seed = 1, level = 0.95)
#' tab <- mc_table(res, blocks = list(weight = "wt", engine = c("hp", "qsec")))
#' tab
#' as.data.frame(tab)
#' if (requireNamespace("knitr", quietly = TRUE)) print(tab, format = "markdown")
mc_table <- function(res, level = 0.95, blocks = NULL) {
  check_result(res)
  if (inherits(res, "mc_paths") && is.null(blocks)) return(paths_table(res, level))
  if (!all(c("betastar", "rsq", "spcor", "pcorsq") %in% res$labels$kind)) {
    stop("`res` must be a result of mc_standardized() that holds the standardized slopes, ",
         "R-squared and the partial correlations; this one holds ", res$title, ".",
         call. = FALSE)
  }
  check_interval_level(res, level)
  changes <- if (!is.null(blocks)) {
    mc_delta_rsq(res, blocks = blocks, type = "hierarchical")
  }
  structure(list(
    coefficients = regressor_rows(res, level),
    model = rbind(model_rows(res, level), if (!is.null(changes)) block_rows(changes, level)),
    level = level, type = res$type, df = res$df$slopes, df_rule = res$df$rule, n = res$n,
    k = res$k, draws = nrow(res$draws), outcome = res$outcome, clusters = res$clusters
  ), class = "mc_table")
}

## step: the rows -----------------------------------------------------------

# The kinds of statistic the table gives each regressor, in the order of its
# columns after the raw slope, each headed by the vocabulary's `heading`.
table_kinds <- c("betastar", "sr2", "pcorsq")

# Estimate and bounds of each statistic of a regressor, a column each; the
# statistics are found by their kind and term in the result's labels.
regressor_rows <- function(res, level) {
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
  out <- cbind(
    data.frame(term = names, b = unname(b), b.low = unname(b - half), b.high = unname(b + half)),
    do.call(cbind, lapply(table_kinds, mc)))
  rownames(out) <- NULL
  out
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

## step: the methods --------------------------------------------------------

#' @rdname mc_table
#' @param x A result of `mc_table()`.
#' @param row.names,optional Not used; for compatibility with the generic.
#' @param ... Not used.
#' @export
as.data.frame.mc_table <- function(x, row.names = NULL, optional = FALSE, ...) {
  co <- x$coefficients
  per_regressor <- do.call(rbind, lapply(c("b", table_kinds), function(kind) {
    data.frame(term = co$term, group = kind, estimate = co[[kind]],
               conf.low = co[[paste0(kind, ".low")]], conf.high = co[[paste0(kind, ".high")]],
               interval = if (kind == "b") "t" else "Monte Carlo")
  }))
  model <- data.frame(term = "(model)", group = x$model$group,
                      estimate = x$model$estimate, conf.low = x$model$conf.low,
                      conf.high = x$model$conf.high, interval = "Monte Carlo")
  out <- rbind(per_regressor, model)
  rownames(out) <- NULL
  out
}

#' @rdname mc_table
#' @param digits Decimals of the statistics, 3 by default, by the rule that
#'   print() of a result follows too: a standardized statistic has `digits`
#'   decimals, a value that is not 0 but would show as 0 is written `<0.001`
#'   (`>-0.001` below 0) and one inside (-1, 1) that would show as 1 is
#'   written `>0.999`; the raw slope `b`, in the data's units, has the
#'   decimals that give its estimate `digits` significant digits (at least
#'   `digits`), its bounds as many.
#' @export
format.mc_table <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  ci <- paste0(" [", format(100 * x$level, digits = 10), "% CI]")
  co <- x$coefficients
  cell <- function(kind) {
    vapply(seq_len(nrow(co)), function(i) {
      format_interval(co[[kind]][i], co[[paste0(kind, ".low")]][i],
                      co[[paste0(kind, ".high")]][i], digits, units = kind == "b")
    }, "")
  }
  columns <- c("b", table_kinds)
  top <- data.frame(co$term, lapply(columns, cell), "")
  model <- x$model
  bottom <- data.frame(model$group, as.list(rep("", length(columns))),
                       vapply(seq_len(nrow(model)), function(i) {
    format_interval(model$estimate[i], model$conf.low[i], model$conf.high[i], digits)
  }, ""))
  headings <- c("b", vapply(table_kinds, function(kind) kinds[[kind]]$heading, ""), "Model")
  names(top) <- names(bottom) <- c("Term", paste0(headings, ci))
  rbind(top, bottom)
}

#' @rdname mc_table
#' @param format `"text"` for the console, or `"markdown"`, `"latex"` or
#'   `"html"` for a table from `knitr::kable()` (knitr must be installed).
#'   The text fits the console's width (`getOption("width")`, at least 40
#'   characters): the columns that do not fit beside
#'   the terms continue in further blocks, each with the terms again.
#' @export
print.mc_table <- function(x, digits = 3, format = c("text", "markdown", "latex", "html"), ...) {
  format <- check_choice(format, c("text", "markdown", "latex", "html"), "format")
  shown <- format.mc_table(x, digits)
  terms <- seq_len(nrow(x$coefficients))
  last <- ncol(shown)
  # the regressors' rows in blocks of the columns that fit, then the model's
  text <- function(width) {
    cat(stacked_lines(shown[terms, 1, drop = FALSE], shown[terms, -c(1, last), drop = FALSE],
                      width), sep = "\n")
    model <- shown[-terms, , drop = FALSE]
    cat("", stacked_lines(stats::setNames(model[1], "Model"),
                          stats::setNames(model[last],
                                          paste("estimate", sub("^Model ", "", names(model)[last]))),
                          width), sep = "\n")
  }
  print_report_table(shown, format, table_caption(x), table_note(x),
                     align = paste0("l", strrep("c", last - 1)), text)
  invisible(x)
}

# A publication table `shown` (a character data frame) in `format` (checked):
# as text, its caption, the lines `text(width)` prints at the console's width
# and its note, each wrapped to that width; else through knitr::kable() with
# the caption and the note above it, the columns aligned by `align`, LaTeX in
# booktabs style (top, middle and bottom rules, none between columns).
print_report_table <- function(shown, format, caption, note = NULL, align, text) {
  if (format == "text") {
    width <- console_width()
    cat(strwrap(caption, width = width), "", sep = "\n")
    text(width)
    if (!is.null(note)) cat("", strwrap(note, width = width), sep = "\n")
    return(invisible())
  }
  if (!requireNamespace("knitr", quietly = TRUE)) {
    stop("format = \"", format, "\" needs the knitr package.", call. = FALSE)
  }
  args <- list(shown, format = if (format == "markdown") "pipe" else format,
               caption = paste(c(caption, note), collapse = ". "), align = align,
               row.names = FALSE)
  if (format == "latex") args$booktabs <- TRUE
  print(do.call(knitr::kable, args))
}

# The lines of a table at most `width` characters wide: the columns of
# `values` (a character data frame) in blocks of as many as fit beside the
# label columns of `labels`, which every block repeats. Labels too wide to
# leave room for the widest column are joined and wrapped at spaces over
# several lines; a line is wider than `width` only where a single word or
# cell is. The cells are flush left, or with `right` flush right.
stacked_lines <- function(labels, values, width, right = FALSE) {
  columns <- function(df) lapply(names(df), function(name) c(name, as.character(df[[name]])))
  cells <- columns(values)
  cell_widths <- vapply(cells, function(v) max(text_width(v)), 0)
  label_rows <- as.list(do.call(paste, lapply(columns(labels), pad_text)))
  label_width <- max(text_width(unlist(label_rows)))
  if (label_width + 1 + max(cell_widths) > width) {
    room <- max(8, width - 1 - max(cell_widths))
    label_rows <- lapply(do.call(paste, columns(labels)), strwrap, width = room + 1)
    label_width <- max(text_width(unlist(label_rows)))
  }
  blocks <- split(seq_along(cells), column_blocks(cell_widths, width - label_width))
  lines <- lapply(blocks, function(block) {
    row_text <- do.call(paste, lapply(cells[block], pad_text, right = right))
    unlist(Map(function(label, text) {
      paste(pad_text(label, label_width), c(text, rep(strrep(" ", text_width(text)),
                                                      length(label) - 1)))
    }, label_rows, row_text))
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

table_caption <- function(x) {
  paste0(sprintf("Regression of %s on %d regressor%s, n = %s", x$outcome, as.integer(x$k),
                 if (x$k == 1) "" else "s", count_text(x$n)),
         if (!is.null(x$clusters)) paste(" in", count_text(x$clusters), "clusters"))
}

table_note <- function(x) {
  df <- if (length(unique(round(x$df, 1))) == 1) format(x$df[1], digits = 4) else
    paste0(format(min(x$df), digits = 3), " to ", format(max(x$df), digits = 3))
  rule <- c(residual = "n - k - 1", clusters = "G - 1, for G clusters",
            satterthwaite = "Satterthwaite, as for CR2 in clubSandwich",
            `barnard-rubin` = "Barnard and Rubin, pooled over imputations")[[x$df_rule]]
  paste0("b: raw slope, t interval (df = ", df, ": ", rule, ") with the ",
         estimators[[x$type]]$label, " standard error; ",
         paste0(vapply(table_kinds, function(kind) {
           paste0(kinds[[kind]]$heading, ": ", kinds[[kind]]$words)
         }, ""), collapse = "; "), "; their intervals and those ",
         "of the model are Monte Carlo percentile intervals from ", count_text(x$draws),
         " draws. Adjusted R-squared, 1-(1-R2)(n-1)/(n-k-1), has the interval of ",
         "R-squared: each draw of R-squared is adjusted already for the slopes it was drawn ",
         "with, so both estimate the same population R-squared.")
}
