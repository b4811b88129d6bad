# The result and its methods: tables, intervals, printing, tidy output, plots.

res <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 20000, seed = 1,
                       level = c(0.95, 0.99, 0.999))

test_that("the table holds estimates, standard errors and quantile bounds of the draws", {
  table <- coef(summary(res))
  expect_identical(colnames(table), c("Estimate", "Std. Error", "2.5 %", "97.5 %", "0.5 %",
                                      "99.5 %", "0.05 %", "99.95 %"))
  expect_identical(table[, "Estimate"], coef(res))
  expect_equal(unname(table[, "Std. Error"]), unname(apply(res$draws, 2, stats::sd)))
  expect_identical(unname(table["rsq", "0.5 %"]),
                   stats::quantile(res$draws[, "rsq"], (1 - 0.99) / 2, names = FALSE))
  expect_equal(nrow(res$draws) + res$discarded[["unusable"]], 20000)
  expect_equal(vcov(res), stats::cov(res$draws))
  expect_identical(nobs(res), 32L)
})

test_that("confint takes statistics by name, position or regressor, at any level", {
  ci <- confint(res, c("rsq", "spcor hp"), level = 0.8)
  expect_identical(dimnames(ci), list(c("rsq", "spcor hp"), c("10 %", "90 %")))
  # the tail probabilities as the code forms them: (1 - 0.8) / 2 is not 0.1
  probs <- c((1 - 0.8) / 2, 1 - (1 - 0.8) / 2)
  expect_identical(ci[1, ], stats::setNames(stats::quantile(res$draws[, "rsq"], probs,
                                                            names = FALSE), c("10 %", "90 %")))
  expect_identical(confint(res, 3), confint(res, "rsq"))
  expect_identical(rownames(confint(res, "wt")), c("betastar wt", "spcor wt", "pcorsq wt"))
  expect_error(confint(res, "beta"), "`parm` must name statistics", fixed = TRUE)
  expect_error(confint(res, level = 1), "`level` must be", fixed = TRUE)
  expect_warning(confint(res, level = 0.9995), "needs at least 40000 draws", fixed = TRUE)
})

test_that("print fits in 80 columns, one notation per row, and reports what it rests on", {
  shown <- capture.output(print(res))
  expect_true(all(nchar(shown) <= 80), info = paste(shown, collapse = "\n"))
  expect_false(any(grepl("Draws", shown)))
  expect_true(any(grepl("20,000 draws", shown)))
  table_lines <- shown[grepl("^(betastar|rsq|spcor|pcorsq)", shown)]
  expect_length(table_lines, 7)
  expect_false(any(grepl("e-0", table_lines)))
  capture.output(visible <- withVisible(print(res)))
  expect_false(visible$visible)
  # a row of tiny and ordinary values stays in one notation
  row <- sorvat:::format_numbers(c(1.956e-05, 0.4513), 3)
  expect_identical(row, c("<0.001", "0.451"))
  # one level by default, as confint() has: each statistic on one line of at
  # most 80 characters, with its estimate, standard error and bounds
  one <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 1000, seed = 1)
  expect_identical(one$level, 0.95)
  old <- options(width = 80)
  on.exit(options(old))
  shown <- capture.output(print(one))
  expect_true(all(nchar(shown) <= 80))
  expect_length(grep("^(betastar|rsq|spcor|pcorsq)", shown), 7)
  expect_length(grep("^ +Estimate +Std. Error +2.5 % +97.5 %$", shown), 1)
})

# The numbers of each row of a printed table, by the row names of `table`,
# as the strings printed.
printed_numbers <- function(shown, table) {
  t(vapply(rownames(table), function(name) {
    line <- shown[startsWith(shown, paste0(name, " "))]
    stopifnot(length(line) == 1)
    strsplit(trimws(substring(line, nchar(name) + 1)), " +")[[1]]
  }, character(ncol(table))))
}

