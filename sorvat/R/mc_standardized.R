#' Monte Carlo intervals for standardized regression statistics
#'
#' For the linear regression of an outcome y on regressors x1, ..., xk with
#' an intercept, `mc_standardized()` gives point estimates, standard errors and
#' percentile confidence intervals of the standardized slopes, R-squared, the
#' semipartial correlations and the squared partial correlations.
#'
#' @details
#' The parameter row of the model (the k slopes, the residual variance and the
#' covariances of the regressors) is drawn many times from a normal
#' distribution centred on its estimate, with the estimated sampling
#' covariance `omega`. Each draw implies a covariance matrix of
#' (y, x1, ..., xk). Draws whose implied matrix is not positive definite are
#' inadmissible: they are discarded and replaced by new draws (their number is
#' reported), so that exactly `draws` admissible draws are kept. Each is turned
#' into the statistics; a draw whose statistics cannot be computed (regressors
#' collinear to working precision) is dropped and counted as unusable. The
#' intervals are sample quantiles (type 7) of the draws: the `level` interval
#' runs from the `(1 - level) / 2` to the `(1 + level) / 2` quantile. A tail
#' that holds fewer than 10 draws gives a warning that says how many draws the
#' level needs.
#'
#' **Sampling covariances (`type`).** All but `"normal"` need the observations
#' and are available for data-based fits only. They are distribution-free:
#' the fourth moments of the data, Gamma = mean of w_i (d_i - dbar)(d_i -
#' dbar)' with d_i the half-vector of the centred cross-products of
#' observation i, are carried through the Jacobian of the parameter row. The
#' weights w_i follow the leverages h_i of the fit (intercept included), with
#' p = k + 1 coefficients, so that the block of the slopes equals
#' `sandwich::vcovHC(fit, type = "HCx")` exactly:
#' * `"hc4"` (the default): w = 1 / (1 - h)^delta, delta = min(4, n h / p),
#'   Cribari-Neto (2004); built for data with points of high leverage, as
#'   skewed regressors make them. It had the best worst-case coverage in the
#'   validation below.
#' * `"hc3"`: w = 1 / (1 - h)^2, after MacKinnon and White (1985);
#'   recommended by Long and Ervin (2000) for n up to 250, and among the best
#'   for standardized coefficients in Dudgeon (2017).
#' * `"hc0"`: w = 1, the plain sandwich (White's estimator).
#' * `"hc1"`: w = n / (n - p), MacKinnon and White (1985).
#' * `"hc2"`: w = 1 / (1 - h), MacKinnon and White (1985).
#' * `"hc4m"`: delta = min(1, n h / p) + min(1.5, n h / p), Cribari-Neto and
#'   da Silva (2011).
#' * `"hc5"`: w = 1 / sqrt((1 - h)^delta), delta = min(n h / p, max(4, 0.7 n
#'   max(h) / p)), Cribari-Neto, Souza and Vasconcellos (2007).
#' * `"adf"`: w = 1, the asymptotically distribution-free covariance of Browne
#'   (1984); identical to `"hc0"`.
#' * `"normal"`: normal theory, which assumes multivariate normal data and
#'   homoskedastic errors; the only type for a covariance matrix.
#'
#' The weights apply to every block of Gamma. The Jacobian is taken at the
#' covariance matrix with divisor n, on which Gamma is built; the rows of the
#' residual variance and of the regressors' covariances are then rescaled to
#' the divisors of the parameter row (n - k - 1 and n - 1).
#'
#' **Centre and estimates.** The draws are centred on the parameter row with
#' unbiased variance components (the residual variance on n - k - 1 degrees
#' of freedom, the regressors' covariances on n - 1), while the estimates
#' printed are the usual sample statistics, those of `lm()` on standardized
#' data. The centre's R-squared is therefore a little lower than the
#' estimate; this partly offsets the upward bias of the sample R-squared, and
#' in the validation it gave better coverage of R-squared than centring on
#' the sample covariance matrix, at the cost of a slight imbalance of the
#' slopes' misses.
#'
#' **Limits of the method.** The distribution-free types need a sample well
#' above the number of distinct entries of the covariance matrix of
#' (y, x1, ..., xk), p(p + 1) / 2 with p = k + 1: below n - 1 = p(p + 1) / 2
#' their covariance cannot have full rank and the call stops; not far above
#' it they are noisy, and a call can stop because too few draws are
#' admissible. In the validation (1000 replications per cell, normal and
#' skewed heteroskedastic populations, k = 2 and k = 6; see the package
#' README) the default covered each statistic 0.923 to 0.993 of the time from
#' n = 50 with k = 2 and from n = 100 with k = 6, where the percentile
#' bootstrap covered 0.80 to 0.99. The low end is the slope of a regressor
#' with heteroskedastic errors (misses of about 6% on one side); the high end
#' are the squared partial correlations of small effects. At k = 6 and
#' n = 30, R-squared was covered only 0.72 (skewed) to 0.87 (normal) of the
#' time, every miss on the left: the upward bias of the sample R-squared
#' (the bootstrap: 0.53 to 0.58).
#' Percentile intervals of R-squared and of squared partial correlations can
#' never contain 0 and undercover when the population value is near 0: an
#' R-squared of 0.0153 at n = 50 was covered 0.88 of the time by the 95%
#' intervals of both the default and the normal type, every miss on the
#' left. When an estimate lies outside its own interval a warning says so.
#'
#' **Columns, not variables.** The statistics are those of the columns of
#' the model matrix: each dummy column of a factor and each product column of
#' an interaction is standardized as a column of its own. For the joint
#' contribution of a factor or a polynomial, see [mc_delta_rsq()].
#'
#' Every statistic is free of the units of the variables, and the work is done
#' on data rescaled to unit variances, so that multiplying a variable by any
#' power of ten changes nothing but `theta`, `omega` and `sigma`, which are
#' reported in the data's own units.
#'
#' @param object An `lm` fit with an intercept; a formula, with `data`; a
#'   covariance (or correlation) matrix of the outcome and the regressors,
#'   with `n`; or fits on multiply imputed data (see
#'   [mc_standardized.mira()]).
#' @param ... Further arguments for the methods. Arguments that no method
#'   takes, or that do not apply to `object`, are an error.
#' @param draws Number of admissible Monte Carlo draws, a positive whole
#'   number.
#' @param type Sampling covariance of the parameter row; see Details.
#' @param level Confidence levels of the intervals.
#' @param seed `NULL`, or a whole number with which the random-number
#'   generator is seeded for this call only; the caller's generator state is
#'   restored afterwards, also when there was none.
#' @param data A data frame for the formula.
#' @param n Sample size behind the matrix.
#' @param outcome Row of the matrix that belongs to the outcome, by number or
#'   by name; the other rows are the regressors.
#'
#' @return An object of class `"mc_standardized"`, a list with
#'   * `call`: the matched call; `title`: what the statistics are;
#'   * `coefficients`: the point estimates, named `"betastar x1"`, ...,
#'     `"rsq"`, `"spcor x1"`, ..., `"pcorsq x1"`, ...;
#'   * `labels`: the term and the kind (`"betastar"`, `"rsq"`, `"spcor"`,
#'     `"pcorsq"`) of each statistic;
#'   * `draws`: the statistics of the usable draws, a column per statistic;
#'   * `discarded`: the numbers of inadmissible draws replaced, and of
#'     admissible draws dropped because their statistics could not be
#'     computed (`"inadmissible"`, `"unusable"`);
#'   * `type`, `level`, `seed`: the settings;
#'   * `n`, `k`: the number of observations and of regressors;
#'     `na_dropped`: rows the fit dropped for missing values;
#'   * `outcome`, `regressors`: the variable names; `terms`: the model
#'     matrix columns of each term of the model;
#'   * `theta`, `omega`: the estimated parameter row and its sampling
#'     covariance, in the data's units, with names;
#'   * `sigma`: the sample covariance matrix of the outcome and the
#'     regressors; `scales`: the standard deviations of the variables;
#'     `unit_sigma`: the sample covariance matrix on the unit-variance scale
#'     of the draws, `sigma` divided by `outer(scales, scales)`;
#'   * `vech`: the half-vectors of the covariance matrices of the usable
#'     draws on the unit-variance scale (multiply element (i, j) by
#'     `scales[i] * scales[j]` for the data's units), from which
#'     [mc_differences()], [mc_delta_rsq()] and [mc_function()] work;
#'   * `pooling`: for imputed data, the number of imputations and the
#'     fraction of missing information of each parameter; else `NULL`.
#'
#'   It has methods for [print()], [summary()], [coef()], [vcov()] (the
#'   covariance of the draws), [confint()], [as.data.frame()], [nobs()],
#'   [plot()], and `tidy()` and `glance()`.
#'
#' @references
#' Browne, M. W. (1984). Asymptotically distribution-free methods for the
#' analysis of covariance structures. *British Journal of Mathematical and
#' Statistical Psychology*, 37, 62-83.
#'
#' Cribari-Neto, F. (2004). Asymptotic inference under heteroskedasticity of
#' unknown form. *Computational Statistics & Data Analysis*, 45, 215-233.
#'
#' Cribari-Neto, F., & da Silva, W. B. (2011). A new
#' heteroskedasticity-consistent covariance matrix estimator for the linear
#' regression model. *AStA Advances in Statistical Analysis*, 95, 129-146.
#'
#' Cribari-Neto, F., Souza, T. C., & Vasconcellos, K. L. P. (2007). Inference
#' under heteroskedasticity and leveraged data. *Communications in
#' Statistics - Theory and Methods*, 36, 1877-1888.
#'
#' Dudgeon, P. (2017). Some improvements in confidence intervals for
#' standardized regression coefficients. *Psychometrika*, 82, 928-951.
#'
#' Jones, J. A., & Waller, N. G. (2015). The normal-theory and asymptotic
#' distribution-free (ADF) covariance matrix of standardized regression
#' coefficients: Theoretical extensions and finite sample behavior.
#' *Psychometrika*, 80, 365-378.
#'
#' Long, J. S., & Ervin, L. H. (2000). Using heteroscedasticity consistent
#' standard errors in the linear regression model. *The American
#' Statistician*, 54, 217-224.
#'
#' MacKinnon, D. P., Lockwood, C. M., & Williams, J. (2004). Confidence limits
#' for the indirect effect: Distribution of the product and resampling
#' methods. *Multivariate Behavioral Research*, 39, 99-128.
#'
#' MacKinnon, J. G., & White, H. (1985). Some heteroskedasticity-consistent
#' covariance matrix estimators with improved finite sample properties.
#' *Journal of Econometrics*, 29, 305-325.
#'
#' Preacher, K. J., & Selig, J. P. (2012). Advantages of Monte Carlo
#' confidence intervals for indirect effects. *Communication Methods and
#' Measures*, 6, 77-98.
#'
#' Yuan, K.-H., & Chan, W. (2011). Biases and standard errors of
#' standardized regression coefficients. *Psychometrika*, 76, 670-690.
#' @seealso [mc_methods] for printing, extracting and plotting the result;
#'   [mc_differences()], [mc_delta_rsq()] and [mc_function()] for further
#'   statistics from the same draws; [mc_standardized.mira()] for multiply
#'   imputed data.
#' @export
#' @examples
#' fit <- lm(mpg ~ wt + hp, data = mtcars)
#' res <- mc_standardized(fit, draws = 5000, seed = 1, level = c(0.95, 0.99))
#' res
#' confint(res, "wt", level = 0.9)
#'
#' # A formula and data do the fit on the way
#' mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 5000, seed = 1, level = 0.95)
#'
#' # From published summary data: a correlation matrix and the sample size
#' R <- cor(mtcars[, c("mpg", "wt", "hp")])
#' mc_standardized(R, n = 32, draws = 5000, seed = 1, level = 0.95)
mc_standardized <- function(object, ...) UseMethod("mc_standardized")

