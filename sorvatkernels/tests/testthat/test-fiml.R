# The saturated normal model of data with missing values, by EM.

# Scale-free distance of two estimates: the largest difference of a mean over
# its standard deviation and of a covariance over the product of the two.
moments_distance <- function(fit, mean, sigma) {
  sd <- sqrt(diag(sigma))
  max(abs(fit$mean - mean) / sd, abs(fit$sigma - sigma) / outer(sd, sd))
}

# The log-likelihood of the observed values of the rows of z under N(mean, sigma).
observed_loglik <- function(z, mean, sigma) {
  sum(vapply(seq_len(nrow(z)), function(i) {
    o <- !is.na(z[i, ])
    if (!any(o)) return(0)
    S <- sigma[o, o, drop = FALSE]
    -0.5 * (sum(o) * log(2 * pi) + determinant(S)$modulus +
              stats::mahalanobis(z[i, o], mean[o], S))
  }, numeric(1)))
}

# y missing at random given two complete regressors.
monotone_data <- function(n) {
  x <- cbind(stats::rnorm(n), stats::rnorm(n))
  x[, 2] <- x[, 2] + 0.5 * x[, 1]
  y <- 1 + x %*% c(0.6, -0.4) + stats::rnorm(n)
  y[stats::runif(n) < stats::plogis(-1.5 + x[, 1])] <- NA
  cbind(y, x)
}

test_that("on complete data the moments are the sample's, divisor n", {
  set.seed(3)
  z <- matrix(stats::rnorm(60 * 4), 60) %*% chol(random_cov(4)) + 50
  fit <- fiml_em(z)
  expect_true(fit$converged)
  expect_identical(fit$patterns, 1L)
  expect_lt(moments_distance(fit, colMeans(z), stats::cov(z) * 59 / 60), 1e-10)
})

test_that("with one variable missing at random the moments are the factored likelihood's", {
  set.seed(5)
  for (n in c(40, 400)) {
    z <- monotone_data(n)
    complete <- !is.na(z[, 1])
    x <- z[, -1]
    sxx <- stats::cov(x) * (n - 1) / n
    reg <- stats::lm(z[complete, 1] ~ x[complete, ])
    b <- stats::coef(reg)[-1]
    residual <- mean(stats::resid(reg)^2)
    mean <- c(stats::coef(reg)[1] + sum(b * colMeans(x)), colMeans(x))
    sxy <- drop(sxx %*% b)
    sigma <- rbind(c(residual + sum(b * sxy), sxy), cbind(sxy, sxx))
    fit <- fiml_em(z, tolerance = 1e-12, loglik = TRUE)
    expect_true(fit$converged)
    expect_lt(moments_distance(fit, mean, unname(sigma)), 1e-9)
    expect_equal(fit$loglik, observed_loglik(z, mean, sigma), tolerance = 1e-10)
  }
})

test_that("the log-likelihood is that of the estimates, and rows with no value are left out", {
  set.seed(8)
  z <- matrix(stats::rnorm(200 * 3), 200) %*% chol(random_cov(3))
  z[cbind(sample(200, 80, TRUE), sample(3, 80, TRUE))] <- NA
  z[5, ] <- NA
  fit <- fiml_em(z, loglik = TRUE)
  expect_identical(fit$rows, 199)
  expect_equal(fit$loglik, observed_loglik(z, fit$mean, fit$sigma), tolerance = 1e-12)
  expect_identical(fit$patterns, length(unique(apply(is.na(z[-5, ]), 1, paste, collapse = ""))))
  # the estimates maximise it: nudging any parameter lowers it
  for (j in 1:3) {
    nudged <- fit$sigma
    nudged[j, j] <- nudged[j, j] * 1.01
    expect_lt(observed_loglik(z, fit$mean, nudged), fit$loglik)
    expect_lt(observed_loglik(z, replace(fit$mean, j, fit$mean[j] + 0.01), fit$sigma), fit$loglik)
  }
  without <- fiml_em(z[-5, ])
  expect_identical(fit[c("mean", "sigma", "iterations")], without[c("mean", "sigma", "iterations")])
  # and is left out unless asked for
  expect_identical(without$loglik, NA_real_)
})

test_that("the moments follow the units of the data, however large or small", {
  set.seed(5)
  z <- monotone_data(100)
  units <- c(1e150, 1e-150, 1e100)
  fit <- fiml_em(z, loglik = TRUE)
  scaled <- fiml_em(sweep(z, 2, units, "*"), loglik = TRUE)
  expect_equal(scaled$mean / units, fit$mean, tolerance = 1e-12)
  expect_equal(scaled$sigma / outer(units, units), fit$sigma, tolerance = 1e-12)
  expect_equal(scaled$loglik, fit$loglik - sum(colSums(!is.na(z)) * log(units)),
               tolerance = 1e-12)
  expect_identical(scaled$iterations, fit$iterations)
})