test_that("each row prints by the rule for numbers, never as 0 or 1 unless it is", {
  # the covariance matrix of (y, a, b, c) for slopes `beta`, regressors'
  # covariance `sxx` and residual variance `sigma2`
  model_covariance <- function(sxx, beta, sigma2) {
    sxy <- drop(sxx %*% beta)
    S <- rbind(c(sum(beta * sxy) + sigma2, sxy), cbind(sxy, sxx))
    structure(S, dimnames = list(c("y", "a", "b", "c"), c("y", "a", "b", "c")))
  }
  collinear <- matrix(c(1, .999, 0, .999, 1, 0, 0, 0, 1), 3)
  ordinary <- matrix(c(1, .4, 0, .4, 1, 0, 0, 0, 1), 3)
  explained <- drop(c(.7, .7, .1) %*% ordinary %*% c(.7, .7, .1))
  cases <- list(
    # two nearly collinear regressors: standardized slopes of about 10 beside
    # a squared partial correlation of about 0.01
    model_covariance(collinear, c(12, -11.8, 0.1), 1),
    # an outcome almost determined by the regressors: R-squared of 0.99995
    model_covariance(ordinary, c(.7, .7, .1), explained * (1 / 0.99995 - 1))
  )
  results <- lapply(cases, mc_standardized, n = 2000, draws = 4000, seed = 1, level = 0.95)
  for (r in results) {
    table <- coef(summary(r))
    for (digits in c(3, 5)) {
      shown <- capture.output(print(r, digits = digits))
      numbers <- printed_numbers(shown, table)
      info <- paste(shown, collapse = "\n")
      # within half a unit of the last decimal, 0 only for 0, a limit ("<0.001",
      # ">0.999") only for a value beyond it, nothing inside (-1, 1) as 1
      expect_length(misread(c(numbers), c(table)), 0)
      # every statistic free of units with `digits` decimals
      expect_true(all(read_shown(c(numbers))$decimals == digits), info = info)
    }
  }
  # the cases are what they are meant to be
  expect_gt(max(abs(coef(results[[1]]))), 9)
  expect_lt(coef(results[[1]])[["pcorsq c"]], 0.02)
  expect_gt(coef(results[[2]])[["rsq"]], 0.9999)
  expect_true(any(grepl(">0.999", capture.output(print(results[[2]])), fixed = TRUE)))
  # a function of the model is in the user's units: its rows keep the
  # significant digits of the larger of estimate and standard error
  small <- mc_function(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 1000,
                                       seed = 1), function(sigma) c(tiny = sigma[2, 1] / 1e4))
  numbers <- printed_numbers(capture.output(print(small)), small$table)
  expect_length(misread(c(numbers), c(small$table), units = TRUE), 0)
  expect_true(all(read_shown(c(numbers))$decimals > 3))
})

test_that("a sample size beyond the integer range prints in full", {
  R <- stats::cor(mtcars[, c("mpg", "wt", "hp")])
  r <- expect_silent(mc_standardized(R, n = 1e10, draws = 1000, seed = 1, level = 0.95))
  shown <- expect_silent(capture.output(print(r)))
  expect_true(any(grepl("mpg on 2 regressors, n = 10,000,000,000", shown, fixed = TRUE)))
  expect_identical(nobs(r), 1e10)
})

test_that("the header reports rows dropped for missing values and backtick-free names", {
  air <- mc_standardized(stats::lm(Ozone ~ Solar.R + Wind, data = airquality), draws = 200,
                         seed = 1, level = 0.5)
  expect_true(any(grepl("42 rows with missing values dropped", capture.output(print(air)),
                        fixed = TRUE)))
  d <- data.frame(`my y` = mtcars$mpg, `car weight` = mtcars$wt, check.names = FALSE)
  odd <- mc_standardized(stats::lm(`my y` ~ `car weight`, data = d), draws = 100, seed = 1,
                         level = 0.5)
  expect_identical(names(coef(odd))[1], "betastar car weight")
  expect_false(any(grepl("`", capture.output(print(odd)), fixed = TRUE)))
})

