# Random input, with odd values and wrong arguments mixed in: every kernel
# gives a result of the right shape or a clear error, never a crash, and
# leaves its arguments as they were.

test_that("the kernels survive random input", {
  set.seed(20261221)
  odd_values <- c(NA, NaN, Inf, -Inf, 0, -1, 1e308, 5e-324)
  spiced <- function(x) {
    if (length(x) > 0 && stats::runif(1) < 0.5) x[sample(length(x), 1)] <- sample(odd_values, 1)
    x
  }
  answer <- function(expr) tryCatch(expr, error = function(e) conditionMessage(e))
  for (i in 1:400) {
    k <- sample(1:4, 1)
    q <- (k + 1) * (k + 2) / 2
    m <- sample(c(0:3, 20), 1)
    normals <- matrix(spiced(stats::rnorm(q * m)), q, m)
    root <- spiced(chol(crossprod(matrix(stats::rnorm(q * q), q)) + diag(q)))
    theta <- spiced(c(stats::rnorm(k), 1, vech(random_cov(k))))
    args <- switch(sample(4, 1),
      list(normals, root, theta, k, sample(sampler_lanes(), 1)),
      list(normals, root, theta, sample(list(k + 1, -1, NA, 2^32 + k, "1", NULL), 1)[[1]]),
      list(normals[, 0, drop = FALSE], root[-1, , drop = FALSE], theta, k),
      list(sample(list(1:3, "a", list(), NULL), 1)[[1]], root, theta, k))
    normals_copy <- normals + 0
    out <- answer(do.call(sample_admissible_vech, args))
    expect_identical(normals, normals_copy)
    if (is.character(out)) {
      expect_length(out, 1)
      expect_match(out, "^`(normals|root|theta|k)` must be")
    } else {
      expect_identical(ncol(out), as.integer(q))
      expect_false(anyNA(out))
      expect_lte(nrow(out), m)
    }
    groups <- switch(sample(4, 1), list(1), as.list(seq_len(k)), list(seq_len(k), c(0, 1)),
                     list(c(k + 1, NA)))
    rows <- sample(0:3, 1)
    v <- matrix(rep(spiced(vech(random_cov(k + 1))), each = rows), rows, q)
    v_copy <- v + 0
    res <- answer(delta_rsq(v, k + 1, groups))
    if (is.character(res)) {
      expect_match(res, "^`groups` must be a list of blocks")
    } else {
      expect_identical(dim(res), c(nrow(v), length(groups)))
    }
    p <- sample(list(k + 1, k + 2, 0, NA, -1, "3"), 1)[[1]]
    stats <- answer(standardized_statistics(v, p))
    if (is.character(stats)) {
      expect_match(stats, "^`(p|vech)` must (be|have)")
    } else {
      expect_identical(dim(stats), as.integer(c(nrow(v), 3 * (p - 1) + 1)))
    }
    expect_identical(v, v_copy)
  }
})
