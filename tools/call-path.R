# The path of one call through the R files of sorvat: which functions one
# mc_standardized() of an lm fit and its print() call, and in which files
# they live, in the order called. Rscript tools/call-path.R (from the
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
fit <- lm(mpg ~ wt + hp, data = mtcars)
invisible(utils::capture.output(print(mc_standardized(fit, draws = 2000, seed = 1, level = 0.95))))
files <- unname(unlist(where[called]))
cat(sprintf("%d calls of %d functions in %d files (%s), %d switches between files\n",
            length(called), length(unique(called)), length(unique(files)),
            paste(unique(files), collapse = ", "), sum(files[-1] != files[-length(files)])))
# The stages of the pipeline: the files of the input (input*.R) are one
# stage, split by what they hold; the half-vector helpers serve them all.
stages <- sub("^input.*", "input", sub("\\.R$", "", files))
cat(sprintf("%d stages (%s), %d switches between stages\n", length(unique(stages)),
            paste(unique(stages), collapse = ", "), sum(stages[-1] != stages[-length(stages)])))
