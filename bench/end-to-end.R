# One call end to end against its peers: Rscript bench/end-to-end.R [turns]
# (from the repository root; installs sorvat from this checkout, lavaan and
# relaimpo first). Prints, measured in this one run, medians of `turns`
# turns (5 by default) and the median ratio within a turn:
#  * mc_standardized(formula, data) with its defaults (HC4, 20000 draws)
#    against lavaan::sem(estimator = "MLR") plus standardizedSolution() on
#    the same data, n = 1000 heteroskedastic rows, at k = 2, 5, 10 and 20
#    (the goal: at most 0.15 of lavaan's time);
#  * mc_standardized(draws = 20000) plus mc_dominance() against
#    relaimpo::boot.relimp(b = 1000, type = "lmg") plus booteval.relimp() at
#    k = 8, n = 200 (the goal: at least 20 times as fast);
# each under both generators of the normals (options(sorvat.normals)):
# "rnorm", as 0.1.0 drew them, and "dqrng", the companion's.
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 5L
options(width = 120)
source("tools/setup.R")
setup_sorvat(c("lavaan", "relaimpo"))

# n rows of k regressors with correlation 0.3 between every pair, slopes
# from 0.4 down, and errors whose spread grows with the first regressor.
heteroskedastic_data <- function(n, k, seed) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * k), n) %*% chol(0.3 + 0.7 * diag(k))
  d <- as.data.frame(x)
  names(d) <- paste0("x", seq_len(k))
  d$y <- drop(x %*% seq(0.4, 0.05, length.out = k)) + stats::rnorm(n) * exp(0.5 * x[, 1])
  d
}

seconds <- function(expr) system.time(expr)[["elapsed"]]

# Seconds of `ours` under each generator and of `theirs`, turn by turn, with
# the medians and the median ratios within a turn.
compare <- function(ours, theirs) {
  t <- vapply(seq_len(turns), function(i) {
    c(rnorm = seconds(with_normals("rnorm", ours())),
      dqrng = seconds(with_normals("dqrng", ours())), peer = seconds(theirs()))
  }, numeric(3))
  c(apply(t, 1, stats::median), rnorm_ratio = stats::median(t["rnorm", ] / t["peer", ]),
    dqrng_ratio = stats::median(t["dqrng", ] / t["peer", ]))
}

with_normals <- function(normals, expr) {
  old <- options(sorvat.normals = normals)
  on.exit(options(old))
  expr
}

cat("mc_standardized(y ~ ., data) (HC4, 20000 draws) against lavaan::sem(estimator = \"MLR\")",
    "+ standardizedSolution(),\nn = 1000 heteroskedastic rows; seconds, medians of", turns,
    "turns, and ratios to lavaan (goal: at most 0.15)\n")
lavaan_rows <- lapply(c(2, 5, 10, 20), function(k) {
  d <- heteroskedastic_data(1000, k, k)
  formula <- stats::reformulate(paste0("x", seq_len(k)), "y")
  model <- paste("y ~", paste0("x", seq_len(k), collapse = " + "))
  ours <- function() mc_standardized(formula, data = d, seed = 1)
  theirs <- function() {
    lavaan::standardizedSolution(lavaan::sem(model, data = d, estimator = "MLR"))
  }
  ours()
  theirs()
  t <- compare(ours, theirs)
  data.frame(k = k, `sorvat (rnorm)` = t[["rnorm"]], `sorvat (dqrng)` = t[["dqrng"]],
             lavaan = t[["peer"]], `ratio (rnorm)` = t[["rnorm_ratio"]],
             `ratio (dqrng)` = t[["dqrng_ratio"]], check.names = FALSE)
})
print(format(do.call(rbind, lavaan_rows), digits = 3), row.names = FALSE)

cat("\nmc_standardized(draws = 20000) + mc_dominance() against boot.relimp(b = 1000, type = \"lmg\")",
    "+ booteval.relimp(),\nk = 8, n = 200; seconds, medians of", turns,
    "turns, and how many times as fast (goal: at least 20)\n")
fit8 <- stats::lm(y ~ ., data = heteroskedastic_data(200, 8, 8))
dominance <- function() mc_dominance(mc_standardized(fit8, draws = 20000, seed = 1))
relimp <- function() {
  relaimpo::booteval.relimp(relaimpo::boot.relimp(fit8, b = 1000, type = "lmg"), level = 0.95)
}
t <- compare(dominance, relimp)
print(format(data.frame(`sorvat (rnorm)` = t[["rnorm"]], `sorvat (dqrng)` = t[["dqrng"]],
                        relaimpo = t[["peer"]], `times as fast (rnorm)` = 1 / t[["rnorm_ratio"]],
                        `times as fast (dqrng)` = 1 / t[["dqrng_ratio"]], check.names = FALSE),
             digits = 3), row.names = FALSE)
