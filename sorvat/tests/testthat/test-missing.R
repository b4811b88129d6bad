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

# Each missing value of z replaced by its conditional mean given the row's
# observed values under N(mean, sigma), through the precision matrix P:
# E(z_m | z_o) = mu_m - P_mm^-1 P_mo (z_o - mu_o).
completed_by_precision <- function(z, mean, sigma) {
  P <- solve(sigma)
  for (i in which(!stats::complete.cases(z))) {
    m <- is.na(z[i, ])
    o <- !m
    z[i, m] <- mean[m] - solve(P[m, m, drop = FALSE], P[m, o, drop = FALSE] %*%
                                 (z[i, o] - mean[o]))
  }
  z
}

test_that("the leverages are those of the least-squares fit on the EM-completed rows", {
  z <- cbind(fiml_data()[, 1:3], w = stats::rnorm(300))
  z[1:40, 4] <- NA
  moments <- fiml_moments(z, 1:3)
  units <- fiml_in_units(moments)
  # the completion conditions on the analysis variables alone
  completed <- as.data.frame(completed_by_precision(z[, 1:3], units$mean, units$sigma))
  expected <- stats::hatvalues(stats::lm(y ~ x1 + x2, data = completed))
  expect_equal(fiml_leverages(moments), unname(expected), tolerance = 1e-10)
  order <- sample(nrow(z))
  expect_equal(fiml_leverages(fiml_moments(z[order, ], 1:3)), unname(expected)[order],
               tolerance = 1e-10)
})

test_that("HC4 weights the slopes' score rows by the leverages of the EM-completed fit", {
  d <- missing_frame()
  res <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", type = "hc4", draws = 200,
                         seed = 1, level = 0.9)
  z <- as.matrix(d[, c("y", "x1", "x2")])
  moments <- fiml_moments(z, 1:3)
  units <- fiml_in_units(moments)
  completed <- as.data.frame(completed_by_precision(z, units$mean, units$sigma))
  h <- stats::hatvalues(stats::lm(y ~ x1 + x2, data = completed))
  n <- nrow(z)
  w <- 1 / (1 - h)^pmin(4, n * h / 3)
  # each row's influence on the slopes: the Jacobian at the ML covariance
  # matrix times its influence on the half-vector, on the unit scale of the
  # moments, then in the data's units
  map <- cbind(theta_jacobian(moments$sigma)[1:2, ], matrix(0, 2, 3))
  to_units <- moments$scales[1] / moments$scales[-1]
  weighted <- fiml_sandwich(moments, map, w, 2L)$crossprod * outer(to_units, to_units)
  expect_same_covariance(slope_block(res), weighted, 1e-8)
  # and the plain sandwich without the weights
  hc0 <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", type = "hc0", draws = 200,
                         seed = 1, level = 0.9)
  expect_same_covariance(slope_block(hc0), fiml_sandwich(moments, map)$crossprod *
                           outer(to_units, to_units), 1e-8)
  expect_gt(max(abs(weighted / (fiml_sandwich(moments, map)$crossprod * outer(to_units, to_units)) - 1)),
            0.01)
})

test_that("the intervals do not depend on the units or the origin of any variable", {
  aq <- airquality
  aq$day <- rep(1:51, length.out = nrow(aq))
  f <- Ozone ~ Solar.R + Wind + Temp
  run <- function(d, type, cluster = NULL) {
    mc_standardized(f, data = d, missing = "fiml", type = type, cluster = cluster,
                    auxiliary = ~ Month, draws = 500, seed = 11, level = 0.95)$table
  }
  changes <- list(temp_shifted = function(d) transform(d, Temp = Temp + 1e8),
                  solar_scaled = function(d) transform(d, Solar.R = Solar.R * 1e7),
                  wind_tiny = function(d) transform(d, Wind = Wind * 1e-300),
                  ozone_huge = function(d) transform(d, Ozone = Ozone * 1e300),
                  wind_small = function(d) transform(d, Wind = Wind * 1e-150),
                  month_far = function(d) transform(d, Month = Month * 1e150 + 2^60))
  types <- list(hc4 = NULL, hc3 = NULL, hc0 = NULL, normal = NULL, cr1 = ~ day)
  for (type in names(types)) {
    base <- run(aq, type, types[[type]])
    for (name in names(changes)) {
      moved <- suppressWarnings(run(changes[[name]](aq), type, types[[type]]))
      expect_equal(moved, base, tolerance = 1e-8, label = paste(type, name))
    }
  }
})