test_that("random input gives moments of the right shape or a clear error, never a crash", {
  set.seed(20260104)
  odd_values <- c(NA, NaN, Inf, -Inf, 0, 1e308, -1e308, 5e-324)
  for (i in 1:200) {
    n <- sample(c(0:3, 10, 40), 1)
    d <- sample(0:5, 1)
    z <- matrix(stats::rnorm(n * d), n, d)
    z[stats::runif(n * d) < stats::runif(1, 0, 0.6)] <- NA
    if (length(z) > 0 && stats::runif(1) < 0.4) z[sample(length(z), 1)] <- sample(odd_values, 1)
    copy <- z + 0
    out <- tryCatch(fiml_em(z, max_iterations = 500), error = function(e) conditionMessage(e))
    expect_identical(z, copy)
    if (is.character(out)) {
      expect_match(out, "^`z` |positive definite|two different finite", info = out)
    } else {
      expect_length(out$mean, d)
      expect_identical(dim(out$sigma), c(d, d))
      expect_true(all(is.finite(out$sigma)))
    }
  }
})

test_that("the iterations stop at max_iterations unconverged", {
  set.seed(5)
  z <- monotone_data(100)
  fit <- fiml_em(z, max_iterations = 2)
  expect_identical(fit$iterations, 2L)
  expect_false(fit$converged)
  expect_gt(fit$change, 1e-10)
})

test_that("bad input is refused with an error that names the argument", {
  z <- cbind(c(1, 2, NA, 4), c(2, 1, 3, NA))
  cases <- list(
    list(list(z = as.data.frame(z)), "`z` must be a numeric matrix"),
    list(list(z = matrix("a", 2, 2)), "`z` must be a numeric matrix"),
    list(list(z = z[1, , drop = FALSE]), "`z` must have two or more rows"),
    list(list(z = replace(z, 1, Inf)), "`z` has infinite values"),
    list(list(z = cbind(z, c(1, NA, 1, NA))), "two different observed values.*column 3"),
    list(list(z = cbind(NA_real_, z)), "two different observed values.*column 1"),
    list(list(z = z, tolerance = 0), "`tolerance` must be a number"),
    list(list(z = z, tolerance = NA), "`tolerance` must be a number"),
    list(list(z = z, max_iterations = 0), "`max_iterations` must be a whole number"),
    list(list(z = z, max_iterations = 2.5), "`max_iterations` must be a whole number"),
    list(list(z = z, loglik = NA), "`loglik` must be TRUE or FALSE"),
    list(list(z = z, scale = "sd"), "`scale` must be one of \"data\", \"unit\", not \"sd\"."),
    list(list(z = z, scale = c("unit", "data")),
         "`scale` must be one of \"data\", \"unit\", not a character of length 2."),
    list(list(z = z, scale = NA), "`scale` must be one of \"data\", \"unit\", not NA."),
    list(list(z = z, scale = ""), "`scale` must be one of \"data\", \"unit\", not \"\"."),
    list(list(z = z, scale = 2), "`scale` must be one of \"data\", \"unit\", not 2.")
  )
  for (case in cases) expect_error(do.call(fiml_em, case[[1]]), case[[2]])
  # the choices as match.arg() takes them: the signature's first, or a unique start
  expect_identical(fiml_em(z)$mean, fiml_em(z, scale = "data")$mean)
  expect_identical(fiml_em(z, scale = "u")$mean, fiml_em(z, scale = "unit")$mean)
  expect_false(identical(fiml_em(z, scale = "unit")$mean, fiml_em(z)$mean))
  expect_error(fiml_em(cbind(c(1e308, -0.4, 0.5))), "`z` has variances .* beyond the range")
  collinear <- cbind(1:6, 2 * (1:6), c(1, NA, 3, 2, NA, 5))
  expect_error(fiml_em(collinear), "not positive definite")
})

# The log-likelihood of z under N(mean, sigma) summed pattern by pattern,
# as a function of the parameters (vech(sigma), mean).
loglik_of_parameters <- function(z) {
  d <- ncol(z)
  key <- apply(is.na(z), 1, paste, collapse = "")
  groups <- lapply(split(seq_len(nrow(z)), key), function(rows) {
    o <- !is.na(z[rows[1], ])
    list(o = o, x = z[rows, o, drop = FALSE])
  })
  function(par) {
    sigma <- unvech(par[seq_len(d * (d + 1) / 2)], d)
    mean <- par[-seq_len(d * (d + 1) / 2)]
    sum(vapply(groups, function(g) {
      S <- sigma[g$o, g$o, drop = FALSE]
      e <- sweep(g$x, 2, mean[g$o])
      -0.5 * (nrow(e) * (sum(g$o) * log(2 * pi) + determinant(S)$modulus) +
                sum((e %*% solve(S)) * e))
    }, numeric(1)))
  }
}

