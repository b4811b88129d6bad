# The time of mc_function() per 20000 draws of the README's adjusted
# R-squared (mtcars, mpg ~ wt + hp), called once a draw and vectorised (one
# call on the array of all draws' matrices, by apply() over the draws and by
# the closed form of two regressors), and the ratios to the draw-by-draw
# path. Rscript bench/function.R [repetitions]   (from the repository root)
source("tools/setup.R")
setup_sorvat()
args <- commandArgs(trailingOnly = TRUE)
repetitions <- if (length(args) >= 1) as.integer(args[1]) else 3L

res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), seed = 2026)
adjust <- function(rsq) 1 - (1 - rsq) * (32 - 1) / (32 - 2 - 1)
adjusted <- function(sigma) {
  r <- cov2cor(sigma)
  c(`adjusted rsq` = adjust(sum(r[-1, 1] * solve(r[-1, -1], r[-1, 1]))))
}
# the same function applied to each matrix of the array
adjusted_apply <- function(sigmas) {
  cbind(`adjusted rsq` = apply(sigmas, 3, function(sigma) adjusted(sigma)[[1]]))
}
# the closed form with two regressors, on whole slices of the array
adjusted_closed <- function(sigmas) {
  r <- function(i, j) sigmas[i, j, ] / sqrt(sigmas[i, i, ] * sigmas[j, j, ])
  rsq <- (r(1, 2)^2 + r(1, 3)^2 - 2 * r(1, 2) * r(1, 3) * r(2, 3)) / (1 - r(2, 3)^2)
  cbind(`adjusted rsq` = adjust(rsq))
}

seconds <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  gc()
  median(vapply(seq_len(repetitions), function(i) {
    system.time(eval(expr, env))[["elapsed"]]
  }, numeric(1)))
}
per_draw <- mc_function(res, adjusted)
stopifnot(all.equal(mc_function(res, adjusted_apply, vectorised = TRUE)$draws, per_draw$draws),
          all.equal(mc_function(res, adjusted_closed, vectorised = TRUE)$draws, per_draw$draws))
times <- c(`one call a draw` = seconds(mc_function(res, adjusted)),
           `vectorised, apply()` = seconds(mc_function(res, adjusted_apply, vectorised = TRUE)),
           `vectorised, closed form` = seconds(mc_function(res, adjusted_closed, vectorised = TRUE)))
scale <- 20000 / nrow(res$vech)
print(data.frame(path = names(times), `seconds per 20000 draws` = round(times * scale, 3),
                 `ratio to one call a draw` = round(times / times[[1]], 3), check.names = FALSE),
      row.names = FALSE)
