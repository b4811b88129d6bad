# Coverage of the 95% intervals with missing values: full-information
# maximum likelihood against multiple imputation, lavaan's delta-method
# intervals and complete cases:
#   Rscript validation/fiml.R [replications] [draws] [workers] [time]
# (from the repository root; installs sorvat from this checkout, mice and
# lavaan first; the replications run through the future framework, see
# validation/common.R). With a fourth argument "time", one replication of
# each cell is run and timed instead, with the wall time of the whole run
# on the workers estimated from it.
#
# Population: two regressors with correlation 0.3, slopes 0.4 and 0.3,
# errors of variance 1: "normal" (normal regressors and errors) or
# "skewed" (centred chi-square(2) regressors, errors with variance
# (1 + x1^2) / 2), as validation/common.R makes them; and a variable z
# outside the model, z = 0.6 y / sd(y) + 0.8 u with u standard normal. The
# population values are computed from the population covariance matrix of
# (y, x1, x2), without the package. n = 100 and 300. y and x1 each miss
# about a fifth of their values (a third of the rows are incomplete):
#  * MCAR: completely at random;
#  * MAR: y more often where the always-observed x2 is high, x1 more often
#    where y is high (among the rows that observe y): missing at random;
#  * MAR on z: both more often where z is high; z is given to the methods
#    as an auxiliary variable (missing at random given z only).
# Methods: FIML with the types "hc4" (the leverage weighting of the score
# rows, with the leverages of the fit on the EM-completed data), "hc0" (the
# plain sandwich), "hc1" (the sandwich times n / (n - k - 1)) and "normal";
# multiple imputation with mice (method "norm", m = 20, z in the
# imputation model where it is an auxiliary) pooled by mc_standardized();
# lavaan's MLR delta-method intervals of the standardized slopes and
# R-squared (standardizedSolution(); R-squared from the residual variance's
# interval); complete cases with the default type; and, in the cells of
# MAR on z, FIML hc4 without the auxiliary.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
workers <- if (length(args) >= 3) as.integer(args[3]) else max(1L, parallel::detectCores() - 2L)
timing <- length(args) >= 4 && args[4] == "time"
source(file.path("validation", "common.R"))
setup_validation(if (timing) 1L else workers, c("mice", "lavaan"))

pop <- equicorrelated_population(c(0.4, 0.3))
stat_names <- c("betastar x1", "betastar x2", "rsq", "spcor x1", "spcor x2", "pcorsq x1",
                "pcorsq x2")
truth <- stats::setNames(true_statistics(pop$sigma), stat_names)
cells <- expand.grid(mechanism = c("MCAR", "MAR", "MAR on z"), shape = c("normal", "skewed"),
                     n = c(100, 300), stringsAsFactors = FALSE)

# A probability of about `share` on average that rises with the standardized
# `driver`.
missing_where <- function(driver, share) {
  stats::runif(length(driver)) < stats::plogis(stats::qlogis(share) + 1.2 * as.numeric(scale(driver)))
}

holed_data <- function(n, shape, mechanism) {
  d <- grid_data(pop, n, shape)
  d$z <- 0.6 * d$y / sqrt(pop$sigma[1, 1]) + 0.8 * stats::rnorm(n)
  full <- d
  if (mechanism == "MCAR") {
    d$y[stats::runif(n) < 0.2] <- NA
    d$x1[stats::runif(n) < 0.2] <- NA
  } else if (mechanism == "MAR") {
    d$y[missing_where(full$x2, 0.2)] <- NA
    d$x1[!is.na(d$y) & missing_where(full$y, 0.25)] <- NA
  } else {
    d$y[missing_where(full$z, 0.2)] <- NA
    d$x1[missing_where(full$z, 0.2)] <- NA
  }
  d
}

# Bounds and estimates of one result at the statistics it has.
result_row <- function(res) {
  ci <- confint(res, stat_names, level = 0.95)
  cbind(low = ci[, 1], high = ci[, 2], estimate = coef(res)[stat_names])
}

