# Coverage of the 95% intervals where omega is estimated from few units (few
# clusters, or few rows for the number of regressors): normal draws (the
# default) against draws from a multivariate t (distribution = "t") and the
# percentile bootstrap on the same replications:
#   Rscript validation/few-units.R [replications] [draws] [resamples] [cores] [cells]
# (from the repository root; installs sorvat from this checkout first; the
# replications run through the future framework, see validation/common.R;
# `cells`, comma-separated, chooses cells by name).
#
# Clusters (population values in closed form): x1 is a cluster-level
# regressor (one normal value per cluster), x2 = 0.3 x1 + a within regressor
# with intraclass correlation icc_x, errors with a random intercept of
# intraclass correlation icc_e; every variable has variance 1, slopes 0.4 and
# 0.2, so each row has the covariance matrix of the equicorrelated
# population with correlation 0.3. Cluster sizes are equal or drawn from 3 to
# 40 rows. Methods: cr2 and cr1 with normal and t draws (df by the rule of
# draw_df()), cr2 with t draws on G - 1 df (a variant, through the package's
# internal steps), cr2 t with the semipartials' draws z-centred or with
# tolerances adjusted with G for n (see spcor_variant()), and the percentile
# bootstrap of whole clusters.
#
# Small samples: the normal and skewed populations of validation/common.R
# (correlation rho between the regressors), n = 30 to 70 at k = 2 to 8, and
# a check cell at n = 200. Methods: hc4 with normal and t draws (n - k - 1
# df), the semipartials' draws with adjusted tolerances or z-centred (see
# spcor_variant()), and the percentile bootstrap of rows.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
draws <- if (length(args) >= 2) as.integer(args[2]) else 2000L
resamples <- if (length(args) >= 3) as.integer(args[3]) else 999L
cores <- if (length(args) >= 4) as.integer(args[4]) else max(1L, parallel::detectCores() - 2L)
wanted <- if (length(args) >= 5) strsplit(args[5], ",")[[1]] else NULL
source(file.path("validation", "common.R"))
setup_validation(cores, c("boot"))

cluster_cells <- list(
  G15u = list(G = 15, sizes = "unequal", icc_x = 0.5, icc_e = 0.3),
  G20u = list(G = 20, sizes = "unequal", icc_x = 0.5, icc_e = 0.3),
  G20e = list(G = 20, sizes = "equal", icc_x = 0.3, icc_e = 0.1),
  G30u = list(G = 30, sizes = "unequal", icc_x = 0.1, icc_e = 0.5),
  G30e = list(G = 30, sizes = "equal", icc_x = 0.5, icc_e = 0.5),
  G50u = list(G = 50, sizes = "unequal", icc_x = 0.5, icc_e = 0.3),
  G100u = list(G = 100, sizes = "unequal", icc_x = 0.5, icc_e = 0.3))
slopes <- list(`2` = c(0.4, 0.2), `4` = c(0.4, 0.3, 0.2, -0.2),
               `6` = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3),
               `8` = c(0.4, 0.3, 0.25, 0.2, -0.2, -0.3, 0.15, 0.1))
row_cells <- list(
  k2n30 = list(k = 2, n = 30, shape = "normal", rho = 0.3),
  k2n30s = list(k = 2, n = 30, shape = "skewed", rho = 0.3),
  k4n40s = list(k = 4, n = 40, shape = "skewed", rho = 0.3),
  k6n40 = list(k = 6, n = 40, shape = "normal", rho = 0.2),
  k6n50s = list(k = 6, n = 50, shape = "skewed", rho = 0.3),
  k8n70 = list(k = 8, n = 70, shape = "normal", rho = 0.3),
  k8n70s = list(k = 8, n = 70, shape = "skewed", rho = 0.3),
  k4n200 = list(k = 4, n = 200, shape = "normal", rho = 0.3))
cells <- c(lapply(cluster_cells, c, kind = "clusters"), lapply(row_cells, c, kind = "rows"))
if (!is.null(wanted)) cells <- cells[names(cells) %in% wanted]

cluster_population <- equicorrelated_population(c(0.4, 0.2), 0.3)

clustered_rows <- function(cell) {
  sizes <- if (cell$sizes == "equal") rep(15L, cell$G) else sample(3:40, cell$G, replace = TRUE)
  g <- rep(seq_len(cell$G), sizes)
  n <- length(g)
  x1 <- stats::rnorm(cell$G)[g]
  x2 <- 0.3 * x1 + sqrt(0.91) * (sqrt(cell$icc_x) * stats::rnorm(cell$G)[g] +
                                   sqrt(1 - cell$icc_x) * stats::rnorm(n))
  e <- sqrt(cell$icc_e) * stats::rnorm(cell$G)[g] + sqrt(1 - cell$icc_e) * stats::rnorm(n)
  data.frame(x1 = x1, x2 = x2, y = 0.4 * x1 + 0.2 * x2 + e, school = g)
}

