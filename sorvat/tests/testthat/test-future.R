# Many calls spread over the future framework: with seeds from future.seed
# the results are the same whatever the plan.

test_that("a simulation over future_lapply() gives the same results on two plans", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  replicate_once <- function(i) {
    d <- data.frame(x1 = stats::rnorm(60), x2 = stats::rexp(60))
    d$y <- 0.3 * d$x1 - 0.2 * d$x2 + stats::rnorm(60)
    res <- sorvat::mc_standardized(y ~ x1 + x2, data = d, draws = 500, level = 0.9)
    c(stats::confint(res), res$rng[1])
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- future.apply::future_lapply(1:6, replicate_once, future.seed = 2024)
  future::plan(future::multisession, workers = 2)
  parallel <- future.apply::future_lapply(1:6, replicate_once, future.seed = 2024)
  expect_identical(parallel, sequential)
  # each element has its own stream: the replications differ
  expect_false(identical(sequential[[1]], sequential[[2]]))
  expect_identical(sequential[[1]][[length(sequential[[1]])]], "L'Ecuyer-CMRG")
})
