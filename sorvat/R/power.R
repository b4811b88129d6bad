# Planning a study by simulation: data sets drawn from a design, the
# analysis the researcher will run on each, and the power, precision and
# coverage of its intervals, with their Monte Carlo standard errors.

#' Plan a study: power, precision and coverage of the intervals by simulation
#'
#' For a design ([mc_design]) and one sample size or several, simulates
#' data sets, runs on each the analysis the researcher will run (the
#' intervals of [mc_standardized()], [mc_delta_rsq()], [mc_paths()] or
#' [mc_moderation()] with the same `type`, `level` and `draws`), and reports
#' for each statistic the power of its interval, its precision and its
#' coverage of the true value.
#'
#' @details
#' **What is reported.** For each sample size and statistic, over the
#' `replications` data sets:
#' * `power`: the share of replications whose interval excludes `null`
#'   (`alternative = "two.sided"`), lies above it (`"greater"`) or below it
#'   (`"less"`). A replication whose analysis failed (an error) counts as
#'   one that did not exclude `null`: a study whose analysis fails finds
#'   nothing, so the power is over every replication, not over those that
#'   worked.
#'   The draws of R-squared and of an R-squared change are never below 0, so
#'   their intervals hardly ever hold 0: plan their width, or their power
#'   against the smallest value worth finding (`null = 0.02`,
#'   `alternative = "greater"`).
#' * `width`: the mean width of the interval (over the replications that
#'   worked), and with `width` given, `assurance`, the share of all
#'   replications whose interval is at most that wide (a failed one is not).
#' * `coverage`: the share of the intervals that worked holding the true
#'   value (computed from the design in closed form, see [mc_design]), so
#'   that a design on which the interval fails shows in the plan.
#' * each with its Monte Carlo standard error (`sqrt(p (1 - p) / R)` for a
#'   share, `sd / sqrt(R)` for the width), and the number of replications
#'   that `errors` (their messages are kept in `replicates`) and that
#'   `warned` (their results are used).
#'
#' **Seeds and workers.** The replications run through the future framework
#' ([future.apply::future_lapply()], with the plan the user set by
#' [future::plan()]: sequential, multisession, cluster, ...), in batches of
#' `batch`. Replication i at sample size n uses the i-th L'Ecuyer-CMRG
#' stream ([parallel::nextRNGStream()]) after `set.seed(seed + n)`, set
#' inside the replication, so that the plan's results are identical whatever
#' the future plan and the number of workers; the caller's random number
#' generator is left as it was. Progress is reported through the progressr
#' package when it is installed (wrap the call in
#' `progressr::with_progress()`, or set `progressr::handlers(global = TRUE)`;
#' outside an interactive session also `options(progressr.enable = TRUE)`).
#'
#' **Cost.** Before any simulation every setting and the design are checked,
#' the sample sizes are checked against what the analysis needs, and one
#' replication at the largest n is timed: the plan's time is estimated from
#' it, said in a message when it exceeds 10 seconds, and the plan is refused
#' when it exceeds `options(sorvat.max_plan_seconds)` (3600 seconds by
#' default). An interrupted plan (Ctrl-C, say) returns the batches done, with
#' `interrupted = TRUE`.
#'
#' **Speed.** Everything that does not depend on the data is done once per
#' plan: the checks, the labels, the true values, the layout of the
#' columns; a replication runs only the estimation, the draws and the
#' statistics, without the comparison of types for slopes one observation
#' decides and without building a result. `bench/power.R` measures a
#' replication of simple mediation at n = 200 with 2000 draws.
#'
#' **Validation** (`validation/power.R`, 1000 replications a cell, results
#' in `validation/power.md`). On normal data the power of the 95% interval
#' of one standardized slope approached the t test's
#' (`pwr::pwr.f2.test(u = 1)`: 0.490, 0.791, 0.976 at n = 60, 120, 240):
#' 0.480, 0.792, 0.971 with `type = "normal"` (within 0.7 Monte Carlo SEs),
#' 0.457, 0.775, 0.971 with HC4 (2 SEs below at n = 60, where its
#' intervals are wider), covering 0.944 to 0.957 of the time. Simple
#' mediation at a = b = 0.14, 0.39, 0.59 and n = 50 to 600: the plan's
#' power of the indirect effect agreed with a brute-force loop of
#' [mc_paths()] within 1.4 SEs of their difference in all 7 cells, and the
#' n for power 0.8 (523 at a = b = 0.14, 73 at 0.39) lay beside the
#' percentile bootstrap's (528, 68). Kelley's accuracy-in-parameter-estimation
#' interval for a standardized slope, which holds the standard deviations
#' fixed, was 6% to 9% wider than this interval on normal data, so its n
#' for an expected width of 0.25 (246) is larger than the search's (217). On
#' skewed heteroskedastic data with the same standardized values the power
#' at n = 240 was 0.435 where normal theory gives 0.976. An R-squared
#' change's interval excludes 0 in every replication (its draws are all
#' positive), so it is no test of the block: plan its width.
#'
#' @param design A design made by [design_regression()], [design_paths()],
#'   [design_covariance()], [design_moderation()] or [design_pilot()].
#' @param n The sample size, or several.
#' @param replications The number of simulated data sets at each n.
#' @param analysis `NULL` (the analysis of the design: `"standardized"` for
#'   a regression, `"paths"` for a path model, `"moderation"` for
#'   moderation), or `"standardized"`, `"delta_rsq"`, `"paths"` or
#'   `"moderation"`.
#' @param statistics `NULL` (the standardized slopes and R-squared of a
#'   regression; every R-squared change; every effect of a path model; every
#'   simple slope and difference of moderation), or names of statistics as
#'   the analysis names them (`"betastar x1"`, `"rsq"`, `"spcor x1"`,
#'   `"indirect x -> m -> y"`, `"betastar m ~ x"`, ...).
#' @param null The value the interval is to exclude (one number, or one per
#'   statistic).
#' @param alternative `"two.sided"`, `"greater"` or `"less"`: the interval
#'   excludes `null`, lies above it or below it.
#' @param width `NULL`, or the width the interval is to reach at most, for
#'   the assurance.
#' @param draws,type,level The draws, covariance type (one that needs no
#'   clusters) and confidence level of the analysis.
#' @param blocks For `analysis = "delta_rsq"`, the blocks of regressors
#'   (see [mc_delta_rsq()]): `NULL` for each regressor alone, names of
#'   regressors for one block, or a named list of them.
#' @param effects For `analysis = "paths"`, the effects as [mc_paths()]
#'   takes them (`NULL` for all).
#' @param at For moderation, `NULL` (the mean and one standard deviation
#'   either side, as [mc_moderation()] takes them) or the values of the
#'   moderator, in its standard deviations from its mean, at which the
#'   simple slopes are wanted.
#' @param seed `NULL` (a seed drawn from the session's generator, and
#'   recorded) or a whole number.
#' @param batch The number of replications sent to the workers at once; an
#'   interrupted plan keeps the batches done.
#' @return An object of class `mc_power`: `table`, a data frame with a row
#'   per sample size and statistic (`n`, `statistic`, `truth`, `power`,
#'   `power_se`, `width`, `width_se`, `assurance`, `assurance_se`,
#'   `coverage`, `coverage_se`, `replications`, `errors`, `warned`); the
#'   settings (`analysis`, `draws`, `type`, `level`, `null`, `alternative`,
#'   `target_width`, `seed`); `replicates`, per n the estimates and bounds of
#'   every replication (matrices with a row per replication), the error
#'   messages and the number of warnings; `notes` (what the settings leave
#'   short, such as too few draws for the level's tails); `interrupted`,
#'   `seconds` (the
#'   estimate and the time taken) and `workers`. `as.data.frame()` gives the
#'   table; `plot()` draws power (or width, assurance, coverage) against n.
#' @seealso [mc_sample_size()] to search for the n that reaches a target;
#'   [mc_design] for the designs; `vignette("planning-a-study")`.
#' @export
#' @examples
#' design <- design_regression(c(x1 = 0.3, x2 = 0.1), cor = 0.3)
#' plan <- mc_power(design, n = c(60, 120), replications = 40, draws = 500, seed = 1,
#'                  statistics = "betastar x1", width = 0.4)
#' plan
#' # simple mediation
#' med <- design_paths(list(m ~ x, y ~ m + x), c("x -> m" = 0.39, "m -> y" = 0.39))
#' mc_power(med, n = 100, replications = 40, draws = 500, seed = 1)
mc_power <- function(design, n, replications = 1000L, analysis = NULL, statistics = NULL,
                     null = 0, alternative = c("two.sided", "greater", "less"), width = NULL,
                     draws = 2000L, type = "hc4", level = 0.95, blocks = NULL, effects = NULL,
                     at = NULL, seed = NULL, batch = 100L) {
  if (missing(n)) stop("`n` must give the sample size, or several.", call. = FALSE)
  plan <- power_setup(design, n, replications, analysis, statistics, null, alternative,
                      width, draws, type, level, blocks, effects, at, seed, batch)
  sizes <- sort(unique(n))
  run_plan(plan, stats::setNames(rep(plan$replications, length(sizes)), sizes), match.call())
}

