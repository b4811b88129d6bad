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
    expect_equal(tab$coefficients$se, unname(sqrt(diag(vc)[-1])), tolerance = 1e-8, label = type)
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

test_that("a block names a factor by its name: all its dummies", {
  iris_fit <- stats::lm(Sepal.Length ~ Sepal.Width + Species + Petal.Width, data = iris)
  iris_res <- mc_standardized(iris_fit, draws = 500, seed = 1, level = 0.95)
  by_name <- mc_table(iris_res, blocks = list(width = "Sepal.Width",
                                              species = c("Species", "Petal.Width")))
  by_column <- mc_table(iris_res, blocks = list(width = "Sepal.Width",
                                                species = c("Speciesversicolor",
                                                            "Speciesvirginica", "Petal.Width")))
  expect_identical(by_name$model, by_column$model)
  first <- summary(stats::lm(Sepal.Length ~ Sepal.Width, data = iris))$r.squared
  expect_equal(by_name$model$estimate[3:4], c(first, summary(iris_fit)$r.squared - first),
               tolerance = 1e-10)
  expect_error(mc_table(iris_res, blocks = list(a = "Sepal.Width", b = "Petals")),
               "names `Petals`, not among the regressors")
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
               paste0("t interval in as.data.frame(): df = ", format(min(df), digits = 3), " to ",
                      format(max(df), digits = 3), ": Satterthwaite, as for CR2 in clubSandwich)"),
               fixed = TRUE)
  plain <- mc_standardized(stats::lm(mpg ~ wt + hp, data = d), draws = 500, seed = 1, level = 0.95)
  expect_match(sorvat:::table_note(mc_table(plain)), "df = 29: n - k - 1)", fixed = TRUE)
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
  expect_identical(names(long), c("term", "group", "estimate", "std.error", "conf.low",
                                  "conf.high", "interval"))
  expect_identical(nrow(long), 4L * 3L + 4L)
  expect_identical(long$estimate[long$group == "betastar"], tab$coefficients$betastar)
  expect_identical(long$std.error[long$group == "b"], tab$coefficients$se)
  expect_true(all(is.na(long$std.error[long$group != "b"])))
  expect_identical(unique(long$interval[long$group == "b"]), "t")
  shown <- format(tab)
  expect_identical(dim(shown), c(3L, 6L))
  expect_identical(shown[[1]], res$regressors)
  # every printed number is its value by the rule for numbers: within half
  # a unit of its last decimal, never 0 unless it is, or a limit it lies
  # beyond ("<.001"); the standardized statistics with three decimals
  numbers <- function(cells) {
    unlist(regmatches(cells, gregexpr("[<>]?-?[0-9]*\\.[0-9]+", cells)))
  }
  co <- tab$coefficients
  values <- list(co$b, co$se, t(co[, c("betastar", "betastar.low", "betastar.high")]),
                 t(co[, c("sr2", "sr2.low", "sr2.high")]),
                 t(co[, c("pcorsq", "pcorsq.low", "pcorsq.high")]))
  for (j in 1:5) {
    cells <- numbers(shown[[j + 1]])
    expect_length(cells, length(values[[j]]))
    expect_length(misread(cells, c(values[[j]]), units = j <= 2), 0)
    # one number of decimals a column
    expect_length(unique(read_shown(cells)$decimals), 1)
  }
  # b and its SE share their decimals, which give the median slope (qsec's
  # 0.51, hp's -0.018 and wt's -4.36) three significant digits
  expect_identical(read_shown(numbers(shown[[2]]))$decimals[1], 3L)
  expect_identical(read_shown(numbers(shown[[3]]))$decimals[1], 3L)
  # no leading zero where a statistic cannot exceed 1, one where it can
  expect_false(any(grepl("(^|[^0-9])0\\.", unlist(shown[5:6]))))
  expect_true(all(grepl("^-?0\\.", shown[[4]])))
  # the model's statistics are in the note, not in a column of their own
  note <- sorvat:::table_note(tab)
  rsq <- sorvat:::drop_leading_zero(sprintf("%.3f", tab$model$estimate))
  expect_match(note, paste0("R\u00b2 = ", rsq[1], ", 95% CI [",
                            sorvat:::drop_leading_zero(sprintf("%.3f", tab$model$conf.low[1])), ", "),
               fixed = TRUE)
  expect_match(note, paste0("adjusted R\u00b2 = ", rsq[2]), fixed = TRUE)
  expect_match(note, paste0("weight ", rsq[3], " ["), fixed = TRUE)
  expect_match(note, paste0("engine ", rsq[4], " ["), fixed = TRUE)
  expect_output(print(tab), "HC4 standard error")
})

