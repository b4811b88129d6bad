# Coverage of the standardized simple slope of x at fixed values of z in its
# own units (z0 = -1.5, -1 and 1.5) by mc_moderation(at = z0), under the
# default type and type = "normal", against the same draws converted with
# the sample's mean and SD of z alone (the conversion mc_moderation() used
# before), and the percentile bootstrap of the refitted slope (999
# resamples), on the same replications.
#
# Population: x, z independent N(0, 1), y = 0.3 x + 0.2 z + 0.3 x z + e, e
# normal with variance 1 ("normal") or with variance (x^2 + z^2) / 2
# ("heteroskedastic", also of mean 1). Then var(y) = 0.09 + 0.04 + 0.09 + 1
# = 1.22 and the standardized slope at z0 is (0.3 + 0.3 z0) / sqrt(1.22),
# 0 at z0 = -1 (the mean minus one SD), worked out here without the package.
#
#   Rscript validation/moderation-raw.R [replications] [draws] [cores]
source(file.path("validation", "common.R"))
counts <- script_counts(c(reps = 500, draws = 2000, cores = 3))
reps <- counts[["reps"]]
draws <- counts[["draws"]]
setup_validation(counts[["cores"]])

at <- c(-1.5, -1, 1.5)
truth <- (0.3 + 0.3 * at) / sqrt(1.22)
cells <- expand.grid(errors = c("normal", "heteroskedastic"), n = c(100, 400),
                     stringsAsFactors = FALSE)

moderation_sample <- function(cell) {
  x <- stats::rnorm(cell$n)
  z <- stats::rnorm(cell$n)
  spread <- if (cell$errors == "normal") 1 else sqrt((x^2 + z^2) / 2)
  data.frame(x, z, y = 0.3 * x + 0.2 * z + 0.3 * x * z + spread * stats::rnorm(cell$n))
}

# The standardized slope at z0 of one data set: (b_x + b_xz z0) sd(x) / sd(y).
slopes_at <- function(d) {
  b <- stats::.lm.fit(cbind(1, d$x, d$z, d$x * d$z), d$y)$coefficients
  (b[2] + b[4] * at) * stats::sd(d$x) / stats::sd(d$y)
}

percentile_bootstrap <- function(d, resamples = 999) {
  boots <- vapply(seq_len(resamples), function(r) {
    slopes_at(d[sample.int(nrow(d), replace = TRUE), ])
  }, numeric(length(at)))
  t(apply(boots, 1, stats::quantile, c(0.025, 0.975), names = FALSE))
}

# The 95% bounds of each method, a matrix per method (a row per z0).
replication <- function(cell) {
  d <- moderation_sample(cell)
  fit <- stats::lm(y ~ x * z, data = d)
  out <- list()
  for (type in c("default", "normal")) {
    args <- list(fit, x = "x", z = "z", at = at, draws = draws, level = 0.95)
    if (type == "normal") args$type <- "normal"
    res <- suppressWarnings(do.call(sorvat::mc_moderation, args))
    out[[type]] <- unname(confint(res)[seq_along(at), , drop = FALSE])
    if (type == "default") {
      # the same draws converted once with the sample's mean and SD of z
      m <- res$moderation
      fixed <- m$slopes[, 1] + outer(m$slopes[, 2], (at - m$centre) / m$spread)
      out[["sample conversion"]] <- t(apply(fixed, 2, stats::quantile, c(0.025, 0.975),
                                            names = FALSE))
    }
  }
  out$percentile <- percentile_bootstrap(d)
  out
}

started <- Sys.time()
results <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  cell <- cells[i, ]
  runs <- replicate_over_plan(reps, function(r) replication(cell), seed = 20270105L + i,
                              chunks = 10)
  do.call(rbind, lapply(names(runs[[1]]), function(method) {
    do.call(rbind, lapply(seq_along(at), function(j) {
      b <- do.call(rbind, lapply(runs, function(r) r[[method]][j, ]))
      covered <- b[, 1] <= truth[j] & truth[j] <= b[, 2]
      data.frame(cell, method = method, z0 = at[j], truth = truth[j], reps = nrow(b),
                 coverage = mean(covered),
                 mc_se = sqrt(mean(covered) * (1 - mean(covered)) / nrow(b)),
                 miss_left = mean(truth[j] < b[, 1]), miss_right = mean(truth[j] > b[, 2]),
                 width = mean(b[, 2] - b[, 1]))
    }))
  }))
}))
rownames(results) <- NULL
results$seconds <- as.numeric(Sys.time() - started, units = "secs")
utils::write.csv(results, file.path("validation", "moderation-raw.csv"), row.names = FALSE)
print(results, digits = 3)