## step: the plan -----------------------------------------------------------------

# Every check of a plan's settings and design, and the analysis prepared:
# nothing here simulates.
power_setup <- function(design, n, replications, analysis, statistics, null, alternative,
                        width, draws, type, level, blocks, effects, at, seed, batch) {
  if (!inherits(design, "mc_design")) {
    stop("`design` must be a design made by design_regression(), design_paths(), ",
         "design_covariance(), design_moderation() or design_pilot(); not ", describe(design),
         ".", call. = FALSE)
  }
  analysis <- power_analysis_of(design, analysis)
  alternative <- check_choice(alternative, c("two.sided", "greater", "less"), "alternative")
  type <- check_choice(type, names(estimators)[!vapply(estimators, `[[`, TRUE, "clustered")],
                       "type")
  # no comparison of types for slopes one observation decides: a plan shows
  # none of it
  settings <- check_settings(list(draws = draws, level = check_level(level, several = FALSE),
                                  share_comparison = FALSE), type)
  settings$type <- type
  settings$probs <- level_probs(level)
  if (!is.null(width) && (!is.numeric(width) || length(width) != 1 || !(width > 0) ||
                          !is.finite(width))) {
    stop("`width` must be NULL or one positive number, not ", describe(width), ".",
         call. = FALSE)
  }
  if (!is.null(at) &&
      (!is.numeric(at) || length(at) == 0 || !all(is.finite(at)) || anyDuplicated(at))) {
    stop("`at` must be NULL or distinct finite values (in standard deviations of the ",
         "moderator), not ", describe(at), ".", call. = FALSE)
  }
  prepared <- power_analyses[[analysis]]$prepare(design, list(blocks = blocks, effects = effects,
                                                                at = at))
  wanted <- wanted_statistics(statistics, prepared$labels, analysis)
  if (!is.numeric(null) || !(length(null) %in% c(1, length(wanted))) || !all(is.finite(null))) {
    stop("`null` must be one finite number or one per statistic (", length(wanted), "), not ",
         describe(null), ".", call. = FALSE)
  }
  minimum <- minimum_n(type, length(prepared$names))
  # the search checks its range of n itself
  if (!is.null(n)) check_sample_sizes(n, minimum, analysis)
  list(design = design, analysis = analysis, prepared = prepared, wanted = wanted,
       truth = prepared$truth[wanted], null = rep_len(null, length(wanted)),
       alternative = alternative, target_width = width, settings = settings,
       replications = check_count(replications, "replications", 2),
       batch = check_count(batch, "batch", 1), minimum = minimum,
       seed = if (is.null(seed)) sample.int(1e8, 1) else check_seed(seed))
}

