# missing = "fiml" end to end: the estimates and the slopes' sampling
# covariance against lavaan's regression with missing = "ml", complete data
# against the listwise result, the rows and patterns it reports, and the
# inputs it refuses.

# y, x1 and x2 with missing values at random given the always-observed
# x2 and the auxiliary z1 (see fiml_data() in test-fiml.R), as a data frame,
# with a factor g without missing values.
missing_frame <- function(n = 300, seed = 21) {
  d <- as.data.frame(fiml_data(n, seed))
  d$g <- factor(rep(c("a", "b", "c"), length.out = n))
  d
}

# The slopes' block of omega, and lavaan's slopes' vcov(), of a regression.
slope_block <- function(res) unname(res$omega[1:res$k, 1:res$k, drop = FALSE])
lavaan_regression <- function(d, model, estimator = "ML", cluster = NULL) {
  lavaan::sem(paste(model, collapse = "\n"), data = d, missing = "ml", fixed.x = FALSE,
              estimator = estimator, information = "observed", cluster = cluster)
}
lavaan_slopes <- function(fit, regressors) {
  names <- paste0("y~", regressors)
  unname(lavaan::vcov(fit)[names, names, drop = FALSE])
}

test_that("the standardized slopes, R-squared and the slopes' covariance are lavaan's", {
  skip_if_not_installed("lavaan")
  d <- missing_frame()
  cases <- list(
    plain = list(auxiliary = NULL, model = "y ~ x1 + x2"),
    # z1 correlated with the regressors and the outcome's residual: the
    # saturated correlates, with the regressors' covariance left free
    auxiliary = list(auxiliary = ~ z1, model = c("y ~ x1 + x2", "x1 ~~ x2", "z1 ~~ y + x1 + x2")))
  for (name in names(cases)) {
    case <- cases[[name]]
    ml <- lavaan_regression(d, case$model)
    mlr <- lavaan_regression(d, case$model, "MLR")
    expect_equal(lavaan::fitMeasures(ml, "df")[[1]], 0)
    normal <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = case$auxiliary,
                              type = "normal", draws = 200, seed = 1, level = 0.9)
    robust <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = case$auxiliary,
                              type = "hc0", draws = 200, seed = 1, level = 0.9)
    std <- lavaan::standardizedSolution(ml)
    expect_equal(unname(coef(normal)[c("betastar x1", "betastar x2", "rsq")]),
                 c(std$est.std[std$op == "~"], lavaan::lavInspect(ml, "r2")[["y"]]),
                 tolerance = 1e-6, label = name)
    expect_identical(coef(robust), coef(normal))
    n <- sum(rowSums(!is.na(d[, c("y", "x1", "x2")])) > 0)
    expect_identical(normal$n, n)
    # normal theory keeps theta's degrees of freedom, n - k - 1 for the slopes
    expect_same_covariance(slope_block(normal) * (n - 3) / n,
                           lavaan_slopes(ml, c("x1", "x2")), 1e-5)
    expect_same_covariance(slope_block(robust), lavaan_slopes(mlr, c("x1", "x2")), 1e-5)
  }
})

test_that("the cluster sums give lavaan's cluster-robust covariance, and CR1 its factor", {
  skip_if_not_installed("lavaan")
  d <- missing_frame()
  set.seed(2)
  d$school <- sample(40, nrow(d), replace = TRUE)
  cr0 <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", cluster = ~ school,
                         type = "cr0", draws = 200, seed = 1, level = 0.9)
  cr1 <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", cluster = ~ school,
                         draws = 200, seed = 1, level = 0.9)
  expect_identical(cr1$type, "cr1")
  expect_identical(cr1$clusters, 40L)
  mlr <- lavaan_regression(d, "y ~ x1 + x2", "MLR", cluster = "school")
  expect_same_covariance(slope_block(cr0), lavaan_slopes(mlr, c("x1", "x2")), 1e-5)
  n <- cr0$n
  expect_equal(cr1$omega, cr0$omega * (n - 1) / (n - 3), tolerance = 1e-12)
  expect_identical(cr1$df$slopes, c(39, 39))
})

test_that("a factor without missing values enters through its dummy columns", {
  skip_if_not_installed("lavaan")
  d <- missing_frame()
  res <- mc_standardized(y ~ x1 + g, data = d, missing = "fiml", type = "hc0", draws = 200,
                         seed = 1, level = 0.9)
  expect_identical(res$regressors, c("x1", "gb", "gc"))
  expect_identical(res$terms, list(x1 = 1L, g = 2:3))
  dummies <- transform(d, gb = as.numeric(g == "b"), gc = as.numeric(g == "c"))
  # lavaan finds its vcov() of the dummies' moments singular to rounding
  mlr <- suppressWarnings(lavaan_regression(dummies, "y ~ x1 + gb + gc", "MLR"))
  std <- lavaan::standardizedSolution(mlr)
  expect_equal(unname(coef(res)[1:3]), std$est.std[std$op == "~"], tolerance = 1e-6)
  expect_same_covariance(slope_block(res), lavaan_slopes(mlr, c("x1", "gb", "gc")), 1e-5)
})

