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
  # each fault of the blocks has its own message, naming the entry at fault
  bad <- list(
    list(blocks = list("wt"), message = "`blocks` must be a named list of blocks"),
    list(blocks = "wt", message = "`blocks` must be a named list of blocks"),
    list(blocks = list(a = "speed"), message = "block `a` names `speed`, not among"),
    list(blocks = list(a = 0), message = "block `a` must give regressors by name or by position"),
    list(blocks = list(a = character(0)), message = "`blocks` has an empty block, `a`."),
    list(blocks = list(a = "wt", a = "hp"), message = "it has the name `a` more than once"),
    list(blocks = list(a = c("wt", "wt")), message = "block `a` gives `wt` more than once"))
  for (case in bad) {
    expect_error(mc_delta_rsq(res, blocks = case$blocks), case$message, fixed = TRUE)
  }
  # the former name of the argument is still taken, and named in its errors
  expect_error(mc_delta_rsq(res, terms = list(a = "speed")), "`terms` block `a` names `speed`",
               fixed = TRUE)
  # a hierarchical regression needs every regressor in one block exactly once
  hierarchical <- list(
    list(blocks = list(a = "wt", b = c("wt", "hp", "qsec")), message = "`wt` is in `a`, `b`"),
    list(blocks = list(a = "wt"), message = "`hp`, `qsec` is in no block"))
  for (case in hierarchical) {
    expect_error(mc_delta_rsq(res, blocks = case$blocks, type = "hierarchical"), case$message,
                 fixed = TRUE)
    expect_error(mc_table(res, blocks = case$blocks), case$message, fixed = TRUE)
  }
  expect_error(mc_delta_rsq(res, type = "hierarchical"), "needs `blocks`", fixed = TRUE)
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
  expect_warning(some_nan <- mc_function(res, function(sigma) {
    c(x = if (sigma[2, 2] > res$sigma[2, 2]) NaN else 1)
  }), "no finite value")
  expect_gt(some_nan$discarded[["unusable"]], 0)
  expect_equal(nrow(some_nan$draws) + some_nan$discarded[["unusable"]], nrow(res$draws))
})

test_that("each draw's values are matched to the estimate's names", {
  slopes <- function(sigma) {
    r <- stats::cov2cor(sigma)
    b <- solve(r[-1, -1], r[-1, 1])
    c(wt = b[[1]], hp = b[[2]], qsec = b[[3]])
  }
  reference <- res$draws[, paste("betastar", res$regressors)]
  # orders that change from draw to draw: sorted by value, or reversed on
  # every second call
  calls <- 0
  reorders <- list(function(sigma) sort(slopes(sigma)), function(sigma) {
    calls <<- calls + 1
    if (calls %% 2 == 0) rev(slopes(sigma)) else slopes(sigma)
  })
  for (fun in reorders) {
    f <- mc_function(res, fun)
    expect_setequal(names(coef(f)), c("wt", "hp", "qsec"))
    expect_equal(coef(f)[c("wt", "hp", "qsec")], slopes(res$sigma), tolerance = 1e-12)
    expect_equal(unname(f$draws[, c("wt", "hp", "qsec")]), unname(reference), tolerance = 1e-10)
  }
  expect_error(mc_function(res, function(sigma) {
    if (identical(sigma, res$sigma)) slopes(sigma) else stats::setNames(slopes(sigma), c("a", "b", "c"))
  }), "named \"a\", \"b\", \"c\" on draw 1 but \"wt\", \"hp\", \"qsec\"", fixed = TRUE)
  expect_error(mc_function(res, function(sigma) {
    if (identical(sigma, res$sigma)) slopes(sigma) else unname(slopes(sigma))
  }), "named none on draw 1", fixed = TRUE)
})