test_that("every result class has a table of its own statistics, each once", {
  results <- list(
    delta = mc_delta_rsq(res), differences = mc_differences(res),
    dominance = suppressWarnings(mc_dominance(res)), weights = mc_relative_weights(res),
    fun = mc_function(res, function(s) c(cov = s[1, 2], var = s[2, 2])),
    paths = mc_paths(list(wt ~ hp, mpg ~ wt + hp), data = mtcars, draws = 1000, seed = 2,
                     level = 0.95),
    moderation = mc_moderation(stats::lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp",
                               draws = 1000, seed = 2, level = 0.95))
  for (name in names(results)) {
    x <- results[[name]]
    for (level in c(0.9, 0.95)) {
      rows <- as.data.frame(mc_table(x, level = level))
      expect_identical(nrow(rows), nrow(x$labels), label = name)
      # matched by term and kind to the result's own labels
      at <- match(paste(x$labels$term, x$labels$kind), paste(rows$term, rows$group))
      expect_false(anyNA(at), label = name)
      bounds <- confint(x, level = level)
      expect_equal(rows$estimate[at], unname(coef(x)), tolerance = 1e-12, label = name)
      expect_equal(rows$conf.low[at], unname(bounds[, 1]), tolerance = 1e-12, label = name)
      expect_equal(rows$conf.high[at], unname(bounds[, 2]), tolerance = 1e-12, label = name)
    }
    shown <- format(mc_table(x))
    # every statistic printed, each row's term once
    expect_identical(sum(nzchar(unlist(shown[-1]))), nrow(x$labels), label = name)
  }
  # dominance: the weights of each regressor side by side, the differences
  # under a heading in the column of the general weights
  dom <- format(mc_table(results$dominance))
  expect_identical(sub(" \\[.*", "", names(dom)), c("Term", "GDW", "CDW(1)", "CDW(2)", "CDW(3)"))
  heading <- attr(dom, "headings")
  expect_identical(dom[[1]][heading], "Differences of general dominance weights")
  expect_true(all(nzchar(dom[[2]][-(1:heading)])))
  expect_true(all(!nzchar(unlist(dom[-(1:heading), 3:5]))))
  # a path model: the slopes first, then the effects, the R-squared last
  paths <- format(mc_table(results$paths), format = "latex")
  expect_identical(paths[[1]][attr(paths, "headings")],
                   c("\\textit{Standardized slopes ($\\beta$)}", "\\textit{Specific indirect effects}",
                     "\\textit{Total indirect effects}", "\\textit{Direct effects}",
                     "\\textit{Total effects}", "\\textit{$R^2$}"))
  expect_true("\\quad hp $\\rightarrow$ wt $\\rightarrow$ mpg" %in% paths[[1]])
})