power_analysis_of <- function(design, analysis) {
  defaults <- c(regression = "standardized", paths = "paths", moderation = "moderation")
  if (is.null(analysis)) return(defaults[[design$kind]])
  analysis <- check_choice(analysis, names(power_analyses), "analysis")
  if (!design$kind %in% power_analyses[[analysis]]$kinds) {
    stop("analysis = \"", analysis, "\" does not apply to a design of ",
         switch(design$kind, regression = "one regression", paths = "a path model",
                moderation = "moderation"), "; use analysis = \"", defaults[[design$kind]],
         "\".", call. = FALSE)
  }
  analysis
}

# The positions of the statistics reported among the analysis's labels.
wanted_statistics <- function(statistics, labels, analysis) {
  if (is.null(statistics)) {
    return(switch(analysis,
                  standardized = which(labels$kind %in% c("betastar", "rsq")),
                  paths = which(!labels$kind %in% c("betastar", "rsq")),
                  seq_along(labels$name)))
  }
  if (!is.character(statistics) || length(statistics) == 0 ||
      !all(statistics %in% labels$name) || anyDuplicated(statistics)) {
    stop("`statistics` must be NULL or distinct names of the analysis's statistics (",
         paste0("\"", labels$name, "\"", collapse = ", "), "), not ", describe(statistics),
         ".", call. = FALSE)
  }
  match(statistics, labels$name)
}

