# Every routine's main and error paths under gctorture(): the same results,
# the same errors. A value that the native code failed to protect would be
# collected early and show up here as a different result or a crash.

torture_calls <- list(
  quote(screen_lm(rbind(c(1, 2, 1, 1, 0.5, 1), c(1, 1, 1, 1, 2, 1)), 2)),
  quote(screen_lm(matrix(1:6, 1), 2L)),
  quote(screen_lm(matrix(1, 1, 3), 0)),
  quote(screen_lm(1:3, 1)),
  quote(vech_sigma_lm(rbind(c(1, 2, 1, 1, 0.5, 1), c(1, 1, 1, 1, 2, 1)), 2)),
  quote(vech_sigma_lm(matrix(0, 0, 6), 2)),
  quote(vech_sigma_lm(matrix(1, 70000, 1), 360)),
  quote(vech_sigma_lm(data.frame(a = 1), 1)),
  quote(str_regression(rbind(c(1, 0.5, 0.3, 1, 0.2, 1), NaN, c(1, 0.5, 0.5, 1, 1, 1)), 3)),
  quote(str_regression(matrix(0, 0, 3), 2)),
  quote(str_regression(matrix(1, 2, 1), 1)),
  quote(str_regression(matrix(1, 2, 6), 0)),
  quote(str_regression(matrix(1, 2, 6), c(1, 2))),
  quote(native_quantile(c(10, 40, 20, 30), c(0, 0.25, 0.5, 1))),
  quote(native_quantile(numeric(0), c(0.5, 2))),
  quote(native_quantile(c(1, 2), 1.5)),
  quote(native_quantile(c(1, NA), 0.5)),
  quote(native_quantile(list(1), 0.5))
)

run_all <- function() {
  lapply(torture_calls, function(call) {
    tryCatch(suppressWarnings(eval(call)), error = function(e) c(class(e), conditionMessage(e)))
  })
}

test_that("native routines give the same results under gctorture", {
  skip_on_cran()
  capture.output({
    plain <- run_all()
    gctorture(TRUE)
    tortured <- run_all()
    gctorture(FALSE)
  }, type = "message")
  expect_identical(tortured, plain)
})
