# The publication table against lm(), sandwich::vcovHC() and the result's own
# intervals.

fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)

test_that("b and its interval are lm's slopes with the t interval of the type's covariance", {
  skip_if_not_installed("sandwich")
  sandwich_types <- c(hc0 = "HC0", hc1 = "HC1", hc2 = "HC2", hc3 = "HC3", hc4 = "HC4",
                      hc4m = "HC4m", hc5 = "HC5", adf = "HC0", normal = NA)
  for (type in names(sandwich_types)) {
    res <- mc_standardized(fit, draws = 1000, type = type, seed = 1, level = 0.95)
    tab <- mc_table(res, level = 0.9)
    vc <- if (type == "normal") stats::vcov(fit) else
      sandwich::vcovHC(fit, type = sandwich_types[[type]])
    b <- stats::coef(fit)[-1]
    half <- stats::qt(0.95, fit$df.residual) * sqrt(diag(vc)[-1])
    expect_equal(tab$coefficients$b, unname(b), tolerance = 1e-10, label = type)
    expect_equal(tab$coefficients$b.low, unname(b - half), tolerance = 1e-8, label = type)
    expect_equal(tab$coefficients$b.high, unname(b + half), tolerance = 1e-8, label = type)
  }
  # with the normal type the interval is confint() of the fit
  res <- mc_standardized(fit, draws = 1000, type = "normal", seed = 1, level = 0.95)
  expect_equal(unname(as.matrix(mc_table(res)$coefficients[, c("b.low", "b.high")])),
               unname(stats::confint(fit)[-1, ]), tolerance = 1e-8)
})

res <- mc_standardized(fit, draws = 2000, seed = 7, level = c(0.9, 0.95))

test_that("the Monte Carlo intervals are the result's own", {
  for (level in c(0.8, 0.95)) {
    tab <- mc_table(res, level = level)
    co <- tab$coefficients
    for (kind in c("betastar", "pcorsq")) {
      names <- paste(kind, res$regressors)
      bounds <- confint(res, names, level = level)
      expect_equal(co[[kind]], unname(coef(res)[names]), tolerance = 1e-12)
      expect_equal(co[[paste0(kind, ".low")]], unname(bounds[, 1]), tolerance = 1e-12)
      expect_equal(co[[paste0(kind, ".high")]], unname(bounds[, 2]), tolerance = 1e-12)
    }
    # sr-squared: the R-squared change of each single regressor
    single <- mc_delta_rsq(res, terms = stats::setNames(as.list(res$regressors), res$regressors))
    bounds <- confint(single, level = level)
    expect_equal(co$sr2, unname(coef(single)), tolerance = 1e-12)
    expect_equal(co$sr2.low, unname(bounds[, 1]), tolerance = 1e-12)
    expect_equal(co$sr2.high, unname(bounds[, 2]), tolerance = 1e-12)
    model <- tab$model
    rsq <- confint(res, "rsq", level = level)
    s <- summary(fit)
    expect_equal(model$estimate, c(s$r.squared, s$adj.r.squared), tolerance = 1e-10)
    expect_equal(model$conf.low[1], rsq[1, 1], tolerance = 1e-12)
    expect_equal(model$conf.high[1], rsq[1, 2], tolerance = 1e-12)
    # the R-squared draws are adjusted already: adjusted R-squared, another
    # estimate of the same population value, shares their interval
    expect_equal(model$conf.low[2], rsq[1, 1], tolerance = 1e-12)
    expect_equal(model$conf.high[2], rsq[1, 2], tolerance = 1e-12)
  }
})

test_that("an sr-squared interval is that of the squared draws, not the squared bounds", {
  tab <- mc_table(res)
  hp <- which(res$regressors == "hp")
  bounds <- confint(res, "spcor hp")
  expect_lt(bounds[1, 1], 0)
  expect_gt(bounds[1, 2], 0)
  expect_lt(tab$coefficients$sr2.low[hp], min(bounds^2))
})

