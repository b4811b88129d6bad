# Benchmark of missing values by full-information maximum likelihood:
# Rscript bench/fiml.R [turns] (from the repository root; installs sorvat from
# this checkout and mice first). Prints, measured in this one run, for n = 300
# rows of 5 variables (an outcome, three regressors and an auxiliary) with a
# quarter of the values of four of them missing at random:
#  * one fiml_moments() (EM to 1e-10, observed information, casewise
#    influence): seconds, EM iterations and patterns;
#  * mice::mice(m = 20) on the same data: seconds;
#  * the ratio within a turn (median over the turns).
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
  fiml <- seconds(res <- sorvat:::fiml_moments(z, 1:4))
  imputation <- seconds(mice::mice(as.data.frame(z), m = 20, printFlag = FALSE, seed = seed))
  c(fiml = fiml, mice = imputation, ratio = imputation / fiml, iterations = res$iterations,
    patterns = res$patterns, missing = mean(is.na(z[, c(1, 2, 3, 5)])))
}

results <- t(vapply(seq_len(turns), turn, numeric(6)))
print(round(results, 4))
cat(sprintf("\nmedian over %d turns: fiml_moments() %.4f s, mice(m = 20) %.3f s, mice / fiml = %.0f\n",
            turns, stats::median(results[, "fiml"]), stats::median(results[, "mice"]),
            stats::median(results[, "ratio"])))