#' @rdname mc_standardized
#' @export
mc_standardized.lm <- function(object, draws = 20000L,
                               type = "hc4",
                               level = c(0.95, 0.99, 0.999), seed = NULL, ...) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "an lm fit")
  run_checked(function(type) estimation_of_data(regression_data(object), type), type, draws,
              level, seed, match.call())
}

#' @rdname mc_standardized
#' @export
mc_standardized.formula <- function(object, data, draws = 20000L,
                                    type = "hc4",
                                    level = c(0.95, 0.99, 0.999), seed = NULL, ...) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a formula")
  if (missing(data) || !is.data.frame(data)) {
    stop("a formula needs its data: `data` must be a data frame.", call. = FALSE)
  }
  check_formula_outcome(object, data)
  run_checked(function(type) estimation_of_data(regression_data(stats::lm(object, data = data)), type),
              type, draws, level, seed, match.call())
}

#' @rdname mc_standardized
#' @export
mc_standardized.data.frame <- function(object, ...) {
  stop("a data frame needs a model: pass a formula and the data, as in ",
       "mc_standardized(y ~ x1 + x2, data = df), or an lm fit.", call. = FALSE)
}

#' @rdname mc_standardized
#' @export
mc_standardized.matrix <- function(object, n, outcome = 1, draws = 20000L, type = "normal",
                                   level = c(0.95, 0.99, 0.999), seed = NULL, ...) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a covariance matrix")
  n_given <- !missing(n)
  run_checked(function(type) {
    if (estimators[[type]]$needs_data) {
      stop("type = \"", type, "\" needs the observations themselves (their fourth moments); ",
           "from a covariance or correlation matrix only type = \"normal\" is available.",
           call. = FALSE)
    }
    sigma <- summary_covariance(object, outcome)
    k <- nrow(sigma) - 1
    if (!n_given || !is_whole_number(n) || n <= k + 1) {
      stop("`n` must be a whole number above k + 1 = ", k + 1, ", not ",
           if (n_given) describe(n) else "missing", ".", call. = FALSE)
    }
    estimation_of_matrix(sigma, n, type)
  }, type, draws, level, seed, match.call())
}

