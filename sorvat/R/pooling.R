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
#' naming the variable and the imputations, whatever their share (one of
#' two, two of four, three of four): honest imputations agree exactly on
#' the observed values, so imputations of a variable that do not agree
#' with one another in any row beyond a few, and whose values are an exact
#' linear function of one another's with a factor other than 1, are in
#' other units (a variable computed after imputation from variables mostly
#' missing agrees in few rows, and passes without such a relation). With two
#' imputations that agree nowhere, an exact linear relation between them
#' over a tenth of the rows or more, with a factor other than 1 and
#' standard deviations that differ, is refused. A variable with the same
#' standard deviation in every imputation passes, as do columns computed
#' afresh from each imputed data set that agree nowhere (`poly()`,
#' `scale()`); among the latter a ratio of standard deviations above 5
#' between imputations is refused. Honest mice imputations of airquality
#' and nhanes, m = 2 to 50, pmm and norm, pass; a variable times 2.54, in
#' Fahrenheit or divided by 2.54 in any share of them is refused
#' (`validation/imputation-slips.R`).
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
  call <- match.call()
  request <- pooled_request(object$analyses,
                            given_settings(mc_standardized.mira, call, environment()))
  mc_run(request, generic_call(call))
}

#' @rdname mc_standardized.mira
#' @export
mc_standardized.mids <- function(object, formula, draws = 20000L,
                                 type = "hc4",
                                 level = 0.95, seed = NULL, ...,
                                 distribution = NULL, standardize = c("columns", "refit")) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a mids object")
  call <- match.call()
  fits <- imputation_fits(object, if (!missing(formula)) formula)
  mc_run(pooled_request(fits, given_settings(mc_standardized.mids, call, environment())),
         generic_call(call))
}

#' @rdname mc_standardized.mira
#' @export
mc_standardized.list <- function(object, draws = 20000L,
                                 type = "hc4",
                                 level = 0.95, seed = NULL, ...,
                                 distribution = NULL, standardize = c("columns", "refit")) {
  refuse_dots(match.call(expand.dots = FALSE)$..., "a list of fits")
  call <- match.call()
  mc_run(pooled_request(object, given_settings(mc_standardized.list, call, environment())),
         generic_call(call))
}

# The fits of `formula` to each imputed data set of a mids object.
imputation_fits <- function(object, formula) {
  if (!inherits(formula, "formula")) {
    stop("a mids object needs `formula`, the model to fit to each imputed data set, as in ",
         "mc_standardized(imp, formula = y ~ x1 + x2).", call. = FALSE)
  }
  if (!requireNamespace("mice", quietly = TRUE)) {
    stop("the mice package is needed to complete a mids object.", call. = FALSE)
  }
  lapply(seq_len(object$m), function(j) stats::lm(formula, data = mice::complete(object, j)))
}

