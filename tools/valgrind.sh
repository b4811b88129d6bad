#!/usr/bin/env bash
# Memory check: the tests of the native routines (every routine, its errors
# and its warnings) under valgrind. Run from the repository root:
#   bash tools/valgrind.sh
# The summary lines are printed at the end; the full log is valgrind.log.
set -euo pipefail
lib=$(mktemp -d)
Rscript -e 'source("tools/setup.R"); ensure_packages(c("Rcpp", "RcppArmadillo", "testthat"))'
R CMD INSTALL --library="$lib" . > "$lib/install.log" 2>&1
R_LIBS="$lib" NOT_CRAN=true R -d "valgrind --leak-check=full --track-origins=yes" --vanilla -e '
  library(testthat); library(sorvat)
  test_dir("tests/testthat", filter = "init|covariance|draws|quantile|mc_standardized",
           package = "sorvat", load_package = "installed", reporter = "summary")
' > valgrind.log 2>&1 || true
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|Invalid (read|write)|uninitialised" valgrind.log || true
if grep -q "sorvat.so" valgrind.log; then
  echo "frames in sorvat.so appear in the valgrind log:"
  grep -n -B3 -A12 "sorvat.so" valgrind.log | head -80
fi
