# The cost of a call, judged before any work: the memory it needs against
# what it takes, and the sizes from which the system and the BLAS are asked.

test_that("the memory estimate follows the peak a call takes, within a factor of two", {
  skip_on_cran()
  # the peak of R's heap over the call, against the estimate for its sizes, in
  # a fresh session: in a long one the heap has grown, the collector runs less
  # often and the garbage of the call itself inflates the peak
  out <- run_fresh(c(
    "library(sorvat)",
    "for (k in c(2, 5)) {",
    "  set.seed(1)",
    "  n <- 200",
    "  x <- matrix(stats::rnorm(n * k), n)",
    "  fit <- stats::lm(y ~ ., data.frame(y = x %*% rep(0.3, k) + stats::rnorm(n), x))",
    "  draws <- 5e5",
    "  invisible(gc(reset = TRUE))",
    "  before <- sum(gc()[, 2])",
    "  res <- mc_standardized(fit, draws = draws, seed = 1, level = 0.95)",
    "  peak <- sum(gc()[, 6]) - before",
    "  rm(res)",
    "  cat(k, sorvat:::call_cost(k, n, draws)$bytes / 2^20 / peak, \"\\n\")",
    "}"))
  ratios <- read.table(text = out, col.names = c("k", "ratio"))
  expect_identical(ratios$k, c(2L, 5L))
  for (i in seq_len(nrow(ratios))) {
    expect_true(ratios$ratio[i] > 0.9 && ratios$ratio[i] < 1.8,
                label = paste("k =", ratios$k[i], "estimate / peak", ratios$ratio[i]))
  }
})

test_that("the free memory is asked for only above 256 MiB, the BLAS rate only above 1e10 operations", {
  asked <- 0
  trace("available_memory", tracer = function() asked <<- asked + 1, where = asNamespace("sorvat"),
        print = FALSE)
  on.exit(untrace("available_memory", where = asNamespace("sorvat")), add = TRUE)
  cost <- sorvat:::call_cost
  # k = 2 and 32 rows: the draws that bring the estimate to 2^28 bytes
  per_draw <- cost(2, 32, 1)$bytes - cost(2, 32, 0)$bytes
  edge <- (2^28 - cost(2, 32, 0)$bytes) / per_draw
  sorvat:::check_cost(2, 32, floor(edge))
  expect_identical(asked, 0)
  sorvat:::check_cost(2, 32, ceiling(edge))
  expect_identical(asked, 1)
  # with a BLAS of one operation a second every call that asks is too slow;
  # k = 45 from a covariance matrix takes 9.1e9 operations with 100 draws
  # and 1.1e10 with 1000 (and less than 256 MiB)
  cache <- sorvat:::cost_cache
  rate <- cache$rate
  on.exit(cache$rate <- rate, add = TRUE)
  cache$rate <- 1
  expect_lt(cost(45, 0, 100)$flops, 1e10)
  expect_gt(cost(45, 0, 1000)$flops, 1e10)
  expect_silent(sorvat:::check_cost(45, 0, 100))
  expect_error(sorvat:::check_cost(45, 0, 1000), "k = 45 regressors would take about", fixed = TRUE)
  expect_identical(asked, 1)
})
