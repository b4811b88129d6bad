# Coverage and width of the 95% intervals for weighted and clustered data,
# against the percentile bootstrap:
#   Rscript validation/models.R [replications] [draws] [resamples] [workers]
# (from the repository root; installs sorvat from this checkout first, or
# uses the installed one with SORVAT_USE_INSTALLED=true). The replications
# run through future.apply on a multisession plan of `workers` local R
# processes; any other plan (a cluster, say) can be set instead in
# `plan_workers()`. Seeds come from future.seed, so the results are the same
# whatever the plan.
#
# Population (both designs): two normal regressors with correlation 0.3,
# slopes 0.4 and 0.2, errors of variance 1. The population values are
# computed here from the population covariance matrix, without the package.
#
# Weights: rows enter the sample with probability
# pi = plogis(-1 + 0.8 x1 + 0.6 e), which depends on a regressor and on the
# error, so that the unweighted statistics are biased; each sampled row
# carries its known weight 1 / pi. n = 150 and 400. Methods: the default
# type, the normal type, the default type ignoring the weights, and the
# percentile bootstrap that resamples rows with their weights.
#
# Clusters: G = 30 and 50 clusters of 10 to 30 rows; x1 and the errors
# each have an intraclass correlation of 0.2 (a cluster effect of variance
# 0.2 and a row effect of variance 0.8), x2 = 0.3 x1 + a row effect.
# Methods: "cr2" (the default with clusters), "cr1", the default type that
# ignores the clusters, and the percentile bootstrap that resamples whole
# clusters.
#
# Refit (standardize = "refit"): an interaction, y = 0.4 A + 0.2 B +
# 0.25 A B + e with A and B normal, means 1 and 0.5, SDs 1, correlation
# 0.3 (n = 100 and 300); and a factor of three equally likely levels with
# its interaction with a normal x of mean 1, y = 0.4 x + g + d x + e with
# level effects g = (0, 0.5, -0.3) and d = (0, 0.3, -0.2) (n = 150 and
# 400). Methods: the default type, the normal type, and the percentile
# bootstrap of rows (each resample standardized and refitted).
#
# `designs` (the fifth argument, comma-separated) chooses among weights,
# clusters, interaction and factor; each design's table goes to
# validation/models-<design>.csv, and validation/models.md gathers the
# tables of every design run so far.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 1000L
resamples <- if (length(args) >= 3) as.integer(args[3]) else 499L
workers <- if (length(args) >= 4) as.integer(args[4]) else max(1L, parallel::detectCores() - 2L)
designs <- if (length(args) >= 5) strsplit(args[5], ",")[[1]] else
  c("weights", "clusters", "interaction", "factor")
source("tools/setup.R")
setup_sorvat(c("future", "future.apply"))

beta <- c(0.4, 0.2)
R <- matrix(c(1, 0.3, 0.3, 1), 2)
sxy <- drop(R %*% beta)
sigma <- rbind(c(sum(beta * sxy) + 1, sxy), cbind(sxy, R))
stat_names <- c("betastar x1", "betastar x2", "rsq", "spcor x1", "spcor x2", "pcorsq x1",
                "pcorsq x2")

# Standardized statistics of a covariance matrix (outcome first), in base R.
statistics_of <- function(S) {
  P <- stats::cov2cor(S)
  rxx <- P[-1, -1, drop = FALSE]
  betastar <- solve(rxx, P[-1, 1])
  inv <- solve(P)
  c(betastar, sum(P[-1, 1] * betastar), betastar / sqrt(diag(solve(rxx))),
    (inv[1, -1] / sqrt(inv[1, 1] * diag(inv)[-1]))^2)
}
truth <- stats::setNames(statistics_of(sigma), stat_names)

weighted_cov <- function(z, w) {
  centred <- sweep(z, 2, colSums(z * w) / sum(w))
  crossprod(centred * sqrt(w))
}

# Rows drawn until n have entered the sample, each with its weight 1 / pi.
weighted_sample <- function(n) {
  kept <- NULL
  while (is.null(kept) || nrow(kept) < n) {
    m <- 4 * n
    x <- matrix(stats::rnorm(2 * m), m) %*% chol(R)
    e <- stats::rnorm(m)
    p <- stats::plogis(-1 + 0.8 * x[, 1] + 0.6 * e)
    take <- stats::runif(m) < p
    kept <- rbind(kept, data.frame(y = drop(x %*% beta)[take] + e[take], x1 = x[take, 1],
                                   x2 = x[take, 2], w = 1 / p[take]))
  }
  kept[seq_len(n), ]
}

clustered_sample <- function(clusters) {
  sizes <- sample(10:30, clusters, replace = TRUE)
  g <- rep(seq_len(clusters), sizes)
  n <- length(g)
  x1 <- sqrt(0.2) * stats::rnorm(clusters)[g] + sqrt(0.8) * stats::rnorm(n)
  x2 <- 0.3 * x1 + sqrt(0.91) * stats::rnorm(n)
  e <- sqrt(0.2) * stats::rnorm(clusters)[g] + sqrt(0.8) * stats::rnorm(n)
  data.frame(y = beta[1] * x1 + beta[2] * x2 + e, x1 = x1, x2 = x2, school = g)
}

