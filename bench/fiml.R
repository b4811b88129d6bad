# Benchmark of missing values by full-information maximum likelihood:
# Rscript bench/fiml.R [turns] (from the repository root; installs sorvat from
# this checkout and mice first). Prints, measured in this one run, for n = 300
# rows of 5 variables (an outcome, three regressors and an auxiliary) with a
# quarter of the values of four of them missing at random:
#  * one fiml_moments() (EM to 1e-10, observed information and the
#    analysis columns of its inverse): seconds, EM iterations and patterns;
#  * mice::mice(m = 20) on the same data: seconds;
#  * the ratio within a turn (median over the turns);
#  * one mc_standardized(y ~ x1 + x2 + x3, missing = "fiml", auxiliary = ~ z1)
#    against mice(m = 20) plus the pooled mc_standardized() of the fits on
#    the imputations, both with the default draws (20000): seconds, and the
#    share of the second that the first takes (the goal: at most a tenth).
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 5L
source("tools/setup.R")
setup_sorvat("mice")

make_data <- function(n, seed) {
  set.seed(seed)
  R <- matrix(0.4, 5, 5)
  diag(R) <- 1
  z <- matrix(stats::rnorm(n * 5), n) %*% chol(R)
  colnames(z) <- c("y", "x1", "x2", "x3", "z1")
  # each of y, x1, x2, z1 missing in a quarter of the rows, more often where
  # the complete x3 is high
  for (j in c(1, 2, 3, 5)) {
    z[stats::runif(n) < stats::plogis(stats::qlogis(0.25) + 0.8 * z[, 4]), j] <- NA
  }
  z
}

seconds <- function(expr) system.time(expr)[["elapsed"]]

turn <- function(seed) {
  z <- make_data(300, seed)
  fiml <- seconds(sorvat:::fiml_moments(z, 1:4))
  res <- sorvatkernels::fiml_em(z)
  imputation <- seconds(mice::mice(as.data.frame(z), m = 20, printFlag = FALSE, seed = seed))
  c(fiml = fiml, mice = imputation, ratio = imputation / fiml, iterations = res$iterations,
    patterns = res$patterns, missing = mean(is.na(z[, c(1, 2, 3, 5)])))
}

results <- t(vapply(seq_len(turns), turn, numeric(6)))
print(round(results, 4))
cat(sprintf("\nmedian over %d turns: fiml_moments() %.4f s, mice(m = 20) %.3f s, mice / fiml = %.0f\n",
            turns, stats::median(results[, "fiml"]), stats::median(results[, "mice"]),
            stats::median(results[, "ratio"])))

# The whole call against imputation and pooling.
call_turn <- function(seed) {
  d <- as.data.frame(make_data(300, seed))
  fiml <- seconds(sorvat::mc_standardized(y ~ x1 + x2 + x3, data = d, missing = "fiml",
                                  auxiliary = ~ z1, seed = seed))
  imputation <- seconds({
    imp <- mice::mice(d, m = 20, printFlag = FALSE, seed = seed)
    sorvat::mc_standardized(with(imp, lm(y ~ x1 + x2 + x3)), seed = seed)
  })
  c(fiml = fiml, imputation = imputation, share = fiml / imputation)
}
calls <- t(vapply(seq_len(turns), call_turn, numeric(3)))
print(round(calls, 4))
cat(sprintf(paste("\nmedian over %d turns: mc_standardized(missing = \"fiml\") %.3f s, mice(m = 20)",
                  "+ pooled call %.3f s; fiml / (mice + pooled) = %.3f (goal: at most 0.1)\n"),
            turns, stats::median(calls[, "fiml"]), stats::median(calls[, "imputation"]),
            stats::median(calls[, "share"])))
