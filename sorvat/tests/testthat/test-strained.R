# Fits where the method is strained: points of very high leverage, heavy
# rejection of candidate draws, nearly collinear regressors.

poly_fit <- function() stats::lm(mpg ~ poly(hp, 2) + wt, data = mtcars)

test_that("leverage weights reach the slopes and the residual variance, not the regressors' covariances", {
  fit <- poly_fit()
  n <- 32
  k <- 3
  h <- stats::hatvalues(fit)
  weights <- list(hc4 = 1 / (1 - h)^pmin(4, n * h / (k + 1)), hc3 = 1 / (1 - h)^2)
  x <- scale(stats::model.matrix(fit)[, -1], scale = FALSE)
  products <- x[, c(1, 2, 3, 2, 3, 3)] * x[, c(1, 1, 1, 2, 2, 3)]
  centred <- sweep(products, 2, colMeans(products))
  e2 <- stats::residuals(fit)^2
  for (type in names(weights)) {
    res <- estimation_in_units(fit, type)
    w <- weights[[type]]
    # the regressors' covariances: unweighted fourth moments of the regressors
    expect_equal(unname(res$omega[5:10, 5:10]), unname(crossprod(centred) / n^2 * (n / (n - 1))^2),
                 tolerance = 1e-9, label = type)
    # the residual variance: weighted on both sides
    direct <- mean(w * (e2 - mean(e2))^2) / n * (n / (n - k - 1))^2
    expect_equal(res$omega[["sigma2", "sigma2"]], direct, tolerance = 1e-9, label = type)
    # slopes with regressors' covariances: weighted on one side only
    slopes_x <- solve(crossprod(x) / n, t(x * stats::residuals(fit) * sqrt(w))) %*% centred / n^2
    expect_equal(unname(res$omega[1:3, 5:10]), unname(slopes_x) * n / (n - 1), tolerance = 1e-8,
                 label = type)
  }
})

