# Moderation in one regression: the standardized simple slopes of a focal
# predictor x at values of a moderator z, their differences and the
# Johnson-Neyman region, from the draws of the model standardized before the
# model matrix is formed (refit), in which the slope of x is its simple slope
# at the mean of z and the slope of x:z the change per standard deviation of z.

#' Moderation: simple slopes and the Johnson-Neyman region
#'
#' Monte Carlo intervals for the standardized simple slopes of `x` at values
#' of the moderator `z` in a regression with the interaction `x:z`, their
#' differences, and the Johnson-Neyman region of `z` where the interval of
#' the simple slope excludes 0.
#'
#' @details
#' The regression is standardized as [mc_standardized()] does with
#' `standardize = "refit"`: every numeric variable is centred and divided by
#' its standard deviation before the product is formed, factors keep their
#' 0/1 dummies. Then the slope of x is its simple slope at the mean of z,
#' and the slope of the product is the change of that slope per standard
#' deviation of z, both in standard deviations of y per standard deviation
#' of x; the simple slope at z = mean + c SD is b_x + c b_xz. For a factor z
#' the slope of x is its simple slope at the first level, and at another
#' level b_x plus the slope of x's product with that level's dummy. Each
#' draw gives each simple slope, so its interval is that of the draws.
#'
#' The default values of a numeric z, its mean and one SD either side, are
#' the sample's mean plus c SDs: each draw's slope there is its slope at its
#' own mean plus c of its own SDs, so the interval holds the uncertainty of
#' where the mean and SD lie. A value of z in its own units (`at`, the two
#' values of a 0/1 moderator, the Johnson-Neyman bounds) is a fixed point
#' whose slope does not depend on z's mean and SD: each draw puts it on its
#' own standardized scale, with its own mean and SD of z (with weights, the
#' weighted mean and the SD of reliability weights, as the refit uses them),
#' so that a 0/1 moderator coded as a number and as a factor give the same
#' intervals. In `validation/moderation-raw.R` (x and z independent
#' normal, y = 0.3 x + 0.2 z + 0.3 xz + e, normal and heteroskedastic e,
#' n = 100 and 400, 500 replications, z0 = -1.5, -1 (a true slope of 0) and
#' 1.5) the default covered 0.942 to 0.968 of the time (Monte Carlo SE
#' about 0.009), with misses of 0.012 to 0.034 on either side; the same
#' draws converted once with the sample's mean and SD, as before, covered
#' 0.944 to 0.974 with intervals 1% to 3% wider (at the true zero 0.972
#' against 0.958 at n = 100, 0.970 against 0.962 at n = 400, normal
#' errors); `type = "normal"` covered 0.938 to 0.960 on normal data and
#' 0.790 to 0.830 under heteroskedasticity, the percentile bootstrap 0.930
#' to 0.956.
#' The estimates equal the coefficients of `lm()` on standardized data.
#'
#' The Johnson-Neyman region (Johnson & Neyman, 1936; Bauer & Curran, 2005)
#' is the set of values of a numeric z at which the interval of the simple
#' slope at the lowest `level` excludes 0: the bounds are the values of z
#' where an end of that interval crosses 0, found among the draws by root
#' finding on the percentile of the slope at a value of z in its units
#' (each draw's b_x + c b_xz with c that value on the draw's own scale; so
#' they are the percentile intervals' own bounds, not those of a t
#' approximation), searched within the observed range of z; a region may
#' stop at an end of that range. A 0/1 moderator has no region.
#'
#' Where one observation carries more than a third of the sampling
#' variance of the slope of x or of a product (`observation_shares`, as
#' [mc_standardized()] gives them), print() and summary() name it and give
#' every simple slope's and difference's interval under `"hc3"` and `"hc0"`
#' from the same normals (`share_comparison`).
#'
#' @param fit An `lm` fit with an intercept, whose formula has the
#'   interaction of `x` and `z` (`y ~ x * z`, also with covariates). The
#'   fit must keep its model frame (the default of `lm()`).
#' @param x,z The focal predictor (a numeric variable) and the moderator (a
#'   numeric variable or a factor), by name.
#' @param at `NULL` for the default values of z (its mean and the mean plus
#'   and minus one standard deviation for a numeric z, its two values for a
#'   numeric z that takes only two, every level of a factor), or values of
#'   z: numbers in z's units, or levels of a factor.
#' @param ... Arguments of [mc_standardized()] for the estimation and the
#'   draws: `draws`, `type`, `level`, `seed`, `cluster`, `distribution`.
#' @return A result of class `c("mc_moderation", "mc_standardized")` with
#'   every component described in [mc_standardized()], statistics of the
#'   kinds `"simple slope"` (terms such as `"x at z = mean + 1 SD"`,
#'   `"x at z = 12"` or `"x at g = b"`) and `"simple slope difference"`
#'   (every pair), and `moderation`: `x`, `z`, the values of z (`c`, in
#'   SDs, for the mean and one SD either side; `at`, in z's units; or the
#'   `levels`), the draws of b_x and b_xz (`slopes`, a column per product
#'   column), each draw's mean and SD of a numeric z in its units
#'   (`centres`, `spreads`), z's observed standardized range and, for a
#'   numeric z of more than two values,
#'   `johnson_neyman`: the level, the bounds in z's units and in SDs, and
#'   the region where the simple slope's interval excludes 0 (a data frame
#'   `from`, `to`, `sign`, in z's units). The methods of [mc_methods]
#'   apply; `plot()` draws the simple slope against z with its band.
#' @references
#' Bauer, D. J., & Curran, P. J. (2005). Probing interactions in fixed and
#' multilevel regression: Inferential and graphical techniques.
#' *Multivariate Behavioral Research*, 40, 373-400.
#'
#' Johnson, P. O., & Neyman, J. (1936). Tests of certain linear hypotheses
#' and their application to some educational problems. *Statistical
#' Research Memoirs*, 1, 57-93.
#' @seealso [mc_paths()] for mediation; [mc_standardized()] for the refit
#'   standardization.
#' @export
#' @examples
#' fit <- lm(mpg ~ wt * hp, data = mtcars)
#' res <- mc_moderation(fit, x = "wt", z = "hp", draws = 5000, seed = 1, level = 0.95)
#' res
#' res$moderation$johnson_neyman
#' mc_moderation(fit, x = "wt", z = "hp", at = c(100, 200, 300), draws = 5000, seed = 1,
#'               level = 0.95)
#' plot(res)
mc_moderation <- function(fit, x, z, at = NULL, ...) {
  if (missing(x) || missing(z)) {
    stop("give the focal regressor `x` and the moderator `z` by name, as in ",
         "mc_moderation(fit, x = \"wt\", z = \"hp\").", call. = FALSE)
  }
  if (!inherits(fit, "lm")) {
    stop("`fit` must be an lm fit with the interaction of `x` and `z`, not ", describe(fit), ".",
         call. = FALSE)
  }
  # the slopes of the model standardized before the model matrix is formed
  passed <- passed_arguments(..., dots = match.call(expand.dots = FALSE)$...,
                             method = mc_standardized.lm, what = "an lm fit",
                             share_comparison = NULL)
  refuse_moderation_fiml(passed$settings$missing)
  passed$settings$standardize <- "refit"
  call <- match.call()
  roles <- moderation_roles(fit, x, z)
  values <- moderator_values(roles, at)
  request <- lm_request(fit, passed$settings)
  check_moderation_cost(request, length(values), !roles$factor)
  stage <- mc_stage(request)
  slopes <- moderation_slopes(stage, roles)
  scale <- moderator_scale_draws(stage$draws$moments, stage, roles)
  statistics <- simple_slope_statistics(slopes, values, roles, scale)
  model <- moderation_model(request, stage, roles, values, slopes, statistics)
  # the slopes are kept where every draw of them is
  keep <- all(finite_rows(statistics$draws))
  moderation <- list(x = x, z = z, factor = roles$factor, values = values,
                     slopes = if (keep) slopes$draws else NULL, estimates = slopes$estimates,
                     centres = if (keep) scale$centres, spreads = if (keep) scale$spreads,
                     range = roles$range, centre = roles$centre, spread = roles$spread,
                     observed = roles$observed)
  # a region between the two values of a 0/1 moderator means nothing
  if (!roles$factor && !roles$binary && keep) {
    moderation$johnson_neyman <- johnson_neyman(moderation, min(stage$model$level))
  }
  finite_result(model, stage$draws$unusable, statistics$draws, statistics$estimates,
                statistics$labels, paste("standardized simple slopes of", x, "at values of", z),
                call, class = "mc_moderation", fields = list(moderation = moderation))
}

