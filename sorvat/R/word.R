# The publication table as a Word document, through flextable, which writes
# .docx files itself (no pandoc): the table as format() shows it in Unicode,
# the caption above and the note below, in a font every Word installation
# has, fitted to the text width of an A4 or US Letter page: upright where the
# table fits it, else on its side; long terms wrapped; the font reduced from
# 10 pt down to 8 pt, and intervals put under their estimates, before a
# column is narrowed below its text.

#' Write a publication table to a Word document
#'
#' Writes the table of [mc_table()] of any result to a `.docx` file, in one
#' call: a column per statistic with its interval, as [format()] shows it
#' (the symbols in Unicode: b, SE, beta, sr², pr²), the caption
#' above the table and the note under it. The table is fitted to the text
#' width of the page inside margins of 1 inch: the page is upright where
#' the table fits it and turned where it fits only that way; a term wider
#' than a quarter of the text width is wrapped (at its dots and underscores
#' too); on each page the font is 10 pt, else 9 or 8 pt (never less), at
#' each size the cells on one line where they fit, else each interval on
#' the line below its estimate; only where none of these fits is a column
#' made narrower than its text (which Word then wraps). The column widths
#' are fixed, so that Word shows them as written. The document is written
#' by the flextable package (with officer, which it installs), which must
#' be installed; it needs no pandoc.
#'
#' @param x A result of [mc_table()], or a result that `mc_table()` takes
#'   (then `...` are passed to it: `level`, `blocks`). For a result by group
#'   the document holds each group's table, then the differences between
#'   the groups.
#' @param path The file to write, a single string ending in `.docx`; an
#'   existing file is replaced.
#' @param digits Decimals of the statistics, by the rule of `format()`.
#' @param page `"a4"` or `"letter"` (US Letter). By default
#'   `getOption("sorvat.page")` where it is set, else R's
#'   `getOption("papersize")`, which R sets from the locale when it is
#'   installed: `"letter"` for the letter sizes, A4 otherwise.
#' @param font The font of the table, its caption and note: by default
#'   `getOption("sorvat.font", "Times New Roman")`, which every Word
#'   installation has (as it has Calibri and Arial).
#' @param ... Passed to [mc_table()] when `x` is a result.
#' @return `path`, invisibly.
#' @seealso [mc_table()] for the table, also as markdown, LaTeX or HTML.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 5000, seed = 1)
#' if (requireNamespace("flextable", quietly = TRUE)) {
#'   mc_table_docx(res, tempfile(fileext = ".docx"))
#'   mc_table_docx(mc_dominance(res), tempfile(fileext = ".docx"), page = "letter",
#'                 font = "Calibri")
#' }
mc_table_docx <- function(x, path, digits = 3, page = NULL, font = NULL, ...) {
  if (inherits(x, c("mc_table", "mc_group_table"))) {
    if (...length() > 0) {
      stop("`...` are passed to mc_table() for a result; `x` is a table already, so ",
           "they do not apply.", call. = FALSE)
    }
  } else if (inherits(x, c("mc_standardized", "mc_groups"))) {
    x <- mc_table(x, ...)
  } else {
    stop("`x` must be a result of mc_table() or a result it takes, not ", describe(x), ".",
         call. = FALSE)
  }
  if (!is.character(path) || length(path) != 1 || is.na(path) ||
      !grepl("\\.docx$", path, ignore.case = TRUE)) {
    stop("`path` must be a single file name ending in .docx, not ", describe(path), ".",
         call. = FALSE)
  }
  if (!dir.exists(dirname(path))) {
    stop("`path` must be in an existing folder; ", dirname(path), " does not exist.",
         call. = FALSE)
  }
  digits <- check_digits(digits)
  page <- check_choice(if (is.null(page)) default_page() else page, c("a4", "letter"), "page")
  font <- check_font(if (is.null(font)) getOption("sorvat.font", "Times New Roman") else font)
  require_suggested("flextable", "mc_table_docx()")
  require_suggested("officer", "mc_table_docx()")
  sheet <- docx_page(page)
  # a result by group: each group's table, then the differences between groups
  tables <- if (inherits(x, "mc_group_table")) {
    c(Map(function(tab, g) {
      tab$caption <- paste0(x$group, " = ", g, ": ", tab$caption)
      tab
    }, x$groups, names(x$groups)), list(group_difference_table(x)))
  } else list(x)
  fits <- lapply(tables, function(tab) {
    shown <- format.mc_table(tab, digits, "word")
    fit <- fit_docx_layout(shown, sheet, function(shown, size) docx_widths(shown, size, font))
    fit$table <- docx_table(fit$shown, tab$caption, table_note(tab, "word", digits), fit$size,
                            fit$widths, font)
    fit
  })
  # one page orientation for the document: on its side where any table needs it
  orient <- if (any(vapply(fits, `[[`, "", "orient") == "landscape")) "landscape" else "portrait"
  size <- sheet$size
  section <- officer::prop_section(
    page_size = officer::page_size(width = size[["width"]], height = size[["height"]],
                                   orient = orient),
    page_margins = sheet$margins)
  flextable::save_as_docx(values = lapply(fits, `[[`, "table"), path = path, pr_section = section)
  invisible(path)
}