test_that("the note says how missing values were handled and on how many rows", {
  skip_if_not_installed("mice")
  fiml <- mc_standardized(Ozone ~ Solar.R + Wind + Temp, data = airquality, missing = "fiml",
                          draws = 500, seed = 1, level = 0.95)
  note <- sorvat:::table_note(mc_table(fiml))
  missing <- colSums(is.na(airquality[c("Ozone", "Solar.R")]))
  expect_match(note, paste0("n = ", nrow(airquality), ". Missing values by full-information ",
                            "maximum likelihood over all ", nrow(airquality), " rows: Ozone ",
                            "missing on ", missing[["Ozone"]], " rows, Solar.R missing on ",
                            missing[["Solar.R"]], " rows (4 patterns)"), fixed = TRUE)
  listwise <- mc_standardized(Ozone ~ Solar.R + Wind + Temp, data = airquality, draws = 500,
                              seed = 1, level = 0.95)
  complete <- sum(stats::complete.cases(airquality[c("Ozone", "Solar.R", "Wind", "Temp")]))
  expect_match(sorvat:::table_note(mc_table(listwise)),
               paste0("^n = ", complete, "\\. Listwise deletion: ", nrow(airquality) - complete,
                      " rows with missing values dropped\\."))
  imp <- mice::mice(airquality[, 1:4], m = 3, printFlag = FALSE, seed = 1)
  pooled <- mc_standardized(with(imp, stats::lm(Ozone ~ Solar.R + Wind + Temp)), draws = 500,
                            seed = 1, level = 0.95)
  expect_match(sorvat:::table_note(mc_table(pooled)), "Pooled over 3 imputations by Rubin's rules.",
               fixed = TRUE)
  expect_false(grepl("Missing|Listwise|Pooled", sorvat:::table_note(mc_table(res))))
})

# Two small tables built by hand, so that their markup does not rest on
# draws: a regression (an underscore in a term; bounds that show as limits)
# and a path model's rows under headings.
small_regression <- structure(list(
  coefficients = data.frame(
    section = NA_character_, term = c("wt", "hp_x"), printed = c("wt", "hp_x"),
    kind = NA_character_, units = FALSE,
    b = c(-3.87783, -0.03177), b.low = c(-5.17, -0.05), b.high = c(-2.58, -0.013),
    se = c(0.63273, 0.00903), betastar = c(-0.62955, -0.36118),
    betastar.low = c(-0.86512, -0.56631), betastar.high = c(-0.39311, -0.06912),
    sr2 = c(0.22441, 0.07417), sr2.low = c(0.05471, 0.00034), sr2.high = c(0.49983, 0.17913),
    pcorsq = c(0.56451, 0.29894), pcorsq.low = c(0.19503, 0.02901),
    pcorsq.high = c(0.99971, 0.57011)),
  columns = data.frame(code = c("b", "se", "betastar", "sr2", "pcorsq"),
                       kind = c("b", "se", "betastar", "sr2", "pcorsq"),
                       interval = c(FALSE, FALSE, TRUE, TRUE, TRUE)),
  model = data.frame(group = c("R-squared", "adjusted R-squared"), estimate = c(0.82679, 0.81484),
                     conf.low = 0.67311, conf.high = 0.90702),
  level = 0.95, type = "hc4", df = c(29, 29), df_rule = "residual", n = 32L, k = 2L,
  draws = 20000L, outcome = "mpg", clusters = NULL, caption = "Regression of mpg on wt and hp_x",
  facts = list(missing = "listwise", rows = 32L, dropped = 0L)), class = "mc_table")

small_paths <- structure(list(
  coefficients = data.frame(section = c("betastar", "indirect", "rsq"),
                            term = c("m ~ x", "x -> m -> y", "m"),
                            printed = c("x -> m", "x -> m -> y", "m"),
                            kind = c("betastar", "indirect", "rsq"), units = FALSE,
                            estimate = c(0.5, 0.25, 0.25),
                            estimate.low = c(0.3, 0.1, 0.09), estimate.high = c(0.7, 0.4, 0.49)),
  columns = data.frame(code = "estimate", kind = "estimate", interval = TRUE),
  model = data.frame(group = character(0), estimate = numeric(0), conf.low = numeric(0),
                     conf.high = numeric(0)),
  level = 0.9, type = "normal", n = 30L, draws = 1000L, clusters = NULL,
  caption = "Effects of the path model m ~ x; y ~ m + x",
  facts = list(missing = "listwise", rows = 30L, dropped = 0L), scale = "standardized"),
  class = "mc_table")