test_that("complete data give the listwise result of each type", {
  d <- transform(mtcars, pair = rep(1:16, each = 2))
  fit <- stats::lm(mpg ~ wt + hp, data = d)
  cases <- list(list(type = "hc4"), list(type = "normal"), list(type = "cr1", cluster = ~ pair),
                list(type = "hc3"))
  for (case in cases) {
    args <- c(list(fit, draws = 2000, seed = 3, level = 0.95), case)
    listwise <- do.call(mc_standardized, args)
    fiml <- do.call(mc_standardized, c(args, list(missing = "fiml")))
    for (part in c("theta", "omega", "sigma", "coefficients", "table")) {
      expect_equal(fiml[[part]], listwise[[part]], tolerance = 1e-10,
                   label = paste(case$type, part))
    }
    expect_identical(fiml$df, listwise$df)
  }
  res <- mc_standardized(fit, missing = "fiml", draws = 200, seed = 3, level = 0.9)
  expect_identical(res$missing_data$patterns, 1L)
  expect_match(header_lines(res), "Missing values by FIML \\(1 pattern\\): none", all = FALSE)
})

test_that("the lm method reads the fit's full data, at its subset, as the formula method does", {
  d <- missing_frame()
  fit <- stats::lm(y ~ x1 + x2, data = d, subset = z1 > -1)
  from_fit <- mc_standardized(fit, missing = "fiml", auxiliary = ~ z1, draws = 500, seed = 4,
                              level = 0.95)
  from_formula <- mc_standardized(y ~ x1 + x2, data = d, subset = z1 > -1, missing = "fiml",
                                  auxiliary = ~ z1, draws = 500, seed = 4, level = 0.95)
  on_subset <- mc_standardized(y ~ x1 + x2, data = d[d$z1 > -1, ], missing = "fiml",
                               auxiliary = ~ z1, draws = 500, seed = 4, level = 0.95)
  expect_identical(from_fit$table, from_formula$table)
  expect_identical(from_formula$table, on_subset$table)
  expect_identical(from_fit$n, sum(d$z1 > -1))
  # more rows than the fit, which keeps only the complete ones
  expect_gt(from_fit$n, stats::nobs(fit))
})

test_that("rows without any analysis variable are dropped and counted", {
  d <- missing_frame()
  d[c(5, 8), c("y", "x1", "x2")] <- NA
  res <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = ~ z1, draws = 500,
                         seed = 5, level = 0.95)
  kept <- mc_standardized(y ~ x1 + x2, data = d[-c(5, 8), ], missing = "fiml", auxiliary = ~ z1,
                          draws = 500, seed = 5, level = 0.95)
  expect_identical(res$na_dropped, 2L)
  expect_identical(res$n, nrow(d) - 2L)
  expect_identical(res$table, kept$table)
  expect_match(header_lines(res), "(2 rows without any observed value dropped)", fixed = TRUE,
               all = FALSE)
})

test_that("the header and glance() report the rows, the patterns and the shares missing", {
  d <- missing_frame()
  res <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = ~ z1, draws = 500,
                         seed = 6, level = 0.95)
  lines <- header_lines(res)
  expect_true(all(nchar(lines) <= 80))
  analysis <- is.na(d[, c("y", "x1", "x2")])
  patterns <- nrow(unique(analysis))
  share <- sprintf("%.1f%%", 100 * colMeans(analysis)[c("y", "x1")])
  expect_match(lines, paste0("Missing values by FIML \\(", patterns, " patterns\\): y ", share[1],
                             ", x1 ", share[2]), all = FALSE)
  g <- glance(res)
  expect_identical(g$npatterns, patterns)
  expect_equal(g$missing.share, mean(analysis))
  expect_identical(g$nobs, nrow(d))
  expect_identical(glance(mc_standardized(stats::lm(mpg ~ wt, mtcars), draws = 200, seed = 1,
                                          level = 0.9))$npatterns, NA_integer_)
  # an auxiliary's missing values are shown as such
  d$z1[1:30] <- NA
  with_z <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = ~ z1,
                            draws = 500, seed = 6, level = 0.95)
  expect_match(header_lines(with_z), "z1 (auxiliary) 10.0%", fixed = TRUE, all = FALSE)
  expect_identical(glance(with_z)$npatterns, patterns)
  # derived results keep it
  expect_identical(header_lines(mc_differences(res)), lines)
})

