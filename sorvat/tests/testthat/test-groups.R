# Groups: each group's result against the same call on that group's rows,
# the differences against the separate results, the groups' draws
# independent, and the errors.

group_cases <- list(
  cars = list(formula = mpg ~ wt + hp, data = mtcars, group = "am", reference = NULL,
              type = "hc4", minuend = "1"),
  iris = list(formula = Sepal.Length ~ Petal.Length + Sepal.Width, data = iris,
              group = "Species", reference = "versicolor", type = "normal",
              minuend = c("setosa", "virginica")),
  vector = list(formula = mpg ~ wt + qsec, data = mtcars, group = factor(mtcars$cyl),
                reference = NULL, type = "hc3", minuend = c("6", "8", "8"))
)

rows_of_group <- function(case, level) {
  group <- if (is.character(case$group)) case$data[[case$group]] else case$group
  case$data[group == level, , drop = FALSE]
}

test_that("each group's result is mc_standardized() on its rows with its seed", {
  for (name in names(group_cases)) {
    case <- group_cases[[name]]
    res <- suppressWarnings(mc_standardized(case$formula, data = case$data, group = case$group,
                                            reference = case$reference, type = case$type,
                                            draws = 1000, seed = 3, level = c(0.9, 0.95)))
    for (level in res$levels) {
      rows <- rows_of_group(case, level)
      alone <- suppressWarnings(mc_standardized(case$formula, data = rows, type = case$type,
                                                draws = 1000, seed = res$seeds[[level]],
                                                level = c(0.9, 0.95)))
      expect_equal(res$groups[[level]]$table, alone$table, tolerance = 1e-12, info = name)
      # the estimates are those of the group's own fit, whatever the seed
      fit <- lm(case$formula, data = rows)
      x <- model.matrix(fit)[, -1]
      expected <- coef(fit)[-1] * apply(x, 2, sd) / sd(model.response(model.frame(fit)))
      expect_equal(unname(res$groups[[level]]$coefficients[paste("betastar", names(expected))]),
                   unname(expected), tolerance = 1e-12, info = name)
    }
    expect_equal(unname(res$pairs[, "minuend"]), case$minuend, info = name)
    # each difference is its minuend's estimate less its subtrahend's
    for (i in seq_len(nrow(res$pairs))) {
      a <- res$groups[[res$pairs[i, "minuend"]]]
      b <- res$groups[[res$pairs[i, "subtrahend"]]]
      label <- paste(res$pairs[i, "minuend"], "-", res$pairs[i, "subtrahend"])
      rows <- res$labels$group == label
      expect_equal(unname(res$coefficients[rows]),
                   unname(a$coefficients[res$labels$statistic[rows]] -
                            b$coefficients[res$labels$statistic[rows]]),
                   tolerance = 1e-12, info = name)
      j <- res$labels$statistic[rows][1]
      expect_equal(unname(confint(res, paste0(label, ": ", j), level = 0.8)[1, ]),
                   unname(sorvat:::draw_quantiles(a$draws[, j, drop = FALSE] -
                                                    b$draws[, j, drop = FALSE],
                                                  c(0.1, 0.9))[1, ]),
                   tolerance = 1e-12, info = name)
    }
  }
})

test_that("the groups draw independently, and the whole result comes again from its seed", {
  # two groups holding the same rows: equal estimates, independent draws
  twice <- rbind(mtcars, mtcars)
  twice$copy <- rep(c("first", "second"), each = nrow(mtcars))
  res <- mc_standardized(mpg ~ wt + hp, data = twice, group = "copy", type = "normal",
                         draws = 4000, seed = 9)
  expect_true(all(res$coefficients[res$labels$comparison == "difference"] == 0))
  j <- "betastar wt"
  difference <- res$difference_draws[, paste("second - first:", j)]
  expect_equal(sd(difference), sqrt(2) * sd(res$groups$first$draws[, j]), tolerance = 0.06)
  expect_lt(abs(cor(res$groups$first$draws[, j], res$groups$second$draws[, j])), 0.06)
  expect_identical(res$table,
                   mc_standardized(mpg ~ wt + hp, data = twice, group = "copy", type = "normal",
                                   draws = 4000, seed = 9)$table)
  # without a seed, the groups' seeds come from the session's stream
  set.seed(5)
  first <- mc_standardized(mpg ~ wt + hp, data = twice, group = "copy", draws = 500)
  set.seed(5)
  expect_identical(mc_standardized(mpg ~ wt + hp, data = twice, group = "copy",
                                   draws = 500)$seeds, first$seeds)
  expect_false(anyDuplicated(first$seeds) > 0)
})

