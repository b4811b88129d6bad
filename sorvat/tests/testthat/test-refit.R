# Variables standardized before the model matrix (standardize = "refit").

# The data of a fit with every numeric variable of its formula (outcome
# included) z-scored, with the weighted means and the SDs of reliability
# weights for a weighted fit (with equal weights, mean() and sd()).
standardized_data <- function(data, fit) {
  w <- stats::weights(fit)
  if (is.null(w)) w <- rep(1, nrow(data))
  data <- data[w > 0, , drop = FALSE]
  w <- w[w > 0]
  for (v in all.vars(stats::formula(fit))) {
    if (is.numeric(data[[v]]) && length(unique(data[[v]])) > 3) {
      m <- sum(w * data[[v]]) / sum(w)
      data[[v]] <- (data[[v]] - m) / sqrt(sum(w * (data[[v]] - m)^2) /
                                            (sum(w) - sum(w^2) / sum(w)))
    }
  }
  data$.w <- w
  data
}

refit_cases <- function() {
  set.seed(8)
  d <- skewed_data(120)
  d$g <- factor(sample(c("a", "b", "c"), 120, replace = TRUE))
  d$w <- stats::runif(120, 0.3, 2)
  # discrete variables of each kind the model matrix codes: the columns'
  # layout is found on a small frame of their levels
  d$h <- factor(sample(c("u", "v"), 120, replace = TRUE))
  d$s <- sample(c("p", "q", "r"), 120, replace = TRUE)
  d$b <- d$x3 > stats::median(d$x3)
  d$o <- factor(sample(c("low", "mid", "high"), 120, replace = TRUE),
                levels = c("low", "mid", "high"), ordered = TRUE)
  list(list(fit = stats::lm(mpg ~ wt * hp, data = mtcars), data = mtcars),
       list(fit = stats::lm(y ~ x1 * g * h + x2, data = d), data = d),
       list(fit = stats::lm(y ~ (x1 + x2 + x3)^2 + s, data = d), data = d),
       list(fit = stats::lm(y ~ x1 * b + x2:s + x2 + s, data = d), data = d),
       list(fit = stats::lm(y ~ x2 * o * x1, data = d), data = d),
       list(fit = stats::lm(y ~ x1 * g * s, data = d), data = d),
       list(fit = stats::lm(Sepal.Length ~ Petal.Length * Species, data = iris), data = iris),
       list(fit = stats::lm(mpg ~ wt + factor(cyl), data = mtcars), data = mtcars),
       list(fit = stats::lm(y ~ x1 * x2 * x3, data = d), data = d),
       list(fit = stats::lm(y ~ x1 * g + x2, data = d), data = d),
       list(fit = stats::lm(y ~ x1 * x2 + g, data = d, weights = w), data = d))
}

test_that("the estimates are those of lm() refitted on standardized variables", {
  for (case in refit_cases()) {
    fit <- case$fit
    res <- suppressWarnings(mc_standardized(fit, standardize = "refit", type = "normal",
                                            draws = 200, seed = 1, level = 0.95))
    data <- standardized_data(case$data, fit)
    refit <- stats::lm(stats::formula(fit), data = data, weights = .w)
    label <- deparse(stats::formula(fit))
    expect_equal(unname(coef(res)[seq_len(res$k)]), unname(stats::coef(refit)[-1]),
                 tolerance = 1e-10, label = label)
    expect_equal(coef(res)[["rsq"]], summary(fit)$r.squared, tolerance = 1e-10)
    # R-squared, semipartial and partial correlations of the refitted columns
    if (is.null(stats::weights(fit))) {
      x <- stats::model.matrix(refit)[, -1, drop = FALSE]
      expected <- regression_statistics(cbind(stats::model.response(stats::model.frame(refit)), x))
      expect_equal(unname(coef(res)[-seq_len(res$k)]), expected[-seq_len(res$k)],
                   tolerance = 1e-10, label = label)
    }
  }
})

test_that("the estimates are those of parameters::standardize_parameters(method = \"refit\")", {
  skip_if_not_installed("parameters")
  for (case in refit_cases()) {
    fit <- case$fit
    res <- suppressWarnings(mc_standardized(fit, standardize = "refit", type = "normal",
                                            draws = 200, seed = 1, level = 0.95))
    expected <- parameters::standardize_parameters(fit, method = "refit")
    expect_equal(unname(coef(res)[seq_len(res$k)]), expected$Std_Coefficient[-1],
                 tolerance = 1e-10, label = deparse(stats::formula(fit)))
  }
})

