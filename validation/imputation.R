# Coverage and width of the 95% intervals pooled over multiple imputations,
# against complete-case analysis and the full data before deletion:
#   Rscript validation/imputation.R [replications] [draws] [cores]
# (from the repository root; installs sorvat, and mice, first; the
# replications run through the future framework, see validation/common.R).
#
# Population: two normal regressors with correlation 0.3, slopes 0.4 and 0.2,
# normal errors of variance 1; n = 200. Values of x2 are deleted with a
# probability that rises with the always-observed y (missing at random,
# about 30% of rows), then imputed by mice (method "norm", m = 20).
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
cores <- if (length(args) >= 3) as.integer(args[3]) else max(1L, parallel::detectCores() - 2L)
source(file.path("validation", "common.R"))
setup_validation(cores, c("mice"))

n <- 200
beta <- c(0.4, 0.2)
R <- matrix(c(1, 0.3, 0.3, 1), 2)
sxy <- drop(R %*% beta)
sigma <- rbind(c(sum(beta * sxy) + 1, sxy), cbind(sxy, R))

# The population values, in base R.
P <- stats::cov2cor(sigma)
betastar <- solve(P[-1, -1], P[-1, 1])
truth <- c(`betastar x1` = betastar[1], `betastar x2` = betastar[2],
           rsq = sum(P[-1, 1] * betastar))

one_replication <- function() {
  x <- matrix(stats::rnorm(2 * n), n) %*% chol(R)
  full <- data.frame(y = drop(x %*% beta) + stats::rnorm(n), x1 = x[, 1], x2 = x[, 2])
  holed <- full
  holed$x2[stats::runif(n) < stats::plogis(-1.1 + full$y)] <- NA
  imp <- mice::mice(holed, m = 20, method = "norm", printFlag = FALSE)
  results <- list(
    pooled = mc_standardized(with(imp, stats::lm(y ~ x1 + x2)), draws = draws, level = 0.95),
    `complete cases` = mc_standardized(stats::lm(y ~ x1 + x2, data = holed), draws = draws,
                                       level = 0.95),
    `full data` = mc_standardized(stats::lm(y ~ x1 + x2, data = full), draws = draws, level = 0.95)
  )
  out <- lapply(results, function(res) {
    ci <- confint(res, names(truth))
    cbind(covered = ci[, 1] <= truth & truth <= ci[, 2], width = ci[, 2] - ci[, 1],
          estimate = coef(res)[names(truth)])
  })
  c(out, list(missing = mean(is.na(holed$x2))))
}

runs <- future.apply::future_lapply(seq_len(reps), function(r) {
  try(suppressWarnings(one_replication()), silent = TRUE)
}, future.seed = 20261221L, future.packages = c("sorvat", "mice"))
failed <- vapply(runs, inherits, logical(1), "try-error")
runs <- runs[!failed]
rows <- lapply(c("pooled", "complete cases", "full data"), function(method) {
  get <- function(column) rowMeans(sapply(runs, function(r) r[[method]][, column]))
  data.frame(method = method, statistic = names(truth), truth = unname(truth),
             mean_estimate = get("estimate"), coverage = get("covered"),
             mcse = sqrt(get("covered") * (1 - get("covered")) / length(runs)),
             mean_width = get("width"), row.names = NULL)
})
cat(sprintf(paste("Coverage of 95%% intervals: %d replications (%d failed), n = %d, %.0f%% of x2",
                  "missing at random, m = 20 imputations, %d draws\n\n"),
            length(runs), sum(failed), n, 100 * mean(sapply(runs, `[[`, "missing")), draws))
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
