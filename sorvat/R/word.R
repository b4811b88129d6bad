# The publication table as a Word document, through flextable, which writes
# .docx files itself (no pandoc): the table as format() shows it, the
# caption above and the note below, fitted to the text width of an A4 page:
# portrait where the table fits it, else landscape; long terms wrapped; the
# font reduced from 10 pt down to 8 pt, and intervals put under their
# estimates, before a column is narrowed below its text.

#' Write a publication table to a Word document
#'
#' Writes the table of [mc_table()] to a `.docx` file: a column per
#' statistic with its interval, as [format()] shows it, the caption
#' (outcome, number of regressors, n) above the table and the note on the
#' intervals below it. The table is fitted to the text width of an A4 page
#' (6.3 inches inside the margins upright, 9.7 inches on its side): the
#' page is upright where the table fits it and turned where it fits only
#' that way; a term wider than a quarter of the text width is wrapped (at
#' its dots and underscores too); on each page the font is 10 pt, else 9
#' or 8 pt (never less), at each size the cells on one line where they fit,
#' else each interval on the line below its estimate; only where none of
#' these fits is a column made narrower than its text (which Word then
#' wraps). The column widths are fixed, so that Word shows them as
#' written. The document is written by the flextable package (with
#' officer, which it installs), which must be installed; it needs no
#' pandoc.
#'
#' @param x A result of [mc_table()].
#' @param path The file to write, a single string ending in `.docx`; an
#'   existing file is replaced.
#' @param digits Decimals of the statistics, by the rule of `format()`.
#' @return `path`, invisibly.
#' @seealso [mc_table()] for the table, also as markdown, LaTeX or HTML.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 5000, seed = 1)
#' if (requireNamespace("flextable", quietly = TRUE)) {
#'   mc_table_docx(mc_table(res), tempfile(fileext = ".docx"))
#' }
mc_table_docx <- function(x, path, digits = 3) {
  if (!inherits(x, "mc_table")) {
    stop("`x` must be a result of mc_table(), not ", describe(x), "; make one with ",
         "mc_table(res).", call. = FALSE)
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
  require_suggested("flextable", "mc_table_docx()")
  require_suggested("officer", "mc_table_docx()")
  shown <- format.mc_table(x, digits)
  page <- docx_page()
  fit <- fit_docx_layout(shown, page, docx_widths)
  table <- docx_table(fit$shown, table_caption(x), table_note(x), fit$size, fit$widths)
  section <- officer::prop_section(page_size = officer::page_size(orient = fit$orient),
                                   page_margins = page$margins)
  flextable::save_as_docx(table, path = path, pr_section = section)
  invisible(path)
}

## step: the layout -----------------------------------------------------------

# An A4 page with officer's margins: its text widths upright and on its
# side, in inches.
docx_page <- function() {
  size <- officer::page_size()
  margins <- officer::page_mar()
  sides <- margins$left + margins$right
  list(widths = c(portrait = size$width - sides, landscape = size$height - sides),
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

# The natural widths of the columns of `shown` at `size` points, in
# inches: those of the table as docx_table() draws it, without its caption
# and note, which wrap to any width.
docx_widths <- function(shown, size) {
  table <- flextable::flextable(shown)
  table <- flextable::bold(table, part = "header")
  table <- flextable::fontsize(table, size = size, part = "all")
  flextable::dim_pretty(table)$widths
}

# The flextable of the formatted table `shown` at `size` points with column
# widths `widths` (inches, fixed): booktabs rules, the intervals centred,
# the caption above and the note below.
docx_table <- function(shown, caption, note, size, widths) {
  table <- flextable::flextable(shown)
  table <- flextable::theme_booktabs(table)
  table <- flextable::align(table, j = seq(2, ncol(shown)), align = "center", part = "all")
  table <- flextable::bold(table, part = "header")
  table <- flextable::set_caption(table, caption)
  table <- flextable::add_footer_lines(table, paste("Note.", note))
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
