# Path models: estimates against lavaan and per-equation lm() fits, each
# draw's effects against its own covariance matrix solved by hand, the
# estimation options passed to the joint regression, and the errors.

prestige <- function() {
  d <- carData::Prestige
  d$income <- d$income / 1000
  d
}

# A serial model with covariates and omitted paths: x -> m1 -> m2 -> y,
# m1 -> y, no direct x -> y, covariates c1 (everywhere) and c2 (in y only).
serial_data <- function(n = 150, seed = 11) {
  set.seed(seed)
  x <- rnorm(n)
  c1 <- rnorm(n)
  c2 <- rexp(n)
  m1 <- 0.5 * x + 0.2 * c1 + rnorm(n)
  m2 <- 0.4 * m1 + 0.3 * x - 0.2 * c1 + rnorm(n)
  y <- 0.35 * m2 + 0.25 * m1 + 0.1 * c1 + 0.3 * c2 + rnorm(n) * (1 + abs(x)) / 2
  data.frame(x = x * 10, m1 = m1 + 5, m2 = m2 * 3, y = y * 100, c1, c2)
}
serial_model <- list(m1 ~ x + c1, m2 ~ m1 + x + c1, y ~ m2 + m1 + c1 + c2)

test_that("the Prestige mediation reproduces lavaan's standardized estimates and semTools' interval", {
  skip_if_not_installed("lavaan")
  skip_if_not_installed("carData")
  d <- prestige()
  res <- mc_paths(list(income ~ education, prestige ~ income + education), data = d,
                  type = "normal", draws = 20000, seed = 1, level = 0.95)
  fit <- lavaan::sem("income ~ a*education\n prestige ~ b*income + c*education\n ind := a*b",
                     data = d)
  std <- lavaan::standardizedSolution(fit)
  lav <- function(lhs, op, rhs) std$est.std[std$lhs == lhs & std$op == op & std$rhs == rhs]
  expected <- c(`indirect education -> income -> prestige` = lav("ind", ":=", "a*b"),
                `betastar income ~ education` = lav("income", "~", "education"),
                `betastar prestige ~ income` = lav("prestige", "~", "income"),
                `direct education -> prestige` = lav("prestige", "~", "education"),
                `total education -> prestige` = lav("prestige", "~", "education") +
                  lav("ind", ":=", "a*b"))
  expect_equal(coef(res)[names(expected)], expected, tolerance = 1e-8)
  expect_equal(coef(res)[["rsq prestige"]], 1 - lav("prestige", "~~", "prestige"),
               tolerance = 1e-8)
  skip_if_not_installed("semTools")
  set.seed(1)
  mc <- semTools::monteCarloCI(fit, nRep = 20000, standardized = TRUE)
  # Both are normal-theory Monte Carlo intervals; this package's normal theory
  # puts the residual variance on n - k - 1 degrees of freedom where lavaan's ML
  # uses n (about 1.5% wider here), so the bounds agree to a few Monte Carlo
  # standard errors (about 0.001 each at 20000 draws).
  expect_equal(unname(confint(res, "indirect")[1, ]),
               c(mc["ind", "ci.lower"], mc["ind", "ci.upper"]), tolerance = 0.006 / 0.2)
})

test_that("a serial model's effects are products of per-equation lm() slopes, in every scale", {
  d <- serial_data()
  z <- as.data.frame(scale(d))
  fits <- lapply(serial_model, lm, data = d)
  std <- lapply(serial_model, function(f) coef(lm(f, data = z)))
  raw <- lapply(fits, coef)
  b <- function(slopes, to, from) slopes[[match(to, c("m1", "m2", "y"))]][[from]]
  paths <- function(s) c(`x -> m1 -> m2 -> y` = b(s, "m1", "x") * b(s, "m2", "m1") * b(s, "y", "m2"),
                         `x -> m1 -> y` = b(s, "m1", "x") * b(s, "y", "m1"),
                         `x -> m2 -> y` = b(s, "m2", "x") * b(s, "y", "m2"))
  sd <- sapply(d, sd)
  for (scale in c("standardized", "outcome", "raw")) {
    res <- mc_paths(serial_model, data = d, covariates = c("c1", "c2"), scale = scale,
                    draws = 2000, seed = 3, level = 0.95)
    expected <- switch(scale, standardized = paths(std), outcome = paths(raw) / sd[["y"]],
                       raw = paths(raw))
    got <- coef(res)[paste("indirect", names(expected))]
    expect_equal(unname(got), unname(expected), tolerance = 1e-10)
    expect_equal(coef(res)[["total indirect x -> y"]], sum(expected), tolerance = 1e-10)
    expect_equal(coef(res)[["total x -> y"]], sum(expected), tolerance = 1e-10)
    expect_false("direct x -> y" %in% names(coef(res)))
  }
  expect_equal(unname(coef(res)[c("betastar m2 ~ m1", "betastar y ~ c2")]),
               c(std[[2]][["m1"]], std[[3]][["c2"]]), tolerance = 1e-10)
  expect_equal(unname(coef(res)[c("rsq m1", "rsq m2", "rsq y")]),
               vapply(fits, function(f) summary(f)$r.squared, 1), tolerance = 1e-10)
})

