# Benchmarks of the native routines: Rscript bench/bench.R [reps]
# (from the repository root; installs sorvat from this checkout first).
# Prints per-draw times, and ratios to a plain-R version of the same per-row
# work and to the floor: the bare Armadillo calls each row needs, timed
# inside the compiled loop. Then the sampling step against its floor,
# mc_standardized() end to end against lavaan's delta method, the derived
# statistics, and the peak memory of a large call.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 9L
options(width = 120)
source("tools/setup.R")
setup_sorvat("lavaan")
# the floors share the dot products and candidate products of the kernels
Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(normalizePath("sorvatkernels/src"))))
Rcpp::sourceCpp("bench/floor.cpp")
screen_lm <- sorvat:::native_screen_lm
vech_sigma_lm <- sorvat:::native_vech_sigma_lm
str_regression <- sorvat:::native_str_regression
native_quantile <- sorvat:::native_quantile

# A function that times `expr` (quoted, evaluated in `env`): seconds per
# evaluation, over as many evaluations as last at least 0.1 s. A floor
# (`reports = TRUE`) returns its own seconds, timed inside the compiled loop.
timer <- function(expr, env, reports = FALSE) {
  seconds <- function(times) {
    if (reports) return(sum(vapply(seq_len(times), function(j) eval(expr, env), numeric(1))))
    system.time(for (j in seq_len(times)) eval(expr, env))[["elapsed"]]
  }
  inner <- max(1, ceiling(0.1 / max(seconds(1), 1e-6)))
  function() {
    gc(FALSE)
    seconds(inner) / inner
  }
}

# Median seconds of one evaluation of `expr` over `reps` timings.
median_seconds <- function(expr, reps) {
  time <- timer(substitute(expr), parent.frame())
  stats::median(vapply(seq_len(reps), function(i) time(), numeric(1)))
}

# Timers run in turn, `reps` times: the median seconds of each and the median
# ratio of the first to the sum of the others within a turn, which the drift
# of a shared machine disturbs less than a ratio of separate medians.
paired <- function(reps, first, ...) {
  others <- list(...)
  t <- vapply(seq_len(reps), function(i) {
    c(first(), vapply(others, function(time) time(), numeric(1)))
  }, numeric(1 + length(others)))
  t <- matrix(t, ncol = reps)
  c(apply(t, 1, stats::median), ratio = stats::median(t[1, ] / colSums(t[-1, , drop = FALSE])))
}

vech <- function(S) S[lower.tri(S, diag = TRUE)]
sym <- function(v, p) {
  S <- matrix(0, p, p)
  S[lower.tri(S, diag = TRUE)] <- v
  S + t(S) - diag(diag(S), p)
}

# n parameter rows of k regressors; one in ten has a negative error variance.
make_draws <- function(n, k) {
  set.seed(k)
  a <- matrix(stats::rnorm(k * k), k)
  sx <- crossprod(a) + diag(k)
  theta <- c(stats::rnorm(k), 1, vech(sx))
  q <- length(theta)
  draws <- matrix(stats::rnorm(n * q, sd = 0.05), n) + rep(theta, each = n)
  draws[seq(1, n, by = 10), k + 1] <- -1
  draws
}

