# The test command: Rscript tools/test.R (from the repository root).
# Installs both packages from this checkout, then runs the tests of
# sorvatkernels and of sorvat, builds sorvat's vignettes and checks that
# README.md is what its template gives.
source("tools/setup.R")
# testthat runs the tests; dqrng (whose own draws the companion's normals
# are held against), sandwich, clubSandwich, parameters, mice, knitr,
# modelsummary and the relative-importance packages relaimpo, domir and
# dominanceanalysis are the suggested packages the tests use, with lavaan,
# semTools and carData for the oracles of path models, future
# and future.apply for calls spread over workers, progressr for a plan's
# progress, pwr for the planning vignette's normal-theory power (knitr and
# markdown build the vignettes, with no pandoc); flextable (for
# the Word table) where it installs, as it needs system libraries (car,
# which needs a newer R than some machines have, only where it is installed).
setup_sorvat(c("testthat", "dqrng", "sandwich", "clubSandwich", "parameters", "mice", "knitr",
               "markdown", "modelsummary", "relaimpo", "domir", "dominanceanalysis", "lavaan",
               "semTools", "carData", "future", "future.apply", "progressr", "pwr"),
             optional = "flextable")
Sys.setenv(NOT_CRAN = "true")

library(testthat)
run_tests <- function(package) {
  cat("\n== ", package, "\n", sep = "")
  as.data.frame(test_dir(file.path(package, "tests", "testthat"), package = package,
                         load_package = "installed", stop_on_failure = FALSE,
                         reporter = SummaryReporter$new(show_praise = FALSE)))
}
# Each vignette of `package`, built from a copy of its folder by a child R
# process with the packages just installed; a vignette that fails to build
# counts as a failed test.
build_vignettes <- function(package = "sorvat") {
  cat("\n== vignettes of ", package, "\n", sep = "")
  sources <- list.files(file.path(package, "vignettes"), pattern = "[.]Rmd$", full.names = TRUE)
  work <- tempfile("vignettes")
  dir.create(work)
  file.copy(sources, work)
  outcome <- file.path(work, "outcome.rds")
  script <- file.path(work, "build.R")
  writeLines(c(paste("build <-", paste(deparse(build_each_vignette), collapse = "\n")),
               sprintf("build(%s, %s)", deparse(work), deparse(outcome))), script)
  started <- Sys.time()
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = FALSE, stderr = FALSE)
  built <- if (file.exists(outcome)) readRDS(outcome) else character(0)
  ok <- built == "ok"
  for (name in names(built)) {
    cat(name, if (ok[[name]]) "built" else paste("FAILED:", built[[name]]), "\n")
  }
  unbuilt <- setdiff(basename(sources), names(built))
  for (name in unbuilt) cat(name, "FAILED: the build stopped before it\n")
  cat(sprintf("%d vignettes in %.0f s\n", length(sources),
              as.numeric(Sys.time() - started, units = "secs")))
  list(passed = sum(ok), failed = sum(!ok) + length(unbuilt))
}

# Run in the child: each vignette in `work`, the outcomes so far ("ok" or
# the error's message, named by vignette) saved to `outcome` after each.
build_each_vignette <- function(work, outcome) {
  built <- character(0)
  for (file in list.files(work, pattern = "[.]Rmd$", full.names = TRUE)) {
    built[[basename(file)]] <- tryCatch({
      tools::buildVignette(file, dir = work, tangle = FALSE, quiet = TRUE)
      "ok"
    }, error = function(e) gsub("[[:space:]]+", " ", conditionMessage(e)))
    saveRDS(built, outcome)
  }
}

# README.md against what its template gives now (tools/readme.R --check, in
# a child R process): one test, failed where it is stale.
check_readme <- function() {
  cat("\n== README.md\n")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("tools/readme.R", "--check"))
  list(passed = as.integer(status == 0), failed = as.integer(status != 0))
}

results <- do.call(rbind, lapply(repository_packages, run_tests))
vignettes <- build_vignettes()
readme <- check_readme()
failed <- sum(results$failed) + sum(results$error) + vignettes$failed + readme$failed
passed <- sum(results$passed) + vignettes$passed + readme$passed
skipped <- sum(results$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0 || passed == 0) quit(status = 1)
