# The estimation: one typed object that every input becomes, and that the
# draws are made from. It holds the sample covariance matrix of
# (y, x1, ..., xk) on the unit-variance scale of each variable, the parameter
# row theta and its sampling covariance omega on that scale (with the root
# the draws use), the scales that lead back to the data's units, the sizes
# and names, the covariance type with its degrees-of-freedom rule, and for
# standardize = "refit" what the sampling stage builds its standardization
# from. It is built once, by new_estimation(), and never changed
# afterwards.
#
# A parameter row holds the k slopes, the residual variance and the
# half-vector of the regressors' covariance matrix, the layout the native
# routines read.

## step: the object ---------------------------------------------------------

# `type` is a name of `estimators`; `df` the degrees of freedom of the
# slopes' t intervals (one per slope) and of the draws (Inf for normal
# draws); `clusters` the number of clusters (NULL without); `refit` NULL for
# standardize = "columns", else the layout of the refitted columns
# (`layout`, see refit_layout()), the regressors' sample means (`means`),
# the joint sampling covariance of theta and those means (`joint`, omega in
# its leading block) and the reliability factor of weighted SDs (`factor`);
# `missing_data` NULL, or for
# missing = "fiml" the patterns and shares of missing values (see
# fiml_missing_data()); `observation_shares` NULL, or the largest shares of
# each slope's sampling variance (see observation_shares()); `white_omega`
# omega of the parameter row of the regressors whitened by the Cholesky
# factor of their covariance matrix (see whitened_covariance()), from which
# pooled imputations take their root as one fit does; `comparison` NULL, or
# the estimations of the same data under the types that the intervals of
# slopes decided by one observation are compared with (see
# comparison_estimations()).
new_estimation <- function(theta, omega, root, sigma, scales, n, k, names, terms, type, df,
                           refit = NULL, clusters = NULL, na_dropped = 0L, pooling = NULL,
                           missing_data = NULL, observation_shares = NULL, white_omega = NULL,
                           comparison = NULL) {
  dimnames(sigma) <- list(names, names)
  validate_estimation(structure(list(
    theta = theta, omega = omega, root = root, sigma = sigma,
    scales = stats::setNames(scales, names), n = n, k = k, outcome = names[1],
    regressors = names[-1], terms = terms, type = type, df = df, refit = refit,
    clusters = clusters, na_dropped = na_dropped, pooling = pooling, missing_data = missing_data,
    observation_shares = observation_shares, white_omega = white_omega, comparison = comparison
  ), class = "sorvat_estimation"))
}

validate_estimation <- function(est) {
  q <- (est$k + 1) * (est$k + 2) / 2
  stopifnot(
    length(est$theta) == q, all(is.finite(est$theta)),
    is.matrix(est$omega), dim(est$omega) == c(q, q), all(is.finite(est$omega)),
    is.matrix(est$root), dim(est$root) == c(q, q),
    dim(est$sigma) == c(est$k + 1, est$k + 1), length(est$scales) == est$k + 1,
    est$type %in% names(estimators), length(est$df$slopes) == est$k,
    is.null(est$refit) || (length(est$refit$means) == est$k &&
                             all(dim(est$refit$joint) == q + est$k) &&
                             length(est$refit$layout) == est$k)
  )
  est
}

## step: the sampling covariances by type ----------------------------------

# The sampling covariances of the parameter row, one entry per `type` (the
# first is the default): its name in print-outs, whether it needs the
# observations or clusters, its degrees-of-freedom rule, and the weights of
# the rows' influence (HC types, as sandwich::vcovHC() weights observation i
# by a function of its leverage h_i, with p = k + 1 coefficients) or the
# factor of the cluster sums (CR types, as sandwich::vcovCL()).
leverage_type <- function(label, weights) {
  list(label = label, needs_data = TRUE, clustered = FALSE, df = "residual", weights = weights)
}
cluster_type <- function(label, factor, adjusted = FALSE, df = "clusters") {
  list(label = label, needs_data = TRUE, clustered = TRUE, df = df, factor = factor,
       adjusted = adjusted)
}

estimators <- list(
  hc4 = leverage_type("HC4", function(h, n, p) 1 / (1 - h)^pmin(4, n * h / p)),
  hc3 = leverage_type("HC3", function(h, n, p) 1 / (1 - h)^2),
  hc0 = leverage_type("HC0", function(h, n, p) rep(1, n)),
  hc1 = leverage_type("HC1", function(h, n, p) rep(n / (n - p), n)),
  hc2 = leverage_type("HC2", function(h, n, p) 1 / (1 - h)),
  hc4m = leverage_type("HC4m", function(h, n, p) {
    ratio <- n * h / p
    1 / (1 - h)^(pmin(1, ratio) + pmin(1.5, ratio))
  }),
  hc5 = leverage_type("HC5", function(h, n, p) {
    ratio <- n * h / p
    1 / sqrt((1 - h)^pmin(ratio, pmax(4, 0.7 * max(ratio))))
  }),
  adf = leverage_type("distribution-free (ADF)", function(h, n, p) rep(1, n)),
  normal = list(label = "normal-theory", needs_data = FALSE, clustered = FALSE, df = "residual"),
  # the bias-reduced residuals of Bell and McCaffrey (2002) for "cr2"
  cr2 = cluster_type("CR2 cluster-robust", function(G, n, p) 1, adjusted = TRUE,
                     df = "satterthwaite"),
  cr0 = cluster_type("CR0 cluster-robust", function(G, n, p) G / (G - 1)),
  cr1 = cluster_type("CR1 cluster-robust", function(G, n, p) G / (G - 1) * (n - 1) / (n - p))
)

## step: the leverage weights ----------------------------------------------