# The smallest n the analysis can take: k + 2 rows for k regressors, and a
# type that needs the data's fourth moments as many as the distinct entries
# of the covariance matrix, plus one.
minimum_n <- function(type, p) {
  max(p + 1, if (estimators[[type]]$needs_data) p * (p + 1) / 2 + 1)
}

check_sample_sizes <- function(n, minimum, analysis) {
  if (!is.numeric(n) || length(n) == 0 || !all(vapply(n, is_whole_number, logical(1)))) {
    stop("`n` must hold whole numbers, not ", describe(n), ".", call. = FALSE)
  }
  if (any(n < minimum)) {
    stop("`n` = ", paste(n[n < minimum], collapse = ", "), " is below what the analysis ",
         "(", analysis, ") needs: at least ", minimum, " observations for this model and type.",
         call. = FALSE)
  }
}

check_count <- function(x, arg, lowest) {
  if (!is_whole_number(x) || x < lowest || x > 1e7) {
    stop("`", arg, "` must be a whole number of at least ", lowest, ", not ", describe(x), ".",
         call. = FALSE)
  }
  as.integer(x)
}

## step: running ------------------------------------------------------------------

# The plan run at each sample size (the names of `counts`) for
# replications 1 to its count (after a cost check), summarised; replicates
# of an earlier run (`done`, a list by n) are extended rather than run
# again.
run_plan <- function(plan, counts, call, done = list()) {
  workers <- plan_workers()
  sizes <- as.numeric(names(counts))
  todo <- pmax(0, counts - vapply(names(counts), function(key) {
    length(done[[key]]$error)
  }, numeric(1)))
  estimate <- plan_seconds(plan, sizes, todo, workers)
  started <- Sys.time()
  progress <- plan_progressor(sum(todo))
  interrupted <- FALSE
  for (i in seq_along(sizes)) {
    n <- sizes[i]
    key <- names(counts)[i]
    from <- length(done[[key]]$error) + 1
    while (!interrupted && from <= counts[[i]]) {
      to <- min(counts[[i]], from + plan$batch - 1)
      # an interrupt in a worker arrives as the future's own error
      batch <- tryCatch(run_batch(plan, n, from, to, progress),
                        interrupt = function(e) NULL, FutureInterruptError = function(e) NULL)
      if (is.null(batch)) {
        interrupted <- TRUE
      } else {
        done[[key]] <- bind_replicates(done[[key]], batch)
        from <- to + 1
      }
    }
  }
  if (interrupted) {
    warning("the plan was interrupted: the result holds the replications done (see its ",
            "`replications` column).", call. = FALSE)
  }
  new_mc_power(plan, done, call, interrupted, workers,
               c(estimated = estimate,
                 taken = as.numeric(Sys.time() - started, units = "secs")))
}

