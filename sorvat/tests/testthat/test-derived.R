# Differences of slopes, R-squared change per term, functions of the model.

res <- mc_standardized(stats::lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 4000, seed = 1,
                       level = 0.95)

test_that("differences are the differences of the stored draws and estimates", {
  d <- mc_differences(res)
  expect_s3_class(d, "mc_standardized")
  expect_identical(names(coef(d)), c("betastar wt - betastar hp", "betastar wt - betastar qsec",
                                     "betastar hp - betastar qsec"))
  expect_identical(d$draws[, "betastar wt - betastar qsec"],
                   res$draws[, "betastar wt"] - res$draws[, "betastar qsec"])
  expect_identical(coef(d)[["betastar hp - betastar qsec"]],
                   coef(res)[["betastar hp"]] - coef(res)[["betastar qsec"]])
  one <- mc_differences(res, pairs = c("qsec", "wt"))
  expect_identical(names(coef(one)), "betastar qsec - betastar wt")
  two <- mc_differences(res, pairs = list(c("wt", "hp"), c("hp", "qsec")))
  expect_identical(two$labels$term, c("wt - hp", "hp - qsec"))
  expect_identical(mc_differences(res, pairs = rbind(c("wt", "hp")))$draws, d$draws[, 1, drop = FALSE])
  # from a derived result the slopes come from the stored half-vectors
  again <- mc_differences(mc_delta_rsq(res), pairs = c("wt", "hp"))
  expect_equal(again$draws, d$draws[, 1, drop = FALSE], tolerance = 1e-12)
})

test_that("R-squared change per term matches the full and reduced fits", {
  cases <- list(
    list(formula = Sepal.Length ~ Petal.Length + Species, data = iris),
    list(formula = Sepal.Length ~ poly(Petal.Width, 2) + Sepal.Width, data = iris),
    list(formula = mpg ~ wt + hp + qsec, data = mtcars)
  )
  for (case in cases) {
    fit <- stats::lm(case$formula, data = case$data)
    # the adjusted R-squared draws sit below the estimate at n = 32, which is
    # warned about at the level of 0.5; this test is about the estimates
    r <- suppressWarnings(mc_standardized(fit, draws = 500, seed = 2, level = 0.5))
    d <- mc_delta_rsq(r)
    labels <- attr(stats::terms(fit), "term.labels")
    expect_identical(d$labels$term, labels)
    full <- summary(fit)$r.squared
    for (term in labels) {
      reduced <- stats::update(fit, stats::as.formula(paste(". ~ . -", term)))
      expect_equal(coef(d)[[paste("delta rsq", term)]], full - summary(reduced)$r.squared,
                   tolerance = 1e-10, label = term)
    }
  }
  # one-column terms: the squared semipartial correlation, draw by draw, also
  # as the native routine computes it
  d <- mc_delta_rsq(res)
  spcor <- res$draws[, paste("spcor", res$regressors)]
  expect_equal(unname(d$draws), unname(spcor^2), tolerance = 1e-10)
  expect_equal(sorvatkernels::delta_rsq(res$vech, 4, list(1, 2, 3)), unname(spcor^2),
               tolerance = 1e-10)
  from_derived <- mc_delta_rsq(mc_differences(res))
  expect_equal(unname(from_derived$draws), unname(spcor^2), tolerance = 1e-10)
  expect_equal(unname(coef(d)), unname(coef(res)[paste("spcor", res$regressors)]^2),
               tolerance = 1e-10)
})

test_that("blocks of regressors can be given by name or position, also for matrices", {
  by_name <- mc_delta_rsq(res, terms = list(weight = "wt", rest = c("hp", "qsec")))
  by_position <- mc_delta_rsq(res, terms = list(weight = 1, rest = 2:3))
  expect_identical(by_name$draws, by_position$draws)
  expect_identical(names(coef(by_name)), c("delta rsq weight", "delta rsq rest"))
  reduced <- summary(stats::lm(mpg ~ wt, data = mtcars))$r.squared
  expect_equal(coef(by_name)[["delta rsq rest"]], summary(res_fit())$r.squared - reduced,
               tolerance = 1e-10)
  S <- stats::cov(mtcars[, c("mpg", "wt", "hp")])
  from_matrix <- mc_delta_rsq(mc_standardized(S, n = 32, draws = 500, seed = 1, level = 0.5))
  expect_identical(from_matrix$labels$term, c("wt", "hp"))
  bad <- list(list("wt"), list(a = "speed"), list(a = 0), list(a = character(0)), "wt")
  for (terms in bad) {
    expect_error(mc_delta_rsq(res, terms = terms), "`terms` must be a named list", fixed = TRUE)
  }
})

