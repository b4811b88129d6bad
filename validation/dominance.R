# Coverage of the 95% Monte Carlo intervals of the general dominance weights
# and of their pairwise differences, by simulation, against the percentile
# bootstrap (resampled rows) on the same replications:
#   Rscript validation/dominance.R [replications] [draws] [cores] [resamples]
# (from the repository root; installs sorvat from this checkout first).
# A future plan set up outside (options(future.plan) or R_FUTURE_PLAN, a
# cluster say) is kept; otherwise the replications run on `cores` local R
# sessions. The seeds of the replications are drawn by future.apply
# from one seed, so the tables are the same whatever the plan.
#
# Populations, for k = 4 and k = 6 regressors with correlation 0.3 between
# every pair and error variance 1:
#   normal:  normal regressors and errors;
#   skewed:  centred chi-square(2) regressors (skewness 2) and errors with
#            variance (1 + x1^2) / 2, heteroskedastic in x1.
# Both have the same covariance matrix, whose general dominance weights are
# computed here in base R (solve() on every subset), without the package.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
cores <- if (length(args) >= 3) as.integer(args[3]) else max(1L, parallel::detectCores() - 2L)
resamples <- if (length(args) >= 4) as.integer(args[4]) else 1000L
source(file.path("validation", "common.R"))
setup_validation(cores)

slopes <- list(`4` = c(0.4, 0.3, 0.2, -0.2), `6` = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3))

population <- function(k) equicorrelated_population(slopes[[as.character(k)]])

# General dominance weights of a covariance matrix (outcome first) in base
# R: each regressor's R-squared gain, averaged over the subsets of the others
# of each size, then over the sizes.
true_general <- function(S) {
  k <- nrow(S) - 1
  rsq <- function(x) {
    if (length(x) == 0) return(0)
    drop(S[1, x + 1] %*% solve(S[x + 1, x + 1], S[x + 1, 1])) / S[1, 1]
  }
  vapply(seq_len(k), function(j) {
    others <- setdiff(seq_len(k), j)
    mean(vapply(0:(k - 1), function(s) {
      subsets <- if (s == 0) list(integer(0)) else {
        lapply(utils::combn(length(others), s, simplify = FALSE), function(i) others[i])
      }
      mean(vapply(subsets, function(t) rsq(c(t, j)) - rsq(t), numeric(1)))
    }, numeric(1)))
  }, numeric(1))
}

# The weights and their pairwise differences.
with_differences <- function(general) {
  pairs <- utils::combn(length(general), 2)
  c(general, general[pairs[1, ]] - general[pairs[2, ]])
}

# Percentile bootstrap: rows resampled, the weights of each resample's
# covariance matrix.
bootstrap_interval <- function(d, resamples) {
  z <- as.matrix(d[, c("y", setdiff(names(d), "y"))])
  p <- ncol(z)
  lower <- lower.tri(diag(p), diag = TRUE)
  halves <- t(vapply(seq_len(resamples), function(b) {
    stats::cov(z[sample.int(nrow(z), replace = TRUE), ])[lower]
  }, numeric(sum(lower))))
  general <- sorvatkernels::dominance_statistics(halves, p)$general
  values <- t(apply(general, 1, with_differences))
  t(apply(values, 2, stats::quantile, c(0.025, 0.975), na.rm = TRUE, names = FALSE))
}

one_replication <- function(pop, n, shape, truth) {
  d <- grid_data(pop, n, shape)
  fit <- stats::lm(y ~ ., data = d)
  intervals <- lapply(c(hc4 = "hc4", normal = "normal"), function(type) tryCatch({
    # warnings of thin tails and of estimates outside their intervals are
    # what the coverage measures
    res <- suppressWarnings(mc_standardized(fit, draws = draws, type = type, level = 0.95))
    dom <- suppressWarnings(mc_dominance(res))
    chosen <- dom$labels$statistic %in% c("general dominance", "general dominance difference")
    unname(confint(dom, which(chosen)))
  }, error = function(e) matrix(NA_real_, length(truth), 2)))
  intervals$bootstrap <- bootstrap_interval(d, resamples)
  lapply(intervals, function(ci) cbind(left = truth < ci[, 1], right = truth > ci[, 2],
                                       width = ci[, 2] - ci[, 1]))
}

