# Fits on multiply imputed data: the parameter rows and their sampling
# covariances pooled over the imputations by Rubin's rules, then drawn from
# once, as for one data set.

#' Monte Carlo intervals pooled over multiple imputations
#'
#' Standardized regression statistics for data with missing values, from
#' the same model fitted to each of m imputed data sets. For imputation j the
#' sample covariance matrix Sigma_j, the parameter row theta_j and its
#' sampling covariance Omega_j are computed as for one fit (with the chosen
#' `type`); they are pooled by Rubin's rules: theta-bar, the mean of the
#' theta_j; W, the mean of the Omega_j; B, the covariance of the theta_j
#' across imputations (denominator m - 1); and T = W + (1 + 1/m) B. The draws
#' come from N(theta-bar, T) and go through the same screening, statistics
#' and intervals as for one data set; the point estimates are the statistics
#' of the mean of the Sigma_j.
#'
#' All the imputations are put on one scale before they are pooled: each
#' variable is divided by the mean over the imputations of its standard
#' deviation. A variable in other units in some of the imputations (inches
#' for centimetres) would pass for imputation variance, so it is refused,
#' naming the variable and the imputation: honest imputations agree exactly
#' on the observed values, and with three imputations or more one whose
#' values of a variable agree with none of the others' is caught (over 48
#' sets of honest mice imputations, m = 5 to 50 with up to 50% missing, none
#' was refused, and every slip of a factor 2.54, 1 / 2.54, 10 or Celsius to
#' Fahrenheit in one imputation was; `validation/imputation-slips.R`). With
#' two imputations, or a column computed afresh from each imputed data set
#' (`poly()`, `scale()`), the standard deviations decide: a ratio above 5
#' between imputations is refused.
#'
#' With `standardize = "refit"` (see [mc_standardized()]) the refitted
#' statistics depend on the regressors' means as well, so each imputation's
#' parameter row is extended by its column means (on the shared scale),
#' with their joint sampling covariance, and Rubin's rules pool the
#' extended rows: the pooled standardization carries the mean of the
#' imputations' means and their total covariance with theta, from which each
#' draw's means are drawn given its parameter row. The point estimates are
#' the refitted statistics of the mean covariance matrix and the mean
#' means, the same definition as for the standardization of columns, and
#' not the average of the imputations' refitted estimates (which differs
#' from it by the between-imputation spread of the nonlinear statistics,
#' usually far less than their standard errors).
#'
#' The fraction of missing information reported for each parameter is
#' (1 + 1/m) B_jj / T_jj, the share of its total variance that is due to the
#' missing data: what mice calls `lambda`, not its `fmi`, which adjusts that
#' share for the degrees of freedom. The two are close when m is large and
#' the sample is not small.
#'
#' The draws come from the normal distribution N(theta-bar, T), and so
#' ignore the Barnard-Rubin degrees of freedom with which Rubin's rules
#' give a t reference distribution for a single pooled parameter. With few
#' imputations and a large fraction of missing information those degrees of
#' freedom are small and the t intervals noticeably wider than normal ones,
#' so the Monte Carlo intervals are then too narrow. For a parameter with a
#' fraction of 0.5 in a large sample, m = 5 gives (m - 1) / 0.5^2 = 16
#' degrees of freedom, and a normal 95% interval covers about 93.2% of the
#' t distribution on them; m = 20 gives 76 degrees of freedom and 94.6%.
#' Where the fractions that `summary()` reports are large, use more
#' imputations.
#'
#' @param object A `mira` object (what `with(imp, lm(y ~ x1 + x2))` returns
#'   for a `mids` imputation `imp` from the mice package); a `mids` object,
#'   with `formula`; or a plain list of `lm` fits of the same model on
#'   imputed data sets.
#' @param formula The model to fit to each imputed data set of a `mids`
#'   object.
#' @inheritParams mc_standardized
#' @return A result of class `"mc_standardized"` as described in
#'   [mc_standardized()], whose `pooling` holds `m`, the number of
#'   imputations, `fmi`, the fraction of missing information of each
#'   parameter, (1 + 1/m) B_jj / T_jj, and the `within` and `between`
#'   covariances W and B in the data's units (`omega` is T). Its print header
#'   gives the number of imputations, and `summary()` the fractions of
#'   missing information.
#' @references
#' Rubin, D. B. (1987). *Multiple Imputation for Nonresponse in Surveys*.
#' Wiley.
#'
#' Barnard, J., & Rubin, D. B. (1999). Small-sample degrees of freedom with
#' multiple imputation. *Biometrika*, 86, 948-955.
#' @seealso [mc_standardized()] for one data set, whose Details and result
#'   apply here; [mc_methods] for the methods of the result.
#' @export
#' @examples
#' # Three fits standing in for fits on imputed data sets
#' fits <- lapply(1:3, function(j) {
#'   d <- mtcars
#'   d$hp[c(3, 9, 20)] <- d$hp[c(3, 9, 20)] + 10 * j
#'   lm(mpg ~ wt + hp, data = d)
#' })
#' mc_standardized(fits, draws = 5000, seed = 1, level = 0.95)
#' \donttest{
#' if (requireNamespace("mice", quietly = TRUE)) {
#'   imp <- mice::mice(airquality[, 1:4], m = 5, printFlag = FALSE, seed = 1)
#'   fit <- with(imp, lm(Ozone ~ Solar.R + Wind + Temp))
#'   mc_standardized(fit, draws = 5000, seed = 1, level = 0.95)
#' }
#' }
mc_standardized.mira <- function(object, draws = 20000L,
                                 type = "hc4",
                                 level = 0.95, seed = NULL, ...,
                                 distribution = NULL, standardize = c("columns", "refit")) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a mira object")
  run_pooled(object$analyses, type, draws, level, seed, distribution, standardize, match.call())
}

