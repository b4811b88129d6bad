# Output for documents: the publication table as a Word file, read back from
# the document's XML, and the model rows of a modelsummary table.

fit <- stats::lm(mpg ~ wt + hp + qsec, data = mtcars)
res <- mc_standardized(fit, draws = 2000, seed = 3, level = 0.95)

# The text of a .docx file's body, its runs joined.
docx_text <- function(path) {
  folder <- tempfile("docx")
  utils::unzip(path, files = "word/document.xml", exdir = folder)
  xml <- paste(readLines(file.path(folder, "word", "document.xml"), warn = FALSE,
                         encoding = "UTF-8"), collapse = "")
  # the indentation between tags is not text
  xml <- gsub(">[[:space:]]+<", "><", xml)
  # the zero-width spaces at which long terms may break are not text
  text <- gsub("\u200b", "", gsub("<[^>]+>", "", xml), fixed = TRUE)
  # the entities XML writes for the characters of the cells and the note
  for (entity in names(xml_entities)) text <- gsub(entity, xml_entities[[entity]], text, fixed = TRUE)
  text
}
xml_entities <- c("&amp;" = "&", "&lt;" = "<", "&gt;" = ">", "&quot;" = "\"", "&apos;" = "'")

test_that("the Word document holds the terms, headings, cells, caption and note", {
  skip_if_not_installed("flextable")
  paths <- mc_paths(list(wt ~ hp, mpg ~ wt + hp), data = mtcars, draws = 500, seed = 1)
  cases <- list(list(tab = mc_table(res), digits = 3),
                list(tab = mc_table(res, level = 0.9,
                                    blocks = list(weight = "wt", engine = c("hp", "qsec"))),
                     digits = 4),
                list(tab = mc_table(suppressWarnings(mc_dominance(res))), digits = 3),
                list(tab = mc_table(paths), digits = 2))
  for (case in cases) {
    path <- tempfile(fileext = ".docx")
    expect_identical(mc_table_docx(case$tab, path, digits = case$digits), path)
    text <- docx_text(path)
    shown <- format(case$tab, digits = case$digits, format = "word")
    strings <- c(names(shown), unlist(shown), case$tab$caption,
                 paste("Note.", sorvat:::table_note(case$tab, "word", case$digits)))
    strings <- strings[nzchar(strings)]
    # a cell as it is, or with its interval on the line below its estimate
    found <- vapply(strings, grepl, NA, x = text, fixed = TRUE) |
      vapply(sub(" [", "[", strings, fixed = TRUE), grepl, NA, x = text, fixed = TRUE)
    expect_true(all(found), label = paste("missing:", paste(strings[!found], collapse = "; ")))
    # the rows in their order, after the headings (the caption names the terms too)
    # (spaces aside: an interval may stand on the line below its estimate)
    body <- gsub(" ", "", substring(text, regexpr(names(shown)[ncol(shown)], text, fixed = TRUE)))
    rows <- gsub(" ", "", do.call(paste0, shown))
    # each found after the one before (a direct effect repeats a slope)
    for (row in rows) {
      at <- regexpr(row, body, fixed = TRUE)
      expect_true(at > 0, label = row)
      body <- substring(body, at + nchar(row))
    }
  }
  # one call for a result: the same document as from its table
  direct <- tempfile(fileext = ".docx")
  mc_table_docx(paths, direct, digits = 2, level = 0.9)
  expect_identical(docx_text(direct), {
    from_table <- tempfile(fileext = ".docx")
    mc_table_docx(mc_table(paths, level = 0.9), from_table, digits = 2)
    docx_text(from_table)
  })
  expect_match(sorvat:::table_note(mc_table(res), "word"), "HC4")
})

