#!/usr/bin/env bash
# The compiled code of both packages under AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC): builds sorvatkernels and sorvat with the
# sanitizers into a private library, runs both packages' tests and a fuzz run
# with the sanitizer runtime preloaded, and exits non-zero on any report. Not
# run by CI. From the repository root:
#   bash tools/sanitizers.sh [fuzz calls]
set -euo pipefail
calls=${1:-20000}
work=$(mktemp -d)
lib="$work/lib"
mkdir -p "$lib" "$work/.R"
Rscript -e 'source("tools/setup.R"); ensure_packages(c(required_packages, testthat = NA, sandwich = NA, mice = NA))
            dirs <- vapply(repository_packages, function(p) copy_sources(".", p, file.path(commandArgs(TRUE), "src")), "")
            writeLines(dirs, file.path(commandArgs(TRUE), "src-dirs"))' "$work"
flags="-fsanitize=address,undefined,float-cast-overflow,bounds-strict -fno-sanitize-recover=all -fno-omit-frame-pointer"
cat > "$work/.R/Makevars" <<MAKEVARS
CXXFLAGS = -g -O1 $flags
CXX11FLAGS = -g -O1 $flags
CXX14FLAGS = -g -O1 $flags
CXX17FLAGS = -g -O1 $flags
LDFLAGS = $flags
MAKEVARS
while read -r dir; do
  R_LIBS="$lib" R_MAKEVARS_USER="$work/.R/Makevars" R CMD INSTALL --no-test-load --library="$lib" "$dir" \
    > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
done < "$work/src-dirs"
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan:$ubsan"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$work/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$work/ubsan"
export R_LIBS="$lib" NOT_CRAN=true SORVAT_USE_INSTALLED=true
status=0
for package in sorvatkernels sorvat; do
  Rscript --vanilla -e '
    library(testthat); package <- commandArgs(TRUE)
    res <- as.data.frame(test_dir(file.path(package, "tests", "testthat"), package = package,
                                  load_package = "installed", reporter = "summary",
                                  stop_on_failure = FALSE))
    quit(status = if (sum(res$failed) + sum(res$error) > 0) 1 else 0)
  ' "$package" || status=$?
done
Rscript --vanilla sorvat/tests/fuzz/run.R "$calls" 20261221 || status=$?
unset LD_PRELOAD
if ls "$work"/asan* "$work"/ubsan* > /dev/null 2>&1; then
  echo "sanitizer reports:"
  cat "$work"/asan* "$work"/ubsan* 2>/dev/null | head -100
  status=1
fi
echo "sanitizers: exit status $status (work directory $work)"
exit "$status"