# What a user would write without the package, one row at a time.
plain_implied <- function(theta, k) {
  beta <- theta[1:k]
  sx <- sym(theta[(k + 2):length(theta)], k)
  if (!(theta[k + 1] > 0) || !all(diag(sx) > 0)) return(NULL)
  s <- drop(sx %*% beta)
  v <- sum(beta * s) + theta[k + 1]
  if (!(v > 0)) return(NULL)
  S <- rbind(c(v, s), cbind(s, sx))
  if (inherits(try(chol(S), silent = TRUE), "try-error")) NULL else S
}
plain_screen <- function(draws, k) apply(draws, 1, function(t) !is.null(plain_implied(t, k)))
plain_vech <- function(draws, k) {
  t(apply(draws, 1, function(t) {
    S <- plain_implied(t, k)
    if (is.null(S)) rep(NaN, length(t)) else vech(S)
  }))
}
plain_statistics <- function(v, p) {
  t(apply(v, 1, function(row) {
    S <- sym(row, p)
    sxx <- S[-1, -1, drop = FALSE]
    sxy <- S[-1, 1]
    if (!isTRUE(S[1, 1] > 0) || !isTRUE(all(diag(sxx) > 0))) return(rep(NaN, 3 * (p - 1) + 1))
    b <- solve(sxx, sxy)
    sx <- sqrt(diag(sxx))
    rinv <- solve(sxx / outer(sx, sx))
    betastar <- sx * b / sqrt(S[1, 1])
    rsq <- sum(sxy * b) / S[1, 1]
    spcor <- betastar * sqrt(1 / diag(rinv))
    c(betastar, rsq, spcor, spcor^2 / (1 - (rsq - spcor^2)))
  }))
}

# The end-to-end sections come first, while the session holds little: a
# large heap left by the sections below would slow every collection.
# A data set of n rows and k regressors with correlation 0.3 between every pair.
simulated_data <- function(n, k) {
  set.seed(k)
  x <- matrix(stats::rnorm(n * k), n) %*% chol(0.3 + 0.7 * diag(k))
  d <- data.frame(y = drop(x %*% rep(0.2, k)) + stats::rnorm(n), x)
  names(d) <- c("y", paste0("x", seq_len(k)))
  d
}

cat("\nSampling step (normals, root, screening and conversion) against its floor, 20000 draws:\n",
    "floor = rnorm() of the normals + the fastest of dtrmm, a plain loop and vector lanes for the\n",
    "product; medians of", reps, "turns and the median ratio within a turn\n")
sampling <- lapply(c(2, 5, 10, 20), function(k) {
  fit <- stats::lm(y ~ ., data = simulated_data(1000, k))
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit), "hc4")
  q <- length(est$theta)
  root <- chol(est$omega)
  z <- matrix(stats::rnorm(q * 20000), q)
  env <- environment()
  t <- paired(reps,
              timer(quote(sorvat:::draw_admissible_vech(est$theta, est$omega, k, 20000)), env),
              timer(quote(stats::rnorm(q * 20000)), env),
              timer(quote(min(FloorTriangular(root, z))), env, reports = TRUE))
  data.frame(k = k, sampling = t[[1]], normals = t[[2]], product = t[[3]], ratio = t[["ratio"]])
})
print(format(do.call(rbind, sampling), digits = 3), row.names = FALSE)

cat("\nmc_standardized() end to end against lavaan (n = 1000, 20000 draws, default type;",
    "lavaan: sem(fixed.x = FALSE) and standardizedSolution()), medians of", reps, "turns\n")
e2e <- lapply(c(2, 5, 10, 20), function(k) {
  d <- simulated_data(1000, k)
  fit <- stats::lm(y ~ ., data = d)
  model <- paste("y ~", paste(names(d)[-1], collapse = " + "))
  env <- environment()
  lavaan_timer <- function(estimator) timer(bquote(lavaan::standardizedSolution(
    lavaan::sem(model, data = d, fixed.x = FALSE, estimator = .(estimator)))), env)
  ours <- timer(quote(mc_standardized(fit, seed = 1)), env)
  mlr <- paired(reps, ours, lavaan_timer("MLR"))
  ml <- paired(reps, ours, lavaan_timer("ML"))
  data.frame(k = k, sorvat = mlr[[1]], lavaan_MLR = mlr[[2]], lavaan_ML = ml[[2]],
             ratio_to_MLR = mlr[["ratio"]], ratio_to_ML = ml[["ratio"]])
})
print(format(do.call(rbind, e2e), digits = 3), row.names = FALSE)