test_that("high-leverage fits keep most candidates, and heavy rejection is warned about once", {
  # 42% of the candidates of this fit were inadmissible when the leverage
  # weights reached the regressors' covariances too
  expect_no_warning(mild <- mc_standardized(res_fit(), draws = 20000, seed = 1, level = 0.95))
  share <- summary(mild)$inadmissible_share
  expect_lt(share, 0.05)
  expect_equal(share, mild$discarded[["inadmissible"]] / (20000 + mild$discarded[["inadmissible"]]))
  expect_false(any(grepl("above the 5%", capture.output(print(summary(mild))), fixed = TRUE)))

  fit <- stats::lm(RTEN ~ CONT + INTG + DMNR + DILG + CFMG + DECI + PREP, data = USJudgeRatings)
  messages <- character(0)
  heavy <- withCallingHandlers(mc_standardized(fit, draws = 20000, seed = 1, level = 0.95),
                               warning = function(w) {
                                 messages <<- c(messages, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
  share <- summary(heavy)$inadmissible_share
  expect_gt(share, 0.05)
  about_rejection <- grep("of the candidate draws were inadmissible", messages, value = TRUE)
  expect_length(about_rejection, 1)
  expect_true(startsWith(about_rejection, paste0(format(100 * share, digits = 3), "%")))
  expect_match(about_rejection, "narrower and shifted", fixed = TRUE)
  expect_match(paste(capture.output(print(summary(heavy))), collapse = " "),
               "inadmissible share: [^;]*above the 5%")
})

test_that("the rejection warning starts above 5% of the candidates", {
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(res_fit()), "hc3")
  set.seed(1)
  sampled <- sorvat:::draw_admissible_vech(est$theta, est$omega, est$k, 1000)
  sampled$df <- Inf
  # 52 / 1052 = 4.94%, 50 of 950 kept = exactly 5%, 53 / 1053 = 5.03%
  exact <- list(vech = sampled$vech[1:950, ], inadmissible = 50, df = Inf)
  cases <- list(list(sampled = replace(sampled, "inadmissible", 52), warns = FALSE),
                list(sampled = exact, warns = FALSE),
                list(sampled = replace(sampled, "inadmissible", 53), warns = TRUE))
  for (case in cases) {
    if (case$warns) {
      expect_warning(sorvat:::warn_rejection(case$sampled, est), "^5.03% of the candidate draws")
    } else {
      expect_no_warning(sorvat:::warn_rejection(case$sampled, est))
    }
  }
  # the message's figures: the kept draws' SDs of the regressors' covariances
  # against omega's, and their largest mean shift in SDs
  rows <- (est$k + 2):length(est$theta)
  columns <- which(sorvat:::vech_pairs(est$k + 1)[, 2] > 1)
  kept <- sampled$vech[, columns]
  ratio <- apply(kept, 2, stats::sd) / sqrt(diag(est$omega)[rows])
  shift <- max(abs(colMeans(kept) - est$theta[rows]) / sqrt(diag(est$omega)[rows]))
  message <- tryCatch(sorvat:::warn_rejection(replace(sampled, "inadmissible", 500), est),
                      warning = conditionMessage)
  expect_match(message, sprintf("standard deviations %s%% to %s%% of omega's", 
                                format(100 * min(ratio), digits = 3),
                                format(100 * max(ratio), digits = 3)), fixed = TRUE)
  expect_match(message, sprintf("means up to %s standard deviations", format(shift, digits = 2)),
               fixed = TRUE)
})

# y on x1 and a nearly collinear x2, and the same model with x2 replaced by
# (x2 - x1) / spread: the same regression, the second column rescaled.
collinear_fits <- function(spread, n = 1000) {
  set.seed(5)
  x1 <- stats::rnorm(n)
  x2 <- x1 + spread * stats::rnorm(n)
  x3 <- stats::rnorm(n)
  y <- 0.4 * x1 - 0.1 * x2 + 0.3 * x3 + stats::rnorm(n)
  list(collinear = stats::lm(y ~ x1 + x2 + x3), separated = stats::lm(y ~ x1 + I((x2 - x1) / spread) + x3))
}

test_that("nearly collinear regressors give the intervals of the same model without collinearity", {
  # condition numbers of the regressors' correlation matrix of about 4e8 and
  # 4e12; the separated model draws through the factor of its own omega, so
  # the two agree up to Monte Carlo error (20000 draws: about 0.5% of the
  # bounds); the factor of the collinear model's omega gave R-squared
  # intervals of [0.20, 0.96] and [1.00, 1.00] where these give [0.143, 0.230]
  for (spread in c(1e-4, 1e-6)) {
    fits <- collinear_fits(spread)
    kappa <- kappa(stats::cor(stats::model.matrix(fits$collinear)[, -1]), exact = TRUE)
    expect_gt(kappa, spread^-2)
    for (type in c("hc4", "normal")) {
      a <- mc_standardized(fits$collinear, draws = 20000, type = type, seed = 3, level = 0.95)
      b <- mc_standardized(fits$separated, draws = 20000, type = type, seed = 4, level = 0.95)
      label <- paste(type, spread)
      expect_identical(a$discarded[["inadmissible"]], 0, label = label)
      # R-squared and the semipartial correlation of the second column do not change
      expect_equal(unname(confint(a, c("rsq", "spcor x2"))),
                   unname(confint(b, c("rsq", "spcor I((x2 - x1)/spread)"))),
                   tolerance = 0.02, label = label)
    }
  }
})

test_that("the whitened parameter row maps back linearly to that of the regressors", {
  fit <- res_fit()
  est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit), "hc4")
  lower <- t(chol(est$sigma[-1, -1]))
  map <- sorvat:::parameter_map(lower)
  # beta = L^-T gamma and Sxx = L S_w L' for a whitened row (gamma, s2, S_w)
  white <- c(0.3, -0.2, 0.5, 0.4, 1.1, 0.1, -0.2, 0.9, 0.3, 1.2)
  s_w <- unvech(white[5:10], 3)
  expect_equal(drop(map %*% white),
               unname(c(solve(t(lower), white[1:3]), 0.4, sorvat:::vech(lower %*% s_w %*% t(lower)))),
               tolerance = 1e-12)
})

test_that("the root the draws use squares to omega", {
  for (type in c("hc4", "hc0", "normal")) {
    for (fit in list(res_fit(), poly_fit(), collinear_fits(1e-4, n = 200)$collinear)) {
      est <- sorvat:::estimation_of_data(sorvat:::regression_data(fit), type)
      root <- est$root
      expect_same_covariance(crossprod(root), est$omega, tolerance = 1e-6)
    }
  }
})

