# The cost of a call, judged before any work: the memory it needs against
# what it takes, the sizes from which the system and the BLAS are asked, the
# options read as numbers, and the caller's random numbers left alone by the
# measurement of the machine's speed.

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


test_that("options(sorvat.max_seconds) must be one positive number", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  cases <- list(list(value = "600", shown = "not \"600\" (text)"),
                list(value = "abc", shown = "not \"abc\" (text)"),
                list(value = NA, shown = "not NA"),
                list(value = c(1, 2), shown = "not a numeric of length 2"),
                list(value = -5, shown = "not -5"),
                list(value = 0, shown = "not 0"))
  set.seed(11)
  seed <- .Random.seed
  for (case in cases) {
    old <- options(sorvat.max_seconds = case$value)
    e <- tryCatch(mc_standardized(fit, draws = 100, seed = 1, level = 0.5), error = identity)
    options(old)
    expect_s3_class(e, "error")
    expect_match(conditionMessage(e), "options(sorvat.max_seconds) must be one positive number",
                 fixed = TRUE)
    expect_match(conditionMessage(e), case$shown, fixed = TRUE)
    expect_identical(.Random.seed, seed)
  }
  old <- options(sorvat.max_seconds = 30L)
  on.exit(options(old))
  expect_s3_class(mc_standardized(fit, draws = 100, seed = 1, level = 0.5), "mc_standardized")
})

test_that("the first large call of a session leaves .Random.seed as it was", {
  skip_on_cran()
  out <- run_fresh(c(
    "library(sorvat)",
    "seeded <- function(expr) {",
    "  set.seed(42); before <- .Random.seed",
    "  try(expr, silent = TRUE)",
    "  identical(.Random.seed, before)",
    "}",
    "unseeded <- function(expr) {",
    "  if (exists('.Random.seed', globalenv())) rm('.Random.seed', envir = globalenv())",
    "  try(expr, silent = TRUE)",
    "  !exists('.Random.seed', globalenv())",
    "}",
    # refused at once by the time it would take, which measures the BLAS first
    "cat(unseeded(mc_standardized(diag(151), n = 1e6, draws = 1000)), '\\n')",
    "cat(seeded(mc_standardized(diag(151), n = 1e6, draws = 1000, seed = 1)), '\\n')",
    "cat(is.numeric(sorvat:::cost_cache$rate), '\\n')",
    # the measurement itself, afresh
    "rm('rate', envir = sorvat:::cost_cache)",
    "cat(seeded(sorvat:::blas_rate()), is.numeric(sorvat:::cost_cache$rate), '\\n')"
  ))
  expect_identical(trimws(out), c("TRUE", "TRUE", "TRUE", "TRUE TRUE"))
})

test_that("the cost counts clusters and rows, and refuses a hopeless n before the work", {
  plain <- sorvat:::call_cost(5, 1e6, 20000)
  clustered <- sorvat:::call_cost(5, 1e6, 20000, clusters = 1e5)
  expect_gt(clustered$flops, plain$flops)
  expect_gt(clustered$fixed_bytes, plain$fixed_bytes)
  # memory of the rows grows like n p, not n q
  expect_lt(sorvat:::call_cost(10, 1e7, 0)$fixed_bytes, 8 * 1e7 * 40)
  old <- options(sorvat.max_seconds = 1e-6)
  on.exit(options(old))
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  # small calls are not timed at all
  expect_s3_class(mc_standardized(fit, draws = 100, seed = 1, level = 0.5), "mc_standardized")
  e <- tryCatch(sorvat:::check_cost(10, 2e6, 100), error = conditionMessage)
  expect_match(e, "k = 10 regressors and n = 2,000,000 rows would take about")
  expect_match(e, "not even one regressor fits")
})

# The number of regressors an error message suggests ("at most 44
# regressors fit"), NA without one.
suggested_k <- function(message) {
  as.numeric(sub(".*at most ([0-9]+) regressors fit.*", "\\1", message))
}

test_that("under missing = \"fiml\" the k a refusal suggests passes the same check, and one more does not", {
  # k = 50 from 1000 rows with 10 auxiliaries in 10 patterns of missing
  # values: the covariance of the draws costs most, the saturated model
  # less than half the limit, yet enough that a k chosen without it would
  # be refused in turn
  k <- 50
  saturated <- list(variables = k + 1 + 10, patterns = 10)
  cost_of <- sorvat:::cost_by_regressors(k, 1000, 1000, saturated = saturated)
  cache <- sorvat:::cost_cache
  rate <- cache$rate
  on.exit(cache$rate <- rate, add = TRUE)
  cache$rate <- 1
  limit <- 2e10
  old <- options(sorvat.max_seconds = limit)
  on.exit(options(old), add = TRUE)
  expect_gt(cost_of(k)$flops, limit)
  expect_lt(cost_of(k)$fiml$flops, limit / 2)
  # the same call with j regressors: as many auxiliaries and patterns
  check <- function(j) {
    sorvat:::check_cost(j, 1000, 1000, saturated = list(variables = j + 1 + 10, patterns = 10))
  }
  e <- tryCatch(check(k), error = conditionMessage)
  expect_match(e, "k = 50 regressors and n = 1,000 rows would take about")
  fitting <- suggested_k(e)
  expect_true(fitting %in% 2:(k - 1), label = e)
  expect_silent(check(fitting))
  expect_error(check(fitting + 1), paste0("k = ", fitting + 1, " regressors"))
  # the suggestion counts the saturated model: without it more would seem to fit
  without <- sorvat:::cost_by_regressors(k, 1000, 1000)
  expect_gt(max(Filter(function(j) without(j)$flops <= limit, 1:(k - 1))), fitting)
})

test_that("the memory refusal under missing = \"fiml\" and clusters suggests a k whose memory fits", {
  k <- 30
  saturated <- list(variables = k + 1 + 20, patterns = 40)
  cost_of <- sorvat:::cost_by_regressors(k, 1e5, 1000, clusters = 1e4, saturated = saturated)
  # the memory of j regressors before any draw, and a free memory just
  # below that of k - 3
  available <- cost_of(k - 3)$fixed_bytes * 0.999
  e <- tryCatch(sorvat:::refuse_memory(cost_of(k), cost_of, k, 1e5, 1000, available),
                error = conditionMessage)
  expect_match(e, "k = 30 regressors and n = 100,000 rows need about")
  fitting <- suggested_k(e)
  expect_identical(fitting, k - 4)
  expect_lte(cost_of(fitting)$fixed_bytes, available)
  # the clusters' sums and the saturated model are part of the memory
  expect_gt(cost_of(k)$fixed_bytes, sorvat:::call_cost(k, 1e5, 1000)$fixed_bytes)
})
