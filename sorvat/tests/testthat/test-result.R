# The labels table, the vocabulary of kinds and the table of bounds worked
# out once.

test_that("statistics are chosen by kind and term, so no regressor name collides", {
  d <- transform(mtcars, rsq = wt, betastar = hp, gdw = qsec)
  res <- suppressWarnings(mc_standardized(mpg ~ rsq + betastar + gdw, data = d, draws = 1000,
                                          seed = 1, level = 0.95))
  plain <- suppressWarnings(mc_standardized(mpg ~ wt + hp + qsec, data = mtcars, draws = 1000,
                                            seed = 1, level = 0.95))
  expect_equal(unname(res$draws), unname(plain$draws))
  # the publication table finds every statistic of every regressor
  tab <- mc_table(res)
  expect_equal(tab$coefficients$betastar, unname(coef(plain)[1:3]))
  expect_equal(tab$coefficients$pcorsq, unname(coef(plain)[8:10]))
  # "rsq" is R-squared; the regressor is its backticked name
  expect_identical(rownames(confint(res, "rsq")), "rsq")
  expect_identical(rownames(confint(res, "`rsq`")),
                   c("betastar `rsq`", "spcor `rsq`", "pcorsq `rsq`"))
  # a derived result finds the slopes by their labels, not by pasted names
  expect_equal(unname(mc_differences(res)$draws), unname(mc_differences(plain)$draws))
  dom <- suppressWarnings(mc_dominance(plain))
  expect_identical(rownames(confint(dom, "gdw")), paste("gdw", c("wt", "hp", "qsec")))
  expect_identical(rownames(confint(dom, "general dominance")), rownames(confint(dom, "gdw")))
  expect_length(rownames(confint(dom, "cdw")), 9)
  # every result class names clashing regressors alike, in backticks
  clashing <- paste0("`", c("rsq", "betastar", "gdw"), "`")
  rw <- suppressWarnings(mc_relative_weights(res))
  expect_identical(rownames(confint(rw, "rw")), paste("rw", clashing))
  expect_identical(rownames(confint(rw, "RW difference"))[1], "rw `rsq` - rw `betastar`")
  clash_dom <- suppressWarnings(mc_dominance(res))
  expect_identical(rownames(confint(clash_dom, "GDW")), paste("gdw", clashing))
  expect_identical(rownames(confint(clash_dom, "cdw"))[1:3], paste("cdw(1)", clashing))
  expect_identical(rownames(confint(clash_dom, "gdw difference"))[1], "gdw `rsq` - gdw `betastar`")
  expect_identical(rownames(confint(mc_differences(res)))[1], "betastar `rsq` - betastar `betastar`")
})

test_that("one vocabulary: aliases choose the same statistics everywhere", {
  res <- mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 1000, seed = 1, level = 0.95)
  aliases <- list(betastar = c("beta*", "standardized slope"), spcor = c("sr", "semipartial"),
                  pcorsq = c("pr2", "squared partial correlation"), rsq = c("R-squared", "r2"))
  for (kind in names(aliases)) for (alias in aliases[[kind]]) {
    expect_identical(rownames(confint(res, alias)), rownames(confint(res, kind)), label = alias)
  }
  expect_identical(as.data.frame(res)$group, tidy(res)$group)
  # the table's sr2 is the square of the semipartial correlation: its
  # interval is that of the squared draws, as mc_table() reports it
  sr2 <- confint(res, "sr2")
  expect_identical(rownames(sr2), c("sr2 wt", "sr2 hp"))
  squares <- res$draws[, c("spcor wt", "spcor hp")]^2
  expect_equal(unname(sr2), unname(t(apply(squares, 2, stats::quantile, c(0.025, 0.975)))),
               tolerance = 1e-12)
  tab <- mc_table(res)
  expect_identical(unname(sr2[, 1]), tab$coefficients$sr2.low)
  expect_identical(unname(sr2[, 2]), tab$coefficients$sr2.high)
  expect_identical(confint(res, "sr2 hp"), sr2["sr2 hp", , drop = FALSE])
  expect_identical(rownames(confint(res, c("beta*", "sr2 wt", "pr2"))),
                   c("betastar wt", "betastar hp", "sr2 wt", "pcorsq wt", "pcorsq hp"))
  expect_error(confint(mc_differences(res), "sr2"), "`parm` must name", fixed = TRUE)
  expect_identical(sorvat:::kind_words(c("betastar", "cdw(2)", "new kind")),
                   c("standardized slope", "conditional dominance, size 2", "new kind"))
})