test_that("the R-squared draws are adjusted for the slopes each draw was fitted with", {
  for (fit in list(res_fit(), stats::lm(y ~ ., data = skewed_data(40)))) {
    res <- mc_standardized(fit, draws = 2000, seed = 1, level = 0.95)
    n <- nobs(res)
    k <- res$k
    plain <- apply(res$vech[1:200, ], 1, function(v) {
      P <- stats::cov2cor(unvech(v, k + 1))
      sum(P[-1, 1] * solve(P[-1, -1], P[-1, 1]))
    })
    expect_equal(res$draws[1:200, "rsq"], pmax(0, 1 - (1 - plain) * (n - 1) / (n - k - 1)),
                 tolerance = 1e-10)
    # the estimate stays the sample R-squared
    expect_equal(coef(res)[["rsq"]], summary(fit)$r.squared, tolerance = 1e-10)
  }
  # an R-squared near 0: the interval reaches 0, where the plain draws could not
  set.seed(4)
  d <- data.frame(x1 = stats::rnorm(50), x2 = stats::rnorm(50), x3 = stats::rnorm(50))
  d$y <- 0.1 * d$x1 + stats::rnorm(50)
  small <- suppressWarnings(mc_standardized(stats::lm(y ~ ., data = d), draws = 4000, seed = 1,
                                            level = 0.95))
  expect_identical(unname(confint(small, "rsq")[1, 1]), 0)
})

# Designs with a leverage at or near 1: a factor level with one row (h = 1
# exactly, or 1 only to rounding), and one regressor value 1e4 SDs out.
solo_data <- function(seed = 1, n = 60) {
  set.seed(seed)
  d <- data.frame(x1 = stats::rnorm(n) * 3 + 1, x2 = stats::rexp(n),
                  g = factor(sample(c(rep(c("a", "b", "c"), length.out = n - 1), "solo"))))
  d$y <- d$x1 + stats::rnorm(n)
  d
}
extreme_fit <- function() {
  set.seed(2)
  d <- data.frame(x = c(stats::rnorm(49), 1e4), y = stats::rnorm(50))
  stats::lm(y ~ x, data = d)
}
leverage_weighted <- c("hc4", "hc3", "hc2", "hc4m", "hc5")

test_that("a leverage at or near 1 is refused by every leverage-weighted type, naming the rows", {
  solo <- solo_data()
  solo_fit <- stats::lm(y ~ x1 + x2 + g, data = solo)
  # 1 to rounding, not exactly 1
  gap <- 1 - max(rowSums(qr.Q(solo_fit$qr)^2))
  expect_true(gap != 0 && abs(gap) < 1e-14)
  cars <- stats::lm(mpg ~ wt + factor(carb), data = mtcars)
  cases <- list(
    list(fit = cars, rows = "\"Ferrari Dino\" \\(h = 1 to rounding\\), \"Maserati Bora\" \\(h = 1 to rounding\\) have",
         level = "They are all the rows of factor\\(carb\\) = \"6\" and \"8\"\\. Drop those rows or merge the level"),
    list(fit = solo_fit, rows = paste0("\"", which(solo$g == "solo"), "\" \\(h = 1 to rounding\\) has"),
         level = "It is all the rows of g = \"solo\"\\."),
    list(fit = extreme_fit(), rows = "\"50\" \\(h = 1 - 6.09e-07\\) has", level = "Drop that row, or use"))
  set.seed(1)
  for (case in cases) for (type in leverage_weighted) {
    before <- .Random.seed
    e <- condition_of(mc_standardized(case$fit, type = type, draws = 1000, seed = 1))
    label <- paste(deparse(stats::formula(case$fit)), type)
    expect_false(is.null(e), label = label)
    if (is.null(e)) next
    expect_match(conditionMessage(e), paste0("^type = \"", type, "\" weights each row by its leverage h"),
                 label = label)
    expect_match(conditionMessage(e), case$rows, label = label)
    expect_match(conditionMessage(e), case$level, label = label)
    expect_match(conditionMessage(e), "or use type = \"hc0\"", fixed = TRUE, label = label)
    expect_identical(.Random.seed, before, label = label)
  }
  # the same rule for imputations and for missing = "fiml"
  expect_error(mc_standardized(list(cars, cars), draws = 1000, seed = 1),
               "\"Maserati Bora\" \\(h = 1 to rounding\\)")
  expect_error(mc_standardized(y ~ x1 + x2 + g, data = solo, missing = "fiml", draws = 1000,
                               seed = 1), "a leverage at or too near 1")
})

test_that("without leverage weights these designs give intervals that hold their estimates", {
  for (fit in list(stats::lm(mpg ~ wt + factor(carb), data = mtcars), extreme_fit())) {
    for (type in c("hc0", "normal")) {
      res <- suppressWarnings(mc_standardized(fit, type = type, draws = 4000, seed = 1, level = 0.95))
      bounds <- confint(res)
      expect_true(all(is.finite(res$table)))
      expect_true(all(coef(res) >= bounds[, 1] & coef(res) <= bounds[, 2]),
                  label = paste(deparse(stats::formula(fit)), type))
    }
  }
})