# The weight of each row's residual influence under `type`, from the
# leverages `h` of the fit with p coefficients (intercept included); NULL
# for the types that weight no row (normal theory and the clustered types).
# This is the one place where a leverage becomes a weight, for every route
# (listwise, pooled imputations, missing = "fiml"). `rows` (see
# row_context()) names the rows in an error.
#
# A leverage at or near 1 is refused for the types whose weights grow with
# it: the fit passes through such a row, its residual is (1 - h) times its
# leave-one-out residual and says almost nothing about its error, and the
# weight is infinite (h = 1, a factor level with one row) or so large that
# the row's influence on the residual variance, sqrt(w) sigma^2 / n, is ten
# times the residual variance itself. Measured: in validation/leverage.R
# (one row of leverage 0.5 to 1 - 1e-4, n = 30, 50, 200, k = 1 and 3, three
# data sets a cell) no estimate lay outside its own 95% interval up to
# sqrt(w) / n = 13, and most did from 33 on; in validation/leverage-coverage.R
# (the lognormal design of validation/extended.R, n = 50, 400 fits a band)
# HC4 covered the standardized slopes and R-squared 0.885 to 0.968 of the
# time where w lies between n^2 and (10 n)^2 (HC3 0.818 to 0.932, HC0 0.725
# to 0.840), and 0.552 to 0.818 above (10 n)^2 (HC3 0.662 to 0.892, HC0
# 0.490 to 0.603).
leverage_weights <- function(type, h, n, p, rows = NULL) {
  formula <- estimators[[type]]$weights
  if (is.null(formula)) return(NULL)
  w <- formula(pmin(h, 1), n, p)
  beyond <- which(is.na(w) | w > leverage_weight_limit(n))
  if (length(beyond) > 0) refuse_leverage(type, h, n, beyond, rows)
  w
}

# Whether the weights of `type` grow with the leverage (HC2 to HC5).
grows_with_leverage <- function(type) {
  formula <- estimators[[type]]$weights
  if (is.null(formula)) return(FALSE)
  w <- formula(c(0, 0.5), 2, 1)
  w[2] > w[1]
}

# The largest leverage weight a row can take: (10 n)^2, where its influence
# on the residual variance alone is ten times the residual variance.
leverage_weight_limit <- function(n) (10 * n)^2

# The error for the rows `beyond` whose leverage weight is infinite or
# beyond the limit: their names and leverages, the factor levels they make
# up alone, and what to do.
refuse_leverage <- function(type, h, n, beyond, rows) {
  shown <- utils::head(beyond, 5)
  names <- if (is.null(rows$names)) paste("row", shown) else paste0("\"", rows$names[shown], "\"")
  gap <- 1 - h[shown]
  leverage <- ifelse(gap < 1e-12, "h = 1 to rounding",
                     paste0("h = 1 - ", format(gap, digits = 3)))
  more <- if (length(beyond) > length(shown)) paste0(" and ", length(beyond) - length(shown), " more")
  levels <- alone_levels(rows$factors, beyond)
  # HC3's smaller weights where it takes these rows (it covered better than
  # HC0 beyond the limit), else no leverage weights at all
  hc3 <- type != "hc3" && all(estimators$hc3$weights(pmin(h, 1), n, 0) <= leverage_weight_limit(n))
  instead <- if (hc3) {
    "type = \"hc3\" (whose weights 1 / (1 - h)^2 stay within the limit)"
  } else {
    "type = \"hc0\" (no leverage weights; the intervals of what such rows alone decide are then too narrow)"
  }
  stop(leverage_error(paste0("type = \"", type, "\" weights each row by its leverage h, and ",
       paste0(names, " (", leverage, ")", collapse = ", "), more,
       if (length(beyond) == 1) " has" else " have", " a leverage at or too near 1: the fit ",
       "passes through ", if (length(beyond) == 1) "it" else "them", " (nearly) exactly, ",
       "so the residual says almost nothing about the error, and the ", estimators[[type]]$label,
       " weight is infinite or above (10 n)^2 = ", format(leverage_weight_limit(n), big.mark = ","),
       ", where one row would outweigh the whole sample (the draws of the residual variance ",
       "turn negative and intervals can exclude their own estimates).",
       if (length(levels) > 0) paste0(" ", if (length(beyond) == 1) "It is" else "They are",
                                      " all the rows of ", paste(levels, collapse = ", "), "."),
       " Drop ", if (length(beyond) == 1) "that row" else "those rows",
       if (length(levels) > 0) " or merge the level with another", ", or use ", instead, ".")))
}

# The error of refuse_leverage(), of its own class so that a comparison
# under another type can pass over it (and over nothing else).
leverage_error <- function(message) {
  structure(class = c("sorvat_leverage_error", "error", "condition"),
            list(message = message, call = NULL))
}

# The levels of the factors of the model (`factors`, a list of columns on
# the rows of the fit) whose every row is among `beyond`: "g = \"solo\"".
alone_levels <- function(factors, beyond) {
  unlist(lapply(names(factors), function(name) {
    values <- as.character(factors[[name]])
    candidates <- unique(values[beyond])
    alone <- candidates[vapply(candidates, function(v) all(which(values == v) %in% beyond),
                               logical(1))]
    if (length(alone) > 0) paste0(name, " = ", paste0("\"", alone, "\"", collapse = " and "))
  }))
}

## step: the estimation from observations ----------------------------------