regression_note <- c(
  "n = 32. {R} = .827, 95% CI [.673, .907]; adjusted {R} = .815 (the draws of {R} are adjusted",
  "already, so its interval serves both). {b} = raw slope, {SE} = its HC4 standard error (its t",
  "interval in as.data.frame(): df = 29: n - k - 1); {beta} = standardized slope; {sr} =",
  "squared semipartial correlation; {pr} = squared partial correlation. Intervals: 95% Monte",
  "Carlo percentile intervals from 20,000 draws (HC4 sampling covariance).")

# The note above with the symbols of a format put in.
note_in <- function(symbols, percent = "%") {
  text <- paste(regression_note, collapse = " ")
  for (name in names(symbols)) text <- gsub(paste0("{", name, "}"), symbols[[name]], text, fixed = TRUE)
  gsub("%", percent, text, fixed = TRUE)
}

test_that("markdown: a pipe table, the caption above, the note under it", {
  expect_identical(capture.output(print(small_regression, format = "markdown")), c(
    "Table: Regression of mpg on wt and hp_x",
    "",
    "| Term | *b* | *SE* | \u03b2 [95% CI] | *sr*\u00b2 [95% CI] | *pr*\u00b2 [95% CI] |",
    "|:--|:-:|:-:|:-:|:-:|:-:|",
    "| wt | -3.878 | 0.633 | -0.630 [-0.865, -0.393] | .224 [.055, .500] | .565 [.195, >.999] |",
    "| hp_x | -0.032 | 0.009 | -0.361 [-0.566, -0.069] | .074 [<.001, .179] | .299 [.029, .570] |",
    "",
    paste("*Note.*", note_in(c(R = "*R*\u00b2", b = "*b*", SE = "*SE*", beta = "\u03b2",
                               sr = "*sr*\u00b2", pr = "*pr*\u00b2")))))
  expect_identical(capture.output(print(small_paths, format = "markdown")), c(
    "Table: Effects of the path model m ~ x; y ~ m + x",
    "",
    "| Path | Estimate [90% CI] |",
    "|:--|:-:|",
    "| *Standardized slopes (\u03b2)* |  |",
    "| &emsp;x \u2192 m | 0.500 [0.300, 0.700] |",
    "| *Specific indirect effects* |  |",
    "| &emsp;x \u2192 m \u2192 y | 0.250 [0.100, 0.400] |",
    "| *R*\u00b2 |  |",
    "| &emsp;m | .250 [.090, .490] |",
    "",
    paste("*Note.* n = 30. \u03b2 = standardized slope; *R*\u00b2 = R-squared. Intervals: 90%",
          "Monte Carlo percentile intervals from 1,000 draws (normal-theory sampling covariance).",
          "Effects completely standardized.")))
})

test_that("LaTeX: booktabs rules, symbols in math, the note in a minipage under the table", {
  note <- note_in(c(R = "$R^2$", b = "$b$", SE = "$\\mathit{SE}$", beta = "$\\beta$",
                    sr = "$\\mathit{sr}^2$", pr = "$\\mathit{pr}^2$"), percent = "\\%")
  expect_identical(capture.output(print(small_regression, format = "latex")), c(
    "\\begin{table}[!htbp]", "\\centering", "\\caption{Regression of mpg on wt and hp\\_x}",
    "\\begin{tabular}{lccccc}", "\\toprule",
    "Term & $b$ & $\\mathit{SE}$ & $\\beta$ [95\\% CI] & $\\mathit{sr}^2$ [95\\% CI] & $\\mathit{pr}^2$ [95\\% CI] \\\\",
    "\\midrule",
    "wt & -3.878 & 0.633 & -0.630 [-0.865, -0.393] & .224 [.055, .500] & .565 [.195, $>$.999] \\\\",
    "hp\\_x & -0.032 & 0.009 & -0.361 [-0.566, -0.069] & .074 [$<$.001, .179] & .299 [.029, .570] \\\\",
    "\\bottomrule", "\\end{tabular}", "\\par\\smallskip",
    paste0("\\begin{minipage}{\\linewidth}\\footnotesize\\textit{Note.} ", note, "\\end{minipage}"),
    "\\end{table}"))
  latex <- capture.output(print(small_paths, format = "latex"))
  expect_identical(latex[6:14], c(
    "Path & Estimate [90\\% CI] \\\\", "\\midrule",
    "\\multicolumn{2}{l}{\\textit{Standardized slopes ($\\beta$)}} \\\\",
    "\\quad x $\\rightarrow$ m & 0.500 [0.300, 0.700] \\\\",
    "\\multicolumn{2}{l}{\\textit{Specific indirect effects}} \\\\",
    "\\quad x $\\rightarrow$ m $\\rightarrow$ y & 0.250 [0.100, 0.400] \\\\",
    "\\multicolumn{2}{l}{\\textit{$R^2$}} \\\\", "\\quad m & .250 [.090, .490] \\\\",
    "\\bottomrule"))
  expect_identical(latex[3], "\\caption{Effects of the path model m \\textasciitilde{} x; y \\textasciitilde{} m + x}")
})

