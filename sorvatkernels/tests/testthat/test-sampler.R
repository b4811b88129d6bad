# The sampler: candidates, admissibility, half-vectors, in every kernel.

test_that("a candidate is kept only if its implied matrix is finite and positive definite", {
  # k = 2: theta = (beta1, beta2, sigma2, sxx11, sxx21, sxx22); a zero root
  # makes each candidate theta itself
  theta <- c(0.5, -0.4, 0.7, 1, 0.3, 2)
  refused <- list(beta_infinite = replace(theta, 1, Inf), beta_nan = replace(theta, 2, NaN),
                  sigma2_zero = replace(theta, 3, 0), sigma2_negative = replace(theta, 3, -0.1),
                  sigma2_infinite = replace(theta, 3, Inf), sigma2_na = replace(theta, 3, NA),
                  variance_zero = replace(theta, 4, 0), variance_infinite = replace(theta, 6, Inf),
                  covariance_infinite = replace(theta, 5, Inf),
                  covariance_nan = replace(theta, 5, NaN), sxx_indefinite = replace(theta, 5, 1.5),
                  sxx_singular = replace(theta, 5, sqrt(2)),
                  # far below var(y): singular to working precision
                  sigma2_negligible = replace(theta, 3, 1e-300))
  for (lanes in lane_counts()) {
    kept <- function(candidate) {
      nrow(sample_admissible_vech(matrix(0, 6, 1), matrix(0, 6, 6), candidate, 2, lanes))
    }
    for (name in names(refused)) expect_identical(kept(refused[[name]]), 0L, info = name)
    vech_kept <- sample_admissible_vech(matrix(0, 6, 1), matrix(0, 6, 6), theta, 2, lanes)
    expect_equal(drop(vech_kept), vech(implied_sigma(theta, 2)), tolerance = 1e-15)
  }
})

test_that("the kept half-vectors are those of base R, in order, for k from 1 to 10", {
  set.seed(5)
  for (k in c(1, 3, 6, 10)) {
    q <- (k + 1) * (k + 2) / 2
    # wide enough that many candidates have a variance or a pivot below zero;
    # 2003 draws: blocks of 16 and groups of lanes, and a last group short of lanes
    input <- sampler_input(k, sigma2 = 0.05, spread = 0.02, m = 2003)
    theta <- input$theta
    root <- input$root
    z <- input$z
    expected <- sampled_in_r(z, root, theta, k)
    expect_gt(nrow(expected), 100)
    expect_lt(nrow(expected), 1903)
    for (lanes in lane_counts()) {
      expect_equal(sample_admissible_vech(z, root, theta, k, lanes), expected, tolerance = 1e-12,
                   label = paste("k =", k, "with", lanes, "lanes"))
    }
    # the kept candidates are the columns of theta + t(root) z whose
    # half-vectors come back, in the same order
    both <- sample_admissible_vech(z, root, theta, k, candidates = TRUE)
    made <- t(z) %*% root + rep(theta, each = ncol(z))
    expect_identical(both$vech, sample_admissible_vech(z, root, theta, k))
    kept <- !vapply(seq_len(nrow(made)), function(i) is.null(implied_sigma(made[i, ], k)),
                    logical(1))
    expect_equal(both$candidates, made[kept, , drop = FALSE], tolerance = 1e-12)
    # a root that is not triangular is used whole
    full <- root %*% qr.Q(qr(matrix(stats::rnorm(q * q), q)))
    expect_equal(sample_admissible_vech(z[, 1:200], full, theta, k),
                 sampled_in_r(z[, 1:200], full, theta, k), tolerance = 1e-12)
  }
})

test_that("every kernel makes the same decisions and the same draws, bit for bit", {
  skip_if_not(4L %in% sampler_lanes(), "no four-lane kernel on this processor")
  set.seed(6)
  for (k in c(1, 2, 5, 12)) {
    input <- sampler_input(k, sigma2 = 0.1, spread = 0.01, m = 5001)
    two <- with(input, sample_admissible_vech(z, root, theta, k, lanes = 2))
    four <- with(input, sample_admissible_vech(z, root, theta, k, lanes = 4))
    expect_identical(four, two, label = paste("k =", k))
    # the default kernel is the fastest, four lanes here
    expect_identical(with(input, sample_admissible_vech(z, root, theta, k)), four)
  }
})

