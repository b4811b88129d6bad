# Benchmark of dominance analysis: Rscript bench/dominance.R [turns]
# (from the repository root; installs sorvat from this checkout and relaimpo
# first). Prints, measured in this one run:
#  * mc_standardized() with 20000 draws followed by mc_dominance(), against
#    relaimpo's bootstrap (boot.relimp(b = 1000) and booteval.relimp()) on the
#    same data, k = 4, 6 and 8, n = 200: seconds and the ratio within a turn;
#  * the same at k = 12 (n = 1000);
#  * the kernel's depth-first sweep (subset_rsq()) against a sweep along a
#    Gray code (bench/gray.cpp): seconds and the largest error of each
#    against solve() on every subset;
#  * dominance_statistics() on 20000 rows up to the limit on the number of
#    groups (timed on 2000 rows).
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 3L
options(width = 120)
source("tools/setup.R")
setup_sorvat("relaimpo")
suppressPackageStartupMessages(library(relaimpo))
Rcpp::sourceCpp("bench/gray.cpp")

# Data of k regressors with correlation 0.3 and slopes from 0.4 down.
make_data <- function(k, n, seed) {
  set.seed(seed)
  R <- matrix(0.3, k, k)
  diag(R) <- 1
  x <- matrix(stats::rnorm(n * k), n) %*% chol(R)
  d <- as.data.frame(x)
  names(d) <- paste0("x", seq_len(k))
  d$y <- drop(x %*% seq(0.4, 0.05, length.out = k)) + stats::rnorm(n)
  d
}

seconds <- function(expr) system.time(expr)[["elapsed"]]

sorvat_seconds <- function(fit) {
  seconds(mc_dominance(mc_standardized(fit, draws = 20000, seed = 1)))
}

relaimpo_seconds <- function(fit) {
  seconds({
    b <- relaimpo::boot.relimp(fit, b = 1000, type = "lmg")
    relaimpo::booteval.relimp(b, level = 0.95)
  })
}

cat("mc_standardized(draws = 20000) + mc_dominance() against boot.relimp(b = 1000,",
    "type = \"lmg\") + booteval.relimp(), n = 200;\nmedians of", turns,
    "turns and the median ratio within a turn\n")
rows <- lapply(c(4, 6, 8), function(k) {
  fit <- stats::lm(y ~ ., data = make_data(k, 200, k))
  t <- vapply(seq_len(turns), function(i) c(sorvat_seconds(fit), relaimpo_seconds(fit)), numeric(2))
  data.frame(k = k, sorvat = stats::median(t[1, ]), relaimpo = stats::median(t[2, ]),
             ratio = stats::median(t[2, ] / t[1, ]))
})
print(do.call(rbind, rows), row.names = FALSE, digits = 3)

fit12 <- stats::lm(y ~ ., data = make_data(12, 1000, 12))
t12 <- vapply(seq_len(turns), function(i) {
  res <- NULL
  c(draw = seconds(res <- mc_standardized(fit12, draws = 20000, seed = 1)),
    dominance = seconds(mc_dominance(res)))
}, numeric(2))
cat("\nk = 12, n = 1000, 20000 draws: mc_standardized()",
    format(stats::median(t12[1, ]), digits = 3),
    "s, mc_dominance()", format(stats::median(t12[2, ]), digits = 3), "s, together",
    format(stats::median(colSums(t12)), digits = 3), "s (medians of", turns, "turns)\n")

# Every subset's R-squared by solve(), for the errors of the two sweeps.
solve_rsq <- function(S) {
  k <- nrow(S) - 1
  vapply(seq_len(2^k - 1), function(m) {
    x <- which(bitwAnd(m, 2^(seq_len(k) - 1)) > 0) + 1
    drop(S[1, x] %*% solve(S[x, x], S[x, 1])) / S[1, 1]
  }, numeric(1))
}

cat("\nEvery subset's R-squared of 2000 rows: depth-first sweep (subset_rsq) against a Gray-code",
    "sweep;\nerror: the largest absolute difference from solve() on every subset, over 5 rows of",
    "collinear data\n")
sweeps <- lapply(c(8, 12), function(k) {
  set.seed(k)
  p <- k + 1
  mixing <- matrix(stats::runif(p * p), p)
  halves <- t(vapply(seq_len(2000), function(i) {
    S <- stats::cov(matrix(stats::rnorm(100 * p), 100) %*% mixing)
    S[lower.tri(S, diag = TRUE)]
  }, numeric(p * (p + 1) / 2)))
  t <- vapply(seq_len(turns), function(i) {
    c(seconds(sorvatkernels::subset_rsq(halves, p)), seconds(GraySubsetRsq(halves, p)))
  }, numeric(2))
  errors <- vapply(1:5, function(i) {
    S <- matrix(0, p, p)
    S[lower.tri(S, diag = TRUE)] <- halves[i, ]
    S <- S + t(S) - diag(diag(S))
    truth <- solve_rsq(S)
    c(max(abs(sorvatkernels::subset_rsq(halves[i, , drop = FALSE], p) - truth)),
      max(abs(GraySubsetRsq(halves[i, , drop = FALSE], p) - truth)))
  }, numeric(2))
  data.frame(k = k, depth_first = stats::median(t[1, ]), gray_code = stats::median(t[2, ]),
             ratio = stats::median(t[2, ] / t[1, ]), depth_first_error = max(errors[1, ]),
             gray_code_error = max(errors[2, ]))
})
print(do.call(rbind, sweeps), row.names = FALSE, digits = 3)

cat("\ndominance_statistics() on 20000 rows (timed on 2000, times 10) up to the limit of",
    sorvatkernels::max_dominance_groups(), "groups\n")
limit <- lapply(c(12, 14, 16), function(k) {
  set.seed(k)
  p <- k + 1
  S <- stats::cov(matrix(stats::rnorm(300 * p), 300) %*% matrix(stats::runif(p * p), p))
  halves <- matrix(S[lower.tri(S, diag = TRUE)], 2000, p * (p + 1) / 2, byrow = TRUE)
  data.frame(groups = k,
             seconds_20000 = 10 * seconds(sorvatkernels::dominance_statistics(halves, p)))
})
print(do.call(rbind, limit), row.names = FALSE, digits = 3)
