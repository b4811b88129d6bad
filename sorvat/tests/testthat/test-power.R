# Plans: each replication runs the analysis the public functions run, the
# counts and shares are those of the replications, failed replications count
# as finding nothing, and the seeds make a plan the same whatever the
# batches, the future plan and the number of workers.

regression_design <- function(...) design_regression(c(x1 = 0.3, x2 = 0.1), cor = 0.3, ...)

test_that("a replication gives the intervals of the public functions on its data", {
  ns <- asNamespace("sorvat")
  med <- design_paths(list(m ~ x, y ~ m + x), c("x -> m" = 0.3, "m -> y" = 0.3))
  mod <- design_moderation(c(x = 0.3, z = 0.2, "x:z" = 0.2), cor = 0.3)
  set.seed(5)
  data <- list(regression = regression_design()$simulate(80), paths = med$simulate(80),
               moderation = mod$simulate(80))
  frames <- lapply(data, as.data.frame)
  public <- list(
    standardized = function() mc_standardized(y ~ x1 + x2, data = frames$regression,
                                              draws = 400, seed = 9, type = "hc3"),
    delta_rsq = function() {
      mc_delta_rsq(mc_standardized(y ~ x1 + x2, data = frames$regression, draws = 400,
                                   seed = 9, type = "hc3"), blocks = list(both = c("x1", "x2")))
    },
    paths = function() mc_paths(list(m ~ x, y ~ m + x), data = frames$paths, draws = 400,
                                seed = 9, type = "hc3"),
    moderation = function() {
      mc_moderation(lm(y ~ x * z, data = frames$moderation), "x", "z", draws = 400, seed = 9,
                    type = "hc3")
    })
  designs <- list(standardized = regression_design(), delta_rsq = regression_design(),
                  paths = med, moderation = mod)
  sets <- c(standardized = "regression", delta_rsq = "regression", paths = "paths",
            moderation = "moderation")
  for (analysis in names(public)) {
    plan <- ns$power_setup(designs[[analysis]], 80, 2, analysis, NULL, 0, "two.sided", NULL,
                           400, "hc3", 0.95, list(both = c("x1", "x2")), NULL, NULL,
                           1, 100)
    mine <- ns$with_seed(9, ns$analysis_bounds(plan, data[[sets[[analysis]]]]))
    res <- suppressWarnings(public[[analysis]]())
    names <- plan$prepared$labels$name[plan$wanted]
    expect_equal(unname(mine["estimate", ]), unname(coef(res)[names]), tolerance = 1e-10,
                 info = analysis)
    expect_equal(unname(t(mine[c("lower", "upper"), ])), unname(confint(res)[names, , drop = FALSE]),
                 tolerance = 1e-10, info = analysis)
  }
})

test_that("the table counts every replication, and a failed one finds nothing", {
  design <- regression_design()
  simulate <- design$simulate
  # about a third of the data sets have no variance in x2, so their analysis fails
  design$simulate <- function(n) {
    data <- simulate(n)
    if (stats::runif(1) < 0.35) data[, "x2"] <- 1
    data
  }
  plan <- mc_power(design, n = c(40, 90), replications = 30, draws = 300, seed = 3,
                   width = 0.5, statistics = c("betastar x1", "rsq"), batch = 7)
  # too few draws for the tails, said once for the plan
  expect_output(print(plan), "note: with 300 draws each tail of the 95% interval holds only 7.5")
  table <- plan$table
  expect_identical(table$replications, rep(30L, 4))
  for (key in c("40", "90")) {
    reps <- plan$replicates[[key]]
    expect_length(reps$error, 30)
    failed <- !is.na(reps$error)
    expect_true(any(failed) && !all(failed))
    expect_match(reps$error[failed], "no variance in `x2`")
    rows <- table[table$n == as.numeric(key), ]
    expect_identical(rows$errors, rep(sum(failed), 2))
    bounds <- do.call(rbind, lapply(reps$values[!failed], function(v) v[, 1]))
    excluded <- bounds[, "lower"] > 0 | bounds[, "upper"] < 0
    # over all 30 replications, the failed ones counted as not excluding 0
    expect_equal(rows$power[1], sum(excluded) / 30)
    expect_equal(rows$power_se[1], sqrt(sum(excluded) / 30 * (1 - sum(excluded) / 30) / 30))
    widths <- bounds[, "upper"] - bounds[, "lower"]
    expect_equal(rows$width[1], mean(widths))
    expect_equal(rows$assurance[1], sum(widths <= 0.5) / 30)
    covered <- bounds[, "lower"] <= 0.3 & 0.3 <= bounds[, "upper"]
    expect_equal(rows$coverage[1], mean(covered))
  }
})