test_that("leverages away from 1 keep the type's weights, up to the limit of (10 n)^2", {
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  h <- unname(stats::hatvalues(fit))
  n <- 50
  p <- 5
  expected <- list(hc4 = 1 / (1 - h)^pmin(4, n * h / p), hc3 = 1 / (1 - h)^2, hc2 = 1 / (1 - h),
                   hc0 = rep(1, n), hc1 = rep(n / (n - p), n))
  for (type in names(expected)) {
    expect_equal(sorvat:::leverage_weights(type, h, n, p), unname(expected[[type]]),
                 tolerance = 1e-12, label = type)
  }
  for (type in c("normal", "cr2", "cr1")) expect_null(sorvat:::leverage_weights(type, h, n, p))
  # hc3's weight 1 / (1 - h)^2 reaches (10 n)^2 at h = 1 - 1 / (10 n)
  edge <- c(rep(0.1, 9), 1 - 1 / 100)
  expect_no_error(sorvat:::leverage_weights("hc3", edge * c(rep(1, 9), 1 - 1e-12), 10, 2))
  expect_error(sorvat:::leverage_weights("hc3", edge * c(rep(1, 9), 1 + 1e-12), 10, 2),
               "\\(h = 1 - 0.01\\) has a leverage .* or use type = \"hc0\"")
  # HC4 is pointed to HC3 where HC3 takes the rows: (1 - h)^-4 = 1e8 > 1e4 >= (1 - h)^-2
  expect_error(sorvat:::leverage_weights("hc4", c(rep(0.1, 9), 0.99), 10, 2),
               "or use type = \"hc3\" \\(whose weights 1 / \\(1 - h\\)\\^2 stay within the limit\\)\\.$")
  # above 1 by rounding, and constant weights whatever the leverage
  expect_error(sorvat:::leverage_weights("hc2", c(rep(0.1, 9), 1 + 2e-16), 10, 2),
               "row 10 \\(h = 1 to rounding\\)")
  expect_identical(sorvat:::leverage_weights("hc0", c(rep(0.1, 9), 1), 10, 2), rep(1, 10))
})

# Each row's share of each slope's sampling variance under an HC type, from
# sandwich: the rows of estfun() through the bread, squared, weighted.
sandwich_shares <- function(fit, type) {
  x <- stats::model.matrix(fit)
  n <- nrow(x)
  h <- stats::hatvalues(fit)
  w <- switch(type, hc4 = 1 / (1 - h)^pmin(4, n * h / ncol(x)), hc3 = 1 / (1 - h)^2,
              rep(1, n))
  rows <- (sandwich::estfun(fit) * sqrt(w)) %*% solve(crossprod(x))
  contributions <- rows[, -1, drop = FALSE]^2
  sweep(contributions, 2, colSums(contributions), "/")
}

test_that("each observation's share of the slopes' variance is its term of the sandwich", {
  skip_if_not_installed("sandwich")
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  for (type in c("hc4", "hc3", "hc0")) {
    res <- mc_standardized(fit, type = type, draws = 2000, seed = 1, level = 0.95)
    expected <- sandwich_shares(fit, type)
    shares <- res$observation_shares
    expect_equal(shares$share, expected[cbind(match(shares$unit, rownames(expected)),
                                              match(shares$term, colnames(expected)))],
                 tolerance = 1e-8, label = type)
    # the five largest of each slope, largest first
    top <- apply(expected, 2, function(s) utils::head(sort(s, decreasing = TRUE), 5))
    expect_equal(shares$share, as.vector(top), tolerance = 1e-8, label = type)
    expect_equal(shares$leverage, unname(stats::hatvalues(fit)[shares$unit]), tolerance = 1e-10)
    expect_equal(glance(res)$max.obs.share, max(expected), tolerance = 1e-8, label = type)
  }
  # complete data under missing = "fiml": the listwise shares
  listwise <- mc_standardized(fit, draws = 2000, seed = 1, level = 0.95)
  fiml <- mc_standardized(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings,
                          missing = "fiml", draws = 2000, seed = 1, level = 0.95)
  expect_equal(fiml$observation_shares$share, listwise$observation_shares$share, tolerance = 1e-6)
  # normal theory, clusters and pooled imputations have none
  expect_null(mc_standardized(fit, type = "normal", draws = 2000, seed = 1,
                              level = 0.95)$observation_shares)
  clustered <- suppressWarnings(mc_standardized(fit, cluster = rep(1:25, each = 2), draws = 2000,
                                                seed = 1, level = 0.95))
  expect_null(clustered$observation_shares)
  pooled <- mc_standardized(list(fit, fit), draws = 2000, seed = 1, level = 0.95)
  expect_true(is.na(glance(pooled)$max.obs.share))
})

