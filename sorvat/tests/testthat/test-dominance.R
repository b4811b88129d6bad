# Dominance analysis and relative weights: the estimates against relaimpo,
# domir and dominanceanalysis, the draws against relaimpo on the draws'
# covariance matrices, the relations against their definitions, relative
# weights against Johnson's closed form.

dominance_models <- list(
  mtcars = list(formula = mpg ~ wt + hp + qsec + drat + disp, data = "mtcars"),
  swiss = list(formula = Fertility ~ Agriculture + Examination + Education + Catholic +
                 Infant.Mortality, data = "swiss"),
  factor = list(formula = Sepal.Length ~ Petal.Length + Species + Sepal.Width, data = "iris"),
  polynomial = list(formula = mpg ~ poly(hp, 2) + wt + factor(am), data = "mtcars")
)

# The plain (unadjusted) R-squared of each draw's covariance matrix, in
# base R.
draw_rsq <- function(res) {
  vapply(seq_len(nrow(res$vech)), function(i) {
    S <- unvech(res$vech[i, seq_len((res$k + 1) * (res$k + 2) / 2)], res$k + 1)
    drop(S[1, -1] %*% solve(S[-1, -1], S[-1, 1])) / S[1, 1]
  }, numeric(1))
}

# The fit with its data set named in the call, where dominanceanalysis looks
# for it.
fit_of <- function(model) {
  eval(bquote(stats::lm(.(model$formula), data = .(as.name(model$data)))))
}

dominance_of <- function(model, ...) {
  # the small samples make more than 5% of the candidates inadmissible, which
  # the sampler warns about; these tests are about what follows the draws
  res <- suppressWarnings(mc_standardized(fit_of(model), draws = 1000, seed = 7, level = 0.95))
  list(res = res, dom = mc_dominance(res, ...))
}

# The covariance matrix of draw i of a result, on the unit-variance scale,
# with the variable names.
draw_sigma <- function(res, i) {
  S <- unvech(res$vech[i, seq_len((res$k + 1) * (res$k + 2) / 2)], res$k + 1)
  dimnames(S) <- list(c(res$outcome, res$regressors), c(res$outcome, res$regressors))
  S
}

# Johnson's relative weights of a covariance matrix, outcome first.
johnson_weights <- function(S) {
  R <- stats::cov2cor(S)
  e <- eigen(R[-1, -1], symmetric = TRUE)
  root <- e$vectors %*% diag(sqrt(e$values)) %*% t(e$vectors)
  lambda <- solve(root, R[-1, 1])
  drop(root^2 %*% lambda^2)
}

test_that("general dominance weights are those of relaimpo and domir", {
  skip_if_not_installed("relaimpo")
  skip_if_not_installed("domir")
  for (name in names(dominance_models)) {
    model <- dominance_models[[name]]
    fit <- fit_of(model)
    dom <- dominance_of(model)$dom
    terms <- attr(stats::terms(fit), "term.labels")
    general <- coef(dom)[paste("gdw", terms)]
    lmg <- relaimpo::calc.relimp(fit, type = "lmg")@lmg
    expect_equal(unname(general), unname(lmg[terms]), tolerance = 1e-10, label = name)
    domin <- domir::domin(model$formula, stats::lm, list(summary, "r.squared"),
                          data = get(model$data))
    expect_equal(unname(general), unname(domin$General_Dominance[terms]), tolerance = 1e-10,
                 label = name)
    expect_equal(sum(general), summary(fit)$r.squared, tolerance = 1e-12, label = name)
  }
})

test_that("conditional dominance and the sample's relations are those of dominanceanalysis", {
  skip_if_not_installed("dominanceanalysis")
  skip_if_not_installed("domir")
  for (name in names(dominance_models)) {
    model <- dominance_models[[name]]
    fit <- fit_of(model)
    dom <- dominance_of(model)$dom
    terms <- attr(stats::terms(fit), "term.labels")
    g <- length(terms)
    da <- dominanceanalysis::dominanceAnalysis(fit)
    by_level <- da$contribution.by.level$r2
    domin <- domir::domin(model$formula, stats::lm, list(summary, "r.squared"),
                          data = get(model$data))
    for (s in seq_len(g)) {
      ours <- unname(coef(dom)[paste0("cdw(", s, ") ", terms)])
      expect_equal(ours, unname(unlist(by_level[s, terms])), tolerance = 1e-10,
                   label = paste(name, "size", s))
      expect_equal(ours, unname(domin$Conditional_Dominance[terms, s]), tolerance = 1e-10,
                   label = paste(name, "size", s))
    }
    # their complete and conditional dominance matrices: 1 where the row's term
    # dominates the column's, 0 where the column's does, 0.5 where neither
    relations <- dom$dominance
    for (kind in c("complete", "conditional")) {
      theirs <- da[[kind]]$r2
      rows <- relations[relations$kind == kind, ]
      theirs_pair <- theirs[cbind(rows$first, rows$second)]
      expected <- ifelse(theirs_pair == 1, rows$first,
                         ifelse(theirs_pair == 0, rows$second, "neither"))
      expect_identical(rows$sample, expected, label = paste(name, kind))
    }
  }
})

