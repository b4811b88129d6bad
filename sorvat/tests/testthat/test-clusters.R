# Clustered rows: Gamma from the cluster sums, the cluster-robust types
# against sandwich::vcovCL() and clubSandwich::vcovCR().

# 24 schools of 4 to 9 pupils, with a school effect in x1 and in the errors.
school_data <- function(seed = 7) {
  set.seed(seed)
  sizes <- sample(4:9, 24, replace = TRUE)
  school <- rep(seq_along(sizes), sizes)
  n <- length(school)
  u <- stats::rnorm(24)[school]
  x1 <- 0.6 * u + stats::rexp(n) - 1
  x2 <- stats::rnorm(n) + 0.3 * x1
  y <- 0.5 * x1 - 0.3 * x2 + 0.7 * stats::rnorm(24)[school] + stats::rnorm(n) * (1 + abs(x1)) / 2
  data.frame(y = y, x1 = x1, x2 = x2, school = paste0("s", school), w = stats::runif(n, 0.3, 2))
}

cluster_oracles <- list(
  cr0 = function(fit, d) sandwich::vcovCL(fit, cluster = ~ school, type = "HC0"),
  cr1 = function(fit, d) sandwich::vcovCL(fit, cluster = ~ school, type = "HC1"),
  cr2 = function(fit, d) as.matrix(clubSandwich::vcovCR(fit, d$school, type = "CR2"))
)

test_that("the slope block of every cluster type is that of its oracle", {
  skip_if_not_installed("sandwich")
  skip_if_not_installed("clubSandwich")
  d <- school_data()
  fits <- list(plain = stats::lm(y ~ x1 + x2, data = d),
               weighted = stats::lm(y ~ x1 + x2, data = d, weights = w),
               one = stats::lm(y ~ x1, data = d))
  for (name in names(fits)) {
    fit <- fits[[name]]
    k <- length(stats::coef(fit)) - 1
    for (type in names(cluster_oracles)) {
      est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit, d$school), type)
      omega <- sorvat:::covariance_in_units(est$omega, est$scales, est$regressors)[seq_len(k), seq_len(k), drop = FALSE]
      expected <- cluster_oracles[[type]](fit, d)[-1, -1, drop = FALSE]
      expect_equal(unname(omega), unname(expected), tolerance = 1e-10,
                   label = paste(name, type))
    }
  }
})

test_that("CR2 equals clubSandwich to 1e-12 in few large clusters and many small ones", {
  skip_if_not_installed("clubSandwich")
  set.seed(11)
  # few: eight clusters of 1 to 14 rows, whose largest the companion adjusts
  # through their eigenvalues; many: 120 clusters of 1 to 6 rows (singletons
  # among them), adjusted by its series
  designs <- list(few = c(1, 2, 3, 4, 6, 8, 12, 14), many = rep_len(c(1, 6, 2, 5, 1, 3), 120))
  for (design in names(designs)) {
    sizes <- designs[[design]]
    g <- rep(seq_along(sizes), sizes)[sample(sum(sizes))]
    n <- length(g)
    d <- data.frame(x1 = stats::rexp(n) + stats::rnorm(length(sizes))[g], x2 = stats::rnorm(n),
                    w = stats::runif(n, 0.3, 2), g = g)
    d$y <- 0.4 * d$x1 - 0.2 * d$x2 + stats::rnorm(length(sizes))[g] + stats::rnorm(n) * (1 + d$x1^2) / 2
    for (weighted in c(FALSE, TRUE)) {
      fit <- if (weighted) stats::lm(y ~ x1 + x2, d, weights = w) else stats::lm(y ~ x1 + x2, d)
      label <- paste(design, if (weighted) "weighted" else "unweighted")
      est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit, d$g), "cr2")
      omega <- sorvat:::covariance_in_units(est$omega, est$scales, est$regressors)[1:2, 1:2]
      expected <- as.matrix(clubSandwich::vcovCR(fit, d$g, type = "CR2"))[-1, -1]
      expect_equal(unname(omega), unname(expected), tolerance = 1e-12, label = label)
      tests <- clubSandwich::coef_test(fit, vcov = "CR2", cluster = d$g, test = "Satterthwaite")
      expect_equal(est$df$slopes, tests$df_Satt[-1], tolerance = 1e-12, label = label)
    }
  }
})

test_that("clusters of one row give the HC types: every block of cr0, the slopes of cr2", {
  fit <- stats::lm(y ~ x1 + x2, data = school_data())
  n <- length(stats::residuals(fit))
  singles <- sorvat:::regression_data(fit, seq_len(n))
  hc0 <- estimation_in_units(fit, "hc0")
  expect_equal(unname(sorvat:::theta_in_units(sorvat:::estimation_of_data(singles, "cr0"))$omega),
               unname(hc0$omega) * n / (n - 1), tolerance = 1e-10)
  cr2 <- sorvat:::theta_in_units(sorvat:::estimation_of_data(singles, "cr2"))$omega
  expect_equal(unname(cr2[1:2, 1:2]), unname(estimation_in_units(fit, "hc2")$omega[1:2, 1:2]),
               tolerance = 1e-10)
})

