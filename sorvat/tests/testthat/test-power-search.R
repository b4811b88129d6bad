# The sample-size search: refuses a target no n in range reaches, finds the
# n where the fitted curve meets the target, and plots what it found.

test_that("a target that no n in range reaches is refused with the value reached", {
  design <- design_regression(c(x1 = 0.1), rsq = 0.01)
  expect_error(mc_sample_size(design, power = 0.9, range = c(20, 60), replications = 100,
                              draws = 200, seed = 1),
               "no n in `range` reaches power = 0.9: at the largest, n = 60, the power is 0\\.")
  expect_error(mc_sample_size(design, width = 0.01, range = c(20, 60), replications = 100,
                              draws = 200, seed = 1), "no n in `range` reaches width = 0.01")
  expect_error(mc_sample_size(design, power = 1.2), "`power` must be one number")
  expect_error(mc_sample_size(design, power = 0.8, width = 0.2), "give one target")
  expect_error(mc_sample_size(design, power = 0.8, range = c(2, 50)), "below what")
  # a target the smallest n already passes gives an extrapolated n, said so
  strong <- design_regression(c(x1 = 0.3))
  expect_warning(found <- mc_sample_size(strong, power = 0.3, range = c(80, 200),
                                         replications = 100, draws = 200, seed = 1),
                 "below the range searched \\(80 to 200\\)")
  expect_lt(found$n, 80)
})

test_that("the search finds the n of an expected width near its closed form", {
  # normal theory: the width of a slope's interval shrinks as 1 / sqrt(n)
  design <- design_regression(c(x1 = 0.3, x2 = 0.2))
  found <- mc_sample_size(design, width = 0.25, statistic = "betastar x1",
                          range = c(40, 600), replications = 400, draws = 300, seed = 2,
                          type = "normal")
  expect_s3_class(found, "mc_sample_size")
  widths <- found$plan$table
  # the widths seen on each side of the answer
  expect_true(all(widths$width[widths$n < 0.8 * found$n] > 0.25))
  expect_true(all(widths$width[widths$n > 1.2 * found$n] < 0.25))
  expect_true(found$interval[1] <= found$n && found$n <= found$interval[2] + 1)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(found)
  expect_identical(drawn$n, found$n)
  expect_equal(nrow(drawn$points), nrow(found$plan$table))
  curve <- plot(found$plan, what = "width")
  expect_equal(curve$value, widths$width)
  expect_equal(curve$upper - curve$value, stats::qnorm(0.975) * widths$width_se)
})
