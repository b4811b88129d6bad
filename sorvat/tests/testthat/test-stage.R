# Every analysis on the draws goes through one stage: the public calls
# leave the session's options as they were, at every step, and each result
# is built by one call of its constructor, from one pass over its draws'
# quantiles.

stage_data <- mediation_data()
stage_result <- mc_standardized(lm(y ~ m + x, data = stage_data), draws = 500, seed = 1)

# A call of every public function that makes a result, or reads one.
stage_calls <- list(
  lm = function() mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 500, seed = 1),
  formula = function() mc_standardized(y ~ m + x, data = stage_data, draws = 500, seed = 1),
  refit = function() {
    mc_standardized(lm(mpg ~ wt * hp, data = mtcars), standardize = "refit", draws = 500,
                    seed = 1)
  },
  fiml = function() {
    d <- stage_data
    d$y[1:30] <- NA
    mc_standardized(y ~ m + x, data = d, missing = "fiml", draws = 500, seed = 1)
  },
  clusters = function() {
    mc_standardized(y ~ m + x, data = transform(stage_data, g = rep(1:15, each = 10)),
                    cluster = ~g, draws = 500, seed = 1)
  },
  matrix = function() mc_standardized(cov(mtcars[, c("mpg", "wt", "hp")]), n = 32, draws = 500,
                                      seed = 1),
  pooled = function() {
    mc_standardized(list(lm(y ~ m + x, data = stage_data),
                         lm(y ~ m + x, data = transform(stage_data, y = y + 0.01 * x))),
                    draws = 500, seed = 1)
  },
  paths = function() mc_paths(list(m ~ x, y ~ m + x), data = stage_data, draws = 500, seed = 1),
  moderation = function() {
    mc_moderation(lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp", draws = 500, seed = 1)
  },
  differences = function() mc_differences(stage_result),
  delta_rsq = function() mc_delta_rsq(stage_result),
  dominance = function() mc_dominance(stage_result),
  relative_weights = function() mc_relative_weights(stage_result),
  fun = function() mc_function(stage_result, function(s) s[1, 2]),
  update = function() update(stage_result, draws = 400),
  print = function() utils::capture.output(print(stage_result), print(summary(stage_result))),
  tidy = function() list(tidy(stage_result, conf.int = TRUE), glance(stage_result),
                         confint(stage_result, level = 0.9)),
  table = function() mc_table(stage_result),
  plot = function() {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(stage_result)
  }
)

# Counts the calls of the package's internal function `name` while `expr`
# runs, and keeps the options in force at each (`options`).
counting_calls <- function(name, expr) {
  calls <- 0
  seen <- list()
  record <- function() {
    calls <<- calls + 1
    seen[[calls]] <<- options()
  }
  suppressMessages(trace(name, where = asNamespace("sorvat"), print = FALSE,
                         tracer = bquote(.(record)())))
  on.exit(suppressMessages(untrace(name, where = asNamespace("sorvat"))))
  force(expr)
  list(calls = calls, options = seen)
}

test_that("the session's options are the same before, during and after every call", {
  for (name in names(stage_calls)) {
    before <- options()
    # the draws and the result are made with the caller's options in force
    drawn <- counting_calls("sample_estimation", built <- counting_calls(
      "new_mc_standardized", stage_calls[[name]]()))
    for (during in c(drawn$options, built$options)) {
      expect_identical(during, before, label = paste("options during", name))
    }
    expect_identical(options(), before, label = paste("options after", name))
  }
})

test_that("every result is built by one call of the constructor", {
  makes <- setdiff(names(stage_calls), c("print", "tidy", "table", "plot"))
  for (name in makes) {
    counted <- counting_calls("new_mc_standardized", stage_calls[[name]]())
    expect_identical(counted$calls, 1, label = paste("constructor calls of", name))
  }
})

test_that("a result's draws pass through the quantiles once", {
  # no observation decides a slope here, so no comparison is drawn; the
  # Johnson-Neyman search of a moderation has quantile passes of its own
  for (name in c("formula", "fiml", "paths", "differences", "dominance", "fun")) {
    counted <- counting_calls("draw_quantiles", stage_calls[[name]]())
    expect_identical(counted$calls, 1, label = paste("quantile passes of", name))
  }
})