test_that("HTML: the caption in the table, the note in its footer", {
  html <- capture.output(print(small_paths, format = "html"))
  cell <- function(text, tag = "td", align = "center") {
    sprintf("<%s style=\"text-align:%s\">%s</%s>", tag, align, text, tag)
  }
  expect_identical(html, c(
    "<table>", "<caption>Effects of the path model m ~ x; y ~ m + x</caption>",
    paste0("<thead><tr>", cell("Path", "th", "left"), cell("Estimate [90% CI]", "th"),
           "</tr></thead>"),
    "<tbody>",
    "<tr><td colspan=\"2\" style=\"text-align:left\"><i>Standardized slopes (\u03b2)</i></td></tr>",
    paste0("<tr>", cell("&emsp;x \u2192 m", align = "left"), cell("0.500 [0.300, 0.700]"), "</tr>"),
    "<tr><td colspan=\"2\" style=\"text-align:left\"><i>Specific indirect effects</i></td></tr>",
    paste0("<tr>", cell("&emsp;x \u2192 m \u2192 y", align = "left"), cell("0.250 [0.100, 0.400]"),
           "</tr>"),
    "<tr><td colspan=\"2\" style=\"text-align:left\"><i>R</i>\u00b2</td></tr>",
    paste0("<tr>", cell("&emsp;m", align = "left"), cell(".250 [.090, .490]"), "</tr>"),
    "</tbody>",
    paste("<tfoot><tr><td colspan=\"2\"><i>Note.</i> n = 30. \u03b2 = standardized slope;",
          "<i>R</i>\u00b2 = R-squared. Intervals: 90% Monte Carlo percentile intervals from 1,000",
          "draws (normal-theory sampling covariance). Effects completely standardized.</td></tr></tfoot>"),
    "</table>"))
  regression <- capture.output(print(small_regression, format = "html"))
  expect_identical(regression[6], paste0(
    "<tr>", cell("hp_x", align = "left"), cell("-0.032"), cell("0.009"),
    cell("-0.361 [-0.566, -0.069]"), cell(".074 [&lt;.001, .179]"), cell(".299 [.029, .570]"),
    "</tr>"))
})

test_that("text: the caption, the columns beside the terms, the note under them", {
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]), "the symbols need a UTF-8 locale")
  old <- options(width = 80)
  on.exit(options(old))
  expect_identical(capture.output(print(small_paths)), c(
    "Effects of the path model m ~ x; y ~ m + x",
    "",
    "Path        Estimate [90% CI]",
    "Standardized slopes (\u03b2)",
    "  x \u2192 m     0.500 [0.300, 0.700]",
    "Specific indirect effects",
    "  x \u2192 m \u2192 y 0.250 [0.100, 0.400]",
    "R\u00b2",
    "  m         .250 [.090, .490]",
    "",
    "Note. n = 30. \u03b2 = standardized slope; R\u00b2 = R-squared. Intervals: 90% Monte",
    "Carlo percentile intervals from 1,000 draws (normal-theory sampling",
    "covariance). Effects completely standardized."))
  expect_identical(capture.output(print(small_regression))[3:5], c(
    "Term b      SE    \u03b2 [95% CI]              sr\u00b2 [95% CI]       pr\u00b2 [95% CI]",
    "wt   -3.878 0.633 -0.630 [-0.865, -0.393] .224 [.055, .500]  .565 [.195, >.999]",
    "hp_x -0.032 0.009 -0.361 [-0.566, -0.069] .074 [<.001, .179] .299 [.029, .570]"))
})