plan_workers <- function() {
  if (requireNamespace("future", quietly = TRUE)) future::nbrOfWorkers() else 1
}

plan_progressor <- function(steps) {
  if (steps > 0 && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps)
  } else function(...) invisible()
}

# Replications `from` to `to` at sample size n, over the future framework
# when it is installed: each replication seeds its own stream, so the
# chunks the workers get do not matter.
run_batch <- function(plan, n, from, to, progress) {
  seeds <- replication_seeds(plan$seed, n, from, to)
  one <- function(seed) {
    on.exit(progress())
    replicate_plan(plan, n, seed)
  }
  outcomes <- if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(seeds, one, future.seed = FALSE,
                                future.packages = "sorvat")
  } else lapply(seeds, one)
  list(values = lapply(outcomes, `[[`, "values"),
       error = vapply(outcomes, `[[`, "", "error"),
       warned = vapply(outcomes, `[[`, 0L, "warned"))
}

# The L'Ecuyer-CMRG streams from..to (as .Random.seed values) of sample size
# n: the i-th stream after set.seed(seed + n), made without touching the
# caller's generator.
replication_seeds <- function(seed, n, from, to) {
  restore <- rng_state_restorer()
  on.exit(restore())
  RNGkind("L'Ecuyer-CMRG")
  set.seed((as.numeric(seed) + n) %% .Machine$integer.max)
  stream <- get(".Random.seed", envir = globalenv())
  seeds <- vector("list", to - from + 1)
  for (i in seq_len(to)) {
    stream <- parallel::nextRNGStream(stream)
    if (i >= from) seeds[[i - from + 1]] <- stream
  }
  seeds
}

# One replication on its stream: a data set of n rows from the design and
# the analysis's estimates and bounds (a row each, a column per statistic
# reported); an error is kept as its message, warnings are counted.
replicate_plan <- function(plan, n, seed) {
  restore <- rng_state_restorer()
  on.exit(restore())
  RNGkind("L'Ecuyer-CMRG")
  assign(".Random.seed", seed, envir = globalenv())
  warned <- 0L
  values <- tryCatch(withCallingHandlers(replication_bounds(plan, n), warning = function(w) {
    warned <<- warned + 1L
    invokeRestart("muffleWarning")
  }), error = function(e) conditionMessage(e))
  if (is.character(values)) return(list(values = NULL, error = values, warned = warned))
  list(values = values, error = NA_character_, warned = warned)
}

# The estimates and bounds of the statistics reported, from one simulated
# data set: the estimation, the draws and the statistics of the analysis.
replication_bounds <- function(plan, n) analysis_bounds(plan, plan$design$simulate(n))

analysis_bounds <- function(plan, data) {
  prepared <- plan$prepared
  input <- new_input("lm", z = prepared$columns(data), names = prepared$names, w = NULL,
                     standardize = prepared$standardize, refit = prepared$refit,
                     cluster = NULL, rows = list(names = NULL, factors = NULL),
                     terms = prepared$terms, na_dropped = 0L)
  statistics <- prepared$statistics(mc_stage(new_request(input, plan$settings$type,
                                                          plan$settings)))
  draws <- statistics$draws[, plan$wanted, drop = FALSE]
  finite <- finite_rows(draws)
  if (!any(finite)) stop("no draw gave a finite value.", call. = FALSE)
  bounds <- draw_quantiles(draws[finite, , drop = FALSE], plan$settings$probs)
  structure(rbind(statistics$estimates[plan$wanted], bounds[, 1], bounds[, 2]),
            dimnames = list(c("estimate", "lower", "upper"), prepared$labels$name[plan$wanted]))
}

