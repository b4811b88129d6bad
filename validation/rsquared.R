# Candidate intervals for R-squared in small samples, from the draws of
# mc_standardized() (the default type and the normal type), against the
# percentile bootstrap:
#   Rscript validation/rsquared.R [replications] [draws] [resamples] [cores] [out]
# The percentile interval of R-squared sits above the estimate: noise in the
# drawn slopes adds about k (1 - R^2) / n to every draw's R-squared, on top of
# the sample R-squared's own upward bias of about the same size. Candidates:
#   percentile: the interval mc_standardized() reports;
#   adjusted:   percentile interval of each draw's adjusted R-squared,
#               1 - (1 - R^2)(n - 1)/(n - k - 1), which removes the first bias;
#   shifted:    the percentile interval moved down by (median of the draws -
#               estimate), which removes the first bias and leaves the second;
#   twice:      moved down by twice that, which aims at both biases;
#   basic:      the reflected interval (2 est - upper, 2 est - lower).
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
resamples <- if (length(args) >= 3) as.integer(args[3]) else 499L
cores <- if (length(args) >= 4) as.integer(args[4]) else max(1L, parallel::detectCores() - 2L)
out <- if (length(args) >= 5) args[5] else file.path("validation", "rsquared.csv")
source(file.path("validation", "common.R"))
setup_validation(cores, c("boot"))

mixing <- function(k, rho) {
  R <- matrix(rho, k, k)
  diag(R) <- 1
  R
}

# k regressors with correlation 0.3, error variance 1; normal, t(3) errors,
# or lognormal regressors with errors whose variance grows with x1.
cells <- list(
  list(name = "k8 normal", k = 8, n = 80, shape = "normal",
       beta = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3, 0.1, 0.05)),
  list(name = "k8 normal", k = 8, n = 100, shape = "normal",
       beta = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3, 0.1, 0.05)),
  list(name = "k8 normal", k = 8, n = 200, shape = "normal",
       beta = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3, 0.1, 0.05)),
  list(name = "k3 t3", k = 3, n = 60, shape = "t3", beta = c(0.4, 0.2, 0.1)),
  list(name = "k3 lognormal", k = 3, n = 80, shape = "lognormal", beta = c(0.4, 0.3, 0.2)),
  list(name = "k3 normal small R2", k = 3, n = 50, shape = "normal", beta = c(0.1, 0.05, 0))
)

population_rsq <- function(cell) {
  sxx <- if (cell$shape == "lognormal") exp(1) * (exp(mixing(cell$k, 0.3)) - 1) else
    mixing(cell$k, 0.3)
  explained <- drop(t(cell$beta) %*% sxx %*% cell$beta)
  explained / (explained + 1)
}

simulate <- function(cell) {
  U <- chol(mixing(cell$k, 0.3))
  w <- matrix(stats::rnorm(cell$k * cell$n), cell$n) %*% U
  x <- if (cell$shape == "lognormal") exp(w) else w
  e <- switch(cell$shape, normal = stats::rnorm(cell$n), t3 = stats::rt(cell$n, 3) / sqrt(3),
              lognormal = stats::rnorm(cell$n) * sqrt(x[, 1] / exp(0.5)))
  d <- data.frame(y = drop(x %*% cell$beta) + e, x)
  names(d) <- c("y", paste0("x", seq_len(cell$k)))
  d
}

sample_rsq <- function(z) {
  P <- stats::cov2cor(stats::cov(z))
  sum(P[-1, 1] * solve(P[-1, -1], P[-1, 1]))
}

candidates <- function(rsq_draws, estimate, n, k) {
  q <- stats::quantile(rsq_draws, c(0.025, 0.975), names = FALSE)
  adjusted <- 1 - (1 - rsq_draws) * (n - 1) / (n - k - 1)
  shift <- stats::median(rsq_draws) - estimate
  rbind(percentile = q,
        adjusted = stats::quantile(adjusted, c(0.025, 0.975), names = FALSE),
        shifted = q - shift, twice = q - 2 * shift,
        basic = c(2 * estimate - q[2], 2 * estimate - q[1]))
}

one_replication <- function(cell, truth) {
  d <- simulate(cell)
  fit <- stats::lm(y ~ ., data = d)
  estimate <- sample_rsq(as.matrix(d))
  out <- list()
  for (type in c("hc4", "normal")) {
    res <- tryCatch(suppressWarnings(mc_standardized(fit, draws = draws, type = type,
                                                     level = 0.95)), error = function(e) NULL)
    ci <- if (is.null(res)) matrix(NA_real_, 5, 2) else
      candidates(res$draws[, "rsq"], estimate, cell$n, cell$k)
    rownames(ci) <- paste(type, c("percentile", "adjusted", "shifted", "twice", "basic"))
    out[[type]] <- ci
  }
  z <- as.matrix(d)
  b <- boot::boot(z, function(z, i) sample_rsq(z[i, ]), R = resamples)
  out$bootstrap <- rbind(bootstrap = stats::quantile(b$t[, 1], c(0.025, 0.975), names = FALSE))
  ci <- do.call(rbind, out)
  cbind(left = truth < ci[, 1], right = truth > ci[, 2], width = ci[, 2] - ci[, 1])
}

rows <- list()
seed <- 20261222L
for (cell in cells) {
  truth <- population_rsq(cell)
  seed <- seed + 1L
  results <- replicate_over_plan(reps, function(r) one_replication(cell, truth), seed)
  stack <- simplify2array(results)
  done <- !is.na(stack[, "left", , drop = FALSE])
  left <- apply(stack[, "left", ], 1, mean, na.rm = TRUE)
  right <- apply(stack[, "right", ], 1, mean, na.rm = TRUE)
  cover <- 1 - left - right
  rows[[length(rows) + 1]] <- data.frame(
    cell = cell$name, n = cell$n, truth = truth, method = dimnames(stack)[[1]], coverage = cover,
    mcse = sqrt(cover * (1 - cover) / reps), left = left, right = right,
    width = apply(stack[, "width", ], 1, mean, na.rm = TRUE))
  message(sprintf("%s, n = %d done", cell$name, cell$n))
}
all <- do.call(rbind, rows)
utils::write.csv(all, out, row.names = FALSE)
print(format(all, digits = 3), row.names = FALSE)
