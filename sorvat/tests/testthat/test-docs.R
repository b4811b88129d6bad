# The documentation against the code: the columns the help pages promise
# are those of the outputs they describe, and the modelsummary calls of the
# help pages, vignettes and README run.

fit <- stats::lm(mpg ~ wt + hp, data = mtcars)
res <- mc_standardized(fit, draws = 1000, seed = 1)
tab <- mc_table(res)

# The Rd source of help page `topic` of the installed package, one string
# with its runs of white space made single spaces.
rd_source <- function(topic) {
  text <- paste(as.character(tools::Rd_db("sorvat")[[paste0(topic, ".Rd")]]), collapse = "")
  gsub("[[:space:]]+", " ", text)
}

# The plain names in \code{} between the first `from` and the next `to`
# (both fixed text) of `text`.
code_names <- function(text, from, to) {
  start <- regexpr(from, text, fixed = TRUE)
  stopifnot(start > 0)
  rest <- substring(text, start)
  end <- regexpr(to, rest, fixed = TRUE)
  part <- if (end > 0) substr(rest, 1, end - 1) else rest
  codes <- regmatches(part, gregexpr("\\\\code\\{[^{}]*\\}", part))[[1]]
  codes <- sub("^\\\\code\\{(.*)\\}$", "\\1", codes)
  unique(codes[grepl("^[.]?[A-Za-z][A-Za-z0-9._]*$", codes)])
}

test_that("the columns the help pages promise are the outputs' columns, all of them", {
  methods <- rd_source("mc_methods")
  table <- rd_source("mc_table")
  pooled <- mc_standardized(lapply(1:2, function(i) {
    stats::lm(mpg ~ wt + hp, data = mtcars[-i, ])
  }), draws = 1000, seed = 1)
  cases <- list(
    list(what = "tidy()", names = code_names(methods, "\\code{tidy()} gives a row",
                                             "\\code{glance()} gives"),
         output = tidy(res, conf.int = TRUE),
         # the arguments and what the paragraph says is absent
         other = c("conf.int", "conf.level", "statistic", "p.value", "modelsummary")),
    list(what = "glance()", names = code_names(methods, "\\code{glance()} gives one row",
                                               "\\code{plot()} takes"),
         output = glance(pooled), other = c("conf.level", "missing", "NA")),
    list(what = "as.data.frame() of a result",
         names = code_names(methods, "\\code{as.data.frame()} the", ") first"),
         output = as.data.frame(res)[1:2], other = character(0)),
    list(what = "as.data.frame() of a table",
         names = code_names(table, "\\code{as.data.frame()} (one row per", ")."),
         output = as.data.frame(tab), other = "b"),
    list(what = "the model rows of a table",
         names = code_names(table, "\\code{model} (a data frame", ")"),
         output = tab$model, other = "model"),
    list(what = "the parts of a table",
         names = code_names(table, "An object of class", "It has methods"),
         output = unclass(tab),
         # the columns of its parts, checked above and below
         other = c("mc_table", "NULL", "NA", "section", "term", "printed", "kind", "units", "b", "se",
                   "betastar", "sr2", "pcorsq", ".low", ".high", "estimate", "code", "interval",
                   "group", "conf.low", "conf.high", "std.error", "missing", "rows", "dropped",
                   "imputations", "variables", "patterns", "auxiliary", "effective_n")))
  for (case in cases) {
    promised <- setdiff(case$names, case$other)
    expect_true(all(promised %in% names(case$output)),
                label = paste0(case$what, " has no ",
                               paste(setdiff(promised, names(case$output)), collapse = ", ")))
    expect_true(all(names(case$output) %in% promised),
                label = paste0(case$what, "'s help does not name ",
                               paste(setdiff(names(case$output), promised), collapse = ", ")))
  }
  # the coefficients of a table: its columns, each statistic with its bounds
  said <- code_names(table, "\\code{coefficients} (a data frame", "\\code{columns}")
  expect_true(all(c(".low", ".high") %in% said))
  expect_true(all(unique(sub("[.](low|high)$", "", names(tab$coefficients))) %in% said))
  expect_identical(names(tab$columns), intersect(code_names(table, "\\code{columns} (a data frame",
                                                            "\\code{model}"), names(tab$columns)))
  expect_true(all(names(tab$facts) %in% code_names(table, "\\code{facts}", "\\code{scale}")))
})

test_that("the column the vignettes and README name for the kind of statistic is tidy()'s", {
  files <- c(list.files(test_path("..", "..", "vignettes"), pattern = "[.]Rmd$", full.names = TRUE),
             test_path("..", "..", "..", "README.md"))
  files <- files[file.exists(files)]
  skip_if(length(files) == 0, "the vignettes' sources are not beside the tests")
  text <- paste(unlist(lapply(files, readLines, warn = FALSE)), collapse = " ")
  named <- regmatches(text, gregexpr("in the column `[^`]+`", text))[[1]]
  expect_gt(length(named), 0)
  expect_true(all(sub("in the column `([^`]+)`", "\\1", named) %in% names(tidy(res))))
})

# Every call of modelsummary::modelsummary() in `text`, as written (Rd
# escapes undone), found by matching its parentheses.
modelsummary_calls <- function(text) {
  starts <- gregexpr("modelsummary::modelsummary(", text, fixed = TRUE)[[1]]
  if (starts[1] < 0) return(character(0))
  vapply(starts, function(at) {
    chars <- strsplit(substring(text, at), "")[[1]]
    depth <- cumsum((chars == "(") - (chars == ")"))
    end <- which(depth == 0 & chars == ")")[1]
    gsub("\\\\([%{}])", "\\1", paste(chars[seq_len(end)], collapse = ""))
  }, "")
}

test_that("every modelsummary call of the docs runs, its rows told apart by group", {
  skip_if_not_installed("modelsummary")
  sources <- vapply(c("mc_methods", "gof_map"), rd_source, "")
  docs <- c(list.files(test_path("..", "..", "vignettes"), pattern = "[.]Rmd$", full.names = TRUE),
            test_path("..", "..", "..", "README.md"))
  docs <- docs[file.exists(docs)]
  sources <- c(sources, vapply(docs, function(f) paste(readLines(f, warn = FALSE),
                                                       collapse = "\n"), ""))
  calls <- unique(unlist(lapply(sources, modelsummary_calls)))
  # a mention of the function itself, "modelsummary::modelsummary()", is no call
  calls <- calls[!grepl("\\(\\)$", calls)]
  expect_gte(length(calls), 2)
  for (call in calls) {
    expr <- parse(text = call)[[1]]
    expr$output <- "data.frame"
    shown <- eval(expr, list(fit = fit, res = res, gof_map = gof_map))
    estimates <- shown[shown$part == "estimates" & shown$statistic == "estimate", ]
    mc <- estimates[nzchar(trimws(estimates$MC)), ]
    expect_false(anyDuplicated(paste(mc$term, mc$group)) > 0, label = call)
  }
})

test_that("?sorvat names every function the package exports", {
  page <- rd_source("sorvat-package")
  own <- setdiff(getNamespaceExports("sorvat"), c("tidy", "glance"))
  # as roxygen links them: \link[=name]{name()} or \link{name}
  named <- vapply(own, function(name) {
    grepl(paste0("\\link[=", name, "]"), page, fixed = TRUE) ||
      grepl(paste0("\\link{", name, "}"), page, fixed = TRUE)
  }, NA)
  expect_true(all(named), label = paste("?sorvat does not name", paste(own[!named], collapse = ", ")))
})
