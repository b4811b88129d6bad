# The cost of a call, judged before any work: the memory it needs against
# what it takes, the sizes from which the system and the BLAS are asked, the
# options read as numbers, and the caller's random numbers left alone by the
# measurement of the machine's speed.

test_that("the memory estimate follows the peak a call takes, within a factor of two", {
  skip_on_cran()
  # the peak of R's heap over the call, against the estimate for its sizes, in
  # a fresh session: in a long one the heap has grown, the collector runs less
  # often and the garbage of the call itself inflates the peak
  out <- run_fresh(c(
    "library(sorvat)",
    "for (k in c(2, 5)) {",
    "  set.seed(1)",
    "  n <- 200",
    "  x <- matrix(stats::rnorm(n * k), n)",
    "  fit <- stats::lm(y ~ ., data.frame(y = x %*% rep(0.3, k) + stats::rnorm(n), x))",
    "  draws <- 5e5",
    "  invisible(gc(reset = TRUE))",
    "  before <- sum(gc()[, 2])",
    "  res <- mc_standardized(fit, draws = draws, seed = 1, level = 0.95)",
    "  peak <- sum(gc()[, 6]) - before",
    "  rm(res)",
    "  cat(k, sorvat:::call_cost(k, n, draws)$bytes / 2^20 / peak, \"\\n\")",
    "}"))
  ratios <- read.table(text = out, col.names = c("k", "ratio"))
  expect_identical(ratios$k, c(2L, 5L))
  for (i in seq_len(nrow(ratios))) {
    expect_true(ratios$ratio[i] > 0.9 && ratios$ratio[i] < 1.8,
                label = paste("k =", ratios$k[i], "estimate / peak", ratios$ratio[i]))
  }
})

test_that("the free memory is asked for only above 256 MiB, the BLAS rate only above 1e9 operations", {
  asked <- 0
  trace("available_memory", tracer = function() asked <<- asked + 1, where = asNamespace("sorvat"),
        print = FALSE)
  on.exit(untrace("available_memory", where = asNamespace("sorvat")), add = TRUE)
  cost <- sorvat:::call_cost
  # k = 2 and 32 rows: the draws that bring the estimate to 2^28 bytes
  per_draw <- cost(2, 32, 1)$bytes - cost(2, 32, 0)$bytes
  edge <- (2^28 - cost(2, 32, 0)$bytes) / per_draw
  cache <- sorvat:::cost_cache
  rate <- cache$rate
  on.exit(cache$rate <- rate, add = TRUE)
  # a machine fast enough that no draws are refused for their time
  cache$rate <- 1e15
  sorvat:::check_cost(2, 32, floor(edge))
  expect_identical(asked, 0)
  sorvat:::check_cost(2, 32, ceiling(edge))
  expect_identical(asked, 1)
  # with a BLAS of one operation a second every call that asks is too slow;
  # k = 29 from a covariance matrix takes 7.5e8 operations with 100 draws
  # and 1.13e9 with 2000 (and less than 256 MiB)
  cache$rate <- 1
  expect_lt(cost(29, 0, 100)$flops, 1e9)
  expect_gt(cost(29, 0, 2000)$flops, 1e9)
  expect_silent(sorvat:::check_cost(29, 0, 100))
  expect_error(sorvat:::check_cost(29, 0, 2000), "k = 29 regressors would take about", fixed = TRUE)
  expect_identical(asked, 1)
})

test_that("options(sorvat.max_seconds) must be one positive number", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  cases <- list(list(value = "600", shown = "not \"600\" (text)"),
                list(value = "abc", shown = "not \"abc\" (text)"),
                list(value = NA, shown = "not NA"),
                list(value = c(1, 2), shown = "not a numeric of length 2"),
                list(value = -5, shown = "not -5"),
                list(value = 0, shown = "not 0"))
  set.seed(11)
  seed <- .Random.seed
  for (case in cases) {
    old <- options(sorvat.max_seconds = case$value)
    e <- tryCatch(mc_standardized(fit, draws = 100, seed = 1, level = 0.5), error = identity)
    options(old)
    expect_s3_class(e, "error")
    expect_match(conditionMessage(e), "options(sorvat.max_seconds) must be one positive number",
                 fixed = TRUE)
    expect_match(conditionMessage(e), case$shown, fixed = TRUE)
    expect_identical(.Random.seed, seed)
  }
  old <- options(sorvat.max_seconds = 30L)
  on.exit(options(old))
  expect_s3_class(mc_standardized(fit, draws = 100, seed = 1, level = 0.5), "mc_standardized")
})