## step: the roles --------------------------------------------------------------

# x's and z's place in the fit: the model matrix columns of x and of the
# product (one per dummy of a factor z), z's levels or its mean and SD, and
# its observed range in SDs.
moderation_roles <- function(fit, x, z) {
  for (arg in list(list(x, "x"), list(z, "z"))) {
    if (!is.character(arg[[1]]) || length(arg[[1]]) != 1 || is.na(arg[[1]])) {
      stop("`", arg[[2]], "` must be the name of a variable of the fit, not ",
           describe(arg[[1]]), ".", call. = FALSE)
    }
  }
  frame <- fit$model
  if (is.null(frame)) stop("`fit` must keep its model frame; refit it with `model = TRUE`.",
                           call. = FALSE)
  labels <- attr(stats::terms(fit), "term.labels")
  for (v in c(x, z)) {
    if (!v %in% labels) {
      stop("`", v, "` is not a main effect of the fit (", deparse(stats::formula(fit)), ").",
           call. = FALSE)
    }
  }
  if (!is.numeric(frame[[x]])) stop("`x` must be a numeric variable; `", x, "` is not.",
                                    call. = FALSE)
  product <- labels[labels %in% c(paste0(x, ":", z), paste0(z, ":", x))]
  if (length(product) == 0) {
    stop("the fit has no interaction of `", x, "` and `", z, "`; fit y ~ ", x, " * ", z,
         ".", call. = FALSE)
  }
  higher <- labels[vapply(labels, function(l) {
    parts <- label_variables(l)
    length(parts) > 2 && all(c(x, z) %in% parts)
  }, logical(1))]
  if (length(higher) > 0) {
    stop("the simple slopes of `", x, "` at values of `", z, "` take a model whose only ",
         "term with both is ", product, "; this one also has ", quote_names(higher), ".",
         call. = FALSE)
  }
  mm <- stats::model.matrix(fit)
  assign <- attr(mm, "assign")
  columns <- colnames(mm)[-1]
  term_of <- labels[assign[-1]]
  moderator <- frame[[z]]
  factor <- is.factor(moderator) || is.character(moderator) || is.logical(moderator)
  w <- stats::weights(fit)
  # the values of the rows the estimation keeps, those of positive weight
  observed <- if (!factor) if (is.null(w)) moderator else moderator[w > 0]
  kept_w <- if (!is.null(w)) w[w > 0]
  centre <- if (!factor) weighted_centre(observed, kept_w)
  spread <- if (!factor) reliability_sd(observed, kept_w)
  list(x = x, z = z, factor = factor, slope = match(x, columns), column = match(z, columns),
       products = which(term_of == product),
       binary = !factor && length(unique(observed)) == 2,
       levels = if (factor) levels(as.factor(moderator)),
       centre = centre, spread = spread, observed = observed,
       range = if (!factor) (range(observed) - centre) / spread)
}