test_that("near the boundary too, both kernels keep the same candidates with the same draws", {
  skip_if_not(4L %in% sampler_lanes(), "no four-lane kernel on this processor")
  set.seed(7)
  k <- 6
  q <- (k + 1) * (k + 2) / 2
  # an error variance of about 1e-13 beside a var(y) of about 100: the last
  # pivot, var(y) - u'u, is the error variance give or take rounding, so its
  # sign is decided by the rounding of each candidate
  theta <- c(stats::rnorm(k, sd = 3), 1e-13, vech(random_cov(k)))
  spread <- c(rep(0.05, k), 1e-13, rep(0.05, q - k - 1))
  z <- matrix(stats::rnorm(q * 2e5), q)
  roots <- list(triangular = diag(spread),
                full = t(qr.Q(qr(matrix(stats::rnorm(q * q), q)))) %*% diag(spread))
  for (name in names(roots)) {
    two <- sample_admissible_vech(z, roots[[name]], theta, k, lanes = 2)
    four <- sample_admissible_vech(z, roots[[name]], theta, k, lanes = 4)
    # some candidates with a positive error variance are refused, by the
    # rounding of the last pivot
    positive <- sum(theta[k + 1] + crossprod(roots[[name]][, k + 1], z) > 0)
    expect_lt(nrow(two), positive - 100, label = name)
    expect_identical(four, two, label = name)
  }
})

test_that("the option sorvatkernels.lanes chooses the kernel", {
  theta <- c(0.5, -0.4, 0.7, 1, 0.3, 2)
  old <- options(sorvatkernels.lanes = 3)
  on.exit(options(old))
  expect_error(sample_admissible_vech(matrix(0, 6, 1), diag(6), theta, 2),
               "`lanes` must be 0 (the fastest kernel), 2 or 4, not 3.", fixed = TRUE)
  options(sorvatkernels.lanes = 2)
  expect_identical(dim(sample_admissible_vech(matrix(0, 6, 1), diag(6), theta, 2)), c(1L, 6L))
})

test_that("inputs that do not agree are refused, naming the argument", {
  theta <- c(0.5, 0.5, 0.05, 1, 0.9, 1)
  z <- matrix(0, 6, 3)
  cases <- list(
    list(args = list(z, diag(6), theta, 3), message = "`theta` must be a numeric vector of length"),
    list(args = list(z, diag(5), theta, 2), message = "`root` must be a matrix of 6 rows"),
    list(args = list(z, matrix(0, 6, 5), theta, 2), message = "`root` must be a 6 x 6 matrix."),
    list(args = list(matrix(0, 5, 3), diag(6), theta, 2), message = "`normals` must be a matrix of 6 rows"),
    list(args = list(z, diag(6), theta, 0), message = "`k` must be a whole number from 1 to 65534, not 0."),
    list(args = list(z, diag(6), theta, NA), message = "`k` must be a whole number"),
    list(args = list(1:6, diag(6), theta, 2), message = "`normals` must be a numeric matrix, not"),
    list(args = list(z, "a", theta, 2), message = "`root` must be a numeric matrix, not \"a\"."),
    list(args = list(z, diag(6), as.character(theta), 2), message = "`theta` must be a numeric vector")
  )
  for (case in cases) {
    expect_error(do.call(sample_admissible_vech, case$args), case$message, fixed = TRUE)
  }
  expect_identical(dim(sample_admissible_vech(matrix(0, 6, 0), diag(6), theta, 2)), c(0L, 6L))
  # integer and logical matrices are read as doubles
  expect_identical(sample_admissible_vech(matrix(0L, 6, 2), diag(6L), theta, 2),
                   sample_admissible_vech(matrix(0, 6, 2), diag(6), theta, 2))
})
