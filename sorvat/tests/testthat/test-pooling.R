# Pooling over multiple imputations by Rubin's rules.

# Three small fits standing in for fits on imputed data sets.
imputed_fits <- function() {
  lapply(1:3, function(j) {
    d <- mtcars
    d$hp[c(3, 9, 20)] <- d$hp[c(3, 9, 20)] + 15 * j
    d$wt[c(5, 11)] <- d$wt[c(5, 11)] - 0.2 * j
    stats::lm(mpg ~ wt + hp, data = d)
  })
}

test_that("identical imputations give exactly the result of the one fit", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  one <- mc_standardized(fit, draws = 2000, seed = 7, level = 0.95)
  for (type in c("hc4", "normal")) {
    single <- mc_standardized(fit, type = type, draws = 2000, seed = 7, level = 0.95)
    pooled <- mc_standardized(list(fit, fit, fit), type = type, draws = 2000, seed = 7, level = 0.95)
    for (field in c("draws", "coefficients", "theta", "omega", "sigma", "vech")) {
      expect_identical(pooled[[field]], single[[field]], label = paste(type, field))
    }
    expect_identical(unname(pooled$pooling$between), matrix(0, 6, 6))
    expect_identical(pooled$pooling$m, 3L)
  }
})

test_that("the between and total covariances follow Rubin's rules", {
  fits <- imputed_fits()
  pooled <- mc_standardized(fits, type = "normal", draws = 500, seed = 1, level = 0.5)
  # each fit on its own, in the data's units
  singles <- lapply(fits, estimation_in_units, type = "normal")
  thetas <- sapply(singles, `[[`, "theta")
  expect_equal(pooled$theta, rowMeans(thetas), tolerance = 1e-10)
  between <- stats::cov(t(thetas))
  within <- Reduce(`+`, lapply(singles, `[[`, "omega")) / 3
  expect_equal(unname(pooled$pooling$between), unname(between), tolerance = 1e-10)
  expect_equal(unname(pooled$pooling$within), unname(within), tolerance = 1e-10)
  expect_equal(unname(pooled$omega), unname(within + (1 + 1 / 3) * between), tolerance = 1e-10)
  expect_equal(unname(pooled$pooling$fmi), unname((4 / 3) * diag(between) / diag(pooled$omega)),
               tolerance = 1e-10)
  sigma_bar <- Reduce(`+`, lapply(fits, function(f) stats::cov(cbind(f$model$mpg, f$model$wt, f$model$hp)))) / 3
  expect_equal(unname(pooled$sigma), unname(sigma_bar), tolerance = 1e-10)
  expect_equal(unname(coef(pooled)), unname(regression_statistics_of_cov(sigma_bar)),
               tolerance = 1e-10)
  expect_true(any(grepl("pooled over 3 imputations", capture.output(print(pooled)))))
  expect_output(print(summary(pooled)), "Fraction of missing information")
})

test_that("mice imputations pool with wider intervals than any single data set", {
  skip_if_not_installed("mice")
  imp <- mice::mice(airquality[, 1:4], m = 5, printFlag = FALSE, seed = 2026)
  formula <- Ozone ~ Solar.R + Wind + Temp
  from_mira <- mc_standardized(with(imp, stats::lm(Ozone ~ Solar.R + Wind + Temp)), draws = 5000,
                               seed = 3, level = 0.95)
  from_mids <- mc_standardized(imp, formula = formula, draws = 5000, seed = 3, level = 0.95)
  expect_identical(from_mira$draws, from_mids$draws)
  completed <- lapply(1:5, function(j) mice::complete(imp, j))
  sigma_bar <- Reduce(`+`, lapply(completed, function(d) stats::cov(d[, c("Ozone", "Solar.R", "Wind", "Temp")]))) / 5
  expect_equal(unname(coef(from_mira)),
               unname(regression_statistics_of_cov(sigma_bar)), tolerance = 1e-10)
  widths <- sapply(completed, function(d) {
    ci <- confint(mc_standardized(stats::lm(formula, data = d), draws = 5000, seed = 3, level = 0.95))
    ci[, 2] - ci[, 1]
  })
  pooled_ci <- confint(from_mira)
  expect_true(all(pooled_ci[, 2] - pooled_ci[, 1] > rowMeans(widths)))
})