#' @rdname mc_standardized.mira
#' @export
mc_standardized.mids <- function(object, formula, draws = 20000L,
                                 type = "hc4",
                                 level = 0.95, seed = NULL, ...,
                                 distribution = NULL, standardize = c("columns", "refit")) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a mids object")
  if (missing(formula) || !inherits(formula, "formula")) {
    stop("a mids object needs `formula`, the model to fit to each imputed data set, as in ",
         "mc_standardized(imp, formula = y ~ x1 + x2).", call. = FALSE)
  }
  if (!requireNamespace("mice", quietly = TRUE)) {
    stop("the mice package is needed to complete a mids object.", call. = FALSE)
  }
  fits <- lapply(seq_len(object$m), function(j) stats::lm(formula, data = mice::complete(object, j)))
  run_pooled(fits, type, draws, level, seed, distribution, standardize, match.call())
}

#' @rdname mc_standardized.mira
#' @export
mc_standardized.list <- function(object, draws = 20000L,
                                 type = "hc4",
                                 level = 0.95, seed = NULL, ...,
                                 distribution = NULL, standardize = c("columns", "refit")) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a list of fits")
  run_pooled(object, type, draws, level, seed, distribution, standardize, match.call())
}

run_pooled <- function(fits, type, draws, level, seed, distribution, standardize, call) {
  type <- check_choice(type, names(estimators), "type")
  standardize <- check_choice(standardize, c("columns", "refit"), "standardize")
  settings <- check_settings(draws, level, seed, distribution, type)
  mc_run(pooled_input(fits, standardize), type, settings, generic_call(call))
}

# The fits of the imputations, checked, with the data of each (with the
# layout of the refitted columns under refit) and the standard deviations
# of its variables.
pooled_input <- function(fits, standardize = "columns") {
  m <- length(fits)
  if (m < 2) stop("pooling needs fits on at least two imputations, not ", m, ".", call. = FALSE)
  data <- lapply(seq_len(m), function(j) {
    if (!inherits(fits[[j]], "lm")) {
      stop("fit ", j, " of the imputations is not an lm fit but ", describe(fits[[j]]), ".",
           call. = FALSE)
    }
    catch_failure(regression_data(fits[[j]], standardize = standardize), function(e) {
      stop("fit ", j, " of the imputations: ", conditionMessage(e), call. = FALSE)
    })
  })
  require_same_model(fits, data)
  sds <- lapply(data, function(d) column_scales(d$z, d$names))
  check_imputation_units(data, sds)
  check_imputation_scales(sds, data[[1]]$names)
  new_input("imputations", fits = fits, data = data, sds = sds)
}

# Honest imputations agree exactly on the observed values of a variable
# and differ on the imputed ones. For each variable (column of the data of
# the fits), each imputation's largest share of rows at which it agrees
# with one of the first five imputations (another than itself), divided by
# the largest such share among all imputations: 1 for every imputation of
# honest imputations, near 0 for one whose values are all in other units. NA
# for a variable on which no two imputations agree in two rows or more (a
# column computed afresh from each imputed data set, such as poly() or
# scale() of a variable with missing values), and with fewer than three
# imputations, where the odd one out cannot be told.
imputation_agreement_ratios <- function(data) {
  m <- length(data)
  names <- data[[1]]$names
  ratios <- matrix(NA_real_, length(names), m, dimnames = list(names, NULL))
  if (m < 3) return(ratios)
  references <- seq_len(min(m, 5L))
  for (v in seq_along(names)) {
    columns <- vapply(data, function(d) d$z[, v], numeric(nrow(data[[1]]$z)))
    agree <- vapply(references, function(r) colMeans(columns == columns[, r]), numeric(m))
    agree[cbind(references, seq_along(references))] <- NA
    best <- apply(agree, 1, max, na.rm = TRUE)
    if (max(best) * nrow(columns) >= 2) ratios[v, ] <- best / max(best)
  }
  ratios
}