test_that("dropped draws are warned about beyond 1%, a logical NA among them", {
  n_draws <- nrow(res$draws)
  # NA (logical) on the first `dropped` draws, a value on the rest; the
  # estimate is the first call
  first_dropped <- function(dropped, missing = NA) {
    calls <- 0
    function(sigma) {
      calls <<- calls + 1
      if (calls >= 2 && calls <= dropped + 1) missing else c(v = sigma[1, 1])
    }
  }
  at_limit <- expect_silent(mc_function(res, first_dropped(n_draws / 100)))
  expect_identical(at_limit$discarded[["unusable"]], n_draws / 100)
  expect_equal(at_limit$draws[, "v"], (res$vech[-seq_len(n_draws / 100), 1] * res$scales[[1]]^2),
               tolerance = 1e-12)
  for (missing in list(NA, c(v = NA), NaN, Inf, NA_real_)) {
    expect_warning(beyond <- mc_function(res, first_dropped(n_draws / 100 + 1, missing)),
                   paste0("no finite value on ", n_draws / 100 + 1, " of ", n_draws,
                          " draws (1.02%)"), fixed = TRUE)
    expect_identical(beyond$discarded[["unusable"]], n_draws / 100 + 1)
  }
  # a value that is not finite on a large share of the draws: the share
  # counted independently, from the draws' variances of wt
  # element (2, 2) of a 4 x 4 matrix is its 6th, the 5th of the lower triangle
  var_wt <- res$vech[, which(which(lower.tri(diag(4), diag = TRUE)) == 6)] * res$scales[["wt"]]^2
  dropped <- sum(var_wt > res$sigma["wt", "wt"])
  expect_warning(mc_function(res, function(sigma) c(v = if (sigma[2, 2] > res$sigma[2, 2]) NaN else 1)),
                 paste0("no finite value on ", dropped, " of ", n_draws, " draws"), fixed = TRUE)
  expect_gt(dropped, 1000)
})

test_that("a vectorised function gets every draw's matrix in one array and agrees draw by draw", {
  slopes <- function(sigma) {
    r <- stats::cov2cor(sigma)
    stats::setNames(solve(r[-1, -1], r[-1, 1]), paste("b", colnames(sigma)[-1]))
  }
  seen <- NULL
  all_slopes <- function(sigmas) {
    draws <- dim(sigmas)[3] > 1
    if (draws) seen <<- sigmas
    # the draws' columns reversed: matched by name
    values <- t(apply(sigmas, 3, slopes))
    if (draws) values[, 3:1] else values
  }
  for (scale in c("data", "unit")) {
    one_by_one <- mc_function(res, slopes, scale = scale)
    together <- mc_function(res, all_slopes, scale = scale, vectorised = TRUE)
    expect_identical(names(coef(together)), names(coef(one_by_one)))
    expect_equal(together$draws, one_by_one$draws, tolerance = 1e-12, label = scale)
    expect_equal(coef(together), coef(one_by_one), tolerance = 1e-12)
    # the array: each draw's stored half-vector on the scale chosen, with
    # the sample's dimnames
    units <- if (scale == "data") outer(res$scales, res$scales) else 1
    expect_identical(dim(seen), c(4L, 4L, nrow(res$vech)))
    expect_identical(dimnames(seen)[1:2], dimnames(res$sigma))
    for (i in c(1, 777, nrow(res$vech))) {
      expect_equal(seen[, , i], unvech(res$vech[i, ], 4) * units, tolerance = 1e-12,
                   ignore_attr = TRUE, label = scale)
    }
  }
  # one statistic as a plain vector, named after the function; values that
  # are not finite (or a logical NA) dropped and warned about beyond 1%
  ratio <- function(sigmas) sigmas[1, 2, ] / sigmas[1, 3, ]
  vector <- mc_function(res, ratio, vectorised = TRUE)
  expect_identical(names(coef(vector)), "ratio")
  expect_equal(unname(vector$draws[, 1]), unname(mc_function(res, function(s) s[1, 2] / s[1, 3])$draws[, 1]),
               tolerance = 1e-12)
  above <- function(sigmas) {
    v <- sigmas[2, 2, ]
    cbind(v = ifelse(v > res$sigma[2, 2] & dim(sigmas)[3] > 1, NA, sigmas[1, 2, ]))
  }
  var_wt <- res$vech[, 5] * res$scales[["wt"]]^2
  dropped <- sum(var_wt > res$sigma["wt", "wt"])
  expect_warning(some <- mc_function(res, above, vectorised = TRUE),
                 paste0("no finite value on ", dropped, " of ", nrow(res$vech), " draws"), fixed = TRUE)
  expect_identical(some$discarded[["unusable"]], dropped + res$discarded[["unusable"]])
  none <- function(sigmas) if (dim(sigmas)[3] == 1) c(v = 1) else matrix(NA, dim(sigmas)[3], 1)
  expect_error(suppressWarnings(mc_function(res, none, vectorised = TRUE)), "no draw gave a finite value")
})

