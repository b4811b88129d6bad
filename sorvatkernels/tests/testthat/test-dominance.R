# R-squared of every subset of groups, dominance statistics and relative
# weights, against base R: solve() on each subset, means over subsets written
# out with combn(), and the eigendecomposition of the correlation matrix.

# R-squared of the regression of variable 1 on the variables `x` of S.
subset_rsq_of <- function(S, x) {
  if (length(x) == 0) return(0)
  drop(S[1, x] %*% solve(S[x, x], S[x, 1])) / S[1, 1]
}

# The groups in subset m (a bitmask over the groups).
groups_in <- function(m, g) which(bitwAnd(m, 2^(seq_len(g) - 1)) > 0)

# R-squared of a set of groups (by index), from S.
rsq_of_groups <- function(S, groups, chosen) subset_rsq_of(S, unlist(groups[chosen]) + 1)

# The subsets of `set` of `size` elements (combn() would read a set of one
# number n as 1:n).
subsets_of <- function(set, size) {
  if (size == 0) return(list(integer(0)))
  lapply(utils::combn(length(set), size, simplify = FALSE), function(i) set[i])
}

# Conditional dominance weights in base R: row j, column s the mean gain of
# group j over the subsets of s - 1 other groups.
conditional_in_r <- function(S, groups) {
  g <- length(groups)
  out <- matrix(0, g, g)
  for (j in seq_len(g)) {
    others <- setdiff(seq_len(g), j)
    for (s in seq_len(g)) {
      subsets <- subsets_of(others, s - 1)
      gains <- vapply(subsets, function(t) {
        rsq_of_groups(S, groups, c(t, j)) - rsq_of_groups(S, groups, t)
      }, numeric(1))
      out[j, s] <- mean(gains)
    }
  }
  out
}

# Complete dominance in base R: 1, -1 or 0 per pair in combn() order.
complete_in_r <- function(S, groups) {
  g <- length(groups)
  pairs <- utils::combn(g, 2)
  apply(pairs, 2, function(ab) {
    others <- setdiff(seq_len(g), ab)
    subsets <- unlist(lapply(0:length(others), function(s) subsets_of(others, s)),
                      recursive = FALSE)
    diff <- vapply(subsets, function(t) {
      rsq_of_groups(S, groups, c(t, ab[1])) - rsq_of_groups(S, groups, c(t, ab[2]))
    }, numeric(1))
    if (all(diff > 0)) 1 else if (all(diff < 0)) -1 else 0
  })
}

# Johnson's relative weights from the eigendecomposition of the correlations.
relative_weights_in_r <- function(S) {
  R <- stats::cov2cor(S)
  e <- eigen(R[-1, -1, drop = FALSE], symmetric = TRUE)
  root <- e$vectors %*% diag(sqrt(e$values), length(e$values)) %*% t(e$vectors)
  beta <- solve(root, R[-1, 1])
  drop(root^2 %*% beta^2)
}

# Random covariance matrices, one strongly collinear, with their groups.
dominance_cases <- function() {
  set.seed(24)
  collinear <- stats::cov(matrix(stats::rnorm(300 * 7), 300) %*% matrix(stats::runif(49), 7))
  list(
    list(S = random_cov(2), groups = NULL),
    list(S = random_cov(3), groups = NULL),
    list(S = random_cov(5), groups = NULL),
    list(S = random_cov(7), groups = list(c(1, 4), 2, c(6, 3, 5))),
    list(S = collinear, groups = NULL),
    list(S = collinear, groups = list(5, c(2, 1))),
    list(S = random_cov(9), groups = NULL)
  )
}

test_that("every subset's R-squared is that of solve() on the subset, by bitmask", {
  for (case in dominance_cases()) {
    p <- nrow(case$S)
    groups <- if (is.null(case$groups)) as.list(seq_len(p - 1)) else case$groups
    g <- length(groups)
    expected <- vapply(seq_len(2^g - 1), function(m) rsq_of_groups(case$S, groups, groups_in(m, g)),
                       numeric(1))
    res <- subset_rsq(rbind(vech(case$S), vech(case$S * 7)), p, case$groups)
    expect_identical(dim(res), c(2L, as.integer(2^g - 1)))
    expect_equal(res[1, ], expected, tolerance = 1e-10, label = paste("p =", p, "g =", g))
    expect_equal(res[2, ], expected, tolerance = 1e-10)
  }
  # more rows than one chunk of the output, each its own matrix
  set.seed(5)
  many <- lapply(1:70, function(i) random_cov(4))
  res <- subset_rsq(t(vapply(many, vech, numeric(10))), 4)
  expected <- t(vapply(many, function(S) {
    vapply(1:7, function(m) subset_rsq_of(S, groups_in(m, 3) + 1), numeric(1))
  }, numeric(7)))
  expect_equal(res, expected, tolerance = 1e-10)
})

