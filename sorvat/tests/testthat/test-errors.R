# Inputs that cannot serve: each gets an error that names the argument and
# says what is wrong, before any draw.

fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
res <- mc_standardized(fit, draws = 2000, seed = 1, level = 0.95)
S <- stats::cov(mtcars[, c("mpg", "wt", "hp")])
with_names <- function(S, names) structure(S, dimnames = list(names, names))
no_fitted <- fit
no_fitted$fitted.values <- NULL
no_residuals <- fit
no_residuals$residuals <- NULL
overflowed <- fit
overflowed$coefficients[["wt"]] <- NaN
# every row misses the outcome or a regressor
disjoint <- data.frame(y = c(1, NA, 3, NA, 5, NA), x1 = c(NA, 2, NA, 4, NA, 6), x2 = 1:6)
as_text <- function(S) matrix(format(S[1, 2, ]), ncol = 1, dimnames = list(NULL, "cov"))
# two values on the sample covariance matrix, then one on each draw
changing_length <- function() {
  calls <- 0
  function(S) {
    calls <<- calls + 1
    if (calls == 1) c(a = 1, b = 2) else 1
  }
}

test_that("bad inputs get errors that name the argument and the problem", {
  types <- paste0("\"", c("hc4", "hc3", "hc0", "hc1", "hc2", "hc4m", "hc5", "adf", "normal",
                          "cr2", "cr0", "cr1"), "\"", collapse = ", ")
  cases <- list(
    # the covariance type
    list(quote(mc_standardized(fit, type = "bootstrap")),
         paste0("`type` must be one of ", types, ", not \"bootstrap\".")),
    list(quote(mc_standardized(fit, type = NULL)), "`type` must be one of .*, not NULL\\."),
    list(quote(mc_standardized(fit, type = c("hc3", "hc4"))), "`type` must be one of .*, not a character of length 2\\."),
    list(quote(mc_standardized(fit, type = "hc")), "`type` must be one of .*, not \"hc\"\\."),
    list(quote(mc_standardized(S, n = 32, type = NA)), "`type` must be one of .*, not NA\\."),
    list(quote(mc_standardized(mpg ~ wt, data = mtcars, type = 3)), "`type` must be one of .*, not 3\\."),
    list(quote(mc_standardized(list(fit, fit), type = "")), "`type` must be one of .*, not \"\"\\."),
    # the outcome and the formula
    list(quote(mc_standardized(factor(cyl) ~ wt, data = mtcars)),
         "the outcome `factor\\(cyl\\)` is a factor; standardized regression statistics need a numeric outcome."),
    list(quote(mc_standardized(suppressWarnings(stats::lm(factor(cyl) ~ wt, data = mtcars)))),
         "the outcome `factor\\(cyl\\)` is a factor"),
    list(quote(mc_standardized(name ~ wt, data = transform(mtcars, name = rownames(mtcars)))),
         "the outcome `name` is text"),
    list(quote(mc_standardized(~ wt + hp, data = mtcars)),
         "`object` must be a two-sided formula, outcome ~ regressors; ~wt \\+ hp has no outcome\\."),
    # the names of a covariance matrix
    list(quote(mc_standardized(with_names(S, c("y", "x", "x")), n = 32)),
         "names of the variables of `object` must be distinct and not empty or NA \\(or absent\\); they are \"y\", \"x\", \"x\"\\."),
    list(quote(mc_standardized(with_names(S, c("y", NA, "z")), n = 32)), "they are \"y\", NA, \"z\"\\."),
    list(quote(mc_standardized(with_names(S, c("y", "", "z")), n = 32)), "they are \"y\", \"\", \"z\"\\."),
    list(quote(mc_standardized(structure(S, dimnames = list(c("a", "b", "c"), c("a", "c", "b"))), n = 32)),
         "the row and column names of `object` differ"),
    # pairs and terms of the derived statistics
    list(quote(mc_differences(res, pairs = list(c("wt", "hp"), c("wt", "hp")))),
         "`pairs` gives the pair wt, hp more than once."),
    list(quote(mc_differences(res, pairs = matrix(character(0), 0, 2))),
         "`pairs` must give pairs of two different regressors.*; it holds none\\."),
    list(quote(mc_delta_rsq(res, terms = list(a = "wt", a = "hp"))),
         "`terms` must name each block once; it has the name `a` more than once."),
    list(quote(mc_delta_rsq(res, terms = stats::setNames(list("wt", "hp"), c("a", NA)))),
         "`terms` must be a named list"),
    # choosing statistics
    list(quote(confint(res, character(0))),
         "`parm` must name at least one of the statistics among .*; it is empty \\(a character of length 0\\)\\."),
    list(quote(confint(res, numeric(0))), "`parm` must name at least one of the statistics"),
    list(quote(plot(res, which = character(0))), "`which` must name at least one of the statistics"),
    list(quote(plot(res, which = "speed")), "`which` must name statistics among"),
    # printing
    list(quote(print(res, digits = NA)), "`digits` must be a whole number from 1 to 15, not NA."),
    list(quote(print(res, digits = 0)), "`digits` must be a whole number from 1 to 15, not 0."),
    list(quote(print(summary(res), digits = "3")),
         "`digits` must be a whole number from 1 to 15, not \"3\"."),
    # text shows as text, a matrix by its shape
    list(quote(mc_standardized(fit, draws = "100")), "`draws` must be .*, not \"100\"\\.$"),
    list(quote(mc_standardized(fit, level = "0.9")), "not \"0.9\"\\.$"),
    list(quote(mc_standardized(fit, seed = matrix("a", 2, 3))), "not a character matrix of 2 x 3\\.$"),
    # levels whose tails no number of draws can fill
    list(quote(mc_standardized(fit, level = 1 - 1e-12)),
         "`level` = 0.999999999999 leaves a share of 5e-13 of the draws in each tail, which no number of draws \\(at most 2\\^31 - 1\\) fills"),
    list(quote(confint(res, level = 1 - 1e-12)), "`level` = 0.999999999999 leaves"),
    list(quote(confint(res, level = c(0.9, 0.95))), "`level` must be a single number strictly between 0 and 1, not 0.90, 0.95\\."),
    list(quote(tidy(res, conf.int = TRUE, conf.level = 1)), "`conf.level` must be a single number strictly between 0 and 1, not 1."),
    list(quote(tidy(res, conf.int = NA)), "`conf.int` must be TRUE or FALSE, not NA."),
    list(quote(glance(res, conf.level = 1 - 1e-12)), "`conf.level` = 0.999999999999 leaves"),
    # fits that lost what the estimation reads
    list(quote(mc_standardized(no_fitted)),
         "`object` has no fitted.values of the length of its data; the outcome is recovered from its fitted values and residuals"),
    list(quote(mc_standardized(no_residuals)), "`object` has no residuals of the length of its data"),
    list(quote(mc_standardized(list(fit, no_residuals))),
         "fit 2 of the imputations: `object` has no residuals"),
    list(quote(mc_standardized(overflowed)),
         "lm\\(\\) gave coefficients that are not finite \\(wt\\): its arithmetic overflowed"),
    list(quote(mc_standardized(stats::lm(mpg ~ wt + hp, data = transform(mtcars, mpg = mpg * 1e300, wt = wt * 1e-150)))),
         "lm\\(\\) gave coefficients that are not finite \\(\\(Intercept\\), wt\\)"),
    # what lm() says of a model it cannot fit, with what it arose in
    list(quote(mc_standardized(mpg ~ wt + nothere, data = mtcars)),
         "^lm\\(\\) could not fit the model to `data`: object 'nothere' not found$"),
    list(quote(mc_standardized(mpg ~ wt, data = mtcars, weights = -disp)),
         "^lm\\(\\) could not fit the model to `data`: missing or negative weights not allowed$"),
    # a glm is refused as such, before its working weights are read
    list(quote(mc_standardized(stats::glm(am ~ wt + hp, binomial, mtcars), missing = "fiml")),
         "^`object` is a glm fit; only ordinary least squares is supported\\.$"),
    # the settings of missing values do not apply to a covariance matrix
    list(quote(mc_standardized(S, n = 32, max_iterations = 3)),
         "^`max_iterations` does not apply to a covariance matrix\\.$"),
    list(quote(format(mc_table(mc_paths(list(mpg ~ wt, qsec ~ mpg + wt), data = mtcars,
                                        draws = 500, seed = 1)), digits = 0)),
         "`digits` must be a whole number from 1 to 15, not 0."),
    # mediation and moderation without what they need
    list(quote(mc_moderation(stats::lm(mpg ~ wt * hp, data = mtcars), "wt")),
         "^give the focal regressor `x` and the moderator `z` by name"),
    list(quote(mc_paths(y ~ x, data = mtcars)), "^the model's variables `x`, `y` are not in `data`\\.$"),
    # data with no complete row
    list(quote(mc_standardized(y ~ x1 + x2, data = disjoint)),
         "^`data` has no row in which the outcome and every regressor are observed, so missing = \"listwise\" \\(the default\\) leaves nothing to fit\\. Use missing = \"fiml\""),
    # update() with a second argument that is no formula
    list(quote(update(res, 2)),
         "^`formula\\.` must be a formula of the changes to the model, such as \\. ~ \\. \\+ x3, not 2; other arguments are changed by name"),
    # a function of the draws that returns text
    list(quote(mc_function(res, as_text, vectorised = TRUE)),
         "^`fun` must return a numeric vector; on the sample covariance matrix it returned the text \"[-0-9.]+\"\\.$"),
    list(quote(mc_function(res, function(S) format(S[1, 2]))),
         "it returned the text \"[-0-9.]+\"\\.$"),
    # a covariance matrix: each way of being wrong in words of its own
    list(quote(mc_standardized(matrix(1), n = 10)), "^`object` is 1 x 1, the variance of one variable"),
    list(quote(mc_standardized(matrix("1", 2, 2), n = 10)),
         "^`object` must be a numeric covariance or correlation matrix, not a character matrix of 2 x 2 \\(text"),
    list(quote(mc_standardized(matrix(c(1, NA, NA, 1), 2), n = 10)),
         "^`object` is missing \\(NA\\) in row 2, column 1 \\(and 1 more cells\\)"),
    list(quote(mc_standardized(matrix(c(1, 0, 0, Inf), 2), n = 10)),
         "^`object` is not finite in row 2, column 2: a covariance matrix needs"),
    list(quote(mc_standardized(diag(c(2, 1, -3)), n = 32)),
         "^`object` is not positive definite: the variance of `x2` is -3, below 0\\.$"),
    list(quote(mc_standardized(diag(c(2, 0, 1)), n = 32)),
         "^`object` is not positive definite: the variance of `x1` is 0 \\(a constant, which cannot be a regressor\\)\\.$"),
    list(quote(mc_standardized(matrix(c(1, 0.2, 0.2, 0.2, 1, 1.5, 0.2, 1.5, 1), 3), n = 32)),
         "^`object` is not positive definite: the covariance of `x1` and `x2` gives them a correlation of 1.5, beyond 1"),
    list(quote(mc_standardized(matrix(c(4, -5, -5, 4), 2), n = 32)),
         "^`object` is not positive definite: the covariance of `y` and `x1` gives them a correlation of -1.25, beyond 1 in magnitude"),
    list(quote(mc_standardized(stats::cov(transform(mtcars[, c("mpg", "wt", "hp")], twice = 2 * wt)), n = 32)),
         "^`object` is not positive definite: `twice` is a linear function of `wt`, `hp` \\(perfectly collinear\\)"),
    # a value of the data named by variable and row
    list(quote(mc_standardized(Ozone ~ Wind + Temp, data = transform(airquality, Wind = replace(Wind, 3, -Inf)),
                               missing = "fiml")),
         "^`Wind` is -Inf in row 3; missing = \"fiml\" takes NA for a missing value"),
    list(quote(mc_standardized(Ozone ~ Wind, data = transform(airquality, Wind = Wind / 0 * (Day > 29)),
                               missing = "fiml")),
         "^`Wind` is Inf in row 30 \\(and 7 more cells are infinite\\)"),
    # moderation standardizes before the product, which FIML cannot
    list(quote(mc_moderation(stats::lm(Ozone ~ Temp * Wind, airquality), "Temp", "Wind", missing = "fiml")),
         "^mc_moderation\\(\\) does not take missing = \"fiml\": its simple slopes standardize x and z"),
    # a factor is shown as its level, not its code
    list(quote(mc_standardized(fit, level = factor("0.9"))),
         "not a factor of level \"0.9\" \\(give the value itself, not a factor\\)\\.$"),
    list(quote(mc_standardized(fit, type = factor("hc3"))), "not a factor of level \"hc3\""),
    list(quote(mc_paths(list(qsec ~ wt, mpg ~ qsec + wt), data = mtcars, proportion = factor(TRUE))),
         "^`proportion` must be TRUE or FALSE, not a factor of level \"TRUE\""),
    # a path model's outcome that is a function of several variables
    list(quote(mc_paths(list(I(mpg/wt) ~ qsec), data = mtcars)),
         "^equation 1 of `model` \\(I\\(mpg/wt\\) ~ qsec\\) has I\\(mpg/wt\\) as its outcome; an outcome is one variable, as it is or transformed \\(log\\(y\\)\\): make it a column first \\(data\\$I_mpg_wt <- I\\(mpg/wt\\)\\)"),
    # one of a count in the singular
    list(quote(mc_standardized(mpg ~ wt, data = mtcars, cluster = rep(1, 32))), "^with 1 cluster the CR2"),
    list(quote(mc_function(res, changing_length())), "^`fun` returned 1 value on draw 1 but 2 on the sample")
  )
  # plots, should one be drawn, go nowhere
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  set.seed(1)
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)[1]
    before <- .Random.seed
    e <- condition_of(eval(case[[1]]))
    expect_false(is.null(e), label = paste(label, "fails"))
    if (!is.null(e)) expect_match(conditionMessage(e), case[[2]], label = label)
    # refused before any draw
    expect_identical(.Random.seed, before, label = label)
  }
})

