# Sampling: admissible draws, the square root of omega, seeds.

sample_vech <- sorvat:::native_sample_vech
draw_admissible_vech <- sorvat:::draw_admissible_vech

# A parameter row (k = 2) near the edge of admissibility: a third or so of
# the candidates imply a covariance matrix that is not positive definite.
edge_theta <- c(0.5, 0.5, 0.05, 1, 0.9, 1)
edge_omega <- diag(c(0.01, 0.01, 0.002, 0.01, 0.005, 0.01))

test_that("the sampler returns exactly the admissible draws asked for", {
  set.seed(1)
  out <- draw_admissible_vech(edge_theta, edge_omega, 2, 5000)
  expect_identical(dim(out$vech), c(5000L, 6L))
  expect_gt(out$inadmissible, 500)
  positive_definite <- apply(out$vech, 1, function(v) {
    !inherits(try(chol(unvech(v, 3)), silent = TRUE), "try-error")
  })
  expect_true(all(positive_definite))
  # the same candidates screened and converted by the specified routines
  set.seed(2)
  z <- matrix(stats::rnorm(6 * 3000), 6, 3000)
  root <- chol(edge_omega)
  candidates <- t(z) %*% root + rep(edge_theta, each = 3000)
  admissible <- screen_lm(candidates, 2)
  expect_gt(sum(!admissible), 300)
  fused <- sample_vech(z, root, edge_theta, 2)
  expect_equal(fused, vech_sigma_lm(candidates[admissible, ], 2), tolerance = 1e-14)
  # a root that is not triangular is used whole
  full_root <- sorvat:::omega_root(edge_omega + 0.001)
  full_root <- full_root %*% qr.Q(qr(matrix(stats::rnorm(36), 6)))
  candidates <- t(z) %*% full_root + rep(edge_theta, each = 3000)
  expect_equal(sample_vech(z, full_root, edge_theta, 2),
               vech_sigma_lm(candidates[screen_lm(candidates, 2), ], 2), tolerance = 1e-14)
})

test_that("the fused routine keeps the rows the specified routines keep, for k from 1 to 10", {
  set.seed(5)
  for (k in c(1, 3, 6, 10)) {
    q <- (k + 1) * (k + 2) / 2
    sx <- random_cov(k)
    theta <- c(stats::rnorm(k), 0.05, vech(sx))
    # wide enough that many candidates have a variance or a pivot below zero
    omega <- crossprod(matrix(stats::rnorm(q * q), q)) / q * 0.02
    root <- chol(omega)
    # 2003 draws: blocks of four, and a last few made one by one
    z <- matrix(stats::rnorm(q * 2003), q)
    candidates <- t(z) %*% root + rep(theta, each = 2003)
    admissible <- screen_lm(candidates, k)
    expect_gt(sum(!admissible), 100)
    expect_gt(sum(admissible), 100)
    expect_equal(sample_vech(z, root, theta, k), vech_sigma_lm(candidates[admissible, ], k),
                 tolerance = 1e-13)
  }
})

test_that("the fused routine keeps a candidate only if its implied matrix is finite and positive definite", {
  # k = 2: theta = (beta1, beta2, sigma2, sxx11, sxx21, sxx22); a zero root
  # makes each candidate theta itself
  theta <- c(0.5, -0.4, 0.7, 1, 0.3, 2)
  kept <- function(candidate) nrow(sample_vech(matrix(0, 6, 1), matrix(0, 6, 6), candidate, 2))
  refused <- list(beta_infinite = replace(theta, 1, Inf), beta_nan = replace(theta, 2, NaN),
                  sigma2_zero = replace(theta, 3, 0), sigma2_negative = replace(theta, 3, -0.1),
                  sigma2_infinite = replace(theta, 3, Inf), sigma2_na = replace(theta, 3, NA),
                  variance_zero = replace(theta, 4, 0), variance_infinite = replace(theta, 6, Inf),
                  covariance_infinite = replace(theta, 5, Inf),
                  covariance_nan = replace(theta, 5, NaN), sxx_indefinite = replace(theta, 5, 1.5),
                  sxx_singular = replace(theta, 5, sqrt(2)))
  for (name in names(refused)) expect_identical(kept(refused[[name]]), 0L, info = name)
  # sigma2 far below var(y) in double precision: the implied matrix is singular
  # to working precision
  expect_identical(kept(replace(theta, 3, 1e-300)), 0L)
  # the kept half-vector is that of the implied matrix, which R's chol() accepts
  vech_kept <- sample_vech(matrix(0, 6, 1), matrix(0, 6, 6), theta, 2)
  sxx <- matrix(c(1, 0.3, 0.3, 2), 2)
  s <- drop(sxx %*% theta[1:2])
  implied <- rbind(c(sum(theta[1:2] * s) + theta[3], s), cbind(s, sxx))
  expect_equal(drop(vech_kept), vech(implied), tolerance = 1e-15)
  expect_silent(chol(implied))
})

