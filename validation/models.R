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
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 1000L
resamples <- if (length(args) >= 3) as.integer(args[3]) else 499L
workers <- if (length(args) >= 4) as.integer(args[4]) else max(1L, parallel::detectCores() - 2L)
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

summarise <- function(results, design, size) {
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
cells <- list(list(design = "weights", size = 150), list(design = "weights", size = 400),
              list(design = "clusters", size = 30), list(design = "clusters", size = 50))
rows <- list()
for (cell in cells) {
  started <- Sys.time()
  run <- if (cell$design == "weights") weights_replication else clusters_replication
  results <- future.apply::future_lapply(seq_len(reps), function(r) run(cell$size),
                                         future.seed = 20261221L,
                                         future.packages = "sorvat")
  rows[[length(rows) + 1]] <- summarise(results, cell$design, cell$size)
  message(sprintf("%s, %d: %.0f s", cell$design, cell$size,
                  as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
future::plan(future::sequential)
all <- do.call(rbind, rows)
utils::write.csv(all, file.path("validation", "models-coverage.csv"), row.names = FALSE)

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
lines <- c(
  sprintf(paste("Coverage of 95%% intervals: %d replications per cell, %d draws per call,",
                "%d bootstrap resamples. Each cell: coverage (Monte Carlo SE) left/right misses,",
                "w = mean width."), reps, draws, resamples),
  "", "### Weights (size = n)", "",
  markdown(all[all$design == "weights", ]),
  "", "### Clusters (size = number of clusters)", "",
  markdown(all[all$design == "clusters", ]),
  "", sprintf("Calls that stopped (no interval): %s",
              paste(unique(paste(all$method, all$size, all$refused)[all$refused > 0]),
                    collapse = ", ")))
writeLines(lines, file.path("validation", "models.md"))
cat(lines, sep = "\n")
