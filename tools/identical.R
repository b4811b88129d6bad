# Bit-for-bit check of the compiled code against another build:
# Rscript tools/identical.R [git ref, default HEAD] (from the repository root).
# Installs both packages from the ref and from the working tree, runs the
# four routines of sorvat's library and the kernels of sorvatkernels (the
# sampler in each of its kernels, the statistics, the R-squared change) of
# both builds on the same seeded random input (NaN payloads, infinities,
# inadmissible rows, k from 1 to 20) in child processes, and compares the
# serialized results. The ref must have the two-package layout.
args <- commandArgs(trailingOnly = TRUE)
ref <- if (length(args) >= 1) args[1] else "HEAD"
source("tools/setup.R")
ensure_packages(required_packages)

ref_root <- tempfile("sorvat-ref")
dir.create(ref_root)
archive <- tempfile(fileext = ".tar")
if (system2("git", c("archive", "--format=tar", "-o", shQuote(archive), shQuote(ref))) != 0) {
  stop("git archive of ", ref, " failed", call. = FALSE)
}
utils::untar(archive, exdir = ref_root)
libs <- c(reference = install_into(tempfile("lib-ref"), ref_root),
          working = install_into(tempfile("lib-new"), "."))

run_script <- tempfile(fileext = ".R")
writeLines(c(
  "args <- commandArgs(trailingOnly = TRUE)",
  ".libPaths(c(args[1], .libPaths()))",
  "library(sorvat)",
  "kernels <- asNamespace('sorvatkernels')",
  "call <- function(f, ...) tryCatch(f(...), error = conditionMessage)",
  "set.seed(20261221)",
  "odd <- c(NaN, NA, Inf, -Inf, 0, -0, 1e308, 5e-324, -1)",
  "payload <- readBin(as.raw(c(0x2a, 0, 0, 0, 0, 0, 0xf8, 0x7f)), 'double', endian = 'little')  # NaN, payload 42",
  "out <- list()",
  "for (k in c(1:10, 15, 20)) for (rep in 1:3) {",
  "  q <- (k + 1) * (k + 2) / 2; n <- 400",
  "  a <- matrix(rnorm(k * k), k); sx <- crossprod(a) + diag(k)",
  "  theta <- c(rnorm(k), 1, sx[lower.tri(sx, diag = TRUE)])",
  "  draws <- matrix(rnorm(n * q, sd = 0.3), n) + rep(theta, each = n)",
  "  spots <- sample(n * q, 40); draws[spots] <- sample(c(odd, payload), 40, replace = TRUE)",
  "  v <- call(sorvat:::native_vech_sigma_lm, draws, k)",
  "  v_spiced <- if (is.matrix(v)) { v[sample(length(v), 40)] <- sample(c(odd, payload), 40, replace = TRUE); v } else v",
  "  z <- matrix(rnorm(q * 300), q)",
  "  out[[length(out) + 1]] <- list(",
  "    screen = call(sorvat:::native_screen_lm, draws, k), vech = v,",
  "    stats = call(sorvat:::native_str_regression, v, k + 1),",
  "    stats_spiced = call(sorvat:::native_str_regression, v_spiced, k + 1),",
  "    quantile = call(sorvat:::native_quantile, c(draws[, 1], payload), c(0, 0.025, 0.5, 0.975, 1)),",
  "    sampled = lapply(kernels$sampler_lanes(), function(lanes) call(kernels$sample_admissible_vech,",
  "      z, chol(diag(0.02, q) + 0.01), theta, k, lanes)),",
  "    kernel_stats = call(kernels$standardized_statistics, v_spiced, k + 1),",
  "    delta = call(kernels$delta_rsq, v_spiced, k + 1, as.list(seq_len(k))))",
  "}",
  "saveRDS(out, args[2])"
), run_script)

results <- lapply(names(libs), function(name) {
  file <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".log")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", run_script, shQuote(libs[[name]]), file), stdout = log, stderr = log)
  if (status != 0) {
    writeLines(readLines(log))
    stop("the ", name, " build failed to run", call. = FALSE)
  }
  readRDS(file)
})
same <- mapply(function(a, b) identical(serialize(a, NULL), serialize(b, NULL)), results[[1]], results[[2]])
cat(sprintf("%d of %d input sets give bit-identical results (reference %s, working tree)\n",
            sum(same), length(same), ref))
if (!all(same)) quit(status = 1)
