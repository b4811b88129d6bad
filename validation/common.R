# Shared by the validation scripts: their set-up, the equicorrelated
# populations and their normal and skewed data, and the replications, which
# run through the future
# framework, so that the same script uses the local cores by default and a
# cluster or a batch scheduler when the caller has set a plan (for instance
# future::plan(future.batchtools::batchtools_slurm) in a profile, or
# R_FUTURE_PLAN in the environment). Each replication gets its own
# L'Ecuyer-CMRG stream from the script's seed (future.seed), so the results
# do not depend on the plan or the number of workers.

# The script's whole-number arguments in the order of `defaults` (a named
# vector), each taking its default when not given.
script_counts <- function(defaults) {
  given <- utils::head(commandArgs(trailingOnly = TRUE), length(defaults))
  counts <- defaults
  counts[seq_along(given)] <- as.integer(given)
  counts
}

# The script's argument at `position` (an output file after the counts, say),
# or `default` when it is not given.
script_argument <- function(position, default) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) >= position) args[[position]] else default
}

# Local workers unless a plan other than sequential is already set.
use_plan <- function(cores) {
  if (inherits(future::plan(), "sequential") && cores > 1) {
    future::plan(future::multisession, workers = cores)
  }
  invisible(future::plan())
}

# `fun(r)` for r in 1..reps on the plan's workers, with reproducible streams
# drawn from `seed`.
replicate_over_plan <- function(reps, fun, seed, chunks = NULL) {
  future.apply::future_lapply(seq_len(reps), fun, future.seed = as.integer(seed),
                              future.chunk.size = chunks,
                              future.packages = c("sorvat", "boot"))
}

# Both packages from this checkout (or, with SORVAT_USE_INSTALLED=true, those
# already installed) with the packages a script needs, sorvat attached, and
# `cores` local workers unless a plan is set.
setup_validation <- function(cores, packages = character(0)) {
  if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) {
    source(file.path("tools", "setup.R"))
    setup_sorvat(c("future", "future.apply", packages))
  }
  library(sorvat)
  use_plan(cores)
}

# k = length(beta) regressors with correlation `rho` between every pair,
# slopes `beta` and error variance 1: the covariance matrix of (y, x) and the
# factor that mixes independent columns into the regressors.
equicorrelated_population <- function(beta, rho = 0.3) {
  k <- length(beta)
  R <- matrix(rho, k, k)
  diag(R) <- 1
  sxy <- drop(R %*% beta)
  list(k = k, beta = beta, mixing = chol(R),
       sigma = rbind(c(sum(beta * sxy) + 1, sxy), cbind(sxy, R)))
}

# n rows of a population: "normal" regressors and errors, or "skewed":
# centred chi-square(2) regressors (skewness 2) and errors with variance
# (1 + x1^2) / 2, heteroskedastic in x1. Both have the population's
# covariance matrix.
grid_data <- function(pop, n, shape) {
  k <- pop$k
  if (shape == "normal") {
    x <- matrix(stats::rnorm(k * n), n) %*% pop$mixing
    e <- stats::rnorm(n)
  } else {
    x <- ((matrix(stats::rchisq(k * n, df = 2), n) - 2) / 2) %*% pop$mixing
    e <- stats::rnorm(n) * sqrt((1 + x[, 1]^2) / 2)
  }
  d <- as.data.frame(x)
  names(d) <- paste0("x", seq_len(k))
  d$y <- drop(x %*% pop$beta) + e
  d
}

# Standardized slopes, R-squared, semipartial and squared partial
# correlations of a covariance matrix (outcome first), in base R.
true_statistics <- function(S) {
  P <- stats::cov2cor(S)
  rxx <- P[-1, -1, drop = FALSE]
  betastar <- solve(rxx, P[-1, 1])
  rsq <- sum(P[-1, 1] * betastar)
  spcor <- betastar / sqrt(diag(solve(rxx)))
  inv <- solve(P)
  pcorsq <- (inv[1, -1] / sqrt(inv[1, 1] * diag(inv)[-1]))^2
  c(betastar, rsq, spcor, pcorsq)
}