test_that("missing = \"fiml\" refuses what it cannot serve, with clear errors", {
  d <- missing_frame()
  with_missing_factor <- transform(d, g = replace(g, 3, NA))
  lost <- local({
    frame <- d
    fit <- stats::lm(y ~ x1 + x2, data = frame)
    rm(frame)
    fit
  })
  changed <- stats::lm(y ~ x1 + x2, data = d)
  d_changed <- d
  changed$call$data <- quote(d_changed)
  d_changed$y[1:10] <- NA
  with_weights <- stats::lm(y ~ x1 + x2, data = transform(d, w = 2), weights = w)
  cases <- list(
    list(quote(mc_standardized(y ~ x1 + g, data = with_missing_factor, missing = "fiml")),
         "the factor `g` has missing values in 1 rows.*mice"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", weights = z1)),
         "`weights` are not available with missing = \"fiml\""),
    list(quote(mc_standardized(with_weights, missing = "fiml")),
         "`weights` are not available with missing = \"fiml\""),
    list(quote(mc_standardized(lost, missing = "fiml")),
         "needs the full data of the fit.*`data` \\(frame\\) could not be found"),
    list(quote(mc_standardized(changed, missing = "fiml")),
         "have [0-9]+ complete rows where the fit has .*changed after it was fitted"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = ~ nothing)),
         "`auxiliary` could not be found in the data: .*nothing"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = ~ x2)),
         "`auxiliary`: `x2` already enters the model"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = "z1")),
         "`auxiliary` must be NULL or a one-sided formula"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, auxiliary = ~ z1)),
         "`auxiliary` variables enter the saturated model of missing = \"fiml\""),
    list(quote(mc_standardized(y ~ x1 * x2, data = d, missing = "fiml")),
         "`x1` has missing values and enters 2 columns"),
    list(quote(mc_standardized(y ~ x1 + I(x1^2), data = d, missing = "fiml")),
         "`x1` has missing values and enters 2 columns"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", standardize = "refit")),
         "standardize = \"refit\" is not available with missing = \"fiml\""),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", type = "cr2",
                               cluster = ~ g)),
         "type = \"cr2\" is not available with missing = \"fiml\""),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", na.action = na.omit)),
         "`na.action` does not apply to missing = \"fiml\""),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "em")),
         "`missing` must be one of \"listwise\", \"fiml\", not \"em\""),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", cluster = 1:3)),
         "`cluster` must have a value for each of the 300 rows of the data"),
    list(quote(mc_standardized(stats::cov(mtcars[, 1:3]), n = 32, missing = "fiml")),
         "`missing` does not apply to a covariance matrix")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # an interaction of complete variables is a column like any other
  expect_identical(mc_standardized(y ~ x1 + x2 * g, data = d, missing = "fiml", draws = 200,
                                   seed = 1, level = 0.9)$regressors,
                   c("x1", "x2", "gb", "gc", "x2:gb", "x2:gc"))
})

test_that("the EM completion is each row's conditional mean given its observed values", {
  z <- fiml_data()[, 1:3]
  res <- fiml_moments(z, 1:3)
  completed <- conditional_means(z, res$mean, res$sigma)
  expect_identical(completed[!is.na(z)], z[!is.na(z)])
  # through the precision matrix P: E(z_m | z_o) = mu_m - P_mm^-1 P_mo (z_o - mu_o)
  P <- solve(res$sigma)
  for (i in which(!stats::complete.cases(z))[1:10]) {
    m <- is.na(z[i, ])
    o <- !m
    expected <- res$mean[m] - solve(P[m, m, drop = FALSE], P[m, o, drop = FALSE] %*%
                                      (z[i, o] - res$mean[o]))
    expect_equal(unname(completed[i, m]), drop(expected), tolerance = 1e-10)
  }
})

test_that("HC4 weights the slopes' score rows by the leverages of the EM-completed fit", {
  d <- missing_frame()
  res <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", type = "hc4", draws = 200,
                         seed = 1, level = 0.9)
  z <- as.matrix(d[, c("y", "x1", "x2")])
  moments <- fiml_moments(z, 1:3)
  completed <- as.data.frame(conditional_means(z, moments$mean, moments$sigma))
  h <- stats::hatvalues(stats::lm(y ~ x1 + x2, data = completed))
  n <- nrow(z)
  w <- 1 / (1 - h)^pmin(4, n * h / 3)
  # each row's influence on the slopes, in the data's units: the Jacobian at
  # the ML covariance matrix times its influence on the half-vector
  slopes <- moments$influence[, 1:6] %*% t(theta_jacobian(moments$sigma)[1:2, ]) * sqrt(w)
  expect_same_covariance(slope_block(res), crossprod(slopes), 1e-8)
  # and the plain sandwich without the weights
  hc0 <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", type = "hc0", draws = 200,
                         seed = 1, level = 0.9)
  expect_same_covariance(slope_block(hc0), crossprod(slopes / sqrt(w)), 1e-8)
})
