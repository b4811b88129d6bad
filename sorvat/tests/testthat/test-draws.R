# Screening and conversion of parameter draws; statistics of covariance draws.

test_that("empty draws need no valid k", {
  expect_identical(screen_lm(matrix(0, 0, 6), 2), logical(0))
  expect_identical(vech_sigma_lm(matrix(0, 0, 6), 2), matrix(0, 0, 6))
  expect_identical(screen_lm(matrix(0, 0, 0), 0), logical(0))
  expect_identical(dim(vech_sigma_lm(matrix(0, 0, 0), 0)), c(0L, 1L))
})

test_that("inadmissible draws give the plain quiet NaN, not NA", {
  v <- vech_sigma_lm(rbind(c(1, 1, 1, 1, 2, 1), c(1, 2, -1, 1, 0.5, 1)), 2)
  expect_true(all(is.nan(v)))
  for (x in v) expect_identical(double_bits(x), nan_bits)
  expect_false(identical(double_bits(NA_real_), nan_bits))
})

test_that("the size test of the result comes before any row", {
  draws <- matrix(1, 70000, 1)
  expect_native_error(vech_sigma_lm(draws, 360), "std::logic_error",
                      "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD")
  expect_native_error(screen_lm(draws, 360), "std::out_of_range",
                      "Row::subvec(): indices out of bounds or incorrectly used")
})

test_that("screening and conversion agree with a base-R oracle", {
  set.seed(20261220)
  for (k in 1:6) {
    q <- (k + 1) * (k + 2) / 2
    draws <- t(replicate(60, {
      sx <- random_cov(k)
      # every third draw has a regressor correlation far outside [-1, 1]
      if (k > 1 && stats::runif(1) < 1 / 3) sx[1, 2] <- sx[2, 1] <- 3 * sqrt(sx[1, 1] * sx[2, 2])
      c(stats::rnorm(k), stats::rnorm(1, 0.5), vech(sx))
    }))
    expected <- lapply(seq_len(nrow(draws)), function(i) implied_sigma(draws[i, ], k))
    admissible <- !vapply(expected, is.null, logical(1))
    expect_identical(screen_lm(draws, k), admissible)
    expect_true(any(admissible) && any(!admissible))
    v <- vech_sigma_lm(draws, k)
    expect_identical(dim(v), c(nrow(draws), as.integer(q)))
    expect_true(all(is.nan(v[!admissible, ])))
    oracle <- t(vapply(expected[admissible], vech, numeric(q)))
    expect_equal(v[admissible, , drop = FALSE], oracle, tolerance = 1e-13)
  }
})

# The p = 3 worked draw: var(y) 1, cov(y, x1) 0.5, cov(y, x2) 0.3, var(x1) 1,
# cov(x1, x2) 0.2, var(x2) 1, in closed form.
worked_betastar <- c(0.5 - 0.3 * 0.2, 0.3 - 0.5 * 0.2) / 0.96
worked_spcor <- worked_betastar * sqrt(0.96)
worked_pcorsq <- worked_spcor^2 / (1 - 7 / 24 + worked_spcor^2)
str_cases <- list(
  list(p = 3, row = c(1, 0.5, 0.3, 1, 0.2, 1), betastar = worked_betastar, rsq = 7 / 24,
       spcor = worked_spcor, pcorsq = worked_pcorsq),
  # the same draw with y scaled by 2 and x1 by 3
  list(p = 3, row = c(4, 3, 0.6, 9, 0.6, 1), betastar = worked_betastar, rsq = 7 / 24,
       spcor = worked_spcor, pcorsq = worked_pcorsq),
  list(p = 2, row = c(4, 3, 9), betastar = 0.5, rsq = 0.25, spcor = 0.5, pcorsq = 0.25),
  # Sigma is not positive definite, Sxx is: no NaN and no warning
  list(p = 2, row = c(1, 2, 1), betastar = 2, rsq = 4, spcor = 2, pcorsq = 4)
)

test_that("worked covariance draws give their standardized statistics", {
  for (case in str_cases) {
    expect_silent(res <- str_regression(matrix(case$row, 1), case$p))
    expect_named(res, c("betastar", "rsq", "spcor", "pcorsq"))
    for (name in names(res)) {
      expect_equal(res[[name]], matrix(case[[name]], 1), tolerance = 1e-12, label = name)
    }
  }
})

test_that("unusable draws give a NaN row in every output", {
  k <- 2
  cases <- list(
    list(row = rep(NaN, 6), console = character(0)),
    list(row = c(0, 0.5, 0.3, 1, 0.2, 1), console = character(0)),
    list(row = c(1, 0.5, 0.3, 0, 0.2, 1), console = character(0)),
    list(row = c(1, 0.5, 0.3, 1, 0.2, -1), console = character(0)),
    list(row = c(1, 0.5, 0.5, 1, 1, 1),
         console = "warning: solve(): system is singular; attempting approx solution")
  )
  for (case in cases) {
    console <- capture.output(res <- str_regression(matrix(case$row, 1), k + 1), type = "message")
    for (x in unlist(res)) expect_identical(double_bits(x), nan_bits)
    expect_identical(vapply(res, dim, integer(2)),
                     cbind(betastar = c(1L, 2L), rsq = c(1L, 1L), spcor = c(1L, 2L), pcorsq = c(1L, 2L)))
    if (length(case$console) == 0) {
      expect_identical(console, character(0))
    } else {
      # one warning: a line break, "warning: ", the message, a line break
      expect_length(console, 2)
      expect_identical(console[1], "")
      expect_identical(console[2], case$console)
    }
  }
})

