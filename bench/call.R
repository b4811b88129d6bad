# The cost of one call of mc_standardized(lm(...), draws = 2000), the fit
# included (HC4; iris at k = 3, n = 150, and simulated data at k = 10,
# n = 150), against its floor: lm() of the same model, the normals of the
# draws from the companion's generator and the sampler's products with the
# root of omega (with its screening and half-vectors). Prints milliseconds per call,
# medians of the turns, and the ratio of the call to its floor within a turn
# (the goal: at most 2).
# Rscript bench/call.R [calls a turn] [turns]   (from the repository root)
source("tools/setup.R")
setup_sorvat()
args <- commandArgs(trailingOnly = TRUE)
calls <- if (length(args) >= 1) as.integer(args[1]) else 300L
turns <- if (length(args) >= 2) as.integer(args[2]) else 5L

set.seed(1)
n <- 150
x <- matrix(rnorm(n * 10), n, dimnames = list(NULL, paste0("x", 1:10)))
simulated <- data.frame(y = drop(x %*% seq(0.3, 0.03, length.out = 10)) + rnorm(n), x)
models <- list(
  `k = 3 (iris)` = list(formula = Sepal.Length ~ Sepal.Width + Petal.Length + Petal.Width,
                        data = iris),
  `k = 10` = list(formula = y ~ ., data = simulated))

# Milliseconds per evaluation of `expr`, over `calls` evaluations.
per_call <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  eval(expr, env)
  1000 * system.time(for (i in seq_len(calls)) eval(expr, env))[["elapsed"]] / calls
}

rows <- lapply(names(models), function(name) {
  model <- models[[name]]
  fit <- lm(model$formula, data = model$data)
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit), "hc4", compare = FALSE)
  q <- length(est$theta)
  k <- est$k
  generator <- sorvatkernels::normal_generator(c(1L, 2L))
  t <- vapply(seq_len(turns), function(i) {
    call <- per_call(mc_standardized(lm(model$formula, data = model$data), draws = 2000))
    floor <- per_call({
      lm(model$formula, data = model$data)
      sorvatkernels::sample_admissible_vech(sorvatkernels::draw_normals(generator, q, 2000),
                                            est$root, est$theta, k)
    })
    c(call = call, floor = floor, ratio = call / floor)
  }, numeric(3))
  data.frame(model = name, `ms a call` = stats::median(t["call", ]),
             `ms, floor` = stats::median(t["floor", ]),
             `ratio to floor` = stats::median(t["ratio", ]), check.names = FALSE)
})
cat(sprintf("One call of mc_standardized(lm(...), draws = 2000), HC4, n = %d: medians of %d turns of %d calls\n",
            n, turns, calls))
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
