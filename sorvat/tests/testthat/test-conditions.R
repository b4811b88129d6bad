# Steps that may fail get messages of their own, but a time limit passes
# through as R raised it.

# The error that `expr` raises under a limit of `seconds` of elapsed time.
under_time_limit <- function(expr, seconds = 0.2) {
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit())
  condition_of(expr)
}
spin <- function(seconds) {
  started <- Sys.time()
  while (Sys.time() - started < seconds) NULL
}

test_that("a time limit is not caught as the failure of a step", {
  limit <- gettext("reached elapsed time limit", domain = "R")
  e <- under_time_limit(sorvat:::catch_failure(spin(2), function(e) stop("renamed")))
  expect_identical(conditionMessage(e), limit)
  # other errors still get the handler
  expect_identical(sorvat:::catch_failure(stop("boom"), conditionMessage), "boom")
  expect_identical(sorvat:::catch_failure(chol(diag(-1, 2)), function(e) NULL), NULL)

  res <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 1000, seed = 1,
                         level = 0.95)
  slow <- function(S) {
    spin(2)
    S[1, 2]
  }
  for (vectorised in c(FALSE, TRUE)) {
    e <- under_time_limit(mc_function(res, slow, vectorised = vectorised))
    expect_identical(conditionMessage(e), limit, label = paste("vectorised", vectorised))
  }
  # and a failing function is still named as such
  expect_error(mc_function(res, function(S) stop("no such statistic")),
               "`fun` failed on the sample covariance matrix: no such statistic")
})