test_that("observation shares tie by the earlier row, and fewer than five rows give them all", {
  skip_if_not_installed("sandwich")
  # Libya twice: its two rows carry equal shares, the earlier named first
  twice <- rbind(LifeCycleSavings, LifeCycleSavings["Libya", ])
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = twice)
  res <- mc_standardized(fit, draws = 1000, seed = 1, level = 0.95)
  ddpi <- res$observation_shares[res$observation_shares$term == "ddpi", ]
  expect_identical(ddpi$unit[1:2], c("Libya", rownames(twice)[nrow(twice)]))
  expect_identical(ddpi$share[1], ddpi$share[2])
  expected <- sandwich_shares(fit, "hc4")
  expect_equal(ddpi$share, unname(sort(expected[, "ddpi"], decreasing = TRUE)[1:5]),
               tolerance = 1e-8)
  # four rows, one slope: every row, largest first
  small <- stats::lm(mpg ~ wt, data = mtcars[1:4, ])
  shares <- mc_standardized(small, type = "hc0", draws = 1000, seed = 1,
                            level = 0.95)$observation_shares
  expected <- sandwich_shares(small, "hc0")[, "wt"]
  expect_identical(shares$unit, names(sort(expected, decreasing = TRUE)))
  expect_equal(shares$share, unname(sort(expected, decreasing = TRUE)), tolerance = 1e-8)
  expect_equal(shares$leverage, unname(stats::hatvalues(small)[shares$unit]), tolerance = 1e-10)
})

test_that("print and summary name the observation that decides a slope, with HC3 and HC0 beside", {
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  res <- mc_standardized(fit, draws = 4000, seed = 3, level = 0.95)
  shown <- paste(capture.output(print(res)), collapse = " ")
  shown <- gsub("[[:space:]]+", " ", shown)
  expect_match(shown, "under HC4, single observations carry more than a third of a slope's sampling variance: \"Libya\" (leverage 0.531, high) 52% of pop15's, 36% of pop75's, 88% of ddpi's",
               fixed = TRUE)
  # the comparison: the intervals of separate calls under HC3 and HC0 with
  # the same seed, which draw the same normals
  for (type in c("hc3", "hc0")) {
    other <- mc_standardized(fit, type = type, draws = 4000, seed = 3, level = 0.95)
    bounds <- confint(other, c("betastar pop15", "betastar pop75", "betastar ddpi"))
    expect_equal(unname(res$share_comparison$bounds[[type]]), unname(bounds), tolerance = 1e-12)
    # by the package's rule for numbers: three decimals
    expect_match(shown, paste0(toupper(type), " [", sprintf("%.3f", bounds[3, 1]), ", ",
                               sprintf("%.3f", bounds[3, 2]), "]"), fixed = TRUE)
  }
  # the same normals also without a seed: the draws of separate calls after
  # the same set.seed()
  set.seed(4)
  unseeded <- mc_standardized(fit, draws = 2000, level = 0.95)
  set.seed(4)
  hc0 <- mc_standardized(fit, type = "hc0", draws = 2000, level = 0.95)
  expect_equal(unname(unseeded$share_comparison$bounds$hc0),
               unname(confint(hc0, c("betastar pop15", "betastar pop75", "betastar ddpi"))),
               tolerance = 1e-12)
  summarised <- gsub("[[:space:]]+", " ", paste(capture.output(print(summary(res))), collapse = " "))
  expect_match(summarised, "\"Libya\" (leverage 0.531, high) 52% of pop15's", fixed = TRUE)
  expect_match(summarised, "For comparison, the 95% intervals: betastar pop15 HC4", fixed = TRUE)
  # under HC3 the comparison is HC0 alone
  hc3 <- mc_standardized(fit, type = "hc3", draws = 2000, seed = 3, level = 0.95)
  expect_named(hc3$share_comparison$bounds, "hc0")
  # no note where no row carries a third of any slope's variance
  set.seed(8)
  d <- data.frame(x1 = stats::rnorm(200), x2 = stats::rnorm(200))
  d$y <- d$x1 + stats::rnorm(200)
  calm <- mc_standardized(stats::lm(y ~ x1 + x2, data = d), draws = 2000, seed = 1, level = 0.95)
  expect_lt(max(calm$observation_shares$share), 1 / 3)
  expect_null(calm$share_comparison)
  expect_false(any(grepl("single observations", capture.output(print(calm)))))
})