test_that("the blocks of the residual variance and the regressors are the cluster sums", {
  d <- school_data()
  fit <- stats::lm(y ~ x1 + x2, data = d)
  n <- nrow(d)
  res <- sorvat:::theta_in_units(sorvat:::estimation_of_data(
    sorvat:::regression_data(fit, d$school), "cr0"))
  clusters <- length(unique(d$school))
  e2 <- stats::residuals(fit)^2
  sums <- rowsum(e2 - mean(e2), d$school)
  direct <- sum(sums^2) / n^2 * clusters / (clusters - 1) * (n / (n - 3))^2
  expect_equal(res$omega[["sigma2", "sigma2"]], direct, tolerance = 1e-10)
  x <- scale(as.matrix(d[, c("x1", "x2")]), scale = FALSE)
  products <- x[, c(1, 2, 2)] * x[, c(1, 1, 2)]
  sums <- rowsum(sweep(products, 2, colMeans(products)), d$school)
  direct_sxx <- crossprod(sums) / n^2 * clusters / (clusters - 1) * (n / (n - 1))^2
  expect_equal(unname(res$omega[4:6, 4:6]), unname(direct_sxx), tolerance = 1e-10)
})

test_that("a cluster formula, a vector and the formula method agree; cr2 is the default", {
  d <- school_data()
  fit <- stats::lm(y ~ x1 + x2, data = d)
  by_formula <- mc_standardized(fit, cluster = ~ school, draws = 500, seed = 3, level = 0.9)
  expect_identical(by_formula$type, "cr2")
  by_vector <- mc_standardized(fit, cluster = d$school, draws = 500, seed = 3, level = 0.9)
  from_formula <- mc_standardized(y ~ x1 + x2, data = d, cluster = ~ school, draws = 500,
                                  seed = 3, level = 0.9)
  expect_identical(confint_all(by_vector), confint_all(by_formula))
  expect_identical(confint_all(from_formula), confint_all(by_formula))
  # with a subset and a missing value the clusters follow the rows the fit kept
  d$x2[3] <- NA
  sub <- mc_standardized(y ~ x1 + x2, data = d, subset = x1 > -0.9, cluster = ~ school,
                         type = "cr1", draws = 500, seed = 3, level = 0.9)
  kept <- d[d$x1 > -0.9 & !is.na(d$x2), ]
  direct <- mc_standardized(stats::lm(y ~ x1 + x2, data = kept), cluster = kept$school,
                            type = "cr1", draws = 500, seed = 3, level = 0.9)
  expect_equal(confint_all(sub), confint_all(direct), tolerance = 1e-12)
  lm_sub <- stats::lm(y ~ x1 + x2, data = d, subset = x1 > -0.9)
  expect_equal(confint_all(mc_standardized(lm_sub, cluster = ~ school, type = "cr1", draws = 500,
                                           seed = 3, level = 0.9)),
               confint_all(direct), tolerance = 1e-12)
  # zero weights drop their rows together with their clusters' entries
  d <- school_data()
  d$w[1:5] <- 0
  zero <- mc_standardized(stats::lm(y ~ x1 + x2, data = d, weights = w), cluster = ~ school,
                          draws = 500, seed = 3, level = 0.9)
  positive <- d[d$w > 0, ]
  expect_equal(confint_all(zero),
               confint_all(mc_standardized(stats::lm(y ~ x1 + x2, data = positive, weights = w),
                                           cluster = positive$school, draws = 500, seed = 3,
                                           level = 0.9)), tolerance = 1e-10)
})

test_that("clustered data and the types that do not fit them get clear errors", {
  d <- school_data()
  fit <- stats::lm(y ~ x1 + x2, data = d)
  few <- rep(1:6, length.out = nrow(d))
  d$gap <- d$school
  d$gap[4] <- NA
  cases <- list(
    list(expr = quote(mc_standardized(fit, type = "cr2")), msg = "needs `cluster`"),
    list(expr = quote(mc_standardized(fit, type = "cr0", draws = 10)), msg = "needs `cluster`"),
    list(expr = quote(mc_standardized(fit, type = "hc3", cluster = ~ school)),
         msg = "type = \"hc3\" treats the rows as independent and does not take `cluster`"),
    list(expr = quote(mc_standardized(fit, type = "normal", cluster = ~ school)),
         msg = "does not take `cluster`"),
    list(expr = quote(mc_standardized(fit, cluster = few)),
         msg = "with 6 clusters the CR2 cluster-robust sampling covariance cannot have full rank: it needs at least 7 clusters"),
    list(expr = quote(mc_standardized(fit, cluster = d$school[-1])),
         msg = paste("`cluster` must have a value for each of the", nrow(d), "rows of the fit")),
    list(expr = quote(mc_standardized(fit, cluster = ~ school + x1)),
         msg = "one-sided formula of one variable"),
    list(expr = quote(mc_standardized(fit, cluster = ~ nowhere)), msg = "`cluster` could not be found"),
    list(expr = quote(mc_standardized(y ~ x1 + x2, data = d, cluster = ~ gap)),
         msg = paste("`cluster` has missing values in 1 of the", nrow(d), "rows")),
    list(expr = quote(mc_standardized(stats::cov(d[1:3]), n = 140, cluster = 1:3)),
         msg = "`cluster` does not apply to a covariance matrix")
  )
  for (case in cases) expect_error(eval(case$expr), case$msg, fixed = TRUE)
})
