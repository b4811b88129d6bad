# The cost check: options read as numbers, the caller's random numbers left
# alone by the measurement of the machine's speed, and the sizes it judges.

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