test_that("a path model by group is mc_paths() on each group's rows", {
  set.seed(4)
  n <- 240
  d <- data.frame(x = rnorm(n), g = rep(c("a", "b", "c"), n / 3))
  d$m <- ifelse(d$g == "a", 0.5, 0.2) * d$x + rnorm(n)
  d$y <- 0.4 * d$m + 0.1 * d$x + rnorm(n) * (1 + abs(d$x)) / 2
  res <- mc_paths(list(m ~ x, y ~ m + x), data = d, group = "g", reference = "b",
                  draws = 1000, seed = 2)
  expect_equal(unname(res$pairs[, "minuend"]), c("a", "c"))
  for (level in res$levels) {
    alone <- mc_paths(list(m ~ x, y ~ m + x), data = d[d$g == level, ], draws = 1000,
                      seed = res$seeds[[level]])
    expect_equal(res$groups[[level]]$table, alone$table, tolerance = 1e-12)
  }
  indirect <- "a - b: indirect x -> m -> y"
  expect_equal(res$coefficients[[indirect]],
               res$groups$a$coefficients[["indirect x -> m -> y"]] -
                 res$groups$b$coefficients[["indirect x -> m -> y"]], tolerance = 1e-12)
})

test_that("tidy, glance, the table and the plot show every group", {
  res <- mc_standardized(mpg ~ wt + hp, data = mtcars, group = "am", type = "normal",
                         draws = 1000, seed = 1)
  tidied <- tidy(res, conf.int = TRUE)
  expect_equal(tidied$estimate, unname(coef(res)))
  expect_equal(unique(tidied$group), c("0", "1", "1 - 0"))
  expect_equal(tidied[tidied$group == "1", "conf.low"],
               unname(confint(res$groups[["1"]])[, 1]), tolerance = 1e-12)
  glanced <- glance(res)
  expect_equal(glanced$nobs, as.vector(table(mtcars$am)))
  expect_equal(glanced$r.squared[2], summary(lm(mpg ~ wt + hp, mtcars[mtcars$am == 1, ]))$r.squared,
               tolerance = 1e-12)
  tab <- as.data.frame(mc_table(res))
  expect_equal(tab[tab$group == "0", -1], `rownames<-`(
    setNames(as.data.frame(mc_table(res$groups[["0"]])), names(tab)[-1]), NULL))
  pdf(NULL)
  drawn <- plot(res)
  dev.off()
  expect_equal(drawn$estimate, unname(coef(res)[c("0: betastar wt", "0: betastar hp",
                                                 "1: betastar wt", "1: betastar hp")]))
  expect_output(print(res), "Differences between groups")
})

test_that("bad groups are refused, naming the group and the variable", {
  d <- mtcars
  d$g <- rep(c("a", "b"), 16)
  few <- d
  few$g <- c(rep("a", 3), rep("b", 29))
  flat <- d
  flat$hp[flat$g == "b"] <- 100
  with_na <- d
  with_na$g[5] <- NA
  cases <- list(
    list(data = d, group = "nope", message = "`group` = \"nope\" is not a column of `data`"),
    list(data = d, group = quote(cyl), message = "its name in quotes, group = \"cyl\""),
    list(data = d, group = rep("a", 32), message = "at least two groups; it is constant"),
    list(data = with_na, group = "g", message = "is missing in 1 rows \\(the first: 5\\)"),
    list(data = d, group = 1:3, message = "a value for each of its 32 rows"),
    list(data = few, group = "g", message = "in group \"a\": .*at least k \\+ 2 = 4"),
    list(data = flat, group = "g", message = "in group \"b\" the variable `hp` has one value"),
    list(data = d, group = "g", reference = "c", message = "`reference` must be NULL"),
    list(data = d, group = NULL, reference = "a", message = "`reference` needs `group`")
  )
  for (case in cases) {
    call <- bquote(mc_standardized(mpg ~ wt + hp, data = .(case$data), group = .(case$group),
                                   reference = .(case$reference), draws = 100, seed = 1))
    expect_error(eval(call), case$message, info = case$message)
  }
  expect_error(mc_paths(list(wt ~ hp, mpg ~ wt + hp), data = flat, group = "g", draws = 100),
               "in group \"b\" the variable `hp` has one value")
})

test_that("the groups' standardized slopes equal lavaan's multi-group std.all", {
  skip_if_not_installed("lavaan")
  res <- mc_standardized(Sepal.Length ~ Petal.Length + Sepal.Width, data = iris,
                         group = "Species", draws = 400, seed = 1)
  fit <- lavaan::sem("Sepal.Length ~ Petal.Length + Sepal.Width", data = iris,
                     group = "Species")
  std <- lavaan::standardizedSolution(fit)
  std <- std[std$op == "~", ]
  groups <- lavaan::lavInspect(fit, "group.label")
  expect_equal(unname(res$coefficients[paste0(groups[std$group], ": betastar ", std$rhs)]),
               std$est.std, tolerance = 1e-12)
})
