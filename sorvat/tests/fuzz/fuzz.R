# Fuzzing of the four native entry points. Calls run in child R processes, so
# that a crash or a hang is seen, reported with the input that caused it, and
# the run goes on with the next input.
#
# fuzz_run(calls, seed) generates `calls` seeded inputs and returns a list
# with the counts of outcomes by kind and the failures (crash, hang,
# bad-result, bad-error, changed-argument), each with its input.

fuzz_routines <- c("_sorvat_MCScreenLM", "_sorvat_MCVechSigmaLM",
                   "_sorvat_StrRegressionofVechSigmaMat", "_sorvat_Quantile")

fuzz_numbers <- c(NA, NaN, Inf, -Inf, -0, 5e-324, 1e308, 1e-308, 0, 1, -1, 0.5, 2, 3.7)

fuzz_scalars <- list(0, 1, 2, 3, -1, NA, NaN, Inf, -Inf, 2^31 - 1, 2^32, 1e10, 2.9, TRUE, FALSE,
                     c(1, 2), "2", 3L, NA_integer_, NULL, numeric(0), list(2), as.raw(2),
                     complex(real = 2, imaginary = 1), factor("a"), 65535, 65536, -0.5)

# A random parameter row of k regressors, admissible or nearly so.
fuzz_theta <- function(k) {
  a <- matrix(stats::rnorm(k * k), k)
  sx <- crossprod(a) + diag(stats::runif(1, 0, 0.1), k)
  if (k > 1 && stats::runif(1) < 0.3) {
    sx[, 2] <- sx[, 1]  # exactly singular regressors
    sx[2, ] <- sx[1, ]
  }
  c(stats::rnorm(k), stats::rexp(1), sx[lower.tri(sx, diag = TRUE)])
}

# A random half-vector of a p x p covariance matrix: well-conditioned,
# singular or indefinite.
fuzz_vech <- function(p) {
  a <- matrix(stats::rnorm(p * p), p)
  S <- switch(sample(3, 1), crossprod(a), tcrossprod(a[, 1]), (a + t(a)) / 2)
  S[lower.tri(S, diag = TRUE)]
}

fuzz_spice <- function(x) {
  if (length(x) > 0 && stats::runif(1) < 0.4) {
    at <- sample(length(x), sample(3, 1), replace = TRUE)
    x[at] <- sample(fuzz_numbers, length(at), replace = TRUE)
  }
  x
}

# A numeric matrix of draws with rows meant for `routine`, of about the right
# width or deliberately not.
fuzz_numeric_matrix <- function(routine) {
  n <- sample(c(0:4, 9), 1)
  k <- sample(1:4, 1)
  row <- switch(routine,
    "_sorvat_StrRegressionofVechSigmaMat" = function() fuzz_vech(k + 1),
    "_sorvat_Quantile" = function() stats::rnorm(3),
    function() fuzz_theta(k)
  )
  width <- length(row())
  m <- matrix(0, n, width)
  for (i in seq_len(n)) m[i, ] <- fuzz_spice(row())
  switch(sample(6, 1),
    m,
    m[, seq_len(max(0, width - sample(1:3, 1))), drop = FALSE],
    cbind(m, matrix(stats::rnorm(n * 2), n)),
    matrix(sample(fuzz_numbers, n * width, replace = TRUE), n),
    matrix(0, sample(0:2, 1), sample(0:2, 1)),
    m
  )
}

fuzz_other_type <- function() {
  switch(sample(12, 1),
    NULL,
    sample(c(TRUE, FALSE, NA), 6, replace = TRUE),
    sample(c(-3:3, NA), 6, replace = TRUE),
    sample(fuzz_numbers, 6, replace = TRUE),
    complex(real = stats::rnorm(6), imaginary = stats::rnorm(6)),
    c("1", "a", NA, "2", "3", "4"),
    as.raw(sample(0:255, 6)),
    list(1, "a", NULL, 2, 3, 4),
    data.frame(a = 1:3, b = c(2, 3, 4)),
    factor(c("a", "b", "a", "c", "b", "a")),
    function(x) x,
    new.env()
  )
}

fuzz_decorate <- function(x) {
  if (is.function(x) || is.environment(x) || is.null(x)) return(x)
  if (is.atomic(x) && !is.matrix(x) && length(x) %in% c(4, 6) && stats::runif(1) < 0.5) {
    dim(x) <- if (length(x) == 4) c(2L, 2L) else sample(list(c(2L, 3L), c(1L, 6L), c(6L, 1L)), 1)[[1]]
  }
  if (stats::runif(1) < 0.2) attr(x, "extra") <- "attribute"
  if (stats::runif(1) < 0.2 && !is.data.frame(x) && length(x) > 0) names(x) <- sprintf("n%d", seq_along(x))
  if (stats::runif(1) < 0.1 && is.matrix(x)) dimnames(x) <- list(NULL, sprintf("c%d", seq_len(ncol(x))))
  x
}

