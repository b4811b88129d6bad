# A bounded, seeded fuzz run of the entry points and of mc_standardized(),
# in child R processes.

fuzz_file <- test_path("..", "fuzz", "fuzz.R")

test_that("the fuzz driver reports a child that dies, and goes on", {
  skip_on_cran()
  source(fuzz_file, local = TRUE)
  options(sorvat.fuzz.file = normalizePath(fuzz_file))
  ok_case <- list(routine = "_sorvat_Quantile", first = c(1, 2), second = 0.5)
  res <- fuzz_run(cases = list(ok_case, list(routine = "kill", first = 1, second = 1), ok_case))
  expect_identical(as.vector(res$outcomes[c("ok", "crash")]), c(2L, 1L))
  expect_identical(res$failures[[1]]$index, 2L)
})

test_that("the fuzz driver stops at once, saying why, when a child cannot load the package", {
  skip_on_cran()
  source(fuzz_file, local = TRUE)
  options(sorvat.fuzz.file = normalizePath(fuzz_file))
  ok_case <- list(routine = "_sorvat_Quantile", first = c(1, 2), second = 0.5)
  # batches of one case: a driver that went on would start 50 children
  elapsed <- system.time(expect_error(
    fuzz_run(cases = rep(list(ok_case), 50), batch_size = 1, package = "sorvatNoSuchPackage"),
    "the fuzz run stopped before its first call: a child R process cannot load sorvatNoSuchPackage (there is no package called",
    fixed = TRUE))[["elapsed"]]
  expect_lt(elapsed, 20)
})

test_that("a few thousand generated calls neither crash nor misbehave", {
  skip_on_cran()
  source(fuzz_file, local = TRUE)
  options(sorvat.fuzz.file = normalizePath(fuzz_file))
  res <- fuzz_run(4000, seed = 20261220)
  expect_identical(sum(res$outcomes), 4000L)
  expect_gt(res$outcomes[["ok"]], 1000)
  expect_gt(res$outcomes[["error"]], 1000)
  expect_identical(res$failures, list(), info = paste(capture.output(str(res$failures)), collapse = "\n"))
})