test_that("vectorised functions that cannot serve get a clear error", {
  draws <- nrow(res$vech)
  twice <- function(sigmas) cbind(a = sigmas[1, 1, ], b = sigmas[2, 2, ])
  cases <- list(
    list(fun = function(s) stop("boom"), msg = "`fun` failed on the sample covariance matrix (an array of one matrix): boom"),
    list(fun = function(s) if (dim(s)[3] == 1) c(a = 1) else stop("no"), msg = "`fun` failed on the array of the draws: no"),
    list(fun = function(s) matrix(1, 2, 1, dimnames = list(NULL, "a")), msg = "on the sample covariance matrix (an array of one) it returned 2 rows."),
    list(fun = function(s) matrix(1, dim(s)[3], 2), msg = "a distinct name for each element"),
    list(fun = function(s) cbind(a = NA), msg = "`fun` returned NA on the sample covariance matrix"),
    list(fun = function(s) cbind(a = Inf), msg = "it gave a = Inf."),
    list(fun = function(s) if (dim(s)[3] == 1) c(a = 1) else cbind(a = 1:2), msg = paste0("returned a 2 x 1 matrix on the ", draws, " draws but 1 value on")),
    list(fun = function(s) if (dim(s)[3] == 1) twice(s) else twice(s)[, 1, drop = FALSE], msg = paste0("it must return ", draws, " x 2.")),
    list(fun = function(s) if (dim(s)[3] == 1) twice(s) else unname(twice(s)), msg = "columns named none"),
    list(fun = function(s) if (dim(s)[3] == 1) twice(s) else `colnames<-`(twice(s), c("a", "c")), msg = "columns named \"a\", \"c\" on the"),
    list(fun = function(s) if (dim(s)[3] == 1) twice(s) else `colnames<-`(twice(s), c("a", "a")), msg = "columns named \"a\", \"a\""),
    list(fun = function(s) if (dim(s)[3] == 1) c(a = 1) else rep("x", dim(s)[3]), msg = "must return a numeric matrix with a row per draw")
  )
  for (case in cases) expect_error(mc_function(res, case$fun, vectorised = TRUE), case$msg, fixed = TRUE)
  expect_error(mc_function(res, twice, vectorised = NA), "`vectorised` must be TRUE or FALSE", fixed = TRUE)
})

test_that("an estimate that is NA or not finite, or names that are NA, are refused", {
  cases <- list(
    list(fun = function(sigma) NA, msg = "`fun` returned NA on the sample covariance matrix"),
    list(fun = function(sigma) c(a = NA, b = NA), msg = "`fun` returned NA on the sample"),
    list(fun = function(sigma) c(a = 1, b = NA), msg = "finite values on the sample covariance matrix; it gave b = NA."),
    list(fun = function(sigma) c(a = Inf), msg = "it gave a = Inf."),
    list(fun = function(sigma) c(a = NaN, b = -Inf), msg = "it gave a = NaN, b = -Inf."),
    list(fun = function(sigma) stats::setNames(1:2, c("a", NA)), msg = "the names \"a\", NA."),
    list(fun = function(sigma) stats::setNames(1:2, c(NA, NA)), msg = "a distinct name")
  )
  for (case in cases) expect_error(mc_function(res, case$fun), case$msg, fixed = TRUE)
})