# The differences between groups of a table by group as a table of its own,
# a heading per kind of statistic, with the first group's type and draws.
group_difference_table <- function(x) {
  d <- x$differences
  first <- x$groups[[1]]
  n <- sum(vapply(x$groups, `[[`, 0, "n"))
  structure(list(
    coefficients = data.frame(section = d$kind, term = paste0(d$group, ": ", d$term),
                              printed = paste0(d$group, ": ", d$term), kind = d$kind,
                              units = kind_in_units(d$kind), estimate = d$estimate,
                              estimate.low = d$conf.low, estimate.high = d$conf.high),
    columns = data.frame(code = "estimate", kind = "estimate", interval = TRUE),
    model = first$model[0, ], level = x$level, type = first$type, n = n, draws = first$draws,
    clusters = NULL, caption = paste("Differences between the groups of", x$group),
    facts = list(missing = "listwise", rows = n, dropped = 0L), scale = first$scale),
    class = "mc_table")
}

# The page a document takes by default: the user's option, else R's paper
# size (from the locale), A4 where that is no letter size.
default_page <- function() {
  chosen <- getOption("sorvat.page")
  if (!is.null(chosen)) return(chosen)
  if (tolower(getOption("papersize", "a4")) %in% c("letter", "us", "legal")) "letter" else "a4"
}

check_font <- function(font) {
  if (!is.character(font) || length(font) != 1 || is.na(font) || !nzchar(trimws(font))) {
    stop("`font` must be the name of a font, a single string, not ", describe(font), ".",
         call. = FALSE)
  }
  font
}

## step: the layout -----------------------------------------------------------

# The sizes of the pages, width and height upright, in inches.
page_sizes <- list(a4 = c(width = 8.27, height = 11.69), letter = c(width = 8.5, height = 11))

# A page with margins of 1 inch, as APA asks: its size and its text widths
# upright and on its side, in inches.
docx_page <- function(page) {
  size <- page_sizes[[page]]
  margins <- officer::page_mar(bottom = 1, top = 1, right = 1, left = 1)
  sides <- margins$left + margins$right
  list(size = size, widths = c(portrait = size[["width"]] - sides,
                               landscape = size[["height"]] - sides),
       margins = margins)
}

# Font sizes a table may take, in points: a journal's text size down to the
# smallest it prints.
docx_font_sizes <- c(10, 9, 8)

# The share of the text width the column of terms may take before its terms
# wrap.
docx_term_share <- 0.25