cat("\nDerived statistics at k = 10, 20000 draws (seconds; share of the mc_standardized() call)\n")
fit10 <- stats::lm(y ~ ., data = simulated_data(1000, 10))
t_main <- median_seconds(res10 <- mc_standardized(fit10, seed = 1), reps)
t_diff <- median_seconds(mc_differences(res10), reps)
t_delta <- median_seconds(mc_delta_rsq(res10), reps)
blocks <- split(res10$regressors, rep(1:5, each = 2))
names(blocks) <- paste0("block", 1:5)
t_blocks <- median_seconds(mc_delta_rsq(res10, terms = blocks), reps)
slopes <- function(sigma) {
  r <- stats::cov2cor(sigma)
  stats::setNames(solve(r[-1, -1], r[-1, 1]), colnames(sigma)[-1])
}
t_fun <- median_seconds(mc_function(res10, slopes), 1)
print(format(data.frame(
  step = c("mc_standardized", "mc_differences (45 pairs)", "mc_delta_rsq (10 one-column terms)",
           "mc_delta_rsq (5 blocks of 2)", "mc_function (slopes by solve)"),
  seconds = c(t_main, t_diff, t_delta, t_blocks, t_fun),
  share = c(1, t_diff / t_main, t_delta / t_main, t_blocks / t_main, t_fun / t_main)),
  digits = 3), row.names = FALSE)
cat("mc_function: ", format(t_fun / 2, digits = 3), " s per 10000 draws for that function\n", sep = "")


plain_rows <- 20000
rows <- list()
for (n in c(1e4, 1e6)) {
  for (k in c(1, 2, 5, 10)) {
    draws <- make_draws(n, k)
    v <- vech_sigma_lm(draws, k)
    ok <- !is.nan(v[, 1])
    sigmas <- array(apply(v[ok, , drop = FALSE], 1, sym, p = k + 1), c(k + 1, k + 1, sum(ok)))
    sxx <- sigmas[-1, -1, , drop = FALSE]
    sxy <- matrix(sigmas[-1, 1, ], k)
    rxx <- array(apply(sxx, 3, stats::cov2cor), dim(sxx))
    sub <- seq_len(min(n, plain_rows))
    env <- environment()
    plain_seconds <- function(f) median_seconds(f(draws[sub, , drop = FALSE], k), 1) / length(sub) * n
    timings <- list(
      MCScreenLM = c(paired(reps, timer(quote(screen_lm(draws, k)), env),
                            timer(quote(FloorScreen(sigmas)), env, reports = TRUE)),
                     plain = plain_seconds(plain_screen)),
      MCVechSigmaLM = c(paired(reps, timer(quote(vech_sigma_lm(draws, k)), env),
                               timer(quote(FloorScreen(sigmas)), env, reports = TRUE)),
                        plain = plain_seconds(plain_vech),
                        # the same floor plus allocating and first touching the n x q result
                        with_output = paired(reps, timer(quote(vech_sigma_lm(draws, k)), env),
                                             timer(quote(FloorScreen(sigmas)), env, reports = TRUE),
                                             timer(quote(numeric(n * ncol(draws))), env))[["ratio"]]),
      StrRegressionofVechSigmaMat = c(
        paired(reps, timer(quote(str_regression(v, k + 1)), env),
               timer(quote(FloorStatistics(sxx, sxy, rxx)), env, reports = TRUE)),
        plain = median_seconds(plain_statistics(v[sub, , drop = FALSE], k + 1), 1) / length(sub) * n)
    )
    for (routine in names(timings)) {
      t <- timings[[routine]]
      rows[[length(rows) + 1]] <- data.frame(
        routine = routine, k = k, n = n, ns_per_draw = 1e9 * t[[1]] / n,
        plain_R_ratio = t[["plain"]] / t[[1]], floor_ratio = t[["ratio"]],
        with_output = if ("with_output" %in% names(t)) t[["with_output"]] else NA)
    }
    rm(draws, v, sigmas, sxx, rxx)
  }
}
table <- do.call(rbind, rows)
table <- table[order(table$routine, table$n, table$k), ]
cat("\nDraw routines (ns per draw; plain_R_ratio = plain R time / routine time,",
    "plain R measured on", plain_rows, "rows; floor_ratio = median of routine time / floor time",
    "within a turn; with_output = the same with the floor plus numeric(n * q))\n")
