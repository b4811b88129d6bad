# The cost check against the time calls take: Rscript bench/cost.R [full]
# (from the repository root; installs sorvat from this checkout first). For
# each step the check counts (the draws, with and without the comparison of
# covariance types; dominance analysis; missing = "fiml" with auxiliaries;
# fits on imputations; mc_moderation()'s Johnson-Neyman search; the effects
# of mc_paths()) it prints the seconds measured in this run, the seconds the
# check estimates (its operations over this machine's BLAS rate) and their
# ratio; then the time refit_layout() takes at n = 2e5 against lm()'s, and
# how soon calls beyond options(sorvat.max_seconds = 1) are refused. With
# `full`, FIML at 100 auxiliaries too (about a minute).
args <- commandArgs(trailingOnly = TRUE)
full <- "full" %in% args
options(width = 120)
source("tools/setup.R")
setup_sorvat("mice")
suppressPackageStartupMessages(library(sorvat))
rate <- sorvat:::work_rate()
cat(sprintf("BLAS rate of this machine: %.3g operations a second\n\n", rate))

seconds <- function(expr) system.time(expr)[["elapsed"]]
regression_data <- function(k, n, seed = 1) {
  set.seed(seed)
  d <- as.data.frame(matrix(stats::rnorm(n * k), n))
  d$y <- rowSums(d) * 0.3 + stats::rnorm(n)
  d
}
rows <- list()
add <- function(step, measured, flops) {
  rows[[length(rows) + 1]] <<- data.frame(step = step, measured_s = round(measured, 3),
                                          estimated_s = round(flops / rate, 3),
                                          ratio = round(measured / (flops / rate), 2))
}

## the draws ----------------------------------------------------------------
for (k in c(2, 5, 10)) for (draws in c(2e5, 1e6)) {
  fit <- stats::lm(y ~ ., regression_data(k, 300))
  add(sprintf("draws: k = %d, %s draws, normal", k, format(draws, big.mark = ",")),
      seconds(mc_standardized(fit, draws = draws, seed = 1, type = "normal")),
      sorvat:::call_cost(k, 300, draws)$flops)
}
# a slope one observation decides: HC3 and HC0 drawn beside HC4
fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
for (draws in c(2e5, 1e6)) {
  add(sprintf("draws: mtcars, %s draws, hc4 with comparisons", format(draws, big.mark = ",")),
      seconds(mc_standardized(fit, draws = draws, seed = 1)),
      sorvat:::call_cost(2, 32, draws, comparisons = 2)$flops)
}

## dominance analysis ---------------------------------------------------------
for (g in c(8, 10, 12)) {
  res <- mc_standardized(stats::lm(y ~ ., regression_data(g, 400)), draws = 20000, seed = 1,
                         type = "normal")
  add(sprintf("dominance: %d terms, 20,000 draws", g),
      seconds(suppressWarnings(mc_dominance(res, by = "regressor"))),
      sorvat:::dominance_cost(20000, g, g, TRUE))
}

## missing = "fiml" with auxiliaries ------------------------------------------
# correlated normal columns with a tenth of the values missing at random,
# the data of the test of many auxiliaries
auxiliary_data <- function(n, auxiliaries) {
  set.seed(1)
  R <- 0.3 + 0.7 * diag(auxiliaries + 3)
  values <- matrix(stats::rnorm(n * nrow(R)), n) %*% chol(R)
  values[stats::runif(length(values)) < 0.1] <- NA
  names <- c("y", "x1", "x2", paste0("z", seq_len(auxiliaries)))
  list(data = stats::setNames(as.data.frame(values), names),
       auxiliary = stats::reformulate(names[-(1:3)]))
}
for (auxiliaries in c(10, 50, if (full) 100)) {
  case <- auxiliary_data(400, auxiliaries)
  frame <- sorvat:::fiml_frame(y ~ x1 + x2, case$data, NULL, environment())
  input <- sorvat:::fiml_regression_data(frame, case$data, NULL, case$auxiliary,
                                         list(max_iterations = 10000L, tolerance = 1e-10))
  sizes <- sorvat:::input_kinds$missing$sizes(input)
  taken <- seconds(res <- mc_standardized(y ~ x1 + x2, data = case$data, missing = "fiml",
                                          auxiliary = case$auxiliary, seed = 1))
  # the check counts the comparison types' draws where the estimation made them
  compared <- if (is.null(res$share_comparison)) 0 else 2
  add(sprintf("fiml: %d auxiliaries, n = 400, %d patterns, %d comparisons", auxiliaries,
              sizes$saturated$patterns, compared),
      taken, sorvat:::call_cost(2, 400, 20000, saturated = sizes$saturated,
                                comparisons = compared)$flops)
}

