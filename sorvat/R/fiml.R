# Missing values by full-information maximum likelihood: the saturated normal
# model (all means, variances and covariances free) of the analysis variables
# and any auxiliary variables, fitted to every observed value. The analysis
# variables' moments, their sampling covariance and each row's influence on
# them are the saturated model's, restricted to the analysis variables: the
# auxiliaries inform the estimates through their correlations and are then
# marginalised out (the saturated-correlates approach).
#
# Parameters of the saturated model of d variables come in the order
# (vech(sigma), mean), the half-vector as vech_pairs(d) orders it.

# The saturated model of the columns of `z` (outcome first, then the
# regressors, then auxiliaries; NA for a missing value), restricted to the
# columns `analysis`, on the unit scale of sorvatkernels::fiml_em(): each
# column centred at its observed mean and divided by its observed standard
# deviation (`shift` and `scales`; the centring before any product, in
# extended precision), so that neither the information nor the leverages
# depend on the units or the origin of the data. `acov_normal` is the
# normal-theory covariance of the analysis variables' (vech(sigma), mean),
# the block of the inverse observed information, and `columns` those
# columns of the inverse, from which fiml_sandwich() makes the robust one;
# `saturated` holds what the passes over the rows need. `em` holds the tolerance and the most
# iterations of EM (see check_em_settings()).
fiml_moments <- function(z, analysis, em = list(tolerance = 1e-10, max_iterations = 10000L)) {
  check_fiml_input(z, analysis)
  fit <- sorvatkernels::fiml_em(z, em$tolerance, em$max_iterations, information = TRUE,
                                scale = "unit")
  if (!fit$converged) {
    stop("the saturated model of the data with missing values did not converge in ",
         fit$iterations, " EM iterations (last change ", signif(fit$change, 3),
         "); raise `max_iterations` (or `em_tolerance`), or check for variables that are ",
         "nearly collinear or almost never observed together.", call. = FALSE)
  }
  restricted <- analysis_positions(ncol(z), analysis)
  # only the analysis variables' columns of the inverse are needed
  columns <- sorvatkernels::inverse_columns(fit$information, restricted)
  if (is.null(columns)) {
    stop("the observed information of the saturated model of the data with missing values is ",
         "singular: some pair of variables is too rarely observed together, or there are too ",
         "few rows for the number of variables.", call. = FALSE)
  }
  list(mean = fit$mean[analysis], sigma = fit$sigma[analysis, analysis, drop = FALSE],
       acov_normal = columns[restricted, , drop = FALSE], columns = columns,
       shift = fit$shift[analysis], scales = fit$scale[analysis], analysis = analysis,
       saturated = list(z = z, shift = fit$shift, scale = fit$scale, pattern = fit$pattern,
                        observed = fit$observed, mean = fit$mean, sigma = fit$sigma))
}

# The robust (sandwich) covariance of what `map` makes of the analysis
# variables' (vech(sigma), mean) of fiml_moments(): the cross-products over
# the rows (with `cluster`, over the sums within each cluster) of map times
# each row's influence, the inverse observed information times its score,
# with the first `weighted` entries times the square root of the row's
# `weights` (`crossprod`); with `contribution_map`, also the squares of that
# map times each row's weighted mapped influence, summed over the rows and
# the largest five of each entry with their rows (`contributions`, see
# sorvatkernels::fiml_score_crossprod()). The rows are taken a block at a
# time in compiled code.
fiml_sandwich <- function(moments, map, weights = NULL, weighted = 0L, cluster = NULL,
                          contribution_map = NULL) {
  s <- moments$saturated
  sorvatkernels::fiml_score_crossprod(s$z, s$pattern, s$observed, s$mean, s$sigma,
                                      map %*% t(moments$columns), weights, weighted,
                                      if (!is.null(cluster)) as.integer(cluster),
                                      shift = s$shift, scale = s$scale,
                                      contribution_map = contribution_map)
}

# The leverages of the least-squares fit on the EM-completed analysis
# variables of fiml_moments() (each missing value replaced by its
# conditional mean given the row's observed analysis variables), which
# lead the columns of the saturated model.
fiml_leverages <- function(moments) {
  stopifnot(identical(moments$analysis, seq_along(moments$analysis)))
  s <- moments$saturated
  sorvatkernels::fiml_leverages(s$z, s$pattern, s$observed, s$mean, s$sigma,
                                length(moments$analysis), s$shift, s$scale)
}

check_fiml_input <- function(z, analysis) {
  if (!is.matrix(z) || !is.numeric(z) || any(is.infinite(z))) {
    stop("`z` must be a numeric matrix with finite values or NA.", call. = FALSE)
  }
  if (!is.numeric(analysis) || length(analysis) < 2 || anyNA(analysis) ||
      any(analysis != round(analysis)) || any(analysis < 1 | analysis > ncol(z)) ||
      anyDuplicated(analysis)) {
    stop("`analysis` must hold two or more distinct column positions of `z`, from 1 to ",
         ncol(z), ".", call. = FALSE)
  }
}

# Positions of the analysis variables' parameters, (vech(sigma), mean) of
# `analysis`, among those of the saturated model of d variables.
analysis_positions <- function(d, analysis) {
  pairs <- vech_pairs(length(analysis))
  c(vech_positions(d)[cbind(analysis[pairs[, 1]], analysis[pairs[, 2]])],
    d * (d + 1) / 2 + analysis)
}

# Factors (and other non-numeric variables) with missing values: full-
# information maximum likelihood serves numeric variables only, so these are
# refused with a pointer to multiple imputation. `variables` names columns
# of the data frame `data`.
refuse_missing_factors <- function(data, variables) {
  for (name in variables) {
    x <- data[[name]]
    if (!is.numeric(x) && anyNA(x)) {
      stop("`data`: the ", if (is.factor(x)) "factor" else class(x)[1], " `", name,
           "` has missing values in ", sum(is.na(x)), " rows; missing = \"fiml\" handles ",
           "numeric variables only. Impute the data several times (with mice, say) and give ",
           "mc_standardized() the fits on the imputations (a mira object).", call. = FALSE)
    }
  }
  invisible(data)
}
