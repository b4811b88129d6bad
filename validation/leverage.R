# What the leverage-weighted types do with one row of leverage near 1, with
# the refusal of leverage_weights() lifted, so that the limit it draws
# (a weight of (10 n)^2, sqrt(w) / n = 10) can be read off:
#   Rscript validation/leverage.R [data sets a cell] [draws] [cores] [out]
# Each cell: n rows, k standard normal regressors, y = 0.4 (x1 + ... + xk) +
# a standard normal error, and the last row moved along x1 until its
# leverage is h. Reported per cell and type: the largest sqrt(w) / n of the
# fit (w the row's leverage weight), the share of the candidate draws that
# were inadmissible, and the share of the fits in which some estimate lay
# outside its own 95% interval.
source(file.path("validation", "common.R"))
counts <- script_counts(c(sets = 3, draws = 4000, cores = 2))
sets <- counts[["sets"]]
draws <- counts[["draws"]]
cores <- counts[["cores"]]
out <- script_argument(4, file.path("validation", "leverage.csv"))
setup_validation(cores)

# the data set with its last row at leverage h along x1
leveraged_fit <- function(n, k, h) {
  x <- matrix(stats::rnorm(n * k), n, k)
  leverage_at <- function(d) {
    x[n, 1] <- d
    stats::hat(cbind(1, x), intercept = FALSE)[n]
  }
  x[n, 1] <- stats::uniroot(function(d) leverage_at(d) - h, c(0, 1e8), tol = 1e-12)$root
  y <- drop(x %*% rep(0.4, k)) + stats::rnorm(n)
  stats::lm(y ~ x)
}

one_fit <- function(cell, draws) {
  # the measurement is of the weights themselves, so the limit is lifted
  utils::assignInNamespace("leverage_weight_limit", function(n) Inf, "sorvat")
  fit <- leveraged_fit(cell$n, cell$k, cell$h)
  h <- unname(stats::hatvalues(fit))
  w <- sorvat:::leverage_weights(cell$type, h, cell$n, cell$k + 1)
  res <- suppressWarnings(tryCatch(
    mc_standardized(fit, type = cell$type, draws = draws, seed = 1, level = 0.95),
    error = function(e) NULL))
  if (is.null(res)) return(c(root_w_n = sqrt(max(w)) / cell$n, inadmissible = NA, outside = NA))
  table <- res$table
  c(root_w_n = sqrt(max(w)) / cell$n,
    inadmissible = res$discarded[["inadmissible"]] / (draws + res$discarded[["inadmissible"]]),
    outside = any(table[, 1] < table[, 3] | table[, 1] > table[, 4]))
}

cells <- expand.grid(h = c(0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 0.999, 0.9999), k = c(1, 3),
                     n = c(30, 50, 200), type = c("hc4", "hc3", "hc2", "hc0"),
                     stringsAsFactors = FALSE)
runs <- replicate_over_plan(nrow(cells) * sets, function(r) {
  one_fit(cells[(r - 1) %/% sets + 1, ], draws)
}, seed = 35)
values <- do.call(rbind, runs)
cell <- rep(seq_len(nrow(cells)), each = sets)
summary <- cbind(cells, root_w_n = tapply(values[, "root_w_n"], cell, mean),
                 inadmissible = tapply(values[, "inadmissible"], cell, mean),
                 outside = tapply(values[, "outside"], cell, mean))
summary <- summary[order(summary$type, summary$n, summary$k, summary$h), ]
utils::write.csv(summary, out, row.names = FALSE)
print(summary, digits = 3, row.names = FALSE)