# The agreement ratio (see imputation_agreement_ratios()) below which an
# imputation's values of a variable are taken to be in other units. Over
# honest mice imputations (validation/imputation-slips.R: airquality,
# nhanes, simulated MAR data of 50 rows with 50% and 500 rows with 40% of
# two variables missing; m = 5, 20 and 50; pmm and norm; 48 sets) the
# smallest was 0.667 (nhanes, m = 50) and none was refused; a variable
# times 2.54, divided by 2.54, times 10 or in Fahrenheit in one imputation
# was refused in all 48 (its ratio 0).
imputation_agreement_limit <- 0.1

# A variable whose values in a minority of the imputations agree with
# none of the others', where the others agree on the observed values: in
# other units there (inches for centimetres, say), which the pooled
# estimates would take for imputation variance.
check_imputation_units <- function(data, sds) {
  ratios <- imputation_agreement_ratios(data)
  m <- length(data)
  for (v in seq_len(nrow(ratios))) {
    odd <- which(ratios[v, ] < imputation_agreement_limit)
    if (length(odd) == 0 || length(odd) >= m / 2) next
    spread <- vapply(sds, `[[`, numeric(1), v)
    times <- spread[odd[1]] / stats::median(spread[-odd])
    stop("the imputations disagree on the values of `", rownames(ratios)[v], "` that the ",
         "others share (the observed ones): imputation", if (length(odd) > 1) "s", " ",
         paste(odd, collapse = ", "), if (length(odd) > 1) " agree" else " agrees",
         " with none of the others in almost any row, and ",
         if (length(odd) > 1) paste0("imputation ", odd[1], "'s") else "its",
         " standard deviation is ", format(times, digits = 3), " times theirs. The variable ",
         "is in other units there; fit every imputation on the same units.", call. = FALSE)
  }
}

# The largest ratio of a variable's largest to its smallest standard
# deviation over the imputations that imputation can explain. Over honest
# mice imputations (m = 20; airquality, nhanes, simulated MAR data of 50 and
# 200 rows with 30% to 40% missing, pmm and norm, 10 seeds each) the largest
# was 2.14 (nhanes, n = 25, norm), most below 1.5
# (validation/imputation-scales.R); a variable in other units in one
# imputation (times 10, 1000, ...) goes far beyond.
imputation_scale_limit <- 5

check_imputation_scales <- function(sds, names) {
  sds <- do.call(cbind, sds)
  ratio <- apply(sds, 1, max) / apply(sds, 1, min)
  beyond <- which(ratio > imputation_scale_limit)
  if (length(beyond) == 0) return(invisible())
  worst <- beyond[which.max(ratio[beyond])]
  stop("the imputations differ in the scale of ", quote_names(names[beyond]),
       ": the standard deviation of ", quote_names(names[worst]), " is ",
       format(ratio[worst], digits = 3), " times larger in imputation ",
       which.max(sds[worst, ]), " than in imputation ", which.min(sds[worst, ]),
       ", far beyond the spread imputation gives (at most about 2); a variable is in other ",
       "units in some of them. Fit every imputation on the same units.", call. = FALSE)
}