# The first layout that fits: upright before on its side, and on each page
# the font sizes from the largest, at each size the cells on one line before
# each interval under its estimate. `widths(shown, size)` gives the columns'
# natural widths in inches. Where no layout fits, the narrowest is narrowed
# to the width on its side (Word wraps the cells). Returns the cells, the
# size, the orientation and the column widths.
fit_docx_layout <- function(shown, page, widths) {
  forms <- list(shown, intervals_below(shown))
  layout <- function(form, size, orient, natural, fitted) {
    list(shown = if (fitted[1] < natural[1]) break_terms(form) else form, size = size,
         orient = orient, widths = fitted)
  }
  for (orient in names(page$widths)) {
    room <- page$widths[[orient]]
    for (size in docx_font_sizes) {
      for (form in forms) {
        natural <- widths(form, size)
        fitted <- cap_term_column(natural, docx_term_share * room)
        if (sum(fitted) <= room) return(layout(form, size, orient, natural, fitted))
      }
    }
  }
  # `form` and `size` are the narrowest layout's, the last tried
  fitted <- cap_term_column(natural, docx_term_share * room)
  layout(form, size, "landscape", natural, fitted * room / sum(fitted))
}

# The column of terms (the first) at most `cap` inches wide.
cap_term_column <- function(widths, cap) {
  widths[1] <- min(widths[1], cap)
  widths
}

# The cells with each interval on the line below its estimate, the headings
# with "[95% CI]" below the statistic.
intervals_below <- function(shown) {
  below <- function(text) sub(" [", "\n[", text, fixed = TRUE)
  out <- shown
  out[-1] <- lapply(shown[-1], below)
  names(out) <- c(names(shown)[1], below(names(shown)[-1]))
  out
}

# The terms with a zero-width space after each dot and underscore, where
# Word may break them when their column is narrower than they are.
break_terms <- function(shown) {
  shown[[1]] <- gsub("([._])", "\\1\u200b", shown[[1]])
  shown
}

# The natural widths of the columns of `shown` at `size` points in `font`,
# in inches: those of the table as docx_table() draws it, without its
# caption and note, which wrap to any width.
docx_widths <- function(shown, size, font) {
  # a section's heading spans the row (docx_table()), so it widens no column
  headings <- attr(shown, "headings")
  if (length(headings) > 0) shown[[1]][headings] <- ""
  table <- flextable::flextable(shown)
  table <- flextable::font(table, fontname = font, part = "all")
  table <- flextable::fontsize(table, size = size, part = "all")
  flextable::dim_pretty(table)$widths
}

# The flextable of the formatted table `shown` at `size` points in `font`
# with column widths `widths` (inches, fixed), as APA sets a table: rules
# above and below the headings and at the bottom, none between columns,
# the intervals centred, the title in italics above, the note below with
# "Note." in italics, the headings of sections in italics across their row.
docx_table <- function(shown, caption, note, size, widths, font) {
  table <- flextable::flextable(shown)
  table <- flextable::theme_booktabs(table)
  table <- flextable::align(table, j = seq(2, ncol(shown)), align = "center", part = "all")
  headings <- attr(shown, "headings")
  if (length(headings) > 0) {
    table <- flextable::merge_h_range(table, i = headings, j1 = 1, j2 = ncol(shown))
    table <- flextable::italic(table, i = headings, j = 1)
    table <- flextable::align(table, i = headings, j = 1, align = "left")
  }
  text <- function(italic) officer::fp_text(font.family = font, font.size = size, italic = italic)
  table <- flextable::set_caption(table, flextable::as_paragraph(
    flextable::as_chunk(caption, props = text(TRUE))), align_with_table = FALSE,
    fp_p = officer::fp_par(text.align = "left", padding = 3))
  table <- flextable::add_footer_lines(table, flextable::as_paragraph(
    flextable::as_chunk("Note.", props = text(TRUE)),
    flextable::as_chunk(paste0(" ", note), props = text(FALSE))))
  table <- flextable::font(table, fontname = font, part = "all")
  table <- flextable::fontsize(table, size = size, part = "all")
  table <- flextable::width(table, j = seq_along(widths), width = widths, unit = "in")
  flextable::set_table_properties(table, layout = "fixed")
}

# An error that says how to install the suggested package `package` when it
# is missing.
require_suggested <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(what, " needs the ", package, " package, which is not installed; install it with ",
         "install.packages(\"", package, "\").", call. = FALSE)
  }
  invisible(TRUE)
}

## step: modelsummary --------------------------------------------------------