test_that("every draw's weights are relaimpo's on that draw and sum to its R-squared", {
  skip_if_not_installed("relaimpo")
  cases <- list(list(model = dominance_models$mtcars, by = "term"),
                list(model = dominance_models$factor, by = "term"),
                list(model = dominance_models$factor, by = "regressor"))
  for (case in cases) {
    both <- dominance_of(case$model, by = case$by)
    res <- both$res
    dom <- both$dom
    general <- dom$draws[, dom$labels$kind == "gdw", drop = FALSE]
    expect_equal(unname(rowSums(general)), draw_rsq(res), tolerance = 1e-10)
    groups <- if (case$by == "term") res$terms else {
      stats::setNames(as.list(seq_along(res$regressors)), res$regressors)
    }
    for (i in c(1, 250, 1000)) {
      S <- draw_sigma(res, i)
      lmg <- if (all(lengths(groups) == 1)) {
        relaimpo::calc.relimp(S, type = "lmg")@lmg
      } else {
        blocks <- lapply(groups, function(g) res$regressors[g])
        relaimpo::calc.relimp(S, type = "lmg", groups = blocks, groupnames = names(groups))@lmg
      }
      expect_equal(unname(general[i, ]), unname(lmg[names(groups)]), tolerance = 1e-10,
                   label = paste(case$by, "draw", i))
    }
  }
})

test_that("the shares of draws follow the definitions of each kind of dominance", {
  both <- dominance_of(dominance_models$mtcars)
  res <- both$res
  dom <- both$dom
  terms <- res$regressors
  g <- length(terms)
  draws <- dom$draws
  relations <- dom$dominance
  expect_equal(nrow(relations), 3 * choose(g, 2))
  # complete dominance of draw i in base R, from solve() on every subset
  rsq <- function(S, x) {
    if (length(x) == 0) 0 else drop(S[1, x] %*% solve(S[x, x], S[x, 1])) / S[1, 1]
  }
  complete_code <- function(S, a, b) {
    others <- setdiff(seq_len(g), c(a, b))
    diffs <- unlist(lapply(0:length(others), function(s) {
      subsets <- if (s == 0) list(integer(0)) else utils::combn(others, s, simplify = FALSE)
      vapply(subsets, function(t) rsq(S, c(t, a) + 1) - rsq(S, c(t, b) + 1), numeric(1))
    }))
    if (all(diffs > 0)) 1 else if (all(diffs < 0)) -1 else 0
  }
  checked <- 1:150
  for (row in seq_len(nrow(relations))) {
    r <- relations[row, ]
    a <- match(r$first, terms)
    b <- match(r$second, terms)
    code <- switch(r$kind,
      general = sign(draws[, paste("gdw", r$first)] - draws[, paste("gdw", r$second)]),
      conditional = {
        d <- draws[, paste0("cdw(", seq_len(g), ") ", r$first)] -
          draws[, paste0("cdw(", seq_len(g), ") ", r$second)]
        (rowSums(d > 0) == g) - (rowSums(d < 0) == g)
      },
      complete = NULL)
    if (is.null(code)) {
      code_some <- vapply(checked, function(i) complete_code(draw_sigma(res, i), a, b), numeric(1))
      # the shares of all draws cannot be checked one by one in R here; those
      # of the first 150 follow from the kernel's codes, which must agree
      kernel <- sorvatkernels::dominance_statistics(res$vech[checked, ], res$k + 1)$complete
      expect_identical(unname(kernel[, row %/% 3 + 1]), code_some)
      next
    }
    label <- paste(r$first, r$second, r$kind)
    expect_equal(r$share_first, mean(code == 1), label = label)
    expect_equal(r$share_second, mean(code == -1), label = label)
    expect_equal(r$share_first + r$share_second + r$share_neither, 1)
    observed <- c(r$first, "neither", r$second)[2 - switch(r$kind,
      general = sign(coef(dom)[[paste("gdw", r$first)]] - coef(dom)[[paste("gdw", r$second)]]),
      conditional = {
        d <- coef(dom)[paste0("cdw(", seq_len(g), ") ", r$first)] -
          coef(dom)[paste0("cdw(", seq_len(g), ") ", r$second)]
        (all(d > 0)) - (all(d < 0))
      })]
    expect_identical(r$sample, observed, label = label)
  }
  # complete dominance implies conditional, which implies general
  for (who in c("share_first", "share_second")) {
    share <- split(relations[[who]], relations$kind)
    expect_true(all(share$complete <= share$conditional + 1e-12))
    expect_true(all(share$conditional <= share$general + 1e-12))
  }
  reproduced <- ifelse(relations$sample == relations$first, relations$share_first,
                       ifelse(relations$sample == "neither", relations$share_neither,
                              relations$share_second))
  expect_equal(relations$reproducibility, reproduced)
})