fuzz_first_argument <- function(routine) {
  x <- if (stats::runif(1) < 0.75) fuzz_numeric_matrix(routine) else fuzz_other_type()
  if (stats::runif(1) < 0.1 && is.numeric(x)) suppressWarnings(storage.mode(x) <- sample(c("integer", "logical"), 1))
  fuzz_decorate(x)
}

fuzz_second_argument <- function(routine, first) {
  if (routine == "_sorvat_Quantile") {
    probs <- switch(sample(4, 1),
      stats::runif(sample(0:6, 1)),
      sample(c(fuzz_numbers, 0.25, 0.75, 1 + 2^-52), sample(1:4, 1), replace = TRUE),
      fuzz_other_type(),
      c(0, 0.5, 1)
    )
    return(fuzz_decorate(probs))
  }
  if (stats::runif(1) < 0.5 && is.matrix(first) && is.numeric(first)) {
    # the k (or p) that fits the width of the rows, so that rows are read
    w <- ncol(first)
    k <- max(1, floor((sqrt(8 * w + 1) - 3) / 2))
    return(if (routine == "_sorvat_StrRegressionofVechSigmaMat") k + 1 else k)
  }
  fuzz_decorate(sample(fuzz_scalars, 1)[[1]])
}

# An object and settings for the user-facing mc_standardized().
fuzz_user_case <- function() {
  d <- data.frame(y = stats::rnorm(12), x1 = stats::rnorm(12), x2 = stats::rnorm(12))
  d[sample(12, 1), sample(3, 1)] <- sample(c(NA, 0, 1e308), 1)
  object <- switch(sample(5, 1),
    stats::lm(y ~ x1 + x2, data = d),
    stats::lm(y ~ x1, data = d[1:sample(2:4, 1), ]),
    stats::cov(d, use = "complete.obs"),
    matrix(sample(fuzz_numbers, 9, replace = TRUE), 3),
    fuzz_other_type()
  )
  settings <- list(draws = sample(list(10, 0, -1, 2.5, NA, "a", 1e12, 50L), 1)[[1]],
                   level = sample(list(0.95, c(0.9, 0.5), 0, 1, NA, "a"), 1)[[1]],
                   seed = sample(list(NULL, 1, NA, "a"), 1)[[1]])
  if (is.matrix(object)) {
    settings$n <- sample(list(12, 3, 0, NA, 1e6), 1)[[1]]
    settings$outcome <- sample(list(1, 3, 4, "y", "z"), 1)[[1]]
  } else {
    settings$type <- sample(c("hc4", "hc0", "hc5", "adf", "normal"), 1)
  }
  list(routine = "mc_standardized", first = object, second = settings)
}

fuzz_cases <- function(calls, seed) {
  set.seed(seed)
  lapply(seq_len(calls), function(i) {
    if (stats::runif(1) < 0.05) return(suppressWarnings(fuzz_user_case()))
    routine <- sample(fuzz_routines, 1)
    first <- fuzz_first_argument(routine)
    list(routine = routine, first = first, second = fuzz_second_argument(routine, first))
  })
}

# Whether `result` has the documented type and shape for `case`.
fuzz_result_ok <- function(case, result) {
  rows <- function(x) if (is.matrix(x)) nrow(x) else NA
  n <- rows(case$first)
  switch(case$routine,
    "_sorvat_MCScreenLM" = is.logical(result) && is.null(attributes(result)) &&
      !anyNA(result) && length(result) == n,
    "_sorvat_MCVechSigmaLM" = is.double(result) && identical(names(attributes(result)), "dim") &&
      nrow(result) == n,
    "_sorvat_StrRegressionofVechSigmaMat" = is.list(result) &&
      identical(names(result), c("betastar", "rsq", "spcor", "pcorsq")) &&
      all(vapply(result, function(m) is.double(m) && is.matrix(m) && nrow(m) == n, logical(1))) &&
      ncol(result$rsq) == 1,
    "_sorvat_Quantile" = is.double(result) && is.null(attributes(result)) &&
      length(result) == length(case$second),
    "mc_standardized" = inherits(result, "mc_standardized") && all(is.finite(result$draws))
  )
}

fuzz_error_ok <- function(e) {
  msg <- conditionMessage(e)
  inherits(e, "error") && is.character(msg) && length(msg) == 1 && nzchar(msg) &&
    validUTF8(msg) && !grepl("unknown reason", msg, fixed = TRUE)
}