test_that("choices are taken in any case, as other packages spell them", {
  for (type in c("HC3", "Hc4m", "ADF", "Normal")) {
    expect_identical(mc_standardized(fit, type = type, draws = 400, seed = 1)$draws,
                     mc_standardized(fit, type = tolower(type), draws = 400, seed = 1)$draws)
  }
  clustered <- mc_standardized(weight ~ Time, data = ChickWeight, cluster = ~ Chick,
                               type = "CR1", draws = 400, seed = 1)
  expect_identical(clustered$type, "cr1")
  expect_identical(mc_standardized(fit, standardize = "Refit", draws = 400, seed = 1)$standardization$kind,
                   "refit")
  expect_identical(mc_delta_rsq(res, type = "ii")$draws, mc_delta_rsq(res, type = "II")$draws)
  # a start that fits two choices in any case stays refused
  expect_error(mc_standardized(fit, type = "HC"), "`type` must be one of", fixed = TRUE)
})

test_that("the levels at the edge are still served", {
  expect_identical(sorvat:::check_level(1 - 1e-8), 1 - 1e-8)
  # 2^31 - 1 draws put 5.4 in each tail of this one, too few for a bound
  expect_error(sorvat:::check_level(1 - 5e-9), "`level` = 0.999999995 leaves a share of 2.5e-09")
  expect_warning(ci <- confint(res, "rsq", level = 1 - 1e-8), "needs at least 19999999")
  expect_true(all(is.finite(ci)))
  expect_identical(colnames(ci), c("0.0000005 %", "99.9999995 %"))
})