methods <- c("hc4", "normal", "bootstrap")
set.seed(20261224)
rows <- list()
started_all <- Sys.time()
for (k in c(4, 6)) {
  pop <- population(k)
  truth <- with_differences(true_general(pop$sigma))
  pairs <- utils::combn(k, 2)
  stat_names <- c(paste0("gdw x", 1:k), paste0("gdw x", pairs[1, ], " - gdw x", pairs[2, ]))
  for (shape in c("normal", "skewed")) {
    for (n in c(100, 200)) {
      started <- Sys.time()
      misses <- future.apply::future_lapply(seq_len(reps), function(r) {
        one_replication(pop, n, shape, truth)
      }, future.seed = TRUE, future.packages = "sorvat")
      for (method in methods) {
        left <- sapply(misses, function(m) m[[method]][, "left"])
        right <- sapply(misses, function(m) m[[method]][, "right"])
        width <- sapply(misses, function(m) m[[method]][, "width"])
        done <- !is.na(left[1, ])
        left <- rowMeans(left[, done, drop = FALSE])
        right <- rowMeans(right[, done, drop = FALSE])
        coverage <- 1 - left - right
        rows[[length(rows) + 1]] <- data.frame(
          k = k, population = shape, n = n, method = method, statistic = stat_names,
          truth = truth, coverage = coverage, mcse = sqrt(coverage * (1 - coverage) / sum(done)),
          left = left, right = right, mean_width = rowMeans(width[, done, drop = FALSE]),
          failed = sum(!done))
      }
      message(sprintf("k = %d, %s, n = %d: %.0f s", k, shape, n,
                      as.numeric(difftime(Sys.time(), started, units = "secs"))))
    }
  }
}
elapsed <- as.numeric(difftime(Sys.time(), started_all, units = "mins"))
all <- do.call(rbind, rows)
detail <- file.path("validation", "dominance-by-statistic.csv")
utils::write.csv(all, detail, row.names = FALSE)

summary_rows <- lapply(split(all, list(all$k, all$population, all$n, all$method), drop = TRUE),
                       function(s) {
  worst <- which.min(s$coverage)
  weights <- !grepl(" - ", s$statistic)
  data.frame(k = s$k[1], population = s$population[1], n = s$n[1], method = s$method[1],
             weights = sprintf("%.3f-%.3f", min(s$coverage[weights]), max(s$coverage[weights])),
             differences = sprintf("%.3f-%.3f", min(s$coverage[!weights]),
                                   max(s$coverage[!weights])),
             in_goal = sum(s$coverage >= 0.925 & s$coverage <= 0.975), of = nrow(s),
             worst = s$statistic[worst], left = s$left[worst], right = s$right[worst],
             width = mean(s$mean_width), failed = s$failed[1])
})
table <- do.call(rbind, summary_rows)
table <- table[order(table$k, table$population, table$n, match(table$method, methods)), ]
header <- c(
  sprintf(paste("Coverage of 95%% intervals of general dominance weights and their pairwise",
                "differences: %d replications per cell, %d draws (hc4, normal), %d bootstrap",
                "resamples; %.1f minutes on %s"),
          reps, draws, resamples, elapsed,
          if (cores > 0) paste(cores, "local sessions") else "the plan set up outside"),
  sprintf("Monte Carlo standard error of a coverage of 0.95: %.4f", sqrt(0.95 * 0.05 / reps)),
  paste("weights, differences: lowest and highest coverage; in_goal: intervals covered 0.925",
        "to 0.975 of the time, of `of`; worst: the statistic of the lowest coverage with its",
        "left and right misses; width: mean width over the statistics; failed: replications",
        "that gave no interval"),
  "")
summary_file <- file.path("validation", "dominance-coverage.txt")
writeLines(c(header, utils::capture.output(print(format(table, digits = 3), row.names = FALSE)),
             "", paste("Detail by statistic:", detail)), summary_file)
writeLines(readLines(summary_file))
