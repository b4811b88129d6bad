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
         "it returned the text \"[-0-9.]+\"\\.$")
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
