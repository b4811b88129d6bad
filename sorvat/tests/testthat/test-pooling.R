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

test_that("imputations whose variables are in other units are refused, whatever their share", {
  imputed <- function(j, d = mtcars) {
    d$hp[c(3, 9, 20)] <- d$hp[c(3, 9, 20)] + 10 * j
    d
  }
  fits <- lapply(1:4, function(j) {
    d <- imputed(j)
    if (j == 3) d$wt <- d$wt * 1000
    stats::lm(mpg ~ wt + hp, data = d)
  })
  groups <- "the imputations disagree on the observed values of `%s`, which honest imputations share: %s agrees? with %s in no row beyond a few \\(standard deviation %s times theirs\\)\\. `%s` is in other units in some of them"
  pair <- "the imputations disagree on the observed values of `%s`, which honest imputations share: imputations 1 and 2 agree in no row, and over many rows imputation 2's values are %s times imputation 1's \\(plus a constant\\)"
  cases <- list(
    list(fits = fits, msg = sprintf(groups, "wt", "imputation 3", "imputations 1, 2, 4", "1000", "wt")),
    # two imputations: the one factor between them
    list(fits = fits[2:3], msg = sprintf(pair, "wt", "1000")),
    list(fits = fits[c(3, 1)], msg = sprintf(pair, "wt", "0.001")))
  if (requireNamespace("mice", quietly = TRUE)) {
    imp <- mice::mice(airquality[, 1:4], m = 5, printFlag = FALSE, seed = 3)
    completed <- lapply(1:5, function(j) mice::complete(imp, j))
    slipped <- function(which, variable = "Wind", slip = function(x) x * 2.54, m = 4) {
      frames <- completed[seq_len(m)]
      for (j in which) frames[[j]][[variable]] <- slip(frames[[j]][[variable]])
      lapply(frames, function(d) stats::lm(Ozone ~ Solar.R + Wind + Temp, data = d))
    }
    fahrenheit <- function(x) (x - 32) / 1.8
    cases <- c(cases, list(
      # in half of them, in a minority, in a majority, in two of two
      list(fits = slipped(3:4), msg = sprintf(groups, "Wind", "imputations 3, 4", "imputations 1, 2", "2.54", "Wind")),
      # an even split: the group of the first imputation is the reference
      list(fits = slipped(1:2, "Ozone"), msg = sprintf(groups, "Ozone", "imputations 3, 4", "imputations 1, 2", "0.3[0-9]+", "Ozone")),
      list(fits = slipped(2, m = 5), msg = sprintf(groups, "Wind", "imputation 2", "imputations 1, 3, 4, 5", "2.54", "Wind")),
      list(fits = slipped(2:4), msg = sprintf(groups, "Wind", "imputation 1", "imputations 2, 3, 4", "0.394", "Wind")),
      list(fits = slipped(4, "Temp", fahrenheit, m = 5), msg = sprintf(groups, "Temp", "imputation 4", "imputations 1, 2, 3, 5", "0.556", "Temp")),
      list(fits = slipped(2, m = 2), msg = sprintf(pair, "Wind", "2.54")),
      list(fits = slipped(2, "Ozone", m = 2), msg = sprintf(pair, "Ozone", "2.54")),
      list(fits = slipped(1, "Temp", fahrenheit, m = 2), msg = sprintf(pair, "Temp", "1.8"))))
  }
  set.seed(1)
  for (case in cases) {
    before <- .Random.seed
    expect_error(mc_standardized(case$fits, draws = 500, seed = 1, level = 0.95), case$msg)
    expect_identical(.Random.seed, before)
  }
  # honest imputations pass: imputed values differ, observed ones agree,
  # and columns computed afresh from each imputation (poly()) agree nowhere
  honest <- lapply(1:4, function(j) stats::lm(mpg ~ wt + hp, data = imputed(j)))
  expect_s3_class(suppressWarnings(mc_standardized(honest, draws = 500, seed = 1, level = 0.95)),
                  "mc_standardized")
  curved <- lapply(1:4, function(j) stats::lm(mpg ~ wt + poly(hp, 2), data = imputed(j)))
  expect_s3_class(suppressWarnings(mc_standardized(curved, draws = 500, seed = 1, level = 0.95)),
                  "mc_standardized")
  # shifted afresh (centred in each imputation): the same units
  centred <- lapply(1:2, function(j) stats::lm(mpg ~ wt + I(hp - mean(hp)), data = imputed(j)))
  expect_s3_class(sorvat:::pooled_input(centred), "sorvat_input")
  # a column computed afresh (no linear relation between imputations) in
  # other units in one: the spread of the SDs decides, with its limit
  # between 4 and 6 times
  scaled <- function(times) {
    lapply(1:3, function(j) {
      stats::lm(mpg ~ wt + I(scale(hp)^2 * if (j == 2) times else 1), data = imputed(j))
    })
  }
  expect_error(mc_standardized(scaled(6), draws = 500, seed = 1, level = 0.95),
               "the standard deviation of `I(scale(hp)^2 * if (j == 2) times else 1)` is 6", fixed = TRUE)
  expect_s3_class(sorvat:::pooled_input(scaled(4)), "sorvat_input")
})

test_that("honest mice imputations pass the check of units, m = 2 to 50", {
  skip_if_not_installed("mice")
  sets <- list(list(data = airquality[, 1:4], formula = Ozone ~ Solar.R + Wind + Temp),
               list(data = mice::nhanes, formula = chl ~ bmi + age + hyp),
               # columns standardized afresh agree in some rows and not others
               list(data = mice::nhanes, formula = chl ~ poly(bmi, 2) + age + scale(hyp)))
  for (set in sets) for (m in c(2, 3, 10, 50)) for (method in c("pmm", "norm")) {
    imp <- mice::mice(set$data, m = m, method = method, printFlag = FALSE, seed = m)
    fits <- lapply(seq_len(m), function(j) stats::lm(set$formula, data = mice::complete(imp, j)))
    expect_s3_class(sorvat:::pooled_input(fits), "sorvat_input")
  }
})

test_that("a sum of two mostly missing variables, computed after imputation, pools", {
  skip_if_not_installed("mice")
  # observed in every imputation in a handful of rows, the sum's imputations
  # agree in few of them, and one stands apart by chance: no evidence of
  # other units, which a linear relation with a factor other than 1 would be
  for (seed in c(4, 6)) {
    set.seed(seed)
    n <- 80
    x1 <- round(stats::rnorm(n), 1)
    x2 <- round(stats::rnorm(n) + 0.5 * x1, 1)
    d <- data.frame(y = x1 + x2 + stats::rnorm(n), x1, x2)
    d$x1[sample(n, 72)] <- NA
    d$x2[sample(n, 72)] <- NA
    imp <- mice::mice(d, m = 10, printFlag = FALSE, seed = seed)
    fits <- lapply(1:10, function(i) {
      completed <- mice::complete(imp, i)
      completed$s <- completed$x1 + completed$x2
      stats::lm(y ~ s, completed)
    })
    res <- mc_standardized(fits, draws = 500, seed = 1, level = 0.95)
    expect_s3_class(res, "mc_standardized")
    expect_equal(res$pooling$m, 10)
  }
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
