# The rows' influence and its sums, each part against whole-matrix formulas
# in base R, and one pass of several parts against each part alone.

# The influence of the fixture's rows as row_influence() takes them; `args`
# holds z, scales, centre, map, dbar, jacobian and any of w, sqrt_weights,
# outcome and with_means.
influence_of <- function(args) {
  rows <- row_frame(args$z, args$scales, args$centre, args$map, args[["w"]])
  row_influence(rows, args$dbar, args$jacobian, args$sqrt_weights, args$outcome,
                isTRUE(args$with_means))
}

test_that("each part of a pass equals its whole-matrix formula on permuted rows", {
  f <- moments_fixture()
  n <- nrow(f$z)
  cases <- list(plain = list(), weighted = list(w = f$w, sqrt_weights = f$sqrt_weights),
                outcome = list(outcome = f$outcome, with_means = TRUE),
                all = list(w = f$w, sqrt_weights = f$sqrt_weights, outcome = f$outcome,
                           with_means = TRUE))
  base <- f[c("z", "scales", "centre", "map", "dbar", "jacobian")]
  for (name in names(cases)) {
    args <- c(base, cases[[name]])
    rows <- do.call(influence_in_r, args)
    influence <- influence_of(args)
    expect_equal(influence_matrix(influence), rows, tolerance = 1e-12, label = name)
    permutation <- sample(n)
    permuted <- args
    permuted$z <- args$z[permutation, ]
    for (part in c("w", "sqrt_weights", "outcome")) {
      if (!is.null(args[[part]])) permuted[[part]] <- args[[part]][permutation]
    }
    for (block in c(1, 7, 13, n - 1, n, n + 5)) {
      expect_equal(influence_crossprod(influence_of(permuted), block), crossprod(rows),
                   tolerance = 1e-12, label = paste(name, "in blocks of", block))
    }
    # whole numbers, and a factor with a level of no rows
    expect_equal(cluster_sums(influence, f$cluster), unname(rowsum(rows, f$cluster)),
                 tolerance = 1e-12, label = paste(name, "by cluster"))
    sums <- cluster_sums(influence, factor(f$cluster, levels = c(1:4, 99, 5:9)))
    expect_equal(sums, unname(rbind(rowsum(rows, f$cluster)[1:4, ], 0, rowsum(rows, f$cluster)[5:9, ])),
                 tolerance = 1e-12, label = paste(name, "by cluster with an empty level"))
  }
})

test_that("the rows' contributions to the slopes' variances: totals and the largest with their rows", {
  f <- moments_fixture()
  n <- nrow(f$z)
  k <- ncol(f$z) - 1
  slope_map <- matrix(stats::rnorm(k * k), k)
  args <- f[c("z", "scales", "centre", "map", "dbar", "jacobian", "w", "sqrt_weights")]
  # ties: the two largest rows of the first slope repeated at the end, in
  # reverse, and rows of weight 0 (whose contributions are 0) spread about
  first <- (do.call(influence_in_r, args)[, seq_len(k)] %*% t(slope_map))[, 1]^2
  copies <- c(seq_len(n), rev(order(-first)[1:2]))
  for (part in c("z", "w", "sqrt_weights")) {
    args[[part]] <- if (is.matrix(args[[part]])) args[[part]][copies, ] else args[[part]][copies]
  }
  args$w[c(4, 17, 30, 31)] <- 0
  rows <- do.call(influence_in_r, args)
  contributions <- (rows[, seq_len(k)] %*% t(slope_map))^2
  influence <- influence_of(args)
  for (top in c(1, 5, n + 2, n + 9)) {
    expected <- largest_in_r(contributions, top)
    res <- slope_contributions(influence, slope_map, top)
    label <- paste("top", top)
    expect_identical(res$rows, expected$rows, label = label)
    expect_equal(res$values, expected$values, tolerance = 1e-12, label = label)
    expect_equal(res$totals, expected$totals, tolerance = 1e-12, label = label)
  }
  res <- slope_contributions(influence, slope_map)
  expect_identical(res$rows[1:4, 1], c(copies[n + 2], n + 2L, copies[n + 1], n + 1L))
  expect_identical(tail(largest_in_r(contributions, n + 2)$rows[, 1], 4), c(4L, 17L, 30L, 31L))
  # the totals are the diagonal of the slopes' block of the cross-product
  cross <- influence_crossprod(influence)
  expect_equal(res$totals, diag(slope_map %*% cross[seq_len(k), seq_len(k)] %*% t(slope_map)),
               tolerance = 1e-12)
  expect_error(slope_contributions(influence, slope_map, top = 0),
               "`top` must be a whole number from 1")
  expect_error(slope_contributions(influence, diag(k + 1)),
               "`slope_map` must be a matrix of 3 rows and 3 columns, not 4 x 4.", fixed = TRUE)
})

