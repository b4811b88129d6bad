# Coverage of the standardized indirect effect of simple mediation
# (x -> m -> y, no direct effect in the population) by mc_paths(), against
# the percentile and bias-corrected bootstrap, lavaan's delta method and
# semTools' Monte Carlo intervals; with the rate of intervals that exclude 0
# (the type I error where a = 0 or b = 0, the power elsewhere).
#
#   Rscript validation/paths.R [replications] [draws] [cores] [cells]
#
# Populations, computed without the package: x has variance 1; m = a x + e_m
# and y = b m + e_y with error variances 1 - a^2 and 1 - b^2, so that m and
# y have variance 1 and the standardized indirect effect is a b. "normal":
# normal x and errors. "skewed": x a centred chi-square(2) over 2 (skewness
# 2), errors normal times sqrt((1 + x^2) / 2) in m's equation and
# sqrt((1 + m^2) / 2) in y's (heteroskedastic, the variances unchanged), as
# the other validation scripts have them. "clusters": 20 clusters of 10,
# a random intercept with 20% of each variable's variance; "fiml": normal
# data with 30% of m and of y missing at random given x (the larger x, the
# likelier), complete x.
#
# Methods: mc_paths() with the default type (HC4; CR2 with t draws for the
# clusters; FIML's HC4 for the missing values), with type = "hc0" (no
# leverage weighting) and "hc3" (not in the clustered cell, which refuses
# them) and with type = "normal"; the
# percentile and bias-corrected bootstrap of the two regressions (999
# resamples of rows, of clusters in the clustered cell, of complete rows in
# the FIML cell) in base R; lavaan's delta method (standardizedSolution() of
# an MLR fit, missing = "ml" in the FIML cell, cluster-robust in the
# clustered cell) and semTools::monteCarloCI() on the same fit.
source(file.path("validation", "common.R"))
source(file.path("validation", "paths-data.R"))
counts <- script_counts(c(reps = 400, draws = 5000, cores = 3))
reps <- counts[["reps"]]
draws <- counts[["draws"]]
cells_given <- commandArgs(trailingOnly = TRUE)[4]
only <- if (!is.na(cells_given)) as.integer(strsplit(cells_given, ",")[[1]])
setup_validation(counts[["cores"]], c("lavaan", "semTools"))

effects <- data.frame(a = c(0, 0, 0.39, 0.14, 0.14, 0.39), b = c(0, 0.39, 0, 0.14, 0.39, 0.39))
cells <- rbind(
  merge(expand.grid(shape = c("normal", "skewed"), n = c(50, 100, 200),
                    stringsAsFactors = FALSE), effects),
  data.frame(shape = c("clusters", "fiml"), n = 200, a = 0.39, b = 0.39))
if (!is.null(only)) cells <- cells[only, ]

## step: the bootstrap --------------------------------------------------------

# The standardized indirect effect r_xm (r_my - r_xy r_xm) / (1 - r_xm^2)
# of each resample, from the resamples' counts of each unit (rows or
# clusters) times the units' sums of the variables and of their products.
indirect_of_moments <- function(counts, sums, n) {
  s <- counts %*% sums / n
  mx <- s[, 1]; mm <- s[, 2]; my <- s[, 3]
  vx <- s[, 4] - mx^2; vm <- s[, 5] - mm^2; vy <- s[, 6] - my^2
  cxm <- s[, 7] - mx * mm; cxy <- s[, 8] - mx * my; cmy <- s[, 9] - mm * my
  rxm <- cxm / sqrt(vx * vm); rxy <- cxy / sqrt(vx * vy); rmy <- cmy / sqrt(vm * vy)
  rxm * (rmy - rxy * rxm) / (1 - rxm^2)
}

bootstrap_bounds <- function(d, resamples = 999, level = 0.95) {
  d <- d[stats::complete.cases(d[, c("x", "m", "y")]), ]
  z <- as.matrix(d[, c("x", "m", "y")])
  rows <- cbind(z, z^2, z[, 1] * z[, 2], z[, 1] * z[, 3], z[, 2] * z[, 3])
  unit <- if (!is.null(d$g)) d$g else seq_len(nrow(d))
  sums <- rowsum(rows, unit)
  size <- as.vector(rowsum(rep(1, nrow(d)), unit))
  units <- nrow(sums)
  picks <- matrix(sample.int(units, units * resamples, replace = TRUE), resamples)
  counts <- t(apply(picks, 1, tabulate, nbins = units))
  estimate <- indirect_of_moments(matrix(1, 1, units), sums, nrow(d))
  boot <- indirect_of_moments(counts, sums, drop(counts %*% size))
  alpha <- (1 - level) / 2
  z0 <- qnorm(mean(boot < estimate) + 0.5 * mean(boot == estimate))
  bc <- pnorm(2 * z0 + qnorm(c(alpha, 1 - alpha)))
  list(percentile = unname(quantile(boot, c(alpha, 1 - alpha))),
       bc = unname(quantile(boot, bc)))
}

