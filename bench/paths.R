# Benchmark of path models: Rscript bench/paths.R [turns] (from the
# repository root; installs sorvat from this checkout and lavaan and
# semTools first). Prints, measured side by side in this one run (median
# over the turns):
#  * simple mediation x -> m -> y at n = 200 with 20000 draws: one
#    mc_paths() call (default type, HC4) and one with type = "normal",
#    against lavaan::sem() plus semTools::monteCarloCI(nRep = 20000,
#    standardized = TRUE) on the fit, and the ratio;
#  * a serial model with two mediators and three covariates at n = 1000
#    (20000 draws): one mc_paths() call, whose goal is at most 0.3 s.
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 5L
if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) {
  source("tools/setup.R")
  setup_sorvat(c("lavaan", "semTools"))
}
suppressPackageStartupMessages({
  library(sorvat)
  library(lavaan)
})

seconds <- function(expr) system.time(expr)[["elapsed"]]

simple_data <- function(n, seed) {
  set.seed(seed)
  x <- rnorm(n)
  m <- 0.39 * x + rnorm(n, sd = sqrt(1 - 0.39^2))
  y <- 0.39 * m + 0.1 * x + rnorm(n, sd = 0.9)
  data.frame(x, m, y)
}

serial_data <- function(n, seed) {
  set.seed(seed)
  covariates <- matrix(rnorm(3 * n), n, dimnames = list(NULL, c("c1", "c2", "c3")))
  x <- rnorm(n)
  m1 <- 0.4 * x + drop(covariates %*% c(0.1, 0.2, 0)) + rnorm(n)
  m2 <- 0.3 * m1 + 0.2 * x + drop(covariates %*% c(0, 0.1, 0.2)) + rnorm(n)
  y <- 0.3 * m2 + 0.2 * m1 + 0.1 * x + drop(covariates %*% c(0.2, 0, 0.1)) + rnorm(n)
  data.frame(x, m1, m2, y, covariates)
}

simple_turn <- function(seed) {
  d <- simple_data(200, seed)
  model <- list(m ~ x, y ~ m + x)
  ours <- seconds(mc_paths(model, data = d, effects = "x -> m -> y", seed = seed))
  normal <- seconds(mc_paths(model, data = d, effects = "x -> m -> y", type = "normal",
                             seed = seed))
  peer <- seconds({
    fit <- sem("m ~ a*x\n y ~ b*m + x\n ind := a*b", data = d)
    set.seed(seed)
    semTools::monteCarloCI(fit, nRep = 20000, standardized = TRUE)
  })
  c(mc_paths = ours, mc_paths_normal = normal, lavaan_semtools = peer, ratio = ours / peer)
}

serial_turn <- function(seed) {
  d <- serial_data(1000, seed)
  model <- list(m1 ~ x + c1 + c2 + c3, m2 ~ m1 + x + c1 + c2 + c3,
                y ~ m2 + m1 + x + c1 + c2 + c3)
  c(serial = seconds(mc_paths(model, data = d, covariates = c("c1", "c2", "c3"),
                              seed = seed)))
}

invisible(simple_turn(0))  # the first call loads what the others reuse
simple <- t(vapply(seq_len(turns), simple_turn, numeric(4)))
serial <- vapply(seq_len(turns), serial_turn, numeric(1))
print(round(simple, 4))
cat(sprintf(paste0("\nsimple mediation, n = 200, 20000 draws (median of %d turns): mc_paths() ",
                   "%.3f s (type = \"normal\" %.3f s); lavaan::sem() + ",
                   "semTools::monteCarloCI(nRep = 20000, standardized = TRUE) %.3f s; ",
                   "ratio %.2f\n"), turns, median(simple[, 1]), median(simple[, 2]),
            median(simple[, 3]), median(simple[, 4])))
cat(sprintf(paste0("serial model (two mediators, three covariates), n = 1000, 20000 draws: ",
                   "mc_paths() %.3f s (median of %d turns; goal at most 0.3 s)\n"),
            median(serial), turns))