# lavaan's MLR standardized solution with delta-method intervals; z, where
# it is an auxiliary, correlated with x1, x2 and the residual of y
# (saturated correlates).
lavaan_row <- function(d, auxiliary) {
  model <- c("y ~ x1 + x2", "x1 ~~ x2", if (auxiliary) "z ~~ y + x1 + x2")
  fit <- lavaan::sem(paste(model, collapse = "\n"), data = d, missing = "ml", fixed.x = FALSE,
                     estimator = "MLR")
  std <- lavaan::standardizedSolution(fit, level = 0.95)
  slopes <- std[std$op == "~" & std$lhs == "y", ]
  residual <- std[std$op == "~~" & std$lhs == "y" & std$rhs == "y", ]
  out <- matrix(NA_real_, length(stat_names), 3, dimnames = list(stat_names, c("low", "high",
                                                                              "estimate")))
  out[1:2, ] <- cbind(slopes$ci.lower, slopes$ci.upper, slopes$est.std)
  out[3, ] <- 1 - c(residual$ci.upper, residual$ci.lower, residual$est.std)
  out
}

# The rows of `expr`, or its error message where it fails: a method that
# errors (a refusal, a fit that does not converge) loses only its own
# replication, which the tables count.
attempt <- function(expr) tryCatch(suppressWarnings(expr), error = function(e) conditionMessage(e))

one_replication <- function(cell) {
  d <- holed_data(cell$n, cell$shape, cell$mechanism)
  auxiliary <- cell$mechanism == "MAR on z"
  aux <- if (auxiliary) ~ z
  fiml <- function(type, aux) {
    attempt(result_row(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = aux,
                                       type = type, draws = draws, level = 0.95)))
  }
  rows <- list(
    `FIML hc4` = fiml("hc4", aux), `FIML hc0` = fiml("hc0", aux), `FIML hc1` = fiml("hc1", aux),
    `FIML normal` = fiml("normal", aux),
    `MI m = 20` = attempt({
      imputed <- mice::mice(d[, c("y", "x1", "x2", if (auxiliary) "z")], m = 20, method = "norm",
                            printFlag = FALSE)
      result_row(mc_standardized(with(imputed, stats::lm(y ~ x1 + x2)), draws = draws,
                                 level = 0.95))
    }),
    `lavaan MLR` = attempt(lavaan_row(d, auxiliary)),
    `complete cases` = attempt(result_row(mc_standardized(stats::lm(y ~ x1 + x2, data = d),
                                                          draws = draws, level = 0.95))))
  if (auxiliary) rows$`FIML hc4 without z` <- fiml("hc4", NULL)
  c(rows, list(missing = mean(is.na(d[, c("y", "x1")])), incomplete = mean(!stats::complete.cases(d))))
}

run_cell <- function(i, reps) {
  cell <- cells[i, ]
  future.apply::future_lapply(seq_len(reps), function(r) attempt(one_replication(cell)),
                              future.seed = 20261221L + i,
                              future.packages = c("sorvat", "mice", "lavaan"))
}

if (timing) {
  seconds <- vapply(seq_len(nrow(cells)), function(i) {
    system.time(run_cell(i, 2L))[["elapsed"]] / 2
  }, numeric(1))
  print(cbind(cells, seconds = round(seconds, 2)))
  cat(sprintf(paste("one replication of every cell: %.1f s; 1000 replications a cell on %d",
                    "workers: about %.0f minutes, 500: about %.0f minutes\n"),
              sum(seconds), workers, 1000 * sum(seconds) / workers / 60,
              500 * sum(seconds) / workers / 60))
  quit(save = "no")
}