test_that("the fused routine refuses shapes that do not agree", {
  msg <- paste("the normals (q x m), the root of omega (q x q) and theta (q) must agree with",
               "q = (k + 1)(k + 2) / 2.")
  z <- matrix(0, 6, 3)
  cases <- list(list(z, diag(6), edge_theta, 3), list(z, diag(5), edge_theta, 2),
                list(matrix(0, 5, 3), diag(6), edge_theta, 2), list(z, diag(6), edge_theta, 0))
  for (args in cases) {
    expect_native_error(do.call(sample_vech, args), "std::invalid_argument", msg)
  }
  expect_identical(dim(sample_vech(matrix(0, 6, 0), diag(6), edge_theta, 2)), c(0L, 6L))
})

test_that("a shortfall of admissible draws is an error", {
  hopeless <- c(0.5, 0.5, -10, 1, 0.2, 1)
  expect_error(draw_admissible_vech(hopeless, diag(1e-4, 6), 2, 10),
               "only 0 of 2000 parameter draws were admissible", fixed = TRUE)
})

test_that("the square root of omega falls back to eigenvalues when omega is singular", {
  a <- matrix(c(2, 1, 0, 1, 2, 1), 3)
  singular <- a %*% t(a) # rank 2
  expect_error(chol(singular))
  root <- sorvat:::omega_root(singular)
  expect_equal(crossprod(root), singular, tolerance = 1e-12)
  nearly <- singular - diag(1e-12, 3) # a tiny negative eigenvalue is set to zero
  expect_equal(crossprod(sorvat:::omega_root(nearly)), singular, tolerance = 1e-10)
  regular <- crossprod(matrix(stats::rnorm(9), 3)) + diag(3)
  expect_identical(sorvat:::omega_root(regular), chol(regular))
})

test_that("blocks of candidates keep the draws of one pass", {
  set.seed(4)
  small_blocks <- draw_admissible_vech(edge_theta, edge_omega, 2, 3000, block_values = 6000)
  set.seed(4)
  one_pass <- draw_admissible_vech(edge_theta, edge_omega, 2, 3000)
  expect_identical(dim(small_blocks$vech), c(3000L, 6L))
  expect_identical(small_blocks$vech, one_pass$vech)
})

fit_mtcars <- stats::lm(mpg ~ wt + hp, data = mtcars)

test_that("a seed gives the same draws and leaves the caller's generator exactly as it was", {
  set.seed(123)
  before <- .Random.seed
  a <- mc_standardized(fit_mtcars, draws = 500, seed = 42, level = 0.5)
  expect_identical(.Random.seed, before)
  b <- mc_standardized(fit_mtcars, draws = 500, seed = 42, level = 0.5)
  expect_identical(a$draws, b$draws)
  expect_false(identical(a$draws,
                         mc_standardized(fit_mtcars, draws = 500, seed = 43, level = 0.5)$draws))
  # a session without a generator state keeps having none
  rm(".Random.seed", envir = globalenv())
  on.exit(set.seed(NULL))
  mc_standardized(fit_mtcars, draws = 100, seed = 1, level = 0.5)
  confint(a)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("seeds outside the integer range are refused", {
  seeds <- list(2^40, -2^31, 2^31, 1.5, NA, "1", c(1, 2), Inf)
  for (seed in seeds) {
    expect_error(mc_standardized(fit_mtcars, draws = 10, seed = seed),
                 "`seed` must be NULL or a whole number between -2147483647 and 2147483647",
                 fixed = TRUE)
  }
  for (seed in list(NULL, 0, -5, 2147483647)) {
    expect_s3_class(suppressWarnings(mc_standardized(fit_mtcars, draws = 10, seed = seed)),
                    "mc_standardized")
  }
})