# The estimation from the observations of regression_data() (outcome first),
# each variable divided by its entry of `scales` (by default its standard
# deviation). With weights, the covariance matrix is the weighted one, about
# the weighted means with divisor n - 1 (the weights have mean 1). The sums
# over rows are made in compiled passes over the data (see
# data_moments() and omega_of_data()); nothing of n rows is formed here.
# `compare = FALSE` leaves out the estimations that the intervals of slopes
# one observation decides are compared with (see comparison_estimations()),
# which the pooled estimation of imputations does not use.
estimation_of_data <- function(data, type, scales = NULL, compare = TRUE) {
  n <- nrow(data$z)
  p <- ncol(data$z)
  check_sample_size(type, n, p, data$cluster)
  moments <- data_moments(data$z, data$w, data$names, scales)
  sigma <- moments$sigma
  theta <- theta_of_sigma(sigma, n)
  w <- data$w
  means <- if (data$standardize == "refit") moments$centre[-1]
  rows <- list(z = data$z, w = w, scales = moments$scales, centre = moments$centre,
               cluster = data$cluster, rows = data$rows,
               n_eff = if (is.null(w)) n else n^2 / sum(w^2))
  # the same moments under `type`; `compare` with the estimations under the
  # types of comparison_estimations() beside it, which take the leverages of
  # this one (they do not depend on the type)
  estimate <- function(type, compare, leverages = NULL) {
    covariance <- sampling_covariance(type, sigma, theta, n, c(rows, list(leverages = leverages)),
                                      with_means = !is.null(means))
    refit <- if (!is.null(means)) {
      list(layout = data$refit, means = means, joint = covariance$omega,
           factor = if (is.null(w)) 1 else (n - 1) / (n - sum(w^2) / n))
    }
    shares <- observation_shares(covariance$contributions, data$names[-1], data$rows$names,
                                 covariance$leverages)
    kept <- seq_along(theta)
    new_estimation(theta, covariance$omega[kept, kept, drop = FALSE], covariance$root, sigma,
                   moments$scales, n, p - 1, data$names, data$terms, type,
                   slope_df(type, n, p - 1, data$cluster, covariance$satterthwaite), refit,
                   clusters = if (!is.null(data$cluster)) nlevels(data$cluster),
                   na_dropped = data$na_dropped, observation_shares = shares,
                   white_omega = covariance$white,
                   comparison = if (compare) {
                     comparison_estimations(type, shares, function(other) {
                       estimate(other, FALSE, covariance$leverages)
                     })
                   })
  }
  estimate(type, compare)
}

# The scales of the columns of `z` (their standard deviations unless
# `scales` is given), the weighted means on those scales and the covariance
# matrix of the rescaled columns, from compiled passes that divide each
# column by the power of two at its largest magnitude first, so that data
# near the limits of double precision (values of 1e150, say) neither
# overflow nor underflow, and centre it before its products are taken.
data_moments <- function(z, w, names, scales = NULL) {
  moments <- sorvatkernels::column_moments(z, w)
  n <- nrow(z)
  sds <- sqrt(diag(moments$cross) / (n - 1))
  constant <- !(sds > 0)
  if (any(constant)) {
    stop("the data have no variance in ", quote_names(names[constant]), ".", call. = FALSE)
  }
  if (is.null(scales)) scales <- moments$unit * sds
  factors <- moments$unit / scales
  list(scales = scales, centre = moments$mean * factors,
       sigma = moments$cross / (n - 1) * outer(factors, factors))
}

# A distribution-free type needs n - 1 at least the number of distinct
# entries of the covariance matrix, and a clustered type as many clusters
# plus one: G clusters give the fourth-moment matrix a rank of at most G - 1.
check_sample_size <- function(type, n, p, cluster) {
  entries <- p * (p + 1) / 2
  estimator <- estimators[[type]]
  if (estimator$clustered && is.null(cluster)) {
    stop("type = \"", type, "\" is for clustered data and needs `cluster`, such as ",
         "cluster = ~ school.", call. = FALSE)
  }
  if (!estimator$clustered && !is.null(cluster)) {
    stop("type = \"", type, "\" treats the rows as independent and does not take `cluster`; ",
         "for clustered data use type = \"cr2\" (the default with `cluster`), \"cr1\" or ",
         "\"cr0\".", call. = FALSE)
  }
  if (estimator$clustered && nlevels(cluster) - 1 < entries) {
    stop("with ", counted(nlevels(cluster), "cluster"), " the ", estimator$label, " sampling ",
         "covariance cannot have full rank: it needs at least ", entries + 1, " clusters, one ",
         "more than the number of distinct entries of the covariance matrix of the ", p,
         " variables.", call. = FALSE)
  }
  if (estimator$needs_data && !estimator$clustered && n - 1 < entries) {
    stop("with n = ", n, " observations the ", estimator$label, " sampling covariance ",
         "cannot have full rank: it needs n - 1 >= ", entries, ", the number of distinct ",
         "entries of the covariance matrix of the ", p, " variables. Use type = \"normal\" ",
         "for so small a sample.", call. = FALSE)
  }
}

# The estimation from a covariance or correlation matrix (outcome first) and
# its sample size: normal theory.
estimation_of_matrix <- function(S, n, type) {
  scales <- sqrt(diag(S))
  sigma <- S / outer(scales, scales)
  p <- nrow(S)
  theta <- theta_of_sigma(sigma, n)
  covariance <- sampling_covariance(type, sigma, theta, n, list(n_eff = n), with_means = FALSE)
  regressors <- colnames(S)[-1]
  new_estimation(theta, covariance$omega, covariance$root, sigma, scales, n, p - 1, colnames(S),
                 stats::setNames(as.list(seq_along(regressors)), regressors), type,
                 slope_df(type, n, p - 1), white_omega = covariance$white)
}

## step: the estimation from data with missing values ----------------------