test_that("differences of general weights are the differences of their draws", {
  dom <- dominance_of(dominance_models$swiss)$dom
  expect_identical(dom$draws[, "gdw Education - gdw Catholic"],
                   dom$draws[, "gdw Education"] - dom$draws[, "gdw Catholic"])
  expect_identical(coef(dom)[["gdw Agriculture - gdw Examination"]],
                   coef(dom)[["gdw Agriculture"]] - coef(dom)[["gdw Examination"]])
  plain <- mc_dominance(dominance_of(dominance_models$swiss)$res, differences = FALSE)
  expect_false(any(grepl(" - ", names(coef(plain)))))
  expect_identical(plain$draws, dom$draws[, names(coef(plain))])
})

test_that("relative weights are Johnson's closed form, in the sample and every draw", {
  for (name in c("mtcars", "swiss", "factor")) {
    res <- suppressWarnings(mc_standardized(fit_of(dominance_models[[name]]), draws = 500,
                                            seed = 3, level = 0.9))
    rw <- mc_relative_weights(res)
    k <- res$k
    names_rw <- paste("rw", res$regressors)
    S <- res$sigma
    expect_equal(unname(coef(rw)[names_rw]), unname(johnson_weights(S)), tolerance = 1e-10,
                 label = name)
    expect_equal(sum(coef(rw)[names_rw]), summary(fit_of(dominance_models[[name]]))$r.squared,
                 tolerance = 1e-10)
    for (i in c(1, 500)) {
      expect_equal(unname(rw$draws[i, names_rw]), unname(johnson_weights(draw_sigma(res, i))),
                   tolerance = 1e-10, label = paste(name, "draw", i))
    }
    expect_equal(unname(rowSums(rw$draws[, names_rw])), draw_rsq(res),
                 tolerance = 1e-10)
    pairs <- utils::combn(k, 2)
    j <- ncol(pairs)
    difference <- paste(names_rw[pairs[1, j]], "-", names_rw[pairs[2, j]])
    expect_identical(rw$draws[, difference],
                     rw$draws[, names_rw[pairs[1, j]]] - rw$draws[, names_rw[pairs[2, j]]])
    expect_identical(coef(rw)[[difference]],
                     coef(rw)[[names_rw[pairs[1, j]]]] - coef(rw)[[names_rw[pairs[2, j]]]])
  }
  expect_equal(ncol(mc_relative_weights(res, differences = FALSE)$draws), res$k)
})

# Whether the regular expressions `patterns` match `text` one after another.
matches_in_order <- function(patterns, text) {
  for (pattern in patterns) {
    at <- regexpr(pattern, text, perl = TRUE)
    if (at < 0) return(FALSE)
    text <- substring(text, at + attr(at, "match.length"))
  }
  TRUE
}

printed_at <- function(x, width) {
  old <- options(width = width)
  on.exit(options(old))
  capture.output(print(x))
}

test_that("the pairs' table prints at any width with the pair in every block", {
  dom <- dominance_of(dominance_models$swiss)$dom
  relations <- dom$dominance
  labels <- paste(relations$first, relations$second, relations$kind)
  for (width in c(40, 80, 200)) {
    printed <- printed_at(dom, width)
    intro <- grep("^Dominance between pairs", printed)
    pairs <- printed[-seq_len(intro + match("", printed[-seq_len(intro)]))]
    expect_true(all(nchar(pairs) <= width), label = paste("lines fit width", width))
    blank <- pairs == ""
    blocks <- split(pairs[!blank], cumsum(blank)[!blank])
    heads <- vapply(blocks, `[`, "", 1)
    expect_true(all(grepl("^first +second", heads)), label = paste("labelled at", width))
    for (column in c("sample", "P first", "P second", "P neither", "reproduced")) {
      expect_length(grep(column, heads, fixed = TRUE), 1)
    }
    for (b in blocks) {
      # every pair in order; a label wrapped over lines has the row's cells
      # after its first line
      text <- paste(b[-1], collapse = " ")
      words <- strsplit(labels, " ")
      patterns <- vapply(words, paste, "", collapse = "\\s+(?:\\S+\\s+){0,3}?")
      expect_true(matches_in_order(patterns, text), label = paste("every pair in order at", width))
    }
  }
  wide <- printed_at(dom, 200)
  expect_true(any(grepl(paste("Agriculture +Examination +complete +neither +",
                              formatC(relations$share_first[1], format = "f", digits = 3)), wide)))
})