test_that("summary shows the call, the settings, the admissibility and the caution", {
  s <- summary(res)
  shown <- capture.output(print(s))
  expect_true(any(grepl("mc_standardized(object = ", shown, fixed = TRUE)))
  expect_true(any(grepl("Levels: 95%, 99%, 99.9%; seed: 1 (Mersenne-Twister, Inversion, Rejection)", shown, fixed = TRUE)))
  expect_true(any(grepl("Admissible draws: [0-9.]+% of those made; inadmissible share: ", shown)))
  # every line within the console's width
  for (width in c(80, 60)) {
    old <- options(width = width)
    lines <- capture.output(print(s))
    options(old)
    expect_true(all(nchar(lines) <= width), info = paste(lines, collapse = "\n"))
  }
  expect_true(any(grepl("Distribution-free intervals need a sample", shown, fixed = TRUE)))
  drawn <- 20000 + res$discarded[["inadmissible"]]
  expect_equal(s$admissibility, 20000 / drawn)
  normal <- summary(mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), type = "normal",
                                    draws = 200, seed = 1, level = 0.5))
  expect_false(any(grepl("Distribution-free", capture.output(print(normal)))))
})

test_that("thin tails and estimates outside their intervals are warned about", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  expect_warning(few <- mc_standardized(fit, draws = 5000, seed = 1, level = c(0.95, 0.99, 0.999)),
                 "each tail of the 99.9% interval holds only 2.5 of them, too few for sound bounds; that level needs at least 20000 draws.",
                 fixed = TRUE)
  expect_true(any(grepl("Note: with 5000 draws", capture.output(print(few)))))
  expect_silent(mc_standardized(fit, draws = 2000, seed = 1, level = 0.95))
  # an outcome uncorrelated with the regressors in the sample: R-squared is
  # estimated as 0, below every draw
  set.seed(3)
  d <- data.frame(x1 = stats::rnorm(30), x2 = stats::rnorm(30))
  d$y <- stats::residuals(stats::lm(stats::rnorm(30) ~ x1 + x2, data = d))
  expect_warning(mc_standardized(stats::lm(y ~ x1 + x2, data = d), type = "normal", draws = 2000,
                                 seed = 1, level = 0.95),
                 "lies outside its own 95% interval")
})

test_that("as.data.frame, tidy and glance agree with the table", {
  df <- as.data.frame(res)
  expect_identical(names(df)[1:4], c("term", "group", "Estimate", "Std. Error"))
  expect_identical(df$term, c("wt", "hp", "(model)", "wt", "hp", "wt", "hp"))
  expect_identical(df$group, rep(c("betastar", "rsq", "spcor", "pcorsq"), c(2, 1, 2, 2)))
  table <- coef(summary(res))
  t <- tidy(res, conf.int = TRUE)
  expect_identical(names(t), c("term", "group", "estimate", "std.error", "conf.low", "conf.high"))
  expect_identical(t$term, df$term)
  expect_identical(t$group, df$group)
  expect_equal(t$estimate, unname(table[, "Estimate"]))
  expect_equal(t$std.error, unname(table[, "Std. Error"]))
  expect_equal(t$conf.low, unname(table[, "2.5 %"]))
  expect_equal(tidy(res, conf.int = TRUE, conf.level = 0.99)$conf.high, unname(table[, "99.5 %"]))
  # as broom's tidiers of lm fits: no bounds unless asked for
  expect_identical(tidy(res), t[, 1:4])
  other <- mc_standardized(stats::lm(mpg ~ qsec, data = mtcars), draws = 1000, seed = 1, level = 0.5)
  both <- rbind(t, tidy(other, conf.int = TRUE))
  expect_identical(nrow(both), 7L + 4L)
})

