# How the cost of one call grows with the data:
#   Rscript bench/scale.R [cases] [libraries] [nopeers] [repeats]
# (from the repository root; installs sorvat from this checkout first unless
# libraries holding sorvat are given). Every measurement runs in a fresh R
# process, one at a time: the data are simulated (k regressors, normal, and
# an outcome with slopes 0.3), then lm() of the data, this package's call on
# that fit (20000 draws), and where feasible lavaan's MLR with its
# standardized solution and, for CR2, clubSandwich::vcovCR() (each stopped
# after 300 seconds and then shown as NA). Each prints
# its seconds and its peak resident memory above what the process held
# before it (Linux: the peak is reset through /proc/self/clear_refs), after
# a small warm-up call that loads the code.
# `cases` is "all" (default), "small" (n <= 1e6) or a comma-separated list
# of case names; "nopeers" leaves out lavaan and clubSandwich (to time
# another build of this package alone). `libraries` may name several
# libraries, comma-separated (a build before a change and one after, say):
# each case then runs under each in turn, `repeats` times (1 by default)
# alternating, and the median seconds of each call are shown with their
# ratio to lm() and to the same call under the first library.
args <- commandArgs(trailingOnly = TRUE)
which_cases <- if (length(args) >= 1) args[1] else "all"
peers <- !(length(args) >= 3 && args[3] == "nopeers")
repeats <- if (length(args) >= 4) as.integer(args[4]) else 1L
libraries <- if (length(args) >= 2) normalizePath(strsplit(args[2], ",")[[1]]) else {
  source("tools/setup.R")
  setup_sorvat(c("lavaan", "clubSandwich"))
  normalizePath(".library")
}

cases <- list(
  `hc4 n=1e5 k=5` = list(n = 1e5, k = 5, type = "hc4", lavaan = TRUE),
  `hc4 n=1e5 k=10` = list(n = 1e5, k = 10, type = "hc4", lavaan = TRUE),
  `hc4 n=1e6 k=5` = list(n = 1e6, k = 5, type = "hc4", lavaan = TRUE),
  `normal n=1e6 k=5` = list(n = 1e6, k = 5, type = "normal"),
  `hc4 n=1e6 k=10` = list(n = 1e6, k = 10, type = "hc4", lavaan = TRUE),
  `cr1 n=1e6 G=1e5` = list(n = 1e6, k = 5, type = "cr1", size = 10),
  `cr2 n=1e6 G=5000` = list(n = 1e6, k = 5, type = "cr2", size = 200, club = TRUE),
  `cr2 n=1e6 G=1e5` = list(n = 1e6, k = 5, type = "cr2", size = 10, club = TRUE),
  `hc4 n=1e4 k=40` = list(n = 1e4, k = 40, type = "hc4", crossprod = TRUE),
  `hc4 n=1e7 k=5` = list(n = 1e7, k = 5, type = "hc4"),
  `hc4 n=1e7 k=10` = list(n = 1e7, k = 10, type = "hc4"),
  # missing = "fiml": 30% of x1 and 20% of y missing at random (four
  # patterns), with 0 or 10 complete auxiliary variables; lm() of the
  # complete rows, lavaan's FIML (missing = "ml", MLR) without auxiliaries
  `fiml n=1e6 k=5` = list(n = 1e6, k = 5, type = "hc4", fiml = 0, lavaan = TRUE),
  `fiml n=1e6 k=5 z=10` = list(n = 1e6, k = 5, type = "hc4", fiml = 10)
)
if (which_cases == "small") {
  cases <- Filter(function(case) case$n <= 1e6, cases)
} else if (which_cases != "all") {
  cases <- cases[strsplit(which_cases, ",")[[1]]]
}