# Fits with transformed terms, each with the same fit on data in which the
# transformed columns are variables of their own.
transformed_cases <- function() {
  set.seed(21)
  d <- skewed_data(150)
  d$x1 <- d$x1 - min(d$x1) + 0.5
  d$w <- stats::runif(150, 0.3, 2)
  made <- transform(d, log_x1 = log(x1), x1_sq = x1^2, sqrt_x1 = sqrt(x1),
                    log_y = log(y - min(y) + 1), scaled_x2 = as.vector(scale(x2)))
  list(list(fit = stats::lm(y ~ log(x1) * x2, data = d),
            made = stats::lm(y ~ log_x1 * x2, data = made)),
       list(fit = stats::lm(y ~ I(x1^2) + x1, data = d),
            made = stats::lm(y ~ x1_sq + x1, data = made)),
       list(fit = stats::lm(y ~ log(x1) * x2 + sqrt(x1), data = d, weights = w),
            made = stats::lm(y ~ log_x1 * x2 + sqrt_x1, data = made, weights = w)),
       list(fit = stats::lm(log(y - min(y) + 1) ~ scale(x2) * x3, data = d),
            made = stats::lm(log_y ~ scaled_x2 * x3, data = made)))
}

test_that("a transformed term is standardized as a variable of its own", {
  for (case in transformed_cases()) {
    label <- deparse(stats::formula(case$fit))
    res <- suppressWarnings(mc_standardized(case$fit, standardize = "refit", type = "hc3",
                                            draws = 300, seed = 2, level = 0.9))
    made <- suppressWarnings(mc_standardized(case$made, standardize = "refit", type = "hc3",
                                             draws = 300, seed = 2, level = 0.9))
    # the same draws as the fit on the made variables
    expect_equal(unname(res$draws), unname(made$draws), tolerance = 1e-10, label = label)
    expect_equal(unname(coef(res)), unname(coef(made)), tolerance = 1e-10, label = label)
    # against the refit on the z-scored model frame columns
    frame <- stats::model.frame(case$fit)
    w <- stats::model.weights(frame)
    if (is.null(w)) w <- rep(1, nrow(frame))
    zscore <- function(v) {
      m <- sum(w * v) / sum(w)
      (v - m) / sqrt(sum(w * (v - m)^2) / (sum(w) - sum(w^2) / sum(w)))
    }
    columns <- setdiff(names(frame), "(weights)")
    scored <- stats::setNames(lapply(columns, function(v) zscore(as.vector(frame[[v]]))),
                              paste0("v", seq_along(columns)))
    rhs <- gsub("`", "", attr(stats::terms(case$fit), "term.labels"))
    for (j in seq_along(columns)[-1]) rhs <- gsub(columns[j], paste0("v", j), rhs, fixed = TRUE)
    refit <- stats::lm(stats::reformulate(rhs, "v1"), data = as.data.frame(scored), weights = w)
    expect_equal(unname(coef(res)[seq_len(res$k)]), unname(stats::coef(refit)[-1]),
                 tolerance = 1e-10, label = label)
    skip_if_not_installed("parameters")
    expected <- parameters::standardize_parameters(case$made, method = "refit")
    expect_equal(unname(coef(res)[seq_len(res$k)]), expected$Std_Coefficient[-1],
                 tolerance = 1e-10, label = label)
  }
})

test_that("without products of numeric variables both standardizations agree draw by draw", {
  fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
  for (type in c("hc4", "normal")) {
    columns <- mc_standardized(fit, type = type, draws = 500, seed = 3, level = 0.9)
    refit <- mc_standardized(fit, type = type, standardize = "refit", draws = 500, seed = 3,
                             level = 0.9)
    expect_equal(refit$draws, columns$draws, tolerance = 1e-10, label = type)
    # the same candidates: the covariance draws are those of columns
    expect_identical(refit$discarded, columns$discarded)
  }
  # a dummy keeps its 0/1 coding: its slope is the column's divided by its SD
  fit <- stats::lm(mpg ~ wt + factor(am), data = mtcars)
  columns <- suppressWarnings(mc_standardized(fit, draws = 500, seed = 3, level = 0.9))
  refit <- suppressWarnings(mc_standardized(fit, standardize = "refit", draws = 500, seed = 3,
                                            level = 0.9))
  # (the half-vectors are on the unit-variance scale of the sample)
  expect_equal(refit$draws[, "betastar factor(am)1"],
               columns$draws[, "betastar factor(am)1"] /
                 (sqrt(columns$vech[, 6]) * columns$scales[[3]]), tolerance = 1e-10)
  expect_equal(refit$draws[, -2], columns$draws[, -2], tolerance = 1e-10)
})

