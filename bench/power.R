# Benchmark of planning: Rscript bench/power.R [turns] (from the repository
# root; installs sorvat from this checkout first unless
# SORVAT_USE_INSTALLED=true). Prints, measured in this one run beside the
# goals:
#  * one replication of simple mediation at n = 200 with 2000 draws (HC4):
#    the data set, the estimation, the draws and the effects' intervals, on
#    one core (median over the turns of 200 replications each), against one
#    mc_paths() call on the same data (its result print-ready); goal 5 ms;
#  * a plan of 1000 replications at one n (the same design) on a sequential
#    plan and on 2 multisession workers; goal 10 s on 2 cores.
args <- commandArgs(trailingOnly = TRUE)
turns <- if (length(args) >= 1) as.integer(args[1]) else 5L
if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) {
  source("tools/setup.R")
  setup_sorvat(c("future", "future.apply"))
}
suppressPackageStartupMessages(library(sorvat))
ns <- asNamespace("sorvat")

seconds <- function(expr) system.time(expr)[["elapsed"]]
design <- design_paths(list(m ~ x, y ~ m + x), c("x -> m" = 0.39, "m -> y" = 0.39,
                                                 "x -> y" = 0.1))
plan <- ns$power_setup(design, 200, 1000, NULL, NULL, 0, "two.sided", NULL, 2000, "hc4", 0.95,
                       NULL, NULL, NULL, 1, 100)
seeds <- ns$replication_seeds(1, 200, 1, 200)

replication <- median(vapply(seq_len(turns), function(turn) {
  seconds(for (seed in seeds) ns$replicate_plan(plan, 200, seed)) / length(seeds)
}, numeric(1)))
set.seed(1)
data <- as.data.frame(design$simulate(200))
call <- median(vapply(seq_len(turns), function(turn) {
  seconds(for (i in 1:20) mc_paths(list(m ~ x, y ~ m + x), data = data, draws = 2000)) / 20
}, numeric(1)))

future::plan(future::sequential)
sequential <- seconds(one <- mc_power(design, n = 200, replications = 1000, seed = 1))
future::plan(future::multisession, workers = 2)
# the workers are started (and sorvat loaded) before the clock runs
invisible(future::value(future::future(library(sorvat), seed = TRUE)))
parallel <- seconds(two <- mc_power(design, n = 200, replications = 1000, seed = 1))
future::plan(future::sequential)

cat(sprintf("one replication, simple mediation n = 200, 2000 draws: %.2f ms (goal <= 5 ms); ",
            1000 * replication),
    sprintf("one mc_paths() call on such data: %.2f ms (%.1f times a replication)\n",
            1000 * call, call / replication),
    sprintf("plan of 1000 replications at n = 200: %.1f s sequential, %.1f s on 2 workers ",
            sequential, parallel),
    sprintf("(goal <= 10 s on 2 cores); the two plans identical: %s\n",
            identical(one$table, two$table)), sep = "")