test_that("an lm fit whose data changed after it was fitted is refused, naming the variable", {
  aq <- airquality
  fit <- stats::lm(Ozone ~ Solar.R + Wind + Temp, data = aq)
  before <- mc_standardized(fit, missing = "fiml", draws = 200, seed = 1, level = 0.9)
  aq$Temp <- rev(aq$Temp)
  expect_error(mc_standardized(fit, missing = "fiml"),
               "not those it was fitted to: `Temp` changed after it was fitted")
  aq$Temp <- rev(aq$Temp)
  aq$Wind[!stats::complete.cases(aq)] <- 0
  # values outside the fitted rows are not the fit's: they may change
  expect_false(identical(mc_standardized(fit, missing = "fiml", draws = 200, seed = 1,
                                         level = 0.9)$table, before$table))
  aq <- airquality[nrow(airquality):1, ]
  expect_error(mc_standardized(fit, missing = "fiml"), "complete rows are not the rows of the fit")
})

test_that("the EM settings reach the saturated model, and bad ones are refused", {
  d <- missing_frame()
  expect_error(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", max_iterations = 2),
               "did not converge in 2 EM iterations.*raise `max_iterations`")
  loose <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", em_tolerance = 1e-3,
                           draws = 200, seed = 1, level = 0.9)
  tight <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", em_tolerance = 1e-14,
                           draws = 200, seed = 1, level = 0.9)
  default <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", draws = 200, seed = 1,
                             level = 0.9)
  expect_lt(max(abs(coef(tight) - coef(default))), 1e-8)
  expect_gt(max(abs(coef(loose) - coef(default))), 1e-6)
  fit <- stats::lm(y ~ x1 + x2, data = d)
  expect_error(mc_standardized(fit, missing = "fiml", max_iterations = 3),
               "did not converge in 3 EM iterations")
  cases <- list(
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", max_iterations = 0)),
         "`max_iterations` must be a whole number from 1 to 1e7, not 0"),
    list(quote(mc_standardized(fit, missing = "fiml", max_iterations = "many")),
         "`max_iterations` must be a whole number"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", em_tolerance = 1)),
         "`em_tolerance` must be a number from 1e-15 to 0.1, not 1"),
    list(quote(mc_standardized(y ~ x1 + x2, data = d, max_iterations = 50)),
         "`max_iterations` and `em_tolerance` set the EM iterations of missing = \"fiml\""),
    list(quote(mc_standardized(fit, em_tolerance = 1e-6)),
         "`max_iterations` and `em_tolerance` set the EM iterations"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("every degenerate variable is refused with its name", {
  d <- missing_frame()
  # x with only its first `count` observed values kept
  seen <- function(x, count) replace(rep(NA_real_, length(x)), which(!is.na(x))[seq_len(count)],
                                     x[which(!is.na(x))[seq_len(count)]])
  cases <- list(
    list(transform(d, x1 = NA_real_), "`x1` has 0 observed values"),
    list(transform(d, x1 = seen(x1, 1)), "`x1` has 1 observed value\\."),
    list(transform(d, x1 = seen(x1, 2)), "`x1` has 2 observed values"),
    list(transform(d, x2 = 4), "`x2` has the same value in every row that observes it"),
    list(transform(d, x1 = seen(x1 * 0 + 2, 50)), "`x1` has the same value"),
    list(transform(d, z1 = seen(z1, 2)), "`z1` has 2 observed values"),
    list(transform(d, y = seen(y, 1)), "`y` has 1 observed value"))
  for (case in cases) {
    expect_error(mc_standardized(y ~ x1 + x2, data = case[[1]], missing = "fiml",
                                 auxiliary = ~ z1),
                 paste0("needs three or more observed values.*", case[[2]]), label = case[[2]])
  }
})

test_that("R-squared is adjusted by its effective sample size under the saturated model", {
  skip_if_not_installed("lavaan")
  d <- missing_frame()
  res <- mc_standardized(y ~ x1 + x2, data = d, missing = "fiml", auxiliary = ~ z1,
                         draws = 2000, seed = 2, level = 0.95)
  z <- as.matrix(d[, c("y", "x1", "x2", "z1")])
  saturated <- lavaan_moments(lavaan_saturated(z), colnames(z))
  # R-squared's gradient in the half-vector of the analysis variables' matrix,
  # by central differences, and its variance from lavaan's and from complete rows
  S <- saturated$sigma[1:3, 1:3]
  rsq <- function(v) {
    s <- unvech(v, 3)
    sum(s[-1, 1] * solve(s[-1, -1], s[-1, 1])) / s[1, 1]
  }
  v <- vech(S)
  gradient <- vapply(seq_along(v), function(j) {
    h <- 1e-6 * abs(v[j])
    (rsq(replace(v, j, v[j] + h)) - rsq(replace(v, j, v[j] - h))) / (2 * h)
  }, numeric(1))
  n <- res$n
  pairs <- vech_pairs(3)
  a <- pairs[, 1]
  b <- pairs[, 2]
  complete <- (S[a, a] * S[b, b] + S[a, b] * S[b, a]) / n
  restricted <- analysis_positions(4, 1:3)[1:6]
  fiml <- saturated$vcov[restricted, restricted]
  expected <- n * sum(gradient * complete %*% gradient) / sum(gradient * fiml %*% gradient)
  expect_equal(res$missing_data$effective_n, expected, tolerance = 1e-5)
  expect_lt(res$missing_data$effective_n, 0.95 * n)
  # the draws, glance() and the table adjust by it
  raw <- standardized_statistics(res$standardization, res$vech)[, 3]
  expect_equal(unname(res$draws[, "rsq"]), adjusted_rsq(raw, expected, 2), tolerance = 1e-6)
  adjusted <- 1 - (1 - coef(res)[["rsq"]]) * (expected - 1) / (expected - 3)
  expect_equal(glance(res)$adj.r.squared, adjusted, tolerance = 1e-6)
  rows <- as.data.frame(mc_table(res))
  expect_equal(rows$estimate[rows$group == "adjusted R-squared"], adjusted, tolerance = 1e-6)
  # complete data: n itself
  complete_res <- mc_standardized(stats::lm(mpg ~ wt + hp, mtcars), missing = "fiml",
                                  draws = 200, seed = 1, level = 0.9)
  expect_equal(complete_res$missing_data$effective_n, 32, tolerance = 1e-8)
})

# y, x1, x2 and `auxiliaries` auxiliary variables, a tenth of every
# variable's values missing.
many_auxiliaries <- function(n, auxiliaries, seed = 1) {
  set.seed(seed)
  d <- 3 + auxiliaries
  x <- matrix(stats::rnorm(n * d), n) %*% chol(0.3 + 0.7 * diag(d))
  x[matrix(stats::runif(n * d) < 0.1, n)] <- NA
  x <- as.data.frame(x)
  names(x) <- c("y", "x1", "x2", paste0("z", seq_len(auxiliaries)))
  list(data = x, auxiliary = stats::reformulate(paste0("z", seq_len(auxiliaries))))
}

test_that("many auxiliaries: a time limit ends the call promptly, and the cost check counts them", {
  skip_on_cran()
  case <- many_auxiliaries(400, 100)
  call <- quote(mc_standardized(y ~ x1 + x2, data = case$data, missing = "fiml",
                                auxiliary = case$auxiliary, draws = 1000, seed = 1))
  on.exit(setTimeLimit())
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 1, transient = TRUE)
  expect_error(eval(call), "reached elapsed time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, 3)
  # the saturated model of 103 variables is what costs
  expect_gt(call_cost(2, 400, 1000, saturated = list(variables = 103, patterns = 400))$flops,
            100 * call_cost(2, 400, 1000)$flops)
  old <- options(sorvat.max_seconds = 1)
  on.exit(options(old), add = TRUE)
  # its 3.9e11 operations take about 40 seconds at 1e10 a second
  expect_error(at_rate(1e10, eval(call)), paste("missing = \"fiml\" with k = 2 regressors and 100 auxiliary",
                                 "variables would take about .* saturated model of 103 variables",
                                 "has 5,459 parameters"))
  # and 20 auxiliaries take a fraction of a second
  few <- many_auxiliaries(400, 20)
  seconds <- system.time(mc_standardized(y ~ x1 + x2, data = few$data, missing = "fiml",
                                         auxiliary = few$auxiliary, seed = 1))[["elapsed"]]
  expect_lt(seconds, 5)
})
