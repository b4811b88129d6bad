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
  d <- transform(mtcars, pair = rep(1:16, each = 2))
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
    res <- mc_standardized(mpg ~ wt * hp, data = scaled, standardize = "refit", draws = 2000,
                           seed = 1, level = 0.95)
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
