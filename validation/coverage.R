# Coverage of the 95% intervals of mc_standardized(), by simulation, against
# the percentile bootstrap:
#   Rscript validation/coverage.R [replications] [draws] [cores] [out]
# (from the repository root; installs sorvat from this checkout first; the
# replications run through the future framework, see validation/common.R:
# local cores by default, or the plan the caller has set).
#
# Populations, for k = 2 and k = 6 regressors with correlation 0.3 between
# every pair and error variance 1:
#   normal:  normal regressors and errors;
#   skewed:  centred chi-square(2) regressors (skewness 2) and errors with
#            variance (1 + x1^2) / 2, heteroskedastic in x1.
# The population values are computed here from the population covariance
# matrix in base R, without the package.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
cores <- if (length(args) >= 3) as.integer(args[3]) else max(1L, parallel::detectCores() - 2L)
detail <- if (length(args) >= 4) args[4] else file.path("validation", "coverage-by-statistic.csv")
source(file.path("validation", "common.R"))
setup_validation(cores, "boot")
resamples <- if (nzchar(Sys.getenv("SORVAT_VALIDATION_RESAMPLES"))) {
  as.integer(Sys.getenv("SORVAT_VALIDATION_RESAMPLES"))
} else 1000L

types <- c("hc3", "hc0", "hc2", "hc4", "hc4m", "hc5", "normal")
slopes <- list(`2` = c(0.4, 0.2), `6` = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3))

population <- function(k) equicorrelated_population(slopes[[as.character(k)]])

# Percentile bootstrap of the same statistics, `resamples` resamples.
bootstrap_interval <- function(d) {
  z <- as.matrix(d[, c("y", setdiff(names(d), "y"))])
  b <- boot::boot(z, function(z, i) {
    out <- tryCatch(true_statistics(stats::cov(z[i, ])), error = function(e) NULL)
    if (is.null(out)) rep(NA_real_, 3 * (ncol(z) - 1) + 1) else out
  }, R = resamples)
  t(apply(b$t, 2, stats::quantile, c(0.025, 0.975), na.rm = TRUE, names = FALSE))
}

one_replication <- function(pop, n, shape, truth) {
  d <- grid_data(pop, n, shape)
  fit <- stats::lm(y ~ ., data = d)
  # a call that stops (too few admissible draws, say) gives no interval
  intervals <- lapply(types, function(type) tryCatch(
    unname(suppressWarnings(confint(mc_standardized(fit, draws = draws, type = type, level = 0.95)))),
    error = function(e) matrix(NA_real_, length(truth), 2)))
  names(intervals) <- types
  intervals$bootstrap <- bootstrap_interval(d)
  lapply(intervals, function(ci) cbind(left = truth < ci[, 1], right = truth > ci[, 2],
                                       width = ci[, 2] - ci[, 1]))
}

# one seed a cell, from which future.seed gives each replication its own
# stream: the same numbers on any plan
seed <- 20261220L
rows <- list()
for (k in c(2, 6)) {
  pop <- population(k)
  truth <- true_statistics(pop$sigma)
  stat_names <- c(paste0("betastar x", 1:k), "rsq", paste0("spcor x", 1:k), paste0("pcorsq x", 1:k))
  for (shape in c("normal", "skewed")) {
    for (n in c(30, 50, 100, 200)) {
      started <- Sys.time()
      seed <- seed + 1L
      misses <- replicate_over_plan(reps, function(r) one_replication(pop, n, shape, truth), seed)
      for (method in c(types, "bootstrap")) {
        left <- sapply(misses, function(m) m[[method]][, "left"])
        right <- sapply(misses, function(m) m[[method]][, "right"])
        done <- !is.na(left[1, ])
        left <- rowMeans(left[, done, drop = FALSE])
        right <- rowMeans(right[, done, drop = FALSE])
        rows[[length(rows) + 1]] <- data.frame(
          k = k, population = shape, n = n, method = method, statistic = stat_names,
          coverage = 1 - left - right, left = left, right = right,
          mcse = sqrt((1 - left - right) * (left + right) / sum(done)), refused = sum(!done),
          width = rowMeans(sapply(misses, function(m) m[[method]][, "width"])[, done, drop = FALSE]))
      }
      message(sprintf("k = %d, %s, n = %d: %.0f s", k, shape, n,
                      as.numeric(difftime(Sys.time(), started, units = "secs"))))
    }
  }
}
all <- do.call(rbind, rows)
utils::write.csv(all, detail, row.names = FALSE)

cat(sprintf("Coverage of 95%% intervals: %d replications, %d draws each; bootstrap %d resamples\n",
            reps, draws, resamples))
cat("Monte Carlo standard error of a coverage of 0.95:", format(sqrt(0.95 * 0.05 / reps), digits = 2), "\n")
cat("min, mean, max: over the statistics of a cell; worst: the statistic of the minimum, with its\n",
    "left and right misses; refused: replications in which the call stopped (too few admissible draws)\n\n")
summary_rows <- lapply(split(all, list(all$k, all$population, all$n, all$method), drop = TRUE), function(s) {
  worst <- which.min(s$coverage)
  data.frame(k = s$k[1], population = s$population[1], n = s$n[1], method = s$method[1],
             min = min(s$coverage), mean = mean(s$coverage), max = max(s$coverage),
             worst = s$statistic[worst], left = s$left[worst], right = s$right[worst],
             refused = s$refused[1])
})
table <- do.call(rbind, summary_rows)
table <- table[order(table$k, table$population, table$n, match(table$method, c(types, "bootstrap"))), ]
print(format(table, digits = 3), row.names = FALSE)
cat("\nDetail by statistic:", detail, "\n")
