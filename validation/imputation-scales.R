# How far honest imputations spread the standard deviation of a variable:
# the largest ratio of its largest to its smallest standard deviation over
# the m imputations, for data sets and missingness that mice users meet.
# The rule that refuses pooled fits whose imputations differ in scale (a
# variable in other units in one of them) is set well above what these give.
# Rscript validation/imputation-scales.R [m] [seeds]   (from the repository root)
source("validation/common.R")
if (!requireNamespace("mice", quietly = TRUE)) utils::install.packages("mice")
args <- commandArgs(trailingOnly = TRUE)
m <- if (length(args) >= 1) as.integer(args[1]) else 20L
seeds <- if (length(args) >= 2) as.integer(args[2]) else 10L

# MAR missingness in a simulated data set: x2 deleted with a probability that
# rises with y, a share `share` of the rows.
simulated <- function(n, share, seed) {
  set.seed(seed)
  x1 <- stats::rnorm(n)
  x2 <- 0.5 * x1 + stats::rnorm(n)
  y <- 0.4 * x1 + 0.3 * x2 + stats::rnorm(n)
  gone <- stats::runif(n) < share * 2 * stats::plogis(y)
  x2[gone] <- NA
  data.frame(y, x1, x2)
}

data_sets <- list(
  airquality = function(seed) datasets::airquality[, 1:4],
  nhanes = function(seed) mice::nhanes,
  `simulated n = 50, 40%` = function(seed) simulated(50, 0.4, seed),
  `simulated n = 200, 30%` = function(seed) simulated(200, 0.3, seed))

ratios <- do.call(rbind, lapply(names(data_sets), function(name) {
  do.call(rbind, lapply(seq_len(seeds), function(seed) {
    data <- data_sets[[name]](seed)
    for (method in c("pmm", "norm")) {
      imp <- mice::mice(data, m = m, method = method, printFlag = FALSE, seed = seed)
      sds <- sapply(seq_len(m), function(j) apply(mice::complete(imp, j), 2, stats::sd))
      ratio <- apply(sds, 1, max) / apply(sds, 1, min)
      if (method == "pmm") pmm <- ratio else norm <- ratio
    }
    data.frame(data = name, seed = seed, pmm = max(pmm), norm = max(norm))
  }))
}))
summary <- stats::aggregate(cbind(pmm, norm) ~ data, ratios, max)
cat(sprintf("Largest SD ratio (largest / smallest SD of a variable over %d imputations), %d seeds\n",
            m, seeds))
print(summary, digits = 3, row.names = FALSE)
utils::write.csv(ratios, "validation/imputation-scales.csv", row.names = FALSE)