test_that("functions that cannot serve get a clear error", {
  calls <- 0
  cases <- list(
    list(fun = "not a function", msg = "`fun` must be a function"),
    list(fun = function(sigma) stop("boom"), msg = "`fun` failed on the sample covariance matrix: boom"),
    list(fun = function(sigma) "a", msg = "`fun` must return a numeric vector"),
    list(fun = function(sigma) c(1, 2), msg = "a distinct name for each element"),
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
  expect_identical(names(tidy(d, conf.int = TRUE)),
                   c("term", "group", "estimate", "std.error", "conf.low", "conf.high"))
  expect_identical(tidy(d)$group, rep("betastar difference", 3))
  expect_identical(dim(vcov(d)), c(3L, 3L))
  expect_output(print(summary(d)), "differences of standardized slopes")
  expect_identical(rownames(confint(d, "wt - hp")), "betastar wt - betastar hp")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(mc_delta_rsq(res)))
})

# R-squared of the regression of the first variable of a covariance matrix
# on the variables `columns` (positions among the regressors).
rsq_of_sigma <- function(S, columns) {
  if (length(columns) == 0) return(0)
  x <- columns + 1
  drop(S[1, x] %*% solve(S[x, x], S[x, 1])) / S[1, 1]
}

interaction_cases <- list(
  list(formula = mpg ~ wt * hp + qsec, data = mtcars),
  list(formula = Sepal.Length ~ Petal.Length * Species + Sepal.Width, data = iris),
  list(formula = y ~ x1 * x2 * x3, data = skewed_data(200))
)

test_that("type II R-squared change is the change over the terms that do not contain it", {
  for (case in interaction_cases) {
    fit <- stats::lm(case$formula, data = case$data)
    r <- mc_standardized(fit, draws = 500, type = "normal", seed = 2, level = 0.95)
    d <- mc_delta_rsq(r, type = "II")
    expect_identical(d$title, "R-squared change per term (type II)")
    factors <- attr(stats::terms(fit), "factors")
    labels <- colnames(factors)
    rsq_of <- function(used) {
      if (length(used) == 0) return(0)
      summary(stats::lm(stats::reformulate(used, response = all.vars(case$formula)[1]),
                        data = case$data))$r.squared
    }
    for (term in labels) {
      # the terms whose variables include all of this term's
      contains <- vapply(labels, function(other) {
        other != term && all(factors[, other][factors[, term] > 0] > 0)
      }, logical(1))
      others <- setdiff(labels[!contains], term)
      expect_equal(coef(d)[[paste("delta rsq", term)]], rsq_of(c(others, term)) - rsq_of(others),
                   tolerance = 1e-10, label = paste(deparse(case$formula), term))
    }
    # draw by draw, from the stored half-vectors
    p <- r$k + 1
    for (i in 1:3) {
      S <- unvech(r$vech[i, ], p)
      for (term in labels) {
        columns <- r$terms[[term]]
        contains <- vapply(labels, function(other) {
          other != term && all(factors[, other][factors[, term] > 0] > 0)
        }, logical(1))
        kept <- setdiff(seq_len(r$k), unlist(r$terms[contains]))
        expected <- rsq_of_sigma(S, kept) - rsq_of_sigma(S, setdiff(kept, columns))
        expect_equal(d$draws[i, paste("delta rsq", term)][[1]], expected, tolerance = 1e-10)
      }
    }
  }
})