test_that("the first large call of a session leaves .Random.seed as it was", {
  skip_on_cran()
  out <- run_fresh(c(
    "library(sorvat)",
    "seeded <- function(expr) {",
    "  set.seed(42); before <- .Random.seed",
    "  try(expr, silent = TRUE)",
    "  identical(.Random.seed, before)",
    "}",
    "unseeded <- function(expr) {",
    "  if (exists('.Random.seed', globalenv())) rm('.Random.seed', envir = globalenv())",
    "  try(expr, silent = TRUE)",
    "  !exists('.Random.seed', globalenv())",
    "}",
    # refused at once by the time it would take, which measures the BLAS first
    "cat(unseeded(mc_standardized(diag(151), n = 1e6, draws = 1000)), '\\n')",
    "cat(seeded(mc_standardized(diag(151), n = 1e6, draws = 1000, seed = 1)), '\\n')",
    "cat(is.numeric(sorvat:::cost_cache$rate), '\\n')",
    # the measurement itself, afresh
    "rm('rate', envir = sorvat:::cost_cache)",
    "cat(seeded(sorvat:::work_rate()), is.numeric(sorvat:::cost_cache$rate), '\\n')"
  ))
  expect_identical(trimws(out), c("TRUE", "TRUE", "TRUE", "TRUE TRUE"))
})

test_that("the rate is measured on R's own product, not the BLAS, and matprod is left as it was", {
  old_rate <- sorvat:::cost_cache$rate
  on.exit(assign("rate", old_rate, envir = sorvat:::cost_cache))
  old <- options(matprod = "blas")
  on.exit(options(old), add = TRUE)
  seen <- new.env()
  # the product's setting while the measurement runs
  trace("system.time", where = baseenv(), print = FALSE,
        tracer = bquote(assign("matprod", getOption("matprod"), envir = .(seen))))
  on.exit(untrace("system.time", where = baseenv()), add = TRUE)
  rm("rate", envir = sorvat:::cost_cache)
  expect_gt(sorvat:::work_rate(), 0)
  expect_identical(seen$matprod, "internal")
  expect_identical(getOption("matprod"), "blas")
})

test_that("the cost counts clusters and rows, and refuses a hopeless n before the work", {
  plain <- sorvat:::call_cost(5, 1e6, 20000)
  clustered <- sorvat:::call_cost(5, 1e6, 20000, clusters = 1e5)
  expect_gt(clustered$flops, plain$flops)
  expect_gt(clustered$fixed_bytes, plain$fixed_bytes)
  # memory of the rows grows like n p, not n q
  expect_lt(sorvat:::call_cost(10, 1e7, 0)$fixed_bytes, 8 * 1e7 * 40)
  old <- options(sorvat.max_seconds = 1e-6)
  on.exit(options(old))
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  # small calls are not timed at all
  expect_s3_class(mc_standardized(fit, draws = 100, seed = 1, level = 0.5), "mc_standardized")
  # 1.4e10 operations: beyond the limit on any machine
  e <- at_rate(1e10, tryCatch(sorvat:::check_cost(10, 2e6, 100), error = conditionMessage))
  expect_match(e, "k = 10 regressors and n = 2,000,000 rows would take about")
  expect_match(e, "not even one regressor fits")
})

# The number of regressors an error message suggests ("at most 44
# regressors fit"), NA without one.
suggested_k <- function(message) {
  as.numeric(sub(".*at most ([0-9]+) regressors fit.*", "\\1", message))
}

