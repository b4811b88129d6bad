# Simple slopes and the Johnson-Neyman region: estimates against lm() on
# standardized data, draws against the refit draws of mc_standardized(), the
# region's bounds against the percentiles of the draws and against the
# normal-theory region worked out by hand.

moderation_data <- function(n = 200, seed = 21) {
  set.seed(seed)
  x <- rnorm(n)
  z <- rexp(n)
  w <- rnorm(n)
  g <- factor(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi"))
  y <- 0.3 * x + 0.2 * z + 0.4 * x * z + 0.2 * w + 0.3 * x * (g == "hi") + rnorm(n)
  data.frame(x = 2 * x + 5, z = 10 * z, w, g, y = 3 * y)
}

test_that("simple slopes equal lm() on standardized data, and their draws the refit draws", {
  d <- moderation_data()
  fit <- lm(y ~ x * z + w, data = d)
  s <- data.frame(scale(d[, c("x", "z", "w", "y")]))
  b <- coef(lm(y ~ x * z + w, data = s))
  at <- c(5, 12, 30)
  c_at <- (at - mean(d$z)) / sd(d$z)
  res <- mc_moderation(fit, x = "x", z = "z", at = at, draws = 2000, seed = 4, level = 0.95)
  expect_equal(unname(coef(res)[1:3]), unname(b["x"] + c_at * b["x:z"]), tolerance = 1e-10)
  expect_equal(unname(coef(res)[["x at z = 30 vs 5"]]), unname((c_at[3] - c_at[1]) * b["x:z"]),
               tolerance = 1e-10)
  default <- mc_moderation(fit, x = "x", z = "z", draws = 2000, seed = 4, level = 0.95)
  expect_equal(unname(coef(default)[1:3]), unname(b["x"] + c(-1, 0, 1) * b["x:z"]),
               tolerance = 1e-10)
  # in the data's units: (b_x + b_xz z0) sd(x) / sd(y)
  raw <- coef(fit)
  expect_equal(unname(coef(res)[1:3]),
               unname((raw["x"] + at * raw["x:z"]) * sd(d$x) / sd(d$y)), tolerance = 1e-12)
  # the mean and one SD either side are each draw's own: its refitted slopes
  refit <- mc_standardized(fit, standardize = "refit", draws = 2000, seed = 4, level = 0.95)
  expect_equal(default$draws[, "x at z = mean + 1 SD"],
               refit$draws[, "betastar x"] + refit$draws[, "betastar x:z"], tolerance = 1e-12)
  # a value in z's units is the same value in every draw: each draw's slope
  # there is (b_x + b_xz z0) sd(x) / sd(y) of that draw's covariance matrix,
  # which the draws of the unstandardized columns (the same candidates) give
  columns <- mc_standardized(fit, draws = 2000, seed = 4, level = 0.95)
  p <- sorvat:::vech_positions(5)
  sd_of <- function(j) sqrt(columns$vech[, p[j, j]]) * columns$scales[[j]]
  # columns y, x, z, w, x:z
  expect_identical(names(columns$scales), c("y", "x", "z", "w", "x:z"))
  for (j in seq_along(at)) {
    oracle <- columns$draws[, "betastar x"] +
      columns$draws[, "betastar x:z"] * at[j] * sd_of(2) / sd_of(5)
    expect_equal(res$draws[, j], oracle, tolerance = 1e-10)
  }
  expect_equal(res$draws[, "x at z = 30 vs 5"],
               res$draws[, "x at z = 30"] - res$draws[, "x at z = 5"], tolerance = 1e-12)
  expect_identical(res$labels$kind, rep(c("simple slope", "simple slope difference"), c(3, 3)))
})

test_that("a 0/1 moderator has one interval whether it is a number or a factor", {
  d <- mtcars
  d$am_factor <- factor(d$am)
  for (type in c("normal", "hc4")) {
    numeric <- mc_moderation(lm(mpg ~ wt * am, data = d), x = "wt", z = "am", type = type,
                             draws = 4000, seed = 9, level = 0.95)
    factor <- mc_moderation(lm(mpg ~ wt * am_factor, data = d), x = "wt", z = "am_factor",
                            type = type, draws = 4000, seed = 9, level = 0.95)
    # a numeric z of two values is probed at those values
    expect_identical(names(coef(numeric)), c("wt at am = 0", "wt at am = 1",
                                             "wt at am = 1 vs 0"))
    expect_equal(unname(coef(numeric)), unname(coef(factor)), tolerance = 1e-12)
    expect_equal(unname(confint(numeric)), unname(confint(factor)), tolerance = 1e-10,
                 label = type)
    expect_equal(unname(numeric$table[, "Std. Error"]), unname(factor$table[, "Std. Error"]),
                 tolerance = 1e-10)
    expect_null(numeric$moderation$johnson_neyman)
  }
  s <- d
  s[c("mpg", "wt")] <- scale(d[c("mpg", "wt")])
  expect_equal(coef(numeric)[["wt at am = 0"]], coef(lm(mpg ~ wt * am, data = s))[["wt"]],
               tolerance = 1e-12)
})

test_that("with weights, values of z are put on the refit's weighted scale", {
  d <- moderation_data()
  d$v <- rep(c(0.5, 1, 3), length.out = nrow(d))
  fit <- lm(y ~ x * z, data = d, weights = v)
  centre <- sum(d$v * d$z) / sum(d$v)
  spread <- sqrt(sum(d$v * (d$z - centre)^2) / (sum(d$v) - sum(d$v^2) / sum(d$v)))
  default <- mc_moderation(fit, x = "x", z = "z", draws = 500, seed = 3, level = 0.95)
  given <- mc_moderation(fit, x = "x", z = "z", at = centre + c(-1, 0, 1) * spread,
                         draws = 500, seed = 3, level = 0.95)
  expect_equal(unname(coef(given)), unname(coef(default)), tolerance = 1e-10)
  # each draw converts the values with its own weighted mean and SD, which
  # are the sample's at the estimate
  expect_equal(mean(given$moderation$centres), centre, tolerance = 0.05)
  expect_equal(mean(given$moderation$spreads), spread, tolerance = 0.05)
  # a row of weight 0 is no observation: not in the range, the rug or the scale
  d$v[which.max(d$z)] <- 0
  dropped <- mc_moderation(lm(y ~ x * z, data = d, weights = v), x = "x", z = "z",
                           draws = 500, seed = 3, level = 0.95)$moderation
  kept <- d[d$v > 0, ]
  expect_identical(dropped$observed, kept$z)
  expect_equal(dropped$centre + dropped$range[2] * dropped$spread, max(kept$z),
               tolerance = 1e-12)
})

test_that("a factor moderator gives the slope at each level, as lm() with that level first", {
  d <- moderation_data()
  fit <- lm(y ~ x * g + w, data = d)
  res <- mc_moderation(fit, x = "x", z = "g", draws = 2000, seed = 2, level = 0.95)
  s <- d
  s[c("x", "w", "y")] <- scale(d[c("x", "w", "y")])
  by_level <- vapply(levels(d$g), function(l) {
    coef(lm(y ~ x * relevel(g, l) + w, data = s))[["x"]]
  }, 1)
  expect_equal(unname(coef(res)[paste("x at g =", levels(d$g))]), unname(by_level),
               tolerance = 1e-10)
  expect_equal(coef(res)[["x at g = hi vs mid"]], by_level[["hi"]] - by_level[["mid"]],
               tolerance = 1e-10)
  expect_null(res$moderation$johnson_neyman)
  picked <- mc_moderation(fit, x = "x", z = "g", at = "hi", draws = 2000, seed = 2,
                          level = 0.95)
  expect_identical(names(coef(picked)), "x at g = hi")
})

test_that("the Johnson-Neyman bounds are where an end of the interval crosses 0", {
  set.seed(3)
  n <- 300
  x <- rnorm(n)
  z <- rnorm(n)
  y <- 0.15 * x + 0.25 * x * z + rnorm(n)
  d <- data.frame(x, z, y)
  fit <- lm(y ~ x * z, data = d)
  res <- mc_moderation(fit, x = "x", z = "z", type = "normal", draws = 20000, seed = 1,
                       level = 0.95)
  jn <- res$moderation$johnson_neyman
  expect_length(jn$bounds, 2)
  slopes <- res$moderation$slopes
  for (bound in jn$bounds) {
    # the bound on each draw's own scale of z
    c_bound <- (bound - res$moderation$centres) / res$moderation$spreads
    ends <- quantile(slopes[, 1] + c_bound * slopes[, 2], c(0.025, 0.975))
    expect_equal(min(abs(ends)), 0, tolerance = 1e-8)
  }
  # below the lower bound the slope is negative, above the upper positive,
  # and in between the interval holds 0
  expect_identical(jn$region$sign, c("negative", "positive"))
  expect_equal(c(jn$region$from, jn$region$to), c(min(z), jn$bounds, max(z))[c(1, 3, 2, 4)])
  # the normal-theory region of lm() on standardized data: (b1 + c b3)^2 =
  # q^2 (v11 + 2 c v13 + c^2 v33), the root inside the data
  s <- data.frame(scale(d))
  lm_s <- lm(y ~ x * z, data = s)
  b <- coef(lm_s)[c("x", "x:z")]
  v <- vcov(lm_s)[c("x", "x:z"), c("x", "x:z")]
  q <- qnorm(0.975)
  roots <- polyroot(c(b[1]^2 - q^2 * v[1, 1], 2 * (b[1] * b[2] - q^2 * v[1, 2]),
                      b[2]^2 - q^2 * v[2, 2]))
  roots <- sort(Re(roots)[Re(roots) > min(s$z) & Re(roots) < max(s$z)])
  expect_equal(jn$bounds_sd, roots, tolerance = 0.05)
})

test_that("the Johnson-Neyman search finds both bounds of a negative interaction and of a band", {
  # a negative interaction: the interval excludes 0 below the first bound
  # (positive) and above the second (negative), both crossings downwards;
  # and a slope significant only in a band within the upper half of z's
  # range (x spread most near z = 1), where one end of the interval crosses
  # 0 twice between two of three evenly spaced values of z
  negative <- local({
    set.seed(3)
    x <- rnorm(300)
    z <- rnorm(300)
    data.frame(x, z, y = 0.8 * x - 0.6 * x * z + 0.2 * z + rnorm(300))
  })
  band <- local({
    set.seed(1)
    z <- rnorm(400)
    x <- rnorm(400) * (0.2 + 2 * exp(-2 * (z - 1)^2))
    data.frame(x, z, y = 0.12 * x + 0.3 * z + rnorm(400))
  })
  cases <- list(list(data = negative, signs = c("positive", "negative")),
                list(data = band, signs = "positive"))
  for (case in cases) {
    fit <- lm(y ~ x * z, data = case$data)
    res <- mc_moderation(fit, x = "x", z = "z", type = "normal", draws = 5000, seed = 1,
                         level = 0.95)
    jn <- res$moderation$johnson_neyman
    expect_length(jn$bounds, 2)
    expect_identical(jn$region$sign, case$signs)
    # at each bound an end of the simple slope's interval, from the same
    # draws, is 0
    at_bounds <- mc_moderation(fit, x = "x", z = "z", at = jn$bounds, type = "normal",
                               draws = 5000, seed = 1, level = 0.95)
    ends <- confint(at_bounds)[1:2, ]
    expect_equal(apply(abs(ends), 1, min), c(0, 0), tolerance = 1e-8, ignore_attr = TRUE)
    # normal theory on standardized data: where (b1 + c b3)^2 = q^2 (v11 + 2 c v13 + c^2 v33)
    s <- data.frame(scale(case$data))
    lm_s <- lm(y ~ x * z, data = s)
    b <- coef(lm_s)[c("x", "x:z")]
    v <- vcov(lm_s)[c("x", "x:z"), c("x", "x:z")]
    q <- qnorm(0.975)
    roots <- Re(polyroot(c(b[1]^2 - q^2 * v[1, 1], 2 * (b[1] * b[2] - q^2 * v[1, 2]),
                           b[2]^2 - q^2 * v[2, 2])))
    expect_equal(jn$bounds_sd, sort(roots), tolerance = 0.05)
  }
  # the band lies within the upper half of the range
  expect_gt(min(jn$bounds_sd), mean(res$moderation$range))
  # with several levels the search reads the lowest: the same bounds as
  # that level alone, from the same draws
  fit <- lm(y ~ x * z, data = negative)
  both <- mc_moderation(fit, x = "x", z = "z", draws = 5000, seed = 1, level = c(0.95, 0.8))
  alone <- mc_moderation(fit, x = "x", z = "z", draws = 5000, seed = 1, level = 0.8)
  expect_identical(both$moderation$johnson_neyman$level, 0.8)
  expect_equal(both$moderation$johnson_neyman$bounds, alone$moderation$johnson_neyman$bounds,
               tolerance = 1e-12)
})

test_that("moderation refuses what it cannot probe, and plots at manuscript sizes", {
  d <- moderation_data(80)
  expect_error(mc_moderation(lm(y ~ x + z, d), "x", "z"), "no interaction")
  expect_error(mc_moderation(lm(y ~ x * z * w, d), "x", "z"), "x:z:w")
  expect_error(mc_moderation(lm(y ~ g * z, d), "g", "z"), "`x` must be a numeric")
  expect_error(mc_moderation(lm(y ~ x * z, d), "x", "q"), "`q` is not a main effect")
  expect_error(mc_moderation(lm(y ~ x * z, d), "x", "z", at = c(1, 1)), "distinct")
  expect_error(mc_moderation(lm(y ~ x * g, d), "x", "g", at = "top"), "levels of `g`")
  expect_error(mc_moderation(y ~ x * z, "x", "z"), "`fit` must be an lm")
  res <- mc_moderation(lm(y ~ x * z, d), "x", "z", draws = 1000, seed = 1, level = 0.95)
  expect_plots_at_manuscript_sizes(res)
  expect_identical(update(res, at = 3, evaluate = FALSE)$at, 3)
  expect_identical(names(coef(update(res, at = 3))), "x at z = 3")
})

# wt's simple slopes at values of hp in mtcars, for the print and the plot
mtcars_fit <- lm(mpg ~ wt * hp, data = mtcars)
mtcars_moderation <- mc_moderation(mtcars_fit, x = "wt", z = "hp", draws = 2000, seed = 1,
                                   level = 0.95)

test_that("the region's bounds and the values of z print by the rule for numbers", {
  res <- mtcars_moderation
  region <- res$moderation$johnson_neyman$region
  expect_gt(nrow(region), 0)
  for (digits in c(3, 5)) {
    shown <- capture.output(print(res, digits = digits))
    lines <- shown[grepl("^  (negative|positive) from ", shown)]
    # values of hp (tens to hundreds) in its units: `digits` decimals
    expect_identical(lines, sprintf("  %s from %s to %s", region$sign,
                                    formatC(region$from, format = "f", digits = digits),
                                    formatC(region$to, format = "f", digits = digits)))
  }
  # the values of z as given, distinct also where seven digits do not tell
  # them apart
  cases <- list(list(at = c(100, 200), text = c("100", "200")),
                list(at = c(100, 150.5), text = c("100.0", "150.5")),
                list(at = 1 / 3, text = "0.3333333"),
                list(at = c(1234567.1, 1234567.2), text = c("1234567.1", "1234567.2")),
                list(at = c(2e-10, 1e-10), text = c("2e-10", "1e-10")))
  for (case in cases) {
    expect_identical(sorvat:::given_values_text(case$at), case$text)
  }
  labels <- names(coef(mc_moderation(mtcars_fit, x = "wt", z = "hp",
                                     at = c(1234567.1, 1234567.2), draws = 400, seed = 1,
                                     level = 0.95)))
  expect_identical(labels[1:2], paste("wt at hp =", c("1234567.1", "1234567.2")))
})

test_that("the slopes' plot has the title of every plot: shrunk, then over two lines", {
  res <- mtcars_moderation
  main <- "Standardized simple slope of wt by hp (95% band)"
  for (width in c(7, 4.5, 3)) {
    seen <- new.env()
    suppressMessages(trace("title", where = asNamespace("graphics"), print = FALSE,
                           tracer = bquote(assign("given", list(main = main, ...,
                                                                plt = graphics::par("plt")),
                                                  envir = .(seen)))))
    grDevices::pdf(NULL, width = width, height = 3.5)
    plot(res)
    # the room the title has: twice the distance from the plot region's
    # centre to the nearer edge of the device
    fin <- graphics::par("fin")[1]
    csi <- graphics::par("csi")
    title_inches <- graphics::strwidth(main, units = "inches", font = 2)
    drawn <- graphics::strwidth(strsplit(seen$given$main, "\n")[[1]], units = "inches",
                                font = 2, cex = seen$given$cex.main)
    grDevices::dev.off()
    suppressMessages(untrace("title", where = asNamespace("graphics")))
    centre <- mean(seen$given$plt[1:2]) * fin
    expected <- sorvat:::fit_title(title_inches, 2 * min(centre, fin - centre) - 0.1, csi)
    expect_equal(seen$given$cex.main, expected$cex, label = paste(width, "in"))
    expect_length(drawn, expected$lines)
    expect_true(all(drawn <= 2 * min(centre, fin - centre)), label = paste(width, "in"))
  }
})
