# The rule for numbers: decimals, the limits a value lies beyond, values in
# the data's units, counts.

test_that("statistics free of units have the decimals asked for, limits beyond them", {
  cases <- list(
    list(x = c(0.5, 1.4e-6, 0.9), shown = c("0.500", "<0.001", "0.900")),
    list(x = c(-0.00049, 0.0005, -0.0006, 0), shown = c(">-0.001", "0.001", "-0.001", "0.000")),
    list(x = c(0.99951, -0.99951, 0.9994, 1, -1.018),
         shown = c(">0.999", "<-0.999", "0.999", "1.000", "-1.018")),
    list(x = c(10.295, 1.004, 8.312, 12.222), shown = c("10.295", "1.004", "8.312", "12.222")),
    list(x = c(1.77e-4, 4e-6, 0.020029), shown = c("<0.001", "<0.001", "0.020")))
  for (case in cases) {
    expect_identical(sorvat:::format_numbers(case$x, 3), case$shown)
    expect_length(misread(case$shown, case$x), 0)
  }
  expect_identical(sorvat:::format_numbers(c(0.00004, 0.99996, 0.123456), 4),
                   c("<0.0001", ">0.9999", "0.1235"))
  expect_identical(sorvat:::format_numbers(c(NA, Inf, -0.5), 3), c("NA", "Inf", "-0.500"))
})

test_that("values in the data's units keep the significant digits of the row", {
  cases <- list(
    # the larger of estimate and standard error sets the decimals, at least 3
    list(x = c(-0.0318, 0.0141, -0.0600, -0.0035), shown = c("-0.0318", "0.0141", "-0.0600",
                                                             "-0.0035")),
    list(x = c(-3.878, 0.9, -5.647, -2.109), shown = c("-3.878", "0.900", "-5.647", "-2.109")),
    list(x = c(0.00021, 1e-5, 3.2e-9, 0.0004), shown = c("0.000210", "0.000010", "<0.000001",
                                                         "0.000400")),
    # bounds of 1 are no limit in units
    list(x = c(0.99996, 0.1), shown = c("1.000", "0.100")))
  for (case in cases) {
    expect_identical(sorvat:::format_numbers(case$x, 3, units = TRUE), case$shown)
    expect_length(misread(case$shown, case$x, units = TRUE), 0)
  }
  # scientific from a million up, and below eight decimals' worth
  expect_identical(sorvat:::format_numbers(c(2.5e6, 1e5), 3, units = TRUE),
                   c("2.50e+06", "1.00e+05"))
  expect_identical(sorvat:::format_numbers(c(2e-12, 1e-13), 3, units = TRUE),
                   c("2.00e-12", "1.00e-13"))
  # an interval's estimate sets the decimals of its bounds
  expect_identical(sorvat:::format_interval(-0.0318, -0.0600, -0.0035, 3, units = TRUE),
                   "-0.0318 [-0.0600, -0.0035]")
  expect_identical(sorvat:::format_interval(0.000177, 0.000004, 0.020029, 3),
                   "<0.001 [<0.001, 0.020]")
})

test_that("the kinds in units are those the vocabulary marks", {
  expect_identical(sorvat:::kind_in_units(c("betastar", "function", "cdw(2)", "rsq", "unknown")),
                   c(FALSE, TRUE, FALSE, FALSE, FALSE))
})

test_that("counts have thousands separators, in print and in the table alike", {
  expect_identical(sorvat:::count_text(c(32, 20000, 1e10)), c("32", "20,000", "10,000,000,000"))
  R <- stats::cor(mtcars[, c("mpg", "wt", "hp")])
  r <- mc_standardized(R, n = 123456, draws = 1000, seed = 1)
  expect_true(any(grepl("n = 123,456", capture.output(print(r)), fixed = TRUE)))
  expect_match(sorvat:::table_note(mc_table(r)), "n = 123,456", fixed = TRUE)
})

test_that("a path model's effects in the data's units print as values in units", {
  d <- data.frame(x = mtcars$wt * 1000, m = mtcars$hp, y = mtcars$mpg)
  raw <- mc_paths(list(m ~ x, y ~ m + x), data = d, scale = "raw", draws = 1000, seed = 1)
  units <- sorvat:::statistics_in_units(raw)
  effects <- raw$labels$kind %in% c("indirect", "total indirect", "direct", "total")
  expect_true(any(effects))
  expect_identical(units, effects)
  # slopes of mpg per pound are about 0.005: shown with their significant digits
  shown <- capture.output(print(raw))
  line <- shown[startsWith(shown, rownames(raw$labels)[which(raw$labels$kind == "total")[1]])]
  expect_length(line, 1)
  numbers <- strsplit(trimws(sub("^.*[a-z)] ", "", line)), " +")[[1]]
  expect_false(any(grepl("<", numbers, fixed = TRUE)))
  standardized <- mc_paths(list(m ~ x, y ~ m + x), data = d, draws = 1000, seed = 1)
  expect_false(any(sorvat:::statistics_in_units(standardized)))
})

test_that("the number rule's edges: eight decimals, the row's reference, the interval's estimate", {
  # eight decimals are the most in fixed notation: 1.23e-6 takes exactly
  # eight for three significant digits, 1.23e-7 would take nine
  expect_identical(sorvat:::format_numbers(c(1.234e-6, 5e-7), 3, units = TRUE),
                   c("0.00000123", "0.00000050"))
  expect_identical(sorvat:::format_numbers(c(1.234e-7, 5e-8), 3, units = TRUE),
                   c("1.23e-07", "5.00e-08"))
  # the larger of estimate and standard error sets the row's decimals, not
  # the estimate alone, and no later value of the row
  expect_identical(sorvat:::format_numbers(c(0.0123, 5.6), 3, units = TRUE), c("0.012", "5.600"))
  expect_identical(sorvat:::format_numbers(c(0.0123, 0.0456, 800), 3, units = TRUE),
                   c("0.0123", "0.0456", "800.0000"))
  # an interval's bounds take the decimals of its estimate, however wide
  expect_identical(sorvat:::format_interval(0.00123, -0.5, 0.5, 3, units = TRUE),
                   "0.00123 [-0.50000, 0.50000]")
  expect_identical(sorvat:::format_interval(123.4, 0.002, 250, 3, units = TRUE),
                   "123.400 [0.002, 250.000]")
})
