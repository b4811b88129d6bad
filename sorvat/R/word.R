# The publication table as a Word document, through flextable, which writes
# .docx files itself (no pandoc): the table as format() shows it, the
# caption above and the note below, on a landscape page that holds its six
# columns.

#' Write a publication table to a Word document
#'
#' Writes the table of [mc_table()] to a `.docx` file: a column per
#' statistic with its interval, as [format()] shows it, the caption
#' (outcome, number of regressors, n) above the table and the note on the
#' intervals below it, on a landscape page. The document is written by the
#' flextable package (with officer, which it installs), which must be
#' installed; it needs no pandoc.
#'
#' @param x A result of [mc_table()].
#' @param path The file to write, a single string ending in `.docx`; an
#'   existing file is replaced.
#' @param digits Significant digits of each estimate, as for `format()`.
#' @return `path`, invisibly.
#' @seealso [mc_table()] for the table, also as markdown, LaTeX or HTML.
#' @export
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 5000, seed = 1,
#'                        level = 0.95)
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
  table <- docx_table(format.mc_table(x, digits), table_caption(x), table_note(x))
  landscape <- officer::prop_section(page_size = officer::page_size(orient = "landscape"))
  flextable::save_as_docx(table, path = path, pr_section = landscape)
  invisible(path)
}

# The flextable of the formatted table `shown`: booktabs rules, the
# intervals centred, the caption above and the note below.
docx_table <- function(shown, caption, note) {
  table <- flextable::flextable(shown)
  table <- flextable::theme_booktabs(table)
  table <- flextable::align(table, j = seq(2, ncol(shown)), align = "center", part = "all")
  table <- flextable::bold(table, part = "header")
  table <- flextable::set_caption(table, caption)
  table <- flextable::add_footer_lines(table, paste("Note.", note))
  flextable::autofit(table)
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
