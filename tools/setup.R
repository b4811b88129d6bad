# Shared set-up for the project's commands: install what is missing through
# R's configured repository, then build and install sorvat from a copy of
# this checkout's sources into a private library that this process and its
# child R processes use. Building from a copy lets two commands run at once.

# Packages, with the lowest version that serves (NA for any).
required_packages <- c(Rcpp = NA, RcppArmadillo = "15.6.2", generics = NA)

ensure_packages <- function(packages) {
  minimum <- if (is.null(names(packages))) stats::setNames(rep(NA, length(packages)), packages) else packages
  wanted <- names(minimum)
  usable <- function(name) {
    if (!requireNamespace(name, quietly = TRUE)) return(FALSE)
    is.na(minimum[[name]]) || utils::packageVersion(name) >= minimum[[name]]
  }
  missing <- wanted[!vapply(wanted, usable, logical(1))]
  if (length(missing) > 0) {
    message("Installing ", paste(missing, collapse = ", "))
    utils::install.packages(missing, Ncpus = max(1L, parallel::detectCores() %/% 2L))
  }
  still_missing <- wanted[!vapply(wanted, usable, logical(1))]
  if (length(still_missing) > 0) {
    stop("could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
  }
}

# The package sources (no build products, no git data) in a fresh directory
# below `parent`.
copy_sources <- function(root, parent = tempfile("sorvat-src")) {
  copy <- file.path(parent, "sorvat")
  dir.create(copy, recursive = TRUE)
  entries <- c("DESCRIPTION", "NAMESPACE", "R", "src", "man", "inst")
  entries <- entries[file.exists(file.path(root, entries))]
  file.copy(file.path(root, entries), copy, recursive = TRUE)
  unlink(list.files(file.path(copy, "src"), pattern = "\\.(o|so|dll)$", full.names = TRUE))
  copy
}

# R CMD INSTALL of the sources at `root` (a copy of them) into `lib`.
install_into <- function(lib, root = ".") {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  log <- tempfile("sorvat-install", fileext = ".log")
  jobs <- max(1L, parallel::detectCores())
  status <- with_env(c(MAKEFLAGS = paste0("-j", jobs)), system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)),
      shQuote(copy_sources(normalizePath(root)))),
    stdout = log, stderr = log))
  if (!identical(status, 0L)) {
    writeLines(readLines(log))
    stop("R CMD INSTALL failed", call. = FALSE)
  }
  invisible(lib)
}

# sorvat from this checkout, installed into a private library that this
# process and its child R processes use.
install_sorvat <- function(root = ".") {
  lib <- install_into(file.path(tempdir(), "sorvat-lib"), root)
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  invisible(lib)
}

# `expr` with environment variables set, restored afterwards.
with_env <- function(vars, expr) {
  old <- Sys.getenv(names(vars), unset = NA)
  do.call(Sys.setenv, as.list(vars))
  on.exit({
    for (name in names(old)) if (is.na(old[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(old[name]))
  })
  expr
}

# Everything a project command needs before it starts: the packages, then
# sorvat from this checkout, attached. With SORVAT_USE_INSTALLED=true the
# sorvat already on the library path is used instead (a sanitizer build, say).
setup_sorvat <- function(packages = character(0)) {
  extra <- stats::setNames(rep(NA, length(packages)), packages)
  ensure_packages(c(required_packages, extra[setdiff(names(extra), names(required_packages))]))
  if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) install_sorvat()
  library(sorvat)
}