# The interval of each statistic of a call, NA where the call stopped.
mc_interval <- function(...) {
  tryCatch(unname(suppressWarnings(confint(mc_standardized(..., draws = draws, level = 0.95)))),
           error = function(e) matrix(NA_real_, length(truth), 2))
}

percentile <- function(stats) t(apply(stats, 1, stats::quantile, c(0.025, 0.975), type = 7))

weights_replication <- function(n) {
  d <- weighted_sample(n)
  fit <- stats::lm(y ~ x1 + x2, data = d, weights = w)
  z <- as.matrix(d[, c("y", "x1", "x2")])
  boot <- vapply(seq_len(resamples), function(b) {
    i <- sample.int(n, n, replace = TRUE)
    statistics_of(weighted_cov(z[i, ], d$w[i]))
  }, numeric(length(truth)))
  list(default = mc_interval(fit), normal = mc_interval(fit, type = "normal"),
       `default, weights ignored` = mc_interval(stats::lm(y ~ x1 + x2, data = d)),
       bootstrap = percentile(boot))
}

clusters_replication <- function(clusters) {
  d <- clustered_sample(clusters)
  fit <- stats::lm(y ~ x1 + x2, data = d)
  z <- as.matrix(d[, c("y", "x1", "x2")])
  rows <- split(seq_len(nrow(d)), d$school)
  boot <- vapply(seq_len(resamples), function(b) {
    i <- unlist(rows[sample.int(clusters, clusters, replace = TRUE)], use.names = FALSE)
    statistics_of(stats::cov(z[i, ]))
  }, numeric(length(truth)))
  list(cr2 = mc_interval(fit, cluster = d$school), cr1 = mc_interval(fit, cluster = d$school,
                                                                     type = "cr1"),
       `default, clusters ignored` = mc_interval(fit), `cluster bootstrap` = percentile(boot))
}

## standardize = "refit" -----------------------------------------------------

# Population values of the refitted statistics: the refitted columns' covariance
# matrix C and their coefficients c give Sigma of (y, columns); the refitted
# slopes are c / SD(y) (the columns hold z-scored variables and raw dummies).
refit_truth <- function(C, coefficients, names) {
  sxy <- drop(C %*% coefficients)
  S <- rbind(c(sum(coefficients * sxy) + 1, sxy), cbind(sxy, C))
  values <- statistics_of(S)
  k <- length(coefficients)
  values[seq_len(k)] <- coefficients / sqrt(S[1, 1])
  stats::setNames(values, c(paste("betastar", names), "rsq", paste("spcor", names),
                            paste("pcorsq", names)))
}

interaction_means <- c(1, 0.5)
interaction_truth <- local({
  rho <- 0.3
  C <- matrix(c(1, rho, 0, rho, 1, 0, 0, 0, 1 + rho^2), 3)
  refit_truth(C, c(0.4 + 0.25 * interaction_means[2], 0.2 + 0.25 * interaction_means[1], 0.25),
              c("A", "B", "A:B"))
})
level_effects <- c(0, 0.5, -0.3)
slope_effects <- c(0, 0.3, -0.2)
factor_truth <- local({
  p <- rep(1 / 3, 3)[-1]
  dummies <- diag(p) - outer(p, p)
  C <- matrix(0, 5, 5)
  C[1, 1] <- 1
  C[2:3, 2:3] <- dummies
  C[4:5, 4:5] <- diag(p)
  C[1, 4:5] <- C[4:5, 1] <- p
  refit_truth(C, c(0.4, level_effects[-1] + slope_effects[-1] * 1, slope_effects[-1]),
              c("x", "gb", "gc", "x:gb", "x:gc"))
})

# Refitted statistics of a resample, in base R: the z-scored variables and
# raw dummies make the columns, whose coefficients in the regression of the
# z-scored outcome are the slopes.
refit_sample_statistics <- function(y, columns) {
  S <- stats::cov(cbind(y, columns))
  values <- statistics_of(S)
  k <- ncol(columns)
  values[seq_len(k)] <- solve(S[-1, -1], S[-1, 1]) / sqrt(S[1, 1])
  values
}
zscore <- function(x) (x - mean(x)) / stats::sd(x)

interaction_replication <- function(n) {
  x <- matrix(stats::rnorm(2 * n), n) %*% chol(R)
  d <- data.frame(A = x[, 1] + interaction_means[1], B = x[, 2] + interaction_means[2])
  d$y <- 0.4 * d$A + 0.2 * d$B + 0.25 * d$A * d$B + stats::rnorm(n)
  fit <- stats::lm(y ~ A * B, data = d)
  boot <- vapply(seq_len(resamples), function(b) {
    r <- d[sample.int(n, n, replace = TRUE), ]
    a <- zscore(r$A)
    bb <- zscore(r$B)
    refit_sample_statistics(zscore(r$y), cbind(a, bb, a * bb))
  }, numeric(length(interaction_truth)))
  list(default = mc_interval(fit, standardize = "refit"),
       normal = mc_interval(fit, type = "normal", standardize = "refit"),
       bootstrap = percentile(boot))
}

