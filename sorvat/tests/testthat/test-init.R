# The entry frame: argument conversion, error conditions, argument integrity.

k2_rows <- rbind(c(1, 2, 1, 1, 0.5, 1), c(1, 1, 1, 1, 2, 1))

test_that("integer and logical matrices give the same results as doubles", {
  ints <- matrix(c(2L, 1L, 3L, 1L, 0L, 3L), 2, byrow = TRUE)
  logicals <- matrix(c(TRUE, TRUE, TRUE, FALSE, NA, TRUE), 1)
  for (m in list(ints, logicals)) {
    doubles <- matrix(as.double(m), nrow(m))
    expect_identical(vech_sigma_lm(m, 1), vech_sigma_lm(doubles, 1))
    expect_identical(screen_lm(m, 1), screen_lm(doubles, 1))
  }
  expect_identical(screen_lm(matrix(as.raw(c(2, 1, 3)), 1), 1), TRUE)
  expect_warning(cplx <- screen_lm(matrix(complex(real = c(2, 1, 3), imaginary = 9), 1), 1),
                 "imaginary parts discarded")
  expect_identical(cplx, TRUE)
})

test_that("the matrix rule refuses what is not a numeric matrix", {
  cases <- list(
    list(arg = c(1, 2, 3), class = "Rcpp::not_a_matrix", message = "Not a matrix."),
    list(arg = data.frame(a = 1), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=list; target=double]."),
    list(arg = matrix("1", 1, 3), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(arg = NULL, class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=NULL; target=double].")
  )
  for (case in cases) {
    for (routine in list(screen_lm, vech_sigma_lm, str_regression)) {
      expect_native_error(routine(case$arg, 1), case$class, case$message)
    }
  }
})

# The count a double becomes: truncated toward zero to 64 bits, the low 32
# bits kept; NaN, infinities and magnitudes of 2^63 or more give 0.
count_of_double <- function(x) {
  if (is.na(x) || abs(x) >= 2^63) return(0)
  t <- trunc(x)
  t - floor(t / 2^32) * 2^32 # exact for |t| < 2^53, and 2^63 - 2^10 keeps 0 low bits
}

# ((k + 2)(k + 1) mod 2^32) / 2, in exact pieces of 16 bits.
q_of_k <- function(k) {
  mod32 <- function(x) x - floor(x / 2^32) * 2^32
  times_mod32 <- function(a, b) { # a, b < 2^32
    a_hi <- floor(a / 2^16); a_lo <- a - a_hi * 2^16
    b_hi <- floor(b / 2^16); b_lo <- b - b_hi * 2^16
    mod32(mod32(mod32(a_hi * b_lo + a_lo * b_hi) * 2^16) + a_lo * b_lo)
  }
  times_mod32(mod32(k + 2), mod32(k + 1)) / 2
}

test_that("the scalar rule truncates, wraps and never warns", {
  # The column count of an empty result shows the k that the entry point read.
  values <- list(2L, 2, TRUE, 2.9, -0.5, -1, NA, NaN, Inf, -Inf, 4294967296, 4294967298,
                 3, as.raw(1), 1e10, -1e10, 1e300, -2^63, 2^63, 2^62 + 2^40 + 5, 2^53 + 2)
  for (value in values) {
    k <- count_of_double(as.numeric(value))
    expect_silent(res <- vech_sigma_lm(matrix(0, 0, 6), value))
    expect_identical(dim(res), c(0L, as.integer(q_of_k(k))), label = format(value))
  }
  expect_identical(count_of_double(-1), 4294967295)
  expect_identical(count_of_double(1e10), 1410065408)
  # -1 becomes 4294967295, which a row cannot serve.
  expect_native_error(vech_sigma_lm(k2_rows, -1), "std::out_of_range",
                      "Row::subvec(): indices out of bounds or incorrectly used")
})

test_that("the scalar rule refuses anything but a single number", {
  cases <- list(
    list(k = c(1, 2), message = "Expecting a single value: [extent=2]."),
    list(k = NULL, message = "Expecting a single value: [extent=0]."),
    list(k = numeric(0), message = "Expecting a single value: [extent=0]."),
    list(k = "2", message = "Not compatible with requested type: [type=character; target=double]."),
    list(k = list(2), message = "Not compatible with requested type: [type=list; target=double].")
  )
  for (case in cases) {
    expect_native_error(screen_lm(k2_rows, case$k), "Rcpp::not_compatible", case$message)
  }
})

test_that("when both arguments are invalid the error names the first", {
  expect_native_error(screen_lm(1:3, "a"), "Rcpp::not_a_matrix", "Not a matrix.")
  expect_native_error(native_quantile(list(1), "a"), "Rcpp::not_compatible",
                      "Not compatible with requested type: [type=list; target=double].")
})

test_that("results have the documented types and shapes", {
  v <- vech_sigma_lm(k2_rows, 2)
  expect_type(v, "double")
  expect_identical(attributes(v), list(dim = c(2L, 6L)))
  expect_identical(attributes(vech_sigma_lm(matrix(0, 0, 6), 2)), list(dim = c(0L, 6L)))
  s <- screen_lm(k2_rows, 2)
  expect_identical(attributes(s), NULL)
  expect_type(s, "logical")
  expect_identical(attributes(native_quantile(matrix(1:4, 2), 0.5)), NULL)
})

test_that("arguments are unchanged after successful and failed calls", {
  draws <- k2_rows
  draws[2, 3] <- NA
  k <- 2
  keep <- list(draws = draws + 0, k = k + 0)
  vech_sigma_lm(draws, k)
  screen_lm(draws, k)
  condition_of(vech_sigma_lm(draws[, 1:4], k))
  condition_of(screen_lm(draws[, 1:4], k))
  expect_identical(list(draws = draws, k = k), keep)

  data <- c(3, 1, 2)
  data_copy <- data + 0
  native_quantile(data, c(0.5, 0.1))
  condition_of(native_quantile(data, c(0.5, 2)))
  expect_identical(data, data_copy)

  vech <- rbind(c(1, 0.5, 0.3, 1, 0.2, 1), NaN)
  vech_copy <- vech + 0
  str_regression(vech, 3)
  condition_of(str_regression(vech, 4))
  expect_identical(vech, vech_copy)
})

# Address-space limits and AddressSanitizer's shadow memory do not mix.
under_sanitizer <- function() {
  grepl("asan|lsan|ubsan", Sys.getenv("LD_PRELOAD")) || nzchar(Sys.getenv("ASAN_OPTIONS"))
}

test_that("huge scalars fail at once, before any allocation of their size", {
  skip_on_os("windows")
  skip_if(under_sanitizer(), "address-space limits do not work under AddressSanitizer")
  # A child R under a 6 GiB address-space limit: allocating the tens of
  # gigabytes these calls would otherwise ask for would fail with bad_alloc.
  script <- tempfile(fileext = ".R")
  # the child finds the package where these tests found it, whatever its library
  libraries <- unique(c(dirname(find.package("sorvat")), .libPaths()))
  writeLines(c(
    paste0(".libPaths(", paste(deparse(libraries), collapse = ""), ")"),
    "library(sorvat)",
    "msg <- function(expr) tryCatch({ expr; 'no error' }, error = conditionMessage)",
    "f <- sorvat:::native_vech_sigma_lm; g <- sorvat:::native_str_regression",
    "cat(msg(f(matrix(1, 1, 10), 2147483647)), '\\n', sep = '')",
    "cat(msg(f(matrix(1, 1, 10), 1e10)), '\\n', sep = '')",
    "cat(msg(f(matrix(1, 1, 65537), 65535)), '\\n', sep = '')",
    "cat(msg(g(matrix(1, 1, 10), 65535)), '\\n', sep = '')",
    "cat(msg(g(matrix(1, 1, 10), 2147483647)), '\\n', sep = '')",
    "cat(msg(g(matrix(1, 1, 10), 1e9)), '\\n', sep = '')"
  ), script)
  out <- system2("bash", c("-c", shQuote(paste(
    "ulimit -v 6000000;", shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla", shQuote(script)
  ))), stdout = TRUE, stderr = TRUE)
  expect_identical(out, c(
    rep("Row::subvec(): indices out of bounds or incorrectly used", 2),
    rep("Mat::operator(): index out of bounds", 2),
    rep("Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD", 2)
  ))
})

test_that("arguments of 2^32 or more elements are refused before coercion", {
  skip_if_not(identical(Sys.getenv("SORVAT_TEST_HUGE"), "true"),
              "set SORVAT_TEST_HUGE=true to run the 4 GiB argument tests")
  limit <- "at most 4294967295 (2^32 - 1) are supported."
  huge <- raw(2^32)
  for (name in c("screen_lm", "vech_sigma_lm", "str_regression")) {
    routine <- get(name)
    expect_native_error(routine(huge, 1), "std::length_error",
                        paste("argument `", if (name == "str_regression") "V" else "draws",
                              "` has 4294967296 elements; ", limit, sep = ""))
  }
  expect_native_error(native_quantile(huge, 0.5), "std::length_error",
                      paste("argument `data` has 4294967296 elements;", limit))
  expect_native_error(native_quantile(1, huge), "std::length_error",
                      paste("argument `probs` has 4294967296 elements;", limit))
  expect_native_error(screen_lm(k2_rows, huge), "std::length_error",
                      paste("argument `k` has 4294967296 elements;", limit))
  dim(huge) <- c(65536L, 65536L)
  expect_native_error(vech_sigma_lm(huge, 2), "std::length_error",
                      paste("argument `draws` has 4294967296 elements;", limit))
  expect_identical(typeof(huge), "raw")
})

# The lines a child R prints when it runs `lines` after loading sorvat, with
# helpers to catch a message and to put a vector heap limit 10 MB above R's
# current heap, which the calls that follow each need more than.
run_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  # the child finds the package where these tests found it, whatever its library
  libraries <- unique(c(dirname(find.package("sorvat")), .libPaths()))
  writeLines(c(
    paste0(".libPaths(", paste(deparse(libraries), collapse = ""), ")"),
    "library(sorvat)",
    "msg <- function(expr) tryCatch({ expr; 'no error' }, error = conditionMessage)",
    "limit <- function() { invisible(gc()); invisible(mem.maxVSize(ceiling(gc()[2, 4]) + 10)) }",
    lines
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = TRUE, stderr = TRUE)
}

test_that("an R error inside a routine unwinds it, and the session goes on", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "needs /proc to read the resident size")
  out <- run_child(c(
    "x <- rnorm(1e6); p <- runif(1e7); limit()",
    "cat(msg(sorvat:::native_quantile(x, p)), '\\n', sep = '')",
    "invisible(mem.maxVSize(Inf)); rm(x, p)",
    "draws <- rep(c(1, 2, 1, 1, 0.5, 1), each = 2e6); dim(draws) <- c(2e6, 6); limit()",
    "cat(msg(sorvat:::native_vech_sigma_lm(draws, 2)), '\\n', sep = '')",
    "cat(msg(sorvat:::native_str_regression(draws, 3)), '\\n', sep = '')",
    "invisible(mem.maxVSize(Inf))",
    "cat(sorvat:::native_quantile(c(3, 1, 2), 0.5), '\\n', sep = '')",
    "options(warn = 2)",
    "cat(msg(sorvat:::native_screen_lm(matrix(complex(real = c(2, 1, 3), imaginary = 1), 1), 1)), '\\n', sep = '')",
    "options(warn = 0)",
    "cat(sorvat:::native_screen_lm(matrix(c(2, 1, 3), 1), 1), '\\n', sep = '')"
  ))
  expect_identical(out, c(rep("vector memory exhausted (limit reached?)", 3), "2",
                          "(converted from warning) imaginary parts discarded in coercion",
                          "TRUE"))
  # a jump over the C++ frames would leak the 8 MB private copy of the data
  # of every failed call (AddressSanitizer holds freed memory back, so the
  # resident size cannot tell there)
  skip_if(under_sanitizer(), "freed memory stays resident under AddressSanitizer")
  leak <- run_child(c(
    "rss <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmRSS', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "x <- rnorm(1e6); p <- runif(1e7); before <- rss(); limit()",
    "for (i in 1:20) msg(sorvat:::native_quantile(x, p))",
    "cat(rss() - before, '\\n', sep = '')"
  ))
  expect_lt(as.numeric(leak), 50)
})