print(format(table, digits = 3), row.names = FALSE)

cat("\nQuantile against stats::quantile(type = 7), six probabilities\n")
probs <- c(0.0005, 0.005, 0.025, 0.975, 0.995, 0.9995)
qrows <- lapply(10^(2:7), function(n) {
  x <- stats::rnorm(n)
  mine <- median_seconds(native_quantile(x, probs), reps)
  base <- median_seconds(stats::quantile(x, probs, type = 7, names = FALSE), reps)
  stopifnot(identical(native_quantile(x, probs), stats::quantile(x, probs, names = FALSE)))
  data.frame(n = n, Quantile_us = 1e6 * mine, stats_quantile_us = 1e6 * base, speedup = base / mine)
})
print(format(do.call(rbind, qrows), digits = 3), row.names = FALSE)

cat("\nPeak memory of one call at n = 1e6, k = 2 (MB, in a fresh R process)\n")
peak_script <- tempfile(fileext = ".R")
writeLines(c(
  "library(sorvat)",
  "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE))) / 1024",
  "set.seed(1); n <- 1e6; draws <- matrix(rnorm(6 * n, sd = 0.05), n) + rep(c(1, 2, 1, 1, 0.5, 1), each = n)",
  "v <- sorvat:::native_vech_sigma_lm(draws, 2); x <- draws[, 1]",
  "calls <- list(MCScreenLM = function() sorvat:::native_screen_lm(draws, 2),",
  "              MCVechSigmaLM = function() sorvat:::native_vech_sigma_lm(draws, 2),",
  "              StrRegressionofVechSigmaMat = function() sorvat:::native_str_regression(v, 3),",
  "              Quantile = function() sorvat:::native_quantile(x, c(0.025, 0.975)))",
  "for (name in names(calls)) {",
  "  invisible(gc()); base <- status('VmRSS'); cat('5', file = '/proc/self/clear_refs')",
  "  out <- calls[[name]]()",
  "  peak <- status('VmHWM') - base",
  "  input <- if (name == 'StrRegressionofVechSigmaMat') object.size(v) else if (name == 'Quantile') object.size(x) else object.size(draws)",
  "  cat(sprintf('%-28s input %7.1f  output %7.1f  peak above baseline %7.1f  peak/output %.2f\\n', name, input / 2^20, object.size(out) / 2^20, peak, peak / (object.size(out) / 2^20)))",
  "  rm(out)",
  "}"
), peak_script)
system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", peak_script))

cat("\nPeak memory of mc_standardized() at k = 10 with 10^6 draws (MB, in a fresh R process)\n")
peak_script <- tempfile(fileext = ".R")
writeLines(c(
  "library(sorvat)",
  "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE))) / 1024",
  "set.seed(10); n <- 1000; k <- 10",
  "x <- matrix(rnorm(n * k), n) %*% chol(0.3 + 0.7 * diag(k))",
  "d <- data.frame(y = drop(x %*% rep(0.2, k)) + rnorm(n), x)",
  "fit <- lm(y ~ ., data = d)",
  "invisible(mc_standardized(fit, draws = 100, seed = 1, level = 0.5))",
  "invisible(gc()); base <- status('VmRSS'); cat('5', file = '/proc/self/clear_refs')",
  "res <- mc_standardized(fit, draws = 1e6, seed = 1)",
  "peak <- status('VmHWM') - base",
  "kept <- as.numeric(object.size(res)) / 2^20",
  "cat(sprintf('result %.0f MB (draws %.0f, half-vectors %.0f); peak above baseline %.0f MB; peak / result %.2f\\n', kept, object.size(res$draws) / 2^20, object.size(res$vech) / 2^20, peak, peak / kept))",
  "estimate <- 2.5 * 8 * 1e6 * ((k + 1) * (k + 2) / 2 + 3 * k + 1) / 2^20",
  "cat(sprintf('the memory check before any draw estimates %.0f MB: %.2f times the peak\\n', estimate, estimate / peak))"
), peak_script)
system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", peak_script))