test_that("each draw's effects are those of its own covariance matrix, solved by hand", {
  d <- serial_data()
  res <- mc_paths(serial_model, data = d, covariates = c("c1", "c2"), draws = 500, seed = 8,
                  level = 0.95, scale = "raw", proportion = TRUE)
  joint <- c("y", "x", "c1", "c2", "m1", "m2")
  expect_identical(res$paths$variables, joint)
  for (i in c(1, 250, 500)) {
    s <- unvech(res$vech[i, ], 6) * outer(res$scales, res$scales)
    dimnames(s) <- list(joint, joint)
    slope <- function(to, from) {
      b <- solve(s[from, from], s[from, to])
      b[[1]]
    }
    a1 <- slope("m1", c("x", "c1"))
    d21 <- slope("m2", c("m1", "x", "c1"))
    a2 <- slope("m2", c("x", "m1", "c1"))
    b2 <- slope("y", c("m2", "m1", "c1", "c2"))
    b1 <- slope("y", c("m1", "m2", "c1", "c2"))
    indirect <- c(a1 * d21 * b2, a1 * b1, a2 * b2)
    expect_equal(unname(res$draws[i, c("indirect x -> m1 -> m2 -> y", "indirect x -> m1 -> y",
                                       "indirect x -> m2 -> y")]), indirect, tolerance = 1e-10)
    expect_equal(res$draws[[i, "proportion mediated x -> y"]], 1, tolerance = 1e-12)
    r <- cov2cor(s)
    beta <- solve(r[c("m2", "m1", "c1", "c2"), c("m2", "m1", "c1", "c2")],
                  r[c("m2", "m1", "c1", "c2"), "y"])
    expect_equal(res$draws[[i, "betastar y ~ m2"]], beta[[1]], tolerance = 1e-10)
    rsq <- sum(beta * r[c("m2", "m1", "c1", "c2"), "y"])
    expect_equal(res$draws[[i, "rsq y"]], 1 - (1 - rsq) * (150 - 1) / (150 - 4 - 1),
                 tolerance = 1e-10)
  }
})

test_that("the draws are those of mc_standardized() of the joint regression, with every option", {
  d <- serial_data(120)
  d$w <- rep(c(0.5, 1, 2), 40)
  d$g <- rep(1:30, each = 4)
  d$aux <- d$m1 + rnorm(120)
  holes <- d
  holes$m2[c(3, 17, 40, 41, 90)] <- NA
  holes$y[c(5, 60, 77)] <- NA
  model <- list(m1 ~ x, y ~ m1 + x)
  cases <- list(
    list(args = list(type = "hc3"), data = d),
    list(args = list(weights = quote(w)), data = d),
    list(args = list(cluster = ~ g), data = d),
    list(args = list(missing = "fiml", auxiliary = ~ aux), data = holes))
  for (case in cases) {
    args <- c(list(draws = 300, seed = 5, level = 0.9), case$args)
    paths <- do.call(mc_paths, c(list(model, data = case$data), args))
    base <- do.call(mc_standardized, c(list(y ~ x + m1, data = case$data), args))
    expect_equal(paths$draws[, "direct x -> y"], base$draws[, "betastar x"], tolerance = 1e-12)
    expect_equal(paths$type, base$type)
    expect_equal(paths$n, base$n)
  }
})

