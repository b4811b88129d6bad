# Long calls give way to R's interrupts and time limits, which end them
# promptly with R's own condition.

test_that("a time limit stops a long call within a fraction of its length", {
  skip_on_cran()
  p <- 400
  v <- vech(random_cov(p))
  rows <- matrix(v, 200, length(v), byrow = TRUE)
  one_row <- system.time(standardized_statistics(rows[1:4, , drop = FALSE], p))[["elapsed"]] / 4
  skip_if(one_row * 200 < 2, "this machine runs the long call too fast to tell")
  on.exit(setTimeLimit())
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 0.3, transient = TRUE)
  expect_error(standardized_statistics(rows, p), "reached elapsed time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, one_row * 200 / 2)
})

# Long calls of every kernel, each a function of its number of units (rows
# or draws): a few units are timed, then many are stopped by a time limit.
long_calls <- function() {
  p <- 300
  v <- vech(random_cov(p))
  rows <- function(n) matrix(v, n, length(v), byrow = TRUE)
  k <- 60
  q <- (k + 1) * (k + 2) / 2
  theta <- c(rep(0.05, k), 1, vech(diag(k)))
  normals <- matrix(stats::rnorm(q * 4000), q)
  list(
    sampler = function(n) sample_admissible_vech(normals[, seq_len(n), drop = FALSE],
                                                 diag(1e-3, q), theta, k),
    delta_rsq = function(n) delta_rsq(rows(n), p, list(seq_len(p - 1), 1:10))
  )
}

test_that("a time limit stops the sampler and the R-squared change, and they free their result", {
  skip_on_cran()
  set.seed(1)
  calls <- long_calls()
  for (name in names(calls)) {
    f <- calls[[name]]
    one <- system.time(f(8))[["elapsed"]] / 8
    units <- min(4000, ceiling(4 / max(one, 1e-9)))
    if (one * units < 2) next
    gc()
    before <- gc()[["Vcells", "used"]]
    on.exit(setTimeLimit())
    started <- proc.time()[["elapsed"]]
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    expect_error(f(units), "reached elapsed time limit", info = name)
    setTimeLimit()
    expect_lt(proc.time()[["elapsed"]] - started, one * units / 2, label = name)
    # the result of `units` rows, allocated before the loop, is no longer held
    after <- gc()[["Vcells", "used"]]
    expect_lt(after - before, 1e5, label = paste(name, "cells kept after the interrupt"))
  }
})