# The page and table geometry of a .docx file, in twips: the page's width
# and orientation, its left and right margins, the widths of the table's
# grid columns, and the font sizes used (in half points).
docx_geometry <- function(path) {
  folder <- tempfile("docx")
  utils::unzip(path, files = "word/document.xml", exdir = folder)
  xml <- paste(readLines(file.path(folder, "word", "document.xml"), warn = FALSE,
                         encoding = "UTF-8"), collapse = "")
  attribute <- function(tag, name) {
    found <- regmatches(xml, gregexpr(paste0("<w:", tag, "[^>]*>"), xml))[[1]]
    as.numeric(sub(paste0('.*w:', name, '="([0-9]+)".*'), "\\1", found))
  }
  orient <- regmatches(xml, regexpr('w:orient="[a-z]+"', xml))
  list(page = attribute("pgSz", "w"), orient = sub('.*"(.*)"', "\\1", orient),
       margins = c(attribute("pgMar", "left"), attribute("pgMar", "right")),
       columns = attribute("gridCol", "w"), sizes = attribute("sz", "val"),
       text = gsub("\u200b", "", gsub("<[^>]+>", "", xml), fixed = TRUE))
}

test_that("a table of 12 regressors with long names fits its page, at 8 pt or more", {
  skip_if_not_installed("flextable")
  set.seed(1)
  names <- c("household_income_thousands", "years.of.formal.education", "age_at_first_interview",
             "number_of_children_in_household", "hours.worked.per.week",
             "distance_to_nearest_city_km", "self_rated_health_score", "monthly.rent.or.mortgage",
             "commute.time.minutes", "neighbourhood_deprivation_index",
             "trust_in_institutions_scale", "x")
  X <- matrix(stats::rnorm(300 * 12), 300, dimnames = list(NULL, names))
  d <- data.frame(X)
  d$y <- drop(X %*% seq(0.3, -0.2, length.out = 12)) + stats::rnorm(300)
  wide <- suppressWarnings(mc_standardized(y ~ ., data = d, draws = 1000, seed = 1))
  for (tab in list(mc_table(wide), mc_table(res))) {
    path <- tempfile(fileext = ".docx")
    mc_table_docx(tab, path)
    geometry <- docx_geometry(path)
    text_width <- geometry$page - sum(geometry$margins)
    expect_length(geometry$columns, 6)
    expect_lte(sum(geometry$columns), text_width)
    # the page is turned only for a table wider than the upright text width
    # (A4 is 11909 twips wide, 16834 long)
    expect_identical(geometry$orient == "landscape", geometry$page > 16000)
    expect_true(all(geometry$sizes >= 16))
    # every term is there, whole once its break points are taken out
    expect_true(all(vapply(tab$coefficients$term, grepl, NA, x = geometry$text, fixed = TRUE)))
  }
})

test_that("the layout is upright where it fits, then smaller, then on its side", {
  page <- list(widths = c(portrait = 6.3, landscape = 9.7))
  shown <- data.frame(Term = c("a", "b"), `b [95% CI]` = c("1.000 [0.5, 2]", "x"),
                      check.names = FALSE)
  # natural widths: 1 inch for the terms, and per other column the width at
  # each size, two thirds of it with intervals under their estimates
  widths_at <- function(one_line) {
    function(form, size) {
      below <- any(grepl("\n", c(names(form), unlist(form)), fixed = TRUE))
      c(1, one_line[[as.character(size)]] * if (below) 2 / 3 else 1)
    }
  }
  cases <- list(
    list(one_line = c(`10` = 5, `9` = 4.5, `8` = 4), size = 10, orient = "portrait", below = FALSE),
    list(one_line = c(`10` = 6, `9` = 5.2, `8` = 4.6), size = 10, orient = "portrait", below = TRUE),
    list(one_line = c(`10` = 8.5, `9` = 7.9, `8` = 7.6), size = 9, orient = "portrait", below = TRUE),
    list(one_line = c(`10` = 8.7, `9` = 8.5, `8` = 8.2), size = 10, orient = "landscape",
         below = FALSE),
    list(one_line = c(`10` = 30, `9` = 28, `8` = 26), size = 8, orient = "landscape", below = TRUE))
  for (case in cases) {
    fit <- sorvat:::fit_docx_layout(shown, page, widths_at(case$one_line))
    label <- paste(case$one_line, collapse = " ")
    expect_identical(fit$size, case$size, label = label)
    expect_identical(fit$orient, case$orient, label = label)
    expect_identical(grepl("\n", names(fit$shown)[2], fixed = TRUE), case$below, label = label)
    expect_lte(sum(fit$widths), page$widths[[fit$orient]] * (1 + 1e-12))
  }
  # nothing fits: the narrowest layout takes the width on its side exactly
  expect_equal(sum(fit$widths), 9.7)
  # a long term is capped at a quarter of the text width and may break at
  # its dots and underscores
  long <- data.frame(Term = "a.very_long.term", b = "1")
  fit <- sorvat:::fit_docx_layout(long, page, function(form, size) c(3, 1))
  expect_identical(fit$orient, "portrait")
  expect_equal(fit$widths[1], 0.25 * 6.3)
  expect_identical(fit$shown$Term, "a.\u200bvery_\u200blong.\u200bterm")
})