# Each row's score under N(mean, sigma), in the order (vech(sigma), mean):
# with W the precision of its observed block and u = W e, u for the means
# and (u u' - W)_ab for a covariance, half of it for a variance.
scores_by_formula <- function(z, mean, sigma) {
  d <- ncol(z)
  pairs <- which(lower.tri(diag(d), diag = TRUE), arr.ind = TRUE)
  half <- ifelse(pairs[, 1] == pairs[, 2], 0.5, 1)
  t(vapply(seq_len(nrow(z)), function(i) {
    o <- !is.na(z[i, ])
    W <- matrix(0, d, d)
    W[o, o] <- solve(sigma[o, o, drop = FALSE])
    e <- ifelse(o, z[i, ] - mean, 0)
    u <- drop(W %*% e)
    c(half * (u[pairs[, 1]] * u[pairs[, 2]] - W[pairs]), u)
  }, numeric(nrow(pairs) + d)))
}

holed <- function(n, d, share, seed) {
  set.seed(seed)
  z <- matrix(stats::rnorm(n * d), n) %*% chol(random_cov(d))
  z[matrix(stats::runif(n * d) < share, n)] <- NA
  z[rowSums(!is.na(z)) > 0, , drop = FALSE]
}

test_that("the information is minus the Hessian of the log-likelihood, in the data's units", {
  for (units in list(c(1, 1, 1), c(1e3, 1e-2, 7))) {
    z <- sweep(holed(120, 3, 0.25, 2), 2, units, "*")
    fit <- fiml_em(z, tolerance = 1e-13, information = TRUE)
    f <- loglik_of_parameters(z)
    par <- c(vech(fit$sigma), fit$mean)
    step <- 1e-4 * pmax(abs(par), c(vech(sqrt(outer(diag(fit$sigma), diag(fit$sigma)))),
                                    sqrt(diag(fit$sigma))))
    hessian <- matrix(0, length(par), length(par))
    for (j in seq_along(par)) for (l in seq_len(j)) {
      shift <- function(a, b) {
        p <- par
        p[j] <- p[j] + a * step[j]
        p[l] <- p[l] + b * step[l]
        f(p)
      }
      hessian[j, l] <- hessian[l, j] <-
        (shift(1, 1) - shift(1, -1) - shift(-1, 1) + shift(-1, -1)) / (4 * step[j] * step[l])
    }
    expect_equal(fit$information, -hessian, tolerance = 1e-5)
    expect_true(isSymmetric(fit$information))
    # each row's pattern observes the row's columns, and the patterns differ
    expect_identical(unname(!fit$observed[fit$pattern, ]), unname(is.na(z)))
    expect_identical(nrow(unique(fit$observed)), fit$patterns)
  }
  expect_null(fiml_em(z)$information)
})

test_that("the rows' mapped scores summed a block at a time are the whole-matrix formula's", {
  z <- holed(203, 4, 0.2, 3)
  fit <- fiml_em(z)
  scores <- scores_by_formula(z, fit$mean, fit$sigma)
  expect_lt(max(abs(colSums(scores))), 1e-6 * max(abs(scores)))
  set.seed(4)
  map <- matrix(stats::rnorm(5 * 14), 5)
  weights <- stats::runif(nrow(z), 0.5, 3)
  cluster <- sample(17, nrow(z), replace = TRUE)
  mapped <- scores %*% t(map)
  weighted <- mapped
  weighted[, 1:2] <- weighted[, 1:2] * sqrt(weights)
  expected <- list(plain = crossprod(mapped), weighted = crossprod(weighted),
                   clustered = crossprod(rowsum(weighted, cluster)))
  order <- sample(nrow(z))
  refit <- fiml_em(z[order, ])
  for (block in c(1, 7, 64, 1e6)) {
    got <- list(
      plain = fiml_score_crossprod(z, fit$pattern, fit$observed, fit$mean, fit$sigma, map,
                                   block = block)$crossprod,
      weighted = fiml_score_crossprod(z, fit$pattern, fit$observed, fit$mean, fit$sigma, map,
                                      weights, 2, block = block)$crossprod,
      clustered = fiml_score_crossprod(z[order, ], refit$pattern, refit$observed, fit$mean,
                                       fit$sigma, map, weights[order], 2, cluster[order],
                                       block = block)$crossprod)
    for (name in names(expected)) {
      expect_equal(got[[name]], expected[[name]], tolerance = 1e-10,
                   label = paste(name, "in blocks of", block))
    }
  }
  # each row's weighted mapped score, mapped again and squared: the totals
  # and the largest, found pattern by pattern; rows of weight 0 give
  # contributions of 0 in every pattern, which tie by the lower row
  again <- cbind(matrix(stats::rnorm(2 * 2), 2), 0, 0, 0)
  zero <- weights
  zero[c(5, 60, 61, 140, 202)] <- 0
  weighted[, 1:2] <- mapped[, 1:2] * sqrt(zero)
  contributions <- (weighted[order, ] %*% t(again))^2
  for (top in c(1, 5, nrow(z))) {
    expected <- largest_in_r(contributions, top)
    for (block in c(1, 7, 64, 1e6)) {
      shares <- fiml_score_crossprod(z[order, ], refit$pattern, refit$observed, fit$mean,
                                     fit$sigma, map, zero[order], 2, block = block,
                                     contribution_map = again, top = top)$contributions
      label <- paste("top", top, "in blocks of", block)
      expect_identical(shares$rows, expected$rows, label = label)
      expect_equal(shares$values, expected$values, tolerance = 1e-10, label = label)
      expect_equal(shares$totals, expected$totals, tolerance = 1e-10, label = label)
    }
  }
  expect_identical(tail(expected$rows[, 2], 5), sort(match(c(5, 60, 61, 140, 202), order)))
  expect_null(fiml_score_crossprod(z, fit$pattern, fit$observed, fit$mean, fit$sigma,
                                   map)$contributions)
  expect_error(fiml_score_crossprod(z, fit$pattern, fit$observed, fit$mean, fit$sigma, map,
                                    contribution_map = diag(4)),
               "`contribution_map` must be a finite matrix with 5 columns")
})

