# Data with missing values for the tests of missing = "fiml".

# Outcome, two regressors and an auxiliary z1 that predicts the outcome:
# y is missing more often when z1 is high and x1 when x2 is high (missing at
# random given observed values), each in about a fifth of the rows.
fiml_data <- function(n = 300, seed = 21) {
  set.seed(seed)
  x2 <- stats::rnorm(n)
  z1 <- 0.5 * x2 + stats::rnorm(n)
  x1 <- 0.4 * x2 + stats::rnorm(n)
  y <- 0.5 * x1 - 0.3 * x2 + 0.6 * z1 + stats::rnorm(n)
  y[stats::runif(n) < stats::plogis(-1.8 + 1.2 * z1)] <- NA
  x1[stats::runif(n) < stats::plogis(-1.8 + 1.2 * x2)] <- NA
  cbind(y = y, x1 = x1, x2 = x2, z1 = z1)
}
