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
  # made once: a root made in every call would cost more than a few draws,
  # and the time of a few units would overstate that of many
  root <- diag(1e-3, q)
  list(
    statistics = list(units = 400, call = function(n) standardized_statistics(wide(n), 400)),
    sampler = list(units = 4000, call = function(n) {
      sample_admissible_vech(normals[, seq_len(n), drop = FALSE], root, theta, k)
    }),
    delta_rsq = list(units = 4000,
                     call = function(n) delta_rsq(medium(n), 300, list(seq_len(299), 1:10))),
    dominance = list(units = 4000, call = function(n) dominance_statistics(subsets(n), 17)),
    relative_weights = list(units = 400, call = function(n) relative_weights(medium(n), 300))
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

# The half-vector of the first-order autoregressive correlation matrix of
# order p as a one-row matrix: positive definite with distinct eigenvalues,
# and made without factorizing anything, however large.
autoregressive_row <- function(p) {
  rbind(unlist(lapply(seq_len(p), function(j) 0.5^(0:(p - j)))))
}

# Calls of one row of order n (or order(n)) that each take seconds, with a
# smaller n to project their time from by the power of n their cost grows
# with: the polls within the row end them.
costly_rows <- function() {
  groups <- function(size) split(seq_len(16 * size), rep(1:16, each = size))
  sixteen_groups <- function(size) 16 * size + 1
  list(
    statistics = list(call = function(n, v) standardized_statistics(v, n), small = 800,
                      large = 4000, power = 3),
    delta_rsq = list(call = function(n, v) delta_rsq(v, n, list(seq_len(n - 1), 1:2)),
                     small = 600, large = 3000, power = 3),
    subset_rsq = list(call = function(n, v) subset_rsq(v, sixteen_groups(n), groups(n)),
                      small = 8, large = 40, power = 3, order = sixteen_groups),
    dominance = list(call = function(n, v) dominance_statistics(v, sixteen_groups(n), groups(n)),
                     small = 8, large = 40, power = 3, order = sixteen_groups),
    relative_weights = list(call = function(n, v) relative_weights(v, n), small = 400,
                            large = 2000, power = 3)
  )
}

test_that("a time limit stops one costly row of every kernel long before it would end", {
  skip_on_cran()
  on.exit(setTimeLimit())
  rows <- costly_rows()
  for (name in names(rows)) {
    case <- rows[[name]]
    order_of <- if (is.null(case[["order"]])) identity else case[["order"]]
    small <- autoregressive_row(order_of(case$small))
    large <- autoregressive_row(order_of(case$large))
    projected <- system.time(case$call(case$small, small))[["elapsed"]] *
      (case$large / case$small)^case$power
    # on a machine so fast that the row would end soon anyway, nothing to see
    if (projected < 6) next
    started <- proc.time()[["elapsed"]]
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    expect_error(case$call(case$large, large), "reached elapsed time limit", info = name)
    setTimeLimit()
    expect_lt(proc.time()[["elapsed"]] - started, min(5, projected / 3), label = name)
  }
})
