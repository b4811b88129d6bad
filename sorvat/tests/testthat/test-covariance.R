# The covariance algebra, seen through the two routines that use it.

test_that("worked parameter rows give their implied covariance matrices", {
  cases <- list(
    list(k = 1, theta = c(2, 1, 3), vech = c(13, 6, 3)),
    list(k = 2, theta = c(1, 2, 1, 1, 0.5, 1), vech = c(8, 2, 2.5, 1, 0.5, 1)),
    # positive diagonal, but Sigma_x itself is not positive definite
    list(k = 2, theta = c(1, 1, 1, 1, 2, 1), vech = NULL),
    # the implied variance of y is -1
    list(k = 2, theta = c(1, -1, 1, 1, 2, 1), vech = NULL)
  )
  for (case in cases) {
    draws <- matrix(case$theta, 1)
    expect_identical(screen_lm(draws, case$k), !is.null(case$vech))
    expected <- if (is.null(case$vech)) rep(NaN, length(case$theta)) else case$vech
    expect_identical(vech_sigma_lm(draws, case$k), matrix(expected, 1))
  }
})

test_that("non-positive or missing variances make a draw inadmissible", {
  good <- c(1, 2, 1, 1, 0.5, 1)
  for (index in c(3, 4, 6)) {
    for (value in c(0, -1, NaN, NA)) {
      theta <- good
      theta[index] <- value
      expect_false(screen_lm(matrix(theta, 1), 2))
      expect_true(all(is.nan(vech_sigma_lm(matrix(theta, 1), 2))))
    }
  }
})

test_that("elements beyond the parameter row are ignored", {
  draws <- rbind(c(1, 2, 1, 1, 0.5, 1), c(1, 1, 1, 1, 2, 1))
  wide <- cbind(draws, 99, -5)
  expect_identical(vech_sigma_lm(wide, 2), vech_sigma_lm(draws, 2))
  expect_identical(screen_lm(wide, 2), screen_lm(draws, 2))
})

test_that("short parameter rows and k = 0 fail before any admissibility test", {
  subvec <- "Row::subvec(): indices out of bounds or incorrectly used"
  element <- "Mat::operator(): index out of bounds"
  cases <- list(
    list(k = 0, width = 3, message = subvec),
    list(k = 2, width = 1, message = subvec),
    list(k = 2, width = 2, message = element),
    list(k = 2, width = 3, message = subvec),
    list(k = 2, width = 4, message = element),
    list(k = 2, width = 5, message = element),
    list(k = 3, width = 9, message = element)
  )
  for (case in cases) {
    # sigma^2 = -1 would make the row inadmissible, were it long enough
    draws <- matrix(-1, 2, case$width)
    expect_native_error(screen_lm(draws, case$k), "std::out_of_range", case$message)
    expect_native_error(vech_sigma_lm(draws, case$k), "std::out_of_range", case$message)
  }
})