weighted_centre <- function(v, w) if (is.null(w)) mean(v) else sum(w * v) / sum(w)

# The standard deviation of reliability weights, as the refit uses it.
reliability_sd <- function(v, w) {
  if (is.null(w)) return(stats::sd(v))
  m <- weighted_centre(v, w)
  sqrt(sum(w * (v - m)^2) / (sum(w) - sum(w^2) / sum(w)))
}

# The values of z at which the slopes are wanted, with their labels: a
# factor's levels; standardized values `c` (the mean and one SD either
# side, by default); or values `at` in z's units, by default the two values
# of a numeric z that takes only two (a 0/1 moderator).
moderator_values <- function(roles, at) {
  labelled <- function(values, text) {
    c(values, list(text = text, labels = paste0(roles$x, " at ", roles$z, " = ", text)))
  }
  if (roles$factor) {
    chosen <- if (is.null(at)) roles$levels else as.character(at)
    if (length(chosen) == 0 || anyNA(chosen) || !all(chosen %in% roles$levels) ||
        anyDuplicated(chosen)) {
      stop("`at` must be NULL or distinct levels of `", roles$z, "` (",
           quote_names(roles$levels), "), not ", describe(at), ".", call. = FALSE)
    }
    return(labelled(list(levels = chosen), chosen))
  }
  if (is.null(at) && !roles$binary) {
    return(labelled(list(c = c(-1, 0, 1)), c("mean - 1 SD", "mean", "mean + 1 SD")))
  }
  if (is.null(at)) at <- sort(unique(roles$observed))
  if (!is.numeric(at) || length(at) == 0 || !all(is.finite(at)) || anyDuplicated(at)) {
    stop("`at` must be NULL or distinct finite values of `", roles$z, "`, not ", describe(at),
         ".", call. = FALSE)
  }
  labelled(list(at = at), given_values_text(at))
}

## step: the statistics ---------------------------------------------------------

# The draws and estimates of the refitted slope of x and of its product
# columns, from the stage (mc_stage()), with those columns among the
# regressors (`columns`) and their statistics' positions (`positions`).
moderation_slopes <- function(stage, roles) {
  columns <- c(roles$slope, roles$products)
  wanted <- statistics_of_kind(stage$labels, "betastar", stage$estimation$regressors[columns])
  list(draws = stage$draws$stats[, wanted, drop = FALSE],
       estimates = unname(stage$draws$estimates[wanted]), columns = columns, positions = wanted)
}

