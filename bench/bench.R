# Benchmarks of the native routines: Rscript bench/bench.R [reps]
# (from the repository root; installs sorvat from this checkout first).
# Prints per-draw times, and ratios to a plain-R version of the same per-row
# work and to the floor: the bare Armadillo calls each row needs.
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 5L
source("tools/setup.R")
setup_sorvat()
Rcpp::sourceCpp("bench/floor.cpp")
screen_lm <- sorvat:::native_screen_lm
vech_sigma_lm <- sorvat:::native_vech_sigma_lm
str_regression <- sorvat:::native_str_regression
native_quantile <- sorvat:::native_quantile

# Median seconds of one evaluation of `expr` over `reps` timings, each
# repeating `expr` often enough to last at least 0.1 s.
median_seconds <- function(expr, reps) {
  expr <- substitute(expr)
  env <- parent.frame()
  once <- system.time(eval(expr, env))[["elapsed"]]
  inner <- max(1, ceiling(0.1 / max(once, 1e-4)))
  stats::median(vapply(seq_len(reps), function(i) {
    gc(FALSE)
    system.time(for (j in seq_len(inner)) eval(expr, env))[["elapsed"]] / inner
  }, numeric(1)))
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
    timings <- list(
      MCScreenLM = c(median_seconds(screen_lm(draws, k), reps),
                     median_seconds(plain_screen(draws[sub, , drop = FALSE], k), 1) / length(sub) * n,
                     median_seconds(FloorScreen(sigmas), reps)),
      MCVechSigmaLM = c(median_seconds(vech_sigma_lm(draws, k), reps),
                        median_seconds(plain_vech(draws[sub, , drop = FALSE], k), 1) / length(sub) * n,
                        median_seconds(FloorScreen(sigmas), reps)),
      StrRegressionofVechSigmaMat = c(
        median_seconds(str_regression(v, k + 1), reps),
        median_seconds(plain_statistics(v[sub, , drop = FALSE], k + 1), 1) / length(sub) * n,
        median_seconds(FloorStatistics(sxx, sxy, rxx), reps))
    )
    for (routine in names(timings)) {
      t <- timings[[routine]]
      rows[[length(rows) + 1]] <- data.frame(
        routine = routine, k = k, n = n, ns_per_draw = 1e9 * t[1] / n,
        plain_R_ratio = t[2] / t[1], floor_ratio = t[1] / t[3])
    }
    rm(draws, v, sigmas, sxx, rxx)
  }
}
table <- do.call(rbind, rows)
table <- table[order(table$routine, table$n, table$k), ]
cat("\nDraw routines (ns per draw; plain_R_ratio = plain R time / routine time,",
    "plain R measured on", plain_rows, "rows; floor_ratio = routine time / floor time)\n")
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

cat("\nmc_standardized() end to end (seconds, median of", reps, "runs), split by step\n")
e2e <- lapply(c(2, 5), function(k) {
  set.seed(k)
  z <- matrix(stats::rnorm(200 * (k + 1)), 200)
  d <- as.data.frame(z)
  names(d) <- c("y", paste0("x", seq_len(k)))
  fit <- stats::lm(y ~ ., data = d)
  do.call(rbind, lapply(c(2e4, 1e5), function(draws) {
    sigma <- stats::cov(as.matrix(d))
    theta <- c(unname(stats::coef(fit)[-1]), stats::sigma(fit)^2, vech(sigma[-1, -1]))
    omega <- sorvat:::omega_adf(as.matrix(d))
    root <- sorvat:::omega_root(omega)
    q <- length(theta)
    t_draw <- median_seconds(cand <- matrix(stats::rnorm(draws * q), draws) %*% root +
                               rep(theta, each = draws), reps)
    t_screen <- median_seconds(ok <- screen_lm(cand, k), reps)
    kept <- cand[ok, , drop = FALSE]
    t_vech <- median_seconds(v <- vech_sigma_lm(kept, k), reps)
    t_stats <- median_seconds(st <- sorvat:::statistics_of_vech(v, names(d)[-1]), reps)
    t_int <- median_seconds(sorvat:::draw_quantiles(st, c(0.025, 0.975, 0.005, 0.995, 0.0005, 0.9995)), reps)
    t_all <- median_seconds(mc_standardized(fit, draws = draws, seed = 1), reps)
    data.frame(k = k, draws = draws, total = t_all, drawing = t_draw, screening = t_screen,
               conversion = t_vech, statistics = t_stats, intervals = t_int)
  }))
})
print(format(do.call(rbind, e2e), digits = 3), row.names = FALSE)