# The estimation from the observations of fiml_regression_data() (outcome,
# regressors, auxiliaries; NA for a missing value) by full-information
# maximum likelihood: the saturated model's moments of the analysis
# variables, with the variances and covariances on divisor n - 1 (the ML
# matrix times n / (n - 1)) so that complete data give the listwise
# estimates, n the rows used. omega comes through the same Jacobian as for
# complete data, from the saturated model's normal-theory covariance
# ("normal") or from its rows' influence (the sandwich), summed by cluster
# for the clustered types and weighted by the leverages of the fit on the
# EM-completed data for the HC types.
estimation_of_fiml <- function(data, type, compare = TRUE) {
  p <- length(data$names)
  n <- nrow(data$z)
  check_sample_size(type, n, p, data$cluster)
  moments <- fiml_moments(data$z, seq_len(p), data$em)
  # moments$sigma is on the scale of the observed standard deviations; the
  # estimation's on that of the variables' own, divisor n - 1
  spreads <- sqrt(diag(moments$sigma) * n / (n - 1))
  sigma <- moments$sigma / outer(spreads, spreads) * n / (n - 1)
  theta <- theta_of_sigma(sigma, n)
  m <- p * (p + 1) / 2
  pairs <- vech_pairs(p)
  units <- spreads[pairs[, 1]] * spreads[pairs[, 2]]
  acov <- moments$acov_normal[seq_len(m), seq_len(m), drop = FALSE] / outer(units, units)
  missing_data <- fiml_missing_data(data, rsq_effective_n(sigma * (n - 1) / n, acov, n), acov)
  clusters <- if (!is.null(data$cluster)) nlevels(data$cluster)
  # the leverages of the fit on the EM-completed data, for the HC types (and
  # the comparison's, which are HC types too)
  h <- if (!estimators[[type]]$clustered && type != "normal") fiml_leverages(moments)
  # the same moments under `type`; `compare` with the estimations under the
  # types of comparison_estimations() beside it
  estimate <- function(type, compare) {
    weights <- leverage_weights(type, h, n, p, data$rows)
    # the rows' influence on the half-vector of sigma (n - 1) / n, mapped
    sandwich <- function(map, slope_map) {
      fiml_sandwich(moments, cbind(map / rep(units, each = nrow(map)), matrix(0, nrow(map), p)),
                    weights, if (!is.null(weights)) p else 0L, data$cluster, slope_map)
    }
    covariance <- fiml_sampling_covariance(type, sigma, n, acov, sandwich, clusters)
    # NULL with clusters, whose passes keep no rows' contributions
    shares <- observation_shares(covariance$contributions, data$names[-1], h = h)
    new_estimation(theta, covariance$omega, covariance$root, sigma, moments$scales * spreads, n,
                   p - 1, data$names, data$terms, type, slope_df(type, n, p - 1, data$cluster),
                   clusters = clusters, na_dropped = data$na_dropped,
                   missing_data = missing_data, observation_shares = shares,
                   white_omega = covariance$white,
                   comparison = if (compare) {
                     comparison_estimations(type, shares, function(other) estimate(other, FALSE))
                   })
  }
  estimate(type, compare)
}

# What the print header and glance() say about the missing values: the
# rows used and dropped, the number of patterns among the analysis
# variables, the share missing of each variable of the saturated model
# (auxiliaries included) and of the analysis variables' cells; and the
# effective sample size of R-squared (see rsq_effective_n()), with `acov`,
# from which a path model finds each equation's.
fiml_missing_data <- function(data, effective_n, acov) {
  p <- length(data$names)
  analysis <- is.na(data$z[, seq_len(p), drop = FALSE])
  list(method = "fiml", rows = nrow(data$z), dropped = data$na_dropped,
       patterns = data$patterns, auxiliary = data$auxiliary,
       share = stats::setNames(colMeans(is.na(data$z)), c(data$names, data$auxiliary)),
       cells = mean(analysis), effective_n = effective_n, acov = acov)
}

# The number of complete rows that would estimate R-squared as precisely as
# the observed values do: n times the ratio of R-squared's normal-theory
# variance from n complete rows to its variance under the saturated model
# (`acov`, the normal-theory covariance of the half-vector of the ML matrix
# `sigma_n`, both through R-squared's gradient), within [k + 2, n]. The
# missing values add noise to the moments, and with it upward bias to the
# sample R-squared and to its draws, beyond what the n rows imply; R-squared
# is adjusted by this sample size instead of n (see adjusted_rsq()).
rsq_effective_n <- function(sigma_n, acov, n) {
  p <- nrow(sigma_n)
  pairs <- vech_pairs(p)
  a <- pairs[, 1]
  b <- pairs[, 2]
  beta <- solve(sigma_n[-1, -1, drop = FALSE], sigma_n[-1, 1])
  syy <- sigma_n[1, 1]
  rsq <- sum(sigma_n[-1, 1] * beta) / syy
  # R^2 = s_xy' Sxx^-1 s_xy / s_yy
  gradient <- ifelse(b == 1, ifelse(a == 1, -rsq, 2 * beta[pmax(a - 1, 1)]),
                     -ifelse(a == b, 1, 2) * beta[pmax(a - 1, 1)] * beta[pmax(b - 1, 1)]) / syy
  complete <- (sigma_n[a, a] * sigma_n[b, b] + sigma_n[a, b] * sigma_n[b, a]) / n
  ratio <- sum(gradient * (complete %*% gradient)) / sum(gradient * (acov %*% gradient))
  if (!is.finite(ratio)) return(n)
  min(n, max(p + 1, n * ratio))
}