test_that("a nearly singular system warns with its condition number and is solved", {
  console <- capture.output(res <- str_regression(matrix(c(1, 1e-11, 0.3, 1e-20, 0, 1), 1), 3),
                            type = "message")
  expect_identical(console, c("", paste("warning: solve(): system is close to singular;",
                                        "rcond: 1e-20; attempting approx solution")))
  expect_equal(drop(res$betastar), c(0, 0.3), tolerance = 1e-12)
})

test_that("a NaN row leaves its neighbours exactly as they are alone", {
  set.seed(7)
  rows <- t(replicate(4, vech(random_cov(4))))
  mixed <- rbind(rows[1:2, ], NaN, rows[3:4, ])
  together <- str_regression(mixed, 4)
  for (i in 1:4) {
    alone <- str_regression(rows[i, , drop = FALSE], 4)
    j <- c(1, 2, 4, 5)[i]
    for (name in names(alone)) {
      expect_identical(together[[name]][j, ], alone[[name]][1, ])
    }
  }
  expect_true(all(is.nan(vapply(together, function(m) m[3, 1], numeric(1)))))
})

test_that("empty draws give empty outputs of the right shapes", {
  res <- str_regression(matrix(0, 0, 6), 3)
  expect_identical(lapply(res, dim),
                   list(betastar = c(0L, 2L), rsq = c(0L, 1L), spcor = c(0L, 2L), pcorsq = c(0L, 2L)))
  expect_identical(lapply(str_regression(matrix(0, 0, 1), 1), dim),
                   list(betastar = c(0L, 0L), rsq = c(0L, 1L), spcor = c(0L, 0L), pcorsq = c(0L, 0L)))
})

test_that("the statistics routine refuses what it cannot serve", {
  expect_native_error(str_regression(matrix(1, 2, 5), 3), "std::out_of_range",
                      "Mat::operator(): index out of bounds")
  expect_native_error(str_regression(matrix(1, 2, 1), 1), "std::out_of_range",
                      "Mat::submat(): indices out of bounds or incorrectly used")
  for (n in c(0, 3)) {
    expect_native_error(str_regression(matrix(1, n, 6), 0), "std::invalid_argument",
                        "p, the order of the covariance matrices, must be at least 1, not 0.")
  }
  # the size test comes first for a huge p, the column guard when few rows pass it
  expect_native_error(str_regression(matrix(1, 3, 1), 2^31 + 2), "std::logic_error",
                      "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD")
  expect_native_error(str_regression(matrix(1, 0, 6), -1), "std::length_error",
                      "p = 4294967295 asks for more regressor columns than an R matrix can hold (2147483647).")
  # n x k above 2^32 - 1 is refused before the first (far too short) row is read
  expect_native_error(str_regression(matrix(1, 70000, 1), 70000), "std::logic_error",
                      "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD")
})

test_that("statistics agree with regressions on data for p from 2 to 8", {
  set.seed(42)
  for (p in 2:8) {
    k <- p - 1
    z <- matrix(stats::rnorm(60 * p), 60) %*% chol(random_cov(p))
    S <- stats::cov(z)
    res <- str_regression(matrix(vech(S), 1), p)

    # slopes on standardized data, R-squared, residual-based semipartials
    expected <- regression_statistics(z)
    expect_equal(drop(res$betastar), expected[seq_len(k)], tolerance = 1e-10)
    expect_equal(drop(res$rsq), expected[k + 1], tolerance = 1e-10)
    expect_equal(drop(res$spcor), expected[k + 1 + seq_len(k)], tolerance = 1e-10)

    P <- solve(stats::cov2cor(S))
    pcor <- -P[1, -1] / sqrt(P[1, 1] * diag(P)[-1])
    expect_equal(drop(res$pcorsq), unname(pcor^2), tolerance = 1e-10)
  }
})

test_that("parameter draws round-trip through conversion into statistics", {
  set.seed(3)
  for (k in 1:4) {
    draws <- t(replicate(20, c(stats::rnorm(k), 1, vech(random_cov(k)))))
    res <- str_regression(vech_sigma_lm(draws, k), k + 1)
    for (i in seq_len(nrow(draws))) {
      S <- implied_sigma(draws[i, ], k)
      R <- stats::cov2cor(S)
      betastar <- solve(R[-1, -1], R[-1, 1])
      expect_equal(res$betastar[i, ], betastar, tolerance = 1e-10)
      expect_equal(res$rsq[i, 1], sum(R[-1, 1] * betastar), tolerance = 1e-10)
    }
  }
})
