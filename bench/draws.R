# The draws' normals and the share comparison: Rscript bench/draws.R [turns]
# (from the repository root; installs sorvat from this checkout first).
# Prints, measured in this one run (medians over the turns):
#  * the nanoseconds a standard normal costs from rnorm() and from the
#    companion's generator (draw_normals()), in matrices of the size of the
#    airquality call's block below, with the allocation of the same matrix
#    (numeric()) as the floor of any fill;
#  * mc_standardized(Ozone ~ Solar.R + Wind + Temp, airquality,
#    missing = "fiml") with the default 20000 draws, with the observation
#    share comparison (HC3 and HC0 beside HC4, for Wind) and without it
#    (options(sorvat.share_comparison = FALSE)), under either generator of
#    the normals (options(sorvat.normals)): "rnorm" draws the comparison
#    afresh as 0.1.0 did, "dqrng" from the result's own normals.
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 15L
options(width = 120)
source("tools/setup.R")
setup_sorvat()

# Median seconds of `expr` over `turns` evaluations (after one to warm up).
median_seconds <- function(expr, turns) {
  expr <- substitute(expr)
  env <- parent.frame()
  eval(expr, env)
  stats::median(vapply(seq_len(turns), function(i) {
    system.time(eval(expr, env))[["elapsed"]]
  }, numeric(1)))
}

# Fills of the airquality call's block (10 x 20000), 100 a timing.
set.seed(1)
rows <- 10
cols <- 20000
generator <- sorvatkernels::normal_generator(sorvatkernels::normal_seed())
fills <- function(fill) for (i in 1:100) fill()
per_value <- 1e9 / (100 * rows * cols) * c(
  rnorm = median_seconds(fills(function() matrix(stats::rnorm(rows * cols), rows)), turns),
  companion = median_seconds(fills(function() {
    sorvatkernels::draw_normals(generator, rows, cols)
  }), turns),
  floor = median_seconds(fills(function() numeric(rows * cols)), turns))
cat("Nanoseconds a standard normal, in matrices of 10 x 20000:\n")
print(round(per_value, 2))
cat("companion / rnorm:", format(per_value[["companion"]] / per_value[["rnorm"]], digits = 3),
    "; companion / floor:", format(per_value[["companion"]] / per_value[["floor"]], digits = 3),
    "\n")

airquality_call <- function() {
  mc_standardized(Ozone ~ Solar.R + Wind + Temp, data = airquality, missing = "fiml")
}
timings <- do.call(rbind, lapply(c("rnorm", "dqrng"), function(normals) {
  call_seconds <- function(comparison) {
    old <- options(sorvat.normals = normals, sorvat.share_comparison = comparison)
    on.exit(options(old))
    median_seconds(airquality_call(), turns)
  }
  with <- call_seconds(TRUE)
  without <- call_seconds(FALSE)
  data.frame(normals = normals, `with comparison` = with, `without` = without,
             `ratio` = with / without, check.names = FALSE)
}))
cat("\nmc_standardized(Ozone ~ Solar.R + Wind + Temp, airquality, missing = \"fiml\"),",
    "20000 draws: seconds (medians of", turns, "calls)\n")
print(format(timings, digits = 3), row.names = FALSE)