test_that("adjusted R-squared has one rule, kept at 0, in glance(), the table and the draws", {
  # an outcome the regressors barely predict: lm's adjusted R-squared is negative
  set.seed(8)
  d <- data.frame(y = stats::rnorm(20), x1 = stats::rnorm(20), x2 = stats::rnorm(20),
                  x3 = stats::rnorm(20))
  fit <- stats::lm(y ~ x1 + x2 + x3, data = d)
  expect_lt(summary(fit)$adj.r.squared, 0)
  res <- suppressWarnings(mc_standardized(fit, type = "normal", draws = 1000, seed = 1,
                                          level = 0.95))
  expect_identical(glance(res)$adj.r.squared, 0)
  model <- mc_table(res)$model
  expect_identical(model$estimate[model$group == "adjusted R-squared"], 0)
  expect_gte(min(res$draws[, "rsq"]), 0)
})

test_that("glance gives one row about the model, with the glossary's names", {
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  g <- glance(res)
  expect_identical(names(g), c("r.squared", "adj.r.squared", "r.squared.conf.low",
                               "r.squared.conf.high", "df", "nobs", "type", "draws",
                               "inadmissible.share", "unusable", "nimp", "npatterns",
                               "missing.share", "max.obs.share"))
  expect_identical(nrow(g), 1L)
  expect_equal(g$r.squared, summary(fit)$r.squared, tolerance = 1e-10)
  expect_equal(g$adj.r.squared, summary(fit)$adj.r.squared, tolerance = 1e-10)
  expect_equal(c(g$r.squared.conf.low, g$r.squared.conf.high),
               stats::quantile(res$draws[, "rsq"], c(0.025, 0.975), names = FALSE))
  inadmissible <- res$discarded[["inadmissible"]]
  expect_gt(inadmissible, 0)
  expect_equal(g$inadmissible.share, inadmissible / (20000 + inadmissible))
  expect_identical(g[c("df", "nobs", "type", "draws", "unusable", "nimp")],
                   data.frame(df = 2L, nobs = 32L, type = "hc4", draws = 20000L, unusable = 0L,
                              nimp = NA_integer_))
  expect_equal(glance(res, conf.level = 0.9)$r.squared.conf.high,
               stats::quantile(res$draws[, "rsq"], 0.95, names = FALSE))
  # a derived result reads R-squared off its stored draws
  d <- glance(mc_differences(res))
  expect_equal(d[1:4], g[1:4], tolerance = 1e-10)
  # pooled fits give the number of imputations
  fits <- lapply(1:3, function(j) stats::lm(mpg ~ wt + hp, data = mtcars[-j, ]))
  pooled <- mc_standardized(fits, draws = 500, seed = 1, level = 0.5)
  expect_identical(glance(pooled)$nimp, 3L)
})

test_that("modelsummary puts the Monte Carlo bounds beside the fit, grouped by kind", {
  skip_if_not_installed("modelsummary")
  fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
  table <- modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
                                      statistic = "conf.int", output = "data.frame",
                                      fmt = 4)
  estimates <- table[table$part == "estimates", ]
  ci <- confint(res, level = 0.95)
  for (name in rownames(ci)) {
    row <- estimates$term == res$labels[name, "term"] & estimates$group == res$labels[name, "kind"]
    shown <- estimates$MC[row & estimates$statistic == "conf.int"]
    expect_identical(shown, sprintf("[%.4f, %.4f]", ci[name, 1], ci[name, 2]), label = name)
    expect_identical(estimates$MC[row & estimates$statistic == "estimate"],
                     sprintf("%.4f", coef(res)[[name]]), label = name)
  }
  # the fit's own rows are left as they are
  expect_identical(estimates$OLS[estimates$term == "wt" & estimates$statistic == "estimate" &
                                   estimates$group == ""], sprintf("%.4f", stats::coef(fit)[["wt"]]))
  gof <- table[table$part == "gof", ]
  expect_identical(gof$MC[gof$term == "Num.Obs."], "32")
})

