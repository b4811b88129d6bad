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

test_that("statistics by one Cholesky factorization agree with regressions on data", {
  standardized <- sorvat:::native_standardized
  set.seed(43)
  for (p in c(2:8, 21)) {
    k <- p - 1
    z <- matrix(stats::rnorm(80 * p), 80) %*% chol(random_cov(p))
    res <- standardized(matrix(vech(stats::cov(z)), 1), p)
    expect_identical(dim(res), as.integer(c(1, 3 * k + 1)))
    expect_equal(drop(res), regression_statistics(z), tolerance = 1e-10)
  }
})

test_that("statistics by one Cholesky factorization match the specified routine row by row", {
  standardized <- sorvat:::native_standardized
  set.seed(44)
  for (k in c(1, 2, 3, 6, 12)) {
    p <- k + 1
    q <- p * (p + 1) / 2
    # admissible rows, a row near singular, and finite rows that are not
    # covariance matrices (indefinite, zero or negative variances)
    rows <- t(replicate(60, vech(random_cov(p))))
    nearly <- crossprod(matrix(stats::rnorm(p * (p - 1)), p - 1)) + diag(1e-9, p)
    rows <- rbind(rows, vech(nearly), vech(diag(c(1, -1, rep(1, k - 1)), p)[seq_len(p), seq_len(p)]),
                  vech(diag(c(0, rep(1, k)), p)), vech(diag(c(1, 0, rep(1, k - 1))[seq_len(p)], p)),
                  vech(matrix(1, p, p) + diag(c(rep(0, k), -0.5), p)))
    specified <- do.call(cbind, unname(str_regression(rows, p)))
    mine <- standardized(rows, p)
    expect_identical(is.nan(mine), is.nan(specified))
    finite <- !is.nan(specified)
    expect_equal(mine[finite], specified[finite], tolerance = 1e-8)
    # a regressor covariance that is not finite leaves the whole row unusable
    odd <- rbind(rep(NaN, q), replace(rows[1, ], q, Inf), replace(rows[1, ], 2, -Inf),
                 replace(rows[1, ], q, NA))
    expect_true(all(is.nan(standardized(odd, p))))
  }
})

test_that("the Cholesky statistics routine refuses a bad order or rows too short", {
  standardized <- sorvat:::native_standardized
  for (p in c(0, 1, 65536)) {
    expect_native_error(standardized(matrix(1, 2, 6), p), "std::invalid_argument",
                        "p, the order of the covariance matrices, must be from 2 to 65535.")
  }
  expect_native_error(standardized(matrix(1, 2, 5), 3), "std::out_of_range",
                      "Mat::operator(): index out of bounds")
  expect_identical(dim(standardized(matrix(1, 0, 6), 3)), c(0L, 7L))
})

test_that("the routines beside the specified ones survive random input", {
  sample_vech <- sorvat:::native_sample_vech
  delta_rsq <- sorvat:::native_delta_rsq
  standardized <- sorvat:::native_standardized
  set.seed(20261221)
  odd_values <- c(NA, NaN, Inf, -Inf, 0, -1, 1e308, 5e-324)
  spiced <- function(x) {
    if (length(x) > 0 && stats::runif(1) < 0.5) x[sample(length(x), 1)] <- sample(odd_values, 1)
    x
  }
  for (i in 1:400) {
    k <- sample(1:4, 1)
    q <- (k + 1) * (k + 2) / 2
    m <- sample(c(0:3, 20), 1)
    normals <- matrix(spiced(stats::rnorm(q * m)), q, m)
    root <- spiced(chol(crossprod(matrix(stats::rnorm(q * q), q)) + diag(q)))
    theta <- spiced(c(stats::rnorm(k), 1, vech(random_cov(k))))
    args <- switch(sample(4, 1),
      list(normals, root, theta, k),
      list(normals, root, theta, sample(list(k + 1, -1, NA, 2^32 + k, "1", NULL), 1)[[1]]),
      list(normals[, 0, drop = FALSE], root[-1, , drop = FALSE], theta, k),
      list(sample(list(1:3, "a", list(), NULL), 1)[[1]], root, theta, k))
    normals_copy <- normals + 0
    out <- tryCatch(do.call(sample_vech, args), error = function(e) conditionMessage(e))
    expect_identical(normals, normals_copy)
    if (is.character(out)) {
      expect_length(out, 1)
      expect_gt(nchar(out), 5)
    } else {
      expect_identical(ncol(out), as.integer(q))
      expect_false(anyNA(out))
    }
    groups <- switch(sample(4, 1), list(1), as.list(seq_len(k)), list(seq_len(k), c(0, 1)),
                     list(c(k + 1, NA)))
    rows <- sample(0:3, 1)
    v <- matrix(rep(spiced(vech(random_cov(k + 1))), each = rows), rows, q)
    res <- tryCatch(delta_rsq(v, k + 1, groups), error = function(e) conditionMessage(e))
    if (is.character(res)) {
      expect_identical(res, "every group must hold regressor positions from 1 to k.")
    } else {
      expect_identical(dim(res), c(nrow(v), length(groups)))
    }
    p <- sample(list(k + 1, k + 2, 0, NA, -1, "3"), 1)[[1]]
    stats <- tryCatch(standardized(v, p), error = function(e) conditionMessage(e))
    if (is.character(stats)) {
      expect_length(stats, 1)
      expect_gt(nchar(stats), 5)
    } else {
      expect_identical(dim(stats), as.integer(c(nrow(v), 3 * (p - 1) + 1)))
    }
  }
})
