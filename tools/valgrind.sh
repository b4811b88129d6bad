#!/usr/bin/env bash
# Memory check: the tests of both packages' compiled code and of the R
# layer under valgrind. Run from the repository root:
#   bash tools/valgrind.sh
# Exits non-zero on any valgrind error or definite leak; the full log is
# valgrind.log.
set -euo pipefail
lib=$(mktemp -d)
Rscript -e 'source("tools/setup.R"); ensure_packages(c(required_packages, testthat = NA, sandwich = NA))
            install_into(commandArgs(TRUE), ".")' "$lib"
status=0
R_LIBS="$lib" NOT_CRAN=true R -d "valgrind --leak-check=full --track-origins=yes --error-exitcode=3" \
  --vanilla -e '
  library(testthat)
  for (package in c("sorvatkernels", "sorvat")) {
    test_dir(file.path(package, "tests", "testthat"), package = package, load_package = "installed",
             filter = "init|covariance|draws|quantile|sampling|derived|kernels|sampler|statistics|delta",
             reporter = "summary", stop_on_failure = FALSE)
  }
' > valgrind.log 2>&1 || status=$?
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" valgrind.log || true
if grep -qE "sorvat(kernels)?\.so" valgrind.log; then
  echo "frames in the packages' libraries appear in the valgrind log:"
  grep -nE -B3 -A12 "sorvat(kernels)?\.so" valgrind.log | head -80
  status=1
fi
if ! grep -q "ERROR SUMMARY: 0 errors" valgrind.log; then status=1; fi
if grep -E "definitely lost: [1-9]" valgrind.log > /dev/null; then status=1; fi
exit "$status"
