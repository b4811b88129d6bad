# The long fuzz run: Rscript sorvat/tests/fuzz/run.R [calls] [seed]
# (from the repository root; installs both packages from this checkout first).
args <- commandArgs(trailingOnly = TRUE)
calls <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
seed <- if (length(args) >= 2) as.numeric(args[2]) else 20261220
source("tools/setup.R")
setup_sorvat()
options(sorvat.fuzz.file = normalizePath("sorvat/tests/fuzz/fuzz.R"))
source("sorvat/tests/fuzz/fuzz.R")
started <- Sys.time()
res <- fuzz_run(calls, seed, verbose = TRUE)
cat(sprintf("fuzz: %d calls, seed %d, %.0f s\n", calls, seed,
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
print(res$outcomes)
for (f in res$failures) {
  cat("\nFAILURE", f$outcome, "at call", f$index, "of", f$routine, "\n")
  str(f[c("first", "second")])
}
if (length(res$failures) > 0) quit(status = 1)