test_that("the leading zero goes only where a statistic cannot exceed 1", {
  cases <- c("0.835" = ".835", "-0.120" = "-.120", "<0.001" = "<.001", ">-0.001" = ">-.001",
             ">0.999" = ">.999", "<-0.999" = "<-.999", "1.000" = "1.000", "10.5" = "10.5")
  expect_identical(sorvat:::drop_leading_zero(names(cases)), unname(cases))
  expect_identical(sorvat:::bounded_kind(c("rsq", "sr2", "pcorsq", "cdw(2)", "gdw difference",
                                           "betastar", "indirect", "function", NA)),
                   c(rep(TRUE, 5), rep(FALSE, 4)))
})

test_that("bad input to mc_table() and its methods is an error that names the argument", {
  expect_error(mc_table(mc_dominance(res), blocks = list(a = "wt")),
               "`blocks` apply to a regression of mc_standardized(); `res` holds dominance analysis.",
               fixed = TRUE)
  expect_error(print(mc_table(res), format = "word"), "`format` must be one of")
  expect_error(format(mc_table(res), format = "rtf"), "`format` must be one of")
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
  for (width in c(40, 80, 200)) {
    printed <- printed_at(tab, width)
    expect_true(all(nchar(printed, type = "width") <= width), label = paste("lines fit width", width))
    blocks <- printed_blocks(printed)
    term_blocks <- Filter(function(b) startsWith(b[1], "Term "), blocks)
    # the columns are dealt out over the blocks, the terms repeated in each
    expect_gte(length(term_blocks), 1)
    for (b in term_blocks) expect_identical(sub(" .*", "", b[-1]), res$regressors)
    heads <- unlist(lapply(term_blocks, function(b) b[1]))
    for (column in names(shown)[-1]) {
      expect_length(grep(column, heads, fixed = TRUE), 1)
    }
    text <- paste(printed, collapse = "\n")
    for (cell in unlist(shown[-1])) expect_true(grepl(cell, text, fixed = TRUE), label = cell)
    # the note after the last block
    expect_true(startsWith(blocks[[length(blocks)]][1], "Note. n = 32."))
  }
  # at every width in between as well
  for (width in 40:130) expect_lte(max(nchar(printed_at(tab, width), type = "width")), width)
  wide <- printed_at(tab, 200)
  expect_length(Filter(function(b) startsWith(b[1], "Term "), printed_blocks(wide)), 1)
  narrow <- printed_at(tab, 40)
  expect_length(Filter(function(b) startsWith(b[1], "Term "), printed_blocks(narrow)), 4)
})

test_that("a column in the data's units has one number of decimals, set by its median row", {
  cases <- list(list(x = c(5, 0.05, 0.02), shown = c("5.0000", "0.0500", "0.0200")),
                list(x = c(5, 0.5, 0.002), shown = c("5.000", "0.500", "0.002")),
                list(x = c(-1234.5, 12.25, NA), shown = c("-1234.500", "12.250", "")))
  for (case in cases) {
    expect_identical(sorvat:::column_text(case$x, NULL, NULL, TRUE, 3, FALSE), case$shown)
  }
  # b's standard error counts in the scale of its row (without it the median
  # row, 0.015, would take four decimals), and the bounds follow
  expect_identical(sorvat:::column_text(c(0.01, 0.02), c(-0.5, 0), c(0.52, 0.04), TRUE, 3, FALSE,
                                        scale = c(0.3, 0.01)),
                   c("0.010 [-0.500, 0.520]", "0.020 [0.000, 0.040]"))
  expect_identical(sorvat:::column_text(c(0.01, 0.02), NULL, NULL, TRUE, 3, FALSE),
                   c("0.0100", "0.0200"))
})