test_that("mc_table_docx() refuses what it cannot write, naming the argument", {
  tab <- mc_table(res)
  cases <- list(
    list(args = list(fit, tempfile(fileext = ".docx")),
         message = "`x` must be a result of mc_table() or a result it takes, not a lm"),
    list(args = list(tab, tempfile(fileext = ".docx"), level = 0.9),
         message = "`...` are passed to mc_table() for a result; `x` is a table already"),
    list(args = list(tab, 3), message = "`path` must be a single file name ending in .docx"),
    list(args = list(tab, tempfile(fileext = ".pdf")), message = "`path` must be"),
    list(args = list(tab, c("a.docx", "b.docx")), message = "`path` must be"),
    list(args = list(tab, file.path(tempfile(), "no", "t.docx")), message = "existing folder"),
    list(args = list(tab, tempfile(fileext = ".docx"), page = "a5"),
         message = "`page` must be one of \"a4\", \"letter\", not \"a5\"."),
    list(args = list(tab, tempfile(fileext = ".docx"), font = ""),
         message = "`font` must be the name of a font, a single string"),
    list(args = list(tab, tempfile(fileext = ".docx"), digits = 0), message = "`digits` must be"),
    list(args = list(res, tempfile(fileext = ".docx"), level = 2), message = "`level` must be"))
  for (case in cases) expect_error(do.call(mc_table_docx, case$args), case$message, fixed = TRUE)
  expect_error(sorvat:::require_suggested("surelynotapackage", "mc_table_docx()"),
               "mc_table_docx\\(\\) needs the surelynotapackage package.*install.packages")
})

test_that("the page is A4 or US Letter, by the argument, the option or R's paper size", {
  skip_if_not_installed("flextable")
  tab <- mc_table(res)
  page_of <- function(...) {
    path <- tempfile(fileext = ".docx")
    mc_table_docx(tab, path, ...)
    geometry <- docx_geometry(path)
    c(geometry$page, geometry$margins)
  }
  # in twips: A4 is 8.27 inches wide, Letter 8.5; margins of 1 inch
  expect_identical(page_of(page = "a4"), c(11909, 1440, 1440))
  expect_identical(page_of(page = "letter"), c(12240, 1440, 1440))
  cases <- list(list(options = list(papersize = "letter", sorvat.page = NULL), page = 12240),
                list(options = list(papersize = "a4", sorvat.page = NULL), page = 11909),
                list(options = list(papersize = "letter", sorvat.page = "a4"), page = 11909),
                list(options = list(papersize = "a4", sorvat.page = "letter"), page = 12240))
  for (case in cases) {
    old <- options(case$options)
    page <- page_of()[1]
    options(old)
    expect_identical(page, case$page, label = paste(unlist(case$options), collapse = " "))
  }
})

test_that("the font is one every Word installation has, or the user's", {
  skip_if_not_installed("flextable")
  fonts_of <- function(...) {
    path <- tempfile(fileext = ".docx")
    mc_table_docx(mc_table(res), path, ...)
    xml <- paste(readLines(unzip(path, "word/document.xml", exdir = tempfile()), warn = FALSE),
                 collapse = "")
    unique(regmatches(xml, gregexpr('w:ascii="[^"]*"', xml))[[1]])
  }
  expect_identical(fonts_of(), 'w:ascii="Times New Roman"')
  expect_identical(fonts_of(font = "Calibri"), 'w:ascii="Calibri"')
  old <- options(sorvat.font = "Arial")
  on.exit(options(old))
  expect_identical(fonts_of(), 'w:ascii="Arial"')
})