test_that("inverse_columns() gives the columns of the inverse, or NULL when not positive definite", {
  set.seed(5)
  for (size in c(1, 5, 128, 129, 300)) {
    x <- crossprod(matrix(stats::rnorm(size * (size + 3)), size + 3)) + diag(size)
    columns <- unique(c(1, size, sample(size, min(size, 4))))
    expect_equal(inverse_columns(x, columns), solve(x)[, columns, drop = FALSE],
                 tolerance = 1e-9, label = paste("size", size))
  }
  singular <- crossprod(matrix(stats::rnorm(300 * 200), 200))
  expect_null(inverse_columns(singular, 1:3))
  expect_null(inverse_columns(diag(c(1, -1, 1)), 1))
  expect_error(inverse_columns(matrix(1, 2, 3), 1), "`x` must be a square matrix")
  expect_error(inverse_columns(diag(2), 3), "`columns` must hold whole numbers from 1 to 2")
})

test_that("a time limit stops the factorization of a large information matrix promptly", {
  skip_on_cran()
  size <- 2600
  set.seed(6)
  x <- matrix(stats::rnorm(size * size, sd = 0.01), size)
  x <- x + t(x) + diag(size)
  on.exit(setTimeLimit())
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 0.3, transient = TRUE)
  expect_error(inverse_columns(x, 1:3), "reached elapsed time limit")
  setTimeLimit()
  expect_lt(proc.time()[["elapsed"]] - started, 1.5)
})

test_that("the passes over the rows refuse inputs of the wrong shape", {
  z <- holed(40, 3, 0.2, 7)
  fit <- fiml_em(z)
  args <- list(z = z, pattern = fit$pattern, observed = fit$observed, mean = fit$mean,
               sigma = fit$sigma, map = diag(9))
  cases <- list(
    list(list(pattern = fit$pattern[-1]), "`pattern` must hold a pattern"),
    list(list(pattern = replace(fit$pattern, 1, NA)), "`pattern` must hold a pattern"),
    list(list(observed = fit$observed[, -1]), "`observed` must be a logical matrix"),
    list(list(mean = 1:2), "`mean` must hold 3 finite numbers"),
    list(list(sigma = diag(2)), "`sigma` must be a matrix of 3 rows"),
    list(list(sigma = cbind(diag(3), 0)), "`sigma` must be a matrix of 3 rows and 3 columns, not 3 x 4"),
    list(list(map = diag(8)), "`map` must be a finite matrix with 9 columns"),
    list(list(weights = rep(-1, 40)), "`weights` must be NULL or a finite non-negative"),
    list(list(cluster = rep(1, 39)), "`cluster` must have a value for each of the 40 rows"),
    list(list(block = 0), "`block` must be a whole number"))
  for (case in cases) {
    expect_error(do.call(fiml_score_crossprod, utils::modifyList(args, case[[1]])), case[[2]])
  }
  expect_error(fiml_leverages(z, fit$pattern, fit$observed, fit$mean, fit$sigma, 1),
               "`analysis` must be a whole number from 2 to 3")
})