test_that("a list of lm fits and pooled imputations go through the same estimation", {
  d <- serial_data(100)
  fits <- list(lm(m1 ~ x, data = d), lm(y ~ m1 + x, data = d))
  a <- mc_paths(fits, draws = 400, seed = 2, level = 0.95)
  b <- mc_paths(list(m1 ~ x, y ~ m1 + x), data = d, draws = 400, seed = 2, level = 0.95)
  expect_identical(a$draws, b$draws)
  expect_identical(coef(a), coef(b))
  d$w <- rep(c(1, 2), 50)
  weighted_fits <- list(lm(m1 ~ x, data = d, weights = w), lm(y ~ m1 + x, data = d, weights = w))
  expect_identical(mc_paths(weighted_fits, draws = 400, seed = 2, level = 0.95)$draws,
                   mc_paths(list(m1 ~ x, y ~ m1 + x), data = d, weights = w, draws = 400,
                            seed = 2, level = 0.95)$draws)
  expect_error(mc_paths(list(lm(m1 ~ x, data = d, weights = w), lm(y ~ m1 + x, data = d))),
               "must share their `weights`")
  skip_if_not_installed("mice")
  holes <- d[, c("x", "m1", "y")]
  holes$m1[seq(1, 100, 9)] <- NA
  imp <- mice::mice(holes, m = 3, printFlag = FALSE, seed = 4)
  pooled <- mc_paths(list(m1 ~ x, y ~ m1 + x), data = imp, draws = 400, seed = 2, level = 0.95)
  base <- mc_standardized(imp, formula = y ~ x + m1, draws = 400, seed = 2, level = 0.95)
  expect_equal(pooled$draws[, "direct x -> y"], base$draws[, "betastar x"], tolerance = 1e-12)
  expect_equal(pooled$pooling$m, 3)
})

test_that("with a direct path: the direct effect and the proportion mediated are lm()'s", {
  set.seed(4)
  n <- 200
  x <- rnorm(n, 10, 3)
  m <- 0.5 * x + rnorm(n, 0, 2)
  y <- 0.4 * m + 0.3 * x + rnorm(n, 0, 2)
  d <- data.frame(x, m, y)
  z <- as.data.frame(scale(d))
  slopes <- function(data) {
    a <- coef(lm(m ~ x, data = data))[["x"]]
    outcome <- coef(lm(y ~ m + x, data = data))
    c(indirect = a * outcome[["m"]], direct = outcome[["x"]])
  }
  model <- list(m ~ x, y ~ m + x)
  for (scale in c("standardized", "outcome", "raw")) {
    expected <- switch(scale, standardized = slopes(z), outcome = slopes(d) / sd(y),
                       raw = slopes(d))
    res <- mc_paths(model, data = d, scale = scale, proportion = TRUE, draws = 2000, seed = 1,
                    level = 0.95)
    got <- coef(res)[c("indirect x -> m -> y", "direct x -> y", "total x -> y",
                       "proportion mediated x -> y")]
    expect_equal(unname(got), unname(c(expected, sum(expected), expected[[1]] / sum(expected))),
                 tolerance = 1e-10, label = scale)
  }
  # the proportion of every draw is its indirect effect over its total
  drawn <- res$draws[, match(c("indirect x -> m -> y", "total x -> y",
                               "proportion mediated x -> y"), names(coef(res)))]
  expect_equal(drawn[, 3], drawn[, 1] / drawn[, 2], tolerance = 1e-12)
  # a total effect far from 0: no warning of an unstable proportion
  expect_no_warning(mc_paths(model, data = d, proportion = TRUE, draws = 2000, seed = 1,
                             level = 0.95))
})

test_that("systems given in any order, cycles through exogenous variables, effects at the sinks", {
  d <- serial_data(80)
  # the same model given outcome first
  forward <- mc_paths(list(m1 ~ x, y ~ m1 + x), data = d, draws = 500, seed = 1, level = 0.9)
  backward <- mc_paths(list(y ~ m1 + x, m1 ~ x), data = d, draws = 500, seed = 1, level = 0.9)
  expect_equal(coef(backward)[names(coef(forward))], coef(forward), tolerance = 1e-12)
  system <- sorvat:::path_system(list(y ~ m1 + x, m2 ~ m1, m1 ~ x), d)
  expect_true(all(match(system$edges[, "from"], system$variables) <
                    match(system$edges[, "to"], system$variables)))
  # a cycle whose variables also have a predictor outside it
  expect_error(mc_paths(list(m1 ~ x + y, y ~ m1), data = d, draws = 100),
               "m1 -> y -> m1 is a cycle", fixed = TRUE)
  expect_error(mc_paths(list(m1 ~ x + m2, m2 ~ y + x, y ~ m1 + c1), data = d, draws = 100),
               "is a cycle")
  # by default the effects run from the exogenous predictors to the final
  # outcomes only: y is an outcome that predicts m2
  res <- mc_paths(list(m1 ~ x, y ~ m1 + x, m2 ~ y), data = d, draws = 500, seed = 1,
                  level = 0.9)
  effects <- res$paths$table$term[res$paths$table$op == ":="]
  expect_true(all(grepl("^x -> .*m2$", effects)), label = paste(effects, collapse = ", "))
  expect_true("x -> m2" %in% effects)
})