# The leverage weights of the HC types, as sandwich::vcovHC() has them.
hc_weights <- list(
  hc0 = function(h, n, p) rep(1, n), hc1 = function(h, n, p) rep(n / (n - p), n),
  hc2 = function(h, n, p) 1 / (1 - h), hc3 = function(h, n, p) 1 / (1 - h)^2,
  hc4 = function(h, n, p) 1 / (1 - h)^pmin(4, n * h / p),
  hc5 = function(h, n, p) 1 / sqrt((1 - h)^pmin(n * h / p, pmax(4, 0.7 * max(n * h / p))))
)

test_that("one pass of every part equals each part alone and its formula, on 20 random cases", {
  set.seed(42)
  for (case in 1:20) {
    n <- sample(c(12:60, 200, 700), 1)
    k <- sample(1:6, 1)
    p <- k + 1
    m <- p * (p + 1) / 2
    z <- matrix(stats::rnorm(n * p), n) %*% chol(random_cov(p)) * stats::rexp(p)
    w <- if (case %% 2 == 0) stats::runif(n, 0, 3)
    scales <- apply(z, 2, stats::sd)
    centre <- colMeans(z) / scales
    map <- diag(p)
    map[-1, -1] <- solve(t(chol(stats::cov(z[, -1, drop = FALSE] / rep(scales[-1], each = n)))))
    type <- names(hc_weights)[case %% 6 + 1]
    h <- stats::hatvalues(stats::lm(z[, 1] ~ z[, -1], weights = w))
    args <- list(z = z, scales = scales, centre = centre, map = map, w = w,
                 dbar = stats::rnorm(m), jacobian = matrix(stats::rnorm(p * m), p),
                 sqrt_weights = sqrt(hc_weights[[type]](h, n, p)),
                 outcome = if (case %% 3 == 0) stats::rnorm(n), with_means = case %% 4 < 2)
    cluster <- sample(sample(2:max(2, n %/% 3), 1), n, replace = TRUE)
    slope_map <- matrix(stats::rnorm(k * k), k)
    top <- sample(c(1, 3, 5, n + 1), 1)
    block <- sample(c(1, 5, 64, 256), 1)
    label <- paste0("case ", case, ": n = ", n, ", k = ", k, ", ", type,
                    if (!is.null(w)) ", weights", if (!is.null(args$outcome)) ", outcome",
                    if (args$with_means) ", means")
    influence <- influence_of(args)
    all <- influence_pass(influence, influence_parts(crossprod = TRUE, cluster = cluster,
                                                     slope_map = slope_map, top = top,
                                                     matrix = TRUE, block_rows = block))
    # each part alone gives what it gives in the pass of all
    expect_identical(all$rows, influence_matrix(influence), label = label)
    expect_identical(all$crossprod, influence_crossprod(influence, block), label = label)
    expect_identical(all$cluster_sums, cluster_sums(influence, cluster), label = label)
    expect_identical(all$contributions, slope_contributions(influence, slope_map, top),
                     label = label)
    # and each part its formula
    rows <- do.call(influence_in_r, args)
    expect_equal(all$rows, rows, tolerance = 1e-12, label = label)
    expect_equal(all$crossprod, crossprod(rows), tolerance = 1e-12, label = label)
    # a row of zeros for a number below the largest that no row has
    sums <- matrix(0, max(cluster), ncol(rows))
    sums[sort(unique(cluster)), ] <- rowsum(rows, cluster)
    expect_equal(all$cluster_sums, sums, tolerance = 1e-12, label = label)
    expected <- largest_in_r((rows[, seq_len(k), drop = FALSE] %*% t(slope_map))^2, top)
    expect_identical(all$contributions$rows, expected$rows, label = label)
    expect_equal(all$contributions$values, expected$values, tolerance = 1e-12, label = label)
    expect_equal(all$contributions$totals, expected$totals, tolerance = 1e-12, label = label)
  }
})

