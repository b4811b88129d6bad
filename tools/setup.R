# Shared set-up for the project's commands: install what is missing through
# R's configured repository, then build the two packages of this checkout,
# sorvatkernels first and then sorvat, which imports it, into the project
# library `.library/` at the repository root. A package is built again only
# when its sources (or R, or the headers it links to) changed since the
# build in the library, so a second run starts in seconds. The library is
# kept after the command ends: `R_LIBS=.library R` starts R with it.
#
# Cores: SORVAT_CORES, else getOption("Ncpus"), else 2. They set
# install.packages(Ncpus =) and, unless MAKEFLAGS is set already (then it is
# left as it is), make's -j of the two builds.

# Packages, with the lowest version that serves (NA for any).
required_packages <- c(Rcpp = NA, RcppArmadillo = "15.6.2", generics = NA)

# The packages of the repository, in the order they install: sorvat
# imports sorvatkernels.
repository_packages <- c("sorvatkernels", "sorvat")

# How many cores the builds may use.
build_cores <- function() {
  from_env <- suppressWarnings(as.integer(Sys.getenv("SORVAT_CORES")))
  if (!is.na(from_env) && from_env >= 1) return(from_env)
  option <- suppressWarnings(as.integer(getOption("Ncpus")))
  if (length(option) == 1 && !is.na(option) && option >= 1) return(option)
  2L
}

# Whether `name` is installed at version `minimum` or later (NA for any),
# read from its DESCRIPTION without loading it.
package_usable <- function(name, minimum = NA) {
  if (length(find.package(name, quiet = TRUE)) == 0) return(FALSE)
  is.na(minimum) || utils::packageVersion(name) >= minimum
}

ensure_packages <- function(packages) {
  minimum <- if (is.null(names(packages))) stats::setNames(rep(NA, length(packages)), packages) else packages
  wanted <- names(minimum)
  usable <- function(name) package_usable(name, minimum[[name]])
  missing <- wanted[!vapply(wanted, usable, logical(1))]
  if (length(missing) > 0) {
    message("Installing ", paste(missing, collapse = ", "), " (", build_cores(), " cores)")
    utils::install.packages(missing, Ncpus = build_cores())
  }
  still_missing <- wanted[!vapply(wanted, usable, logical(1))]
  if (length(still_missing) > 0) {
    stop("could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
  }
}

# Packages that serve only some tests, and that need system libraries a
# machine may lack (flextable needs cairo, harfbuzz and fribidi): installed
# when they can be; their tests skip where they are not. A failed install is
# noted in the project library and not tried again on every run (delete
# the note to try again).
try_packages <- function(packages, lib = project_library()) {
  note <- file.path(lib, ".not-installed")
  tried <- if (file.exists(note)) readLines(note, warn = FALSE) else character(0)
  missing <- packages[!vapply(packages, package_usable, logical(1))]
  missing <- setdiff(missing, tried)
  if (length(missing) == 0) return(invisible())
  message("Installing ", paste(missing, collapse = ", "), " if it can be (", build_cores(), " cores)")
  try(utils::install.packages(missing, Ncpus = build_cores()))
  still_missing <- missing[!vapply(missing, package_usable, logical(1))]
  if (length(still_missing) > 0) {
    dir.create(lib, showWarnings = FALSE, recursive = TRUE)
    writeLines(c(tried, still_missing), note)
    message("Not installed: ", paste(still_missing, collapse = ", "), "; the tests that use ",
            "them are skipped. On Debian or Ubuntu, apt-get install libcairo2-dev ",
            "libharfbuzz-dev libfribidi-dev libfreetype-dev libpng-dev libtiff-dev libjpeg-dev ",
            "libwebp-dev, then delete ", note, " and run again.")
  }
}

# The parts of a package's folder that go into its build.
source_entries <- c("DESCRIPTION", "NAMESPACE", "R", "src", "man", "inst")

# The source files of package folder `from`, relative to it, without build
# products.
source_files <- function(from) {
  entries <- source_entries[file.exists(file.path(from, source_entries))]
  files <- unlist(lapply(entries, function(entry) {
    if (dir.exists(file.path(from, entry))) {
      file.path(entry, list.files(file.path(from, entry), recursive = TRUE, all.files = TRUE))
    } else entry
  }))
  sort(files[!grepl("\\.(o|so|dll)$", files)])
}

# The sources of package `package` of the repository at `root` (no build
# products, no git data) in a fresh directory below `parent`.
copy_sources <- function(root, package = "sorvat", parent = tempfile("sorvat-src")) {
  from <- file.path(root, package)
  copy <- file.path(parent, package)
  files <- source_files(from)
  for (dir in unique(dirname(file.path(copy, files)))) dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  file.copy(file.path(from, files), file.path(copy, files))
  copy
}

# A fingerprint of everything a build of `package` at `root` depends on: its
# source files, R's version, the versions of the packages it links to and
# the user's Makevars.
source_hash <- function(root, package) {
  from <- file.path(root, package)
  files <- source_files(from)
  linking <- read.dcf(file.path(from, "DESCRIPTION"), fields = "LinkingTo")[1, 1]
  linked <- if (is.na(linking)) character(0) else
    trimws(sub("\\(.*", "", strsplit(linking, ",")[[1]]))
  linked <- linked[nzchar(linked)]
  makevars <- Sys.getenv("R_MAKEVARS_USER", file.path(path.expand("~"), ".R", "Makevars"))
  parts <- c(paste(files, tools::md5sum(file.path(from, files))),
             R.version.string, R.version$platform,
             vapply(linked, function(p) paste(p, utils::packageVersion(p)), ""),
             if (file.exists(makevars)) paste("Makevars", tools::md5sum(makevars)))
  record <- tempfile()
  on.exit(unlink(record))
  writeLines(parts, record)
  unname(tools::md5sum(record))
}

# The file beside an installed package that holds the hash it was built from.
hash_file <- function(lib, package) file.path(lib, paste0(".", package, ".sources"))

built_hash <- function(lib, package) {
  file <- hash_file(lib, package)
  if (file.exists(file) && dir.exists(file.path(lib, package))) readLines(file, n = 1, warn = FALSE) else ""
}

# R CMD INSTALL of package `package` of the repository at `root` (a copy of
# its sources) into `lib`, its imports looked up in `lib`, `also` and the
# library path; make's -j from build_cores() unless MAKEFLAGS is set.
install_package <- function(package, lib, root, also = character(0)) {
  log <- tempfile(paste0(package, "-install"), fileext = ".log")
  vars <- c(R_LIBS = paste(c(lib, also, .libPaths()), collapse = .Platform$path.sep))
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) vars <- c(vars, MAKEFLAGS = paste0("-j", build_cores()))
  status <- with_env(vars, system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)),
      shQuote(copy_sources(normalizePath(root), package))),
    stdout = log, stderr = log))
  if (!identical(status, 0L)) {
    writeLines(readLines(log))
    stop("R CMD INSTALL of ", package, " failed", call. = FALSE)
  }
}

