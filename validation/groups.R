# Validation of group comparisons: coverage of the difference between two
# independent groups of a standardized slope, from mc_standardized(group =)
# against the percentile bootstrap stratified by group and lavaan's
# multi-group model under MLR (the std.all slopes of each group with their delta
# method SEs, the difference's SE that of independent groups) on the same
# replications; and the largest gap between the groups' standardized
# slopes and lavaan's std.all. Two regressors with correlation 0.3; standardized slopes
# (0.4, 0.2) in group a and (0.1, 0.2) in group b, so the true difference
# of x1's standardized slope is computed here from the populations'
# covariance matrices (beta1 / sd(y)). Data normal, or skewed regressors
# with errors heteroskedastic in x1 (validation/common.R's grid_data());
# n = 100 and 300 in each group. The cells' table goes to
# validation/groups.md.
#
#   Rscript validation/groups.R [replications] [draws] [cores] [bootstraps] [output]
source(file.path("validation", "common.R"))
counts <- script_counts(c(reps = 500, draws = 2000, cores = 3, boots = 999))
output <- script_argument(5, file.path("validation", "groups.md"))
setup_validation(counts[["cores"]], "lavaan")
started <- Sys.time()

populations <- list(a = equicorrelated_population(c(0.4, 0.2)),
                    b = equicorrelated_population(c(0.1, 0.2)))
# the standardized slope of x1 from a population's covariance matrix of (y, x)
true_beta1 <- function(pop) pop$beta[1] / sqrt(pop$sigma[1, 1])
truth <- true_beta1(populations$b) - true_beta1(populations$a)

# x1's standardized slope of a group's rows
beta1_of <- function(y, x) {
  b <- stats::lm.fit(cbind(1, x), y)$coefficients[2]
  unname(b * stats::sd(x[, 1]) / stats::sd(y))
}

one_replication <- function(n, shape, draws, boots) {
  data <- do.call(rbind, lapply(names(populations), function(g) {
    d <- grid_data(populations[[g]], n, shape)
    d$g <- g
    d
  }))
  res <- suppressWarnings(mc_standardized(y ~ x1 + x2, data = data, group = "g", draws = draws,
                                          seed = sample.int(1e6, 1)))
  mc <- confint(res, "b - a: betastar x1")
  rows <- split(seq_len(nrow(data)), data$g)
  x <- as.matrix(data[c("x1", "x2")])
  boot <- replicate(boots, {
    slopes <- vapply(rows, function(r) {
      r <- r[sample.int(length(r), replace = TRUE)]
      beta1_of(data$y[r], x[r, , drop = FALSE])
    }, 0)
    slopes[["b"]] - slopes[["a"]]
  })
  fit <- lavaan::sem("y ~ x1 + x2", data = data, group = "g", estimator = "MLR")
  std <- lavaan::standardizedSolution(fit)
  std <- std[std$op == "~" & std$rhs == "x1", ]
  groups <- lavaan::lavInspect(fit, "group.label")[std$group]
  gap <- max(abs(res$coefficients[paste0(groups, ": betastar x1")] - std$est.std))
  delta <- diff(std$est.std[match(c("a", "b"), groups)]) +
    c(-1, 1) * stats::qnorm(0.975) * sqrt(sum(std$se^2))
  rbind(mc = c(mc[1], mc[2]), boot = stats::quantile(boot, c(0.025, 0.975), names = FALSE),
        lavaan = delta, gap = gap)
}

cells <- expand.grid(n = c(100, 300), shape = c("normal", "skewed"), stringsAsFactors = FALSE)
rows <- list()
gaps <- numeric(0)
for (i in seq_len(nrow(cells))) {
  cell <- cells[i, ]
  bounds <- replicate_over_plan(counts[["reps"]], function(r) {
    one_replication(cell$n, cell$shape, counts[["draws"]], counts[["boots"]])
  }, seed = 20270105 + i)
  gaps <- c(gaps, vapply(bounds, function(m) m["gap", 1], 0))
  for (method in c("mc", "boot", "lavaan")) {
    b <- do.call(rbind, lapply(bounds, function(m) m[method, ]))
    covered <- b[, 1] <= truth & truth <= b[, 2]
    rows[[length(rows) + 1]] <- data.frame(
      shape = cell$shape, n_per_group = cell$n,
      method = c(mc = "mc_standardized(group =), HC4", boot = "percentile bootstrap by group",
                 lavaan = "lavaan multi-group MLR std.all, delta")[method],
      coverage = mean(covered), mc_se = sqrt(mean(covered) * (1 - mean(covered)) / nrow(b)),
      miss_low = mean(truth < b[, 1]), miss_high = mean(truth > b[, 2]),
      width = mean(b[, 2] - b[, 1]), row.names = NULL)
  }
}
table <- do.call(rbind, rows)
lines <- c("# Validation of group differences", "",
           sprintf(paste("Difference (b - a) of x1's standardized slope, true value %.4f;",
                         "%d replications a cell, %d draws, %d bootstrap resamples, %d workers",
                         "(validation/groups.R); %.1f minutes."),
                   truth, counts[["reps"]], counts[["draws"]], counts[["boots"]],
                   future::nbrOfWorkers(),
                   as.numeric(difftime(Sys.time(), started, units = "mins"))), "",
           "```", utils::capture.output(print(table, row.names = FALSE, digits = 3)), "```", "",
           sprintf(paste("Largest gap between a group's standardized slope of x1 and lavaan's",
                         "std.all over all fits: %.2g."), max(gaps)))
writeLines(lines, output)
cat(lines, sep = "\n")
