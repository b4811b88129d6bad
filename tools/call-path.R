# The path of one call through the R files of sorvat: which functions a
# call and its print() run, and in which files they live, in the order
# called. Rscript tools/call-path.R (from the repository root, with sorvat
# installed on the library path) prints the traces of four calls: a fit in
# which no observation decides a slope, one in which one does, a path model
# and a moderation; CONTRIBUTING.md shows them (tools/readme.R).
library(sorvat)

# The file of each function of sorvat/R.
function_files <- function() {
  where <- list()
  for (file in list.files("sorvat/R", pattern = "\\.R$", full.names = TRUE)) {
    for (e in parse(file, keep.source = FALSE)) {
      if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]])) {
        where[[as.character(e[[2]])]] <- basename(file)
      }
    }
  }
  where
}

# The trace of `call` and its print(): the functions called in order, their
# files, and the counts (calls, functions, files, switches between files;
# groups, the input's files counted as one stage, and switches between them).
trace_call <- function(call, env = parent.frame()) {
  ns <- asNamespace("sorvat")
  where <- function_files()
  # once untraced first, so that what a session does only once is not counted
  invisible(utils::capture.output(print(eval(call, env))))
  called <- character(0)
  record <- function(name) called <<- c(called, name)
  traced <- Filter(function(name) {
    exists(name, envir = ns, inherits = FALSE) && is.function(get(name, envir = ns))
  }, names(where))
  for (name in traced) {
    # the recorder itself in the tracer, which runs in the traced function's frame
    suppressMessages(trace(name, tracer = as.call(list(record, name)), where = ns, print = FALSE))
  }
  on.exit(for (name in traced) suppressMessages(untrace(name, where = ns)))
  invisible(utils::capture.output(print(eval(call, env))))
  files <- unname(unlist(where[called]))
  stages <- sub("^input.*", "input", sub("\\.R$", "", files))
  list(calls = length(called), functions = length(unique(called)), files = unique(files),
       switches = sum(files[-1] != files[-length(files)]), groups = unique(stages),
       group_switches = sum(stages[-1] != stages[-length(stages)]))
}

# The calls traced, with their words.
traced_calls <- list(
  "mc_standardized(lm(Sepal.Length ~ Sepal.Width + Petal.Length, iris))" =
    quote(mc_standardized(lm(Sepal.Length ~ Sepal.Width + Petal.Length, data = iris),
                          draws = 2000, seed = 1, level = 0.95)),
  # one car carries more than a third of a slope's variance: the intervals
  # under HC3 and HC0 are drawn beside (see the observation shares)
  "mc_standardized(lm(mpg ~ wt + hp, mtcars))" =
    quote(mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 2000, seed = 1,
                          level = 0.95)),
  "mc_paths(list(m ~ x, y ~ m + x)) on mtcars" =
    quote(mc_paths(list(wt ~ hp, mpg ~ wt + hp), data = mtcars, draws = 2000, seed = 1,
                   level = 0.95)),
  "mc_moderation(lm(mpg ~ wt * hp, mtcars), \"wt\", \"hp\")" =
    quote(mc_moderation(lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp", draws = 2000,
                        seed = 1, level = 0.95)))

# A line of counts per call traced.
call_path_lines <- function() {
  unlist(lapply(names(traced_calls), function(what) {
    t <- trace_call(traced_calls[[what]])
    c(sprintf("%s:", what),
      sprintf("  %d calls of %d functions in %d files (%s), %d switches between files", t$calls,
              t$functions, length(t$files), paste(t$files, collapse = ", "), t$switches),
      sprintf("  %d groups (%s), %d switches between groups", length(t$groups),
              paste(t$groups, collapse = ", "), t$group_switches))
  }))
}

if (sys.nframe() == 0L) cat(call_path_lines(), sep = "\n")
