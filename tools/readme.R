# README.md and CONTRIBUTING.md, made by running their templates:
#   Rscript tools/readme.R          writes them (and the README's figure)
#   Rscript tools/readme.R --check  writes nothing; fails where README.md
# differs from what its template gives (tools/test.R runs the check), so
# that the outputs it shows cannot go stale. The templates are
# tools/README.Rmd and tools/CONTRIBUTING.Rmd, knitted with the packages of
# .library/ from the repository root; their outputs rest on seeds, not on
# timing. CONTRIBUTING.md's path of one call changes with any change on
# that path, so it is written here but not checked.
source("tools/setup.R")
setup_sorvat()

documents <- c(README.md = "tools/README.Rmd", CONTRIBUTING.md = "tools/CONTRIBUTING.Rmd")
checked <- "README.md"

# The text each template gives, knitted in a fresh environment; the figures
# go to `figures`.
knit_document <- function(template, figures) {
  old <- options(readme.figures = figures)
  on.exit(options(old))
  # the chunks run from the repository root, not from the template's folder
  knitr::opts_knit$set(root.dir = getwd())
  output <- tempfile(fileext = ".md")
  knitr::knit(template, output = output, quiet = TRUE, envir = new.env(parent = globalenv()),
              encoding = "UTF-8")
  # the knitted text up to its final line break, whatever knitr adds around chunks
  sub("\n*$", "\n", paste(readLines(output, encoding = "UTF-8", warn = FALSE), collapse = "\n"))
}

check <- "--check" %in% commandArgs(trailingOnly = TRUE)
figures <- if (check) tempfile("figures") else file.path("sorvat", "man", "figures")
dir.create(figures, showWarnings = FALSE, recursive = TRUE)
stale <- character(0)
for (name in if (check) checked else names(documents)) {
  text <- knit_document(documents[[name]], figures)
  if (check) {
    current <- if (file.exists(name)) {
      paste0(paste(readLines(name, encoding = "UTF-8", warn = FALSE), collapse = "\n"), "\n")
    } else ""
    if (!identical(current, text)) stale <- c(stale, name)
  } else {
    writeLines(text, name, sep = "", useBytes = TRUE)
    cat("wrote", name, "\n")
  }
}
if (length(stale) > 0) {
  cat(stale, "differs from what tools/README.Rmd gives: run Rscript tools/readme.R and",
      "commit it.\n")
  quit(status = 1)
}
if (check) cat("README.md is what its template gives\n")
