# Coverage of the 95% intervals of mc_standardized(), by simulation:
#   Rscript validation/coverage.R [replications] [draws]
# (from the repository root; installs sorvat from this checkout first).
# Populations: normal regressors and errors; and skewed regressors with
# heteroskedastic errors. Two regressors with correlation 0.3 and slopes
# 0.4 and 0.2, error variance 1; the true statistics come from the
# population covariance matrix.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
source("tools/setup.R")
setup_sorvat()

beta <- c(0.4, 0.2)
mixing <- chol(matrix(c(1, 0.3, 0.3, 1), 2))  # x = w %*% mixing has cov(x) = R
sxx <- crossprod(mixing)
sigma_true <- rbind(c(drop(beta %*% sxx %*% beta) + 1, sxx %*% beta), cbind(sxx %*% beta, sxx))
truth <- coef(mc_standardized(sigma_true, n = 1000, draws = 1))

simulate <- function(n, population) {
  if (population == "normal") {
    w <- matrix(stats::rnorm(2 * n), n)
    e <- stats::rnorm(n)
  } else {
    w <- (matrix(stats::rchisq(2 * n, df = 2), n) - 2) / 2   # skewed, mean 0, variance 1
    x1 <- (w %*% mixing)[, 1]
    e <- stats::rnorm(n) * sqrt((1 + x1^2) / 2)             # E[var(e | x)] = 1
  }
  x <- w %*% mixing
  data.frame(y = drop(x %*% beta) + e, x1 = x[, 1], x2 = x[, 2])
}

set.seed(20261220)
rows <- list()
for (population in c("normal", "skewed-heteroskedastic")) {
  for (n in c(50, 200, 1000)) {
    hits <- list(adf = 0, normal = 0)
    for (r in seq_len(reps)) {
      fit <- stats::lm(y ~ x1 + x2, data = simulate(n, population))
      for (type in names(hits)) {
        ci <- confint(mc_standardized(fit, draws = draws, type = type, alpha = 0.05))
        hits[[type]] <- hits[[type]] + (ci[, 1] <= truth & truth <= ci[, 2])
      }
    }
    for (type in names(hits)) {
      rows[[length(rows) + 1]] <- data.frame(population = population, n = n, type = type,
                                             t(round(hits[[type]] / reps, 3)), check.names = FALSE)
    }
  }
}
cat(sprintf("Coverage of 95%% intervals: %d replications, %d draws each\n", reps, draws))
print(do.call(rbind, rows), row.names = FALSE)