# omega and the root of the draws under missing = "fiml", from `acov` (the
# normal-theory covariance of the half-vector of the ML covariance matrix
# sigma (n - 1) / n, on the unit-variance scale of `sigma`) or from
# `sandwich`, a function of a map M that gives the cross-products of M times
# the rows' influence on that half-vector, over the rows or over the sums of
# the `clusters` clusters, with the leverage weights on the slopes and the
# residual variance. As for complete data, the work is done for the
# regressors whitened by the Cholesky factor of their covariance matrix.
fiml_sampling_covariance <- function(type, sigma, n, acov, sandwich, clusters) {
  p <- nrow(sigma)
  k <- p - 1
  whitening <- regressor_whitening(sigma)
  to_white <- whitening$to_white
  white_map <- congruence_map(to_white)
  white_ml <- to_white %*% sigma %*% t(to_white) * (n - 1) / n
  contributions <- NULL
  omega_w <- if (type == "normal") {
    omega_normal_of_vech(white_map %*% acov %*% t(white_map), white_ml, n)
  } else {
    # n times the influence on the whitened parameter row: through the
    # Jacobian at the ML matrix for the slopes and the residual variance,
    # the regressors' covariances as they are; without clusters also each
    # row's contributions to the slopes' variances (the slopes of the data
    # are L^-T times the whitened ones)
    jacobian <- rbind(jacobian_dense(white_ml),
                      diag(p * (p + 1) / 2)[regressor_entries(p), , drop = FALSE])
    slope_map <- if (is.null(clusters)) {
      cbind(backsolve(t(whitening$lower), diag(k)), matrix(0, k, nrow(jacobian) - k))
    }
    sums <- sandwich(n * jacobian %*% white_map, slope_map)
    contributions <- sums$contributions
    omega_of_cross(sums$crossprod, type, n, k, clusters)
  }
  c(whitened_covariance((omega_w + t(omega_w)) / 2, whitening$lower, sigma, p * (p + 1) / 2),
    list(contributions = contributions))
}

# Normal-theory omega from `acov`, the covariance of the half-vector of the
# ML covariance matrix sigma_n: through the Jacobian at sigma_n, with the
# rows taken to theta's divisors, and the variances on theta's degrees of
# freedom (n / (n - k - 1) for the slopes and the residual variance,
# n / (n - 1) for the regressors' covariances), as omega_normal() has them:
# on complete data the two agree.
omega_normal_of_vech <- function(acov, sigma_n, n) {
  k <- nrow(sigma_n) - 1
  jac <- theta_jacobian(sigma_n)
  degrees <- sqrt(c(rep(n / (n - k - 1), k + 1), rep(n / (n - 1), k * (k + 1) / 2)))
  ratios <- divisor_ratios(n, k) * degrees
  jac %*% acov %*% t(jac) * outer(ratios, ratios)
}

# Parameter row implied by a covariance matrix of (y, x1, ..., xk) from n
# observations: the regressors' covariances with divisor n - 1, and the
# residual variance on n - k - 1 degrees of freedom.
theta_of_sigma <- function(sigma, n) {
  k <- nrow(sigma) - 1
  sxx <- sigma[-1, -1, drop = FALSE]
  beta <- unname(solve(sxx, sigma[-1, 1]))
  sigma2 <- (sigma[1, 1] - sum(sigma[-1, 1] * beta)) * (n - 1) / (n - k - 1)
  unname(c(beta, sigma2, vech(sxx)))
}

## step: degrees of freedom -------------------------------------------------

# The degrees of freedom of the slopes' t intervals, by the rule of the type:
# n - k - 1 for the HC types and normal theory, G - 1 for CR0 and CR1, and
# the Satterthwaite approximation of Bell and McCaffrey (2002) for CR2, as
# clubSandwich::conf_int(vcov = "CR2") has them (worked out with its
# adjustments, see cr2_of_rows(), and given as `satterthwaite`). Pooled
# results replace them by Barnard and Rubin's (see pooling.R).
slope_df <- function(type, n, k, cluster = NULL, satterthwaite = NULL) {
  rule <- estimators[[type]]$df
  slopes <- switch(rule,
    residual = rep(n - k - 1, k),
    clusters = rep(nlevels(cluster) - 1, k),
    satterthwaite = satterthwaite
  )
  list(rule = rule, slopes = unname(slopes))
}

## step: sampling covariances -----------------------------------------------

# omega of the parameter row (with the regressors' means after it when
# `with_means`) and the root the draws use, for `type`, from the rows of the
# data (`rows`, see estimation_of_data(); normal theory needs only its
# `n_eff`), with the slopes' Satterthwaite degrees of freedom for CR2. The
# covariance is worked out for the regressors whitened by the Cholesky
# factor of their covariance matrix, and mapped back (see
# whitened_covariance()).
sampling_covariance <- function(type, sigma, theta, n, rows, with_means) {
  whitening <- regressor_whitening(sigma)
  white_sigma <- whitening$to_white %*% sigma %*% t(whitening$to_white)
  influence <- if (type != "normal") omega_of_data(type, rows, whitening, white_sigma, n, with_means)
  omega_w <- if (type == "normal") {
    omega_normal(white_sigma, theta_of_sigma(white_sigma, n), n, rows$n_eff, with_means)
  } else influence$omega
  c(whitened_covariance(omega_w, whitening$lower, sigma, length(theta)),
    influence[c("satterthwaite", "contributions", "leverages")])
}