test_that("the warning of an unstable proportion reads the lowest level", {
  model <- list(m ~ x, y ~ m + x)
  # a total effect whose 95% interval holds 0 and whose 50% interval does not
  d <- local({
    set.seed(4)
    x <- rnorm(40)
    m <- 0.6 * x + rnorm(40)
    data.frame(x, m, y = 0.5 * m - 0.1 * x + rnorm(40))
  })
  res <- mc_paths(model, data = d, draws = 2000, seed = 1, level = c(0.95, 0.5))
  expect_gt(confint(res, "total x -> y", level = 0.5)[1], 0)
  expect_lt(confint(res, "total x -> y", level = 0.95)[1], 0)
  expect_no_warning(mc_paths(model, data = d, proportion = TRUE, draws = 2000, seed = 1,
                             level = c(0.95, 0.5)))
  # one whose 50% interval holds 0 too
  d <- local({
    set.seed(9)
    x <- rnorm(40)
    m <- 0.6 * x + rnorm(40)
    data.frame(x, m, y = 0.5 * m - 0.3 * x + rnorm(40))
  })
  expect_warning(mc_paths(model, data = d, proportion = TRUE, draws = 2000, seed = 1,
                          level = c(0.95, 0.5)),
                 "the 50% interval of the total effect of \"x -> y\" contains 0")
})

test_that("only the statistics asked for are warned about", {
  set.seed(9)
  n <- 40
  x <- rnorm(n)
  m <- 0.6 * x + rnorm(n)
  y <- 0.5 * m + rnorm(n)
  d <- data.frame(x, m, y)
  # the joint regression's squared partial correlation of x lies below its interval
  expect_warning(mc_standardized(y ~ x + m, data = d, draws = 2000, seed = 1, level = 0.95),
                 "pcorsq x lies outside")
  expect_no_warning(mc_paths(list(m ~ x, y ~ m + x), data = d, draws = 2000, seed = 1,
                             level = 0.95))
  expect_warning(mc_paths(list(m ~ x, y ~ m + x), data = d, draws = 100, seed = 1,
                          level = 0.95), "too few")
  # a total effect near 0 (the direct effect offsets the indirect one) makes
  # the proportion mediated unstable: a warning only when it is asked for
  d$y <- 0.5 * m - 0.3 * x + rnorm(n)
  expect_no_warning(mc_paths(list(m ~ x, y ~ m + x), data = d, draws = 2000, seed = 1,
                             level = 0.95))
  expect_warning(mc_paths(list(m ~ x, y ~ m + x), data = d, proportion = TRUE, draws = 2000,
                          seed = 1, level = 0.95), "total effect of \"x -> y\" contains 0")
})

test_that("effects picks paths by label, and the methods read the labels", {
  d <- serial_data()
  res <- mc_paths(serial_model, data = d, effects = c("x -> m1 -> m2 -> y", "x -> m2"),
                  draws = 1000, seed = 1, level = 0.95)
  expect_identical(rownames(res$labels)[seq_len(5)],
                   c("indirect x -> m1 -> m2 -> y", "indirect x -> m1 -> m2",
                     "total indirect x -> m2", "direct x -> m2", "total x -> m2"))
  expect_identical(res$labels$kind[1:5],
                   c("indirect", "indirect", "total indirect", "direct", "total"))
  tidied <- tidy(res, conf.int = TRUE)
  expect_identical(tidied$term[1], "x -> m1 -> m2 -> y")
  expect_identical(tidied$group[1], "indirect")
  expect_identical(unlist(tidied[1, c("lhs", "op", "rhs", "via")]),
                   c(lhs = "y", op = ":=", rhs = "x", via = "m1 -> m2"))
  expect_identical(unlist(tidied[tidied$term == "m2 ~ x", c("group", "lhs", "op", "rhs")]),
                   c(group = "betastar", lhs = "m2", op = "~", rhs = "x"))
  expect_equal(tidied$conf.low, unname(confint(res)[, 1]))
  expect_identical(rownames(confint(res, "total effect")), c("total x -> m2"))
  # an effect and a slope never share a term: the pair gives its effects, the
  # equation's term its slope
  expect_identical(rownames(confint(res, "x -> m2")),
                   c("total indirect x -> m2", "direct x -> m2", "total x -> m2"))
  expect_identical(rownames(confint(res, "m2 ~ x")), "betastar m2 ~ x")
  expect_identical(rownames(confint(res, "beta* m2 ~ x")), "betastar m2 ~ x")
  # the path table holds every statistic, in the order of the draws
  table <- res$paths$table
  expect_identical(table$label, colnames(res$draws))
  expect_identical(table$term, res$labels$term)
  expect_identical(table$paths[[1]], list(c("x", "m1", "m2", "y")))
  expect_identical(table$paths[[3]], list(c("x", "m1", "m2")))
  expect_identical(table$paths[[5]], list(c("x", "m1", "m2"), c("x", "m2")))
  expect_identical(table[table$kind == "rsq", "lhs"], c("m1", "m2", "y"))
  # labels are matched with any spacing around the arrows
  again <- mc_paths(serial_model, data = d, effects = c("x->m1 ->m2->  y", " x->m2"),
                    draws = 1000, seed = 1, level = 0.95)
  expect_identical(again$draws, res$draws)
  expect_output(print(res), "path model m1 ~ x \\+ c1; m2 ~ m1 \\+ x \\+ c1")
})

