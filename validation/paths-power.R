# Where the power of the standardized indirect effect goes on skewed
# heteroskedastic data: for each replication of one cell of
# validation/paths.R (skewed and normal, n = 100, a = b = 0.39), the
# standard deviations of the draws of the two standardized paths (a: x -> m,
# b: m -> y) under HC4, HC0, HC3 and normal theory and of the bootstrap's
# resamples (999 rows resampled), against the true sampling standard
# deviation of the estimates across replications; and how often each
# interval (of a, of b, of the product) excludes 0.
#
#   Rscript validation/paths-power.R [replications] [draws] [cores]
source(file.path("validation", "common.R"))
source(file.path("validation", "paths-data.R"))
counts <- script_counts(c(reps = 400, draws = 4000, cores = 3))
reps <- counts[["reps"]]
draws <- counts[["draws"]]
setup_validation(counts[["cores"]])

# a = r_xm and b = (r_my - r_xy r_xm) / (1 - r_xm^2) of a correlation matrix
paths_of <- function(r) {
  c(r[1, 2], (r[2, 3] - r[1, 3] * r[1, 2]) / (1 - r[1, 2]^2))
}

spread <- function(draws) {
  q <- apply(draws, 2, stats::quantile, c(0.025, 0.975))
  excludes <- unname(q[1, ] > 0 | q[2, ] < 0)
  c(sd_a = stats::sd(draws[, 1]), sd_b = stats::sd(draws[, 2]), excludes_a = excludes[1],
    excludes_b = excludes[2], excludes_ab = excludes[3])
}

replication <- function(cell) {
  d <- mediation_data(cell)
  out <- c(estimate = paths_of(stats::cor(d)))
  for (type in c("hc4", "hc0", "hc3", "normal")) {
    res <- suppressWarnings(sorvat::mc_paths(list(m ~ x, y ~ m + x), data = d, type = type,
                                             draws = draws, level = 0.95))
    out[paste(type, names(spread(diag(3))))] <-
      spread(res$draws[, c("betastar m ~ x", "betastar y ~ m", "indirect x -> m -> y")])
  }
  z <- as.matrix(d[, c("x", "m", "y")])
  boot <- t(vapply(seq_len(999), function(r) {
    ab <- paths_of(stats::cor(z[sample.int(nrow(z), replace = TRUE), ]))
    c(ab, ab[1] * ab[2])
  }, numeric(3)))
  out[paste("bootstrap", names(spread(diag(3))))] <- spread(boot)
  out
}

cells <- data.frame(shape = c("skewed", "normal"), n = 100, a = 0.39, b = 0.39)
lines <- character(0)
for (i in seq_len(nrow(cells))) {
  runs <- do.call(rbind, replicate_over_plan(reps, function(r) replication(cells[i, ]),
                                             seed = 20261223L + i, chunks = 10))
  methods <- c("hc4", "hc0", "hc3", "normal", "bootstrap")
  table <- t(vapply(methods, function(m) colMeans(runs[, paste(m, c("sd_a", "sd_b",
    "excludes_a", "excludes_b", "excludes_ab"))]), numeric(5)))
  colnames(table) <- c("sd_a", "sd_b", "excludes_a", "excludes_b", "excludes_ab")
  lines <- c(lines, sprintf("%s, n = 100, a = b = 0.39, %d replications: true SD of a %.3f, of b %.3f",
                            cells$shape[i], reps, stats::sd(runs[, "estimate1"]),
                            stats::sd(runs[, "estimate2"])),
             utils::capture.output(print(round(table, 3))), "")
}
writeLines(lines, file.path("validation", "paths-power.txt"))
cat(lines, sep = "\n")
