#' Monte Carlo intervals for standardized regression statistics
#'
#' For the linear regression of an outcome y on regressors x1, ..., xk with
#' an intercept, `mc_standardized()` gives point estimates, standard errors and
#' percentile confidence intervals of the standardized slopes, R-squared, the
#' semipartial correlations and the squared partial correlations.
#'
#' The parameter row of the model (the k slopes, the residual variance and the
#' covariances of the regressors) is drawn many times from a normal
#' distribution centred on its estimate, with the estimated sampling
#' covariance. Draws that imply a covariance matrix of (y, x1, ..., xk) that is
#' not positive definite are discarded and replaced. Each admissible draw is
#' turned into the statistics, and the intervals are sample quantiles (type 7)
#' of those draws.
#'
#' Two sampling covariances are available. `type = "adf"` (asymptotically
#' distribution-free) uses the fourth moments of the data and stays valid for
#' non-normal data and heteroskedastic errors; it needs the observations, so it
#' is available for `lm` fits only. `type = "normal"` assumes multivariate
#' normal data.
#'
#' @param object An `lm` fit with an intercept, or a covariance (or
#'   correlation) matrix of the outcome and the regressors.
#' @param ... Further arguments for the methods.
#' @param draws Number of admissible Monte Carlo draws, a positive whole
#'   number.
#' @param type Sampling covariance of the estimates: `"adf"` or `"normal"`.
#' @param alpha Significance levels: for each, the interval runs from the
#'   `alpha / 2` to the `1 - alpha / 2` quantile of the draws.
#' @param seed `NULL`, or a whole number with which the random-number
#'   generator is seeded for this call only; the caller's generator state is
#'   restored afterwards.
#' @param n Sample size behind the matrix.
#' @param outcome Row of the matrix that belongs to the outcome, by number or
#'   by name; the other rows are the regressors.
#'
#' @return An object of class `"mc_standardized"`, a list with
#'   * `call`: the matched call;
#'   * `type`, `alpha`, `seed`: the settings;
#'   * `n`, `k`: the number of observations and of regressors;
#'   * `outcome`, `regressors`: the variable names;
#'   * `coefficients`: the point estimates, named `"betastar x1"`, ...,
#'     `"rsq"`, `"spcor x1"`, ..., `"pcorsq x1"`, ...;
#'   * `theta`, `omega`: the estimated parameter row and its sampling
#'     covariance;
#'   * `draws`: the statistics of the usable draws, a column per statistic;
#'   * `discarded`: the numbers of inadmissible draws replaced, and of
#'     admissible draws dropped because their statistics could not be
#'     computed (`"inadmissible"`, `"unusable"`).
#'
#'   It has methods for [print()], [summary()], [coef()], [vcov()] (the
#'   covariance of the draws), [confint()], [as.data.frame()], [nobs()] and
#'   [plot()].
#' @export
#' @examples
#' fit <- lm(mpg ~ wt + hp, data = mtcars)
#' res <- mc_standardized(fit, draws = 5000, seed = 1)
#' res
#' confint(res, level = 0.9)
#'
#' # From published summary data: a correlation matrix and the sample size
#' R <- cor(mtcars[, c("mpg", "wt", "hp")])
#' mc_standardized(R, n = 32, draws = 5000, seed = 1)
mc_standardized <- function(object, ...) UseMethod("mc_standardized")

#' @rdname mc_standardized
#' @export
mc_standardized.lm <- function(object, draws = 20000L, type = c("adf", "normal"),
                               alpha = c(0.05, 0.01, 0.001), seed = NULL, ...) {
  type <- match.arg(type)
  z <- regression_data(object)
  n <- nrow(z)
  sigma <- stats::cov(z)
  sigma2 <- stats::sigma(object)^2
  theta <- c(unname(stats::coef(object)[-1]), sigma2, vech(sigma[-1, -1, drop = FALSE]))
  omega <- switch(type,
    adf = omega_adf(z),
    normal = omega_normal(sigma, n, sigma2, unname(stats::vcov(object)[-1, -1, drop = FALSE]))
  )
  mc_standardized_fit(sigma, n, theta, omega, type = type, draws = draws, alpha = alpha,
                      seed = seed, call = generic_call(match.call()))
}

