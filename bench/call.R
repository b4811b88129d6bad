# The cost of one call of mc_standardized() on an lm fit (k = 4, n = 150,
# HC4), at 2000 and 20000 draws, against its floor: R's rnorm() of the
# candidates' normals plus the companion's compiled sampling and statistics
# of the same draws. Prints milliseconds per call and the ratios.
# Rscript bench/call.R [repetitions]   (from the repository root)
source("tools/setup.R")
setup_sorvat()
args <- commandArgs(trailingOnly = TRUE)
repetitions <- if (length(args) >= 1) as.integer(args[1]) else 200L

set.seed(1)
n <- 150
x <- matrix(rnorm(n * 4), n)
d <- data.frame(y = drop(x %*% c(0.3, 0.2, 0.1, 0)) + rnorm(n), x)
fit <- lm(y ~ ., data = d)

per_call <- function(expr, times) {
  expr <- substitute(expr)
  env <- parent.frame()
  eval(expr, env)
  gc()
  elapsed <- system.time(for (i in seq_len(times)) eval(expr, env))[["elapsed"]]
  1000 * elapsed / times
}

floor_of <- function(draws) {
  res <- suppressWarnings(mc_standardized(fit, draws = 10, seed = 1, level = 0.95))
  q <- length(res$theta)
  root <- chol(sorvat:::covariance_in_units(diag(q), rep(1, 5), res$regressors))
  theta <- c(rep(0, 4), 1, sorvat:::vech(diag(4)))
  k <- 4
  per_call({
    normals <- matrix(rnorm(q * draws), q)
    vech <- sorvatkernels::sample_admissible_vech(normals, diag(q) * 0.01, theta, k)
    sorvatkernels::standardized_statistics(vech, k + 1)
  }, max(5, repetitions / 4))
}

rows <- lapply(c(2000L, 20000L), function(draws) {
  times <- if (draws > 5000) max(5, repetitions / 10) else repetitions
  one_level <- per_call(mc_standardized(fit, draws = draws, seed = 1, level = 0.95), times)
  defaults <- per_call(suppressWarnings(mc_standardized(fit, draws = draws, seed = 1)), times)
  with_print <- per_call(utils::capture.output(print(mc_standardized(fit, draws = draws, seed = 1,
                                                                     level = 0.95))), times)
  floor <- floor_of(draws)
  data.frame(draws = draws, `ms, level 0.95` = one_level, `ms, default levels` = defaults,
             `ms, with print()` = with_print, `ms, floor` = floor,
             `ratio to floor` = one_level / floor, check.names = FALSE)
})
cat(sprintf("One call of mc_standardized(lm(y ~ x1 + x2 + x3 + x4)), n = %d, HC4 (%d repetitions at 2000 draws)\n",
            n, repetitions))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
