# Shared by the validation scripts: the replications run through the future
# framework, so that the same script uses the local cores by default and a
# cluster or a batch scheduler when the caller has set a plan (for instance
# future::plan(future.batchtools::batchtools_slurm) in a profile, or
# R_FUTURE_PLAN in the environment). Each replication gets its own
# L'Ecuyer-CMRG stream from the script's seed (future.seed), so the results
# do not depend on the plan or the number of workers.

# Local workers unless a plan other than sequential is already set.
use_plan <- function(cores) {
  if (inherits(future::plan(), "sequential") && cores > 1) {
    future::plan(future::multisession, workers = cores)
  }
  invisible(future::plan())
}

# `fun(r)` for r in 1..reps on the plan's workers, with reproducible streams
# drawn from `seed`.
replicate_over_plan <- function(reps, fun, seed, chunks = NULL) {
  future.apply::future_lapply(seq_len(reps), fun, future.seed = as.integer(seed),
                              future.chunk.size = chunks,
                              future.packages = c("sorvat", "boot"))
}
