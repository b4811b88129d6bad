# Whether the rule that refuses a variable in other units in some
# imputations passes honest imputations and finds such slips, whatever
# their share. Honest mice imputations agree exactly on the observed values
# of every variable; the rule splits the imputations into groups that agree
# (see check_imputation_units() in sorvat/R/pooling.R).
#   Rscript validation/imputation-slips.R [seeds] [out]   (from the repository root)
# For each data set, m and method: whether the honest imputations are
# refused, and whether a slip (one variable times 2.54, divided by 2.54,
# times 10, or Celsius to Fahrenheit) in one imputation, and in half of
# them, is refused.
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args) >= 1) as.integer(args[1]) else 3L
out <- if (length(args) >= 2) args[2] else file.path("validation", "imputation-slips.csv")
if (!identical(Sys.getenv("SORVAT_USE_INSTALLED"), "true")) {
  source(file.path("tools", "setup.R"))
  setup_sorvat("mice")
}
library(sorvat)

# MAR missingness: x2 and y deleted with a probability that rises with x1,
# a share `share` of the rows each.
simulated <- function(n, share, seed) {
  set.seed(seed)
  x1 <- stats::rnorm(n)
  x2 <- 0.5 * x1 + stats::rnorm(n)
  y <- 0.4 * x1 + 0.3 * x2 + stats::rnorm(n)
  x2[stats::runif(n) < share * 2 * stats::plogis(x1)] <- NA
  y[stats::runif(n) < share * 2 * stats::plogis(-x1)] <- NA
  data.frame(y, x1, x2)
}
data_sets <- list(
  airquality = list(data = function(seed) datasets::airquality[, 1:4],
                    formula = Ozone ~ Solar.R + Wind + Temp, slipped = "Wind"),
  nhanes = list(data = function(seed) mice::nhanes, formula = chl ~ bmi + age + hyp,
                slipped = "bmi"),
  `simulated n = 50, 50%` = list(data = function(seed) simulated(50, 0.5, seed),
                                 formula = y ~ x1 + x2, slipped = "x2"),
  `simulated n = 500, 40%` = list(data = function(seed) simulated(500, 0.4, seed),
                                  formula = y ~ x1 + x2, slipped = "x2"))
slips <- list(`x 2.54` = function(x) x * 2.54, `/ 2.54` = function(x) x / 2.54,
              `x 10` = function(x) x * 10, `C to F` = function(x) x * 1.8 + 32)

# Whether pooling the fits is refused.
refused <- function(fits) inherits(try(sorvat:::pooled_input(fits), silent = TRUE), "try-error")

rows <- list()
for (name in names(data_sets)) for (m in c(2L, 5L, 20L, 50L)) for (method in c("pmm", "norm")) {
  for (seed in seq_len(seeds)) {
    set <- data_sets[[name]]
    imp <- mice::mice(set$data(seed), m = m, method = method, printFlag = FALSE, seed = seed)
    completed <- lapply(seq_len(m), function(j) mice::complete(imp, j))
    fit_all <- function(frames) lapply(frames, function(d) stats::lm(set$formula, data = d))
    caught <- function(share) {
      vapply(slips, function(slip) {
        frames <- completed
        for (j in share) frames[[j]][[set$slipped]] <- slip(frames[[j]][[set$slipped]])
        refused(fit_all(frames))
      }, logical(1))
    }
    one <- caught(2L)
    half <- caught(seq_len(m / 2) + m / 2)
    rows[[length(rows) + 1]] <- data.frame(data = name, m = m, method = method, seed = seed,
                                           honest_refused = refused(fit_all(completed)),
                                           one = mean(one), half = mean(half))
  }
}
table <- do.call(rbind, rows)
utils::write.csv(table, out, row.names = FALSE)
summary <- do.call(rbind, lapply(split(table, list(table$data, table$m), drop = TRUE), function(t) {
  data.frame(data = t$data[1], m = t$m[1], runs = nrow(t), honest_refused = mean(t$honest_refused),
             slip_in_one_caught = mean(t$one), slip_in_half_caught = mean(t$half))
}))
print(summary, digits = 3, row.names = FALSE)