# The request of fits on imputations, from their settings (method_settings()).
pooled_request <- function(fits, settings) {
  type <- check_choice(settings$type, names(estimators), "type")
  standardize <- check_choice(settings$standardize, c("columns", "refit"), "standardize")
  checked <- check_settings(settings, type)
  new_request(pooled_input(fits, standardize), type, checked)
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
# and differ on the imputed ones; imputations in which a variable is in
# other units (inches for centimetres, say) agree with the others in no
# row, whatever their share, and the pooled estimates would take the
# difference for imputation variance. So for each variable the imputations
# are split into groups that agree with one another (see
# imputation_groups()), and more than one group is refused where the
# groups' values are in an exact linear relation with a factor other than 1
# (see slip_factor()): too few agreeing rows are no evidence of a slip by
# themselves (a sum of two variables mostly missing, computed after
# imputation, is observed in few rows of every imputation, and splits into
# groups by chance), and a variable with none is left alone. Where no two
# imputations agree in any row (a column computed afresh from each imputed
# data set, such as poly() or scale() of a variable with missing values),
# a unit slip still shows as an exact linear relation between imputations
# over many rows with a factor other than 1 while the standard deviations
# differ (see unit_factor()). A variable with the same standard deviation
# in every imputation (to 1e-8) is in the same units in each, whatever its
# values: a column standardized afresh (scale(), poly()), whose imputations
# can agree in some rows and not in others.
check_imputation_units <- function(data, sds) {
  names <- data[[1]]$names
  for (v in seq_along(names)) {
    spread <- vapply(sds, `[[`, numeric(1), v)
    if (max(abs(spread / spread[1] - 1)) < 1e-8) next
    columns <- vapply(data, function(d) d$z[, v], numeric(nrow(data[[1]]$z)))
    groups <- imputation_groups(columns)
    if (length(groups) > 1 && any(lengths(groups) > 1)) {
      reference <- groups[[which.max(lengths(groups))]]
      slipped <- vapply(groups, function(g) {
        !is.na(slip_factor(columns[, reference[1]], columns[, g[1]], spread[reference[1]],
                           spread[g[1]]))
      }, logical(1))
      if (any(slipped)) refuse_unit_groups(names[v], groups, reference, spread)
    }
    if (length(groups) > 1) refuse_unit_factor(names[v], columns, spread)
  }
}

# The imputations (columns of `columns`, a variable's values in each) in
# groups that agree: an imputation joins the group of the first imputation
# not yet placed when the two agree on at least two non-zero values and on
# a tenth as many as the best agreement of that first one with any other
# (a factor between units leaves zeros as they were; honest imputations
# share every observed value, and over mice imputations of airquality and
# nhanes, m = 2 to 50, the smallest agreement of two was over a third of the
# best). Groups in the order of their first imputation.
imputation_groups <- function(columns) {
  left <- seq_len(ncol(columns))
  groups <- list()
  while (length(left) > 0) {
    first <- left[1]
    agree <- colSums(columns[, left, drop = FALSE] == columns[, first] & columns[, first] != 0)
    agree[1] <- NA
    best <- if (length(left) > 1) max(agree, na.rm = TRUE) else 0
    joins <- c(TRUE, agree[-1] >= max(2, 0.1 * best))
    groups[[length(groups) + 1]] <- left[joins]
    left <- left[!joins]
  }
  groups
}

# Groups of imputations that disagree on a variable: the others than
# `reference` (the largest, the first of equal ones) named, with how many
# times the reference's standard deviation each has.
refuse_unit_groups <- function(name, groups, reference, spread) {
  others <- Filter(function(g) !identical(g, reference), groups)
  named <- function(g) paste0("imputation", if (length(g) > 1) "s", " ", paste(g, collapse = ", "))
  times <- vapply(others, function(g) {
    format(stats::median(spread[g]) / stats::median(spread[reference]), digits = 3)
  }, "")
  stop("the imputations disagree on the observed values of `", name, "`, which honest ",
       "imputations share: ", paste0(vapply(others, named, ""), collapse = " and "),
       " agree", if (length(others) == 1 && length(others[[1]]) == 1) "s", " with ",
       named(reference), " in no row beyond a few (standard deviation ",
       paste(times, collapse = " and "), " times theirs). `", name, "` is in other units ",
       "in some of them; fit every imputation on the same units.", call. = FALSE)
}

# For a variable on which no two imputations agree in any row: the first
# imputation whose values are an exact linear function of the first
# imputation's over many rows (see unit_factor()), with a factor other than
# 1 and another standard deviation, is refused as in other units.
refuse_unit_factor <- function(name, columns, spread) {
  for (j in seq_len(ncol(columns))[-1]) {
    factor <- slip_factor(columns[, 1], columns[, j], spread[1], spread[j])
    if (is.na(factor)) next
    stop("the imputations disagree on the observed values of `", name, "`, which honest ",
         "imputations share: imputations 1 and ", j, " agree in no row, and over many rows ",
         "imputation ", j, "'s values are ", format(factor, digits = 4), " times imputation ",
         "1's (plus a constant), with a standard deviation ", format(spread[j] / spread[1],
                                                                     digits = 3),
         " times as large. `", name, "` is in other units in one of them; fit every ",
         "imputation on the same units.", call. = FALSE)
  }
}

# The factor between the units of a variable in two imputations (values `u`
# and `w`, standard deviations `su` and `sw`): unit_factor()'s, where it is
# not 1 and the standard deviations differ; else NA, no evidence of a slip.
slip_factor <- function(u, w, su, sw) {
  factor <- unit_factor(u, w)
  if (is.na(factor) || abs(factor - 1) < 1e-6 || abs(sw / su - 1) < 1e-8) NA_real_ else factor
}

# The factor b of an exact linear relation w = a + b u that holds over many
# rows (the observed ones, where u and w are the same values in two
# units): b the most frequent slope between consecutive rows (to 7 digits)
# and a the most frequent w - b u, where the relation then holds (to 1e-7)
# in a tenth of the rows or more, with three distinct values of u among
# them (repeated values alone make a slope recur); NA when no such
# relation holds.
unit_factor <- function(u, w) {
  du <- diff(u)
  usable <- du != 0
  if (sum(usable) < 2) return(NA_real_)
  most_frequent <- function(x) {
    counts <- table(x)
    as.numeric(names(counts)[which.max(counts)])
  }
  slopes <- diff(w)[usable] / du[usable]
  b <- most_frequent(signif(slopes, 7))
  # refined from the slopes that round to it, then the offset on the scale
  # of w, so that an offset of 0 is not lost in rounding noise
  b <- stats::median(slopes[abs(slopes - b) <= 1e-6 * abs(b)])
  scale <- stats::sd(w)
  a <- most_frequent(round((w - b * u) / scale, 6)) * scale
  holds <- abs(w - a - b * u) <= 1e-7 * (abs(w) + abs(a)) + 1e-6 * scale
  if (sum(holds) < length(u) / 10 || length(unique(u[holds])) < 3) NA_real_ else b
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