test_that("a time limit stops the pass over a million rows with the shares promptly", {
  skip_on_cran()
  n <- 1e6
  p <- 11
  m <- p * (p + 1) / 2
  set.seed(3)
  rows <- row_frame(matrix(stats::rnorm(n * p), n), rep(1, p), rep(0, p), diag(p))
  influence <- row_influence(rows, rep(0, m), matrix(0.1, p, m))
  parts <- influence_parts(crossprod = TRUE, slope_map = diag(p - 1))
  whole <- system.time(influence_pass(influence, parts))[["elapsed"]]
  on.exit(setTimeLimit())
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 0.1, transient = TRUE)
  expect_error(influence_pass(influence, parts), "reached elapsed time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, 0.1 + whole / 2)
})

test_that("the influence and its parts refuse inputs of the wrong sizes, naming them", {
  f <- moments_fixture()
  rows <- row_frame(f$z, f$scales, f$centre, f$map)
  influence <- row_influence(rows, f$dbar, f$jacobian)
  cases <- list(
    list(quote(row_influence(f$z, f$dbar, f$jacobian)),
         "`rows` must be the rows of a regression from row_frame()"),
    list(quote(row_influence(rows, f$dbar[-1], f$jacobian)),
         "`dbar` must be a numeric vector of length 10"),
    list(quote(row_influence(rows, f$dbar, f$jacobian[, -1])),
         "`jacobian` must be a matrix of 4 rows and 10 columns, not 4 x 9."),
    list(quote(row_influence(rows, f$dbar, f$jacobian, sqrt_weights = 1:3)),
         "`sqrt_weights` must be a numeric vector of length 53"),
    list(quote(row_influence(rows, f$dbar, f$jacobian, with_means = NA)),
         "`with_means` must be TRUE or FALSE, not NA."),
    list(quote(cluster_sums(influence, rep(1, 3))),
         "`cluster` must have a value for each of the 53 rows of `z`, not 3."),
    list(quote(cluster_sums(influence, c(0, f$cluster[-1]))),
         "`cluster` must be a factor or whole numbers from 1"),
    list(quote(cluster_sums(influence, c(1.5, f$cluster[-1]))),
         "`cluster` must be a factor or whole numbers from 1"),
    # codes far above the rows are refused before the sums are sized by them
    list(quote(cluster_sums(influence, c(f$cluster[-1], 2e9))),
         "`cluster` must number its clusters from 1 to at most the 53 rows; its largest code is 2,000,000,000"),
    list(quote(cluster_sums(influence, c(f$cluster[-1], 1e8))),
         "`cluster` must number its clusters from 1 to at most the 53 rows"),
    list(quote(influence_crossprod(influence, block_rows = 0)),
         "`block_rows` must be a whole number from 1"),
    list(quote(influence_crossprod(rows)),
         "`influence` must be the rows' influence from row_influence()"),
    list(quote(influence_pass(influence, list(crossprod = TRUE))),
         "`parts` must be the parts of a pass from influence_parts()")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
