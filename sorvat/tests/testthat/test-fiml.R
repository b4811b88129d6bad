# Missing values by full-information maximum likelihood: the saturated
# model's moments, sampling covariances and casewise influence, against
# lavaan's saturated model and closed forms on complete data.

airquality_data <- function() as.matrix(airquality[, c("Ozone", "Solar.R", "Wind", "Temp")])

# The largest difference of the means over their standard deviations and of
# the covariances over the products of the two.
scaled_distance <- function(mean, sigma, expected_mean, expected_sigma) {
  sd <- sqrt(diag(expected_sigma))
  max(abs(mean - expected_mean) / sd, abs(sigma - expected_sigma) / outer(sd, sd))
}

test_that("the moments and their normal-theory and robust covariances are lavaan's", {
  skip_if_not_installed("lavaan")
  cases <- list(simulated = list(z = fiml_data()[, 1:3]), airquality = list(z = airquality_data()))
  for (name in names(cases)) {
    z <- cases[[name]]$z
    res <- fiml_in_units(fiml_moments(z, seq_len(ncol(z))))
    ml <- lavaan_moments(lavaan_saturated(z), colnames(z))
    mlr <- lavaan_moments(lavaan_saturated(z, "MLR"), colnames(z))
    expect_lt(scaled_distance(res$mean, res$sigma, ml$mean, ml$sigma), 1e-6)
    expect_same_covariance(res$acov_normal, ml$vcov, 1e-5)
    expect_same_covariance(res$sandwich, mlr$vcov, 1e-5)
  }
})

test_that("the regression's standardized slopes, R-squared and sampling covariance are lavaan's", {
  skip_if_not_installed("lavaan")
  z <- fiml_data()[, 1:3]
  res <- fiml_in_units(fiml_moments(z, 1:3))
  fit <- lavaan::sem("y ~ x1 + x2", data = as.data.frame(z), missing = "ml", fixed.x = FALSE,
                     information = "observed")
  std <- lavaan::standardizedSolution(fit)
  slopes <- std$est.std[std$op == "~"]
  S <- res$sigma
  b <- solve(S[-1, -1], S[-1, 1])
  expect_equal(b * sqrt(diag(S)[-1] / S[1, 1]), slopes, tolerance = 1e-6)
  expect_equal(sum(S[-1, 1] * b) / S[1, 1], as.numeric(lavaan::lavInspect(fit, "r2")),
               tolerance = 1e-6)
  rows <- 1:3
  J <- theta_jacobian(S)[rows, , drop = FALSE]
  m <- ncol(J)
  omega <- J %*% res$acov_normal[seq_len(m), seq_len(m)] %*% t(J)
  names <- c("y~x1", "y~x2", "y~~y")
  expect_same_covariance(omega, unname(lavaan::vcov(fit)[names, names]), 1e-5)
})

test_that("an auxiliary variable changes the analysis moments to the restricted saturated model's", {
  skip_if_not_installed("lavaan")
  z <- fiml_data()
  with_auxiliary <- fiml_in_units(fiml_moments(z, 1:3))
  without <- fiml_in_units(fiml_moments(z[, 1:3], 1:3))
  expect_gt(scaled_distance(with_auxiliary$mean, with_auxiliary$sigma, without$mean,
                            without$sigma), 0.02)
  all <- lavaan_moments(lavaan_saturated(z), colnames(z))
  robust <- lavaan_moments(lavaan_saturated(z, "MLR"), colnames(z))
  restricted <- analysis_positions(4, 1:3)
  expect_lt(scaled_distance(with_auxiliary$mean, with_auxiliary$sigma, all$mean[1:3],
                            all$sigma[1:3, 1:3]), 1e-6)
  expect_same_covariance(with_auxiliary$acov_normal, all$vcov[restricted, restricted], 1e-5)
  expect_same_covariance(with_auxiliary$sandwich, robust$vcov[restricted, restricted], 1e-5)
  # the analysis variables in another order, with the auxiliary between them
  shuffled <- fiml_in_units(fiml_moments(z[, c(3, 4, 1, 2)], c(3, 4, 1)))
  expect_equal(shuffled$sigma, with_auxiliary$sigma, tolerance = 1e-8)
  expect_equal(shuffled$acov_normal, with_auxiliary$acov_normal, tolerance = 1e-6)
  expect_equal(shuffled$sandwich, with_auxiliary$sandwich, tolerance = 1e-6)
})