test_that("a plan's replications are the same whatever the batches and the count", {
  design <- regression_design()
  short <- mc_power(design, n = 50, replications = 12, draws = 200, seed = 8, batch = 5)
  long <- mc_power(design, n = 50, replications = 20, draws = 200, seed = 8, batch = 100)
  expect_identical(long$replicates[["50"]]$values[1:12], short$replicates[["50"]]$values)
  expect_false(identical(long$replicates[["50"]]$values[[1]],
                         long$replicates[["50"]]$values[[2]]))
  # another n has streams of its own
  other <- mc_power(design, n = c(50, 51), replications = 12, draws = 200, seed = 8)
  expect_identical(other$replicates[["50"]]$values, short$replicates[["50"]]$values)
  expect_false(identical(other$replicates[["51"]]$values[[1]][, 1],
                         short$replicates[["50"]]$values[[1]][, 1]))
})

test_that("the caller's generator is left as it was", {
  set.seed(42)
  before <- .Random.seed
  mc_power(regression_design(), n = 40, replications = 3, draws = 100, seed = 1)
  expect_identical(.Random.seed, before)
})

test_that("a plan is identical on a sequential plan and on two workers", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  design <- design_paths(list(m ~ x, y ~ m + x), c("x -> m" = 0.3, "m -> y" = 0.3),
                         regressors = "skewed")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- mc_power(design, n = c(60, 100), replications = 10, draws = 300, seed = 4,
                         batch = 10)
  future::plan(future::multisession, workers = 2)
  parallel <- mc_power(design, n = c(60, 100), replications = 10, draws = 300, seed = 4,
                       batch = 10)
  expect_equal(parallel$workers, 2)
  expect_identical(parallel$table, sequential$table)
  expect_identical(parallel$replicates, sequential$replicates)
})

test_that("coverage of the true values is near the level on a normal design", {
  design <- design_regression(c(x1 = 0.4, x2 = -0.2), cor = 0.2)
  plan <- mc_power(design, n = 150, replications = 150, draws = 400, seed = 2,
                   statistics = c("betastar x1", "betastar x2", "rsq", "spcor x2",
                                  "pcorsq x1"), type = "normal")
  expect_true(all(abs(plan$table$coverage - 0.95) < 4 * sqrt(0.95 * 0.05 / 150)))
  expect_equal(plan$table$truth[1:2], c(0.4, -0.2))
})

test_that("an interrupted plan keeps the batches done", {
  design <- regression_design()
  simulate <- design$simulate
  calls <- 0
  design$simulate <- function(n) {
    calls <<- calls + 1
    # the cost probe makes two data sets, then a batch of 4, then the interrupt
    if (calls == 8) signalCondition(structure(class = c("interrupt", "condition"),
                                              list(message = "", call = NULL)))
    simulate(n)
  }
  old <- if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)
  on.exit(if (!is.null(old)) future::plan(old), add = TRUE)
  expect_warning(plan <- mc_power(design, n = 40, replications = 12, draws = 100, seed = 1,
                                  batch = 4), "interrupted")
  expect_true(plan$interrupted)
  expect_identical(plan$table$replications[1], 4L)
})