test_that("the R-squared change of hierarchical blocks follows nested fits", {
  blocks <- list(weight = "wt", engine = c("hp", "qsec"))
  tab <- mc_table(res, blocks = blocks)
  change <- tab$model[3:4, ]
  expect_identical(change$group, c("R-squared change: weight", "R-squared change: engine"))
  first <- summary(stats::lm(mpg ~ wt, data = mtcars))$r.squared
  expect_equal(change$estimate, c(first, summary(fit)$r.squared - first), tolerance = 1e-10)
  # the last block adds what mc_delta_rsq() gives it
  last <- mc_delta_rsq(res, terms = list(engine = c("hp", "qsec")))
  expect_equal(change$conf.low[2], confint(last)[1, 1], tolerance = 1e-10)
  expect_equal(change$conf.high[2], confint(last)[1, 2], tolerance = 1e-10)
  # the first block's R-squared on its own, from each draw's covariance matrix
  alone <- mc_function(res, function(s) c(wt = s[1, 2]^2 / (s[1, 1] * s[2, 2])))
  expect_equal(change$conf.low[1], confint(alone)[1, 1], tolerance = 1e-10)
  expect_equal(change$conf.high[1], confint(alone)[1, 2], tolerance = 1e-10)
  # three blocks by position, in another order
  three <- mc_table(res, blocks = list(b = 2, a = 1, c = 3))$model
  expect_equal(sum(three$estimate[3:5]), summary(fit)$r.squared, tolerance = 1e-10)
  expect_equal(three$estimate[3], summary(stats::lm(mpg ~ hp, data = mtcars))$r.squared,
               tolerance = 1e-10)
})

test_that("the note gives the slopes' degrees of freedom, as a range where they differ", {
  # cars i and i + 16 in a cluster: with cars 1 and 2, 3 and 4, ... 9% of
  # the candidates were inadmissible, which the package warns about
  d <- transform(mtcars, pair = rep(1:16, 2))
  clustered <- mc_standardized(stats::lm(mpg ~ wt + hp, data = d), cluster = ~ pair, draws = 500,
                               seed = 1, level = 0.95)
  df <- clustered$df$slopes
  expect_gt(diff(range(df)), 0.5)
  expect_match(sorvat:::table_note(mc_table(clustered)),
               paste0("t interval (df = ", format(min(df), digits = 3), " to ",
                      format(max(df), digits = 3), ": Satterthwaite, as for CR2 in clubSandwich)"),
               fixed = TRUE)
  plain <- mc_standardized(stats::lm(mpg ~ wt + hp, data = d), draws = 500, seed = 1, level = 0.95)
  expect_match(sorvat:::table_note(mc_table(plain)), "t interval (df = 29: n - k - 1)",
               fixed = TRUE)
})

test_that("pooled results use the Barnard-Rubin degrees of freedom of mice::pool()", {
  skip_if_not_installed("mice")
  imp <- mice::mice(airquality[, 1:4], m = 5, printFlag = FALSE, seed = 1)
  fits <- with(imp, stats::lm(Ozone ~ Solar.R + Wind + Temp))
  pooled <- mc_standardized(fits, type = "normal", draws = 1000, seed = 1, level = 0.95)
  tab <- mc_table(pooled)
  reference <- summary(mice::pool(fits), conf.int = TRUE)[-1, ]
  expect_equal(tab$df, reference$df, tolerance = 1e-8)
  expect_equal(tab$coefficients$b, reference$estimate, tolerance = 1e-8)
  expect_equal(tab$coefficients$b.low, reference[["2.5 %"]], tolerance = 1e-8)
  expect_equal(tab$coefficients$b.high, reference[["97.5 %"]], tolerance = 1e-8)
})