test_that("the means' sampling covariance: their own block and the third moments", {
  d <- skewed_data(80)
  fit <- stats::lm(y ~ x1 * x2, data = d)
  data <- sorvat:::regression_data(fit, NULL, "refit")
  n <- 80
  k <- 3
  q <- k + 1 + k * (k + 1) / 2
  adf <- sorvat:::estimation_of_data(data, "adf")
  z <- sweep(data$z, 2, adf$scales, "/")
  x <- scale(z[, -1], scale = FALSE)
  expect_equal(unname(sorvat:::standardization_of(adf)$means_cov[, q + 1:k]), unname(crossprod(x) / n^2), tolerance = 1e-10)
  pairs <- sorvat:::vech_pairs(k)
  products <- x[, pairs[, 1]] * x[, pairs[, 2]]
  third <- crossprod(x, sweep(products, 2, colMeans(products))) / n^2 * n / (n - 1)
  expect_equal(unname(sorvat:::standardization_of(adf)$means_cov[, k + 1 + seq_len(nrow(pairs))]), unname(third),
               tolerance = 1e-10)
  expect_equal(unname(sorvat:::standardization_of(adf)$means), unname(colMeans(z[, -1])), tolerance = 1e-12)
  normal <- sorvat:::estimation_of_data(data, "normal")
  expect_equal(unname(sorvat:::standardization_of(normal)$means_cov[, q + 1:k]), unname(stats::cov(z[, -1]) / n),
               tolerance = 1e-10)
  expect_equal(unname(sorvat:::standardization_of(normal)$means_cov[, seq_len(q)]), matrix(0, k, q))
})

test_that("the drawn means have the joint distribution of the estimation with theta", {
  set.seed(9)
  n <- 3000
  x1 <- stats::rnorm(n, 1)
  x2 <- stats::rexp(n)
  d <- data.frame(y = x1 + x2 + x1 * x2 + stats::rnorm(n), x1 = x1, x2 = x2)
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(stats::lm(y ~ x1 * x2, data = d),
                                                              NULL, "refit"), "hc3")
  set.seed(10)
  sampled <- sorvat:::draw_admissible_vech(est$theta, est$omega, est$k, 20000, candidates = TRUE)
  vech <- sampled$vech
  thetas <- sampled$candidates
  std <- sorvat:::standardization_of(est)
  means <- sorvat:::draw_means(std, thetas)
  expected <- rbind(cbind(est$omega, t(std$means_cov[, seq_along(est$theta)])), std$means_cov)
  expect_same_covariance(stats::cov(cbind(thetas, means)), expected, tolerance = 0.05)
  expect_equal(unname(colMeans(means)), unname(std$means), tolerance = 0.01)
  # the kept parameter rows are those of the half-vectors, by a direct solution of each
  for (i in 1:3) {
    S <- unvech(vech[i, ], est$k + 1)
    beta <- solve(S[-1, -1], S[-1, 1])
    expected <- c(beta, S[1, 1] - sum(S[-1, 1] * beta), S[-1, -1][lower.tri(S[-1, -1], TRUE)])
    expect_equal(thetas[i, ], expected, tolerance = 1e-10)
  }
})

test_that("models that refit standardization cannot serve get a clear error", {
  d <- mtcars
  cases <- list(
    list(fit = stats::lm(mpg ~ wt + wt:hp, data = d), msg = "needs the main effect of every numeric variable in the model; `hp` has none"),
    list(fit = stats::lm(mpg ~ poly(wt, 2) + hp, data = d),
         msg = "standardizes each column of the model frame that is a numeric vector (a variable, or a function of one such as log(x) or I(x^2)) and takes factors; `poly(wt, 2)` gives a matrix of columns"),
    list(fit = stats::lm(mpg ~ splines::ns(wt, 3) * hp + poly(qsec, 2), data = d),
         msg = "`splines::ns(wt, 3)`, `poly(qsec, 2)` give matrices of columns"),
    list(fit = stats::lm(mpg ~ log(wt) + log(wt):hp, data = d), msg = "`hp` has none"),
    list(fit = stats::lm(mpg ~ wt * hp, data = d, model = FALSE), msg = "refit it with `model = TRUE`")
  )
  for (case in cases) {
    expect_error(mc_standardized(case$fit, standardize = "refit", draws = 10), case$msg,
                 fixed = TRUE)
  }
  expect_error(mc_standardized(stats::lm(mpg ~ wt, data = d), standardize = "rescale"),
               "`standardize` must be one of \"columns\", \"refit\", not \"rescale\".", fixed = TRUE)
  expect_error(mc_standardized(stats::cov(d[1:3]), n = 32, standardize = "refit"),
               "`standardize` does not apply to a covariance matrix", fixed = TRUE)
  res <- mc_standardized(mpg ~ wt * hp, data = d, draws = 200, seed = 1, level = 0.9)
  expect_identical(coef(update(res, standardize = "refit")),
                   coef(mc_standardized(mpg ~ wt * hp, data = d, standardize = "refit",
                                        draws = 200, seed = 1, level = 0.9)))
})