test_that("dominance weights are the means of the gains over subsets", {
  for (case in dominance_cases()) {
    p <- nrow(case$S)
    groups <- if (is.null(case$groups)) as.list(seq_len(p - 1)) else case$groups
    g <- length(groups)
    res <- dominance_statistics(rbind(vech(case$S), vech(case$S / 3)), p, case$groups)
    conditional <- conditional_in_r(case$S, groups)
    label <- paste("p =", p, "g =", g)
    expect_equal(res$conditional[1, ], as.vector(t(conditional)), tolerance = 1e-10, label = label)
    expect_equal(res$general[1, ], rowMeans(conditional), tolerance = 1e-10, label = label)
    expect_equal(sum(res$general[1, ]), rsq_of_groups(case$S, groups, seq_len(g)),
                 tolerance = 1e-10, label = label)
    expect_equal(res$general[2, ], res$general[1, ], tolerance = 1e-12)
    if (g > 1) {
      expect_identical(res$complete[1, ], complete_in_r(case$S, groups), label = label)
      pairs <- utils::combn(g, 2)
      conditionally <- apply(pairs, 2, function(ab) {
        d <- conditional[ab[1], ] - conditional[ab[2], ]
        if (all(d > 0)) 1 else if (all(d < 0)) -1 else 0
      })
      expect_identical(res$conditionally[1, ], conditionally, label = label)
      generally <- apply(pairs, 2, function(ab) {
        d <- mean(conditional[ab[1], ]) - mean(conditional[ab[2], ])
        if (d > 1e-12) 1 else if (d < -1e-12) -1 else 0
      })
      expect_identical(res$generally[1, ], generally, label = label)
    } else {
      expect_identical(dim(res$complete), c(2L, 0L))
    }
  }
})

test_that("complete dominance is found both ways, and exact twins tie", {
  # x1 adds more than x2 beside anything, x3 is noise beside both
  S <- diag(4)
  S[1, 2:4] <- S[2:4, 1] <- c(0.6, 0.3, 0.05)
  S[2, 3] <- S[3, 2] <- 0.2
  expect_identical(dominance_statistics(rbind(vech(S)), 4)$complete[1, ], c(1, 1, 1))
  swapped <- S[c(1, 3, 2, 4), c(1, 3, 2, 4)]
  expect_identical(dominance_statistics(rbind(vech(swapped)), 4)$complete[1, ], c(-1, 1, 1))
  # x1 and x2 exchangeable: neither dominates, whatever the rounding
  twins <- diag(4)
  twins[1, 2:4] <- twins[2:4, 1] <- c(0.4, 0.4, 0.1)
  twins[2, 3] <- twins[3, 2] <- 0.37
  twins[2:3, 4] <- twins[4, 2:3] <- 0.21
  expect_identical(dominance_statistics(rbind(vech(twins)), 4)$complete[1, 1], 0)
})

test_that("relative weights are Johnson's closed form and sum to R-squared", {
  for (case in dominance_cases()) {
    p <- nrow(case$S)
    res <- relative_weights(rbind(vech(case$S), vech(case$S * 2)), p)
    expected <- relative_weights_in_r(case$S)
    expect_equal(res[1, ], expected, tolerance = 1e-10, label = paste("p =", p))
    expect_equal(res[2, ], expected, tolerance = 1e-10)
    expect_equal(sum(res[1, ]), subset_rsq_of(case$S, 2:p), tolerance = 1e-10)
  }
})

