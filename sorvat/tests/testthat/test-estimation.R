# The estimation object, its degrees of freedom and what it warns about.

test_that("the slopes' t intervals take the degrees of freedom of the type", {
  skip_if_not_installed("clubSandwich")
  fit <- stats::lm(weight ~ Time + Diet, data = ChickWeight)
  res <- mc_standardized(fit, cluster = ~ Chick, draws = 1000, seed = 1, level = 0.95)
  tab <- mc_table(res)
  ci <- clubSandwich::conf_int(fit, vcov = "CR2", cluster = ChickWeight$Chick, level = 0.95)
  expect_equal(tab$df, ci$df[-1], tolerance = 1e-8)
  expect_equal(tab$coefficients$b.low, ci$CI_L[-1], tolerance = 1e-8)
  expect_equal(tab$coefficients$b.high, ci$CI_U[-1], tolerance = 1e-8)
  expect_output(print(tab), "Satterthwaite")
  expect_output(print(tab), "n = 578 in 50 clusters", fixed = TRUE)
  # G - 1 for CR1 and CR0, n - k - 1 for the HC types and normal theory
  G <- nlevels(factor(ChickWeight$Chick))
  for (type in c("cr1", "cr0")) {
    clustered <- mc_standardized(fit, cluster = ~ Chick, type = type, draws = 500, seed = 1,
                                 level = 0.95)
    expect_identical(mc_table(clustered)$df, rep(G - 1, 4), label = type)
  }
  for (type in c("hc4", "normal")) {
    plain <- mc_standardized(fit, type = type, draws = 500, seed = 1, level = 0.95)
    expect_identical(mc_table(plain)$df, rep(nrow(ChickWeight) - 5, 4), label = type)
  }
})

test_that("clustered types draw from a multivariate t on the smallest slope df", {
  # cars i and i + 16 in a cluster: with cars 1 and 2, 3 and 4, ... 9% of
  # the t candidates were inadmissible, which the package warns about
  d <- transform(mtcars, pair = rep(1:16, 2))
  fit <- stats::lm(mpg ~ wt + hp, data = d)
  t_draws <- mc_standardized(fit, cluster = ~ pair, draws = 2000, seed = 1, level = 0.95)
  expect_identical(t_draws$draws_df, min(t_draws$df$slopes))
  expect_output(print(t_draws), sprintf("t\\(%s\\) draws", format(t_draws$draws_df, digits = 3)))
  normal <- mc_standardized(fit, cluster = ~ pair, distribution = "normal", draws = 2000,
                            seed = 1, level = 0.95)
  expect_identical(normal$draws_df, Inf)
  # the same normals scaled per candidate: wider intervals, same centre
  width <- function(r) diff(t(confint(r)))
  expect_true(all(width(t_draws) > width(normal)))
  expect_identical(mc_standardized(fit, draws = 500, seed = 1, level = 0.95)$draws_df, Inf)
  expect_identical(mc_standardized(fit, draws = 500, seed = 1, level = 0.95,
                                   distribution = "t")$draws_df, 32 - 3)
})

test_that("t-scaled normals have the covariance df / (df - 2) and one scale per candidate", {
  set.seed(1)
  normals <- matrix(stats::rnorm(3 * 50000), 3)
  scaled <- sorvat:::t_scaled_normals(normals, 6)
  ratios <- scaled / normals
  expect_equal(apply(ratios, 2, stats::sd), rep(0, ncol(ratios)), tolerance = 1e-12)
  expect_equal(diag(stats::cov(t(scaled))), rep(6 / 4, 3), tolerance = 0.05)
})

test_that("refit with factors does not warn about a covariance that is zero to rounding", {
  for (formula in list(Sepal.Length ~ Petal.Length * Species, mpg ~ wt * factor(am))) {
    data <- if (identical(formula[[2]], quote(mpg))) mtcars else iris
    expect_no_warning(mc_standardized(formula, data = data, standardize = "refit",
                                      draws = 2000, seed = 1, level = 0.95),
                      message = "not positive semi-definite")
  }
  # a negative eigenvalue far beyond rounding is still reported
  bad <- diag(c(1, 1, -0.1))
  expect_warning(sorvat:::omega_root(bad), "1 negative eigenvalue was set to zero")
})

test_that("refit draws are free of the units of the variables", {
  base <- mc_standardized(mpg ~ wt * hp, data = mtcars, standardize = "refit", draws = 2000,
                          seed = 1, level = 0.95)
  for (factor in c(10, 1e200, 1e-200, 1e300, 1e-300)) {
    scaled <- transform(mtcars, wt = wt * factor)
    fit_scaled <- function() {
      mc_standardized(mpg ~ wt * hp, data = scaled, standardize = "refit", draws = 2000,
                      seed = 1, level = 0.95)
    }
    # beyond 1e150 or so the data's units leave double precision, which is
    # said; the unit-variance scale the statistics use is not affected
    if (factor == 10) {
      expect_no_warning(res <- fit_scaled())
    } else {
      expect_warning(res <- fit_scaled(), "leave the range of double precision", fixed = TRUE)
    }
    expect_identical(res$discarded, base$discarded, label = format(factor))
    expect_equal(confint(res), confint(base), tolerance = 1e-8, label = format(factor))
  }
})