# One estimation from the fits of the imputations: Rubin's rules on the
# unit-variance scale that the estimations share. Under refit the rules
# pool the parameter rows extended by the regressors' means, so that the
# pooled estimation carries the mean means and their joint total
# covariance with theta.
pooled_estimation <- function(input, type) {
  data <- input$data
  m <- length(data)
  scales <- mean_of(input$sds)
  each <- lapply(data, estimation_of_data, type = type, scales = scales, compare = FALSE)
  first <- each[[1]]
  sigma <- mean_of(lapply(each, `[[`, "sigma"))
  rules <- rubins_rules(lapply(each, extended_row), lapply(each, extended_covariance))
  rows <- seq_along(first$theta)
  theta <- rules$mean[rows]
  omega <- rules$total[rows, rows, drop = FALSE]
  within <- rules$within[rows, rows, drop = FALSE]
  between <- rules$between[rows, rows, drop = FALSE]
  fmi <- (1 + 1 / m) * diag(between) / diag(omega)
  pooling <- list(m = m, fmi = stats::setNames(fmi, theta_names(first$regressors)),
                  within = covariance_in_units(within, scales, first$regressors),
                  between = covariance_in_units(between, scales, first$regressors))
  df <- list(rule = "barnard-rubin",
             slopes = barnard_rubin_df(first$df$slopes, diag(between)[seq_len(first$k)],
                                       diag(omega)[seq_len(first$k)], m))
  refit <- if (!is.null(first$refit)) {
    list(layout = first$refit$layout, means = rules$mean[-rows], joint = rules$total,
         factor = first$refit$factor)
  }
  covariance <- pooled_covariance(each, sigma)
  new_estimation(theta, covariance$omega, covariance$root, sigma, scales, first$n, first$k,
                 c(first$outcome, first$regressors), first$terms, type, df, refit,
                 clusters = first$clusters, na_dropped = first$na_dropped, pooling = pooling,
                 white_omega = covariance$white)
}

# Rubin's total covariance of theta and its root, as one fit has them (see
# whitened_covariance()): worked out for the regressors whitened by the
# Cholesky factor L of the pooled covariance matrix `sigma`, to which each
# imputation's whitened omega is taken (by the parameter map of L^-1 L_j,
# the identity when its L_j is L) together with its theta, and mapped back.
# Identical imputations so give the single fit's omega and root.
pooled_covariance <- function(each, sigma) {
  lower <- regressor_whitening(sigma)$lower
  to_white <- parameter_map(forwardsolve(lower, diag(nrow(lower))))
  whitened <- lapply(each, function(est) {
    # exactly the identity where the imputation's matrix is the pooled one,
    # which the rounding of the triangular solve would miss
    map <- if (identical(est$sigma, sigma)) diag(length(est$theta)) else
      parameter_map(forwardsolve(lower, regressor_whitening(est$sigma)$lower))
    list(theta = drop(to_white %*% est$theta), omega = map %*% est$white_omega %*% t(map))
  })
  rules <- rubins_rules(lapply(whitened, `[[`, "theta"), lapply(whitened, `[[`, "omega"))
  whitened_covariance(rules$total, lower, sigma, length(each[[1]]$theta))
}

# The parameter row of an estimation, extended by the regressors' means
# under refit, and its sampling covariance.
extended_row <- function(est) c(est$theta, est$refit$means)

extended_covariance <- function(est) if (is.null(est$refit)) est$omega else est$refit$joint

# Rubin's rules for rows and their sampling covariances: the mean row, the
# within covariance W (the mean covariance), the between covariance B
# (denominator m - 1) and the total W + (1 + 1/m) B.
rubins_rules <- function(rows, covariances) {
  m <- length(rows)
  mean <- mean_of(rows)
  within <- mean_of(covariances)
  deviations <- vapply(rows, function(row) row - mean, mean)
  between <- tcrossprod(deviations) / (m - 1)
  list(mean = mean, within = within, between = between, total = within + (1 + 1 / m) * between)
}

# The degrees of freedom of Barnard and Rubin (1999) for each slope, with
# lambda = (1 + 1/m) B / T and the complete-data degrees of freedom
# `complete`, as mice::pool() has them.
barnard_rubin_df <- function(complete, between, total, m) {
  lambda <- (1 + 1 / m) * between / total
  old <- (m - 1) / lambda^2
  observed <- (complete + 1) / (complete + 3) * complete * (1 - lambda)
  unname(ifelse(lambda > 0, old * observed / (old + observed), complete))
}

require_same_model <- function(fits, data) {
  differs <- function(values) !all(vapply(values, identical, logical(1), values[[1]]))
  formulas <- lapply(fits, function(fit) deparse(stats::formula(fit), width.cutoff = 500L))
  if (differs(formulas)) stop("the fits of the imputations have different formulas.", call. = FALSE)
  if (differs(lapply(data, `[[`, "names"))) {
    stop("the fits of the imputations have different regressor columns.", call. = FALSE)
  }
  if (differs(lapply(data, function(d) nrow(d$z)))) {
    stop("the fits of the imputations have different numbers of rows.", call. = FALSE)
  }
  if (differs(lapply(data, `[[`, "w"))) {
    stop("the fits of the imputations have different weights.", call. = FALSE)
  }
}

# The mean of equally shaped arrays, as the first plus the mean of the
# differences from it, so that identical arrays give the first exactly.
mean_of <- function(arrays) {
  first <- arrays[[1]]
  first + Reduce(`+`, lapply(arrays, function(x) x - first)) / length(arrays)
}