test_that("a derived analysis raises only the warnings about its own statistics", {
  # 300 draws leave too few in the tails of a 99% interval: a warning for
  # the statistics reported, and none made for the joint regression's
  calls <- list(
    paths = function() mc_paths(list(m ~ x, y ~ m + x), data = stage_data, draws = 300,
                                seed = 1, level = 0.99),
    moderation = function() mc_moderation(lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp",
                                          draws = 300, seed = 1, level = 0.99))
  for (name in names(calls)) {
    caught <- character(0)
    counted <- withCallingHandlers(
      counting_calls("warn_statistics", calls[[name]]()),
      sorvat_statistic_warning = function(w) {
        caught <<- c(caught, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_length(caught, 1)
    expect_match(caught, "^with 300 draws each tail of the 99% interval")
    expect_equal(counted$calls, length(caught), label = paste("warnings raised by", name))
  }
})

test_that("an analysis passes its arguments for the draws on as the method takes them", {
  d <- stage_data
  d$w <- rep(1:3, 50)
  # weights and a subset written as for lm(), evaluated in the data
  weighted <- mc_paths(list(m ~ x, y ~ m + x), data = d, weights = w, subset = x > -1,
                       draws = 500, seed = 1)
  direct <- mc_standardized(y ~ x + m, data = d, weights = w, subset = x > -1, draws = 500,
                            seed = 1)
  expect_identical(weighted$vech, direct$vech)
  expect_identical(weighted$n, sum(d$x > -1))
  expect_error(mc_paths(list(m ~ x, y ~ m + x), data = d, formula = y ~ x),
               "^`formula` does not apply to a formula\\.$")
  expect_error(mc_paths(list(m ~ x, y ~ m + x), data = d, bogus = 1),
               "^unknown argument `bogus` to mc_standardized\\(\\) for a formula\\.$")
  fit <- lm(mpg ~ wt * hp, data = mtcars)
  expect_error(mc_moderation(fit, "wt", "hp", weights = carb),
               "^`weights` does not apply to an lm fit\\.$")
  expect_error(mc_moderation(fit, "wt", "hp", NULL, 3), "unnamed argument")
})

# The statistics a path model of one equation and mc_standardized() of the
# equation both give, row for row: each slope, the direct and total
# effects (which in standard deviations are the slopes) and R-squared.
shared_statistics <- function(path, direct) {
  outcome <- direct$outcome
  regressors <- direct$regressors
  wanted <- data.frame(
    kind = rep(c("betastar", "direct", "total", "rsq"), c(rep(length(regressors), 3), 1)),
    term = c(paste(outcome, "~", regressors), rep(paste(regressors, "->", outcome), 2), outcome))
  rows <- match(paste(wanted$kind, wanted$term), paste(path$labels$kind, path$labels$term))
  list(path = path$table[rows, , drop = FALSE],
       direct = direct$table[c(rep(paste("betastar", regressors), 3), "rsq"), , drop = FALSE])
}

test_that("a path model of one equation gives mc_standardized()'s statistics under every type", {
  d <- transform(stage_data, g = rep(1:15, each = 10))
  for (type in names(sorvat:::estimators)) {
    cluster <- if (sorvat:::estimators[[type]]$clustered) ~g
    path <- mc_paths(list(y ~ x + m), data = d, type = type, cluster = cluster, draws = 400,
                     seed = 3)
    direct <- mc_standardized(y ~ x + m, data = d, type = type, cluster = cluster, draws = 400,
                              seed = 3)
    shared <- shared_statistics(path, direct)
    expect_false(anyNA(shared$path))
    expect_equal(unname(shared$path), unname(shared$direct), tolerance = 1e-12,
                 label = paste("the path model's table under", type))
  }
})

test_that("under missing = \"fiml\" a path model of one equation adjusts R-squared as mc_standardized() does", {
  set.seed(1)
  d <- data.frame(x = rnorm(200))
  d$y <- 0.5 * d$x + rnorm(200)
  d$y[sample(200, 60)] <- NA
  d$g <- rep(1:20, each = 10)
  for (type in c("hc4", "hc3", "hc0", "normal", "cr1", "cr0")) {
    cluster <- if (sorvat:::estimators[[type]]$clustered) ~g
    path <- mc_paths(list(y ~ x), data = d, missing = "fiml", type = type, cluster = cluster,
                     draws = 2000, seed = 1)
    direct <- mc_standardized(y ~ x, data = d, missing = "fiml", type = type, cluster = cluster,
                              draws = 2000, seed = 1)
    # the effective sample size of R-squared, below the 200 rows
    expect_lt(direct$standardization$rsq_n, 200)
    shared <- shared_statistics(path, direct)
    expect_equal(unname(shared$path), unname(shared$direct), tolerance = 1e-12,
                 label = paste("the path model's table under FIML and", type))
  }
})