test_that("the whitened root is used above a condition number of 1e6, the plain factor below", {
  set.seed(5)
  n <- 400
  x1 <- stats::rnorm(n)
  for (case in list(list(noise = 1e-2, whitened = FALSE), list(noise = 1e-4, whitened = TRUE))) {
    x2 <- x1 + case$noise * stats::rnorm(n)
    fit <- stats::lm(y ~ x1 + x2, data = data.frame(y = x1 + stats::rnorm(n), x1, x2))
    est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit), "hc4")
    condition <- sorvat:::regressor_condition(est$sigma)
    expect_identical(condition > 1e6, case$whitened)
    # the plain root is omega's Cholesky factor, the whitened one is not triangular
    triangular <- all(est$root[lower.tri(est$root)] == 0)
    expect_identical(triangular, !case$whitened, label = format(condition))
    expect_equal(crossprod(est$root), est$omega, tolerance = 1e-8)
  }
})

test_that("the parameter map applied by blocks equals the product with the whole map", {
  set.seed(8)
  for (k in c(1, 2, 5, 12)) {
    q <- k * (k + 1) / 2 + k + 1
    lower <- t(chol(crossprod(matrix(stats::rnorm(3 * k * k), 3 * k))))
    map <- sorvat:::parameter_map(lower)
    # with and without the means' rows after the parameter row's
    for (means in c(0, k)) {
      X <- matrix(stats::rnorm((q + means) * 7), q + means)
      full <- if (means > 0) sorvat:::block_diag(map, lower) else map
      expect_equal(sorvat:::map_parameter_rows(lower, X), full %*% X, tolerance = 1e-14,
                   label = paste("k =", k, "means", means))
    }
    expect_equal(sorvat:::congruence_rows(lower, matrix(0, k * (k + 1) / 2, 0)),
                 matrix(0, k * (k + 1) / 2, 0))
  }
})

test_that("the small-sample caveat appears only where n is small for k", {
  small <- summary(mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 500, seed = 1,
                                   level = 0.5))
  large <- summary(mc_standardized(weight ~ Time + Diet, data = ChickWeight, draws = 500,
                                   seed = 1, level = 0.5))
  expect_true(small$caution)
  expect_false(large$caution)
  expect_false(any(grepl("Distribution-free", capture.output(print(large)))))
})

test_that("the means' block of clustered refit fits has no divisor correction", {
  d <- transform(mtcars, pair = rep(1:16, each = 2))
  fit <- stats::lm(mpg ~ wt * hp, data = d)
  for (type in c("cr0", "cr2")) {
    est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit, d$pair, "refit"), type)
    z <- sweep(sorvat:::regression_data(fit)$z, 2, est$scales, "/")
    x <- scale(z[, -1], scale = FALSE)
    sums <- rowsum(x, d$pair)
    factor <- if (type == "cr0") 16 / 15 else 1
    q <- length(est$theta)
    expect_equal(unname(sorvat:::standardization_of(est)$means_cov[, q + 1:3]),
                 unname(crossprod(sums) / 32^2 * factor), tolerance = 1e-10, label = type)
  }
})

test_that("t draws are screened as normal ones: the same decisions as the native routine", {
  fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit), "hc4")
  set.seed(11)
  q <- length(est$theta)
  normals <- sorvat:::t_scaled_normals(matrix(stats::rnorm(q * 5000), q), 4)
  candidates <- t(est$theta + t(est$root) %*% normals)
  both <- sorvatkernels::sample_admissible_vech(normals, est$root, est$theta, est$k,
                                                candidates = TRUE)
  kept <- both$vech
  admissible <- sorvat:::native_screen_lm(candidates, est$k)
  expect_gt(sum(!admissible), 0)
  expect_identical(nrow(kept), sum(admissible))
  # the kept candidates are the admissible ones, which refit's means follow
  expect_equal(both$candidates, candidates[admissible, , drop = FALSE], tolerance = 1e-12)
  expect_equal(kept, sorvat:::native_vech_sigma_lm(candidates[admissible, , drop = FALSE], est$k),
               tolerance = 1e-12)
})

test_that("the distribution-free types need n - 1 at least the distinct entries, clusters one more", {
  # k = 2: 3 variables, 6 distinct entries of their covariance matrix
  check <- sorvat:::check_sample_size
  for (type in c("hc4", "hc0", "adf")) {
    expect_error(check(type, 6, 3, NULL), "it needs n - 1 >= 6, the number of distinct entries",
                 fixed = TRUE)
    expect_silent(check(type, 7, 3, NULL))
  }
  expect_silent(check("normal", 4, 3, NULL))
  expect_error(check("cr1", 100, 3, factor(rep(1:6, length.out = 100))),
               "with 6 clusters the CR1 cluster-robust sampling covariance cannot have full rank",
               fixed = TRUE)
  expect_silent(check("cr1", 100, 3, factor(rep(1:7, length.out = 100))))
  set.seed(1)
  d <- data.frame(y = stats::rnorm(6), x1 = stats::rnorm(6), x2 = stats::rnorm(6))
  expect_error(mc_standardized(stats::lm(y ~ x1 + x2, data = d), draws = 10),
               paste("with n = 6 observations the HC4 sampling covariance cannot have full rank:",
                     "it needs n - 1 >= 6"), fixed = TRUE)
})

test_that("under FIML the scales are the ML SDs on divisor n - 1, so the unit scale has variance 1", {
  d <- as.data.frame(fiml_data())
  res <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", draws = 200, seed = 1,
                         level = 0.9)
  expect_equal(unname(diag(res$unit_sigma)), rep(1, 3), tolerance = 1e-12)
  expect_equal(unname(res$scales), unname(sqrt(diag(res$sigma))), tolerance = 1e-12)
  # on complete rows they are the sample SDs
  complete <- d[stats::complete.cases(d), ]
  full <- mc_standardized(y ~ x1 + x2, data = complete, missing = "fiml", draws = 200, seed = 1,
                          level = 0.9)
  expect_equal(unname(full$scales), unname(apply(complete[1:3], 2, stats::sd)), tolerance = 1e-7)
})