test_that("under missing = \"fiml\" the k a refusal suggests passes the same check, and one more does not", {
  # k = 50 from 1000 rows with 10 auxiliaries in 10 patterns of missing
  # values: the covariance of the draws costs most, the saturated model
  # less than half the limit, yet enough that a k chosen without it would
  # be refused in turn
  k <- 50
  saturated <- list(variables = k + 1 + 10, patterns = 10)
  cost_of <- sorvat:::cost_by_regressors(k, 1000, 1000, saturated = saturated)
  cache <- sorvat:::cost_cache
  rate <- cache$rate
  on.exit(cache$rate <- rate, add = TRUE)
  cache$rate <- 1
  limit <- 2.7e10
  old <- options(sorvat.max_seconds = limit)
  on.exit(options(old), add = TRUE)
  expect_gt(cost_of(k)$flops, limit)
  expect_lt(cost_of(k)$fiml$flops, limit / 2)
  # the same call with j regressors: as many auxiliaries and patterns
  check <- function(j) {
    sorvat:::check_cost(j, 1000, 1000, saturated = list(variables = j + 1 + 10, patterns = 10))
  }
  e <- tryCatch(check(k), error = conditionMessage)
  expect_match(e, "k = 50 regressors and n = 1,000 rows would take about")
  fitting <- suggested_k(e)
  expect_true(fitting %in% 2:(k - 1), label = e)
  expect_silent(check(fitting))
  expect_error(check(fitting + 1), paste0("k = ", fitting + 1, " regressors"))
  # the suggestion counts the saturated model: without it more would seem to fit
  without <- sorvat:::cost_by_regressors(k, 1000, 1000)
  expect_gt(max(Filter(function(j) without(j)$flops <= limit, 1:(k - 1))), fitting)
})

test_that("the memory refusal under missing = \"fiml\" and clusters suggests a k whose memory fits", {
  k <- 30
  saturated <- list(variables = k + 1 + 20, patterns = 40)
  cost_of <- sorvat:::cost_by_regressors(k, 1e5, 1000, clusters = 1e4, saturated = saturated)
  # the memory of j regressors before any draw, and a free memory just
  # below that of k - 3
  available <- cost_of(k - 3)$fixed_bytes * 0.999
  e <- tryCatch(sorvat:::refuse_memory(cost_of(k), cost_of, k, 1e5, 1000, available),
                error = conditionMessage)
  expect_match(e, "k = 30 regressors and n = 100,000 rows need about")
  fitting <- suggested_k(e)
  expect_identical(fitting, k - 4)
  expect_lte(cost_of(fitting)$fixed_bytes, available)
  # the clusters' sums and the saturated model are part of the memory
  expect_gt(cost_of(k)$fixed_bytes, sorvat:::call_cost(k, 1e5, 1000)$fixed_bytes)
})

# The operations and bytes of a call, as call_cost()'s and fiml_cost()'s
# comments state them.
documented_cost <- function(k, rows, draws, clusters = 0, saturated = NULL, fits = 1,
                            comparisons = 0) {
  p <- k + 1
  q <- p * (p + 1) / 2
  estimation <- rows * ((q + k)^2 + 2 * p * q) + 7 * q^3 +
    if (clusters > 0) rows * 40 * p^2 + clusters * 80 * p^3 else 0
  s <- 3 * k + 1
  drawn <- (1 + 0.75 * comparisons) * draws * (120 * q + 4 * p^3 + s * (120 + 24 * log2(draws)))
  fixed <- 8 * (8 * q^2 + fits * rows * (3 * p + 6) + clusters * (q + k))
  flops <- 3e7 + fits * estimation + drawn
  if (!is.null(saturated)) {
    d <- saturated$variables
    N <- d * (d + 3) / 2
    fixed <- fixed + 8 * (2 * N^2 + N * q + 3 * rows * d)
    flops <- flops + saturated$patterns * (24 * (d * (d + 1) / 2)^2 + 75 * d^3) + N^3 / 2 +
      rows * (3 * N * q + d^2)
  }
  c(flops = flops, draws_flops = drawn, fixed_bytes = fixed,
    bytes = fixed + 20 * draws * (q + 3 * k + 1))
}

