# Sample quantiles of definition 7.

test_that("worked examples give their quantiles exactly", {
  cases <- list(
    list(data = c(10, 40, 20, 30), probs = c(0, 0.25, 0.5, 0.75, 1), q = c(10, 17.5, 25, 32.5, 40)),
    list(data = c(4, 1, 3, 2), probs = 0.5, q = 2.5),
    list(data = 7, probs = c(0, 0.3, 1), q = c(7, 7, 7)),
    list(data = c(1, 2, 2, 5), probs = 0.5, q = 2),
    # equal order statistics skip the arithmetic that would add one ulp
    list(data = c(0.9, 0.9), probs = 0.7, q = 0.9),
    list(data = c(-Inf, 5), probs = 0.5, q = -Inf),
    list(data = c(-Inf, Inf), probs = 0.5, q = NaN),
    list(data = c(-Inf, Inf, Inf), probs = 0.75, q = Inf),
    list(data = c(10, 20, 30, 40), probs = c(0.75, 0.25, 0.75), q = c(32.5, 17.5, 32.5)),
    list(data = c(3, 1, 2), probs = -0, q = 1),
    list(data = numeric(0), probs = c(0.5, 2, NaN), q = rep(NA_real_, 3)),
    list(data = c(1, 2), probs = numeric(0), q = numeric(0)),
    list(data = matrix(c(4, 1, 3, 2), 2), probs = 0.5, q = 2.5),
    list(data = c(3L, 1L, 2L), probs = 0.5, q = 2)
  )
  for (case in cases) {
    expect_identical(native_quantile(case$data, case$probs), case$q)
  }
  expect_identical(double_bits(native_quantile(numeric(0), 0.5)), double_bits(NA_real_))
})

test_that("an invalid probability ends the call", {
  above_one <- 1 + .Machine$double.eps
  for (p in list(c(0.5, 1.5), -0.1, above_one, NaN, NA_real_, NA)) {
    e <- condition_of(native_quantile(c(1, 2, 3), p))
    expect_identical(conditionMessage(e), "probabilities must be in [0, 1].")
    expect_identical(class(e), c("Rcpp::exception", "C++Error", "error", "condition"))
    expect_null(e$cppstack)
  }
})

test_that("missing values among the data are refused", {
  for (data in list(c(1, NA, 3), c(NaN, 2), NA)) {
    expect_native_error(native_quantile(data, 0.5), "std::invalid_argument",
                        "data must not contain NA or NaN values.")
  }
  expect_native_error(native_quantile(list(1, 2), 0.5), "Rcpp::not_compatible",
                      "Not compatible with requested type: [type=list; target=double].")
})

test_that("quantiles are identical to stats::quantile(type = 7)", {
  set.seed(11)
  for (i in 1:200) {
    n <- sample(c(1:10, 100, 1001), 1)
    x <- switch(i %% 4 + 1,
                stats::rnorm(n),
                round(stats::rnorm(n), 1),
                sample(c(-Inf, Inf, stats::rnorm(3)), n, replace = TRUE),
                stats::rexp(n) * 1e6)
    probs <- c(stats::runif(5), 0, 1, 0.025, 0.975)
    expect_identical(native_quantile(x, probs),
                     stats::quantile(x, probs, type = 7, names = FALSE))
  }
})

test_that("the data keep their order after the call", {
  x <- c(5, 3, 9, 1)
  copy <- x + 0
  native_quantile(x, c(0.1, 0.9))
  expect_identical(x, copy)
  y <- c(5L, 3L, 9L)
  native_quantile(y, 0.5)
  expect_identical(y, c(5L, 3L, 9L))
})
