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