test_that("bad systems and arguments get clear errors before any draw", {
  d <- serial_data(60)
  d$f <- factor(rep(c("a", "b"), 30))
  run <- function(model, ...) mc_paths(model, data = d, draws = 100, seed = 1, level = 0.9, ...)
  cases <- list(
    list(list(m1 ~ x, x ~ m1 + y, y ~ m1), "y -> x -> m1|m1 -> x|x -> m1"),
    list(list(m1 ~ x, y ~ m1 + nothere), "`nothere` is not in `data`"),
    list(list(m1 ~ x, m1 ~ c1), "`m1` is the outcome of 2"),
    list(list(f ~ x, y ~ f), "must be a numeric variable .* `f` is not"),
    list(list(m1 ~ x * c1, y ~ m1), "take no interactions; equation 1 has `x:c1`"),
    list(list(m1 ~ x, y ~ exp(m1)), "enters the other equations as that outcome .* `exp\\(m1\\)` is"),
    list(list(log(m1 + 10) ~ x, y ~ m1), "`m1` is another function of it"),
    list(list(m1 ~ x, y ~ m1 + x - 1), "intercept"),
    list("m1 ~ x", "list of two-sided formulas"),
    list(list(m1 ~ x, ~ m1), "two-sided formulas"))
  for (case in cases) expect_error(run(case[[1]]), case[[2]])
  model <- list(m1 ~ x, y ~ m1 + x)
  for (label in c("x -> c1 -> y", "x -> y -> m1", "y -> x", "x", "m1 ~ x")) {
    expect_error(run(model, effects = label),
                 paste0("`effects` label \"", label, "\" is not an effect of the model; its ",
                        "effects are \"x -> m1\", \"x -> y\", \"m1 -> y\", \"x -> m1 -> y\""),
                 fixed = TRUE)
  }
  expect_error(run(model, covariates = "m1"), "`covariates` must name")
  expect_error(run(model, covariates = "x"), "no predictor other than the covariates")
  expect_error(run(model, scale = "odd"), "`scale`")
  expect_error(run(model, proportion = NA), "`proportion`")
  expect_error(mc_paths(model, data = d, draws = -1), "`draws`")
  seed_before <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  expect_error(run(list(m1 ~ x, y ~ m1 + zz)))
  expect_identical(if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()),
                   seed_before)
})