test_that("a kind's size is held by the vocabulary, not read off its code", {
  vocabulary <- sorvat:::kinds
  sized <- names(vocabulary)[!vapply(vocabulary, function(k) is.null(k$size), logical(1))]
  # conditional dominance at every size dominance analysis serves
  expect_identical(sized, paste0("cdw(", seq_len(sorvatkernels::max_dominance_groups()), ")"))
  for (code in sized) {
    expect_identical(sorvat:::base_kind(code), vocabulary[[code]]$of)
    expect_identical(sorvat:::kind_words(code), vocabulary[[code]]$words)
  }
  expect_identical(sorvat:::kind_size(c("cdw(3)", "cdw", "betastar")), c(3L, NA, NA))
  expect_identical(sorvat:::size_suffix(c("cdw(3)", "rsq")), c("(3)", ""))
  # a code the vocabulary does not know is its own kind, brackets and all
  expect_identical(sorvat:::base_kind(c("betastar(2)", "new kind")), c("betastar(2)", "new kind"))
  expect_identical(sorvat:::kind_words("betastar(2)"), "betastar(2)")
  expect_identical(sorvat:::resolve_kind(c("CDW(2)")), "cdw(2)")
  expect_true(is.na(sorvat:::resolve_kind("betastar(2)")))
  # the publication table and the plots print the size from the vocabulary
  dom <- mc_dominance(mc_standardized(mpg ~ wt + hp + qsec, data = mtcars, draws = 300, seed = 1))
  expect_identical(unname(sorvat:::kind_symbol("cdw(2)", "text")), "CDW(2)")
  expect_identical(sorvat:::panel_heading_forms("cdw(2)"),
                   c("conditional dominance, size 2", "CDW(2)"))
  expect_identical(rownames(confint(dom, "CDW(2)")), paste("cdw(2)", c("wt", "hp", "qsec")))
})

test_that("the table of bounds is worked out once and is what confint() gives", {
  res <- mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 2000, seed = 1,
                         level = c(0.9, 0.95))
  for (level in c(0.9, 0.95, 0.8)) {
    probs <- c((1 - level) / 2, (1 + level) / 2)
    expected <- t(apply(res$draws, 2, stats::quantile, probs, type = 7))
    expect_equal(unname(confint(res, level = level)), unname(expected), tolerance = 1e-12)
  }
  expect_equal(unname(res$table[, 2]), unname(apply(res$draws, 2, stats::sd)), tolerance = 1e-12)
})

test_that("derived results share their parent's half-vectors instead of copying them", {
  skip_if_not(capabilities("profmem"))
  res <- mc_standardized(mpg ~ wt + hp + qsec, data = mtcars, draws = 2000, seed = 1,
                         level = 0.95)
  copied <- utils::capture.output({
    tracemem(res$vech)
    derived <- list(mc_differences(res), mc_delta_rsq(res), mc_relative_weights(res))
    untracemem(res$vech)
  })
  expect_length(grep("tracemem[", copied, fixed = TRUE), 0)
  for (d in derived) expect_identical(d$vech, res$vech)
  # and the standardized statistics of the draws, the first result's own
  expect_identical(unname(res$statistics$draws), unname(res$draws))
  copied <- utils::capture.output({
    tracemem(res$statistics$draws)
    derived <- list(mc_differences(res), mc_relative_weights(res))
    glanced <- glance(derived[[2]])
    untracemem(res$statistics$draws)
  })
  expect_length(grep("tracemem[", copied, fixed = TRUE), 0)
  expect_identical(derived[[1]]$statistics, res$statistics)
  expect_identical(glanced[c("r.squared.conf.low", "r.squared.conf.high")],
                   glance(res)[c("r.squared.conf.low", "r.squared.conf.high")])
})

test_that("an estimate outside the narrowest of several intervals is warned about", {
  # the sample R-squared of this fit lies above its 50% interval and inside its 95% one
  fit <- stats::lm(mpg ~ wt * hp, data = mtcars)
  res <- suppressWarnings(mc_standardized(fit, draws = 2000, seed = 2, level = c(0.5, 0.95)))
  narrow <- confint(res, "rsq", level = 0.5)
  wide <- confint(res, "rsq", level = 0.95)
  expect_true(coef(res)[["rsq"]] > narrow[, 2] && coef(res)[["rsq"]] < wide[, 2])
  expect_warning(mc_standardized(fit, draws = 2000, seed = 2, level = c(0.95, 0.5)),
                 "the estimate of rsq lies outside its own 50% interval", fixed = TRUE)
})
