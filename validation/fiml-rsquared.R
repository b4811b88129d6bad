# R-squared with missing values: the adjustment of missing = "fiml" by the
# effective sample size of R-squared against the adjustment by the number of
# rows, and multiple imputation:
#   Rscript validation/fiml-rsquared.R [replications] [draws] [workers]
# (from the repository root; installs sorvat from this checkout and mice
# first; the replications run through the future framework, see
# validation/common.R).
#
# Populations (validation/common.R, regressors with correlation 0.3, error
# variance 1, normal or skewed: centred chi-square(2) regressors and
# heteroskedastic errors), each with R-squared computed from the population
# covariance matrix without the package, and an auxiliary variable
# z = 0.5 y / sd(y) + 0.5 x1 + 0.6 u (u standard normal) where the cell
# gives one:
#  * "k3 MCAR": slopes 0.4, 0.3, 0.2, y and x1 each missing in 30% of the
#    rows completely at random, z given as an auxiliary (the design the rule
#    was first checked on), normal and skewed;
#  * "k3 MAR": as above, skewed, y missing more often where the
#    always-observed x2 is high and x1 where z is high;
#  * "k2 MAR, no auxiliary": slopes 0.4 and 0.3 (validation/fiml.R's
#    population), y missing more often where x2 is high, x1 where y is high,
#    a fifth of each, no auxiliary;
#  * "k3 low R2": slopes 0.15, 0.1, 0.05 (R-squared 0.046), MCAR 30% as the
#    first;
#  * n = 100 throughout, and n = 300 for the first.
# Methods: FIML (default type hc4, z as auxiliary where given) with its draws
# adjusted by the effective sample size (the package) and, from the same
# draws, by the number of rows (the rule before); multiple imputation with
# mice (method "norm", m = 20, z in the imputation model where given) pooled
# by mc_standardized(). For each: coverage of the 95% interval of
# R-squared with its Monte Carlo standard error, misses on each side, mean
# width, and the bias of the sample R-squared and of the adjusted R-squared
# (by the effective sample size for FIML's new rule, by n otherwise).
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 200L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
workers <- if (length(args) >= 3) as.integer(args[3]) else 2L
source(file.path("validation", "common.R"))
setup_validation(workers, "mice")

cells <- list(
  list(name = "k3 MCAR", beta = c(0.4, 0.3, 0.2), shape = "normal", mechanism = "MCAR",
       share = 0.3, auxiliary = TRUE, n = 100),
  list(name = "k3 MCAR", beta = c(0.4, 0.3, 0.2), shape = "skewed", mechanism = "MCAR",
       share = 0.3, auxiliary = TRUE, n = 100),
  list(name = "k3 MAR", beta = c(0.4, 0.3, 0.2), shape = "skewed", mechanism = "MAR",
       share = 0.3, auxiliary = TRUE, n = 100),
  list(name = "k2 MAR, no auxiliary", beta = c(0.4, 0.3), shape = "normal",
       mechanism = "MAR on y", share = 0.2, auxiliary = FALSE, n = 100),
  list(name = "k3 low R2", beta = c(0.15, 0.1, 0.05), shape = "normal", mechanism = "MCAR",
       share = 0.3, auxiliary = TRUE, n = 100),
  list(name = "k3 MCAR", beta = c(0.4, 0.3, 0.2), shape = "normal", mechanism = "MCAR",
       share = 0.3, auxiliary = TRUE, n = 300))

# A probability of about `share` on average that rises with the standardized
# `driver`.
missing_where <- function(driver, share) {
  stats::runif(length(driver)) < stats::plogis(stats::qlogis(share) + 1.2 * as.numeric(scale(driver)))
}

holed_data <- function(cell, pop) {
  d <- grid_data(pop, cell$n, cell$shape)
  d$z <- 0.5 * d$y / sqrt(pop$sigma[1, 1]) + 0.5 * d$x1 + 0.6 * stats::rnorm(cell$n)
  full <- d
  n <- cell$n
  if (cell$mechanism == "MCAR") {
    d$y[stats::runif(n) < cell$share] <- NA
    d$x1[stats::runif(n) < cell$share] <- NA
  } else if (cell$mechanism == "MAR") {
    d$y[missing_where(full$x2, cell$share)] <- NA
    d$x1[missing_where(full$z, cell$share)] <- NA
  } else {
    d$y[missing_where(full$x2, cell$share)] <- NA
    d$x1[!is.na(d$y) & missing_where(full$y, cell$share)] <- NA
  }
  if (!cell$auxiliary) d$z <- NULL
  d
}