# The child's script: `case` deparsed into it.
child_lines <- function(case) c(
  sprintf("case <- %s", paste(deparse(case), collapse = " ")),
  "status <- function(field) {",
  "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)",
  "  as.numeric(gsub('[^0-9]', '', line)) / 1024",
  "}",
  # a peer that runs past `limit` seconds is stopped and shown as NA
  "measure <- function(label, expr, limit = Inf) {",
  "  invisible(gc())",
  "  cat('5', file = '/proc/self/clear_refs')",
  "  base <- status('VmRSS')",
  "  seconds <- tryCatch(system.time({",
  "    setTimeLimit(elapsed = limit, transient = TRUE); expr })[['elapsed']],",
  "    error = function(e) { message(label, ': ', conditionMessage(e)); NA })",
  "  setTimeLimit(elapsed = Inf)",
  "  cat(sprintf('%s\\t%.2f\\t%.0f\\n', label, seconds, status('VmHWM') - base))",
  "}",
  "set.seed(1)",
  "x <- matrix(rnorm(case$n * case$k), case$n)",
  "d <- data.frame(y = drop(x %*% rep(0.3, case$k)) + rnorm(case$n), x)",
  "rm(x)",
  "if (!is.null(case$fiml)) {",
  "  for (j in seq_len(case$fiml)) d[[paste0('z', j)]] <- 0.5 * d$X1 + rnorm(case$n)",
  "  d$X1[runif(case$n) < 0.3] <- NA",
  "  d$y[runif(case$n) < 0.2] <- NA",
  "  model <- paste('y ~', paste0('X', seq_len(case$k), collapse = ' + '))",
  "  auxiliary <- if (case$fiml > 0) reformulate(paste0('z', seq_len(case$fiml)))",
  "  measure('lm', lm(as.formula(model), d))",
  "  suppressPackageStartupMessages(library(sorvat))",
  "  measure('sorvat fiml', mc_standardized(as.formula(model), data = d, missing = 'fiml',",
  "                                         auxiliary = auxiliary, seed = 1))",
  "  if (isTRUE(case$lavaan) && requireNamespace('lavaan', quietly = TRUE)) {",
  "    measure('lavaan FIML MLR', lavaan::standardizedSolution(lavaan::sem(model, d,",
  "      estimator = 'MLR', missing = 'ml', fixed.x = FALSE)))",
  "  }",
  "  quit(save = 'no')",
  "}",
  "cluster <- if (!is.null(case$size)) rep(seq_len(case$n / case$size), each = case$size)",
  "suppressPackageStartupMessages(library(sorvat))",
  # the first call of a session loads code; neither side is charged for it
  "invisible(mc_standardized(lm(mpg ~ wt + hp, mtcars), draws = 1000, level = 0.5))",
  "measure('lm', fit <- lm(y ~ ., d))",
  "measure('sorvat', r <- mc_standardized(fit, type = case$type, cluster = cluster, seed = 1))",
  "if (isTRUE(case$lavaan) && requireNamespace('lavaan', quietly = TRUE)) {",
  "  model <- paste('y ~', paste(names(d)[-1], collapse = ' + '))",
  "  measure('lavaan MLR', lavaan::standardizedSolution(",
  "    lavaan::sem(model, d, estimator = 'MLR', meanstructure = TRUE)), limit = 300)",
  "}",
  # the reference: one crossprod() of an n x q matrix, q the influence's width
  "if (isTRUE(case$crossprod)) {",
  "  q <- (case$k + 1) * (case$k + 2) / 2",
  "  influence <- matrix(rnorm(case$n * q), case$n)",
  "  measure('crossprod n x q', crossprod(influence))",
  "}",
  "if (isTRUE(case$club) && requireNamespace('clubSandwich', quietly = TRUE)) {",
  "  measure('clubSandwich CR2', clubSandwich::vcovCR(fit, cluster, type = 'CR2'), limit = 300)",
  "}"
)

# One run of `case` under `library`: a matrix of call, seconds, peak MB.
run_case <- function(case, library) {
  script <- tempfile(fileext = ".R")
  writeLines(child_lines(case), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = FALSE, env = paste0("R_LIBS=", library))
  do.call(rbind, strsplit(out[grepl("\t", out)], "\t"))
}

several <- length(libraries) > 1
# a library's name in the table: its folder, or its checkout's for ".library"
library_label <- function(library) {
  if (basename(library) == ".library") basename(dirname(library)) else basename(library)
}
cat(sprintf("%-18s %-18s %-10s %9s %9s %8s%s\n", "case", "call", "library", "seconds", "peak MB",
            "x lm", if (several) sprintf(" %8s", "x first") else ""))
for (name in names(cases)) {
  case <- cases[[name]]
  if (!peers) case$lavaan <- case$club <- NULL
  runs <- list()
  for (r in seq_len(repeats)) {
    for (library in libraries) runs[[length(runs) + 1]] <- list(library = library, rows = run_case(case, library))
  }
  first <- NULL
  for (library in libraries) {
    mine <- Filter(function(run) run$library == library && !is.null(run$rows), runs)
    if (length(mine) == 0) {
      cat(sprintf("%-18s failed under %s\n", name, library))
      next
    }
    calls <- mine[[1]]$rows[, 1]
    seconds <- vapply(calls, function(call) stats::median(vapply(mine, function(run) {
      as.numeric(run$rows[run$rows[, 1] == call, 2][1])
    }, numeric(1))), numeric(1))
    peak <- mine[[1]]$rows[, 3]
    if (is.null(first)) first <- seconds
    for (i in seq_along(calls)) {
      cat(sprintf("%-18s %-18s %-10s %9.2f %9s %8.2f%s\n", name, calls[i],
                  library_label(library), seconds[i], peak[i], seconds[i] / seconds[["lm"]],
                  if (several) sprintf(" %8.2f", seconds[i] / first[calls[i]]) else ""))
    }
  }
}