# omega of the whitened parameter row from the rows' influence (with the
# rows' leverages `rows$leverages` when given, else worked out here; see
# sorvatkernels::row_influence()): each row's deviation w_i (d_i -
# dbar_w), d_i the half-vector of its centred whitened cross-products,
# carried through the Jacobian of the parameter row at the covariance
# matrix with divisor n; their cross-products (of the cluster sums, times
# the type's factor, for clustered data) over n^2, with the rows of the
# residual variance and the regressors' covariances rescaled from divisor n
# to the divisors of the parameter row (n - k - 1 and n - 1).
#
# For the HC types the leverage weights correct the shrinkage of the
# residuals at points of high leverage, so they reach the rows that hold
# residuals (the slopes and the residual variance), through sqrt(w_i); the
# regressors' covariances and means hold none and keep weight 1 (weighting
# them too inflated their variance by up to (1 - h)^-4 and made most draws
# of a high-leverage fit inadmissible). For CR2 the cross-products take the
# bias-reduced residuals (see cr2_of_rows()).
omega_of_data <- function(type, rows, whitening, white_sigma, n, with_means) {
  estimator <- estimators[[type]]
  p <- nrow(white_sigma)
  k <- p - 1
  sigma_n <- white_sigma * (n - 1) / n
  frame <- sorvatkernels::row_frame(rows$z, rows$scales, rows$centre, whitening$to_white, rows$w)
  cr2 <- if (isTRUE(estimator$adjusted)) cr2_of_rows(frame, rows$cluster, whitening$lower)
  h <- if (!is.null(estimator$weights)) {
    if (!is.null(rows$leverages)) rows$leverages else
      sorvatkernels::row_leverages(frame, chol(white_sigma[-1, -1, drop = FALSE] * (n - 1)))
  }
  sqrt_weights <- if (!is.null(h)) sqrt(leverage_weights(type, h, n, p, rows$rows))
  influence <- sorvatkernels::row_influence(frame, vech(sigma_n), jacobian_dense(sigma_n),
                                            sqrt_weights, cr2$outcome, with_means)
  # the cross-product of the cluster sums; without clusters that of the
  # rows, with each row's contribution to the slopes' variances in the same
  # pass (the slopes of the data are L^-T times the whitened ones)
  sums <- if (estimator$clustered) {
    list(crossprod = crossprod(sorvatkernels::cluster_sums(influence, rows$cluster)))
  } else {
    sorvatkernels::influence_pass(influence, sorvatkernels::influence_parts(
      crossprod = TRUE, slope_map = backsolve(t(whitening$lower), diag(k))))
  }
  list(omega = omega_of_cross(sums$crossprod, type, n, k, nlevels(rows$cluster)),
       satterthwaite = cr2$df, contributions = sums$contributions, leverages = h)
}

# CR2's bias-reduced residuals A_g e_g (Bell and McCaffrey, 2002;
# Pustejovsky and Tipton, 2018, with the working model of independent rows
# of equal variance, as clubSandwich::vcovCR() takes for lm fits), A_g the
# inverse symmetric square root of the covariance of cluster g's residuals
# under that model (over its eigenvalues above 1e-12), in the centred
# whitened outcome (fitted values plus adjusted residuals), and the
# Satterthwaite degrees of freedom of each slope's CR2 variance, as
# clubSandwich::coef_test(test = "Satterthwaite") gives them: slope j of the
# data is column j of L^-1 (`lower` L) in the whitened slopes, up to its
# scale, which the degrees of freedom do not depend on. Cluster by cluster,
# in time and memory linear in each cluster's rows (see
# sorvatkernels::cr2_clusters()).
cr2_of_rows <- function(frame, cluster, lower) {
  order <- order(as.integer(cluster))
  starts <- c(0L, cumsum(tabulate(as.integer(cluster), nlevels(cluster))))
  k <- nrow(lower)
  contrasts <- rbind(0, backsolve(t(lower), diag(k), transpose = TRUE))
  sorvatkernels::cr2_clusters(frame, order, starts, contrasts)
}

## step: each row's share of the slopes' variance -------------------------

# The share of a slope's sampling variance above which one observation is
# said to decide its interval.
large_share <- 1 / 3

# Where one observation carries more than `large_share` of a slope's
# sampling variance (`shares`, see observation_shares()), the terms of those
# slopes and the estimations of the same moments under HC3 and HC0, those
# of them that are not `type` itself, made by `estimate(type)`:
# list(terms, estimations, refused = the types that refuse the leverages,
# left out); NULL where no observation does. The draws of their intervals
# are made with the call's seed (see sample_comparison()).
comparison_estimations <- function(type, shares, estimate) {
  decided <- unique(shares$term[shares$share > large_share])
  if (length(decided) == 0) return(NULL)
  types <- setdiff(c("hc3", "hc0"), type)
  others <- lapply(stats::setNames(nm = types), function(other) {
    tryCatch(estimate(other), sorvat_leverage_error = function(e) NULL)
  })
  kept <- !vapply(others, is.null, logical(1))
  list(terms = decided, estimations = others[kept], refused = types[!kept])
}

# The largest shares of each slope's sampling variance, from the rows'
# `contributions` (each row's contribution to the sampling variance of each
# slope of the regressors, up to a common factor: the square of its
# influence on the slope) as the compiled passes over the rows return them
# (see sorvatkernels::slope_contributions()): each slope's total over the
# rows and its largest contributions, largest first, with their rows. For
# each regressor, those shares, with the row's name (`names`; positions
# when NULL), its leverage `h` and whether that is high: above twice the
# mean leverage ((k + 1) / n), the rule of Hoaglin and Welsch (1978); a row
# of low leverage carries a large share by its residual. Searching the passes' rows as they
# stream by spares an n x k matrix (800 MB at 1e7 rows and k = 10) and its
# search in R.
observation_shares <- function(contributions, regressors, names = NULL, h = NULL) {
  if (is.null(contributions)) return(NULL)
  rows <- c(contributions$rows)
  top <- nrow(contributions$rows)
  totals <- pmax(contributions$totals, .Machine$double.xmin)
  # list2DF(), not data.frame(): a tenth of the time, a share of a small call
  list2DF(list(term = rep(regressors, each = top),
               unit = if (is.null(names)) as.character(rows) else as.character(names[rows]),
               share = c(contributions$values) / rep(totals, each = top),
               leverage = if (is.null(h)) rep(NA_real_, length(rows)) else h[rows],
               high_leverage = if (is.null(h)) rep(NA, length(rows)) else h[rows] > 2 * mean(h)))
}

# The Cholesky factor L of the regressors' covariance matrix, and the map
# that takes (y, x) to (y, x L^-T), whose regressors have identity
# covariance.
regressor_whitening <- function(sigma) {
  lower <- t(chol(sigma[-1, -1, drop = FALSE]))
  list(lower = lower,
       to_white = block_diag(1, backsolve(t(lower), diag(nrow(lower)), transpose = TRUE)))
}