test_that("as.data.frame() has a row per statistic, format() the table as printed", {
  tab <- mc_table(res, blocks = list(weight = "wt", engine = c("hp", "qsec")))
  long <- as.data.frame(tab)
  expect_identical(names(long), c("term", "group", "estimate", "conf.low", "conf.high",
                                  "interval"))
  expect_identical(nrow(long), 4L * 3L + 4L)
  expect_identical(long$estimate[long$group == "betastar"], tab$coefficients$betastar)
  expect_identical(unique(long$interval[long$group == "b"]), "t")
  shown <- format(tab)
  expect_identical(dim(shown), c(3L + 4L, 6L))
  expect_identical(shown$Term, c(res$regressors, tab$model$group))
  # every printed number is its value by the rule for numbers: within half
  # a unit of its last decimal, never 0 unless it is, or a limit it lies
  # beyond ("<0.001"); the standardized statistics with three decimals
  numbers <- function(cells) unlist(regmatches(cells, gregexpr("[<>]?-?[0-9]+\\.[0-9]+", cells)))
  per_column <- lapply(2:5, function(j) numbers(shown[1:3, j]))
  model <- numbers(shown[4:7, 6])
  values <- list(t(tab$coefficients[, 2:4]), t(tab$coefficients[, 5:7]),
                 t(tab$coefficients[, 8:10]), t(tab$coefficients[, 11:13]))
  for (j in 1:4) {
    expect_length(per_column[[j]], length(values[[j]]))
    expect_length(misread(per_column[[j]], c(values[[j]]), units = j == 1), 0)
  }
  expect_length(misread(model, c(t(as.matrix(tab$model[, 2:4])))), 0)
  # the raw slopes, in the data's units, keep three significant digits,
  # however small (hp's is about -0.018)
  b <- read_shown(per_column[[1]][c(TRUE, FALSE, FALSE)])$value
  estimates <- tab$coefficients$b
  expect_lt(min(abs(estimates)), 0.1)
  expect_true(all(abs(b - estimates) <= 0.5 * 10^(floor(log10(abs(estimates))) - 2)))
  expect_true(all(read_shown(c(unlist(per_column[2:4]), model))$decimals == 3))
  expect_output(print(tab), "t interval \\(df = 28: n - k - 1\\) with the HC4 standard error")
})

test_that("markdown, LaTeX and HTML come from knitr::kable()", {
  skip_if_not_installed("knitr")
  tab <- mc_table(res)
  expect_output(print(tab, format = "markdown"), "\\|wt +\\|")
  expect_output(print(tab, format = "latex"), "\\\\begin\\{tabular\\}")
  expect_output(print(tab, format = "latex"), "95\\\\% CI")
  expect_output(print(tab, format = "html"), "<table")
  expect_error(print(tab, format = "word"), "`format` must be one of")
})

test_that("bad input to mc_table() is an error that names the argument", {
  cases <- list(
    list(args = list(res = fit), message = "`res` must be a result of mc_standardized"),
    list(args = list(res = mc_differences(res)), message = "holds differences of standardized"),
    list(args = list(res = res, level = 1), message = "`level` must be a single number"),
    list(args = list(res = res, level = c(0.9, 0.95)), message = "`level` must be a single"),
    list(args = list(res = res, blocks = list(a = "wt")), message = "`hp`, `qsec` is in no block"),
    list(args = list(res = res, blocks = list(a = c("wt", "hp"), b = c("hp", "qsec"))),
         message = "`hp` is in `a`, `b`"),
    list(args = list(res = res, blocks = list("wt", c("hp", "qsec"))),
         message = "`blocks` must be a named list"),
    list(args = list(res = res, blocks = list(a = "wt", b = "nope", c = "qsec")),
         message = "block `b` names `nope`"),
    list(args = list(res = res, blocks = list(a = "wt", b = 7, c = "qsec")),
         message = "block `b` must give regressors by name or by position from 1 to 3"),
    list(args = list(res = res, blocks = c("wt", "hp", "qsec")),
         message = "`blocks` must be a named list"))
  for (case in cases) expect_error(do.call(mc_table, case$args), case$message)
  expect_error(format(mc_table(res), digits = 0), "`digits` must be")
})

test_that("no number of the table prints as 0 unless it is 0", {
  cases <- list(c(0.5, 1e-6, 0.9), c(0.00835, 1.56e-5, 0.06996), c(-4.36, -6.5, -2.21),
                c(2e-12, 1e-13, 5e-12), c(0, -0.1, 0.1), c(1234.5, 1000.25, 1500))
  for (units in c(FALSE, TRUE)) {
    for (case in cases) {
      cell <- sorvat:::format_interval(case[1], case[2], case[3], 3, units = units)
      shown <- strsplit(gsub("[][,]", "", cell), " ")[[1]]
      if (units && all(abs(case) < 1e-8)) {
        # scientific notation, where fixed decimals would need more than eight
        expect_equal(as.numeric(shown), case, tolerance = 0.01, label = cell)
      } else {
        expect_length(misread(shown, case, units = units), 0)
      }
    }
  }
  expect_identical(sorvat:::format_interval(-4.3588, -6.5026, -2.2149, 3, units = TRUE),
                   "-4.359 [-6.503, -2.215]")
  expect_identical(sorvat:::format_interval(0.5, 1.4e-6, 0.9, 3), "0.500 [<0.001, 0.900]")
})