test_that("the cost follows its documented formula in each of its parts", {
  cases <- list(
    list(k = 2, rows = 32, draws = 20000),
    list(k = 5, rows = 1e5, draws = 1e6, comparisons = 2),
    list(k = 10, rows = 1e6, draws = 5000, clusters = 300),
    list(k = 3, rows = 2000, draws = 1e5, fits = 20, comparisons = 1),
    list(k = 2, rows = 400, draws = 20000, saturated = list(variables = 53, patterns = 396)),
    list(k = 8, rows = 5e4, draws = 2e5, clusters = 50, saturated = list(variables = 20, patterns = 12)))
  for (case in cases) {
    got <- do.call(sorvat:::call_cost, case)
    expected <- do.call(documented_cost, case)
    label <- paste(names(case), vapply(case, function(x) paste(unlist(x), collapse = "/"), ""),
                   sep = " = ", collapse = ", ")
    expect_equal(unlist(got[names(expected)]), expected, tolerance = 1e-12, label = label)
    expect_equal(got$draws_of(case$draws), got$draws_flops, tolerance = 1e-12)
  }
  # the saturated model's own part, and its size N = d (d + 3) / 2
  fiml <- sorvat:::fiml_cost(103, 400, 400, 6)
  expect_identical(fiml$size, 5459)
  expect_equal(fiml$flops, 400 * (24 * 5356^2 + 75 * 103^3) + 5459^3 / 2 + 400 * (3 * 5459 * 6 + 103^2),
               tolerance = 1e-12)
  # dominance: 120 k / g operations a draw and subset, and the weights' quantiles
  for (g in c(6, 12)) {
    statistics <- g + g^2 + g * (g - 1) / 2
    expect_equal(sorvat:::dominance_cost(20000, 2 * g, g, TRUE),
                 20000 * 2^g * 120 * 2 + 20000 * statistics * (120 + 24 * log2(20000)),
                 tolerance = 1e-12)
  }
  expect_equal(sorvat:::dominance_cost(1000, 4, 4, TRUE) - sorvat:::dominance_cost(1000, 4, 4, FALSE),
               1000 * 6 * (120 + 24 * log2(1000)), tolerance = 1e-12)
})

# With a BLAS rate of one operation a second and a limit of `limit`
# operations, `expr`'s error message.
refusal_at <- function(limit, expr) {
  old <- options(sorvat.max_seconds = limit)
  on.exit(options(old))
  at_rate(1, tryCatch({
    expr
    NULL
  }, error = conditionMessage))
}

# The number an error message asks for ("at most 45,000 draws"), NA without
# one.
suggested_draws <- function(message) {
  as.numeric(gsub(",", "", sub(".*at most ([0-9,]+) draws.*", "\\1", message)))
}

test_that("draws beyond the time limit are refused naming how many fit, which pass in turn", {
  limit <- sorvat:::call_cost(2, 32, 1e6)$flops
  for (case in list(list(draws = 1e7, comparisons = 0), list(draws = 5e7, comparisons = 2))) {
    check <- function(draws) sorvat:::check_cost(2, 32, draws, comparisons = case$comparisons)
    e <- refusal_at(limit, check(case$draws))
    expect_match(e, paste0("^`draws` = ", format(case$draws, big.mark = ",", scientific = FALSE),
                           " would take about .* seconds \\(the draws about .*\\), beyond the limit of ",
                           format(limit), " seconds set by options\\(sorvat.max_seconds\\); ask for at most"))
    fitting <- suggested_draws(e)
    expect_null(refusal_at(limit, check(fitting)))
    expect_false(is.null(refusal_at(limit, check(fitting + 1))))
  }
  # each comparison type adds three quarters of the draws' cost
  expect_equal(sorvat:::call_cost(2, 32, 1e6, comparisons = 2)$draws_flops,
               2.5 * sorvat:::call_cost(2, 32, 1e6)$draws_flops, tolerance = 1e-12)
  # the reproducer: a second, ten million draws (5.6e10 operations, about 6
  # seconds at 1e10 a second); refused before any draw
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  old <- options(sorvat.max_seconds = 1)
  on.exit(options(old))
  set.seed(1)
  before <- .Random.seed
  expect_error(at_rate(1e10, mc_standardized(fit, draws = 1e7, seed = 1)),
               "^`draws` = 10,000,000 would take about [0-9.]+ seconds .*; ask for at most [0-9,]+ draws")
  expect_identical(.Random.seed, before)
  # the comparison types count once the estimation has made them: checked
  # before it without them, then with those it made (none for type =
  # "normal", nor with the comparison off, nor where no observation decides
  # a slope)
  counted <- function(object, type, share_comparison = TRUE) {
    traced <- numeric(0)
    here <- environment()
    trace("check_cost", tracer = bquote(assign("traced", c(.(here)$traced, comparisons), envir = .(here))),
          where = asNamespace("sorvat"), print = FALSE)
    on.exit(untrace("check_cost", where = asNamespace("sorvat")))
    old <- options(sorvat.share_comparison = share_comparison)
    on.exit(options(old), add = TRUE)
    suppressWarnings(mc_standardized(object, type = type, draws = 100, seed = 1))
    traced
  }
  expect_equal(counted(fit, "hc4"), c(0, 2))
  expect_equal(counted(fit, "hc3"), c(0, 1))
  expect_equal(counted(fit, "normal"), 0)
  expect_equal(counted(fit, "hc4", FALSE), 0)
  expect_equal(counted(stats::lm(Sepal.Length ~ Sepal.Width + Petal.Length, data = iris), "hc4"), 0)
})

