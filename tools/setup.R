# Shared set-up for the project's commands: install what is missing through
# R's configured repository, then build and install the two packages of this
# checkout, sorvatkernels first and then sorvat, which imports it, from
# copies of their sources into a private library that this process and its
# child R processes use. Building from copies lets two commands run at once.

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

# The packages of the repository, in the order they install: sorvat
# imports sorvatkernels.
repository_packages <- c("sorvatkernels", "sorvat")

# The sources of package `package` of the repository at `root` (no build
# products, no git data) in a fresh directory below `parent`.
copy_sources <- function(root, package = "sorvat", parent = tempfile("sorvat-src")) {
  from <- file.path(root, package)
  copy <- file.path(parent, package)
  dir.create(copy, recursive = TRUE)
  entries <- c("DESCRIPTION", "NAMESPACE", "R", "src", "man", "inst")
  entries <- entries[file.exists(file.path(from, entries))]
  file.copy(file.path(from, entries), copy, recursive = TRUE)
  unlink(list.files(file.path(copy, "src"), pattern = "\\.(o|so|dll)$", full.names = TRUE))
  copy
}

# R CMD INSTALL of both packages of the repository at `root` (copies of
# their sources) into `lib`.
install_into <- function(lib, root = ".") {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  jobs <- max(1L, parallel::detectCores())
  for (package in repository_packages) {
    log <- tempfile(paste0(package, "-install"), fileext = ".log")
    status <- with_env(c(MAKEFLAGS = paste0("-j", jobs), R_LIBS = paste(c(lib, .libPaths()),
                                                                       collapse = .Platform$path.sep)),
      system2(file.path(R.home("bin"), "R"),
              c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)),
                shQuote(copy_sources(normalizePath(root), package))),
              stdout = log, stderr = log))
    if (!identical(status, 0L)) {
      writeLines(readLines(log))
      stop("R CMD INSTALL of ", package, " failed", call. = FALSE)
    }
  }
  invisible(lib)
}

# Both packages from this checkout, installed into a private library that
# this process and its child R processes use.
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
# both packages from this checkout, with sorvat attached. With
# SORVAT_USE_INSTALLED=true the packages already on the library path are
# used instead (a sanitizer build, say).
setup_sorvat <- function(packages = character(0)) {
  extra <- stats::setNames(rep(NA, length(packages)), packages)
  ensure_packages(c(required_packages, extra[setdiff(names(extra), names(required_packages))]))
  if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) install_sorvat()
  library(sorvat)
}