test_that("a row that cannot be solved is NaN, and bad groups are refused", {
  not_definite <- c(1, 0.5, 0.5, 1, 1, 1)
  for (row in list(rep(NaN, 6), not_definite, c(-1, 0, 0, 1, 0, 1))) {
    v <- rbind(row, c(1, 0.5, 0.3, 1, 0.2, 1))
    expect_true(all(is.nan(subset_rsq(v, 3)[1, ])))
    expect_false(anyNA(subset_rsq(v, 3)[2, ]))
    stats <- dominance_statistics(v, 3)
    for (part in stats) expect_true(all(is.nan(part[1, ])) && !anyNA(part[2, ]))
    expect_true(all(is.nan(relative_weights(v, 3)[1, ])))
  }
  v <- matrix(c(1, 0.5, 0.3, 0.1, 1, 0.2, 0.1, 1, 0.1, 1), 1)
  bad <- list(list(0), list(4), list(c(1, NA)), list(integer(0)), list("1"), 1, list(1.5),
              list(1, c(2, 1)), list())
  refused <- paste("`groups` must be NULL or a list of disjoint blocks of regressor positions",
                   "from 1 to 3.")
  for (groups in bad) {
    expect_error(subset_rsq(v, 4, groups), refused, fixed = TRUE)
    expect_error(dominance_statistics(v, 4, groups), "`groups` must be NULL", fixed = TRUE)
  }
  p <- max_dominance_groups() + 2
  big <- matrix(vech(diag(p)), 1)
  too_many <- paste("`groups` holds 17 groups; dominance analysis serves at most 16",
                    "(2^16 subsets per row).")
  expect_error(dominance_statistics(big, p), too_many, fixed = TRUE)
  expect_identical(dim(dominance_statistics(big, p, as.list(1:16))$general), c(1L, 16L))
  # a half-vector of another order, narrower or wider, is refused by every kernel
  for (width in c(5, 10)) {
    refused <- paste0("`vech` must have p(p + 1) / 2 = 6 columns, the half-vector of a 3 x 3 ",
                      "matrix in each row, not 1 x ", width, ".")
    v <- matrix(1, 1, width)
    expect_error(relative_weights(v, 3), refused, fixed = TRUE)
    expect_error(subset_rsq(v, 3), refused, fixed = TRUE)
    expect_error(dominance_statistics(v, 3), refused, fixed = TRUE)
    expect_error(delta_rsq(v, 3, list(1)), refused, fixed = TRUE)
  }
})

test_that("random input gives a result of the right shape or a clear error", {
  set.seed(20261224)
  odd_values <- c(NA, NaN, Inf, -Inf, 0, -1, 1e308, 5e-324)
  answer <- function(expr) tryCatch(expr, error = function(e) conditionMessage(e))
  for (i in 1:200) {
    k <- sample(1:5, 1)
    q <- (k + 1) * (k + 2) / 2
    rows <- sample(0:3, 1)
    row <- vech(random_cov(k + 1))
    if (stats::runif(1) < 0.5) row[sample(q, 1)] <- sample(odd_values, 1)
    v <- matrix(rep(row, each = rows), rows, q)
    v_copy <- v + 0
    groups <- switch(sample(4, 1), NULL, list(1), as.list(seq_len(k)), list(c(k + 1, NA)))
    g <- if (is.null(groups)) k else length(groups)
    stats <- answer(dominance_statistics(v, k + 1, groups))
    subsets <- answer(subset_rsq(v, k + 1, groups))
    if (is.character(stats)) {
      expect_match(stats, "^`groups` must be NULL or a list of disjoint blocks")
      expect_identical(subsets, stats)
    } else {
      expect_identical(lapply(stats, dim), lapply(list(
        general = c(rows, g), conditional = c(rows, g^2), complete = c(rows, choose(g, 2)),
        conditionally = c(rows, choose(g, 2)), generally = c(rows, choose(g, 2))), as.integer))
      expect_identical(dim(subsets), as.integer(c(rows, 2^g - 1)))
      # a row is either NaN throughout or finite throughout
      expect_true(all(rowSums(is.nan(subsets)) %in% c(0, 2^g - 1)))
    }
    p <- sample(list(k + 1, 0, NA, "3", k + 2), 1)[[1]]
    weights <- answer(relative_weights(v, p))
    if (is.character(weights)) {
      expect_match(weights, "^`(p|vech)` must (be|have)")
    } else {
      expect_identical(dim(weights), as.integer(c(rows, p - 1)))
    }
    expect_identical(v, v_copy)
  }
})