## step: lavaan -----------------------------------------------------------------

lavaan_bounds <- function(d, cell, draws) {
  model <- "m ~ a*x\n y ~ b*m + x\n ind := a*b"
  fit <- tryCatch(suppressWarnings(lavaan::sem(
    model, data = d, estimator = "MLR", fixed.x = FALSE,
    missing = if (cell$shape == "fiml") "ml" else "listwise",
    cluster = if (cell$shape == "clusters") "g")), error = function(e) NULL)
  if (is.null(fit)) return(list(delta = c(NA, NA), semtools = c(NA, NA)))
  std <- lavaan::standardizedSolution(fit)
  delta <- unlist(std[std$label == "ind", c("ci.lower", "ci.upper")])
  mc <- tryCatch(semTools::monteCarloCI(fit, nRep = draws, standardized = TRUE),
                 error = function(e) NULL)
  list(delta = unname(delta),
       semtools = if (is.null(mc)) c(NA, NA) else unname(unlist(mc["ind", c("ci.lower", "ci.upper")])))
}

## step: one replication --------------------------------------------------------

ours <- function(d, cell, type, draws) {
  args <- list(list(m ~ x, y ~ m + x), data = d, effects = "x -> m -> y", draws = draws,
               level = 0.95)
  if (!is.null(type)) args$type <- type
  if (cell$shape == "clusters") args$cluster <- ~ g
  if (cell$shape == "fiml") args$missing <- "fiml"
  res <- tryCatch(suppressWarnings(do.call(sorvat::mc_paths, args)), error = function(e) NULL)
  if (is.null(res)) return(list(bounds = c(NA, NA), inadmissible = NA))
  drawn <- nrow(res$draws) + sum(res$discarded)
  list(bounds = unname(confint(res, "indirect x -> m -> y")[1, ]),
       inadmissible = res$discarded[["inadmissible"]] / drawn)
}

replication <- function(cell, draws) {
  d <- mediation_data(cell)
  hc <- ours(d, cell, NULL, draws)
  normal <- ours(d, cell, "normal", draws)
  unweighted <- if (cell$shape == "clusters") normal else ours(d, cell, "hc0", draws)
  hc3 <- if (cell$shape == "clusters") normal else ours(d, cell, "hc3", draws)
  boot <- bootstrap_bounds(d)
  lav <- lavaan_bounds(d, cell, draws)
  bounds <- rbind(mc_paths = hc$bounds, mc_paths_hc0 = unweighted$bounds,
                  mc_paths_hc3 = hc3$bounds,
                  mc_paths_normal = normal$bounds,
                  percentile = boot$percentile, bc = boot$bc, delta = lav$delta,
                  semtools = lav$semtools)
  list(bounds = bounds, inadmissible = hc$inadmissible)
}

## step: the study ----------------------------------------------------------------

summarise_cell <- function(runs, truth) {
  methods <- rownames(runs[[1]]$bounds)
  do.call(rbind, lapply(methods, function(method) {
    b <- do.call(rbind, lapply(runs, function(r) r$bounds[method, ]))
    ok <- stats::complete.cases(b)
    b <- b[ok, , drop = FALSE]
    covered <- b[, 1] <= truth & truth <= b[, 2]
    data.frame(method = method, reps = nrow(b), coverage = mean(covered),
               mc_se = sqrt(mean(covered) * (1 - mean(covered)) / nrow(b)),
               miss_left = mean(truth < b[, 1]), miss_right = mean(truth > b[, 2]),
               width = mean(b[, 2] - b[, 1]), excludes_0 = mean(b[, 1] > 0 | b[, 2] < 0),
               stringsAsFactors = FALSE)
  }))
}

started <- Sys.time()
results <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  cell <- cells[i, ]
  runs <- replicate_over_plan(reps, function(r) replication(cell, draws),
                              seed = 20261221L + 100L * i, chunks = 10)
  out <- cbind(cell, truth = cell$a * cell$b, summarise_cell(runs, cell$a * cell$b),
               inadmissible = mean(vapply(runs, `[[`, 1, "inadmissible"), na.rm = TRUE),
               row.names = NULL)
  message(sprintf("cell %d of %d done, %.0f s", i, nrow(cells),
                  as.numeric(Sys.time() - started, units = "secs")))
  out
}))
results$seconds <- as.numeric(Sys.time() - started, units = "secs")
out <- file.path("validation", if (is.null(only)) "paths.csv" else "paths-subset.csv")
utils::write.csv(results, out, row.names = FALSE)
print(results[, c("shape", "n", "a", "b", "method", "coverage", "miss_left", "miss_right",
                  "width", "excludes_0")], digits = 3)