# The shared part of a moderation's result: the stage's, with the shares of
# the slopes the simple slopes rest on (x's and the products') and, where
# one observation decides them, the intervals of every simple slope and
# difference under the types compared (see analysis_comparison()).
moderation_model <- function(request, stage, roles, values, slopes, statistics) {
  model <- stage$model
  shares <- model$observation_shares
  if (!is.null(shares)) {
    shares <- shares[shares$term %in% stage$estimation$regressors[slopes$columns], , drop = FALSE]
  }
  model["observation_shares"] <- list(shares)
  model["share_comparison"] <- list(analysis_comparison(
    request, stage, shares, statistics$labels$name, function(drawn) {
      drawn_slopes <- list(draws = drawn$stats[, slopes$positions, drop = FALSE],
                           estimates = slopes$estimates)
      simple_slope_statistics(drawn_slopes, values, roles,
                              moderator_scale_draws(drawn$moments, stage, roles))$draws
    }))
  model
}

# Each draw's mean and standard deviation of a numeric z in z's units (a
# value each, `centres` and `spreads`), those by which the refit of that
# draw standardized z, from the draws' `moments` (see sample_estimation());
# NULL for a factor.
moderator_scale_draws <- function(moments, stage, roles) {
  if (roles$factor) return(NULL)
  unit <- stage$estimation$scales[[roles$column + 1]]
  list(centres = moments$means[, roles$column] * unit,
       spreads = moments$sds[, roles$column] * unit)
}

# The values `at` of z in its units on the standardized scale of each draw,
# with that draw's own mean and SD of z (a row per draw, a column per
# value): the slope at a fixed value of z is free of z's mean and SD, so
# the draws of its conversion must not add their uncertainty.
draw_standardized <- function(at, scale) {
  (matrix(at, length(scale$centres), length(at), byrow = TRUE) - scale$centres) / scale$spreads
}

# The simple slopes at the values of z and every pairwise difference: at
# a standardized value c, b_x + c b_xz in each draw (the slope at that
# draw's mean plus c of its SDs); at a value in z's units, c the value on
# each draw's own scale (draw_standardized()); at a level of a factor, b_x
# plus the slope of x's product with that level's dummy.
simple_slope_statistics <- function(slopes, values, roles, scale) {
  n_draws <- nrow(slopes$draws)
  if (roles$factor) {
    # the first level is the reference: its slope is b_x alone
    weights <- vapply(values$levels, function(l) c(1, as.numeric(roles$levels[-1] == l)),
                      numeric(length(roles$levels)))
    draws <- slopes$draws %*% weights
    estimates <- drop(slopes$estimates %*% weights)
  } else {
    at_draws <- if (is.null(values$at)) {
      matrix(values$c, n_draws, length(values$c), byrow = TRUE)
    } else draw_standardized(values$at, scale)
    at_sample <- if (is.null(values$at)) values$c else (values$at - roles$centre) / roles$spread
    draws <- slopes$draws[, 1] + slopes$draws[, 2] * at_draws
    estimates <- slopes$estimates[1] + slopes$estimates[2] * at_sample
  }
  pairs <- if (ncol(draws) > 1) utils::combn(ncol(draws), 2) else matrix(0L, 2, 0)
  differences <- draws[, pairs[2, ], drop = FALSE] - draws[, pairs[1, ], drop = FALSE]
  # "wt at hp = mean + 1 SD vs mean - 1 SD": the first slope minus the second
  differences_of <- if (ncol(pairs) > 0) {
    paste0(roles$x, " at ", roles$z, " = ", values$text[pairs[2, ]], " vs ",
           values$text[pairs[1, ]])
  } else character(0)
  labels <- join_labels(
    statistic_labels(values$labels, "simple slope", name = values$labels),
    statistic_labels(differences_of, "simple slope difference", name = differences_of))
  list(draws = unname(cbind(draws, differences)),
       estimates = c(estimates, estimates[pairs[2, ]] - estimates[pairs[1, ]]),
       labels = labels)
}

## step: the Johnson-Neyman region ----------------------------------------------

# The ends of the `level` interval of the simple slope at values `at` of z
# in its units, a row per value, each draw's slope taken at the value on
# its own scale.
simple_slope_bounds <- function(moderation, at, level) {
  scale <- list(centres = moderation$centres, spreads = moderation$spreads)
  draws <- moderation$slopes[, 1] + moderation$slopes[, 2] * draw_standardized(at, scale)
  draw_quantiles(matrix(draws, ncol = length(at)), level_probs(level))
}

