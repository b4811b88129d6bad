# How soon a time limit ends a kernel's call of one costly row:
# Rscript bench/time_limits.R [limit]
# (from the repository root, with sorvatkernels installed in the library
# path). For each kernel, a one-row call of a shape whose single row takes
# seconds; its time is projected from a smaller row by the cost's power of
# the size, then the call is run under setTimeLimit(elapsed = limit) (1 s by
# default). Prints the projected seconds, the seconds until the call ended and
# their ratio.
args <- commandArgs(trailingOnly = TRUE)
limit <- if (length(args) >= 1) as.numeric(args[1]) else 1
suppressPackageStartupMessages(library(sorvatkernels))
options(width = 120)

vech <- function(S) S[lower.tri(S, diag = TRUE)]
random_cov <- function(p) {
  Q <- qr.Q(qr(matrix(stats::rnorm(p * p), p)))
  S <- Q %*% diag(stats::runif(p, 0.2, 3), p) %*% t(Q)
  (S + t(S)) / 2
}
one_row <- function(p) rbind(vech(random_cov(p)))
groups_of <- function(size) split(seq_len(16 * size), rep(1:16, each = size))

# Each case: a call of one row of size n, the small and large n, the power
# of n by which its time grows, and the order p of its row when it is not n.
cases <- list(
  statistics = list(call = function(n, v) standardized_statistics(v, n), small = 800,
                    large = 4000, power = 3),
  delta_rsq = list(call = function(n, v) delta_rsq(v, n, list(seq_len(n - 1))), small = 600,
                   large = 2500, power = 3),
  subset_rsq = list(call = function(n, v) subset_rsq(v, 16 * n + 1, groups_of(n)), small = 8,
                    large = 40, power = 3, order = function(n) 16 * n + 1),
  dominance = list(call = function(n, v) dominance_statistics(v, 16 * n + 1, groups_of(n)),
                   small = 8, large = 40, power = 3, order = function(n) 16 * n + 1),
  relative_weights = list(call = function(n, v) relative_weights(v, n), small = 400,
                          large = 2000, power = 3)
)

set.seed(1)
rows <- lapply(names(cases), function(name) {
  case <- cases[[name]]
  order_of <- if (is.null(case[["order"]])) identity else case[["order"]]
  small <- one_row(order_of(case$small))
  large <- one_row(order_of(case$large))
  seconds <- system.time(case$call(case$small, small))[["elapsed"]]
  projected <- seconds * (case$large / case$small)^case$power
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  stopped <- tryCatch({
    case$call(case$large, large)
    FALSE
  }, error = function(e) grepl("time limit", conditionMessage(e)))
  setTimeLimit()
  ended <- proc.time()[["elapsed"]] - started
  data.frame(kernel = name, projected_s = round(projected, 2), ended_s = round(ended, 2),
             stopped = stopped, ratio = round(ended / projected, 3))
})
cat("One-row calls under setTimeLimit(elapsed = ", limit, "):\n", sep = "")
print(do.call(rbind, rows), row.names = FALSE)