test_that("the comparison under missing = \"fiml\" and refit is that of separate calls", {
  # the comparison is made from the call's own moments (the EM fit, the
  # refit's joint covariance with the means): each type's bounds must equal
  # a call under that type
  cases <- list(
    fiml = function(type) {
      mc_standardized(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings,
                      missing = "fiml", type = type, draws = 2000, seed = 5, level = 0.9)
    },
    refit = function(type) {
      mc_standardized(stats::lm(mpg ~ wt + hp + factor(am), data = mtcars), type = type,
                      standardize = "refit", draws = 2000, seed = 5, level = 0.9)
    })
  for (case in names(cases)) {
    res <- suppressWarnings(cases[[case]]("hc4"))
    comparison <- res$share_comparison
    expect_setequal(names(comparison$bounds), c("hc3", "hc0"))
    for (type in names(comparison$bounds)) {
      other <- suppressWarnings(cases[[case]](type))
      expected <- confint(other, comparison$statistics, level = 0.9)
      expect_equal(unname(comparison$bounds[[type]]), unname(expected), tolerance = 1e-12,
                   label = paste(case, type))
    }
  }
})

test_that("the note of a decided slope: where it shows, its digits, the types left out", {
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  res <- mc_standardized(fit, draws = 2000, seed = 3, level = 0.95)
  flat <- function(x, ...) {
    gsub("[[:space:]]+", " ", paste(capture.output(print(x, ...)), collapse = " "))
  }
  # the comparison's bounds with the digits of the table
  hc0 <- res$share_comparison$bounds$hc0["ddpi", ]
  expect_match(flat(res, digits = 5), sprintf("HC0 [%.5f, %.5f]", hc0[1], hc0[2]), fixed = TRUE)
  expect_match(flat(summary(res), digits = 5),
               sprintf("Note: under HC4, .* HC0 \\[%.5f, %.5f\\]", hc0[1], hc0[2]))
  # results derived from the fit show other statistics than the slopes
  derived <- list(mc_differences(res, c("pop15", "ddpi")),
                  mc_function(res, function(S) c(ratio = S[2, 1] / S[5, 1])))
  for (d in derived) expect_false(grepl("single observations", flat(d)))
  # a type that refuses the leverages is named as left out: a factor level of
  # one row has leverage 1, which HC3 refuses and HC0 takes
  set.seed(4)
  n <- 40
  d <- data.frame(x1 = c(stats::rnorm(n - 1), 9), x2 = stats::rnorm(n),
                  g = factor(c(rep(c("a", "b"), length.out = n - 1), "solo")))
  d$y <- d$x1 + d$x2 + stats::rnorm(n)
  solo <- suppressWarnings(mc_standardized(stats::lm(y ~ x1 + x2 + g, data = d), type = "hc0",
                                           draws = 1000, seed = 1, level = 0.95))
  expect_identical(solo$share_comparison$refused, "hc3")
  expect_match(flat(solo), "HC3 refuses the leverages of this fit and is left out.", fixed = TRUE)
})

test_that("the comparison reuses the call's leverages, and pooled fits make none", {
  counts <- new.env()
  count <- function(name, package = "sorvat") {
    counts[[name]] <- 0
    suppressMessages(trace(name, bquote(assign(.(name), get(.(name), envir = .(counts)) + 1,
                                               envir = .(counts))),
                           print = FALSE, where = asNamespace(package)))
  }
  count("sampling_covariance")
  count("comparison_estimations")
  count("row_leverages", "sorvatkernels")
  on.exit(suppressMessages({
    untrace("sampling_covariance", where = asNamespace("sorvat"))
    untrace("comparison_estimations", where = asNamespace("sorvat"))
    untrace("row_leverages", where = asNamespace("sorvatkernels"))
  }))
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  res <- mc_standardized(fit, draws = 1000, seed = 1, level = 0.95)
  expect_named(res$share_comparison$bounds, c("hc3", "hc0"))
  # three covariances, one pass for the leverages
  expect_equal(c(counts$sampling_covariance, counts$row_leverages), c(3, 1))
  counts$comparison_estimations <- 0
  counts$sampling_covariance <- 0
  pooled <- mc_standardized(list(fit, fit), draws = 1000, seed = 1, level = 0.95)
  expect_null(pooled$share_comparison)
  # one covariance for each imputation, and no comparison
  expect_equal(c(counts$comparison_estimations, counts$sampling_covariance), c(0, 2))
  # a path model compares its equations' slopes, not the joint regression's:
  # one comparison for each
  d <- mtcars
  set.seed(2)
  d$m <- 0.5 * d$wt + stats::rnorm(32)
  counts$comparison_estimations <- 0
  joint <- mc_standardized(mpg ~ wt + m, data = d, draws = 1000, seed = 1, level = 0.95)
  expect_false(is.null(joint$share_comparison))
  paths <- mc_paths(list(m ~ wt, mpg ~ m + wt), data = d, draws = 1000, seed = 1, level = 0.95)
  expect_true(all(paths$share_comparison$statistics %in% rownames(paths$table)))
  expect_equal(counts$comparison_estimations, 2)
})