# Where, within z's observed range, the interval of the simple slope
# excludes 0: the roots of each end of the interval on a grid of 201 values
# refined by uniroot(), and the stretches between them with their sign.
johnson_neyman <- function(moderation, level) {
  ends_of_range <- range(moderation$observed)
  grid <- seq(ends_of_range[1], ends_of_range[2], length.out = 201)
  ends <- simple_slope_bounds(moderation, grid, level)
  roots <- unlist(lapply(1:2, function(side) {
    crossings <- which(diff(sign(ends[, side])) != 0)
    vapply(crossings, function(i) {
      stats::uniroot(function(z) simple_slope_bounds(moderation, z, level)[1, side],
                     grid[c(i, i + 1)], tol = 1e-10 * moderation$spread)$root
    }, numeric(1))
  }))
  cuts <- sort(c(ends_of_range, roots))
  middles <- (cuts[-1] + cuts[-length(cuts)]) / 2
  middle_ends <- simple_slope_bounds(moderation, middles, level)
  sign <- ifelse(middle_ends[, 1] > 0, "positive", ifelse(middle_ends[, 2] < 0, "negative", ""))
  region <- data.frame(from = cuts[-length(cuts)], to = cuts[-1],
                       sign = sign, stringsAsFactors = FALSE)[sign != "", , drop = FALSE]
  rownames(region) <- NULL
  list(level = level, bounds = sort(roots),
       bounds_sd = (sort(roots) - moderation$centre) / moderation$spread, region = region)
}

#' @rdname mc_moderation
#' @param digits Significant digits to print.
#' @export
print.mc_moderation <- function(x, digits = 3, ...) {
  NextMethod()
  jn <- x$moderation$johnson_neyman
  if (is.null(jn)) return(invisible(x))
  cat("\nJohnson-Neyman region (", 100 * jn$level, "% interval excludes 0), within the ",
      "observed range of ", x$moderation$z, ":\n", sep = "")
  if (nrow(jn$region) == 0) {
    cat("  none: the interval contains 0 everywhere\n")
  } else {
    # each stretch's ends in z's units, by the rule for numbers
    ends <- vapply(seq_len(nrow(jn$region)), function(i) {
      format_numbers(c(jn$region$from[i], jn$region$to[i]), digits, units = TRUE)
    }, character(2))
    cat(sprintf("  %s from %s to %s\n", jn$region$sign, ends[1, ], ends[2, ]), sep = "")
  }
  invisible(x)
}

#' @rdname mc_moderation
#' @param type `"slopes"` (the default for a numeric z): the simple slope
#'   against z with its band at the lowest level, the Johnson-Neyman bounds
#'   and a rug of the observed values; `"intervals"`: the intervals of the
#'   statistics, as for every result (the default for a factor z). The
#'   slopes take the graphical arguments `main`, `xlab`, `ylab`, `xlim` and
#'   `ylim` (others are an error), the intervals those of [plot()][mc_methods] of every
#'   result.
#' @param which For `type = "intervals"`, the statistics to plot, chosen as
#'   `parm` of [confint()][mc_methods] chooses them.
#' @details `plot(type = "slopes")` returns, invisibly, what it drew: a list
#'   of the `curve` (a data frame of `z`, the simple slope's `estimate` and
#'   the band's `conf.low` and `conf.high`, at 101 values over z's observed
#'   range and at the values of the result's simple slopes), the `level`, the
#'   `johnson_neyman` bounds and the `observed` values of z of the rug; the
#'   intervals return what [plot()][mc_methods] of every result returns.
#' @export
plot.mc_moderation <- function(x, type = NULL, which, ...) {
  type <- if (is.null(type)) if (x$moderation$factor) "intervals" else "slopes" else
    check_choice(type, c("slopes", "intervals"), "type")
  if (type == "intervals") {
    return(plot.mc_standardized(x, type = "intervals",
                                which = if (missing(which)) NULL else which, ...))
  }
  dots <- check_plot_arguments(list(...), "slopes")
  m <- x$moderation
  if (m$factor || is.null(m$slopes)) {
    stop("plot(type = \"slopes\") needs a numeric moderator and the draws of every slope.",
         call. = FALSE)
  }
  check_device_size(grDevices::dev.size("in"))
  level <- min(x$level)
  drawn <- slopes_drawn(m, level)
  main <- if (is.null(dots$main)) {
    paste0("Standardized simple slope of ", m$x, " by ", m$z, " (", 100 * level, "% band)")
  } else dots$main
  draw_slopes(drawn, m, main, dots)
  invisible(drawn)
}