# The result of a call, NULL where it stopped.
result_of <- function(call_result) {
  tryCatch(suppressWarnings(call_result()), error = function(e) NULL)
}
mc_result <- function(...) result_of(function() mc_standardized(..., draws = draws, level = 0.95))
interval_of <- function(res) if (!is.null(res)) unname(confint(res))

# Variants of the semipartial correlations' draws, whose intervals lean
# towards 0 in small samples (the other statistics as drawn):
# "tolerance": each draw's tolerance 1 - R^2_j (of regressor j on the others,
#   tol = (spcor / betastar)^2) adjusted for the k - 1 regressors it was
#   fitted with, tol (n - 1) / (n - k), at most 1, as the package adjusts
#   R-squared of the draws;
# "z-centred": the draws on Fisher's z scale shifted so that their median is
#   the estimate's z.
spcor_variant <- function(res, variant, n = res$n, k = res$k) {
  if (is.null(res)) return(NULL)
  columns <- which(res$labels$statistic == "spcor")
  d <- res$draws[, columns, drop = FALSE]
  if (variant == "tolerance") {
    tol <- (d / res$draws[, res$labels$statistic == "betastar", drop = FALSE])^2
    d <- d * sqrt(pmin(1, tol * (n - 1) / (n - k)) / tol)
  } else {
    z <- atanh(d)
    d <- tanh(sweep(z, 2, apply(z, 2, stats::median) - atanh(res$coefficients[columns])))
  }
  ci <- interval_of(res)
  ci[columns, ] <- t(apply(d, 2, stats::quantile, c(0.025, 0.975), type = 7, names = FALSE))
  ci
}

# CR2 with t draws on G - 1 df: a variant of the rule, from the package's
# internal steps (the estimation's degrees of freedom replaced in a copy).
cr2_t_on_clusters <- function(fit, cluster) {
  result_of(function() {
    input <- sorvat:::regression_data(fit, cluster)
    est <- sorvat:::estimation_of_data(input, "cr2")
    est$df$slopes[] <- length(unique(cluster)) - 1
    settings <- sorvat:::check_settings(draws, 0.95, NULL, "t", "cr2")
    unname(percentile(t(sorvat:::sample_estimation(est, settings)$stats)))
  })
}

percentile <- function(stats) {
  t(apply(stats, 1, stats::quantile, c(0.025, 0.975), type = 7, na.rm = TRUE))
}

# Statistics of resamples of the rows (or of whole clusters), NA where a
# resample is singular.
bootstrap_interval <- function(z, groups) {
  boot <- vapply(seq_len(resamples), function(b) {
    i <- unlist(groups[sample.int(length(groups), length(groups), replace = TRUE)],
                use.names = FALSE)
    tryCatch(true_statistics(stats::cov(z[i, ])), error = function(e) rep(NA_real_, 3 * ncol(z) - 2))
  }, numeric(3 * ncol(z) - 2))
  percentile(boot)
}

clusters_replication <- function(cell) {
  d <- clustered_rows(cell)
  fit <- stats::lm(y ~ x1 + x2, data = d)
  z <- as.matrix(d[, c("y", "x1", "x2")])
  satterthwaite <- sorvat:::estimation_of_data(sorvat:::regression_data(fit, d$school), "cr2")$df$slopes
  cr2_t <- mc_result(fit, cluster = d$school, distribution = "t")
  list(intervals = list(
    `cr2 normal` = interval_of(mc_result(fit, cluster = d$school, distribution = "normal")),
    `cr2 t` = interval_of(cr2_t),
    `cr2 t, spcor z-centred` = spcor_variant(cr2_t, "z-centred"),
    `cr2 t, spcor tolerance (G)` = spcor_variant(cr2_t, "tolerance", n = cell$G),
    `cr2 t(G-1)` = cr2_t_on_clusters(fit, d$school),
    `cr1 normal` = interval_of(mc_result(fit, cluster = d$school, type = "cr1",
                                         distribution = "normal")),
    `cr1 t` = interval_of(mc_result(fit, cluster = d$school, type = "cr1", distribution = "t")),
    bootstrap = bootstrap_interval(z, split(seq_len(nrow(d)), d$school))),
    df = min(satterthwaite))
}

rows_replication <- function(cell, population) {
  d <- grid_data(population, cell$n, cell$shape)
  fit <- stats::lm(stats::reformulate(paste0("x", seq_len(cell$k)), "y"), data = d)
  z <- as.matrix(d[, c("y", paste0("x", seq_len(cell$k)))])
  normal <- mc_result(fit)
  t_draws <- mc_result(fit, distribution = "t")
  list(intervals = list(
    `hc4 normal` = interval_of(normal),
    `hc4 normal, spcor tolerance` = spcor_variant(normal, "tolerance"),
    `hc4 normal, spcor z-centred` = spcor_variant(normal, "z-centred"),
    `hc4 t` = interval_of(t_draws),
    `hc4 t, spcor tolerance` = spcor_variant(t_draws, "tolerance"),
    bootstrap = bootstrap_interval(z, as.list(seq_len(cell$n)))),
    df = cell$n - cell$k - 1)
}