test_that("on complete data the moments, their covariance and the influence are the sample's", {
  set.seed(4)
  n <- 80
  z <- matrix(stats::rexp(n * 3), n) %*% chol(random_cov(3))
  res <- fiml_in_units(fiml_moments(z, 1:3))
  S <- stats::cov(z) * (n - 1) / n
  centred <- sweep(z, 2, colMeans(z))
  products <- centred[, vech_pairs(3)[, 1]] * centred[, vech_pairs(3)[, 2]]
  deviations <- cbind(sweep(products, 2, vech(S)), centred) / n
  expect_equal(res$mean, colMeans(z), tolerance = 1e-10)
  expect_equal(res$sigma, S, tolerance = 1e-10)
  # the rows' influence is their deviation: the sandwich is the plain
  # distribution-free (HC0-type) covariance, divisor n
  expect_equal(res$sandwich, crossprod(deviations), tolerance = 1e-8)
  adf <- crossprod(sweep(products, 2, colMeans(products))) / n^2
  expect_equal(res$sandwich[1:6, 1:6], adf, tolerance = 1e-8)
  # and the normal-theory one: (s_ac s_bd + s_ad s_bc) / n, S / n for the means
  a <- vech_pairs(3)[, 1]
  b <- vech_pairs(3)[, 2]
  normal <- block_diag((S[a, a] * S[b, b] + S[a, b] * S[b, a]) / n, S / n)
  expect_equal(res$acov_normal, normal, tolerance = 1e-8)
})

test_that("the results do not depend on the units or the origin of the data", {
  z <- fiml_data()
  cases <- list(large_and_small = list(units = c(1e60, 1e-60, 3, 1e40), shifts = 0),
                extremes = list(units = c(1e-300, 1, 1e300, 1), shifts = 0),
                largest = list(units = c(1, 1, 1, 1e307), shifts = 0),
                far_from_zero = list(units = 1, shifts = c(0, 2^30, -2^28, 1e9)))
  for (name in names(cases)) {
    case <- cases[[name]]
    # values that stay exact when shifted: multiples of 1 / 64
    exact <- round(z[, c(1, 2, 4, 3)] * 64) / 64
    moved <- sweep(sweep(exact, 2, case$units, "*"), 2, case$shifts, "+")
    base <- fiml_moments(exact, 1:3)
    scaled <- fiml_moments(moved, 1:3)
    for (part in c("sigma", "acov_normal")) {
      expect_equal(scaled[[part]], base[[part]], tolerance = 1e-9, label = paste(name, part))
    }
    expect_equal(fiml_sandwich(scaled, diag(9))$crossprod, fiml_sandwich(base, diag(9))$crossprod,
                 tolerance = 1e-9,
                 label = name)
    expect_equal(fiml_leverages(scaled), fiml_leverages(base), tolerance = 1e-9, label = name)
    # the means on the scale of the standard deviations, from their origins
    expect_equal((scaled$shift - rep_len(case$shifts, 4)[1:3]) / scaled$scales +
                   scaled$mean, base$shift / base$scales + base$mean, tolerance = 1e-9,
                 label = name)
    expect_equal(scaled$scales / base$scales, rep_len(case$units, 4)[1:3],
                 tolerance = 1e-12, label = name)
  }
  expect_error(fiml_moments(cbind(z, 7), 1:3), "two different observed values.*column 5")
})

test_that("a time limit stops the EM iterations of a large data set promptly", {
  skip_on_cran()
  set.seed(6)
  n <- 4000
  d <- 30
  z <- matrix(stats::rnorm(n * d), n) %*% chol(random_cov(d))
  z[matrix(stats::runif(n * d) < 0.2, n)] <- NA
  one <- system.time(sorvatkernels::fiml_em(z, max_iterations = 1))[["elapsed"]] / 2
  iterations <- 2000
  on.exit(setTimeLimit())
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 1, transient = TRUE)
  expect_error(sorvatkernels::fiml_em(z, tolerance = 1e-15, max_iterations = iterations),
               "reached elapsed time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, one * iterations / 10)
})

test_that("an EM that does not converge, and bad input, give clear errors", {
  z <- fiml_data()
  expect_error(fiml_moments(z, 1:3, list(tolerance = 1e-10, max_iterations = 2)),
               "did not converge in 2 EM iterations.*raise `max_iterations`")
  cases <- list(
    list(list(z = as.data.frame(z), analysis = 1:3), "`z` must be a numeric matrix"),
    list(list(z = replace(z, 1, -Inf), analysis = 1:3), "`z` must be a numeric matrix"),
    list(list(z = z, analysis = 1), "`analysis` must hold two or more"),
    list(list(z = z, analysis = c(1, 5)), "`analysis` must hold .* from 1 to 4"),
    list(list(z = z, analysis = c(1, 1, 2)), "`analysis` must hold two or more distinct")
  )
  for (case in cases) expect_error(do.call(fiml_moments, case[[1]]), case[[2]])
  # two variables never observed together leave their covariance unidentified
  apart <- cbind(y = stats::rnorm(40), x = stats::rnorm(40), w = stats::rnorm(40))
  apart[1:20, 1] <- NA
  apart[21:40, 2] <- NA
  expect_error(fiml_moments(apart, 1:3), "observed information .* is singular|did not converge")
})

test_that("factors with missing values are refused with a pointer to multiple imputation", {
  data <- data.frame(y = c(1, NA, 3), g = factor(c("a", NA, "b")), h = c("u", "v", NA),
                     k = factor(c("a", "b", "a")))
  expect_error(refuse_missing_factors(data, c("y", "g")), "factor `g` has missing values in 1 ")
  expect_error(refuse_missing_factors(data, c("y", "g")), "mice")
  expect_error(refuse_missing_factors(data, "h"), "character `h`")
  expect_identical(refuse_missing_factors(data, c("y", "k")), data)
})