#' @rdname mc_standardized
#' @export
mc_standardized.matrix <- function(object, n, outcome = 1, draws = 20000L, type = "normal",
                                   alpha = c(0.05, 0.01, 0.001), seed = NULL, ...) {
  type <- match.arg(type, c("normal", "adf"))
  if (type == "adf") {
    stop("type = \"adf\" needs the observations themselves (their fourth moments); ",
         "from a covariance or correlation matrix only type = \"normal\" is available.",
         call. = FALSE)
  }
  sigma <- summary_covariance(object, outcome)
  k <- nrow(sigma) - 1
  if (missing(n) || !is_whole_number(n) || n <= k + 1) {
    stop("`n` must be a whole number above k + 1 = ", k + 1, ", not ",
         if (missing(n)) "missing" else describe(n), ".", call. = FALSE)
  }
  theta <- theta_of_sigma(sigma, n)
  omega <- omega_normal(sigma, n, theta[k + 1])
  mc_standardized_fit(sigma, n, theta, omega, type = type, draws = draws, alpha = alpha,
                      seed = seed, call = generic_call(match.call()))
}

# The outcome and the regressors of an ordinary least-squares fit, one column
# each, after checking that the method can serve the fit.
regression_data <- function(fit) {
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (inherits(fit, "glm")) refuse("is a glm fit; only ordinary least squares is supported.")
  if (inherits(fit, "mlm")) refuse("has a multivariate response; fit one outcome at a time.")
  if (!is.null(fit$weights)) refuse("is a weighted fit; only unweighted least squares is supported.")
  if (!is.null(fit$offset)) refuse("has an offset; fits with offsets are not supported.")
  if (attr(stats::terms(fit), "intercept") != 1) {
    refuse("has no intercept; standardized statistics need a model with one.")
  }
  x <- stats::model.matrix(fit)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (ncol(x) == 0) refuse("has no regressors.")
  aliased <- is.na(stats::coef(fit))
  if (any(aliased)) {
    refuse("has aliased (perfectly collinear) regressors: ",
           paste(names(aliased)[aliased], collapse = ", "), ".")
  }
  z <- cbind(stats::model.response(stats::model.frame(fit), "numeric"), x)
  colnames(z)[1] <- deparse(stats::formula(fit)[[2]], width.cutoff = 500L)[1]
  if (!all(is.finite(z))) refuse("has non-finite values in its data.")
  if (nrow(z) <= ncol(x) + 1) {
    refuse("has ", nrow(z), " observations for ", ncol(x), " regressors; at least k + 2 = ",
           ncol(x) + 2, " are needed.")
  }
  z
}

# A checked covariance matrix with the outcome moved to the first row.
summary_covariance <- function(S, outcome) {
  if (!is.numeric(S) || nrow(S) != ncol(S) || nrow(S) < 2 || !all(is.finite(S))) {
    stop("`object` must be a finite numeric square matrix of order 2 or more.", call. = FALSE)
  }
  p <- nrow(S)
  names <- if (!is.null(colnames(S))) colnames(S) else if (!is.null(rownames(S))) rownames(S) else
    c("y", paste0("x", seq_len(p - 1)))
  dimnames(S) <- list(names, names)
  if (!isSymmetric(unname(S))) stop("`object` must be a symmetric matrix.", call. = FALSE)
  if (inherits(tryCatch(chol(S), error = function(e) e), "error")) {
    stop("`object` must be positive definite.", call. = FALSE)
  }
  index <- if (is.character(outcome) && length(outcome) == 1) match(outcome, names) else
    if (is_whole_number(outcome) && outcome >= 1 && outcome <= p) outcome else NA
  if (is.na(index)) {
    stop("`outcome` must name a row of `object` or give its number (1 to ", p, "), not ",
         describe(outcome), ".", call. = FALSE)
  }
  order <- c(index, seq_len(p)[-index])
  S[order, order]
}

# The common worker: draws, statistics, and the result object.
mc_standardized_fit <- function(sigma, n, theta, omega, type, draws, alpha, seed, call) {
  draws <- check_draws(draws, length(theta))
  alpha <- check_alpha(alpha)
  seed <- check_seed(seed)
  regressors <- colnames(sigma)[-1]
  sampled <- with_seed(seed, draw_admissible(theta, omega, draws))
  stats <- statistics_of_vech(native_vech_sigma_lm(sampled$draws, length(regressors)), regressors)
  usable <- rowSums(is.nan(stats)) == 0
  if (!any(usable)) stop("no draw gave usable statistics.", call. = FALSE)
  estimates <- statistics_of_vech(matrix(vech(sigma), 1), regressors)
  structure(list(
    call = call, type = type, alpha = alpha, seed = seed,
    n = n, k = length(regressors), outcome = colnames(sigma)[1], regressors = regressors,
    coefficients = estimates[1, ], theta = theta, omega = omega,
    draws = stats[usable, , drop = FALSE],
    discarded = c(inadmissible = sampled$inadmissible, unusable = sum(!usable))
  ), class = "mc_standardized")
}