# omega = A omega_w A' for the linear map A from the whitened parameter row
# to the row of the regressors themselves (the implied matrices are
# congruent, so admissibility is the same), the root of the draws, and
# omega_w's block of the parameter row (`white`).
# omega_w is well conditioned whatever the collinearity, where omega of
# nearly collinear regressors spans more orders of magnitude than a
# Cholesky factor resolves (its slopes' variances grow with 1 / lambda_min,
# the variance of the collinear direction with lambda_min^2); there the
# draws use root = chol(omega_w) A', so that omega itself is never factored.
whitened_covariance <- function(omega_w, lower, sigma, q) {
  # A (A omega_w)' = A omega_w A', omega_w being symmetric
  omega <- map_parameter_rows(lower, t(map_parameter_rows(lower, omega_w)))
  omega <- (omega + t(omega)) / 2
  rows <- seq_len(q)
  white <- omega_w[rows, rows, drop = FALSE]
  root <- if (regressor_condition(sigma) > whitened_root_threshold) {
    t(map_parameter_rows(lower, t(omega_root(white))))
  } else omega_root(omega[rows, rows, drop = FALSE])
  list(omega = omega, root = root, white = white)
}

# parameter_map(lower) %*% X (with `lower` itself for the rows after the
# parameter row's, which belong to the regressors' means: x = L x_w),
# without forming the map: the slopes' rows through L^-T, the residual
# variance's as they are, the regressors' covariances' as vech(L S L') of
# the symmetric S that each column holds there. That takes O(k^3) a column
# where the map's product takes O(k^4) (q^3 in all: at k = 40, 1.3e9
# products against 1e8).
map_parameter_rows <- function(lower, X) {
  k <- nrow(lower)
  q <- k * (k + 1) / 2 + k + 1
  slopes <- seq_len(k)
  covariances <- (k + 2):q
  X[slopes, ] <- backsolve(t(lower), X[slopes, , drop = FALSE])
  X[covariances, ] <- congruence_rows(lower, X[covariances, , drop = FALSE])
  if (nrow(X) > q) X[-seq_len(q), ] <- lower %*% X[-seq_len(q), , drop = FALSE]
  X
}

# congruence_map(A) %*% Y: for each column of Y, the half-vector of A S A'
# where S is the symmetric matrix of the column's half-vector. A block of
# columns at a time, so that its k x k matrices side by side stay within 8
# MB, letting R handle an interrupt or a time limit between the blocks.
congruence_rows <- function(A, Y) {
  k <- nrow(A)
  pairs <- vech_pairs(k)
  below <- (pairs[, "col"] - 1) * k + pairs[, "row"]
  above <- (pairs[, "row"] - 1) * k + pairs[, "col"]
  block <- max(1L, floor(2^20 / (k * k)))
  for (start in (seq_len(ceiling(ncol(Y) / block)) - 1L) * block + 1L) {
    columns <- start:min(ncol(Y), start + block - 1L)
    S <- matrix(0, k * k, length(columns))
    S[above, ] <- Y[, columns, drop = FALSE]
    S[below, ] <- Y[, columns, drop = FALSE]
    # A S side by side, each turned into S A' (S is symmetric), then A S A'
    turned <- aperm(array(A %*% matrix(S, k), c(k, k, length(columns))), c(2, 1, 3))
    Y[, columns] <- matrix(A %*% matrix(turned, k), k * k)[below, , drop = FALSE]
    Sys.sleep(0)
  }
  Y
}

# A matrix B with t(B) %*% B equal to omega: the Cholesky factor, or a
# symmetric square root with negative eigenvalues set to zero when omega is
# numerically not positive definite (see symmetric_root()).
omega_root <- function(omega) {
  root <- catch_failure(chol(omega), function(e) NULL)
  if (!is.null(root)) return(root)
  symmetric_root(omega)
}

# The symmetric square root, unique and so a continuous function of the
# matrix: where a Cholesky factor exists on one side of rounding and not on
# the other, the two roots would give the same normals other draws.
# Negative eigenvalues beyond rounding error of `scale` (the largest
# eigenvalue, or the scale of the whole covariance that this matrix is a
# part of) change the sampling covariance, so their size is reported.
symmetric_root <- function(omega, scale = NULL) {
  eig <- eigen((omega + t(omega)) / 2, symmetric = TRUE)
  warn_dropped_eigenvalues(eig$values, if (is.null(scale)) max(abs(eig$values)) else scale)
  eig$vectors %*% (sqrt(pmax(eig$values, 0)) * t(eig$vectors))
}

warn_dropped_eigenvalues <- function(values, scale) {
  # below sqrt(eps) of the scale, a negative eigenvalue is rounding error
  negative <- values[values < -sqrt(.Machine$double.eps) * scale]
  if (length(negative) == 0) return(invisible())
  warning("the sampling covariance `omega` is not positive semi-definite: ", length(negative),
          " negative eigenvalue", if (length(negative) > 1) "s were" else " was",
          " set to zero for the draws (the most negative ", format(min(negative), digits = 3),
          ", ", format(100 * -min(negative) / scale, digits = 3),
          "% of the largest eigenvalue).", call. = FALSE)
}

# The condition number of the regressors' correlation matrix above which the
# draws use the whitened root. The factor of omega itself held up to about
# 4e10 in a check of R-squared intervals against the bootstrap; the
# threshold keeps four orders of magnitude of margin below that.
whitened_root_threshold <- 1e6

# The condition number of the regressors' correlation matrix.
regressor_condition <- function(sigma) {
  values <- eigen(stats::cov2cor(sigma[-1, -1, drop = FALSE]), symmetric = TRUE,
                  only.values = TRUE)$values
  max(values) / max(min(values), .Machine$double.xmin)
}