# Runs cases[from:to] of a saved batch in this process, writing one line per
# case to `log`: "i start" before the call, "i <kind>" after it. The first
# line is "0 loaded" once `package` is loaded, or "0 cannot-load" followed
# by the reason when it cannot be.
fuzz_child <- function(batch_file, log_file, package = "sorvat") {
  loaded <- tryCatch({
    library(package, character.only = TRUE)
    "0 loaded"
  }, error = function(e) c("0 cannot-load", conditionMessage(e)))
  writeLines(loaded, log_file)
  if (length(loaded) > 1) return(invisible())
  cases <- readRDS(batch_file)
  natives <- lapply(stats::setNames(nm = fuzz_routines), get, envir = asNamespace("sorvat"))
  call_case <- function(case, first, second) {
    # "kill" lets the driver's own tests check that a dying child is reported
    if (case$routine == "kill") tools::pskill(Sys.getpid(), tools::SIGKILL)
    if (case$routine == "mc_standardized") {
      do.call(sorvat::mc_standardized, c(list(first), second))
    } else {
      .Call(natives[[case$routine]], first, second)
    }
  }
  log <- file(log_file, open = "a")
  on.exit(close(log))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    writeLines(paste(i, "start"), log)
    flush(log)
    first <- case$first
    second <- case$second
    outcome <- tryCatch({
      capture.output(result <- suppressWarnings(call_case(case, first, second)),
                     type = "message")
      if (fuzz_result_ok(case, result)) "ok" else "bad-result"
    }, error = function(e) if (fuzz_error_ok(e)) "error" else "bad-error")
    if (!identical(first, case$first) || !identical(second, case$second)) outcome <- "changed-argument"
    writeLines(paste(i, outcome), log)
    flush(log)
  }
}

# The children see the library paths of this process (they start with
# --vanilla, which would otherwise leave them only the site's), and the run
# stops at once, saying why, when a child cannot load `package` or dies
# before it has loaded it: every later child would die the same way.
fuzz_run <- function(calls, seed = 1, batch_size = 1000, timeout = 120, verbose = FALSE,
                     cases = fuzz_cases(calls, seed), package = "sorvat") {
  calls <- length(cases)
  here <- fuzz_source_file()
  rscript <- file.path(R.home("bin"), "Rscript")
  outcomes <- character(calls)
  next_case <- 1
  while (next_case <= calls) {
    batch <- next_case:min(calls, next_case + batch_size - 1)
    batch_file <- tempfile(fileext = ".rds")
    log_file <- tempfile(fileext = ".log")
    saveRDS(cases[batch], batch_file)
    code <- sprintf(".libPaths(%s); source(%s); fuzz_child(%s, %s, %s)",
                    paste(deparse(.libPaths()), collapse = ""), deparse(here),
                    deparse(batch_file), deparse(log_file), deparse(package))
    status <- suppressWarnings(system2(rscript, c("--vanilla", "-e", shQuote(code)),
                                       stdout = FALSE, stderr = FALSE, timeout = timeout))
    lines <- if (file.exists(log_file)) readLines(log_file) else character(0)
    if (length(lines) == 0 || lines[1] != "0 loaded") {
      unlink(c(batch_file, log_file))
      stop("the fuzz run stopped before its first call: ",
           if (length(lines) > 1 && lines[1] == "0 cannot-load") {
             paste0("a child R process cannot load ", package, " (",
                    paste(lines[-1], collapse = " "), ")")
           } else {
             paste0("a child R process ended (status ", format(status), ") before it had loaded ",
                    package)
           },
           "; the library paths it was given: ", paste(.libPaths(), collapse = ", "), ".",
           call. = FALSE)
    }
    lines <- lines[-1]
    parts <- strsplit(lines, " ", fixed = TRUE)
    index <- as.integer(vapply(parts, `[`, "", 1))
    kind <- vapply(parts, `[`, "", 2)
    done <- index[kind != "start"]
    outcomes[batch[done]] <- kind[kind != "start"]
    started <- index[kind == "start"]
    last <- if (length(started) > 0) max(started) else 0
    if (last > 0 && !(last %in% done)) {
      # the child died or hung in the middle of this case
      outcomes[batch[last]] <- if (identical(status, 124L)) "hang" else "crash"
      next_case <- batch[last] + 1
    } else if (length(done) < length(batch)) {
      outcomes[batch[length(done) + 1]] <- "crash"
      next_case <- batch[length(done) + 1] + 1
    } else {
      next_case <- max(batch) + 1
    }
    unlink(c(batch_file, log_file))
    if (verbose) message(sprintf("fuzz: %d of %d calls", next_case - 1, calls))
  }
  bad <- which(!outcomes %in% c("ok", "error"))
  list(calls = calls, seed = seed, outcomes = table(factor(outcomes, levels = c(
         "ok", "error", "bad-result", "bad-error", "changed-argument", "crash", "hang"))),
       failures = lapply(bad, function(i) c(list(index = i, outcome = outcomes[i]), cases[[i]])))
}

fuzz_source_file <- function() {
  for (frame in rev(sys.frames())) {
    if (!is.null(frame$ofile)) return(normalizePath(frame$ofile))
  }
  normalizePath(getOption("sorvat.fuzz.file", "tests/fuzz/fuzz.R"))
}
