# R-squared change of blocks of regressors.

# R-squared of the regression of variable 1 on the variables `x` of S.
rsq_of <- function(S, x) {
  if (length(x) == 0) return(0)
  drop(S[1, x] %*% solve(S[x, x], S[x, 1])) / S[1, 1]
}

test_that("the change is the R-squared of the full model minus that without the block", {
  set.seed(11)
  for (p in c(2, 4, 7)) {
    k <- p - 1
    S <- random_cov(p)
    groups <- c(as.list(seq_len(k)), if (k > 1) list(c(1, k), seq_len(k)))
    full <- rsq_of(S, 2:p)
    expected <- vapply(groups, function(g) full - rsq_of(S, setdiff(2:p, g + 1)), numeric(1))
    res <- delta_rsq(rbind(vech(S), vech(S * 3)), p, groups)
    expect_identical(dim(res), c(2L, length(groups)))
    expect_equal(res[1, ], expected, tolerance = 1e-10, label = paste("p =", p))
    expect_equal(res[2, ], expected, tolerance = 1e-10)
  }
})

test_that("a row that cannot be solved is NaN, and bad blocks are refused", {
  res <- delta_rsq(rbind(NaN, c(1, 0.5, 0.5, 1, 1, 1)), 3, list(1, 2))
  expect_true(all(is.nan(res)))
  bad <- list(list(0), list(3), list(c(1, NA)), list(integer(0)), list("1"), 1, list(1.5),
              list(c(1, 1)), list(2, c(2, 1, 2)))
  for (groups in bad) {
    expect_error(delta_rsq(matrix(1, 1, 6), 3, groups),
                 "`groups` must be a list of blocks of regressor positions from 1 to 2.",
                 fixed = TRUE)
  }
})
