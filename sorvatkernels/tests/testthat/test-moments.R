# Sums over the rows of a regression's data, against whole-matrix formulas in
# base R.

test_that("column moments are the weighted means and cross-products, free of magnitude", {
  f <- moments_fixture()
  for (w in list(NULL, f$w)) {
    for (size in c(1, 1e-300, 1e300)) {
      z <- f$z * size
      res <- column_moments(z, w)
      weights <- if (is.null(w)) rep(1, nrow(z)) else w
      largest <- apply(abs(z), 2, max)
      expect_identical(res$unit, 2^(floor(log2(largest))))
      scaled <- z / rep(res$unit, each = nrow(z))
      means <- colSums(scaled * weights) / sum(weights)
      expect_equal(res$mean, means, tolerance = 1e-12)
      centred <- scaled - rep(means, each = nrow(z))
      expect_equal(res$cross, crossprod(centred * sqrt(weights)), tolerance = 1e-12)
      expect_equal(res$weight_sum, sum(weights))
    }
  }
})

# Columns of three spreads at `offset` times their spread from zero, in a
# matrix and as stored deviations: `x` minus its first row, which is exact
# for columns so far from zero (each value within a factor of two of the
# first), so that base R's sd() of the deviations is the spread of the
# stored values.
offset_columns <- function(offset) {
  base <- cbind(mpg = mtcars$mpg, wt = mtcars$wt, hp = mtcars$hp)
  x <- base + rep(offset * apply(base, 2, stats::sd), each = nrow(base))
  list(x = x, deviations = x - rep(x[1, ], each = nrow(x)))
}

test_that("column moments and SDs keep their digits far from zero", {
  w <- stats::runif(32, 0.2, 2)
  for (offset in c(0, 1e3, 1e8, 1e12, 1e15, -1e15)) {
    cols <- offset_columns(offset)
    label <- paste("offset", offset)
    expected <- unname(apply(cols$deviations, 2, stats::sd))
    expect_equal(column_sds(cols$x), expected, tolerance = 1e-12, label = label)
    res <- column_moments(cols$x)
    expect_equal(sqrt(diag(res$cross) / 31) * res$unit, expected, tolerance = 1e-12,
                 label = label)
    expect_equal(res$cross * outer(res$unit, res$unit), 31 * unname(stats::cov(cols$deviations)),
                 tolerance = 1e-12, label = label)
    # weighted: about the weighted means of the stored values
    weighted <- column_moments(cols$x, w)
    centred <- cols$deviations - rep(colSums(cols$deviations * w) / sum(w), each = 32)
    expect_equal(weighted$cross * outer(weighted$unit, weighted$unit),
                 unname(crossprod(centred * sqrt(w))), tolerance = 1e-12, label = label)
  }
  # the reproducer: 0.98072, where a plain sum's mean gave 0.99165
  x <- cbind(mtcars$mpg, mtcars$wt, mtcars$hp) + 1e15
  expect_equal(column_sds(x)[2], stats::sd(x[, 2] - x[1, 2]), tolerance = 1e-12)
  expect_equal(column_sds(x)[2], 0.980716, tolerance = 1e-6)
  # where the mean of the stored values is a double, sd() itself is exact
  eighths <- round(mtcars$wt * 8)
  eighths[32] <- eighths[32] - sum(eighths) %% 32
  exact <- cbind(1e15 + eighths / 8, -1e15 + eighths / 8)
  expect_equal(column_sds(exact), unname(apply(exact, 2, stats::sd)), tolerance = 1e-12)
  moments <- column_moments(exact)
  expect_equal(sqrt(diag(moments$cross) / 31) * moments$unit,
               unname(apply(exact, 2, stats::sd)), tolerance = 1e-12)
})

