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

# Packages, with the lowest version that serves (NA for any): dqrng and BH
# are headers the companion's normals link to; knitr and markdown build
# sorvat's vignettes, which the library's build installs.
required_packages <- c(Rcpp = NA, RcppArmadillo = "15.6.2", dqrng = "0.4.1", BH = NA,
                       generics = NA, knitr = NA, markdown = NA)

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
  if (length(missing) == 0) return(invisible())
  installed <- install_quietly(missing)
  still_missing <- wanted[!vapply(wanted, usable, logical(1))]
  if (length(still_missing) > 0) {
    stop("could not install ", paste(still_missing, collapse = ", "), ": ",
         failure_line(installed), call. = FALSE)
  }
}

# Where the output of installing packages and of the two builds goes: one
# file a package, kept after the command, so that nothing but results
# reaches the console.
install_log_dir <- function(root = ".") file.path(project_library(root), "logs")

# The library packages are installed into: the first writable one of the
# library path; where none is (a fresh machine, whose site library belongs to
# root), the personal library R_LIBS_USER names, created.
install_library <- function() {
  writable <- .libPaths()[file.access(.libPaths(), 2) == 0]
  if (length(writable) > 0) return(writable[1])
  personal <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1]][1]
  if (is.na(personal) || !nzchar(personal)) {
    stop("no library on the library path is writable, and R_LIBS_USER is not set: set it ",
         "to a folder of your own.", call. = FALSE)
  }
  personal <- path.expand(personal)
  dir.create(personal, recursive = TRUE, showWarnings = FALSE)
  message("installing into your personal library ", personal)
  .libPaths(c(personal, .libPaths()))
  personal
}

# install.packages() of `packages` with its output in a fresh folder of the
# log folder, one file a package, instead of on the console; returns what
# failure_line() needs to say why a package did not install. The system
# library libuv, which the fs package (a dependency of testthat) links to,
# is often missing: then fs builds the copy it bundles.
install_quietly <- function(packages) {
  logs <- file.path(install_log_dir(), format(Sys.time(), "install-%Y%m%d-%H%M%S"))
  dir.create(logs, recursive = TRUE, showWarnings = FALSE)
  if (!nzchar(Sys.getenv("USE_BUNDLED_LIBUV")) && !system_library_found("libuv")) {
    Sys.setenv(USE_BUNDLED_LIBUV = "1")
  }
  message("Installing ", paste(packages, collapse = ", "), " (", build_cores(),
          " cores; the output of each package goes to ", logs, ")")
  started <- Sys.time()
  warnings <- character(0)
  withCallingHandlers(
    utils::install.packages(packages, lib = install_library(), Ncpus = build_cores(),
                            quiet = TRUE, keep_outputs = logs),
    warning = function(w) {
      warnings <<- c(warnings, gsub("[[:space:]]+", " ", conditionMessage(w)))
      invokeRestart("muffleWarning")
    })
  message(sprintf("installing took %.0f s", as.numeric(Sys.time() - started, units = "secs")))
  list(logs = logs, warnings = warnings)
}

# Whether pkg-config knows the system library `name`.
system_library_found <- function(name) {
  nzchar(Sys.which("pkg-config")) &&
    identical(suppressWarnings(system2("pkg-config", c("--exists", name))), 0L)
}

# One line on why installing failed, from what install_quietly() returned:
# the package whose own build failed (not one that only lacked a
# dependency), the system library its log asks for, and the log's path; else
# install.packages()'s own warnings (a package the repository does not have,
# a download that failed).
failure_line <- function(installed) {
  files <- list.files(installed$logs, pattern = "[.]out$", full.names = TRUE)
  failed <- Filter(function(file) {
    errors <- grep("^ERROR", readLines(file, warn = FALSE), value = TRUE)
    length(errors) > 0 && !all(grepl("dependenc(y|ies) .* (is|are) not available", errors))
  }, files)
  if (length(failed) == 0) {
    said <- unique(installed$warnings)
    return(if (length(said) > 0) paste(said, collapse = "; ") else
      "install.packages() said nothing about why")
  }
  first <- failed[[1]]
  asks <- system_library_asked(readLines(first, warn = FALSE))
  others <- sub("[.]out$", "", basename(unlist(failed[-1])))
  paste0(sub("[.]out$", "", basename(first)), " failed to build",
         if (!is.na(asks)) paste0(", for want of the system library ", asks) else "",
         " (its log: ", first, ")",
         if (length(others) > 0) paste0("; also failed: ", paste(others, collapse = ", ")))
}