stat_names <- function(k) {
  x <- paste0("x", seq_len(k))
  c(paste("betastar", x), "rsq", paste("spcor", x), paste("pcorsq", x))
}

summarise_cell <- function(results, name, truth, seconds) {
  methods <- names(results[[1]]$intervals)
  do.call(rbind, lapply(methods, function(method) {
    intervals <- lapply(results, function(r) r$intervals[[method]])
    done <- !vapply(intervals, function(ci) is.null(ci) || anyNA(ci), logical(1))
    lower <- sapply(intervals[done], function(ci) ci[, 1])
    upper <- sapply(intervals[done], function(ci) ci[, 2])
    left <- rowMeans(truth < lower)
    right <- rowMeans(truth > upper)
    coverage <- 1 - left - right
    data.frame(cell = name, method = method, statistic = names(truth), population = unname(truth),
               coverage = coverage, mcse = sqrt(coverage * (1 - coverage) / sum(done)),
               left = left, right = right, width = rowMeans(upper - lower),
               refused = sum(!done), mean_df = mean(vapply(results, `[[`, numeric(1), "df")),
               replications = length(results), draws = draws, resamples = resamples,
               seconds = seconds)
  }))
}

rows <- list()
for (name in names(cells)) {
  cell <- cells[[name]]
  started <- Sys.time()
  if (cell$kind == "clusters") {
    truth <- stats::setNames(true_statistics(cluster_population$sigma), stat_names(2))
    results <- replicate_over_plan(reps, function(r) clusters_replication(cell),
                                   seed = 20261221L + match(name, names(cells)))
  } else {
    population <- equicorrelated_population(slopes[[as.character(cell$k)]], cell$rho)
    truth <- stats::setNames(true_statistics(population$sigma), stat_names(cell$k))
    results <- replicate_over_plan(reps, function(r) rows_replication(cell, population),
                                   seed = 20261221L + match(name, names(cells)))
  }
  seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  rows[[name]] <- summarise_cell(results, name, truth, seconds)
  message(sprintf("%s: %.0f s", name, seconds))
}
future::plan(future::sequential)
all <- do.call(rbind, rows)
out <- file.path("validation", if (is.null(wanted)) "few-units.csv" else "few-units-part.csv")
utils::write.csv(all, out, row.names = FALSE)

# The compact table: per cell and method, the range of coverage, the
# statistics outside [0.925, 0.975], those below 0.925 among the statistics
# away from their bound (every slope and semipartial; R-squared and squared
# partials of at least 0.01), the worst of those with its misses, and the
# mean width.
away_from_bound <- function(s) !grepl("^(rsq|pcorsq)", s$statistic) | s$population >= 0.01
compact <- do.call(rbind, lapply(split(all, list(all$cell, all$method), drop = TRUE), function(s) {
  eligible <- s[away_from_bound(s), ]
  worst <- eligible[which.min(eligible$coverage), ]
  data.frame(cell = s$cell[1], method = s$method[1],
             range = sprintf("%.3f-%.3f", min(s$coverage), max(s$coverage)),
             outside = sum(s$coverage < 0.925 | s$coverage > 0.975),
             low = sum(eligible$coverage < 0.925),
             worst = sprintf("%s %.3f (%.3f / %.3f; SE %.3f)", worst$statistic, worst$coverage,
                             worst$left, worst$right, worst$mcse),
             width = sprintf("%.3f", mean(s$width)), df = sprintf("%.1f", s$mean_df[1]),
             refused = s$refused[1])
}))
compact <- compact[order(match(compact$cell, names(cells)), compact$method), ]
lines <- c(sprintf(paste("Coverage of 95%% intervals, %d replications per cell, %d draws, %d",
                         "resamples. outside: statistics outside [0.925, 0.975]; low: below",
                         "0.925 among statistics away from their bound (squared ones of at",
                         "least 0.01); df: mean df of the t draws (cr2: the smallest",
                         "Satterthwaite df of the slopes; cr1: G - 1; rows: n - k - 1)."),
                   reps, draws, resamples), "",
           paste("|", paste(names(compact), collapse = " | "), "|"),
           paste("|", paste(rep("---", ncol(compact)), collapse = " | "), "|"),
           apply(compact, 1, function(r) paste("|", paste(r, collapse = " | "), "|")), "",
           "Totals over cells (outside / low):",
           vapply(split(compact, compact$method), function(s) {
             sprintf("* %s: %d / %d in %d cells", s$method[1], sum(s$outside), sum(s$low), nrow(s))
           }, character(1)))
writeLines(lines, sub("\\.csv$", ".md", out))
cat(lines, sep = "\n")
