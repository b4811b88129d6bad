# Every kernel's main and error paths under gctorture(): the same results,
# the same errors. A value that the compiled code failed to protect would be
# collected early and show up here as a different result or a crash.

torture_calls <- list(
  quote(sample_admissible_vech(matrix(c(0.1, -0.2, 0.3, 0, 0.1, -0.1), 6, 2), diag(6),
                               c(1, 2, 1, 1, 0.5, 1), 2)),
  quote(sample_admissible_vech(matrix(c(0.1, -0.2, 0.3, 0, 0.1, -0.1), 6, 2), diag(6),
                               c(1, 2, -1, 1, 0.5, 1), 2, lanes = 2)),
  quote(sample_admissible_vech(matrix(0, 5, 2), diag(6), c(1, 2, 1, 1, 0.5, 1), 2)),
  quote(delta_rsq(rbind(c(1, 0.5, 0.3, 1, 0.2, 1), NaN), 3, list(1, 2, 1:2))),
  quote(delta_rsq(matrix(1, 2, 6), 3, list(5))),
  quote(standardized_statistics(rbind(c(1, 0.5, 0.3, 1, 0.2, 1), NaN), 3)),
  quote(standardized_statistics(matrix(1, 2, 6), 1))
)

run_all <- function() {
  lapply(torture_calls, function(call) {
    tryCatch(eval(call), error = function(e) c(class(e), conditionMessage(e)))
  })
}

test_that("kernels give the same results under gctorture", {
  skip_on_cran()
  plain <- run_all()
  gctorture(TRUE)
  tortured <- run_all()
  gctorture(FALSE)
  expect_identical(tortured, plain)
})