factor_replication <- function(n) {
  g <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  x <- stats::rnorm(n) + 1
  d <- data.frame(x = x, g = g, y = 0.4 * x + level_effects[g] + slope_effects[g] * x +
                    stats::rnorm(n))
  fit <- stats::lm(y ~ x * g, data = d)
  boot <- vapply(seq_len(resamples), function(b) {
    r <- d[sample.int(n, n, replace = TRUE), ]
    z <- zscore(r$x)
    dummies <- cbind(r$g == "b", r$g == "c") * 1
    refit_sample_statistics(zscore(r$y), cbind(z, dummies, z * dummies))
  }, numeric(length(factor_truth)))
  list(default = mc_interval(fit, standardize = "refit"),
       normal = mc_interval(fit, type = "normal", standardize = "refit"),
       bootstrap = percentile(boot))
}

summarise <- function(results, design, size, truth = get("truth", globalenv())) {
  stat_names <- names(truth)
  do.call(rbind, lapply(names(results[[1]]), function(method) {
    intervals <- lapply(results, `[[`, method)
    done <- !vapply(intervals, function(ci) anyNA(ci), logical(1))
    lower <- sapply(intervals[done], function(ci) ci[, 1])
    upper <- sapply(intervals[done], function(ci) ci[, 2])
    left <- rowMeans(truth < lower)
    right <- rowMeans(truth > upper)
    coverage <- 1 - left - right
    data.frame(design = design, size = size, method = method, statistic = stat_names,
               population = unname(truth), coverage = coverage,
               mcse = sqrt(coverage * (1 - coverage) / sum(done)), left = left, right = right,
               width = rowMeans(upper - lower), refused = sum(!done))
  }))
}

plan_workers <- function() future::plan(future::multisession, workers = workers)
plan_workers()
sizes <- list(weights = c(150, 400), clusters = c(30, 50), interaction = c(100, 300),
              factor = c(150, 400))
runs <- list(weights = weights_replication, clusters = clusters_replication,
             interaction = interaction_replication, factor = factor_replication)
truths <- list(weights = truth, clusters = truth, interaction = interaction_truth,
               factor = factor_truth)
for (design in designs) {
  rows <- list()
  for (size in sizes[[design]]) {
    started <- Sys.time()
    run <- runs[[design]]
    results <- future.apply::future_lapply(seq_len(reps), function(r) run(size),
                                           future.seed = 20261221L,
                                           future.packages = "sorvat")
    rows[[length(rows) + 1]] <- summarise(results, design, size, truths[[design]])
    message(sprintf("%s, %d: %.0f s", design, size,
                    as.numeric(difftime(Sys.time(), started, units = "secs"))))
  }
  utils::write.csv(cbind(do.call(rbind, rows), replications = reps, draws = draws,
                         resamples = resamples),
                   file.path("validation", paste0("models-", design, ".csv")), row.names = FALSE)
}
future::plan(future::sequential)

# A markdown table per design: coverage (Monte Carlo standard error), left /
# right misses and mean width of each statistic by method.
markdown <- function(s) {
  cell <- sprintf("%.3f (%.3f) %.3f/%.3f w %.3f", s$coverage, s$mcse, s$left, s$right, s$width)
  wide <- stats::reshape(data.frame(statistic = s$statistic, column = paste(s$method, s$size),
                                    cell = cell),
                         idvar = "statistic", timevar = "column", direction = "wide")
  names(wide) <- sub("^cell\\.", "", names(wide))
  c(paste("|", paste(names(wide), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(wide)), collapse = " | "), "|"),
    apply(wide, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
headings <- c(weights = "Weights (size = n)", clusters = "Clusters (size = number of clusters)",
              interaction = "Refit, an interaction (size = n)",
              factor = "Refit, a factor of three levels with its interaction (size = n)")
lines <- "Coverage of 95% intervals. Each cell: coverage (Monte Carlo SE) left/right misses, w = mean width."
for (design in names(headings)) {
  file <- file.path("validation", paste0("models-", design, ".csv"))
  if (!file.exists(file)) next
  all <- utils::read.csv(file, check.names = FALSE)
  stopped <- unique(paste(all$method, all$size, all$refused)[all$refused > 0])
  lines <- c(lines, "", paste("###", headings[[design]]), "",
             sprintf("%d replications per cell, %d draws per call, %d bootstrap resamples.",
                     all$replications[1], all$draws[1], all$resamples[1]), "",
             markdown(all),
             if (length(stopped) > 0) c("", paste("Calls that stopped (method, size, count):",
                                                  paste(stopped, collapse = "; "))))
}
writeLines(lines, file.path("validation", "models.md"))
cat(lines, sep = "\n")