test_that("the LaTeX table has booktabs rules only, and the note says how adjusted R-squared's interval is formed", {
  skip_if_not_installed("knitr")
  latex <- capture.output(print(mc_table(res), format = "latex"))
  expect_identical(sum(grepl("\\\\toprule", latex)), 1L)
  expect_identical(sum(grepl("\\\\midrule", latex)), 1L)
  expect_identical(sum(grepl("\\\\bottomrule", latex)), 1L)
  expect_false(any(grepl("\\\\hline", latex)))
  # no vertical rules among the tabular's column types
  column_types <- regmatches(latex, regexpr("\\\\begin\\{tabular\\}(\\[t\\])?\\{[^}]*\\}", latex))
  expect_length(column_types, 1)
  expect_false(grepl("|", column_types, fixed = TRUE))
  expect_match(sorvat:::table_note(mc_table(res)),
               "Adjusted R-squared, 1-(1-R2)(n-1)/(n-k-1), has the interval of R-squared",
               fixed = TRUE)
})

# What print() shows at `width` characters a line.
printed_at <- function(x, width) {
  old <- options(width = width)
  on.exit(options(old))
  capture.output(print(x))
}

# The printed blocks of a table: runs of lines between blank lines.
printed_blocks <- function(lines) {
  blank <- lines == ""
  split(lines[!blank], cumsum(blank)[!blank])
}

test_that("the printed table fits the width, every block with its labels and no cell lost", {
  tab <- mc_table(res, blocks = list(weight = "wt", `engine power` = c("hp", "qsec")))
  shown <- format(tab)
  terms <- seq_len(nrow(tab$coefficients))
  for (width in c(40, 80, 200)) {
    printed <- printed_at(tab, width)
    expect_true(all(nchar(printed) <= width), label = paste("lines fit width", width))
    blocks <- printed_blocks(printed)
    term_blocks <- Filter(function(b) startsWith(b[1], "Term "), blocks)
    model_blocks <- Filter(function(b) startsWith(b[1], "Model "), blocks)
    # the columns are dealt out over the blocks, the terms repeated in each
    expect_gte(length(term_blocks), 1)
    expect_length(model_blocks, 1)
    for (b in term_blocks) expect_identical(sub(" .*", "", b[-1]), res$regressors)
    heads <- unlist(lapply(term_blocks, function(b) b[1]))
    for (column in names(shown)[2:5]) {
      expect_length(grep(column, heads, fixed = TRUE), 1)
    }
    text <- paste(printed, collapse = "\n")
    for (cell in unlist(shown[terms, 2:5])) expect_true(grepl(cell, text, fixed = TRUE), label = cell)
    # each statistic of the model with its cell, its label wrapped if need be
    model <- paste(model_blocks[[1]], collapse = " ")
    for (i in seq_len(nrow(tab$model))) {
      row <- max(terms) + i
      words <- strsplit(shown$Term[row], " ")[[1]]
      cell <- regexpr(shown[row, 6], model, fixed = TRUE)
      expect_true(cell > 0 && grepl(paste(words, collapse = "\\s+"),
                                    gsub(shown[row, 6], " ", model, fixed = TRUE)), label = shown$Term[row])
    }
  }
  # at every width in between as well
  for (width in 40:130) expect_lte(max(nchar(printed_at(tab, width))), width)
  wide <- printed_at(tab, 200)
  expect_length(Filter(function(b) startsWith(b[1], "Term "), printed_blocks(wide)), 1)
  narrow <- printed_at(tab, 40)
  expect_length(Filter(function(b) startsWith(b[1], "Term "), printed_blocks(narrow)), 4)
})