# Per method and statistic, over the replications in which the method gave
# intervals; `failed` counts those in which it errored (or the data could
# not be made).
summarise_cell <- function(i, runs) {
  made <- runs[!vapply(runs, is.character, logical(1))]
  methods <- setdiff(unique(unlist(lapply(made, names))), c("missing", "incomplete"))
  do.call(rbind, lapply(methods, function(method) {
    worked <- vapply(runs, function(r) !is.character(r) && !is.character(r[[method]]), NA)
    ok <- runs[worked]
    failed <- sum(!worked)
    if (length(ok) == 0) {
      return(data.frame(mechanism = cells$mechanism[i], shape = cells$shape[i], n = cells$n[i],
                        method = method, statistic = stat_names, truth = truth,
                        coverage = NA_real_, mcse = NA_real_, left = NA_real_,
                        right = NA_real_, width = NA_real_, bias = NA_real_, replications = 0L,
                        failed = failed, missing = NA_real_, incomplete = NA_real_,
                        row.names = NULL))
    }
    get <- function(column) sapply(ok, function(r) r[[method]][, column])
    low <- get("low")
    high <- get("high")
    estimate <- get("estimate")
    stats <- stat_names[!is.na(low[, 1])]
    covered <- low <= truth & truth <= high
    data.frame(mechanism = cells$mechanism[i], shape = cells$shape[i], n = cells$n[i],
               method = method, statistic = stats, truth = truth[stats],
               coverage = rowMeans(covered)[stats],
               mcse = sqrt(rowMeans(covered) * (1 - rowMeans(covered)) / length(ok))[stats],
               left = rowMeans(truth < low)[stats], right = rowMeans(truth > high)[stats],
               width = rowMeans(high - low)[stats],
               bias = (rowMeans(estimate) - truth)[stats], replications = length(ok),
               failed = failed, missing = mean(sapply(ok, `[[`, "missing")),
               incomplete = mean(sapply(ok, `[[`, "incomplete")), row.names = NULL)
  }))
}

started <- proc.time()[["elapsed"]]
table <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  summary <- summarise_cell(i, run_cell(i, reps))
  message(sprintf("cell %d of %d done after %.1f minutes", i, nrow(cells),
                  (proc.time()[["elapsed"]] - started) / 60))
  summary
}))
utils::write.csv(table, file.path("validation", "fiml-by-statistic.csv"), row.names = FALSE)

# For each cell and method: the lowest and highest coverage over the
# statistics, the misses of the lowest, the mean width and the largest
# absolute bias.
lines <- c(sprintf("%d replications a cell, %d draws, %.0f minutes on %d workers", reps, draws,
                   (proc.time()[["elapsed"]] - started) / 60, workers), "",
           "| missing | data | n | method | coverage min-max | worst (left / right; MC SE) | mean width | largest bias | failed |",
           "|---|---|---|---|---|---|---|---|---|")
for (i in seq_len(nrow(cells))) {
  cell <- table[table$mechanism == cells$mechanism[i] & table$shape == cells$shape[i] &
                  table$n == cells$n[i], ]
  for (m in unique(cell$method)) {
    s <- cell[cell$method == m, ]
    if (all(is.na(s$coverage))) {
      lines <- c(lines, sprintf("| %s | %s | %d | %s | | | | | %d |", cells$mechanism[i],
                                cells$shape[i], cells$n[i], m, s$failed[1]))
      next
    }
    w <- which.min(s$coverage)
    lines <- c(lines, sprintf("| %s | %s | %d | %s | %.3f-%.3f | %s %.3f (%.3f / %.3f; %.3f) | %.3f | %+.3f (%s) | %d |",
                              cells$mechanism[i], cells$shape[i], cells$n[i], m, min(s$coverage),
                              max(s$coverage), s$statistic[w], s$coverage[w], s$left[w],
                              s$right[w], s$mcse[w], mean(s$width), s$bias[which.max(abs(s$bias))],
                              s$statistic[which.max(abs(s$bias))], s$failed[1]))
  }
}
# the goal: inside [0.925, 0.975] wherever MI is, and never below MI by more than 0.01
mi <- table[table$method == "MI m = 20", c("mechanism", "shape", "n", "statistic", "coverage")]
names(mi)[5] <- "mi"
compared <- merge(table, mi)
compared$mi_inside <- compared$mi >= 0.925 & compared$mi <= 0.975
compared$inside <- compared$coverage >= 0.925 & compared$coverage <= 0.975
compared$below_mi <- compared$coverage < compared$mi - 0.01
goal <- stats::aggregate(cbind(outside_where_mi_inside = mi_inside & !inside, below_mi) ~ method,
                         compared, sum)
goal$combinations <- stats::aggregate(coverage ~ method, compared, length)$coverage
lines <- c(lines, "", "Cell-by-statistic combinations outside [0.925, 0.975] where MI is inside it, and more than 0.01 below MI:",
           utils::capture.output(print(goal, row.names = FALSE)))
writeLines(lines, file.path("validation", "fiml.md"))
cat(lines, sep = "\n")