test_that("the table, the plots, glance() and update() of a path model", {
  d <- serial_data(120)
  res <- mc_paths(serial_model, data = d, covariates = c("c1", "c2"), draws = 1000, seed = 6,
                  level = c(0.9, 0.95))
  tab <- mc_table(res, level = 0.9)
  rows <- as.data.frame(tab)
  at <- match(paste(res$labels$kind, res$labels$term), paste(rows$group, rows$term))
  expect_equal(rows$conf.low[at], unname(confint(res, level = 0.9)[, 1]))
  expect_setequal(at, seq_len(nrow(rows)))
  # the first effect, a specific indirect one, in the row after its heading
  shown <- format(tab)
  first <- match("indirect", tab$coefficients$kind)
  expect_identical(shown[[2]][match("Specific indirect effects", shown[[1]]) + 1],
                   sorvat:::format_interval(coef(res)[[1]], rows$conf.low[first],
                                            rows$conf.high[first], 3))
  expect_output(print(tab), "Estimate \\[90% CI\\]")
  glanced <- glance(res)
  expect_identical(glanced$df, 3L)
  expect_true(is.na(glanced$r.squared))
  expect_identical(glanced$nobs, 120L)
  expect_plots_at_manuscript_sizes(res)
  raw <- update(res, scale = "raw")
  expect_identical(raw$paths$scale, "raw")
  expect_identical(raw$draws[, "betastar m2 ~ m1"], res$draws[, "betastar m2 ~ m1"])
  fewer <- update(res, data = d[1:100, ])
  expect_identical(fewer$n, 100L)
})

test_that("the path model's table prints as the publication table does: LaTeX in booktabs style", {
  skip_if_not_installed("knitr")
  d <- serial_data(120)
  res <- mc_paths(serial_model, data = d, covariates = c("c1", "c2"), draws = 500, seed = 6,
                  level = 0.95)
  tables <- list(paths = mc_table(res), regression = mc_table(mc_standardized(
    stats::lm(mpg ~ wt + hp, data = mtcars), draws = 500, seed = 1, level = 0.95)))
  for (name in names(tables)) {
    latex <- capture.output(print(tables[[name]], format = "latex"))
    for (rule in c("\\toprule", "\\midrule", "\\bottomrule")) {
      expect_identical(sum(grepl(rule, latex, fixed = TRUE)), 1L, label = paste(name, rule))
    }
    expect_false(any(grepl("\\hline", latex, fixed = TRUE)), label = name)
    expect_false(any(grepl("tabular\\}\\{.*\\|", latex)), label = name)
    # the caption above the table in every format, the text one wrapped at
    # the console's width
    markdown <- capture.output(print(tables[[name]], format = "markdown"))
    markdown <- markdown[markdown != ""]
    expect_match(markdown[1], "^Table: (Effects|Regression) of ")
    old <- options(width = 60)
    text <- capture.output(print(tables[[name]]))
    options(old)
    blank <- match("", text)
    expect_true(blank > 1 && all(nchar(text[seq_len(blank - 1)]) <= 60), label = name)
    expect_true(startsWith(sub("^Table: ", "", markdown[1]),
                           paste(text[seq_len(blank - 1)], collapse = " ")), label = name)
  }
})

test_that("a single equation is a path model of its direct effects, the regression's slopes", {
  set.seed(1)
  d <- data.frame(x = stats::rnorm(50), m = stats::rnorm(50))
  d$y <- d$x + d$m + stats::rnorm(50)
  paths <- mc_paths(y ~ x + m, data = d, draws = 2000, seed = 1, level = 0.95)
  fit <- mc_standardized(y ~ x + m, data = d, draws = 2000, seed = 1, level = 0.95)
  expect_equal(unname(confint(paths, c("direct x -> y", "direct m -> y"))),
               unname(confint(fit, c("betastar x", "betastar m"))), tolerance = 1e-12)
  expect_false(any(paths$labels$kind == "indirect"))
})


