# The one constructor of "mc_standardized" results, the layout that every
# result shares with the results derived from it, and the table that every
# method reads from a result.

# What a result shares with the results derived from it: the settings, the
# sizes and names, the parameter row and its covariance in the data's units,
# the sample covariance matrix (in the data's units, and on the unit-variance
# scale of the draws, which stays finite when the former overflows), the
# draws' covariance half-vectors and the number of inadmissible draws replaced.
model_fields <- c("type", "level", "seed", "n", "k", "na_dropped", "outcome", "regressors",
                  "terms", "theta", "omega", "sigma", "scales", "vech", "inadmissible",
                  "pooling", "unit_sigma")

# The shared part of a first result, from its estimation and its draws.
model_of_estimation <- function(est, sampled, settings) {
  units <- theta_in_units(est)
  list(type = est$type, level = settings$level, seed = settings$seed, n = est$n, k = est$k,
       na_dropped = est$na_dropped, outcome = est$outcome, regressors = est$regressors,
       terms = est$terms, theta = units$theta, omega = units$omega,
       sigma = est$sigma * outer(est$scales, est$scales), scales = est$scales,
       vech = sampled$vech, inadmissible = sampled$inadmissible, pooling = est$pooling,
       unit_sigma = est$sigma)
}

# The shared part of a result, for a result derived from it.
model_of <- function(res) {
  c(res[setdiff(model_fields, "inadmissible")],
    list(inadmissible = res$discarded[["inadmissible"]]))
}

# `model` is the shared part; `draws` and `estimates` are the statistics of
# this result, `labels` their term and kind, `unusable` the admissible draws
# whose statistics could not be computed.
new_mc_standardized <- function(model, draws, estimates, labels, unusable, title, call) {
  stopifnot(setequal(names(model), model_fields), is.matrix(draws),
            ncol(draws) == length(estimates), nrow(labels) == length(estimates),
            all(c("term", "statistic", "name") %in% names(labels)))
  colnames(draws) <- names(estimates) <- labels$name
  res <- structure(c(
    list(call = call, title = title, coefficients = estimates,
         labels = data.frame(term = labels$term, statistic = labels$statistic,
                             row.names = labels$name, stringsAsFactors = FALSE),
         draws = draws, discarded = c(inadmissible = model$inadmissible, unusable = unusable)),
    model[setdiff(model_fields, "inadmissible")]
  ), class = "mc_standardized")
  for (note in thin_tail_notes(nrow(draws), res$level)) warning(note, call. = FALSE)
  warn_estimate_outside(res)
  res
}

# Estimate, standard error and interval bounds, a row per statistic.
statistic_table <- function(object, level = object$level) {
  cbind(Estimate = object$coefficients,
        `Std. Error` = apply(object$draws, 2, stats::sd),
        draw_quantiles(object$draws, level_probs(level)))
}

# A bound in a tail that holds fewer than 10 draws rests on too few of them.
thin_tail_notes <- function(n_draws, level) {
  per_tail <- n_draws * (1 - level) / 2
  thin <- round(per_tail, 6) < 10
  sprintf(paste("with %d draws each tail of the %s%% interval holds only %s of them, too few",
                "for sound bounds; that level needs at least %d draws."),
          n_draws, 100 * level[thin], format(per_tail[thin], digits = 3),
          as.integer(ceiling(round(10 / ((1 - level[thin]) / 2), 6))))
}

# Percentile intervals need not contain the estimate: say so where one does
# not. The intervals are nested, so the narrowest level tells.
warn_estimate_outside <- function(res) {
  level <- min(res$level)
  bounds <- draw_quantiles(res$draws, level_probs(level))
  outside <- res$coefficients < bounds[, 1] | res$coefficients > bounds[, 2]
  if (!any(outside)) return(invisible())
  warning("the estimate of ", paste(names(res$coefficients)[outside], collapse = ", "),
          " lies outside its own ", 100 * level, "% interval: the ",
          "draws are centred away from the estimate, as happens near a bound of the ",
          "statistic (0 for R-squared and squared partial correlations) and in small ",
          "samples; read that interval with caution.", call. = FALSE)
}

# Sample quantiles of every column of `draws` at `probs`: a row per column.
draw_quantiles <- function(draws, probs) {
  out <- vapply(seq_len(ncol(draws)), function(j) native_quantile(draws[, j], probs),
                numeric(length(probs)))
  matrix(out, nrow = ncol(draws), byrow = TRUE,
         dimnames = list(colnames(draws), percent_labels(probs)))
}

# Percent labels in the manner of confint(): "2.5 %", "97.5 %". Rounded to
# ten decimals first, so that the rounding error of 1 - level does not show
# in the labels of levels near 1 ("0.0000005 %", not "0.0000005000000025 %").
percent_labels <- function(probs) {
  vapply(probs, function(p) paste(format(round(100 * p, 10), scientific = FALSE, digits = 10),
                                  "%"), "")
}

# The two tail probabilities of each confidence level, in level order.
level_probs <- function(level) as.vector(rbind((1 - level) / 2, 1 - (1 - level) / 2))