test_that("the results work with the methods and print the relations", {
  both <- dominance_of(dominance_models$factor)
  dom <- both$dom
  expect_s3_class(dom, c("mc_dominance", "mc_standardized"), exact = TRUE)
  printed <- capture.output(print(dom))
  expect_true(any(grepl("^Monte Carlo intervals for dominance analysis", printed)))
  expect_true(any(grepl("reproduced", printed)))
  expect_true(any(grepl("Petal.Length +Species +complete +Petal.Length", printed)))
  expect_identical(rownames(confint(dom, "Species")),
                   c("gdw Species", paste0("cdw(", 1:3, ") Species")))
  tidied <- tidy(dom)
  expect_identical(tidied$estimate, unname(coef(dom)))
  expect_identical(nrow(as.data.frame(summary(dom)$coefficients)), length(coef(dom)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_setequal(plot(dom)$statistic, names(coef(dom)))
  # a derived result serves as well: its half-vectors are the same draws
  again <- mc_dominance(mc_relative_weights(both$res))
  expect_identical(again$draws, dom$draws)
})

test_that("bad arguments are refused before any work", {
  res <- dominance_of(dominance_models$mtcars)$res
  expect_error(mc_dominance(lm(mpg ~ wt, data = mtcars)),
               "`res` must be a result of mc_standardized()", fixed = TRUE)
  expect_error(mc_relative_weights(list()), "`res` must be a result", fixed = TRUE)
  expect_error(mc_dominance(res, by = "column"),
               "`by` must be one of \"term\", \"regressor\", not \"column\".", fixed = TRUE)
  expect_error(mc_dominance(res, differences = NA), "`differences` must be TRUE or FALSE",
               fixed = TRUE)
  expect_error(mc_relative_weights(res, differences = "yes"), "`differences` must be TRUE or FALSE",
               fixed = TRUE)
  one <- mc_standardized(lm(mpg ~ wt, data = mtcars), draws = 1000, seed = 1, level = 0.9)
  expect_error(mc_dominance(one),
               "dominance analysis compares at least two terms; the model has 1.", fixed = TRUE)
  set.seed(17)
  z <- matrix(stats::rnorm(200 * 18), 200)
  colnames(z) <- c("y", paste0("x", 1:17))
  many <- mc_standardized(stats::cov(z), n = 200, outcome = "y", draws = 1000, seed = 1,
                          level = 0.9)
  expect_error(mc_dominance(many),
               "the model has 17 terms; dominance analysis serves at most 16", fixed = TRUE)
})

test_that("exchangeable regressors dominate neither way, whatever the rounding", {
  # x1 and x3 have the same correlations with y, with x2 and x4 and with each
  # other; their general weights differ by rounding alone (4e-17)
  a <- 0.4
  S <- matrix(c(1, a, 0.1542, a, 0.1811,
                a, 1, 0.2, 0.27, 0.1,
                0.1542, 0.2, 1, 0.2, 0.15,
                a, 0.27, 0.2, 1, 0.1,
                0.1811, 0.1, 0.15, 0.1, 1), 5,
              dimnames = rep(list(c("y", "x1", "x2", "x3", "x4")), 2))
  sample <- sorvatkernels::dominance_statistics(matrix(sorvat:::vech(S), 1), 5,
                                                list(1, 2, 3, 4))
  expect_lt(abs(sample$general[1, 1] - sample$general[1, 3]), 1e-15)
  # (x1, x3) is the second pair; exact twins dominate neither way
  expect_identical(sample$conditionally[1, 2], 0)
  expect_identical(sample$complete[1, 2], 0)
  # at level 0.5 the estimates of pcorsq x2 and of x2's conditional dominance
  # lie outside their intervals, with warnings
  res <- mc_standardized(S, n = 200, draws = 500, seed = 1, level = 0.8)
  pair <- mc_dominance(res)$dominance
  pair <- pair[pair$first == "x1" & pair$second == "x3", ]
  expect_identical(pair$sample, rep("neither", 3))
})