test_that("bad settings and plans are refused before any simulation", {
  design <- regression_design()
  cases <- list(
    list(quote(mc_power(design, n = 3)), "`n` = 3 is below what the analysis"),
    list(quote(mc_power(design, n = 6, type = "normal", replications = 2, draws = 50)), NA),
    list(quote(mc_power(design, n = 50, type = "cr2")), "`type`"),
    list(quote(mc_power(design, n = 50, statistics = "betastar x9")), "`statistics` must"),
    list(quote(mc_power(design, n = 50, analysis = "paths", effects = "x1 -> m")),
         "is not an effect of the model"),
    list(quote(mc_power(design, n = 50, analysis = "moderation")),
         "does not apply to a design of one regression"),
    list(quote(mc_power(design, n = 50, replications = 1)), "`replications`"),
    list(quote(mc_power(design, n = 50, width = -1)), "`width`"),
    list(quote(mc_power(design, n = 50, null = c(1, 2, 3, 4))), "`null`"),
    list(quote(mc_power(list(), n = 50)), "`design` must be a design")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  old <- options(sorvat.max_plan_seconds = 1e-6)
  on.exit(options(old))
  expect_error(mc_power(design, n = 50, replications = 100, draws = 100),
               "the plan would take too long: 100 replications at about")
})

test_that("the true values are those of a large sample from the design", {
  truth_of <- function(design, statistics) {
    plan <- mc_power(design, n = 60, replications = 2, draws = 50, seed = 1,
                     statistics = statistics)
    stats::setNames(plan$truth, statistics)
  }
  design <- design_regression(c(x1 = 0.4, x2 = -0.2), cor = 0.6, regressors = "skewed",
                              heteroskedasticity = 2)
  set.seed(2)
  d <- as.data.frame(scale(design$simulate(4e5)))
  other <- function(x) stats::resid(lm(stats::reformulate(setdiff(c("x1", "x2"), x), x), d))
  y_other <- function(x) stats::resid(lm(stats::reformulate(setdiff(c("x1", "x2"), x), "y"), d))
  expected <- c(coef(lm(y ~ x1 + x2, d))[-1], summary(lm(y ~ x1 + x2, d))$r.squared,
                cor(d$y, other("x1")), cor(d$y, other("x2")),
                cor(y_other("x1"), other("x1"))^2, cor(y_other("x2"), other("x2"))^2)
  names <- c("betastar x1", "betastar x2", "rsq", "spcor x1", "spcor x2", "pcorsq x1",
             "pcorsq x2")
  expect_equal(unname(truth_of(design, names)), unname(expected), tolerance = 0.02)
  paths <- design_paths(list(m1 ~ x, m2 ~ m1 + x, y ~ m2 + m1 + x),
                        c("x -> m1" = 0.5, "m1 -> m2" = 0.4, "m2 -> y" = 0.3, "x -> y" = 0.1,
                          "x -> m2" = 0.2))
  set.seed(3)
  p <- as.data.frame(paths$simulate(4e5))
  slope <- function(f, term) coef(lm(f, p))[[term]]
  direct <- slope(y ~ m2 + m1 + x, "x")
  expected <- c(slope(m1 ~ x, "x") * slope(m2 ~ m1 + x, "m1") * slope(y ~ m2 + m1 + x, "m2"),
                slope(y ~ x, "x") - direct, direct, slope(y ~ x, "x"))
  names <- c("indirect x -> m1 -> m2 -> y", "total indirect x -> y", "direct x -> y",
             "total x -> y")
  expect_equal(unname(truth_of(paths, names)), expected, tolerance = 0.02)
})

test_that("progress is reported once per replication through progressr", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  updates <- 0
  withCallingHandlers(
    mc_power(regression_design(), n = c(40, 50), replications = 7, draws = 100, seed = 1,
             batch = 3),
    progression = function(c) if (identical(c$type, "update")) updates <<- updates + 1)
  expect_identical(updates, 14)
})

test_that("power against a given value, on either side, counts those intervals", {
  design <- regression_design()
  rules <- list(two.sided = function(lo, up) lo > 0.1 | up < 0.1,
                greater = function(lo, up) lo > 0.1, less = function(lo, up) up < 0.1)
  for (alternative in names(rules)) {
    plan <- mc_power(design, n = 70, replications = 25, draws = 200, seed = 6, null = 0.1,
                     alternative = alternative, statistics = "betastar x1")
    bounds <- do.call(rbind, lapply(plan$replicates[["70"]]$values, function(v) v[, 1]))
    expect_equal(plan$table$power, mean(rules[[alternative]](bounds[, "lower"],
                                                               bounds[, "upper"])),
                 info = alternative)
  }
})

test_that("designs from a covariance matrix and from a pilot plan their regression", {
  S <- stats::cov(mtcars[c("mpg", "wt", "hp", "qsec")])
  R <- stats::cov2cor(S)
  expected <- solve(R[-1, -1], R[-1, 1])
  for (design in list(design_covariance(S, outcome = "mpg"),
                      design_pilot(mtcars, mpg ~ wt + hp + qsec, resample = TRUE))) {
    plan <- mc_power(design, n = 60, replications = 4, draws = 100, seed = 1,
                     statistics = c("betastar wt", "betastar hp", "betastar qsec"))
    expect_equal(plan$truth, unname(expected))
    expect_identical(plan$table$errors, rep(0L, 3))
  }
  # a path model of the matrix's variables
  paths <- design_covariance(S, model = list(wt ~ hp, mpg ~ wt + hp))
  plan <- mc_power(paths, n = 60, replications = 4, draws = 100, seed = 1,
                   statistics = c("indirect hp -> wt -> mpg", "betastar wt ~ hp"))
  a <- R["wt", "hp"]
  b <- solve(R[c("wt", "hp"), c("wt", "hp")], R[c("wt", "hp"), "mpg"])[["wt"]]
  expect_equal(plan$truth, c(a * b, a))
})