test_that("plots pass the user's graphical arguments on, in both types", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(res))
  expect_silent(plot(res, main = "mine", xlab = "value", col = "blue", pch = 1))
  expect_silent(plot(res, type = "hist", which = c("rsq", "betastar wt"), main = "mine",
                     xlab = "x", col = "red", border = "black", freq = TRUE))
  expect_silent(plot(res, which = "wt"))
  expect_error(plot(res, type = "pie"), "`type` must be one of")
})

## choosing statistics: every selector takes every name of the vocabulary

selector_results <- local({
  base <- mc_standardized(stats::lm(mpg ~ wt + hp + qsec, data = mtcars), draws = 2000, seed = 2,
                          level = c(0.9, 0.95))
  list(base = base,
       delta = mc_delta_rsq(base, blocks = list(weight = "wt", engine = c("hp", "qsec")),
                            type = "hierarchical"),
       dominance = mc_dominance(base),
       paths = mc_paths(list(m ~ x, y ~ m + x), data = mediation_data(), draws = 2000, seed = 1,
                        level = 0.95),
       moderation = mc_moderation(stats::lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp",
                                  draws = 2000, seed = 1, level = 0.95))
})

# The names of the rows of `kind` (a kind's code, every size of it), read off
# the labels; "sr2" rows are the squares of the semipartial correlations.
kind_rows <- function(res, kind) {
  if (kind == "sr2") return(sub("^spcor", "sr2", kind_rows(res, "spcor")))
  rownames(res$labels)[sub("\\(.*\\)$", "", res$labels$kind) == kind | res$labels$kind == kind]
}

# The draws of the rows named `rows`: a statistic's own, or the squares of
# the semipartial correlation's for "sr2".
oracle_draws <- function(res, rows) {
  squared <- grepl("^sr2 ", rows)
  draws <- res$draws[, sub("^sr2 ", "spcor ", rows), drop = FALSE]
  draws[, squared] <- draws[, squared]^2
  draws
}

# What a selector chose (its names, and for a plot the draws and estimates
# it was given; its bounds at a level), checked against the rows the
# canonical name stands for: their names, draws, estimates and the bounds at
# each stored level (quantiles of the draws, squared for sr2).
expect_chosen <- function(chosen, res, rows, label) {
  expect_identical(chosen$names, rows, label = label)
  draws <- oracle_draws(res, rows)
  if (!is.null(chosen$draws)) {
    expect_equal(unname(chosen$draws), unname(draws), tolerance = 1e-15, label = label)
    estimates <- coef(res)[sub("^sr2 ", "spcor ", rows)]^ifelse(grepl("^sr2 ", rows), 2, 1)
    expect_equal(unname(chosen$estimates), unname(estimates), tolerance = 1e-15, label = label)
  }
  for (level in res$level) {
    probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
    expected <- t(apply(draws, 2, stats::quantile, probs, names = FALSE))
    expect_equal(unname(chosen$bounds(level)), unname(expected), tolerance = 1e-12,
                 label = paste(label, level))
  }
}

# What a drawing function of plot() was handed while `expr` draws (traced):
# the names, draws, estimates and bounds of the statistics it draws.
plotted <- function(drawer, expr) {
  seen <- new.env()
  suppressMessages(trace(drawer, where = asNamespace("sorvat"), print = FALSE,
                         tracer = bquote(assign("given", list(x = x, columns = chosen),
                                                envir = .(seen)))))
  on.exit(suppressMessages(untrace(drawer, where = asNamespace("sorvat"))))
  grDevices::pdf(NULL, width = 7, height = 5)
  on.exit(grDevices::dev.off(), add = TRUE)
  suppressMessages(force(expr))
  x <- seen$given$x
  columns <- seen$given$columns
  list(names = colnames(x$draws)[columns], draws = x$draws[, columns, drop = FALSE],
       estimates = x$coefficients[columns],
       bounds = function(level) sorvat:::result_bounds(x, level, columns))
}

