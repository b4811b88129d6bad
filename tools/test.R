# The test command: Rscript tools/test.R (from the repository root).
source("tools/setup.R")
# testthat runs the tests; sandwich and mice are the suggested packages
# the tests use.
setup_sorvat(c("testthat", "sandwich", "mice"))
Sys.setenv(NOT_CRAN = "true")

library(testthat)
results <- as.data.frame(test_dir("tests/testthat", package = "sorvat",
                                  load_package = "installed", stop_on_failure = FALSE,
                                  reporter = SummaryReporter$new(show_praise = FALSE)))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
skipped <- sum(results$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0 || passed == 0) quit(status = 1)