test_that("the comparison shows a type only where its interval differs at the digits shown", {
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  res <- mc_standardized(fit, draws = 1000, seed = 1, level = 0.95)
  own <- confint(res, c("betastar pop15", "betastar pop75", "betastar ddpi"))
  far <- own + 0.1
  # a shift below half the last digit shown is no difference
  near <- own + 1e-5
  cases <- list(
    list(hc3 = far, hc0 = far, shown = c("pop15 HC4", "HC3 [", "HC0 ["), agree = NULL),
    # only the upper bound differs
    list(hc3 = near, hc0 = cbind(own[, 1], own[, 2] + 0.1), shown = c("pop15 HC4", "HC0 ["),
         hidden = "HC3 [", agree = NULL),
    list(hc3 = near, hc0 = near, shown = character(0), hidden = c("For comparison", "HC3 ["),
         agree = "Under HC3 and HC0 the 95% intervals of betastar pop15, betastar pop75, betastar ddpi are the same to the digits shown."),
    list(hc3 = rbind(far[1, ], near[2:3, ]), hc0 = rbind(far[1, ], near[2:3, ]),
         shown = "For comparison, the 95% intervals: betastar pop15 HC4", hidden = "pop75 HC4",
         agree = "Under HC3 and HC0 the 95% intervals of betastar pop75, betastar ddpi are the same to the digits shown.")
  )
  for (case in cases) {
    res$share_comparison$bounds <- list(hc3 = unname(case$hc3), hc0 = unname(case$hc0))
    text <- sorvat:::share_comparison_text(res)
    for (part in case$shown) expect_match(text, part, fixed = TRUE)
    for (part in case$hidden) expect_false(grepl(part, text, fixed = TRUE), label = part)
    if (is.null(case$agree)) {
      expect_false(grepl("the same to the digits shown", text, fixed = TRUE))
    } else {
      expect_match(text, case$agree, fixed = TRUE)
    }
  }
  # with more digits the near intervals differ
  expect_match(sorvat:::share_comparison_text(res, digits = 6), "HC3 [", fixed = TRUE)
})

test_that("options(sorvat.share_comparison = FALSE) leaves the comparison out, and nothing else", {
  fit <- stats::lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)
  with_comparison <- mc_standardized(fit, draws = 1000, seed = 1, level = 0.95)
  old <- options(sorvat.share_comparison = FALSE)
  on.exit(options(old))
  without <- mc_standardized(fit, draws = 1000, seed = 1, level = 0.95)
  expect_null(without$share_comparison)
  expect_identical(without$table, with_comparison$table)
  shown <- paste(capture.output(print(without)), collapse = " ")
  expect_match(shown, "\"Libya\"", fixed = TRUE)
  expect_false(grepl("For comparison", shown, fixed = TRUE))
  for (bad in list("yes", NA, c(TRUE, FALSE), 1)) {
    options(sorvat.share_comparison = bad)
    expect_error(mc_standardized(fit, draws = 1000, seed = 1),
                 "^options\\(sorvat.share_comparison\\) must be TRUE or FALSE, not ")
  }
})

test_that("the rejection warning suggests normal theory only to the other types", {
  for (type in c("hc3", "normal")) {
    est <- sorvat:::estimation_of_data(sorvat:::regression_data(res_fit()), type)
    set.seed(1)
    sampled <- sorvat:::draw_admissible_vech(est$theta, est$omega, est$k, 1000)
    sampled$df <- Inf
    message <- tryCatch(sorvat:::warn_rejection(replace(sampled, "inadmissible", 500), est),
                        warning = conditionMessage)
    expected <- if (type == "normal") "; compare a bootstrap.$" else
      "; compare type = \"normal\" or a bootstrap.$"
    expect_match(message, expected, label = type)
  }
})

