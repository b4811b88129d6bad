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

# The moments of fiml_moments(), on the scale of its centred unit-variance
# columns, in the data's units, with the sandwich covariance of the
# analysis variables' (vech(sigma), mean).
fiml_in_units <- function(res) {
  s <- res$scales
  pairs <- vech_pairs(length(s))
  units <- c(s[pairs[, 1]] * s[pairs[, 2]], s)
  list(mean = res$shift + s * res$mean, sigma = res$sigma * outer(s, s),
       acov_normal = res$acov_normal * outer(units, units),
       sandwich = fiml_sandwich(res, diag(length(units)))$crossprod * outer(units, units))
}

# The saturated model of the columns of z in lavaan (all means, variances and
# covariances free), with the observed information.
lavaan_saturated <- function(z, estimator = "ML", cluster = NULL) {
  v <- colnames(z)
  pairs <- vech_pairs(length(v))
  model <- c(paste(v[pairs[, 2]], "~~", v[pairs[, 1]]), paste(v, "~ 1"))
  data <- as.data.frame(z)
  if (!is.null(cluster)) data$cluster <- cluster
  lavaan::lavaan(paste(model, collapse = "\n"), data = data, missing = "ml", fixed.x = FALSE,
                 estimator = estimator, information = "observed",
                 cluster = if (!is.null(cluster)) "cluster")
}

# lavaan's estimates and vcov() in the order (vech(sigma), mean) of `v`.
lavaan_moments <- function(fit, v) {
  pairs <- vech_pairs(length(v))
  names <- c(paste0(v[pairs[, 2]], "~~", v[pairs[, 1]]), paste0(v, "~1"))
  implied <- lavaan::lavInspect(fit, "implied")
  list(mean = unname(implied$mean[v]), sigma = unname(implied$cov[v, v]),
       vcov = unname(lavaan::vcov(fit)[names, names]))
}