#' @rdname mc_standardized
#' @export
mc_standardized.default <- function(object, ...) {
  stop("`object` must be an lm fit, a formula with `data`, a covariance or correlation ",
       "matrix with `n`, or fits on imputed data (a mira object, a mids object with ",
       "`formula`, or a list of lm fits); not ", describe(object), ".", call. = FALSE)
}

# A checked covariance matrix with the outcome moved to the first row.
summary_covariance <- function(S, outcome) {
  if (!is.numeric(S) || nrow(S) != ncol(S) || nrow(S) < 2 || !all(is.finite(S))) {
    stop("`object` must be a finite numeric square matrix of order 2 or more.", call. = FALSE)
  }
  p <- nrow(S)
  names <- matrix_names(S)
  dimnames(S) <- list(names, names)
  if (!isSymmetric(unname(S))) stop("`object` must be a symmetric matrix.", call. = FALSE)
  scales <- sqrt(diag(S))
  if (!all(scales > 0) ||
      inherits(tryCatch(chol(S / outer(scales, scales)), error = identity), "error")) {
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

# The variable names of a covariance matrix: its column names, else its row
# names (the two must agree when both are given), else y, x1, x2, ...; they
# label the statistics, so each must be present and distinct.
matrix_names <- function(S) {
  rows <- rownames(S)
  cols <- colnames(S)
  if (!is.null(rows) && !is.null(cols) && !identical(rows, cols)) {
    stop("the row and column names of `object` differ; a covariance matrix has the same ",
         "variables in both.", call. = FALSE)
  }
  names <- if (!is.null(cols)) cols else rows
  if (is.null(names)) return(c("y", paste0("x", seq_len(nrow(S) - 1))))
  bad <- is.na(names) | names == "" | duplicated(names) | duplicated(names, fromLast = TRUE)
  if (any(bad)) {
    stop("the names of the variables of `object` must be distinct and not empty or NA ",
         "(or absent); they are ", paste(ifelse(is.na(names), "NA", paste0("\"", names, "\"")),
                                         collapse = ", "), ".", call. = FALSE)
  }
  names
}

# A formula with an outcome that is a number: a one-sided formula has none,
# and a factor is not one.
check_formula_outcome <- function(formula, data) {
  if (length(formula) != 3) {
    stop("`object` must be a two-sided formula, outcome ~ regressors; ",
         deparse(formula, width.cutoff = 500L)[1], " has no outcome.", call. = FALSE)
  }
  outcome <- tryCatch(eval(formula[[2]], data, environment(formula)), error = function(e) NULL)
  kind <- if (is.factor(outcome)) "factor" else if (is.character(outcome)) "character"
  refuse_non_numeric_outcome(kind, deparse(formula[[2]], width.cutoff = 500L)[1])
}

# `kind` is the class of the outcome as model frames record it.
refuse_non_numeric_outcome <- function(kind, name) {
  if (length(kind) == 1 && kind %in% c("factor", "ordered", "character")) {
    stop("the outcome `", name, "` is ", if (kind == "character") "text" else "a factor",
         "; standardized regression statistics need a numeric outcome.", call. = FALSE)
  }
}

# The parts of an lm fit that the estimation reads, checked for what would
# otherwise fail deep inside it: the outcome must have been numeric; it is
# fitted values plus residuals, so both must be there; and the
# coefficients finite where they are not NA (aliased). (A factor outcome
# leaves fitted values that are NA, so it is looked at first.)
check_fit_parts <- function(fit) {
  classes <- attr(fit$terms, "dataClasses")
  if (isTRUE(attr(fit$terms, "response") == 1) && length(classes) > 0) {
    refuse_non_numeric_outcome(classes[[1]], names(classes)[1])
  }
  for (part in c("fitted.values", "residuals")) {
    if (!is.numeric(fit[[part]]) || NROW(fit[[part]]) == 0 ||
        NROW(fit[[part]]) != NROW(fit$fitted.values)) {
      stop("`object` has no ", part, " of the length of its data; the outcome is recovered ",
           "from its fitted values and residuals, so refit it without removing them.",
           call. = FALSE)
    }
  }
  coefficients <- stats::coef(fit)
  broken <- !is.finite(coefficients) & !(is.na(coefficients) & !is.nan(coefficients))
  if (any(broken)) {
    stop("lm() gave coefficients that are not finite (", paste(names(coefficients)[broken],
         collapse = ", "), "): its arithmetic overflowed on data of this size; divide the ",
         "variables by powers of ten, which changes no standardized statistic.", call. = FALSE)
  }
}

# Every method: the type and the settings checked, then the estimation that
# `estimate(type)` makes of the input, then the common worker.
run_checked <- function(estimate, type, draws, level, seed, call) {
  type <- check_choice(type, names(estimators), "type")
  settings <- check_settings(draws, level, seed)
  mc_standardized_fit(estimate(type), settings, generic_call(call))
}

# The common worker: draws, statistics, and the result object.
mc_standardized_fit <- function(est, settings, call) {
  check_memory(settings$draws, est$k)
  warn_units_overflow(est)
  sampled <- sample_estimation(est, settings$draws, settings$seed)
  estimates <- statistics_of_vech(matrix(vech(est$sigma), 1), est$regressors)[1, ]
  new_mc_standardized(model_of_estimation(est, sampled, settings), sampled$stats, estimates,
                      statistic_labels(est$regressors), sampled$unusable,
                      "standardized regression statistics", call)
}

# The estimation works on the unit-variance scale, and so do the statistics;
# only theta, omega and sigma are taken back to the data's units, where data
# near the limits of double precision (values of 1e300, say) overflow to Inf
# or underflow to 0. Say so, and where to turn.
warn_units_overflow <- function(est) {
  units <- theta_in_units(est)
  sigma <- est$sigma * outer(est$scales, est$scales)
  lost <- function(x, unit) !all(is.finite(x)) || any(x == 0 & unit != 0)
  parts <- c(theta = lost(units$theta, est$theta), omega = lost(units$omega, est$omega),
             sigma = lost(sigma, est$sigma))
  if (!any(parts)) return(invisible())
  warning("in the data's units, ", paste0("`", names(parts)[parts], "`", collapse = ", "),
          " leave", if (sum(parts) == 1) "s", " the range of double precision (entries that ",
          "are Inf, NaN or 0 where they are not): the data are too large or too small. The ",
          "statistics and their intervals are computed on the unit-variance scale and are ",
          "not affected; `unit_sigma` holds the sample covariance matrix on that scale, and ",
          "mc_function(..., scale = \"unit\") works on it.", call. = FALSE)
}

# The call of a method, shown as a call of the generic.
generic_call <- function(call) {
  call[[1]] <- as.name("mc_standardized")
  call
}

# The settings every method shares, checked before any work is done.
check_settings <- function(draws, level, seed) {
  list(draws = check_draws(draws), level = check_level(level), seed = check_seed(seed))
}

check_draws <- function(draws) {
  if (!is_whole_number(draws) || draws < 1 || draws > .Machine$integer.max) {
    stop("`draws` must be a positive whole number below 2^31, not ", describe(draws), ".",
         call. = FALSE)
  }
  as.integer(draws)
}

# Confidence levels (one when `several` is FALSE) strictly between 0 and 1,
# each with tails that some number of draws can fill: a bound needs 10 draws
# in its tail, and there are at most 2^31 - 1 draws.
check_level <- function(level, arg = "level", several = TRUE) {
  if (!is.numeric(level) || length(level) == 0 || (!several && length(level) != 1) ||
      anyNA(level) || any(level <= 0 | level >= 1)) {
    stop("`", arg, "` must ", if (several) "hold confidence levels" else "be a single number",
         " strictly between 0 and 1, not ",
         if (is.numeric(level) && length(level) > 0) paste(format(level), collapse = ", ") else
           describe(level), ".", call. = FALSE)
  }
  beyond <- (1 - level) / 2 * .Machine$integer.max < 10
  if (any(beyond)) {
    stop("`", arg, "` = ", format(level[beyond][1], digits = 15), " leaves a share of ",
         format((1 - level[beyond][1]) / 2, digits = 3), " of the draws in each tail, which ",
         "no number of draws (at most 2^31 - 1) fills with the 10 that a bound needs; use ",
         "levels of at most 0.99999999.", call. = FALSE)
  }
  unique(as.numeric(level))
}

check_seed <- function(seed) {
  if (!is.null(seed) && !(is_whole_number(seed) && abs(seed) <= .Machine$integer.max)) {
    stop("`seed` must be NULL or a whole number between -2147483647 and 2147483647, not ",
         describe(seed), ".", call. = FALSE)
  }
  if (is.null(seed)) NULL else as.integer(seed)
}