test_that("factors, transformed variables and polynomials enter as the columns of lm()", {
  skip_if_not_installed("carData")
  d <- na.omit(prestige()[c("education", "income", "prestige", "women", "type")])
  # type's dummies against its reference level "bc", each a predictor
  numeric <- data.frame(d[c("education", "income", "prestige")],
                        typeprof = as.numeric(d$type == "prof"),
                        typewc = as.numeric(d$type == "wc"),
                        log_women = log(d$women + 1), women_sq = d$women^2)
  z <- as.data.frame(scale(numeric))
  std <- function(formula) coef(lm(formula, data = z))
  res <- mc_paths(list(income ~ education + type,
                       prestige ~ income + education + type + log(women + 1) + I(women^2)),
                  data = d, covariates = c("type", "log(women + 1)"), draws = 2000, seed = 1,
                  level = 0.95)
  expect_identical(res$paths$covariates, c("typeprof", "typewc", "log(women + 1)"))
  a <- std(income ~ education + typeprof + typewc)
  b <- std(prestige ~ income + education + typeprof + typewc + log_women + women_sq)
  expect_equal(coef(res)[c("indirect education -> income -> prestige", "direct education -> prestige",
                           "betastar income ~ typewc", "betastar prestige ~ I(women^2)")],
               c(a[["education"]] * b[["income"]], b[["education"]], a[["typewc"]],
                 b[["women_sq"]]), ignore_attr = TRUE, tolerance = 1e-10)
  expect_false(any(res$paths$table$rhs[res$paths$table$op == ":="] %in% res$paths$covariates))
  # the draws are those of the joint regression with the same terms
  joint <- mc_standardized(prestige ~ education + type + log(women + 1) + I(women^2) + income,
                           data = d, draws = 2000, seed = 1, level = 0.95)
  expect_equal(res$draws[, "direct education -> prestige"], joint$draws[, "betastar education"],
               tolerance = 1e-12)
  expect_identical(res$paths$variables, c("prestige", joint$regressors))
  # a factor of interest: the effects of each level against the reference,
  # here on the outcome's scale (per unit of the dummy)
  by_level <- mc_paths(list(income ~ type + education, prestige ~ income + type + education),
                       data = d, covariates = "education", scale = "outcome", draws = 2000,
                       seed = 1, level = 0.95)
  raw_a <- coef(lm(income ~ type + education, data = d))
  raw_b <- coef(lm(prestige ~ income + type + education, data = d))
  expect_equal(coef(by_level)[c("indirect typeprof -> income -> prestige", "direct typewc -> prestige")],
               c(raw_a[["typeprof"]] * raw_b[["income"]], raw_b[["typewc"]]) / sd(d$prestige),
               ignore_attr = TRUE, tolerance = 1e-10)
  expect_setequal(unique(by_level$paths$table$rhs[by_level$paths$table$op == ":="]),
                  c("typeprof", "typewc"))
  expect_plots_at_manuscript_sizes(by_level)
  # polynomial columns, each a predictor
  poly_res <- mc_paths(list(income ~ poly(education, 2), prestige ~ income + poly(education, 2)),
                       data = d, draws = 500, seed = 1, level = 0.95)
  p <- poly(d$education, 2)
  zp <- as.data.frame(scale(cbind(income = d$income, prestige = d$prestige, p1 = p[, 1], p2 = p[, 2])))
  ap <- coef(lm(income ~ p1 + p2, data = zp))
  bp <- coef(lm(prestige ~ income + p1 + p2, data = zp))
  expect_equal(coef(poly_res)[["indirect poly(education, 2)2 -> income -> prestige"]],
               ap[["p2"]] * bp[["income"]], tolerance = 1e-10)
})

test_that("a transformed outcome: log(wages) on SLID, against lm() and lavaan", {
  skip_if_not_installed("carData")
  d <- na.omit(carData::SLID)
  one <- mc_paths(list(log(wages) ~ education), data = d, draws = 1000, seed = 1, level = 0.95)
  expect_equal(coef(one)[["direct education -> log(wages)"]], cor(log(d$wages), d$education),
               tolerance = 1e-12)
  expect_equal(coef(one)[["rsq log(wages)"]], cor(log(d$wages), d$education)^2, tolerance = 1e-12)
  # no omitted path, so that lavaan's standardization is by the sample variances
  res <- mc_paths(list(education ~ age + I(age^2) + sex,
                       log(wages) ~ education + age + I(age^2) + sex),
                  data = d, covariates = c("I(age^2)", "sex"), draws = 1000, seed = 1, level = 0.95)
  columns <- data.frame(lw = log(d$wages), education = d$education, age = d$age,
                        age2 = d$age^2, male = as.numeric(d$sex == "Male"))
  z <- as.data.frame(scale(columns))
  a <- coef(lm(education ~ age + age2 + male, data = z))
  b <- coef(lm(lw ~ education + age + age2 + male, data = z))
  expect_equal(coef(res)[c("indirect age -> education -> log(wages)", "direct age -> log(wages)",
                           "betastar log(wages) ~ sexMale")],
               c(a[["age"]] * b[["education"]], b[["age"]], b[["male"]]), ignore_attr = TRUE,
               tolerance = 1e-10)
  skip_if_not_installed("lavaan")
  fit <- lavaan::sem("education ~ a*age + age2 + male\n lw ~ b*education + c*age + age2 + male\n ind := a*b",
                     data = columns)
  std <- lavaan::standardizedSolution(fit)
  lav <- function(lhs, op, rhs) std$est.std[std$lhs == lhs & std$op == op & std$rhs == rhs]
  expect_equal(coef(res)[c("indirect age -> education -> log(wages)", "direct age -> log(wages)",
                           "betastar log(wages) ~ sexMale")],
               c(lav("ind", ":=", "a*b"), lav("lw", "~", "age"), lav("lw", "~", "male")),
               ignore_attr = TRUE, tolerance = 1e-8)
})

