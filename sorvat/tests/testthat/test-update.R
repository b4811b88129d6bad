# update() of results, and statistics selected by their kind.

test_that("update() changes the formula, the data, the type, for formulas and fits", {
  settings <- list(draws = 400, seed = 5, level = 0.9)
  run <- function(object, ...) do.call(mc_standardized, c(list(object, ...), settings))
  by_formula <- mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 400, seed = 5, level = 0.9)
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  by_fit <- mc_standardized(fit, draws = 400, seed = 5, level = 0.9)
  wider <- run(mpg ~ wt + hp + qsec, data = mtcars)
  fewer <- run(mpg ~ wt + hp, data = subset(mtcars, cyl > 4))
  cases <- list(
    list(got = update(by_formula, . ~ . + qsec), expected = wider),
    list(got = update(by_fit, . ~ . + qsec), expected = wider),
    list(got = update(by_formula, data = subset(mtcars, cyl > 4)), expected = fewer),
    list(got = update(by_fit, data = subset(mtcars, cyl > 4)), expected = fewer),
    list(got = update(by_formula, type = "hc3"), expected = run(fit, type = "hc3")),
    list(got = update(by_fit, . ~ . - hp, type = "normal"),
         expected = run(mpg ~ wt, data = mtcars, type = "normal")),
    list(got = update(by_formula, weights = disp),
         expected = mc_standardized(mpg ~ wt + hp, data = mtcars, weights = disp, draws = 400,
                                    seed = 5, level = 0.9))
  )
  for (i in seq_along(cases)) {
    expect_identical(confint_all(cases[[i]]$got), confint_all(cases[[i]]$expected), label = i)
    expect_identical(cases[[i]]$got$regressors, cases[[i]]$expected$regressors)
  }
  expect_identical(update(by_formula)$draws, by_formula$draws)
  call <- update(by_fit, type = "hc3", evaluate = FALSE)
  expect_identical(call[[1]], quote(sorvat::mc_standardized))
  expect_identical(call$type, "hc3")
})

test_that("update() of derived results changes their own arguments", {
  inter <- mc_standardized(stats::lm(mpg ~ wt * hp, data = mtcars), draws = 400, seed = 5,
                           level = 0.9)
  three <- suppressWarnings(mc_delta_rsq(inter, type = "III"))
  expect_identical(update(three, type = "II")$draws, mc_delta_rsq(inter, type = "II")$draws)
  pair <- mc_differences(inter, pairs = c("wt", "hp"))
  expect_identical(update(pair, pairs = c("hp", "wt:hp"))$draws,
                   mc_differences(inter, pairs = c("hp", "wt:hp"))$draws)
  S <- stats::cov(mtcars[, c("mpg", "wt", "hp")])
  from_matrix <- mc_standardized(S, n = 32, draws = 400, seed = 5, level = 0.9)
  expect_identical(update(from_matrix, n = 40)$draws,
                   mc_standardized(S, n = 40, draws = 400, seed = 5, level = 0.9)$draws)
  cases <- list(
    list(expr = quote(update(three, . ~ . + qsec)), msg = "a new formula applies to results of mc_standardized(); this result comes from mc_delta_rsq()"),
    list(expr = quote(update(from_matrix, . ~ . + qsec)), msg = "a new formula needs a result of mc_standardized() on a formula or an lm fit"),
    list(expr = quote(update(inter, . ~ ., "hc3")), msg = "update() needs the arguments it changes named."),
    list(expr = quote(update(structure(list(call = quote(f(x))), class = "mc_standardized"),
                             type = "hc3")), msg = "`object` must be a result of one of")
  )
  for (case in cases) expect_error(eval(case$expr), case$msg, fixed = TRUE)
})

test_that("update() works on a result made through sorvat:: without attaching the package", {
  skip_on_cran()
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "fit <- lm(mpg ~ wt + hp, data = mtcars)",
    "res <- sorvat::mc_standardized(fit, draws = 400, seed = 5, level = 0.9)",
    "wider <- update(res, . ~ . + qsec)",
    "hc3 <- update(res, type = 'hc3')",
    "stopifnot(!'package:sorvat' %in% search())",
    "cat(format(c(coef(wider), confint(hc3)), digits = 15), sep = '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
  wider <- mc_standardized(fit, draws = 400, seed = 5, level = 0.9)
  hc3 <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), type = "hc3", draws = 400,
                         seed = 5, level = 0.9)
  expect_equal(as.numeric(out), c(unname(coef(wider)), unname(c(confint(hc3)))),
               tolerance = 1e-12)
})

test_that("confint() and plot() select every statistic of a kind", {
  res <- mc_standardized(stats::lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 400, seed = 5,
                         level = 0.9)
  for (kind in c("betastar", "spcor", "pcorsq", "rsq")) {
    expected <- rownames(res$labels)[res$labels$kind == kind]
    expect_identical(rownames(confint(res, kind)), expected, label = kind)
  }
  # a term's name still stands for its statistics, and kinds mix with names
  expect_identical(rownames(confint(res, c("betastar", "rsq", "spcor wt"))),
                   c("betastar wt", "betastar hp", "betastar qsec", "rsq", "spcor wt"))
  expect_error(confint(res, "beta"), "a kind of statistic", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(res, which = "pcorsq"))
  expect_invisible(plot(res, type = "hist", which = "betastar"))
  expect_identical(sorvat:::select_statistics(res, "pcorsq")$columns, 8:10)
  expect_identical(rownames(confint(mc_delta_rsq(res), "delta rsq")),
                   paste("delta rsq", c("wt", "hp", "qsec")))
})

test_that("update() of a mids result changes its `formula`, written out in full", {
  skip_if_not_installed("mice")
  imp <- mice::mice(airquality[, 1:4], m = 3, printFlag = FALSE, seed = 5)
  res <- mc_standardized(imp, formula = Ozone ~ Wind, draws = 500, seed = 1, level = 0.95)
  wider <- update(res, formula = Ozone ~ Wind + Temp)
  expect_identical(wider$regressors, c("Wind", "Temp"))
  expect_identical(update(res, formula = Ozone ~ Wind + Temp, evaluate = FALSE)$formula,
                   quote(Ozone ~ Wind + Temp))
  direct <- mc_standardized(imp, formula = Ozone ~ Wind + Temp, draws = 500, seed = 1, level = 0.95)
  expect_identical(confint(wider), confint(direct))
})