test_that("the type of R-squared change: defaults, agreement, the marginality warning", {
  # at level 0.5 R-squared's estimate lies outside its interval, with a warning
  inter <- mc_standardized(stats::lm(mpg ~ wt * hp, data = mtcars), draws = 500, seed = 2,
                           level = 0.8)
  expect_identical(mc_delta_rsq(inter)$draws, mc_delta_rsq(inter, type = "II")$draws)
  expect_warning(three <- mc_delta_rsq(inter, type = "III"),
                 "type III R-squared change of `wt`, `hp` drops these terms", fixed = TRUE)
  expect_identical(three$title, "R-squared change per term (type III)")
  # the term that no other contains has the same change under both types
  expect_equal(three$draws[, "delta rsq wt:hp"], mc_delta_rsq(inter)$draws[, "delta rsq wt:hp"],
               tolerance = 1e-12)
  full <- summary(stats::lm(mpg ~ wt * hp, data = mtcars))$r.squared
  without_wt <- summary(stats::lm(mpg ~ hp + wt:hp, data = mtcars))$r.squared
  expect_equal(coef(three)[["delta rsq wt"]], full - without_wt, tolerance = 1e-10)
  # without interactions both types agree, the default is type III and no
  # warning is given
  expect_silent(plain <- mc_delta_rsq(res, type = "III"))
  expect_identical(plain$title, "R-squared change per term (type III)")
  expect_identical(mc_delta_rsq(res)$draws, plain$draws)
  expect_equal(mc_delta_rsq(res, type = "II")$draws, plain$draws, tolerance = 1e-12)
  # blocks given by the caller contain none of the others
  expect_silent(mc_delta_rsq(inter, terms = list(a = "wt", b = c("hp", "wt:hp")), type = "III"))
  for (bad in list("I", 2, c("II", "III"), NA)) {
    expect_error(mc_delta_rsq(res, type = bad),
                 "`type` must be NULL or one of \"II\", \"III\", \"hierarchical\", not ",
                 fixed = TRUE)
  }
  expect_identical(sorvat:::label_variables("poly(x, 2):z"), c("poly(x, 2)", "z"))
})

test_that("type II R-squared change is car::Anova's type II sum of squares over the total", {
  skip_if_not_installed("car")
  for (case in interaction_cases) {
    fit <- stats::lm(case$formula, data = case$data)
    d <- mc_delta_rsq(mc_standardized(fit, draws = 500, type = "normal", seed = 2, level = 0.95),
                      type = "II")
    table <- car::Anova(fit, type = 2)
    y <- stats::model.response(stats::model.frame(fit))
    total <- sum((y - mean(y))^2)
    terms <- setdiff(rownames(table), "Residuals")
    expect_equal(unname(coef(d)[paste("delta rsq", terms)]), table[terms, "Sum Sq"] / total,
                 tolerance = 1e-10)
  }
})

test_that("a function can work on the unit-variance scale, also where the data's units overflow", {
  ratio <- function(sigma) {
    r <- stats::cov2cor(sigma)
    b <- solve(r[-1, -1], r[-1, 1])
    b[[1]] / b[[2]]
  }
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  plain <- mc_standardized(fit, draws = 2000, seed = 1, level = 0.95)
  on_data <- mc_function(plain, ratio)
  # one unnamed value is named after the function, or "fun"
  expect_identical(names(coef(on_data)), "ratio")
  expect_identical(names(coef(mc_function(plain, function(sigma) sigma[1, 2]))), "fun")
  expect_equal(coef(on_data)[["ratio"]],
               coef(plain)[["betastar wt"]] / coef(plain)[["betastar hp"]], tolerance = 1e-12)
  on_unit <- mc_function(plain, ratio, scale = "unit")
  expect_equal(on_unit$draws, on_data$draws, tolerance = 1e-10)
  # the matrices handed over on that scale: the correlation matrix of the
  # data, and each draw's stored half-vector as it is
  seen <- list()
  mc_function(plain, function(sigma) {
    if (length(seen) < 2) seen[[length(seen) + 1]] <<- sigma
    sigma[1, 1]
  }, scale = "unit")
  expect_equal(seen[[1]], stats::cor(mtcars[, c("mpg", "wt", "hp")]), tolerance = 1e-12)
  expect_equal(unname(seen[[2]]), unvech(plain$vech[1, ], 3), tolerance = 1e-15)
  # variables near 1e300: theta, omega and sigma overflow in the data's units
  # and say so; the statistics and the function on the unit scale do not change
  big <- transform(mtcars, mpg = mpg * 1e300, hp = hp * 1e300)
  expect_warning(huge <- mc_standardized(stats::lm(mpg ~ wt + hp, data = big), draws = 2000,
                                         seed = 1, level = 0.95),
                 "in the data's units, `theta`, `omega`, `sigma` leave the range of double precision",
                 fixed = TRUE)
  expect_false(all(is.finite(huge$theta)))
  expect_equal(huge$draws, plain$draws, tolerance = 1e-8)
  expect_error(mc_function(huge, ratio), "use scale = \"unit\"", fixed = TRUE)
  expect_equal(mc_function(huge, ratio, scale = "unit")$draws, on_data$draws, tolerance = 1e-8)
  expect_equal(mc_delta_rsq(huge)$draws, mc_delta_rsq(plain)$draws, tolerance = 1e-8)
  # and near 1e-300 the variances underflow to 0
  tiny <- transform(mtcars, mpg = mpg * 1e-300)
  expect_warning(mc_standardized(stats::lm(mpg ~ wt + hp, data = tiny), draws = 200, seed = 1,
                                 level = 0.5), "`theta`, `omega`, `sigma` leave the range")
  expect_error(mc_function(plain, ratio, scale = "units"), "`scale` must be one of \"data\", \"unit\"",
               fixed = TRUE)
})

