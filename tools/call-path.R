# The path of one call through the R files of sorvat: which functions one
# mc_standardized() of an lm fit and its print() call, and in which files
# they live, in the order called; for a fit in which no observation decides
# a slope, and for one in which one does. Rscript tools/call-path.R (from the
# repository root, with sorvat installed on the library path).
library(sorvat)
ns <- asNamespace("sorvat")
where <- list()
for (file in list.files("sorvat/R", pattern = "\\.R$", full.names = TRUE)) {
  for (e in parse(file, keep.source = FALSE)) {
    if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]])) {
      where[[as.character(e[[2]])]] <- basename(file)
    }
  }
}
called <- character(0)
record <- function(name) called <<- c(called, name)
for (name in names(where)) {
  if (exists(name, envir = ns, inherits = FALSE) && is.function(get(name, envir = ns))) {
    suppressMessages(trace(name, tracer = call("record", name), where = ns, print = FALSE))
  }
}
# The files of the input (input*.R) are one stage, split by what they hold;
# the half-vector helpers, the conditions and the rule for numbers serve
# every stage and are groups of their own.
report <- function(what, fit) {
  called <<- character(0)
  invisible(utils::capture.output(print(mc_standardized(fit, draws = 2000, seed = 1, level = 0.95))))
  files <- unname(unlist(where[called]))
  stages <- sub("^input.*", "input", sub("\\.R$", "", files))
  cat(sprintf("%s:\n  %d calls of %d functions in %d files (%s), %d switches between files\n",
              what, length(called), length(unique(called)), length(unique(files)),
              paste(unique(files), collapse = ", "), sum(files[-1] != files[-length(files)])))
  cat(sprintf("  %d groups (%s), %d switches between groups\n", length(unique(stages)),
              paste(unique(stages), collapse = ", "), sum(stages[-1] != stages[-length(stages)])))
}
report("lm(Sepal.Length ~ Sepal.Width + Petal.Length, iris)",
       lm(Sepal.Length ~ Sepal.Width + Petal.Length, data = iris))
# one car carries more than a third of a slope's variance: the intervals
# under HC3 and HC0 are drawn beside (see the observation shares)
report("lm(mpg ~ wt + hp, mtcars)", lm(mpg ~ wt + hp, data = mtcars))
