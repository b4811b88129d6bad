# mc_table() beside the intervals of apaTables::apa.reg.table(), and the
# coverage of both by simulation:
#   Rscript validation/apa-comparison.R [replications] [draws] [cores]
# (from the repository root; installs sorvat from this checkout first).
#
# apaTables needs MBESS, which does not install here, so its two intervals
# of interest are computed as its documentation describes them:
#   * standardized slope: the t interval of the raw slope (lm's confint())
#     rescaled by sd(x) / sd(y), which treats the two standard deviations as
#     known;
#   * sr-squared: sr2 +/- z se, a symmetric normal approximation with the
#     asymptotic variance of the difference of two nested squared multiple
#     correlations of Alf and Graf (1999).
# Writes validation/apa-comparison.csv (the worked example) and
# validation/apa-coverage.csv (the simulation). Population values are
# computed from the population covariance matrix in base R.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
cores <- if (length(args) >= 3) as.integer(args[3]) else 2L
source(file.path("validation", "common.R"))
setup_validation(cores)

## apaTables' intervals, as documented ---------------------------------------

# Alf and Graf (1999): the asymptotic variance of R2_A - R2_B for nested
# models B in A, whose predicted values correlate R_B / R_A.
alf_graf_variance <- function(rsq_full, rsq_reduced, n) {
  ra <- sqrt(rsq_full)
  rb <- sqrt(rsq_reduced)
  rab <- if (ra > 0) rb / ra else 0
  (4 * rsq_full * (1 - rsq_full)^2 + 4 * rsq_reduced * (1 - rsq_reduced)^2 -
     8 * ra * rb * (0.5 * (2 * rab - ra * rb) * (1 - rsq_full - rsq_reduced - rab^2) + rab^3)) / n
}

apa_intervals <- function(fit, level = 0.95) {
  data <- stats::model.frame(fit)
  x <- stats::model.matrix(fit)[, -1, drop = FALSE]
  y <- stats::model.response(data)
  scale <- apply(x, 2, stats::sd) / stats::sd(y)
  b <- stats::confint(fit, level = level)[-1, , drop = FALSE]
  rsq <- summary(fit)$r.squared
  n <- nrow(x)
  sr2 <- vapply(colnames(x), function(name) {
    reduced <- summary(stats::lm(y ~ x[, colnames(x) != name, drop = FALSE]))$r.squared
    c(rsq - reduced, sqrt(alf_graf_variance(rsq, reduced, n)))
  }, numeric(2))
  z <- stats::qnorm(1 - (1 - level) / 2)
  data.frame(term = colnames(x), b = stats::coef(fit)[-1], b.low = b[, 1], b.high = b[, 2],
             betastar = stats::coef(fit)[-1] * scale, betastar.low = b[, 1] * scale,
             betastar.high = b[, 2] * scale, sr2 = sr2[1, ], sr2.low = sr2[1, ] - z * sr2[2, ],
             sr2.high = sr2[1, ] + z * sr2[2, ], row.names = NULL)
}

## the worked example ---------------------------------------------------------

fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
res <- mc_standardized(fit, seed = 2026)
ours <- mc_table(res)
apa <- apa_intervals(fit)
columns <- c("term", "b", "b.low", "b.high", "betastar", "betastar.low", "betastar.high",
             "sr2", "sr2.low", "sr2.high")
example <- rbind(cbind(method = "sorvat (HC4, Monte Carlo)", ours$coefficients[, columns]),
                 cbind(method = "apaTables (as documented)", apa[, columns]))
write.csv(example, "validation/apa-comparison.csv", row.names = FALSE)
print(ours)
cat("\napaTables, as documented:\n")
print(format(apa, digits = 3), row.names = FALSE)

## coverage -------------------------------------------------------------------

# The grid's equicorrelated population, with the standardized slopes and
# sr-squared of its covariance matrix.
population <- function(slopes) {
  pop <- equicorrelated_population(slopes)
  P <- stats::cov2cor(pop$sigma)
  betastar <- solve(P[-1, -1], P[-1, 1])
  sr2 <- betastar^2 / diag(solve(P[-1, -1]))
  c(pop, list(truth = c(betastar, sr2)))
}

methods <- c("apaTables", "sorvat hc4", "sorvat normal")

one_replication <- function(pop, n, shape) {
  fit <- stats::lm(y ~ ., data = grid_data(pop, n, shape))
  bounds <- function(co) {
    rbind(cbind(co$betastar.low, co$betastar.high), cbind(co$sr2.low, co$sr2.high))
  }
  intervals <- list(bounds(apa_intervals(fit)))
  for (type in c("hc4", "normal")) {
    intervals[[length(intervals) + 1]] <- tryCatch(
      bounds(mc_table(suppressWarnings(mc_standardized(fit, draws = draws, type = type,
                                                       level = 0.95)))$coefficients),
      error = function(e) matrix(NA_real_, length(pop$truth), 2))
  }
  do.call(rbind, lapply(seq_along(methods), function(m) {
    ci <- intervals[[m]]
    data.frame(method = methods[m], row = seq_along(pop$truth), left = pop$truth < ci[, 1],
               right = pop$truth > ci[, 2], width = ci[, 2] - ci[, 1])
  }))
}

options(width = 120)
pop <- population(c(0.4, 0.2))
labels <- c("betastar x1", "betastar x2", "sr2 x1", "sr2 x2")
cells <- expand.grid(n = c(50, 200), shape = c("normal", "skewed"), stringsAsFactors = FALSE)
table <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  cell <- cells[i, ]
  runs <- future.apply::future_lapply(seq_len(reps), function(r) {
    one_replication(pop, cell$n, cell$shape)
  }, future.seed = 20261221L + i)
  all <- do.call(rbind, runs)
  failed <- sum(is.na(all$left)) / length(pop$truth)
  summary <- stats::aggregate(cbind(left, right, width) ~ method + row, data = all, FUN = mean)
  summary$coverage <- 1 - summary$left - summary$right
  summary$mcse <- sqrt(summary$coverage * (1 - summary$coverage) / reps)
  cbind(n = cell$n, population = cell$shape, statistic = labels[summary$row],
        summary[, c("method", "coverage", "mcse", "left", "right", "width")],
        failed = failed)
}))
table <- table[order(table$population, table$n, table$statistic, table$method), ]
write.csv(table, "validation/apa-coverage.csv", row.names = FALSE)
cat(sprintf("\nCoverage of 95%% intervals, %d replications per cell, %d draws\n\n", reps, draws))
print(format(table, digits = 3), row.names = FALSE)