bind_replicates <- function(old, new) {
  if (is.null(old)) return(new)
  list(values = c(old$values, new$values), error = c(old$error, new$error),
       warned = c(old$warned, new$warned))
}

## step: the cost -----------------------------------------------------------------

# The plan's time, from one replication at the largest n timed on a stream
# of its own (the second of two, the first warming up): refused beyond
# options(sorvat.max_plan_seconds), said in a message beyond 10 seconds. A
# design on which the analysis fails is refused here, before the plan.
plan_seconds <- function(plan, sizes, todo, workers) {
  if (sum(todo) == 0) return(0)
  largest <- max(sizes)
  check_cost(length(plan$prepared$names) - 1, largest, plan$settings$draws)
  probe <- replication_seeds(plan$seed + 1, largest, 1, 2)
  for (seed in probe) {
    started <- Sys.time()
    outcome <- suppressWarnings(replicate_plan(plan, largest, seed))
    each <- as.numeric(Sys.time() - started, units = "secs")
  }
  if (!is.na(outcome$error)) {
    stop("the analysis fails on a data set of n = ", largest, " simulated from the design: ",
         outcome$error, call. = FALSE)
  }
  seconds <- sum(todo * each * pmax(sizes, 200) / max(largest, 200)) / workers
  limit <- positive_option("sorvat.max_plan_seconds", 3600)
  words <- paste0(format(sum(todo), big.mark = ","), " replications at about ",
                  format(1000 * each, digits = 2), " ms each on ", workers, " worker",
                  if (workers > 1) "s", ": about ", duration_text(seconds))
  if (seconds > limit) {
    stop("the plan would take too long: ", words, ", beyond the limit of ", format(limit),
         " seconds set by options(sorvat.max_plan_seconds). Ask for fewer replications, ",
         "draws or sample sizes, or run on more workers (future::plan()).", call. = FALSE)
  }
  if (seconds > 10) message("The plan: ", words, ".")
  seconds
}

duration_text <- function(seconds) {
  if (seconds < 120) paste(format(seconds, digits = 2), "seconds") else
    paste(format(seconds / 60, digits = 2), "minutes")
}

## step: the result -----------------------------------------------------------------

new_mc_power <- function(plan, done, call, interrupted, workers, seconds) {
  keys <- names(done)[order(as.numeric(names(done)))]
  table <- do.call(rbind, lapply(keys, function(key) {
    power_rows(plan, done[[key]], as.numeric(key))
  }))
  structure(list(call = call, table = table, design = plan$design, analysis = plan$analysis,
                 statistics = plan$prepared$labels$name[plan$wanted], truth = plan$truth,
                 draws = plan$settings$draws, type = plan$settings$type,
                 level = 1 - 2 * plan$settings$probs[1], null = plan$null,
                 alternative = plan$alternative, target_width = plan$target_width,
                 seed = plan$seed, replicates = done[keys], interrupted = interrupted,
                 notes = thin_tail_notes(plan$settings$draws, 1 - 2 * plan$settings$probs[1]),
                 workers = workers, seconds = seconds, plan = plan),
            class = "mc_power")
}