test_that("a function of the covariance matrix reproduces the statistics it computes", {
  slopes <- function(sigma) {
    r <- stats::cov2cor(sigma)
    stats::setNames(solve(r[-1, -1], r[-1, 1]), paste("b", colnames(sigma)[-1]))
  }
  f <- mc_function(res, slopes)
  expect_identical(names(coef(f)), c("b wt", "b hp", "b qsec"))
  expect_equal(unname(f$draws), unname(res$draws[, paste("betastar", res$regressors)]),
               tolerance = 1e-10)
  expect_equal(unname(coef(f)), unname(coef(res)[1:3]), tolerance = 1e-10)
  # the matrices handed over are in the data's units, named, outcome first:
  # the estimate's is the sample covariance matrix, and each draw's is its
  # stored half-vector scaled back
  seen <- list()
  mc_function(res, function(sigma) {
    if (length(seen) < 3) seen[[length(seen) + 1]] <<- sigma
    c(v = sigma[1, 1])
  })
  expect_equal(seen[[1]], res$sigma, tolerance = 1e-12)
  for (i in 1:2) {
    draw <- unvech(res$vech[i, ], 4) * outer(res$scales, res$scales)
    expect_equal(seen[[i + 1]], draw, tolerance = 1e-12, ignore_attr = TRUE)
    expect_identical(dimnames(seen[[i + 1]]), dimnames(res$sigma))
  }
  # values that are not finite are dropped and counted
  some_nan <- mc_function(res, function(sigma) c(x = if (sigma[2, 2] > res$sigma[2, 2]) NaN else 1))
  expect_gt(some_nan$discarded[["unusable"]], 0)
  expect_equal(nrow(some_nan$draws) + some_nan$discarded[["unusable"]], nrow(res$draws))
})

test_that("functions that cannot serve get a clear error", {
  calls <- 0
  cases <- list(
    list(fun = "not a function", msg = "`fun` must be a function"),
    list(fun = function(sigma) stop("boom"), msg = "`fun` failed on the sample covariance matrix: boom"),
    list(fun = function(sigma) "a", msg = "`fun` must return a numeric vector"),
    list(fun = function(sigma) 1, msg = "a distinct name for each element"),
    list(fun = function(sigma) c(a = 1, a = 2), msg = "a distinct name for each element"),
    list(fun = function(sigma) numeric(0), msg = "`fun` must return a numeric vector"),
    list(fun = function(sigma) {
      calls <<- calls + 1
      if (calls == 1) c(a = 1) else c(a = 1, b = 2)
    }, msg = "`fun` returned 2 values on draw 1 but 1 on the sample covariance matrix."),
    list(fun = function(sigma) if (identical(sigma, res$sigma)) c(a = 1) else stop("no"),
         msg = "`fun` failed on draw 1: no")
  )
  for (case in cases) expect_error(mc_function(res, case$fun), case$msg, fixed = TRUE)
  expect_error(mc_function(list(), identity), "`res` must be a result of mc_standardized()",
               fixed = TRUE)
  expect_error(mc_differences(res, pairs = c("wt", "wt")), "`pairs` must give pairs", fixed = TRUE)
  expect_error(mc_differences(res, pairs = c("wt", "speed")), "`pairs` must give pairs", fixed = TRUE)
})

test_that("derived results work with every method", {
  d <- mc_differences(res)
  expect_identical(names(tidy(d)), c("term", "statistic", "estimate", "std.error", "conf.low", "conf.high"))
  expect_identical(tidy(d)$statistic, rep("betastar difference", 3))
  expect_identical(dim(vcov(d)), c(3L, 3L))
  expect_output(print(summary(d)), "differences of standardized slopes")
  expect_identical(rownames(confint(d, "wt - hp")), "betastar wt - betastar hp")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(mc_delta_rsq(res)))
})