# The selectors of statistics: confint(), and plot() of every class in the
# types that draw statistics.
selectors <- list(
  confint = function(res, which) {
    list(names = rownames(confint(res, which)),
         bounds = function(level) confint(res, which, level = level))
  },
  intervals = function(res, which) {
    plotted("plot_intervals", plot(res, type = "intervals", which = which))
  },
  hist = function(res, which) {
    if (inherits(res, c("mc_paths", "mc_moderation"))) return(NULL)
    plotted("plot_histograms", plot(res, type = "hist", which = which))
  })

test_that("every selector takes a statistic by every name the vocabulary has for it", {
  regressors <- c("wt", "hp", "qsec")
  cases <- list(
    list("base", "beta*", "betastar"), list("base", "BETA*", "betastar"),
    list("base", "standardized slope", "betastar"), list("base", "beta* wt", "betastar wt"),
    list("base", "sr2", "sr2"), list("base", "squared semipartial correlation", "sr2"),
    list("base", "sr2 hp", "sr2 hp"), list("base", "sr2 `hp`", "sr2 hp"),
    list("base", "pr2", "pcorsq"), list("base", "pr2 qsec", "pcorsq qsec"),
    list("base", "R-squared", "rsq"), list("base", "adjusted R-squared", "rsq"),
    list("base", "R2", "rsq"), list("base", "sr", "spcor"),
    list("base", "semipartial correlation wt", "spcor wt"), list("base", "qsec", "qsec"),
    list("base", c("pr2 wt", "sr2", "rsq"), c("pcorsq wt", "sr2", "rsq")),
    list("base", c(7, 1), c("rsq", "betastar wt")),
    list("delta", "R-squared change", "delta rsq"),
    list("delta", "R-squared change: engine", "delta rsq engine"),
    list("delta", "delta R2 weight", "delta rsq weight"),
    list("dominance", "CDW(2)", "cdw(2)"), list("dominance", "general dominance", "gdw"),
    list("dominance", "GDW hp", "gdw hp"), list("dominance", "conditional dominance", "cdw"),
    list("paths", "specific indirect effect", "indirect"),
    list("paths", "total effect x -> y", "total x -> y"), list("paths", "beta*", "betastar"),
    list("paths", "R-squared y", "rsq y"),
    list("moderation", "simple slopes", "simple slope"),
    list("moderation", "difference of simple slopes", "simple slope difference"),
    list("moderation", "conditional effect wt at hp = mean", "wt at hp = mean"))
  for (case in cases) {
    res <- selector_results[[case[[1]]]]
    # the rows the canonical names stand for: a kind's rows, a term's, a
    # statistic's, or the squares of the semipartial correlations
    rows <- if (is.numeric(case[[2]])) rownames(res$labels)[case[[2]]] else {
      unlist(lapply(case[[3]], function(canonical) {
        if (canonical %in% c(res$labels$kind, "sr2", "cdw")) kind_rows(res, canonical) else
          if (canonical %in% res$labels$term) rownames(res$labels)[res$labels$term == canonical]
          else canonical
      }))
    }
    for (selector in names(selectors)) {
      label <- paste0(selector, "(", case[[1]], ", ", paste(case[[2]], collapse = ", "), ")")
      chosen <- selectors[[selector]](res, case[[2]])
      if (!is.null(chosen)) expect_chosen(chosen, res, rows, label)
    }
  }
})