test_that("contrasts of effects are rows of the path table: each draw's difference", {
  d <- serial_data()
  pair <- c("indirect x -> m1 -> y", "indirect x -> m2 -> y")
  run <- function(...) {
    mc_paths(serial_model, data = d, covariates = c("c1", "c2"), scale = "raw", draws = 500,
             seed = 8, level = 0.95, ...)
  }
  res <- run(contrasts = list(m1_vs_m2 = pair))
  expect_equal(res$draws[, "contrast m1_vs_m2"], res$draws[, pair[1]] - res$draws[, pair[2]],
               tolerance = 1e-12)
  raw <- lapply(serial_model, function(f) coef(lm(f, data = d)))
  expect_equal(coef(res)[["contrast m1_vs_m2"]],
               raw[[1]][["x"]] * raw[[3]][["m1"]] - raw[[2]][["x"]] * raw[[3]][["m2"]],
               tolerance = 1e-10)
  table <- res$paths$table
  row <- table[table$kind == "contrast", ]
  expect_identical(unlist(row[c("label", "lhs", "op", "rhs")]),
                   c(label = "contrast m1_vs_m2", lhs = "m1_vs_m2", op = ":=",
                     rhs = paste(pair, collapse = " - ")))
  expect_identical(row$of[[1]], pair)
  expect_identical(table$label, colnames(res$draws))
  # the contrast comes after the effects; the other statistics are unchanged
  plain <- run()
  expect_identical(res$draws[, colnames(plain$draws)], plain$draws)
  expect_identical(rownames(confint(res, "contrast")), "contrast m1_vs_m2")
  expect_true(sorvat:::statistics_in_units(res)[table$kind == "contrast"])
  for (bad in list(list(pair), list(a = c(pair[1], pair[1])), list(a = c(pair[1], "nothing")),
                   list(a = c(pair[1], "betastar y ~ m1")), "m1_vs_m2")) {
    expect_error(run(contrasts = bad), "`contrasts` must be NULL or a list of distinctly named")
  }
})

test_that("each equation's R-squared is adjusted by its own sample size, under FIML its own effective n", {
  model <- list(Wind ~ Solar.R, Ozone ~ Solar.R + Wind)
  # R-squared of an equation on a half-vector of the joint matrix, by solve()
  raw_rsq <- function(vech_row, variables, outcome, predictors) {
    S <- unvech(vech_row, length(variables))
    dimnames(S) <- list(variables, variables)
    b <- solve(S[predictors, predictors], S[predictors, outcome])
    sum(S[outcome, predictors] * b) / S[outcome, outcome]
  }
  for (missing in c("fiml", "listwise")) {
    p <- mc_paths(model, data = airquality, missing = missing, draws = 400, seed = 1)
    variables <- p$paths$variables
    for (f in model) {
      outcome <- all.vars(f)[1]
      predictors <- all.vars(f)[-1]
      # the equation alone, the system's other variables its auxiliaries
      others <- setdiff(variables, all.vars(f))
      alone <- if (missing == "fiml") {
        mc_standardized(f, data = airquality, missing = "fiml",
                        auxiliary = if (length(others) > 0) stats::reformulate(others),
                        draws = 400, seed = 1)
      } else mc_standardized(f, data = airquality[stats::complete.cases(airquality[variables]), ],
                             draws = 400, seed = 1)
      n <- alone$standardization$rsq_n
      raw <- apply(p$vech, 1, raw_rsq, variables, outcome, predictors)
      expect_equal(unname(p$draws[, paste("rsq", outcome)]),
                   pmax(0, 1 - (1 - raw) * (n - 1) / (n - length(predictors) - 1)),
                   tolerance = 1e-10, label = paste(missing, outcome))
      expect_equal(unname(p$coefficients[paste("rsq", outcome)]),
                   unname(alone$coefficients["rsq"]), tolerance = 1e-10)
    }
  }
  # the two equations' effective n differ: Solar.R misses 7 values, Ozone 37
  fiml <- function(f) {
    mc_standardized(f, data = airquality, missing = "fiml", draws = 400, seed = 1,
                    auxiliary = if (length(all.vars(f)) < 3) ~ Ozone)$standardization$rsq_n
  }
  expect_gt(fiml(model[[1]]) - fiml(model[[2]]), 15)
})