# The system library a package's installation log asks for, as configure
# scripts and compilers name it (NA when the log names none).
system_library_asked <- function(log) {
  patterns <- c(
    "^[[:space:]]*\\*?[[:space:]]*deb: ([^[:space:]]+).*", # "Try installing: * deb: libuv1-dev"
    ".*Configuration failed because ([^[:space:]]+) was not found.*",
    ".*Package '?([^[:space:]']+)'? was not found in the pkg-config search path.*",
    ".*fatal error: ([^:]+[.]h): No such file or directory.*",
    ".*cannot find -l([^[:space:]]+).*")
  for (pattern in patterns) {
    hit <- grep(pattern, log, value = TRUE)
    if (length(hit) > 0) {
      found <- sub(pattern, "\\1", hit[1])
      return(if (grepl("cannot find -l", pattern, fixed = TRUE)) paste0("lib", found) else found)
    }
  }
  NA_character_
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
  installed <- install_quietly(missing)
  still_missing <- missing[!vapply(missing, package_usable, logical(1))]
  if (length(still_missing) > 0) {
    dir.create(lib, showWarnings = FALSE, recursive = TRUE)
    writeLines(c(tried, still_missing), note)
    message("Not installed: ", paste(still_missing, collapse = ", "), "; the tests that use ",
            "them are skipped. Why: ", failure_line(installed), ". On Debian or ",
            "Ubuntu, flextable's system libraries are libcairo2-dev libharfbuzz-dev ",
            "libfribidi-dev libfreetype-dev libpng-dev libtiff-dev libjpeg-dev libwebp-dev; ",
            "install them, then delete ", note, " and run again.")
  }
}

# The parts of a package's folder that go into its build.
source_entries <- c("DESCRIPTION", "NAMESPACE", "R", "src", "man", "inst", "vignettes")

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
# library path; make's -j from build_cores() unless MAKEFLAGS is set. With
# `vignettes`, a package that has vignettes is first built into a tarball
# (R CMD build, which builds them) and the tarball installed, so that
# vignette() finds them. The output goes to `log`; on failure the lines of
# it that name errors are shown, with its path.
install_package <- function(package, lib, root, also = character(0),
                            log = tempfile(paste0(package, "-install"), fileext = ".log"),
                            vignettes = FALSE) {
  dir.create(dirname(log), recursive = TRUE, showWarnings = FALSE)
  vars <- c(R_LIBS = paste(c(lib, also, .libPaths()), collapse = .Platform$path.sep))
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) vars <- c(vars, MAKEFLAGS = paste0("-j", build_cores()))
  source <- copy_sources(normalizePath(root), package)
  built <- character(0)
  if (vignettes && dir.exists(file.path(source, "vignettes"))) {
    source <- with_env(vars, build_tarball(source, log))
    built <- readLines(log, warn = FALSE)
  }
  status <- with_env(vars, system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)), shQuote(source)),
    stdout = log, stderr = log))
  if (length(built) > 0) writeLines(c(built, readLines(log, warn = FALSE)), log)
  if (!identical(status, 0L)) fail_build(package, log, "R CMD INSTALL")
}

# The tarball R CMD build makes of the package folder `source` (vignettes
# built), beside it; its output goes to `log`.
build_tarball <- function(source, log) {
  old <- setwd(dirname(source))
  on.exit(setwd(old))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "build", "--no-manual", "--no-resave-data", shQuote(basename(source))),
                    stdout = log, stderr = log)
  tarball <- list.files(dirname(source), pattern = "[.]tar[.]gz$", full.names = TRUE)
  if (!identical(status, 0L) || length(tarball) != 1) {
    fail_build(basename(source), log, "R CMD build (with the vignettes)")
  }
  tarball
}

# Stop after a failed build of `package`: the lines of its `log` that name
# errors (else its last lines), and the log's path.
fail_build <- function(package, log, what) {
  text <- readLines(log, warn = FALSE)
  errors <- grep("error|ERROR", text, value = TRUE)
  writeLines(utils::head(if (length(errors) > 0) errors else utils::tail(text, 20), 20))
  stop(what, " of ", package, " failed; its whole output is in ", log, call. = FALSE)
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
      log <- file.path(install_log_dir(root), paste0(package, "-build.log"))
      install_package(package, staging, root, also = lib, log = log,
                      vignettes = vignettes_buildable())
      unlink(hash_file(lib, package))
      unlink(file.path(lib, package), recursive = TRUE)
      if (!file.rename(file.path(staging, package), file.path(lib, package))) {
        stop("could not move the build of ", package, " into ", lib, call. = FALSE)
      }
      unlink(staging, recursive = TRUE)
      writeLines(hash, hash_file(lib, package))
      message(sprintf("built %s in %.0f s (compiler output in %s)", package,
                      as.numeric(Sys.time() - started, units = "secs"), log))
    }
  })
  invisible(lib)
}

# Whether the vignettes can be built here: knitr and markdown (the engine
# and its converter; no pandoc) are installed.
vignettes_buildable <- function() all(vapply(c("knitr", "markdown"), package_usable, NA))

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
