# Coverage of the fits that the limit on leverage weights would refuse or
# keep: samples of the lognormal design of validation/extended.R (three
# lognormal regressors, correlation 0.3 on the log scale, errors whose
# variance grows with x1), drawn until the largest HC4 weight w of the fit
# falls in the band asked for, with the limit lifted so that every type is
# measured there:
#   Rscript validation/leverage-coverage.R [fits a band] [n] [draws] [cores] [out]
# Bands: w below n^2, from n^2 to (10 n)^2, above (10 n)^2 (the limit). For
# each band and type (hc4, hc3, hc0): the coverage of the 95% intervals of
# the standardized slopes and R-squared, and their mean width.
source(file.path("validation", "common.R"))
counts <- script_counts(c(fits = 100, n = 50, draws = 2000, cores = 2))
fits <- counts[["fits"]]
n <- counts[["n"]]
draws <- counts[["draws"]]
cores <- counts[["cores"]]
out <- script_argument(5, file.path("validation", "leverage-coverage.csv"))
setup_validation(cores)

R <- matrix(0.3, 3, 3)
diag(R) <- 1
U <- chol(R)
sxx <- exp(1) * (exp(R) - 1)
beta <- c(0.4, 0.3, 0.2)
sxy <- drop(sxx %*% beta)
syy <- sum(beta * sxy) + 1
truth <- c(beta * sqrt(diag(sxx)) / sqrt(syy), sum(beta * sxy) / syy)
bands <- c("below n^2", "n^2 to (10 n)^2", "above (10 n)^2")

band_of <- function(x, n) {
  h <- stats::hat(cbind(1, x), intercept = FALSE)
  w <- max(1 / (1 - h)^pmin(4, n * h / 4))
  findInterval(w, c(n^2, (10 * n)^2)) + 1
}

one_fit <- function(band, n, draws) {
  utils::assignInNamespace("leverage_weight_limit", function(n) Inf, "sorvat")
  repeat {
    x <- exp(matrix(stats::rnorm(3 * n), n) %*% U)
    if (band_of(x, n) == band) break
  }
  y <- drop(x %*% beta) + stats::rnorm(n) * sqrt(x[, 1] / exp(0.5))
  fit <- stats::lm(y ~ x1 + x2 + x3, data = data.frame(y, x1 = x[, 1], x2 = x[, 2], x3 = x[, 3]))
  unlist(lapply(c(hc4 = "hc4", hc3 = "hc3", hc0 = "hc0"), function(type) {
    res <- suppressWarnings(mc_standardized(fit, type = type, draws = draws, level = 0.95))
    ci <- confint(res, c("betastar x1", "betastar x2", "betastar x3", "rsq"))
    c(covered = unname(truth >= ci[, 1] & truth <= ci[, 2]), width = unname(ci[, 2] - ci[, 1]))
  }))
}

cells <- rep(seq_along(bands), each = fits)
runs <- do.call(rbind, replicate_over_plan(length(cells), function(r) {
  one_fit(cells[r], n, draws)
}, seed = 36))
statistics <- c("betastar x1", "betastar x2", "betastar x3", "rsq")
table <- do.call(rbind, lapply(seq_along(bands), function(b) {
  rows <- runs[cells == b, , drop = FALSE]
  do.call(rbind, lapply(c("hc4", "hc3", "hc0"), function(type) {
    covered <- colMeans(rows[, paste0(type, ".covered", 1:4), drop = FALSE])
    width <- colMeans(rows[, paste0(type, ".width", 1:4), drop = FALSE])
    data.frame(band = bands[b], n = n, fits = nrow(rows), type = type, statistic = statistics,
               coverage = unname(covered), mc_se = sqrt(covered * (1 - covered) / nrow(rows)),
               width = unname(width))
  }))
}))
utils::write.csv(table, out, row.names = FALSE)
print(table, digits = 3, row.names = FALSE)
