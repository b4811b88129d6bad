screen_lm <- sorvat:::native_screen_lm
vech_sigma_lm <- sorvat:::native_vech_sigma_lm
str_regression <- sorvat:::native_str_regression
native_quantile <- sorvat:::native_quantile

# `expr` evaluated with the cost check's speed of this machine fixed at
# `rate` operations a second, so that what is refused for its time is the
# same on a slow BLAS as on a fast multithreaded one.
at_rate <- function(rate, expr) {
  cache <- sorvat:::cost_cache
  measured <- cache$rate
  on.exit(cache$rate <- measured)
  cache$rate <- rate
  expr
}

# The condition raised by `expr`, or NULL when it raises none.
condition_of <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)

# An error from the native code: exact message, the full class vector of the
# condition and, unless it came from Rcpp::stop, no recorded C++ stack.
expect_native_error <- function(expr, class, message) {
  e <- condition_of(expr)
  expect_false(is.null(e), label = "an error")
  expect_identical(conditionMessage(e), message)
  expect_identical(class(e), c(class, "C++Error", "error", "condition"))
  expect_named(unclass(e), c("message", "call", "cppstack"))
  expect_null(e$cppstack)
}

# The bytes of a double, for telling NaN payloads apart.
double_bits <- function(x) writeBin(x, raw(), endian = "little")

nan_bits <- as.raw(c(0, 0, 0, 0, 0, 0, 0xf8, 0x7f))

# Half-vector of a symmetric matrix: the lower triangle, column by column.
vech <- function(S) S[lower.tri(S, diag = TRUE)]

# The symmetric matrix of a half-vector.
unvech <- function(v, p) {
  S <- matrix(0, p, p)
  S[lower.tri(S, diag = TRUE)] <- v
  S + t(S) - diag(diag(S), p)
}

# Covariance matrix implied by a parameter row (slopes, error variance,
# half-vector of the regressors' covariance), or NULL when it is inadmissible.
implied_sigma <- function(theta, k) {
  beta <- theta[seq_len(k)]
  sigma2 <- theta[k + 1]
  sx <- matrix(0, k, k)
  sx[lower.tri(sx, diag = TRUE)] <- theta[(k + 2):((k + 1) * (k + 2) / 2)]
  sx <- sx + t(sx) - diag(diag(sx), k)
  if (!isTRUE(sigma2 > 0) || !all(diag(sx) > 0)) return(NULL)
  sxy <- drop(sx %*% beta)
  var_y <- sum(beta * sxy) + sigma2
  if (!isTRUE(var_y > 0)) return(NULL)
  S <- rbind(c(var_y, sxy), cbind(sxy, sx))
  if (inherits(try(chol(S), silent = TRUE), "try-error")) return(NULL)
  unname(S)
}

# Random covariance matrix of order p with a known, well-conditioned spectrum.
random_cov <- function(p) {
  Q <- qr.Q(qr(matrix(stats::rnorm(p * p), p)))
  S <- Q %*% diag(stats::runif(p, 0.2, 3), p) %*% t(Q)
  (S + t(S)) / 2
}

# The lines a fresh R session prints when it runs `lines`.
run_fresh <- function(lines) {
  script <- tempfile(fileext = ".R")
  writeLines(lines, script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = TRUE, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
}