# The block-diagonal matrix of the square matrices (or numbers) A and B.
block_diag <- function(A, B) {
  A <- as.matrix(A)
  a <- nrow(A)
  out <- matrix(0, a + nrow(B), a + nrow(B))
  out[seq_len(a), seq_len(a)] <- A
  out[-seq_len(a), -seq_len(a)] <- B
  out
}

# The linear map from the parameter row of regressors x L^-T to that of x:
# beta = L^-T gamma, the residual variance unchanged, Sxx = L S_w L'.
parameter_map <- function(lower) {
  k <- nrow(lower)
  q <- k * (k + 1) / 2 + k + 1
  map <- matrix(0, q, q)
  map[seq_len(k), seq_len(k)] <- backsolve(t(lower), diag(k))
  map[k + 1, k + 1] <- 1
  map[(k + 2):q, (k + 2):q] <- congruence_map(lower)
  map
}

# The matrix M with vech(A S A') = M vech(S) for every symmetric S: element
# (i, j) of A S A' is the sum over (a, b) of A_ia A_jb S_ab, and the
# half-vector holds S_ab once for a != b.
congruence_map <- function(A) {
  pairs <- vech_pairs(nrow(A))
  a <- pairs[, 1]
  b <- pairs[, 2]
  map <- A[a, a, drop = FALSE] * A[b, b, drop = FALSE]
  off <- a != b
  map[, off] <- map[, off] + A[a, b[off], drop = FALSE] * A[b, a[off], drop = FALSE]
  map
}

# Normal theory: independent blocks for the slopes, the residual variance and
# the regressors' covariances (and their means, which are independent of the
# rest for normal regressors). A weighted covariance matrix has the
# precision of n_eff = (sum w)^2 / sum w^2 equally weighted rows.
omega_normal <- function(sigma, theta, n, n_eff, with_means) {
  k <- nrow(sigma) - 1
  sxx <- sigma[-1, -1, drop = FALSE]
  sigma2 <- theta[k + 1]
  pairs <- vech_pairs(k)
  i <- pairs[, 1]
  j <- pairs[, 2]
  # cov(s_ij, s_lm) = (s_il s_jm + s_im s_jl) / (n - 1), for all pairs at once
  vcov_sxx <- (sxx[i, i] * sxx[j, j] + sxx[i, j] * sxx[j, i]) / (n_eff - 1)
  q <- length(i) + k + 1
  omega <- matrix(0, q, q)
  omega[seq_len(k), seq_len(k)] <- sigma2 * solve(sxx) / (n - 1)
  omega[k + 1, k + 1] <- 2 * sigma2^2 / (n - k - 1)
  omega[(k + 2):q, (k + 2):q] <- vcov_sxx
  if (with_means) omega <- block_diag(omega, sxx / n_eff)
  omega
}

# omega from the cross-products of the rows' influence (of the `clusters`
# cluster sums, times the type's factor, for clustered data) over n^2, with
# the rows of the residual variance and the regressors' covariances rescaled
# from divisor n to the divisors of the parameter row (n - k - 1 and n - 1).
# The means have divisor n already.
omega_of_cross <- function(cross, type, n, k, clusters = NULL) {
  estimator <- estimators[[type]]
  if (estimator$clustered) cross <- cross * estimator$factor(clusters, n, k + 1)
  ratios <- c(divisor_ratios(n, k), rep(1, ncol(cross) - (k + 1) * (k + 2) / 2))
  cross / n^2 * outer(ratios, ratios)
}

# The ratios that take the residual variance and the regressors'
# covariances of a parameter row from divisor n to those of theta
# (n - k - 1 and n - 1); the slopes do not depend on the divisor.
divisor_ratios <- function(n, k) c(rep(1, k), n / (n - k - 1), rep(n / (n - 1), k * (k + 1) / 2))

# The rows of the Jacobian of the parameter row with respect to the
# half-vector of the covariance matrix, at `sigma`, that are not plain
# selections: those of the slopes and of the residual variance. With
# beta = Sxx^-1 sxy and sigma2 = syy - sxy' beta:
#   d syy:      d beta = 0,                          d sigma2 = 1
#   d s_jy:     d beta = Sxx^-1 e_j,                 d sigma2 = -2 beta_j
#   d S_ij:     d beta = -Sxx^-1 (e_i beta_j + e_j beta_i) (i != j),
#               -Sxx^-1 e_i beta_i (i = j);          d sigma2 = (2 - [i = j]) beta_i beta_j
jacobian_dense <- function(sigma) {
  p <- nrow(sigma)
  k <- p - 1
  pairs <- vech_pairs(p)
  sxx_inv <- solve(sigma[-1, -1, drop = FALSE])
  beta <- drop(sxx_inv %*% sigma[-1, 1])
  jac <- matrix(0, k + 1, nrow(pairs))
  jac[k + 1, 1] <- 1
  with_y <- which(pairs[, 2] == 1 & pairs[, 1] > 1)
  jac[seq_len(k), with_y] <- sxx_inv
  jac[k + 1, with_y] <- -2 * beta
  among <- which(pairs[, 2] > 1)
  i <- pairs[among, 1] - 1
  j <- pairs[among, 2] - 1
  diagonal <- i == j
  jac[seq_len(k), among] <- -(sxx_inv[, i, drop = FALSE] * rep(beta[j], each = k) +
                                sxx_inv[, j, drop = FALSE] * rep(beta[i], each = k) *
                                  rep(!diagonal, each = k))
  jac[k + 1, among] <- ifelse(diagonal, 1, 2) * beta[i] * beta[j]
  jac
}

# The full Jacobian of the parameter row with respect to the half-vector of
# the covariance matrix: the dense rows above, then the selection of the
# regressors' covariances.
theta_jacobian <- function(sigma) {
  p <- nrow(sigma)
  m <- p * (p + 1) / 2
  selection <- diag(m)[regressor_entries(p), , drop = FALSE]
  rbind(jacobian_dense(sigma), selection)
}
