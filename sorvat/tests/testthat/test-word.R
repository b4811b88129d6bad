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
  text <- gsub("<[^>]+>", "", xml)
  # the entities XML writes for the characters of the cells and the note
  for (entity in names(xml_entities)) text <- gsub(entity, xml_entities[[entity]], text, fixed = TRUE)
  text
}
xml_entities <- c("&amp;" = "&", "&lt;" = "<", "&gt;" = ">", "&quot;" = "\"", "&apos;" = "'")

test_that("the Word document holds the terms, headings, cells, caption and note", {
  skip_if_not_installed("flextable")
  for (case in list(list(tab = mc_table(res), digits = 3),
                    list(tab = mc_table(res, level = 0.9,
                                        blocks = list(weight = "wt", engine = c("hp", "qsec"))),
                         digits = 4))) {
    path <- tempfile(fileext = ".docx")
    expect_identical(mc_table_docx(case$tab, path, digits = case$digits), path)
    text <- docx_text(path)
    shown <- format(case$tab, digits = case$digits)
    strings <- c(names(shown), unlist(shown), sorvat:::table_caption(case$tab),
                 paste("Note.", sorvat:::table_note(case$tab)))
    strings <- strings[nzchar(strings)]
    found <- vapply(strings, grepl, NA, x = text, fixed = TRUE)
    expect_true(all(found), label = paste("missing:", paste(strings[!found], collapse = "; ")))
    # each formatted cell of the coefficients once, in the order of the rows
    at <- vapply(shown[seq_len(nrow(case$tab$coefficients)), "Term"], regexpr, 0, text = text,
                 fixed = TRUE)
    expect_false(is.unsorted(at))
  }
  expect_match(sorvat:::table_note(mc_table(res)), "HC4")
})

test_that("mc_table_docx() refuses what it cannot write, naming the argument", {
  tab <- mc_table(res)
  cases <- list(
    list(args = list(res, tempfile(fileext = ".docx")), message = "`x` must be a result of mc_table"),
    list(args = list(tab, 3), message = "`path` must be a single file name ending in .docx"),
    list(args = list(tab, tempfile(fileext = ".pdf")), message = "`path` must be"),
    list(args = list(tab, c("a.docx", "b.docx")), message = "`path` must be"),
    list(args = list(tab, file.path(tempfile(), "no", "t.docx")), message = "existing folder"))
  for (case in cases) expect_error(do.call(mc_table_docx, case$args), case$message)
  expect_error(sorvat:::require_suggested("surelynotapackage", "mc_table_docx()"),
               "mc_table_docx\\(\\) needs the surelynotapackage package.*install.packages")
})

test_that("gof_map gives glance()'s columns labels and formats that modelsummary shows", {
  skip_if_not_installed("modelsummary")
  expect_named(gof_map, c("raw", "clean", "fmt"))
  expect_true(all(setdiff(names(glance(res)), "nimp") %in% gof_map$raw))
  expect_true("nimp" %in% gof_map$raw)
  table <- modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
                                      statistic = "conf.int", gof_map = gof_map,
                                      output = "data.frame")
  model <- table[table$part == "gof", ]
  glanced <- glance(res)
  expect_identical(model$term, gof_map$clean[gof_map$raw %in% names(glanced)[!is.na(glanced)]])
  # no 15-digit numbers, and each at the decimals gof_map gives it
  expect_false(any(grepl("[0-9]\\.[0-9]{6,}", unlist(table))))
  for (i in seq_len(nrow(model))) {
    row <- gof_map[gof_map$clean == model$term[i], ]
    value <- glanced[[row$raw]]
    expected <- if (is.numeric(value)) formatC(value, format = "f", digits = row$fmt) else value
    expect_identical(trimws(model$MC[i]), expected, label = model$term[i])
  }
  # the rows of a regressor's statistics are told apart by their group
  mc <- table[table$part == "estimates" & nzchar(trimws(table$MC)) & table$statistic == "estimate", ]
  expect_false(anyDuplicated(paste(mc$term, mc$group)) > 0)
  expect_setequal(unique(mc$group), c("betastar", "rsq", "spcor", "pcorsq"))
})