test_that("what cannot be pooled gets a clear error", {
  fits <- imputed_fits()
  other_formula <- stats::lm(mpg ~ wt + qsec, data = mtcars)
  fewer_rows <- stats::lm(mpg ~ wt + hp, data = mtcars[-1, ])
  no_fifth_gear <- transform(mtcars, gear = pmin(gear, 4))
  gears <- list(stats::lm(mpg ~ wt + factor(gear), data = mtcars),
                stats::lm(mpg ~ wt + factor(gear), data = no_fifth_gear))
  cases <- list(
    list(object = fits[1], msg = "pooling needs fits on at least two imputations, not 1."),
    list(object = list(), msg = "not 0."),
    list(object = list(fits[[1]], other_formula), msg = "different formulas"),
    list(object = list(fits[[1]], fewer_rows), msg = "different numbers of rows"),
    list(object = gears, msg = "different regressor columns"),
    list(object = list(fits[[1]], "x"), msg = "fit 2 of the imputations is not an lm fit"),
    list(object = list(fits[[1]], stats::glm(mpg ~ wt + hp, data = mtcars)), msg = "fit 2 of the imputations: `object` is a glm fit"),
    list(object = list(fits[[1]], stats::lm(mpg ~ wt + hp, data = mtcars, weights = cyl)), msg = "different weights")
  )
  for (case in cases) expect_error(mc_standardized(case$object, draws = 10), case$msg, fixed = TRUE)
  expect_error(mc_standardized(fits, drwas = 10), "unknown argument `drwas`", fixed = TRUE)
  skip_if_not_installed("mice")
  imp <- mice::mice(airquality[, 1:4], m = 2, maxit = 1, printFlag = FALSE, seed = 1)
  expect_error(mc_standardized(imp), "a mids object needs `formula`", fixed = TRUE)
})

