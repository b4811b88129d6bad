# Long calls give way to R's interrupts and time limits, which end them
# promptly with R's own condition and free what they hold.

# Long calls of every kernel, each a function of its number of units (rows
# or draws), with the most units it can take: a few units are timed, then
# many are stopped by a time limit.
long_calls <- function() {
  rows_of <- function(p) {
    v <- vech(random_cov(p))
    function(n) matrix(v, n, length(v), byrow = TRUE)
  }
  wide <- rows_of(400)
  medium <- rows_of(300)
  subsets <- rows_of(17)
  k <- 60
  q <- (k + 1) * (k + 2) / 2
  theta <- c(rep(0.05, k), 1, vech(diag(k)))
  normals <- matrix(stats::rnorm(q * 4000), q)
  list(
    statistics = list(units = 400, call = function(n) standardized_statistics(wide(n), 400)),
    sampler = list(units = 4000, call = function(n) {
      sample_admissible_vech(normals[, seq_len(n), drop = FALSE], diag(1e-3, q), theta, k)
    }),
    delta_rsq = list(units = 4000,
                     call = function(n) delta_rsq(medium(n), 300, list(seq_len(299), 1:10))),
    dominance = list(units = 4000, call = function(n) dominance_statistics(subsets(n), 17))
  )
}

test_that("a time limit stops every kernel within a fraction of its call, and it frees its result", {
  skip_on_cran()
  set.seed(1)
  calls <- long_calls()
  on.exit(setTimeLimit())
  for (name in names(calls)) {
    f <- calls[[name]]$call
    one <- system.time(f(4))[["elapsed"]] / 4
    units <- min(calls[[name]]$units, ceiling(4 / max(one, 1e-9)))
    if (one * units < 2) next
    gc()
    before <- gc()[["Vcells", "used"]]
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