one_replication <- function(cell, pop) {
  d <- holed_data(cell, pop)
  k <- pop$k
  f <- stats::reformulate(paste0("x", seq_len(k)), "y")
  fiml <- mc_standardized(f, data = d, missing = "fiml", auxiliary = if (cell$auxiliary) ~ z,
                          draws = draws, level = 0.95)
  raw <- sorvat:::standardized_statistics(fiml$standardization, fiml$vech)[, k + 1]
  by_rows <- stats::quantile(sorvat:::adjusted_rsq(raw, fiml$n, k), c(0.025, 0.975),
                             names = FALSE)
  effective <- fiml$missing_data$effective_n
  estimate <- coef(fiml)[["rsq"]]
  imputed <- mice::mice(d, m = 20, method = "norm", printFlag = FALSE)
  # the formula made inside with(), where the imputed data are
  fits <- eval(substitute(with(imputed, stats::lm(model)), list(model = str2lang(deparse(f)))))
  pooled <- mc_standardized(fits, draws = draws, level = 0.95)
  pooled_estimate <- coef(pooled)[["rsq"]]
  rbind(`FIML, effective n` = c(confint(fiml, "rsq", level = 0.95), estimate,
                                sorvat:::adjusted_rsq(estimate, effective, k), effective),
        `FIML, n rows` = c(by_rows, estimate, sorvat:::adjusted_rsq(estimate, fiml$n, k),
                           fiml$n),
        `MI m = 20` = c(confint(pooled, "rsq", level = 0.95), pooled_estimate,
                        sorvat:::adjusted_rsq(pooled_estimate, pooled$n, k), pooled$n))
}

started <- proc.time()[["elapsed"]]
table <- do.call(rbind, lapply(seq_along(cells), function(i) {
  cell <- cells[[i]]
  pop <- equicorrelated_population(cell$beta)
  truth <- true_statistics(pop$sigma)[pop$k + 1]
  runs <- replicate_over_plan(reps, function(r) {
    tryCatch(suppressWarnings(one_replication(cell, pop)), error = function(e) conditionMessage(e))
  }, seed = 20261222L + i)
  failed <- vapply(runs, is.character, logical(1))
  ok <- runs[!failed]
  message(sprintf("cell %d of %d done after %.1f minutes (%d failed)", i, length(cells),
                  (proc.time()[["elapsed"]] - started) / 60, sum(failed)))
  do.call(rbind, lapply(rownames(ok[[1]]), function(method) {
    get <- function(j) vapply(ok, function(r) r[method, j], numeric(1))
    low <- get(1)
    high <- get(2)
    covered <- low <= truth & truth <= high
    data.frame(cell = cell$name, shape = cell$shape, n = cell$n, method = method,
               truth = truth, coverage = mean(covered),
               mcse = sqrt(mean(covered) * (1 - mean(covered)) / length(ok)),
               left = mean(truth < low), right = mean(truth > high), width = mean(high - low),
               bias = mean(get(3)) - truth, bias_adjusted = mean(get(4)) - truth,
               sample_size = mean(get(5)), replications = length(ok), failed = sum(failed))
  }))
}))
utils::write.csv(table, file.path("validation", "fiml-rsquared.csv"), row.names = FALSE)
lines <- c(sprintf("%d replications a cell, %d draws, %.0f minutes on %d workers", reps, draws,
                   (proc.time()[["elapsed"]] - started) / 60, workers), "",
           "| design | data | n | method | coverage (MCSE) | left / right | width | bias R2 | bias adjusted | n used |",
           "|---|---|---|---|---|---|---|---|---|---|",
           sprintf("| %s | %s | %d | %s | %.3f (%.3f) | %.3f / %.3f | %.3f | %+.3f | %+.3f | %.1f |",
                   table$cell, table$shape, table$n, table$method, table$coverage, table$mcse,
                   table$left, table$right, table$width, table$bias, table$bias_adjusted,
                   table$sample_size))
writeLines(lines, file.path("validation", "fiml-rsquared.md"))
cat(lines, sep = "\n")
