# Sampling: admissible draws, the square root of omega, seeds.

draw_admissible_vech <- sorvat:::draw_admissible_vech

# A parameter row (k = 2) near the edge of admissibility: a third or so of
# the candidates imply a covariance matrix that is not positive definite.
edge_theta <- c(0.5, 0.5, 0.05, 1, 0.9, 1)
edge_omega <- diag(c(0.01, 0.01, 0.002, 0.01, 0.005, 0.01))

# The seeded normals of each generator of options(sorvat.normals), made by
# hand: a function of the number of columns that returns the next columns.
hand_normals <- list(
  rnorm = function() function(m) matrix(stats::rnorm(6 * m), 6),
  dqrng = function() {
    generator <- sorvatkernels::normal_generator(sorvatkernels::normal_seed())
    function(m) sorvatkernels::draw_normals(generator, 6, m)
  }
)

test_that("the sampler keeps the admissible draws asked for and counts the others exactly", {
  # the same seeded normals, block by block, screened and converted by the
  # specified routines
  old <- options(sorvatkernels.lanes = NULL, sorvat.normals = NULL)
  on.exit(options(old))
  root <- chol(edge_omega)
  for (generator in names(hand_normals)) {
    set.seed(1)
    normals <- hand_normals[[generator]]()
    kept <- list()
    n_kept <- n_drawn <- n_rejected <- 0
    while (n_kept < 5000) {
      m <- if (n_drawn == 0) 5000 else
        ceiling(1.1 * (5000 - n_kept) / max(n_kept / n_drawn, 0.01)) + 10
      candidates <- t(normals(m)) %*% root + rep(edge_theta, each = m)
      admissible <- screen_lm(candidates, 2)
      kept[[length(kept) + 1]] <- vech_sigma_lm(candidates[admissible, , drop = FALSE], 2)
      n_drawn <- n_drawn + m
      n_rejected <- n_rejected + sum(!admissible)
      n_kept <- n_kept + sum(admissible)
    }
    expect_gt(length(kept), 1)
    options(sorvat.normals = generator)
    for (lanes in sorvatkernels::sampler_lanes()) {
      options(sorvatkernels.lanes = lanes)
      set.seed(1)
      out <- draw_admissible_vech(edge_theta, edge_omega, 2, 5000)
      label <- paste(generator, lanes, "lanes")
      expect_identical(dim(out$vech), c(5000L, 6L))
      expect_equal(out$inadmissible, n_rejected, label = label)
      expect_equal(out$vech, do.call(rbind, kept)[1:5000, ], tolerance = 1e-13, label = label)
    }
  }
})

test_that("the parameter rows of the draws have mean theta and covariance omega", {
  # far from the edge, with a non-diagonal omega on unequal scales: no
  # candidate is refused, so the kept draws are N(theta, omega)
  theta <- c(0.5, -0.3, 1, 1, 0.3, 1.5)
  a <- matrix(c(1, 0.5, 0, 0.2, 0, 0, 0, 1, 0.6, 0, 0.3, 0, 0, 0, 1, 0.4, 0, 0.2,
                0.3, 0, 0, 1, 0.5, 0, 0, 0, 0.2, 0, 1, 0.7, 0, 0.1, 0, 0, 0, 1), 6)
  omega <- crossprod(a * c(0.03, 0.01, 0.05, 0.02, 0.04, 0.03))
  set.seed(3)
  out <- draw_admissible_vech(theta, omega, 2, 40000)
  expect_identical(out$inadmissible, 0)
  thetas <- t(apply(out$vech, 1, function(v) {
    S <- unvech(v, 3)
    beta <- solve(S[-1, -1], S[-1, 1])
    c(beta, S[1, 1] - sum(S[-1, 1] * beta), vech(S[-1, -1]))
  }))
  se <- sqrt(diag(omega) / nrow(thetas))
  expect_true(all(abs(colMeans(thetas) - theta) < 4 * se))
  drawn <- stats::cov(thetas)
  # SDs within 2% and correlations within 0.03: about four Monte Carlo SEs
  expect_equal(sqrt(diag(drawn)) / sqrt(diag(omega)), rep(1, 6), tolerance = 0.02)
  expect_true(max(abs(stats::cov2cor(drawn) - stats::cov2cor(omega))) < 0.03)
})

test_that("draws that would not fit in memory are refused at once, naming `draws`", {
  skip_if(is.na(sorvat:::available_memory()), "the system does not tell its free memory")
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  elapsed <- system.time(e <- condition_of(mc_standardized(fit, draws = 2^31 - 1)))[["elapsed"]]
  expect_match(conditionMessage(e), "^`draws` = 2,147,483,647 needs about [0-9.]+ GiB of memory")
  expect_match(conditionMessage(e), "ask for at most [0-9,]+ draws.$")
  expect_lt(elapsed, 1)
})

