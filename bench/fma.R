# The cost of the sampler's reproducible draws: Rscript bench/fma.R [turns]
# (from the repository root). Installs sorvatkernels from this checkout twice
# in a temporary library: as it is, without fused multiply-adds, and with the
# four-lane kernel free to fuse them (its target with "fma" and contraction
# allowed, as before the draws were made reproducible). Then, in turns of a
# fresh R process per build, times sample_admissible_vech() with four lanes
# (and two, in the build as it is) at k = 3, 8 and 20 with 2e6 / k draws,
# and prints the seconds and the median ratio within a turn of the exact build to the fused one, and
# the largest difference between the two- and four-lane draws of each build.
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 5L
options(width = 120)

work <- tempfile("fma")
dir.create(work)
fused_source <- file.path(work, "fused")
dir.create(fused_source)
invisible(file.copy("sorvatkernels", fused_source, recursive = TRUE))
edit <- function(file, from, to) {
  text <- readLines(file)
  stopifnot(sum(grepl(from, text, fixed = TRUE)) == 1)
  writeLines(sub(from, to, text, fixed = TRUE), file)
}
fused_src <- file.path(fused_source, "sorvatkernels", "src")
edit(file.path(fused_src, "kernels.h"), "fp-contract=off", "fp-contract=fast")
edit(file.path(fused_src, "sampler.cpp"), 'target("avx2")', 'target("avx2,fma")')
install <- function(source, lib) {
  dir.create(lib)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(source)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("installing ", source, " failed")
}
libs <- c(exact = file.path(work, "exact-lib"), fused = file.path(work, "fused-lib"))
install("sorvatkernels", libs[["exact"]])
install(file.path(fused_source, "sorvatkernels"), libs[["fused"]])

# One turn in a fresh process: median seconds over 3 calls of each case, and
# the lanes' largest difference.
worker <- file.path(work, "worker.R")
writeLines(c(
  'suppressPackageStartupMessages(library(sorvatkernels))',
  'if (!4 %in% sampler_lanes()) stop("this machine has no four-lane kernel")',
  'vech <- function(S) S[lower.tri(S, diag = TRUE)]',
  'out <- c()',
  'for (k in c(3, 8, 20)) {',
  '  set.seed(k)',
  '  q <- (k + 1) * (k + 2) / 2',
  '  theta <- c(stats::rnorm(k), 0.5, vech(crossprod(matrix(stats::rnorm(k * k), k)) + diag(k)))',
  '  root <- chol(crossprod(matrix(stats::rnorm(q * q), q)) / q * 0.01)',
  '  z <- matrix(stats::rnorm(q * round(2e6 / k)), q)',
  '  time <- function(lanes) stats::median(replicate(3, system.time(',
  '    sample_admissible_vech(z, root, theta, k, lanes))[["elapsed"]]))',
  '  out[paste0("k", k, "_4")] <- time(4)',
  '  out[paste0("k", k, "_2")] <- time(2)',
  '  two <- sample_admissible_vech(z, root, theta, k, 2)',
  '  four <- sample_admissible_vech(z, root, theta, k, 4)',
  '  out[paste0("k", k, "_diff")] <- if (nrow(two) == nrow(four)) max(abs(two - four)) else NA',
  '}',
  'cat(paste(names(out), out, sep = "=", collapse = " "), "\\n")'
), worker)
run <- function(lib) {
  line <- system2(file.path(R.home("bin"), "Rscript"), shQuote(worker), stdout = TRUE,
                  env = paste0("R_LIBS=", shQuote(lib)))
  pairs <- strsplit(strsplit(trimws(line[length(line)]), " ")[[1]], "=")
  stats::setNames(as.numeric(vapply(pairs, `[`, "", 2)), vapply(pairs, `[`, "", 1))
}
results <- lapply(seq_len(turns), function(turn) lapply(libs, run))
measure <- function(build, name) vapply(results, function(r) r[[build]][[name]], numeric(1))
rows <- lapply(c(3, 8, 20), function(k) {
  four <- paste0("k", k, "_4")
  exact <- measure("exact", four)
  fused <- measure("fused", four)
  data.frame(k = k, exact_4_lanes_s = stats::median(exact), fused_4_lanes_s = stats::median(fused),
             ratio_exact_to_fused = stats::median(exact / fused),
             exact_2_lanes_s = stats::median(measure("exact", paste0("k", k, "_2"))),
             lanes_max_diff_exact = max(measure("exact", paste0("k", k, "_diff"))),
             lanes_max_diff_fused = max(measure("fused", paste0("k", k, "_diff"))))
})
cat("sample_admissible_vech(), ", turns, " turns (seconds are medians; 2e6 / k draws):\n",
    sep = "")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
unlink(work, recursive = TRUE)
