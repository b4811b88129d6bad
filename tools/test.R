# The test command: Rscript tools/test.R (from the repository root).
# Installs both packages from this checkout, then runs the tests of
# sorvatkernels and of sorvat.
source("tools/setup.R")
# testthat runs the tests; sandwich, clubSandwich, parameters, mice, knitr,
# modelsummary and the relative-importance packages relaimpo, domir and
# dominanceanalysis are the suggested packages the tests use; flextable (for
# the Word table) where it installs, as it needs system libraries (car,
# which needs a newer R than some machines have, only where it is installed).
setup_sorvat(c("testthat", "sandwich", "clubSandwich", "parameters", "mice", "knitr",
               "modelsummary", "relaimpo", "domir", "dominanceanalysis", "lavaan"),
             optional = "flextable")
Sys.setenv(NOT_CRAN = "true")

library(testthat)
run_tests <- function(package) {
  cat("\n== ", package, "\n", sep = "")
  as.data.frame(test_dir(file.path(package, "tests", "testthat"), package = package,
                         load_package = "installed", stop_on_failure = FALSE,
                         reporter = SummaryReporter$new(show_praise = FALSE)))
}
results <- do.call(rbind, lapply(repository_packages, run_tests))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
skipped <- sum(results$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0 || passed == 0) quit(status = 1)