# R CMD INSTALL of both packages of the repository at `root` into `lib`,
# whatever is there already.
install_into <- function(lib, root = ".") {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  for (package in repository_packages) install_package(package, lib, root)
  invisible(lib)
}

# `expr` while holding the lock directory `lock`: a second command waits
# until the first is done with the library. A lock left by a process that
# no longer runs (on this machine) is taken over.
with_lock <- function(lock, expr) {
  waited <- FALSE
  while (!dir.create(lock, showWarnings = FALSE)) {
    holder <- lock_holder(lock)
    if (!is.na(holder) && !process_alive(holder)) {
      # only if no other command took it over meanwhile
      if (identical(lock_holder(lock), holder)) unlink(lock, recursive = TRUE)
      next
    }
    if (!waited) message("waiting for another command to finish with ", dirname(lock))
    waited <- TRUE
    Sys.sleep(1)
  }
  writeLines(as.character(Sys.getpid()), file.path(lock, "pid"))
  on.exit(unlink(lock, recursive = TRUE))
  expr
}

# The process id written into lock directory `lock`, NA while there is none.
lock_holder <- function(lock) {
  pid <- tryCatch(suppressWarnings(as.integer(readLines(file.path(lock, "pid"), n = 1))),
                  error = function(e) integer(0))
  if (length(pid) == 1) pid else NA_integer_
}

process_alive <- function(pid) {
  if (.Platform$OS.type == "windows") return(TRUE)
  dir.exists(file.path("/proc", pid)) ||
    (!dir.exists("/proc/self") && identical(system2("kill", c("-0", pid), stdout = FALSE, stderr = FALSE), 0L))
}

# Each package of the repository at `root` whose build in `lib` is missing
# or older than its sources, built into a fresh folder and then moved into
# `lib`, so that an interrupted build leaves the previous one in place.
update_library <- function(lib, root = ".") {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  with_lock(file.path(lib, ".lock"), {
    for (package in repository_packages) {
      hash <- source_hash(root, package)
      if (identical(built_hash(lib, package), hash)) next
      message("building ", package, " into ", lib, " (", build_cores(), " cores)")
      started <- Sys.time()
      staging <- tempfile(".staging-", tmpdir = lib)
      dir.create(staging)
      install_package(package, staging, root, also = lib)
      unlink(hash_file(lib, package))
      unlink(file.path(lib, package), recursive = TRUE)
      if (!file.rename(file.path(staging, package), file.path(lib, package))) {
        stop("could not move the build of ", package, " into ", lib, call. = FALSE)
      }
      unlink(staging, recursive = TRUE)
      writeLines(hash, hash_file(lib, package))
      message(sprintf("built %s in %.0f s", package, as.numeric(Sys.time() - started, units = "secs")))
    }
  })
  invisible(lib)
}

# The project library of the checkout at `root`.
project_library <- function(root = ".") file.path(normalizePath(root), ".library")

# Both packages from this checkout, up to date in the project library, which
# this process and its child R processes use.
install_sorvat <- function(root = ".") {
  lib <- update_library(project_library(root), root)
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

# Everything a project command needs before it starts: the packages (and
# the `optional` ones where they install), then both packages from this
# checkout, with sorvat attached. With
# SORVAT_USE_INSTALLED=true the packages already on the library path are
# used instead (a sanitizer build, say).
setup_sorvat <- function(packages = character(0), optional = character(0)) {
  extra <- stats::setNames(rep(NA, length(packages)), packages)
  ensure_packages(c(required_packages, extra[setdiff(names(extra), names(required_packages))]))
  try_packages(optional)
  if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) install_sorvat()
  library(sorvat)
}