test_that("column moments and SDs refuse values that are not finite, naming the column and row", {
  for (value in c(Inf, -Inf, NaN, NA)) {
    x <- cbind(a = 1:4, b = c(1, 2, value, 4))
    shown <- if (is.na(value) && !is.nan(value)) "NA" else format(value)
    message <- paste0("must hold finite values: column 2 (\"b\") has ", shown, " in row 3.")
    expect_error(column_sds(x), paste0("`x` ", message), fixed = TRUE)
    expect_error(column_moments(x), paste0("`z` ", message), fixed = TRUE)
    expect_error(column_sds(unname(x)), "column 2 has", fixed = TRUE)
    expect_error(column_moments(cbind(1:4, 4:1), w = c(1, value, 1, 1)),
                 paste0("`w` must hold finite values: value 2 is ", shown, "."), fixed = TRUE)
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
    h <- row_leverages(row_frame(f$z, f$scales, centre, f$map, w), factor)
    fit <- stats::lm(f$z[, 1] ~ f$z[, -1], weights = weights)
    expect_equal(h, unname(stats::hatvalues(fit)), tolerance = 1e-10)
  }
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

test_that("CR2 cluster by cluster equals the whole-matrix formulas, by series and exactly", {
  # 47 rows in clusters of one to fourteen rows, one of them a single row
  # (the large clusters of so few rows take the exact path); 312 rows in
  # clusters of one to twelve (all by the series); and the same with a
  # regressor that is zero outside one cluster, whose adjustment is singular
  many <- rep_len(c(1, 12, 3, 7, 1, 9, 4), 59)
  cases <- list(small = list(sizes = c(1, 2, 3, 5, 6, 7, 9, 14), exact = TRUE),
                many = list(sizes = many, exact = FALSE),
                singular = list(sizes = many, exact = TRUE, alone = TRUE))
  for (name in names(cases)) {
    case <- cases[[name]]
    f <- moments_fixture(n = sum(case$sizes))
    n <- nrow(f$z)
    p <- ncol(f$z)
    cluster <- sample(rep(seq_along(case$sizes), case$sizes))
    if (isTRUE(case$alone)) f$z[, p] <- ifelse(cluster == 2, f$z[, p], 0)
    rows <- row_frame(f$z, apply(f$z, 2, stats::sd), colMeans(f$z) / apply(f$z, 2, stats::sd),
                      diag(p), NULL)
    c <- read_rows(rows$z, rows$scales, rows$centre, rows$map)
    contrasts <- cbind(0, diag(p)[, -1] + 0.3)
    for (w in list(NULL, f$w)) {
      label <- paste(name, if (is.null(w)) "unweighted" else "weighted")
      weights <- if (is.null(w)) rep(1, n) else w
      expected <- cr2_in_r(c, weights, cluster, contrasts)
      rows$w <- if (is.null(w)) numeric(0) else w
      res <- cr2_clusters(rows, order(cluster), c(0L, cumsum(tabulate(cluster))), contrasts)
      expect_equal(res$outcome, expected$outcome, tolerance = 1e-10, label = label)
      expect_equal(res$df, expected$df, tolerance = 1e-10, label = label)
      expect_identical(res$exact > 0, case$exact, label = label)
    }
  }
})

test_that("the row kernels refuse inputs of the wrong sizes", {
  f <- moments_fixture()
  expect_error(column_moments(f$z, w = 1:3), "`w` must be a numeric vector of length 53")
  expect_error(row_frame(f$z, f$scales[-1], f$centre, f$map),
               "`scales` must be a numeric vector of length 4")
  expect_error(row_frame(f$z, f$scales, f$centre, diag(3)),
               "`map` must be a matrix of 4 rows and 4 columns, not 3 x 3.", fixed = TRUE)
  expect_error(row_leverages(f$z, diag(3)), "`rows` must be the rows of a regression from row_frame()",
               fixed = TRUE)
  rows <- row_frame(f$z, f$scales, f$centre, f$map)
  expect_error(row_leverages(rows, diag(4)), "`factor` must be a matrix of 3 rows")
  expect_error(cr2_clusters(rows, 1:53, c(0, 10, 20), diag(4)),
               "`starts` must run from 0 to the 53 rows of `z`", fixed = TRUE)
  expect_error(cr2_clusters(rows, 1:50, c(0, 10, 53), diag(4)),
               "`order` must hold each of the 53 rows of `z` once, not 50 values.", fixed = TRUE)
})