test_that("an outcome without standardized statistics is refused, by every route", {
  set.seed(1)
  X <- matrix(stats::rnorm(150), 50)
  constant <- data.frame(x1 = X[, 1], x2 = X[, 2], x3 = X[, 3], y = 1)
  # exact: y = 2 x1 - x2, and a fit exact to rounding far from zero
  exact <- transform(constant, y = 2 * x1 - x2)
  shifted <- transform(constant, y = 1e6 + x1 + 1e-7 * x2)
  # residuals of 1e-6 where the outcome's SD is 200 (a variance share of
  # 2.5e-17, below one unit in the last place), and an exact fit 1e10 from
  # zero (a share of 1e-11 from rounding alone)
  noisy <- transform(constant, y = 200 * x1 - 100 * x2 + 1e-6 * x3)
  far <- transform(constant, y = 1e10 + 2 * x1 - x2)
  exact_missing <- exact
  exact_missing$x1[1:5] <- NA
  exact_missing$y[6:8] <- NA
  with_missing <- constant
  with_missing$x1[1:5] <- NA
  S_constant <- stats::cov(constant)
  S_exact <- stats::cov(exact)
  is_constant <- "^the outcome `y` (of equation [0-9] )?is constant \\(1 in all 50 rows used\\): it has no variance"
  is_perfect <- "the regressors fit the outcome `y` perfectly: the variance of its residuals is [0-9.e-]+ of its own"
  cases <- list(
    list(quote(mc_standardized(y ~ x1 + x2 + x3, data = constant)), is_constant),
    list(quote(mc_standardized(stats::lm(y ~ x1 + x2 + x3, data = constant))), is_constant),
    # without the model frame, the outcome is read from fitted values and residuals
    list(quote(mc_standardized(stats::lm(y ~ x1 + x2 + x3, data = constant, model = FALSE))),
         is_constant),
    list(quote(mc_standardized(y ~ x1, data = constant, weights = x2^2)), is_constant),
    list(quote(mc_standardized(y ~ x1 + x2 + x3, data = with_missing, missing = "fiml")),
         is_constant),
    list(quote(mc_standardized(list(stats::lm(y ~ x1, data = constant),
                                    stats::lm(y ~ x1, data = constant)))),
         paste0("^fit 1 of the imputations: ", substring(is_constant, 2))),
    list(quote(mc_standardized(S_constant, n = 50, outcome = "y")),
         "^the outcome `y` has variance 0 in `object`: it is constant"),
    list(quote(mc_paths(list(y ~ x1, x2 ~ y), data = constant)), is_constant),
    list(quote(mc_paths(list(x1 ~ x2, y ~ x1), data = constant)), is_constant),
    list(quote(mc_moderation(stats::lm(y ~ x1 * x2, data = constant), x = "x1", z = "x2")),
         is_constant),
    list(quote(mc_standardized(y ~ x1 + x2 + x3, data = exact)), is_perfect),
    list(quote(mc_standardized(y ~ x1 + x2 + x3, data = exact_missing, missing = "fiml")),
         is_perfect),
    list(quote(mc_standardized(stats::lm(y ~ x1 + x2, data = exact, model = FALSE))), is_perfect),
    list(quote(mc_standardized(y ~ x1 + x2, data = shifted)), is_perfect),
    list(quote(mc_standardized(y ~ x1 + x2, data = noisy)), is_perfect),
    list(quote(mc_standardized(y ~ x1 + x2, data = far)), is_perfect),
    list(quote(mc_standardized(S_exact, n = 50, outcome = "y")),
         "^`object` is not positive definite: the regressors explain the outcome `y` perfectly")
  )
  for (case in cases) {
    for (type in c("hc4", "normal", "hc0", "adf")) {
      call <- case[[1]]
      # a matrix has only type = "normal"
      if (!is.name(call[[2]])) call$type <- type else if (type != "normal") next
      label <- paste(deparse(call, width.cutoff = 500L)[1], type)
      e <- condition_of(eval(call))
      expect_false(is.null(e), label = paste(label, "fails"))
      if (!is.null(e)) expect_match(conditionMessage(e), case[[2]], label = label)
    }
  }
  # an outcome close to an exact fit is still served, and one far from zero
  # whose residuals are small beside its mean but not beside its spread
  near <- transform(constant, y = 2 * x1 - x2 + 1e-3 * x3)
  # (a residual variance 1e-4 of the outcome's, 1e-18 of its mean square)
  offset <- transform(constant, y = 1e7 + x1 + 0.01 * x3)
  for (served in list(list(near, 1e-10), list(offset, 1e-8))) {
    res <- mc_standardized(y ~ x1 + x2, data = served[[1]], draws = 500, seed = 1, type = "normal")
    expect_equal(unname(coef(res)[["rsq"]]),
                 summary(stats::lm(y ~ x1 + x2, served[[1]]))$r.squared, tolerance = served[[2]])
  }
})
