# Coverage of the raw indirect effect a b of simple mediation by
# mc_paths(scale = "raw") against mediation::mediate() (quasi-Bayesian Monte
# Carlo, 1000 simulations, with its sandwich covariance, robustSE = TRUE) and
# the percentile bootstrap of the raw product (999 resamples), on the
# populations of validation/paths.R (there x, m and y have variance 1, so
# the raw indirect effect of a unit of x is a b, as the standardized one).
#
#   Rscript validation/paths-raw.R [replications] [draws] [cores]
source(file.path("validation", "common.R"))
source(file.path("validation", "paths-data.R"))
counts <- script_counts(c(reps = 200, draws = 5000, cores = 3))
reps <- counts[["reps"]]
draws <- counts[["draws"]]
setup_validation(counts[["cores"]], "mediation")

cells <- data.frame(shape = rep(c("normal", "skewed"), each = 2), n = 100,
                    a = c(0, 0.39, 0, 0.39), b = 0.39, stringsAsFactors = FALSE)

raw_bootstrap <- function(d, resamples = 999) {
  products <- vapply(seq_len(resamples), function(r) {
    s <- d[sample.int(nrow(d), replace = TRUE), ]
    a <- stats::cov(s$x, s$m) / stats::var(s$x)
    b <- stats::coef(stats::.lm.fit(cbind(1, s$m, s$x), s$y))[2]
    a * b
  }, numeric(1))
  unname(stats::quantile(products, c(0.025, 0.975)))
}

replication <- function(cell) {
  d <- mediation_data(cell)
  res <- suppressWarnings(sorvat::mc_paths(list(m ~ x, y ~ m + x), data = d, scale = "raw",
                                           effects = "x -> m -> y", draws = draws,
                                           level = 0.95))
  fm <- stats::lm(m ~ x, data = d)
  fy <- stats::lm(y ~ m + x, data = d)
  med <- suppressMessages(mediation::mediate(fm, fy, treat = "x", mediator = "m", sims = 1000,
                                             control.value = 0, treat.value = 1,
                                             robustSE = TRUE))
  rbind(mc_paths = unname(confint(res)[1, ]), mediate = unname(med$d0.ci),
        percentile = raw_bootstrap(d))
}

started <- Sys.time()
results <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  cell <- cells[i, ]
  runs <- replicate_over_plan(reps, function(r) replication(cell), seed = 20261222L + i,
                              chunks = 10)
  truth <- cell$a * cell$b
  do.call(rbind, lapply(rownames(runs[[1]]), function(method) {
    b <- do.call(rbind, lapply(runs, function(r) r[method, ]))
    covered <- b[, 1] <= truth & truth <= b[, 2]
    data.frame(cell, method = method, reps = nrow(b), coverage = mean(covered),
               mc_se = sqrt(mean(covered) * (1 - mean(covered)) / nrow(b)),
               miss_left = mean(truth < b[, 1]), miss_right = mean(truth > b[, 2]),
               width = mean(b[, 2] - b[, 1]), excludes_0 = mean(b[, 1] > 0 | b[, 2] < 0))
  }))
}))
results$seconds <- as.numeric(Sys.time() - started, units = "secs")
utils::write.csv(results, file.path("validation", "paths-raw.csv"), row.names = FALSE)
print(results, digits = 3)
