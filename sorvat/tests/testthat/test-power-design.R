# Designs: their population correlation matrices, checked against large
# simulated samples (so the generators keep the standardized values exactly,
# also for skewed, heavy-tailed and heteroskedastic data), and bad designs
# refused with what is wrong.

large_sample_cov <- function(design, n = 4e5, columns = design$variables) {
  set.seed(11)
  data <- design$simulate(n)
  stats::cov(data[, columns])
}

test_that("each design's data have its population correlation matrix", {
  R <- matrix(c(1, 0.3, -0.2, 0.3, 1, 0.4, -0.2, 0.4, 1), 3,
              dimnames = rep(list(c("x1", "x2", "x3")), 2))
  cases <- list(
    normal = design_regression(c(x1 = 0.3, x2 = 0.1, x3 = -0.2), cor = R),
    skewed = design_regression(c(x1 = 0.3, x2 = 0.1, x3 = -0.2), cor = R,
                               regressors = "skewed", errors = "skewed",
                               heteroskedasticity = 3),
    heavy = design_regression(c(x1 = 0.3, x2 = 0.1, x3 = -0.2), cor = R,
                              regressors = "heavy", errors = "heavy", heteroskedasticity = 1),
    serial = design_paths(list(m1 ~ x, m2 ~ m1 + x, y ~ m2 + m1 + x),
                          c("x -> m1" = 0.5, "m1 -> m2" = 0.4, "m2 -> y" = 0.3, "x -> y" = 0.1),
                          regressors = "skewed", heteroskedasticity = 2),
    matrix = design_covariance(4 * R, distribution = "skewed")
  )
  for (name in names(cases)) {
    design <- cases[[name]]
    expect_equal(large_sample_cov(design)[design$variables, design$variables], design$sigma,
                 tolerance = 0.02, info = name)
  }
  # the regression's closed forms: cor(y, x) = R b, R-squared b' R b
  b <- c(0.3, 0.1, -0.2)
  expect_equal(unname(cases$normal$sigma["y", c("x1", "x2", "x3")]), unname(drop(R %*% b)))
  expect_equal(unname(cases$normal$sigma["y", "y"]), 1)
  expect_output(print(cases$normal), sprintf("R-squared %.3g", drop(t(b) %*% R %*% b)))
})

test_that("moderation's product has the moments the design gives it", {
  # (the heavy-tailed t with 5 df has no eighth moment, so a sample's
  # fourth moments converge too slowly to check the product's variance)
  for (regressors in c("normal", "skewed")) {
    design <- design_moderation(c(x = 0.3, z = 0.2, "x:z" = 0.25), cor = 0.4,
                                regressors = regressors, heteroskedasticity = 1)
    set.seed(3)
    data <- design$simulate(6e5)
    full <- cbind(y = data[, "y"], x = data[, "x"], z = data[, "z"],
                  `x:z` = data[, "x"] * data[, "z"])
    expect_equal(stats::cov(full), design$sigma, tolerance = 0.03, info = regressors)
  }
})

test_that("a pilot gives its correlations, or its rows", {
  moments <- design_pilot(mtcars, mpg ~ wt + hp)
  expect_equal(moments$sigma, stats::cor(mtcars[c("wt", "hp", "mpg")]))
  fit <- lm(mpg ~ wt + hp, data = mtcars)
  rows <- design_pilot(fit, resample = TRUE)
  set.seed(1)
  drawn <- rows$simulate(50)
  expect_true(all(round(drawn[, "wt"], 10) %in% round(scale(mtcars$wt)[, 1], 10)))
})

test_that("bad designs are refused before any simulation, naming what is wrong", {
  bad <- matrix(c(1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1), 3,
                dimnames = rep(list(c("y", "x1", "x2")), 2))
  cases <- list(
    list(quote(design_regression(c(x1 = 0.3, x2 = 0.2), cor = bad[2:3, 2:3] * 0 + 1)),
         "not positive definite"),
    list(quote(design_covariance(bad)), "`sigma` is not positive definite"),
    list(quote(design_regression(c(x1 = 0.8, x2 = 0.7), cor = 0.5)),
         "imply an R-squared of 1.69.*residual variance of -0.69"),
    list(quote(design_regression(c(x1 = 0.3, x2 = 0.1), rsq = 0.2)),
         "`rsq` must be the R-squared the slopes and correlations imply, 0.1"),
    list(quote(design_paths(list(m ~ x, y ~ m), c("x -> m" = 0.9, "m -> y" = 1.2))),
         "slopes of `y` imply an R-squared of 1.44"),
    list(quote(design_paths(list(m ~ x, y ~ m), c("x -> y" = 0.2))),
         "`paths` names `x -> y`, which is not a path"),
    list(quote(design_moderation(c(x = 0.3, z = 0.2, "x:w" = 0.1))),
         "slopes of x, of z and of their product"),
    list(quote(design_moderation(c(x = 0.7, z = 0.5, "x:z" = 0.5), cor = 0.5)),
         "leaves a residual variance of -"),
    list(quote(design_regression(c(x1 = 0.3), regressors = "uniform")), "`regressors`"),
    list(quote(design_regression(c(x1 = 0.3), heteroskedasticity = -1)), "heteroskedasticity")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})