test_that("the free memory is the system's own count", {
  skip_if(is.na(sorvat:::available_memory()), "the system does not tell its free memory")
  # the free memory as the system's own tool reports it, where it has one
  free <- tryCatch(suppressWarnings(system2("free", "-b", stdout = TRUE, stderr = FALSE)),
                   error = function(e) character(0))
  mem <- strsplit(trimws(grep("^Mem:", free, value = TRUE)), "[[:space:]]+")
  if (length(mem) == 1 && length(mem[[1]]) >= 7) {
    ratio <- sorvat:::system_available_memory() / as.numeric(mem[[1]][7])
    expect_true(ratio > 0.8 && ratio < 1.25, label = paste("free memory ratio", ratio))
  }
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
  expect_equal(crossprod(expect_silent(sorvat:::omega_root(nearly))), singular, tolerance = 1e-10)
  # one that is not rounding error is reported with its size
  eig <- eigen(singular, symmetric = TRUE)
  indefinite <- eig$vectors %*% diag(c(eig$values[1:2], -0.03)) %*% t(eig$vectors)
  expect_warning(root <- sorvat:::omega_root(indefinite),
                 paste0("1 negative eigenvalue was set to zero for the draws (the most negative ",
                        "-0.03, ", format(100 * 0.03 / eig$values[1], digits = 3), "% of the ",
                        "largest eigenvalue)."), fixed = TRUE)
  expect_equal(crossprod(root), singular, tolerance = 1e-10)
  two <- eig$vectors %*% diag(c(eig$values[1], -0.01, -0.03)) %*% t(eig$vectors)
  expect_warning(sorvat:::omega_root(two), paste0("2 negative eigenvalues were set to zero for ",
                 "the draws (the most negative -0.03, ",
                 format(100 * 0.03 / eig$values[1], digits = 3), "% of the largest"), fixed = TRUE)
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
# far from inadmissible parameter rows: every candidate is kept
fit_iris <- stats::lm(Sepal.Length ~ Sepal.Width + Petal.Length, data = iris)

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

test_that("a call's draws are its seed's normals through the root, under either generator", {
  # rnorm() gives the draws of the versions before the companion's
  # generator; both reproduced by hand with the specified routines
  old <- options(sorvat.normals = NULL)
  on.exit(options(old))
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit_iris), "hc3",
                                     compare = FALSE)
  for (generator in names(hand_normals)) {
    options(sorvat.normals = generator)
    res <- mc_standardized(fit_iris, type = "hc3", draws = 2000, seed = 8)
    set.seed(8)
    z <- hand_normals[[generator]]()(2000)
    candidates <- t(z) %*% est$root + rep(est$theta, each = 2000)
    expect_true(all(screen_lm(candidates, 2)))
    expected <- str_regression(vech_sigma_lm(candidates, 2), 3)$betastar
    expect_equal(unname(res$statistics$draws[, 1:2]), expected, tolerance = 1e-12,
                 label = generator)
  }
})

test_that("without a seed a call advances the caller's stream by its normals' seed alone", {
  old <- options(sorvat.normals = NULL)
  on.exit(options(old))
  shares <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, LifeCycleSavings) # with a comparison
  set.seed(12)
  res <- mc_standardized(shares, draws = 1000)
  after <- .Random.seed
  expect_false(is.null(res$share_comparison$bounds))
  set.seed(12)
  sorvatkernels::normal_seed()
  expect_identical(after, .Random.seed)
  # with rnorm() by every normal drawn, as before
  options(sorvat.normals = "rnorm")
  set.seed(12)
  mc_standardized(fit_iris, draws = 1000)
  after <- .Random.seed
  set.seed(12)
  stats::rnorm(6 * 1000)
  expect_identical(after, .Random.seed)
  options(sorvat.normals = "Ziggurat")
  expect_error(mc_standardized(fit_iris, draws = 10),
               "options(sorvat.normals) must be \"dqrng\" or \"rnorm\", not \"Ziggurat\".",
               fixed = TRUE)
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

test_that("the usable rows are those whose every value is finite, sums that overflow kept", {
  x <- matrix(seq(0.1, 2, length.out = 40), 8)
  x[2, 3] <- NaN
  x[3, 1] <- Inf
  x[4, 5] <- -Inf
  x[5, 2] <- NA
  x[6, ] <- c(1e308, 1e308, -1e308, 1e308, 1e308) # finite, its sum is not
  expect_identical(sorvat:::finite_rows(x), c(TRUE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, TRUE))
  expect_identical(sorvat:::finite_rows(x[c(1, 7), ]), c(TRUE, TRUE))
})