test_that("regressors whose names read as labels get unambiguous labels", {
  d <- transform(mtcars, sigma2 = hp, x = wt, `betastar x` = qsec, rsq = drat, check.names = FALSE)
  cases <- list(mpg ~ sigma2 + wt, mpg ~ x + `betastar x`, mpg ~ rsq + x, mpg ~ x + `var x`)
  d$`var x` <- d$disp
  for (formula in cases) {
    fit <- stats::lm(formula, data = d)
    regressors <- gsub("`", "", names(stats::coef(fit))[-1])
    r <- mc_standardized(fit, draws = 1000, seed = 1, level = 0.95)
    label <- deparse(formula)
    expect_false(anyDuplicated(names(r$theta)) > 0, label = label)
    expect_identical(rownames(r$omega), names(r$theta))
    expect_false(anyDuplicated(names(coef(r))) > 0, label = label)
    # the slopes and the residual variance under their names
    slopes <- paste0("`", regressors, "`")
    expect_equal(unname(r$theta[slopes]), unname(stats::coef(fit)[-1]), tolerance = 1e-10,
                 label = label)
    expect_equal(r$theta[["sigma2"]], stats::sigma(fit)^2, tolerance = 1e-10, label = label)
    expect_equal(r$theta[[paste0("var `", regressors[2], "`")]], stats::var(d[[regressors[2]]]),
                 tolerance = 1e-10, label = label)
    # a regressor's name chooses its statistics, and no statistic's name is
    # a regressor's (except R-squared's own "rsq")
    for (regressor in setdiff(regressors, "rsq")) {
      expect_identical(rownames(confint(r, regressor)),
                       paste(c("betastar", "spcor", "pcorsq"), paste0("`", regressor, "`")),
                       label = label)
    }
    expect_identical(rownames(confint(r, "rsq")), "rsq")
    expect_identical(names(coef(mc_differences(r))),
                     paste0("betastar `", regressors[1], "` - betastar `", regressors[2], "`"))
    expect_equal(unname(coef(mc_delta_rsq(r))), unname(coef(r)[paste("spcor", slopes)]^2),
                 tolerance = 1e-10)
  }
  # ordinary names stay as they are
  expect_identical(names(mc_standardized(stats::lm(mpg ~ wt, data = mtcars), draws = 100, seed = 1,
                                         level = 0.5)$theta), c("wt", "sigma2", "var wt"))
})

test_that("hierarchical R-squared changes are a result with every method", {
  blocks <- list(weight = "wt", engine = c("hp", "qsec"))
  steps <- mc_delta_rsq(res, blocks = blocks, type = "hierarchical")
  r2 <- function(f) summary(stats::lm(f, data = mtcars))$r.squared
  expect_equal(unname(coef(steps)), c(r2(mpg ~ wt), r2(mpg ~ wt + hp + qsec) - r2(mpg ~ wt)),
               tolerance = 1e-10)
  expect_identical(steps$title, "R-squared change of hierarchical blocks")
  expect_identical(tidy(steps)$group, rep("delta rsq", 2))
  expect_identical(rownames(confint(steps, "R-squared change")), c("delta rsq weight",
                                                                  "delta rsq engine"))
  tab <- mc_table(res, blocks = blocks)
  expect_equal(tab$model$conf.low[3:4], unname(confint(steps)[, 1]))
  grDevices::pdf(NULL)
  expect_silent(plot(steps))
  grDevices::dev.off()
})
