# Checks of the input: clear errors before any work, and the cost of a call
# judged from its sizes.

test_that("bad input gets its own message, before any draw", {
  d <- transform(mtcars, g8 = rep(1:8, 4))
  zero <- stats::lm(mpg ~ wt + hp, data = mtcars, weights = rep(0, 32))
  one <- stats::lm(mpg ~ wt + hp, data = mtcars, weights = c(1, rep(0, 31)))
  cases <- list(
    list(call = quote(mc_standardized(zero)), message = "has no row of positive weight"),
    list(call = quote(mc_standardized(one)),
         message = "That is its decision on the rank of the model matrix of the 1 row of positive weight"),
    list(call = quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = d), cluster = "g8")),
         message = "write cluster = ~ g8"),
    list(call = quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = d), cluster = 1:31)),
         message = "not an integer of length 31"))
  for (case in cases) {
    seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    expect_error(eval(case$call), case$message, fixed = TRUE)
    expect_identical(if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()),
                     seed)
  }
})

test_that("a hopeless number of regressors is refused at once, naming k", {
  S <- diag(151)
  started <- proc.time()[["elapsed"]]
  # 1.5e14 operations, hours at 1e10 a second
  expect_error(at_rate(1e10, mc_standardized(S, n = 1e6, draws = 1000)), "k = 150 regressors",
               fixed = TRUE)
  expect_lt(proc.time()[["elapsed"]] - started, 2)
  # the same call within a smaller limit names the largest k that fits
  old <- options(sorvat.max_seconds = 1)
  on.exit(options(old))
  expect_error(at_rate(1e10, mc_standardized(diag(61), n = 1e6, draws = 20000)),
               "regressors fit in that time on this machine")
})

test_that("dominance warns when a term enters subsets without those containing it", {
  # at level 0.5 R-squared's estimate lies outside its interval, with a warning
  res <- mc_standardized(mpg ~ wt * hp, data = mtcars, draws = 500, seed = 1, level = 0.8)
  expect_warning(mc_dominance(res), "enters `wt:hp` into subsets without `wt`, `hp`",
                 fixed = TRUE)
  expect_no_warning(mc_dominance(res, by = "regressor"), message = "marginality")
})

test_that("update() remakes every result class, under the generator it was made with", {
  # at level 0.5 the estimate of qsec's conditional dominance with three
  # terms lies outside its interval, and the dominance result warns
  res <- mc_standardized(mpg ~ wt + hp + qsec, data = mtcars, subset = cyl > 4, draws = 500,
                         seed = 1, level = 0.8)
  expect_identical(update(res, type = "hc3")$n, res$n)
  rw <- mc_relative_weights(res)
  expect_identical(update(rw)$draws, rw$draws)
  dom <- mc_dominance(res)
  expect_identical(update(dom, differences = FALSE)$draws, dom$draws[, 1:(3 + 9)])
  old <- RNGkind()
  suppressWarnings(RNGkind("L'Ecuyer-CMRG"))
  other <- mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 500, seed = 1, level = 0.5)
  suppressWarnings(do.call(RNGkind, as.list(old)))
  expect_identical(other$rng[1], "L'Ecuyer-CMRG")
  expect_identical(update(other)$draws, other$draws)
  expect_false(identical(update(other)$draws,
                         mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 500, seed = 1,
                                         level = 0.5)$draws))
  expect_output(print(summary(other)), "seed: 1 (L'Ecuyer-CMRG", fixed = TRUE)
})

test_that("a call with k = 60 gives way to a time limit within about a second", {
  skip_on_cran()
  S <- stats::cov2cor(stats::rWishart(1, 200, diag(61))[, , 1])
  limit <- 1
  started <- proc.time()[["elapsed"]]
  error <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    mc_standardized(S, n = 10000, draws = 2000, seed = 1, level = 0.95)
  }, error = conditionMessage)
  setTimeLimit(elapsed = Inf)
  expect_match(error, "time limit", fixed = TRUE)
  expect_lt(proc.time()[["elapsed"]] - started, limit + 2)
})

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
