# Shared set-up for the project's commands: install what is missing through
# R's configured repository, then install sorvat from this checkout into a
# private library that this process and its child R processes use.

ensure_packages <- function(packages) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing) > 0) {
    message("Installing ", paste(missing, collapse = ", "))
    utils::install.packages(missing, Ncpus = max(1L, parallel::detectCores() %/% 2L))
  }
  still_missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still_missing) > 0) {
    stop("could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
  }
}

install_sorvat <- function(root = ".") {
  lib <- file.path(tempdir(), "sorvat-lib")
  dir.create(lib, showWarnings = FALSE)
  log <- file.path(tempdir(), "sorvat-install.log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-test-load", paste0("--library=", shQuote(lib)),
                      shQuote(normalizePath(root))),
                    stdout = log, stderr = log)
  if (!identical(status, 0L)) {
    writeLines(readLines(log))
    stop("R CMD INSTALL failed", call. = FALSE)
  }
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  invisible(lib)
}

# Everything a project command needs before it starts: the packages, then
# sorvat from this checkout, attached.
setup_sorvat <- function(packages = c("Rcpp", "RcppArmadillo")) {
  ensure_packages(packages)
  install_sorvat()
  library(sorvat)
}