test_that("every label the publication table prints chooses its statistics", {
  base <- selector_results$base
  blocks <- list(weight = "wt", engine = c("hp", "qsec"))
  tab <- mc_table(base, blocks = blocks)
  # the headings as a console without Unicode prints them
  symbols <- sorvat:::table_symbols
  ascii <- vapply(symbols, `[[`, "", "ascii")
  unicode <- vapply(symbols, `[[`, "", "unicode")
  shown <- sub(" \\[.*", "", names(format(tab)))
  headings <- unname(ifelse(shown %in% unicode, ascii[match(shown, unicode)], shown))
  heading_kinds <- c(`beta*` = "betastar", sr2 = "sr2", pr2 = "pcorsq")
  expect_setequal(setdiff(headings, c("Term", "b", "SE")), names(heading_kinds))
  for (label in c(names(heading_kinds), tab$model$group)) {
    change <- grepl("^R-squared change", label)
    res <- if (change) selector_results$delta else base
    rows <- if (change) paste("delta rsq", sub(".*: ", "", label)) else
      if (label %in% names(heading_kinds)) kind_rows(base, heading_kinds[[label]]) else "rsq"
    for (selector in names(selectors)) {
      chosen <- selectors[[selector]](res, label)
      expect_chosen(chosen, res, rows, paste0(selector, "(\"", label, "\")"))
    }
  }
})

test_that("a name no selector knows is refused with the names it takes", {
  res <- selector_results$base
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  calls <- list(parm = quote(confint(res, c("beta*", "beta", "sr3 wt"))),
                which = quote(plot(res, which = c("beta", "sr3 wt"))),
                which = quote(plot(res, type = "hist", which = c("beta", "sr3 wt"))),
                which = quote(plot(selector_results$paths, type = "intervals",
                                   which = c("beta", "sr3 wt"))),
                which = quote(plot(selector_results$moderation, type = "intervals",
                                   which = c("beta", "sr3 wt"))))
  for (i in seq_along(calls)) {
    message <- tryCatch({
      eval(calls[[i]])
      "no error"
    }, error = conditionMessage)
    expect_match(message, paste0("^`", names(calls)[i], "` must name statistics among "),
                 label = deparse(calls[[i]]))
    expect_match(message, "\"beta\", \"sr3 wt\" are none of these.", fixed = TRUE,
                 label = deparse(calls[[i]]))
  }
  message <- tryCatch(confint(res, "beta"), error = conditionMessage)
  for (accepted in c("\"betastar wt\"", "\"(model)\"", "\"beta*\"", "\"sr2\"", "\"pr2\"",
                     "\"R-squared\"", "\"adjusted R-squared\"", "positions (1 to 10)")) {
    expect_match(message, accepted, fixed = TRUE)
  }
  # the squares are offered only where the result holds what they square
  expect_no_match(tryCatch(confint(selector_results$delta, "beta"), error = conditionMessage),
                  "sr2", fixed = TRUE)
  expect_error(confint(res, 11), "; 11 is none of these.", fixed = TRUE)
  expect_error(confint(res, TRUE), "or give positions (1 to 10), not TRUE.", fixed = TRUE)
})

test_that("every method that reads an interval off the draws warns of a thin tail alike", {
  few <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 2000, seed = 1,
                         level = 0.95)
  paths <- selector_results$paths
  note <- "each tail of the 99.9% interval holds only 1 of them, too few for sound bounds; that level needs at least 20000 draws."
  thin <- list(quote(confint(few, level = 0.999)),
               quote(tidy(few, conf.int = TRUE, conf.level = 0.999)),
               quote(glance(few, conf.level = 0.999)),
               quote(mc_table(few, level = 0.999)),
               quote(mc_table(paths, level = 0.999)))
  for (call in thin) {
    warnings <- character(0)
    withCallingHandlers(eval(call), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(warnings, paste("with 2000 draws", note), label = deparse(call))
  }
  # no interval read, no warning; the level is checked all the same
  expect_silent(tidy(few, conf.level = 0.999))
  expect_silent(glance(paths, conf.level = 0.999))
  expect_error(tidy(few, conf.level = 2), "`conf.level` must be a single number")
  expect_error(glance(paths, conf.level = 2), "`conf.level` must be a single number")
})