test_that("each draw's refitted statistics come from its own means and SDs", {
  fit <- stats::lm(mpg ~ wt * hp, data = mtcars)
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit, NULL, "refit"), "hc3")
  set.seed(4)
  sampled <- sorvat:::draw_admissible_vech(est$theta, est$omega, est$k, 5, candidates = TRUE)
  vech <- sampled$vech
  std <- sorvat:::standardization_of(est)
  means <- sorvat:::draw_means(std, sampled$candidates)
  stats <- sorvat:::standardized_statistics(std, sorvat:::refitted_vech(std, vech, means))
  for (i in 1:5) {
    S <- unvech(vech[i, ], 4) * outer(est$scales, est$scales)
    m <- means[i, ] * est$scales[-1]
    s <- sqrt(diag(S))
    # (wt - m_wt) / s_wt, (hp - m_hp) / s_hp and their product, up to constants
    T <- rbind(c(1, 0, 0, 0), c(0, 1 / s[2], 0, 0), c(0, 0, 1 / s[3], 0),
               c(0, -m[2], -m[1], 1) / (s[2] * s[3]))
    R <- T %*% S %*% t(T)
    slopes <- solve(R[-1, -1], R[-1, 1]) / sqrt(R[1, 1])
    expected <- regression_statistics_of_cov(R)
    expected[1:3] <- slopes
    expect_equal(unname(stats[i, ]), expected, tolerance = 1e-8)
  }
})

test_that("the means' blocks with weights: weighted influences, n_eff for normal theory", {
  set.seed(12)
  d <- skewed_data(90)
  d$w <- stats::runif(90, 0.2, 3)
  fit <- stats::lm(y ~ x1 * x2, data = d, weights = w)
  data <- sorvat:::regression_data(fit, NULL, "refit")
  n <- 90
  k <- 3
  q <- k + 1 + k * (k + 1) / 2
  v <- data$w
  hc0 <- sorvat:::estimation_of_data(data, "hc0")
  z <- sweep(data$z, 2, hc0$scales, "/")
  x <- sweep(z[, -1], 2, colSums(z[, -1] * v) / n)
  expect_equal(unname(sorvat:::standardization_of(hc0)$means_cov[, q + 1:k]), unname(crossprod(x * v) / n^2),
               tolerance = 1e-10)
  normal <- sorvat:::estimation_of_data(data, "normal")
  sxx <- crossprod(x * sqrt(v)) / (n - 1)
  expect_equal(unname(sorvat:::standardization_of(normal)$means_cov[, q + 1:k]), unname(sxx * sum(v^2) / n^2),
               tolerance = 1e-10)
})

test_that("under refit every R-squared change is that of the refitted columns", {
  res <- suppressWarnings(mc_standardized(mpg ~ wt * hp, data = mtcars, standardize = "refit",
                                          draws = 2000, seed = 1, level = 0.95))
  single <- suppressWarnings(mc_delta_rsq(res, type = "III"))
  blocks <- mc_delta_rsq(res, blocks = list(wt = "wt", hp = "hp", `wt:hp` = "wt:hp"))
  expect_equal(single$draws, blocks$draws, tolerance = 1e-12)
  # the oracle: lm() on the standardized variables and their product
  z <- data.frame(mpg = as.numeric(scale(mtcars$mpg)), wt = as.numeric(scale(mtcars$wt)),
                  hp = as.numeric(scale(mtcars$hp)))
  full <- summary(stats::lm(mpg ~ wt * hp, data = z))$r.squared
  without_wt <- summary(stats::lm(mpg ~ hp + wt:hp, data = z))$r.squared
  expect_equal(coef(single)[["delta rsq wt"]], full - without_wt, tolerance = 1e-10)
  # a block of two columns: the refitted main effects together
  without_both <- summary(stats::lm(mpg ~ wt:hp, data = z))$r.squared
  both <- mc_delta_rsq(res, blocks = list(main = c("wt", "hp")))
  expect_equal(coef(both)[["delta rsq main"]], full - without_both, tolerance = 1e-10)
})