## fits on imputations ----------------------------------------------------------
for (m in c(5, 20)) {
  d <- regression_data(5, 2000)
  fits <- lapply(seq_len(m), function(j) {
    imputed <- d
    imputed$V1[1:200] <- imputed$V1[1:200] + j / 10
    stats::lm(y ~ ., imputed)
  })
  add(sprintf("pooled: m = %d, n = 2,000, k = 5, 200,000 draws", m),
      seconds(mc_standardized(fits, draws = 2e5, seed = 1)),
      sorvat:::call_cost(5, 2000, 2e5, fits = m)$flops)
}

## moderation and path models -----------------------------------------------------
fit <- stats::lm(mpg ~ wt * hp, data = mtcars)
for (draws in c(2e5, 1e6)) {
  add(sprintf("moderation: mtcars wt * hp, %s draws", format(draws, big.mark = ",")),
      seconds(mc_moderation(fit, "wt", "hp", draws = draws, seed = 1)),
      sorvat:::moderation_cost(3, 32, draws, 3, TRUE))
}
d <- regression_data(4, 500)
names(d) <- c("x", "m1", "m2", "c", "y")
model <- list(m1 ~ x + c, m2 ~ x + m1 + c, y ~ m1 + m2 + x + c)
system <- sorvat:::path_system(model, d)
table <- sorvat:::path_table(system, NULL, NULL, FALSE)
for (draws in c(2e5, 1e6)) {
  add(sprintf("paths: two serial mediators, %s draws", format(draws, big.mark = ",")),
      seconds(mc_paths(model, data = d, draws = draws, seed = 1)),
      sorvat:::paths_cost(table, length(system$variables), 500, draws))
}
cat("Measured against estimated seconds:\n")
print(do.call(rbind, rows), row.names = FALSE)

## the refit layout ------------------------------------------------------------------
n <- 2e5
d <- regression_data(8, n)
formula <- y ~ (V1 + V2 + V3 + V4 + V5 + V6 + V7 + V8)^2
fitted <- seconds(wide <- stats::lm(formula, d))
laid <- seconds(sorvat:::refit_layout(wide, rep(TRUE, n)))
cat(sprintf("\nrefit_layout() of %s at n = 2e5: %.3f s, lm() %.3f s (ratio %.2f)\n",
            deparse(formula[[3]]), laid, fitted, laid / fitted))

## refusals under options(sorvat.max_seconds = 1) -------------------------------------
old <- options(sorvat.max_seconds = 1)
res <- mc_standardized(stats::lm(y ~ ., regression_data(16, 400)), draws = 20000, seed = 1,
                       type = "normal")
refusals <- list(
  `mc_standardized(mtcars, draws = 1e7)` = quote(mc_standardized(stats::lm(mpg ~ wt + hp, mtcars), draws = 1e7)),
  `mc_dominance(), 16 terms, 20,000 draws` = quote(mc_dominance(res, by = "regressor")),
  `mc_moderation(draws = 1e6)` = quote(mc_moderation(fit, "wt", "hp", draws = 1e6)),
  `refit of (V1 + ... + V8)^2, n = 2e5, hc4` = quote(mc_standardized(wide, standardize = "refit")))
cat("\nRefused under options(sorvat.max_seconds = 1):\n")
for (name in names(refusals)) {
  refused <- NULL
  taken <- seconds(refused <- tryCatch({
    eval(refusals[[name]])
    "not refused"
  }, error = function(e) "refused"))
  cat(sprintf("  %-45s %-12s in %.3f s\n", name, refused, taken))
}
options(old)
