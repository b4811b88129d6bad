# Sums over the rows of a regression's data, against whole-matrix formulas in
# base R.

# The rows as the kernels read them: scaled, centred and mapped.
read_rows <- function(z, scales, centre, map) {
  t(map %*% (t(z) / scales - centre))
}

# The influence rows of influence_crossprod() as one matrix, in base R.
influence_in_r <- function(z, scales, centre, map, dbar, jacobian, w = NULL,
                           sqrt_weights = NULL, outcome = NULL, with_means = FALSE) {
  c <- read_rows(z, scales, centre, map)
  w <- if (is.null(w)) rep(1, nrow(z)) else w
  y <- c
  if (!is.null(outcome)) y[, 1] <- outcome
  p <- ncol(z)
  lower <- which(lower.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  dev <- (y[, lower[, 1], drop = FALSE] * y[, lower[, 2], drop = FALSE] -
            rep(dbar, each = nrow(z))) * w
  dense <- dev %*% t(jacobian)
  if (!is.null(sqrt_weights)) dense <- dense * sqrt_weights
  cbind(dense, dev[, lower[, 2] > 1, drop = FALSE], if (with_means) c[, -1, drop = FALSE] * w)
}

moments_fixture <- function(n = 53, p = 4) {
  set.seed(21)
  z <- matrix(stats::rnorm(n * p), n) %*% chol(random_cov(p))
  z[, 2] <- z[, 2] * 1e4 + 3e5
  scales <- apply(z, 2, stats::sd)
  centre <- colMeans(z) / scales
  map <- diag(p)
  map[-1, -1] <- solve(t(chol(stats::cov(z[, -1] / rep(scales[-1], each = n)))))
  m <- p * (p + 1) / 2
  list(z = z, scales = scales, centre = centre, map = map, w = stats::runif(n, 0.2, 2),
       dbar = stats::rnorm(m), jacobian = matrix(stats::rnorm(p * m), p),
       sqrt_weights = stats::runif(n, 0.5, 2), outcome = stats::rnorm(n),
       cluster = sample(rep_len(1:9, n)))
}

test_that("column moments are the weighted means and cross-products, free of magnitude", {
  f <- moments_fixture()
  for (w in list(NULL, f$w)) {
    for (size in c(1, 1e-300, 1e300)) {
      z <- f$z * size
      res <- column_moments(z, w)
      weights <- if (is.null(w)) rep(1, nrow(z)) else w
      expect_equal(res$largest, apply(abs(z), 2, max), tolerance = 1e-15)
      scaled <- z / rep(res$largest, each = nrow(z))
      means <- colSums(scaled * weights) / sum(weights)
      expect_equal(res$mean, means, tolerance = 1e-12)
      centred <- scaled - rep(means, each = nrow(z))
      expect_equal(res$cross, crossprod(centred * sqrt(weights)), tolerance = 1e-12)
      expect_equal(res$weight_sum, sum(weights))
    }
  }
})

test_that("leverages from the triangular factor equal those of the weighted fit", {
  f <- moments_fixture()
  c <- read_rows(f$z, f$scales, f$centre, f$map)
  for (w in list(NULL, f$w)) {
    weights <- if (is.null(w)) rep(1, nrow(f$z)) else w
    means <- colSums(c[, -1] * weights) / sum(weights)
    x <- c[, -1] - rep(means, each = nrow(c))
    factor <- chol(crossprod(x * sqrt(weights)))
    # the kernel reads the rows about the weighted means of the unmapped columns
    centre <- f$centre
    centre[-1] <- colSums(f$z[, -1] / rep(f$scales[-1], each = nrow(f$z)) * weights) /
      sum(weights)
    h <- row_leverages(f$z, f$scales, centre, f$map, factor, w)
    fit <- stats::lm(f$z[, 1] ~ f$z[, -1], weights = weights)
    expect_equal(h, unname(stats::hatvalues(fit)), tolerance = 1e-10)
  }
})

test_that("the blockwise accumulation equals the whole-matrix formula on permuted rows", {
  f <- moments_fixture()
  n <- nrow(f$z)
  cases <- list(plain = list(), weighted = list(w = f$w, sqrt_weights = f$sqrt_weights),
                outcome = list(outcome = f$outcome, with_means = TRUE),
                all = list(w = f$w, sqrt_weights = f$sqrt_weights, outcome = f$outcome,
                           with_means = TRUE))
  base <- f[c("z", "scales", "centre", "map", "dbar", "jacobian")]
  for (name in names(cases)) {
    args <- c(base, cases[[name]])
    expected <- crossprod(do.call(influence_in_r, args))
    permutation <- sample(n)
    permuted <- args
    permuted$z <- args$z[permutation, ]
    for (part in c("w", "sqrt_weights", "outcome")) {
      if (!is.null(args[[part]])) permuted[[part]] <- args[[part]][permutation]
    }
    for (block in c(1, 7, 13, n - 1, n, n + 5)) {
      res <- do.call(influence_crossprod, c(permuted, list(block_rows = block)))
      expect_equal(res$crossprod, expected, tolerance = 1e-12,
                   label = paste(name, "in blocks of", block))
    }
    clustered <- do.call(influence_crossprod, c(args, list(cluster = f$cluster, groups = 9)))
    expect_equal(clustered$crossprod,
                 crossprod(rowsum(do.call(influence_in_r, args), f$cluster)),
                 tolerance = 1e-12, label = paste(name, "by cluster"))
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
  for (top in c(1, 5, n + 2, n + 9)) {
    expected <- largest_in_r(contributions, top)
    for (block in c(1, 7, n, n + 5)) {
      res <- do.call(influence_crossprod, c(args, list(slope_map = slope_map, top = top,
                                                       block_rows = block)))$contributions
      label <- paste("top", top, "in blocks of", block)
      expect_identical(res$rows, expected$rows, label = label)
      expect_equal(res$values, expected$values, tolerance = 1e-12, label = label)
      expect_equal(res$totals, expected$totals, tolerance = 1e-12, label = label)
    }
  }
  res <- do.call(influence_crossprod, c(args, list(slope_map = slope_map)))
  expect_identical(res$contributions$rows[1:4, 1], c(copies[n + 2], n + 2L, copies[n + 1], n + 1L))
  expect_identical(tail(largest_in_r(contributions, n + 2)$rows[, 1], 4), c(4L, 17L, 30L, 31L))
  # the totals are the diagonal of the slopes' block of the cross-product
  expect_equal(res$contributions$totals,
               diag(slope_map %*% res$crossprod[seq_len(k), seq_len(k)] %*% t(slope_map)),
               tolerance = 1e-12)
  expect_null(do.call(influence_crossprod, args)$contributions)
  expect_error(do.call(influence_crossprod, c(args, list(slope_map = slope_map, top = 0))),
               "`top` must be a whole number from 1")
})

test_that("a time limit stops the pass over a million rows with the shares promptly", {
  skip_on_cran()
  n <- 1e6
  p <- 11
  m <- p * (p + 1) / 2
  set.seed(3)
  args <- list(z = matrix(stats::rnorm(n * p), n), scales = rep(1, p), centre = rep(0, p),
               map = diag(p), dbar = rep(0, m), jacobian = matrix(0.1, p, m),
               slope_map = diag(p - 1))
  whole <- system.time(do.call(influence_crossprod, args))[["elapsed"]]
  on.exit(setTimeLimit())
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 0.1, transient = TRUE)
  expect_error(do.call(influence_crossprod, args), "reached elapsed time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, 0.1 + whole / 2)
})

# CR2 in base R with the whole n x n matrices: the adjusted outcome and the
# Satterthwaite degrees of freedom of each contrast.
cr2_in_r <- function(c, w, cluster, contrasts) {
  x <- cbind(1, c[, -1])
  n <- nrow(x)
  W <- diag(w)
  M <- solve(crossprod(x, W %*% x))
  beta <- M %*% crossprod(x, w * c[, 1])
  fitted <- drop(x %*% beta)
  e <- c[, 1] - fitted
  H <- x %*% M %*% t(x) %*% W
  spread <- (diag(n) - H) %*% t(diag(n) - H)
  A <- matrix(0, n, n)
  for (g in unique(cluster)) {
    rows <- which(cluster == g)
    eig <- eigen(spread[rows, rows, drop = FALSE], symmetric = TRUE)
    values <- ifelse(eig$values > 1e-12, 1 / sqrt(pmax(eig$values, 1e-12)), 0)
    A[rows, rows] <- eig$vectors %*% (values * t(eig$vectors))
  }
  df <- apply(contrasts, 2, function(l) {
    v <- A %*% W %*% x %*% M %*% l
    # one column per cluster, holding v in its rows
    V <- vapply(unique(cluster), function(g) ifelse(cluster == g, v, 0), numeric(n))
    C <- t(V) %*% spread %*% V
    sum(diag(C))^2 / sum(C^2)
  })
  list(outcome = fitted + drop(A %*% e), df = df)
}

test_that("CR2 cluster by cluster equals the whole-matrix formulas", {
  f <- moments_fixture(n = 47)
  n <- nrow(f$z)
  p <- ncol(f$z)
  c <- read_rows(f$z, f$scales, f$centre, f$map)
  contrasts <- cbind(0, diag(p)[, -1] + 0.3)
  # clusters of one to nine rows, one of them a single row
  cluster <- sample(c(rep(1:8, c(1, 2, 3, 5, 6, 7, 9, 9)), rep(9, n - 42)))
  for (w in list(NULL, f$w)) {
    weights <- if (is.null(w)) rep(1, n) else w
    expected <- cr2_in_r(c, weights, cluster, contrasts)
    order <- order(cluster)
    starts <- c(0L, cumsum(tabulate(cluster)))
    res <- cr2_clusters(f$z, f$scales, f$centre, f$map, order, starts, contrasts, w)
    expect_equal(res$outcome, expected$outcome, tolerance = 1e-10)
    expect_equal(res$df, expected$df, tolerance = 1e-10)
  }
})

test_that("the row kernels refuse inputs of the wrong sizes", {
  f <- moments_fixture()
  expect_error(column_moments(f$z, w = 1:3), "`w` must be a numeric vector of length 53")
  expect_error(influence_crossprod(f$z, f$scales[-1], f$centre, f$map, f$dbar, f$jacobian),
               "`scales` must be a numeric vector of length 4")
  expect_error(influence_crossprod(f$z, f$scales, f$centre, f$map, f$dbar, f$jacobian,
                                   cluster = rep(10, 53), groups = 9),
               "`cluster` must hold values from 1 to `groups`")
  expect_error(influence_crossprod(f$z, f$scales, f$centre, f$map, f$dbar, f$jacobian,
                                   block_rows = 0), "`block_rows`")
  # each argument named, with what it must hold
  expect_error(influence_crossprod(f$z, f$scales, f$centre, f$map, f$dbar, f$jacobian,
                                   cluster = rep(1, 3), groups = 1),
               "`cluster` must be empty or have a value for each of the 53 rows of `z`, not 3.",
               fixed = TRUE)
  expect_error(cr2_clusters(f$z, f$scales, f$centre, f$map, 1:53, c(0, 10, 20), diag(4)),
               "`starts` must run from 0 to the 53 rows of `z`", fixed = TRUE)
  expect_error(cr2_clusters(f$z, f$scales, f$centre, f$map, 1:50, c(0, 10, 53), diag(4)),
               "`order` must hold each of the 53 rows of `z` once, not 50 values.", fixed = TRUE)
})