test_that("the regressors a time refusal suggests fit, and one more does not, down to k - 1", {
  # limits between the cost of k - 1 and of k regressors from a matrix:
  # exactly k - 1 fit
  for (k in c(35, 45)) {
    limit <- mean(c(sorvat:::call_cost(k - 1, 0, 100)$flops, sorvat:::call_cost(k, 0, 100)$flops))
    e <- refusal_at(limit, sorvat:::check_cost(k, 0, 100))
    expect_match(e, paste0("^k = ", k, " regressors would take about"))
    expect_identical(suggested_k(e), k - 1)
    expect_null(refusal_at(limit, sorvat:::check_cost(k - 1, 0, 100)))
  }
})

test_that("the saturated model is named where it alone takes half the limit or more", {
  saturated <- list(variables = 40, patterns = 30)
  check <- function(draws) sorvat:::check_cost(2, 2000, draws, saturated = saturated)
  # its part between half the limit and the limit, beyond which the call goes
  cost <- sorvat:::call_cost(2, 2000, 1e5, saturated = saturated)
  limit <- 0.95 * min(cost$flops, 2 * cost$fiml$flops)
  expect_gt(cost$fiml$flops, limit / 2)
  expect_lt(cost$fiml$flops, limit)
  expect_match(refusal_at(limit, check(1e5)),
               "^missing = \"fiml\" with k = 2 regressors and 37 auxiliary variables would take about")
  # more draws (within 256 MiB): the saturated model below half the limit,
  # the draws named
  many <- sorvat:::call_cost(2, 2000, 9e5, saturated = saturated)
  limit <- 0.9 * many$flops
  expect_lt(many$fiml$flops, limit / 2)
  expect_lt(many$bytes, 2^28)
  expect_match(refusal_at(limit, check(9e5)), "^`draws` = 900,000 would take about")
})

test_that("dominance analysis beyond the time limit is refused before it starts, with what fits", {
  res <- suppressWarnings(mc_standardized(stats::lm(mpg ~ ., data = mtcars), draws = 20000,
                                          seed = 1, type = "normal", level = 0.5))
  flops <- sorvat:::dominance_cost(20000, 10, 10, TRUE)
  # the limit at two thirds of the cost: fewer draws or terms fit, and pass
  limit <- flops * 2 / 3
  e <- refusal_at(limit, mc_dominance(res, by = "regressor"))
  expect_match(e, paste0("^dominance analysis of 10 terms over 20,000 draws \\(1,023 subsets of the terms ",
                         "in each draw\\) would take about .* the time doubles with each term: at most 9 ",
                         "terms fit with these draws .*; or at most [0-9,]+ draws fit with 10 terms"))
  fitting <- suggested_draws(e)
  expect_lte(sorvat:::dominance_cost(fitting, 10, 10, TRUE), limit)
  expect_gt(sorvat:::dominance_cost(fitting + 1, 10, 10, TRUE), limit)
  expect_lte(sorvat:::dominance_cost(20000, 10, 9, TRUE), limit)
  expect_gt(sorvat:::dominance_cost(20000, 10, 10, TRUE), limit)
  expect_null(refusal_at(flops * 1.01, sorvat:::check_dominance_cost(20000, 10, 10, TRUE)))
})