#' The model rows and group names of a modelsummary table
#'
#' `gof_map`, a data frame for the `gof_map` argument of
#' `modelsummary::modelsummary()`: for each column of [glance()][mc_methods]
#' of a result (and the columns that `glance()` of an `lm` fit shares with
#' it), the column's name (`raw`), the label of its row (`clean`), the
#' decimals it is shown with (`fmt`) and whether it is left out (`omit`).
#' The rows a paper prints are shown (n, R-squared, adjusted R-squared);
#' the diagnostic ones (the covariance type, the draws, the inadmissible
#' share, the unusable draws, the imputations, the missingness patterns, the
#' share missing, the largest share of one observation, the bounds of
#' R-squared's interval) are left out, and shown on request:
#' `transform(gof_map, omit = FALSE)`. modelsummary shows the rows in this
#' order.
#'
#' `group_map`, a named character vector for the `group_map` argument: the
#' readable name of each kind of statistic (the `group` column of
#' [tidy()][mc_methods]): beta, sr, pr², R², and `"b"` for the raw
#' slopes of `lm()` fits, whose group is empty. modelsummary leaves out the
#' groups it does not list.
#'
#' A table of the raw slopes of `lm()` beside the standardized statistics
#' with their Monte Carlo intervals, a row per regressor and kind of
#' statistic, and the model's rows below:
#'
#' ```
#' modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
#'                            statistic = "conf.int", gof_map = sorvat::gof_map,
#'                            group_map = sorvat::group_map)
#' ```
#'
#' Without `shape = term + group ~ model` the rows of a regressor's
#' standardized slope, semipartial and squared partial correlation have the
#' same label, the regressor's name, and cannot be told apart.
#'
#' @format `gof_map`: a data frame with columns `raw`, `clean`, `fmt`
#'   (decimals) and `omit`, and a row per column of `glance()`: `nobs`,
#'   `r.squared`, `adj.r.squared`, `r.squared.conf.low`,
#'   `r.squared.conf.high`, `df`, `type`, `draws`, `inadmissible.share`,
#'   `unusable`, `nimp`, `npatterns`, `missing.share` and `max.obs.share`.
#'   `group_map`: a character vector named by the kinds' codes (and `""`).
#' @seealso [glance()][mc_methods], [mc_table()] for the publication table
#'   on its own.
#' @export
#' @examples
#' gof_map
#' group_map
#' if (requireNamespace("modelsummary", quietly = TRUE)) {
#'   fit <- lm(mpg ~ wt + hp, data = mtcars)
#'   res <- mc_standardized(fit, draws = 5000, seed = 1)
#'   modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
#'                              statistic = "conf.int", gof_map = gof_map,
#'                              group_map = group_map, output = "data.frame")
#' }
gof_map <- data.frame(
  raw = c("nobs", "r.squared", "adj.r.squared", "r.squared.conf.low", "r.squared.conf.high",
          "df", "type", "draws", "inadmissible.share", "unusable", "nimp", "npatterns",
          "missing.share", "max.obs.share"),
  clean = c("n", "R\u00b2", "Adjusted R\u00b2", "R\u00b2 95% CI, lower", "R\u00b2 95% CI, upper",
            "Regressors", "Covariance type", "Monte Carlo draws", "Inadmissible share",
            "Unusable draws", "Imputations", "Missingness patterns", "Share missing",
            "Largest share of one observation"),
  fmt = c(0L, 3L, 3L, 3L, 3L, 0L, 0L, 0L, 3L, 0L, 0L, 0L, 3L, 3L),
  omit = c(FALSE, FALSE, FALSE, rep(TRUE, 11)),
  stringsAsFactors = FALSE)

#' @rdname gof_map
#' @export
group_map <- local({
  codes <- setdiff(names(kinds), "cdw")
  labels <- vapply(codes, function(code) {
    symbol <- table_symbols[[base_kind(code)]]
    if (is.null(symbol)) capitalized(kind_words(code)) else
      paste0(symbol[["unicode"]], size_suffix(code))
  }, "")
  c("b", labels)
})