test_that("path models and moderation name the observations that decide their intervals", {
  prestige <- transform(carData::Prestige, income = income / 1000)
  equations <- list(income ~ education + women, prestige ~ income + education + women)
  path <- function(type) {
    mc_paths(equations, data = prestige, covariates = "women", type = type, draws = 2000,
             seed = 1, level = 0.95)
  }
  res <- path("hc4")
  # each equation's shares are those of mc_standardized() of the equation
  for (eq in equations) {
    own <- mc_standardized(eq, data = prestige, draws = 200, seed = 1)$observation_shares
    outcome <- all.vars(eq)[1]
    of_eq <- res$observation_shares[startsWith(res$observation_shares$term, paste(outcome, "~")), ]
    expect_identical(of_eq$term, paste(outcome, "~", own$term))
    expect_identical(of_eq$unit, own$unit)
    expect_equal(of_eq$share, own$share, tolerance = 1e-10)
    expect_equal(of_eq$leverage, own$leverage, tolerance = 1e-10)
  }
  expect_equal(glance(res)$max.obs.share, max(res$observation_shares$share))
  # the slopes one manager decides and the effects along them, under HC3
  # and HC0 as separate calls with the same seed give them
  compared <- res$share_comparison
  expect_true("indirect education -> income -> prestige" %in% compared$statistics)
  expect_true("betastar prestige ~ income" %in% compared$statistics)
  expect_false("rsq prestige" %in% compared$statistics)
  for (type in c("hc3", "hc0")) {
    expect_equal(unname(compared$bounds[[type]]), unname(confint(path(type), compared$statistics)),
                 tolerance = 1e-12)
  }
  for (shown in list(capture.output(print(res)), capture.output(print(summary(res))))) {
    shown <- gsub("[[:space:]]+", " ", paste(shown, collapse = " "))
    expect_match(shown, "\"general.managers\" (leverage 0.342, high) 64% of prestige ~ income's",
                 fixed = TRUE)
    expect_match(shown, "indirect education -> income -> prestige HC4 [0.0", fixed = TRUE)
  }
  # moderation: the product terms' shares, every simple slope compared
  moderation <- function(type) {
    mc_moderation(lm(prestige ~ income * type, data = prestige), x = "income", z = "type",
                  type = type, draws = 2000, seed = 1, level = 0.95)
  }
  res <- moderation("hc4")
  expect_setequal(unique(res$observation_shares$term),
                  c("income", "income:typeprof", "income:typewc"))
  expect_identical(res$share_comparison$statistics, rownames(res$table))
  expect_equal(unname(res$share_comparison$bounds$hc3), unname(confint(moderation("hc3"))),
               tolerance = 1e-12)
  shown <- gsub("[[:space:]]+", " ", paste(capture.output(print(res)), collapse = " "))
  expect_match(shown, "\"general.managers\" (leverage 0.298, high) 42% of income:typeprof's",
               fixed = TRUE)
  expect_match(shown, "income at type = prof HC4 [-0.0", fixed = TRUE)
})

test_that("the note says a large residual, not a high leverage, where the leverage is low", {
  fit <- lm(Ozone ~ Solar.R + Wind + Temp, data = airquality)
  res <- mc_standardized(fit, draws = 2000, seed = 1, level = 0.95)
  h <- stats::hatvalues(fit)[["117"]]
  # twice the mean leverage, (k + 1) / n, is where a leverage counts as high
  expect_lt(h, 2 * 4 / stats::nobs(fit))
  shown <- gsub("[[:space:]]+", " ", paste(capture.output(print(res)), collapse = " "))
  expect_match(shown, paste0("\"117\" (leverage ", format(h, digits = 3),
                             ", not high: its residual is large) 37% of Wind's"), fixed = TRUE)
  expect_no_match(shown, "weights rows of high leverage", fixed = TRUE)
})

test_that("the share note blames the weighting of leverage only under types whose weights grow with it", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  for (type in c("hc0", "hc1", "adf", "hc2", "hc3", "hc4")) {
    shown <- paste(capture.output(print(mc_standardized(fit, type = type, draws = 1000, seed = 1,
                                                         level = 0.95))), collapse = " ")
    shown <- gsub("\\s+", " ", shown)
    expect_match(shown, "single observations carry more than a third", label = type)
    expect_identical(grepl("weights rows of high leverage heavily", shown),
                     type %in% c("hc2", "hc3", "hc4"), label = type)
  }
})