# The rows of the table at one n: power, width, assurance and coverage of
# each statistic, with their Monte Carlo standard errors.
power_rows <- function(plan, replicates, n) {
  outcome <- replicate_outcomes(plan, replicates)
  ok <- outcome$ok
  total <- length(ok)
  covered <- outcome$covered[ok, , drop = FALSE]
  widths <- outcome$widths[ok, , drop = FALSE]
  share_se <- function(p, m) sqrt(p * (1 - p) / m)
  power <- colMeans(outcome$excluded)
  coverage <- colMeans(covered)
  assurance <- if (!is.null(plan$target_width)) colMeans(outcome$narrow) else NA_real_
  data.frame(n = n, statistic = plan$prepared$labels$name[plan$wanted], truth = plan$truth,
             power = power, power_se = share_se(power, total), width = colMeans(widths),
             width_se = apply(widths, 2, stats::sd) / sqrt(sum(ok)),
             assurance = assurance, assurance_se = share_se(assurance, total),
             coverage = coverage, coverage_se = share_se(coverage, sum(ok)),
             replications = total, errors = sum(!ok), warned = sum(replicates$warned > 0),
             row.names = NULL, stringsAsFactors = FALSE)
}

# What each replication found, a row per replication and a column per
# statistic: whether it worked (`ok`, a vector), whether its interval
# excluded the null value (`excluded`; FALSE for a failed one, which finds
# nothing), its width (NA for a failed one), whether that was at most the
# target width (`narrow`; FALSE for a failed one) and whether it covered the
# true value (`covered`; NA for a failed one).
replicate_outcomes <- function(plan, replicates) {
  bounds <- replicate_bounds(replicates, length(plan$wanted))
  ok <- is.na(replicates$error)
  total <- length(ok)
  lower <- bounds$lower
  upper <- bounds$upper
  null <- matrix(plan$null, total, length(plan$null), byrow = TRUE)
  excluded <- switch(plan$alternative, two.sided = lower > null | upper < null,
                     greater = lower > null, less = upper < null)
  excluded[!ok, ] <- FALSE
  widths <- upper - lower
  narrow <- if (!is.null(plan$target_width)) ok & widths <= plan$target_width
  truth <- matrix(plan$truth, total, length(plan$truth), byrow = TRUE)
  list(ok = ok, excluded = excluded, widths = widths, narrow = narrow,
       covered = lower <= truth & truth <= upper)
}

# The estimates and bounds of the replications, a matrix each with a row per
# replication (NA for those that failed).
replicate_bounds <- function(replicates, m) {
  of <- function(row) {
    do.call(rbind, lapply(replicates$values, function(v) if (is.null(v)) rep(NA_real_, m) else
      v[row, ]))
  }
  list(estimate = of(1), lower = of(2), upper = of(3))
}

#' @rdname mc_power
#' @param x An `mc_power` result.
#' @param digits Significant digits to print.
#' @param ... Unused by `print()`; arguments of [graphics::plot()] for `plot()`.
#' @export
print.mc_power <- function(x, digits = 3, ...) {
  cat("Plan of a study by simulation: ", x$analysis, " analysis, ", x$type, " intervals at ",
      100 * x$level, "%, ", x$draws, " draws\n", sep = "")
  cat("power: the interval ", switch(x$alternative, two.sided = "excludes", greater = "lies above",
                                     less = "lies below"), " ",
      paste(unique(format(x$null)), collapse = ", "),
      if (!is.null(x$target_width)) paste0("; assurance: width at most ",
                                          format(x$target_width)), "\n", sep = "")
  shown <- x$table
  if (is.null(x$target_width)) shown[c("assurance", "assurance_se")] <- NULL
  numbers <- vapply(shown, is.double, logical(1))
  shown[numbers] <- lapply(shown[numbers], signif, digits)
  print(shown, row.names = FALSE)
  if (x$interrupted) cat("(interrupted: fewer replications than planned)\n")
  # said once for the plan, as the calls of the analysis would say it each
  for (note in x$notes) cat("note: ", note, "\n", sep = "")
  cat(sprintf("seed %s; %.1f s on %d worker%s (estimated %.1f s)\n", format(x$seed),
              x$seconds[["taken"]], x$workers, if (x$workers > 1) "s" else "",
              x$seconds[["estimated"]]))
  invisible(x)
}

#' @export
as.data.frame.mc_power <- function(x, ...) x$table