test_that("moderation and path models count their own steps beside the regression's", {
  fit <- stats::lm(mpg ~ wt * hp, data = mtcars)
  # the Johnson-Neyman search of a numeric moderator: 261 values beside the 3 asked
  expect_equal(sorvat:::moderation_cost(3, 32, 1e5, 3, TRUE) - sorvat:::call_cost(3, 32, 1e5)$flops,
               1e5 * 264 * 200, tolerance = 1e-12)
  expect_equal(sorvat:::moderation_cost(3, 32, 1e5, 2, FALSE) - sorvat:::call_cost(3, 32, 1e5)$flops,
               1e5 * 2 * 200, tolerance = 1e-12)
  limit <- sorvat:::moderation_cost(3, 32, 1e5, 3, TRUE) / 2
  e <- refusal_at(limit, mc_moderation(fit, "wt", "hp", draws = 1e5))
  expect_match(e, "^mc_moderation\\(\\) with `draws` = 100,000 \\(its Johnson-Neyman search .* ask for at most [0-9,]+ draws\\.$")
  expect_lte(sorvat:::moderation_cost(3, 32, suggested_draws(e), 3, TRUE), limit)
  # paths counted without listing them: x -> m1 -> m2 -> y and every shortcut
  variables <- c("x", "m1", "m2", "y")
  edges <- cbind(from = c("x", "x", "x", "m1", "m1", "m2"), to = c("m1", "m2", "y", "m2", "y", "y"))
  # x -> m1 (1), x -> m2 (2), x -> y (4), m1 -> m2 (1), m1 -> y (2), m2 -> y (1)
  expect_identical(sorvat:::path_counts(variables, edges), list(paths = 11))
  # where every earlier variable of 12 predicts every later one, 2^(gap - 1)
  # paths join two variables `gap` apart: 4083 in all; of 20, 2^20 - 21, too
  # many to list
  complete <- function(v) {
    chain <- paste0("v", seq_len(v))
    pairs <- t(utils::combn(v, 2))
    list(variables = chain, edges = cbind(from = chain[pairs[, 1]], to = chain[pairs[, 2]]))
  }
  twelve <- complete(12)
  expect_identical(sorvat:::path_counts(twelve$variables, twelve$edges)$paths,
                   sum(vapply(1:11, function(gap) (12 - gap) * 2^(gap - 1), 1)))
  expect_silent(sorvat:::check_path_count(twelve))
  expect_error(sorvat:::check_path_count(complete(20)),
               "^the model has 1,048,555 paths between its 20 variables")
  # the effects' rows of the path table, each summing its paths' products
  d <- transform(mtcars, m = qsec)
  model <- list(m ~ wt, mpg ~ m + wt)
  system <- sorvat:::path_system(model, d)
  table <- sorvat:::path_table(system, NULL, NULL, FALSE)
  along <- sum(vapply(table$paths, function(p) sum(lengths(p) - 1), 1))
  expect_equal(sorvat:::paths_cost(table, 3, 32, 1e5) - sorvat:::call_cost(2, 32, 1e5)$flops,
               1e5 * (120 * along + nrow(table) * (120 + 24 * log2(1e5))), tolerance = 1e-12)
  limit <- sorvat:::paths_cost(table, 3, 32, 1e6) / 2
  e <- refusal_at(limit, mc_paths(model, data = d, draws = 1e6))
  expect_match(e, paste0("^mc_paths\\(\\) of ", nrow(table), " statistics with `draws` = ",
                         "1,000,000 would take about .* ask for at most [0-9,]+ draws\\.$"))
  expect_lte(sorvat:::paths_cost(table, 3, 32, suggested_draws(e)), limit)
})

test_that("memory between the fixed bytes and the total: fewer draws are asked for, and fit", {
  for (case in list(list(k = 2, rows = 1e5, draws = 5e7), list(k = 10, rows = 0, draws = 2e7))) {
    cost_of <- sorvat:::cost_by_regressors(case$k, case$rows, case$draws)
    cost <- cost_of(case$k)
    refusal <- function(available) {
      tryCatch(sorvat:::refuse_memory(cost, cost_of, case$k, case$rows, case$draws, available),
               error = conditionMessage)
    }
    for (share in c(pi / 10, 0.9 + exp(-7))) {
      available <- cost$fixed_bytes + share * (cost$bytes - cost$fixed_bytes)
      e <- refusal(available)
      expect_match(e, paste0("^`draws` = ", format(case$draws, big.mark = ",", scientific = FALSE),
                             " needs about .* GiB of memory for ", case$k, " regressors"))
      fitting <- suggested_draws(e)
      expect_lte(sorvat:::call_cost(case$k, case$rows, fitting)$bytes, available)
      expect_gt(sorvat:::call_cost(case$k, case$rows, fitting + 1)$bytes, available)
    }
    # below the fixed bytes, the regressors are what does not fit
    expect_match(refusal(cost$fixed_bytes * 0.999), "GiB of memory before any draw")
    expect_match(refusal(cost$fixed_bytes * 1.001), "^`draws` = ")
  }
})