test_that("gof_map shows the rows a paper prints, the diagnostic ones on request", {
  skip_if_not_installed("modelsummary")
  expect_named(gof_map, c("raw", "clean", "fmt", "omit"))
  expect_true(all(setdiff(names(glance(res)), "nimp") %in% gof_map$raw))
  expect_true("nimp" %in% gof_map$raw)
  glanced <- glance(res)
  for (diagnostics in c(FALSE, TRUE)) {
    map <- if (diagnostics) transform(gof_map, omit = FALSE) else gof_map
    table <- modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
                                        statistic = "conf.int", gof_map = map,
                                        group_map = group_map, output = "data.frame")
    model <- table[table$part == "gof", ]
    shown <- map$raw %in% names(glanced)[!is.na(glanced)] & !map$omit
    expect_identical(model$term, map$clean[shown])
    # no 15-digit numbers, and each at the decimals gof_map gives it
    expect_false(any(grepl("[0-9]\\.[0-9]{6,}", unlist(table))))
    for (i in seq_len(nrow(model))) {
      row <- map[map$clean == model$term[i], ]
      value <- glanced[[row$raw]]
      expected <- if (is.numeric(value)) formatC(value, format = "f", digits = row$fmt) else value
      expect_identical(trimws(model$MC[i]), expected, label = model$term[i])
    }
  }
  expect_identical(gof_map$clean[!gof_map$omit], c("n", "R\u00b2", "Adjusted R\u00b2"))
  # the rows of a regressor's statistics are told apart by their readable group
  mc <- table[table$part == "estimates" & nzchar(trimws(table$MC)) & table$statistic == "estimate", ]
  expect_false(anyDuplicated(paste(mc$term, mc$group)) > 0)
  expect_setequal(unique(mc$group), c("\u03b2", "R\u00b2", "sr", "pr\u00b2"))
  ols <- table[table$part == "estimates" & nzchar(trimws(table$OLS)) & table$statistic == "estimate", ]
  expect_identical(unique(ols$group), "b")
  expect_identical(ols$term, names(stats::coef(fit)))
  # a name for every kind a result holds
  dom <- suppressWarnings(mc_dominance(res))
  expect_true(all(c(res$labels$kind, dom$labels$kind, "delta rsq", "indirect") %in% names(group_map)))
})

test_that("a section's heading spans its row in Word and widens no column", {
  skip_if_not_installed("flextable")
  dom <- mc_table(suppressWarnings(mc_dominance(res)))
  shown <- format(dom, format = "word")
  headings <- attr(shown, "headings")
  expect_length(headings, 1)
  # the widths are those of the rows without the heading
  without <- shown[-headings, ]
  attr(without, "headings") <- NULL
  expect_equal(sorvat:::docx_widths(shown, 10, "Times New Roman"),
               sorvat:::docx_widths(without, 10, "Times New Roman"))
  path <- tempfile(fileext = ".docx")
  mc_table_docx(dom, path)
  xml <- paste(readLines(unzip(path, "word/document.xml", exdir = tempfile()), warn = FALSE),
               collapse = "")
  # one cell spanning the five columns holds the heading
  expect_match(xml, '<w:gridSpan w:val="5"/>', fixed = TRUE)
})

test_that("a result by group is written as each group's table, then the differences", {
  skip_if_not_installed("flextable")
  grouped <- mc_standardized(mpg ~ wt + hp, data = mtcars, group = "am", draws = 500, seed = 1)
  tab <- mc_table(grouped)
  path <- tempfile(fileext = ".docx")
  expect_identical(mc_table_docx(grouped, path), path)
  text <- docx_text(path)
  captions <- c(paste0("am = ", names(tab$groups), ": ", vapply(tab$groups, `[[`, "", "caption")),
                "Differences between the groups of am")
  at <- vapply(captions, regexpr, 0, text = text, fixed = TRUE)
  expect_true(all(at > 0) && !is.unsorted(at), label = paste(captions, collapse = " / "))
  # every difference with its interval, by the table's rule for numbers
  d <- tab$differences
  bounded <- sorvat:::bounded_kind(d$kind)
  for (i in seq_len(nrow(d))) {
    cell <- sorvat:::format_interval(d$estimate[i], d$conf.low[i], d$conf.high[i], 3)
    if (bounded[i]) cell <- gsub("(^|[[ ])(-?)0[.]", "\\1\\2.", cell)
    expect_true(grepl(cell, text, fixed = TRUE), label = cell)
  }
})