test_that("imputations whose variables are in other units are refused, naming the variable", {
  imputed <- function(j, d = mtcars) {
    d$hp[c(3, 9, 20)] <- d$hp[c(3, 9, 20)] + 10 * j
    d
  }
  fits <- lapply(1:4, function(j) {
    d <- imputed(j)
    if (j == 3) d$wt <- d$wt * 1000
    stats::lm(mpg ~ wt + hp, data = d)
  })
  cases <- list(
    list(fits = fits, msg = "the imputations disagree on the values of `wt` that the others share (the observed ones): imputation 3 agrees with none of the others in almost any row, and its standard deviation is 1000 times theirs. The variable is in other units there"),
    # two imputations cannot tell which one is odd: the spread of the SDs
    list(fits = fits[2:3], msg = "the imputations differ in the scale of `wt`: the standard deviation of `wt` is 1000 times larger in imputation 2"))
  if (requireNamespace("mice", quietly = TRUE)) {
    imp <- mice::mice(airquality[, 1:4], m = 5, printFlag = FALSE, seed = 3)
    completed <- lapply(1:5, function(j) mice::complete(imp, j))
    completed[[2]]$Wind <- completed[[2]]$Wind * 2.54
    completed[[4]]$Temp <- (completed[[4]]$Temp - 32) / 1.8
    slipped <- lapply(completed, function(d) stats::lm(Ozone ~ Solar.R + Wind + Temp, data = d))
    cases[[3]] <- list(fits = slipped, msg = "values of `Wind` that the others share (the observed ones): imputation 2 agrees with none of the others in almost any row, and its standard deviation is 2.54 times theirs")
    slipped[[2]] <- stats::lm(Ozone ~ Solar.R + Wind + Temp, data = mice::complete(imp, 2))
    cases[[4]] <- list(fits = slipped, msg = "values of `Temp` that the others share (the observed ones): imputation 4 agrees")
  }
  set.seed(1)
  for (case in cases) {
    before <- .Random.seed
    expect_error(mc_standardized(case$fits, draws = 500, seed = 1, level = 0.95), case$msg,
                 fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
  # honest imputations pass: imputed values differ, observed ones agree,
  # and columns computed afresh from each imputation (poly()) agree nowhere
  honest <- lapply(1:4, function(j) stats::lm(mpg ~ wt + hp, data = imputed(j)))
  expect_s3_class(suppressWarnings(mc_standardized(honest, draws = 500, seed = 1, level = 0.95)),
                  "mc_standardized")
  expect_identical(unname(sorvat:::imputation_agreement_ratios(
    lapply(honest, sorvat:::regression_data))), matrix(1, 3, 4))
  curved <- lapply(1:4, function(j) stats::lm(mpg ~ wt + poly(hp, 2), data = imputed(j)))
  expect_true(all(is.na(sorvat:::imputation_agreement_ratios(
    lapply(curved, sorvat:::regression_data))[3:4, ])))
  expect_s3_class(suppressWarnings(mc_standardized(curved, draws = 500, seed = 1, level = 0.95)),
                  "mc_standardized")
  # with two imputations the SDs' spread decides: its limit lies between 4 and
  # 6 times (honest imputations reach about 2)
  scaled <- function(times) {
    list(honest[[1]], stats::lm(mpg ~ wt + hp, data = transform(imputed(2), wt = wt * times)))
  }
  expect_error(mc_standardized(scaled(6), draws = 500, seed = 1, level = 0.95),
               "the standard deviation of `wt` is 6 times larger in imputation 2", fixed = TRUE)
  # a slip that passes widens the imputations' spread, and the package says
  # that the draws pay for it
  expect_warning(expect_s3_class(mc_standardized(scaled(4), draws = 500, seed = 1, level = 0.95),
                                 "mc_standardized"),
                 "of the candidate draws were inadmissible (implied covariance matrix not positive",
                 fixed = TRUE)
})

test_that("refit pooling: identical imputations give the one fit's refit result", {
  fit <- stats::lm(mpg ~ wt * hp + factor(am), data = mtcars)
  for (type in c("hc3", "normal")) {
    single <- suppressWarnings(mc_standardized(fit, type = type, standardize = "refit",
                                               draws = 1000, seed = 5, level = 0.9))
    pooled <- suppressWarnings(mc_standardized(list(fit, fit), type = type, standardize = "refit",
                                               draws = 1000, seed = 5, level = 0.9))
    expect_equal(coef(pooled), coef(single), tolerance = 1e-10, label = type)
    expect_equal(pooled$draws, single$draws, tolerance = 1e-10, label = type)
    expect_equal(pooled$standardization$means, single$standardization$means, tolerance = 1e-12)
  }
})

test_that("refit pooling: Rubin's rules on the rows extended by the means", {
  fits <- imputed_fits()
  fits <- lapply(fits, function(f) stats::lm(mpg ~ wt * hp, data = f$model))
  pooled <- mc_standardized(fits, type = "hc0", standardize = "refit", draws = 4000, seed = 2,
                            level = 0.9)
  columns <- mc_standardized(fits, type = "hc0", draws = 4000, seed = 2, level = 0.9)
  # the covariance draws are those of the columns: only the means are added
  expect_equal(pooled$theta, columns$theta, tolerance = 1e-12)
  expect_equal(pooled$omega, columns$omega, tolerance = 1e-12)
  # on the shared unit-variance scale: the scales are the mean SDs
  scales <- Reduce(`+`, lapply(fits, function(f) apply(cbind(f$model$mpg, stats::model.matrix(f)[, -1]), 2, stats::sd))) / 3
  means <- sapply(fits, function(f) colMeans(stats::model.matrix(f)[, -1]) / scales[-1])
  std <- pooled$standardization
  expect_equal(unname(std$means), unname(rowMeans(means)), tolerance = 1e-12)
  # the means' block of the total covariance: within (the mean of each fit's
  # HC0 covariance of the means, S_xx / n) plus (1 + 1/m) between
  within <- Reduce(`+`, lapply(fits, function(f) {
    x <- sweep(stats::model.matrix(f)[, -1], 2, scales[-1], "/")
    stats::cov(x) * 31 / 32 / 32
  })) / 3
  q <- length(pooled$theta)
  expect_equal(unname(std$means_cov[, q + 1:3]), unname(within + (4 / 3) * stats::cov(t(means))),
               tolerance = 1e-10)
  # the estimates: the refit of the mean covariance matrix at the mean means
  S <- Reduce(`+`, lapply(fits, function(f) stats::cov(cbind(f$model$mpg, stats::model.matrix(f)[, -1])))) / 3
  m <- rowMeans(sapply(fits, function(f) colMeans(stats::model.matrix(f)[, -1])))
  s <- sqrt(diag(S))
  T <- rbind(c(1, 0, 0, 0), c(0, 1 / s[2], 0, 0), c(0, 0, 1 / s[3], 0),
             c(0, -m[2], -m[1], 1) / (s[2] * s[3]))
  R <- T %*% S %*% t(T)
  expect_equal(unname(coef(pooled)[1:3]), solve(R[-1, -1], R[-1, 1]) / sqrt(R[1, 1]),
               tolerance = 1e-10)
  # and, with the between spread small, close to the mean of parameters'
  # refit of each imputation
  skip_if_not_installed("parameters")
  each <- sapply(fits, function(f) parameters::standardize_parameters(f, method = "refit")$Std_Coefficient[-1])
  expect_equal(unname(coef(pooled)[1:3]), rowMeans(each), tolerance = 0.01)
})

test_that("refit pooling of mice imputations, and what it refuses", {
  skip_if_not_installed("mice")
  imp <- mice::mice(airquality[, 1:4], m = 3, printFlag = FALSE, seed = 4)
  mira <- with(imp, stats::lm(Ozone ~ Solar.R * Wind + Temp))
  from_mira <- mc_standardized(mira, standardize = "refit", draws = 2000, seed = 1, level = 0.95)
  from_mids <- mc_standardized(imp, formula = Ozone ~ Solar.R * Wind + Temp, standardize = "refit",
                               draws = 2000, seed = 1, level = 0.95)
  expect_identical(from_mira$draws, from_mids$draws)
  expect_true(any(grepl("standardized before the model matrix", capture.output(print(from_mira)))))
  expect_error(mc_standardized(with(imp, stats::lm(Ozone ~ poly(Wind, 2))), standardize = "refit"),
               "fit 1 of the imputations: standardize = \"refit\" standardizes each column",
               fixed = TRUE)
  expect_error(mc_standardized(mira, standardize = "rescale"), "`standardize` must be one of",
               fixed = TRUE)
})

test_that("identical imputations of a nearly collinear fit give the single fit's intervals", {
  # x2 = x1 + 1e-6 noise: past the condition number at which one fit draws
  # through the whitened root; pooled fits used to factor omega itself
  set.seed(11)
  n <- 200
  d <- data.frame(x1 = stats::rnorm(n), x3 = stats::rnorm(n))
  d$x2 <- d$x1 + 1e-6 * stats::rnorm(n)
  d$y <- 0.5 * d$x1 + 0.3 * d$x3 + stats::rnorm(n)
  fit <- stats::lm(y ~ x1 + x2 + x3, data = d)
  for (type in c("hc4", "normal")) {
    single <- mc_standardized(fit, type = type, draws = 4000, seed = 2, level = 0.95)
    pooled <- mc_standardized(list(fit, fit), type = type, draws = 4000, seed = 2, level = 0.95)
    expect_identical(pooled$discarded, single$discarded, label = type)
    expect_equal(confint(pooled), confint(single), tolerance = 1e-10, label = type)
  }
})
