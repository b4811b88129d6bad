# Methods for "mc_standardized" results.

# Estimate, standard error, number of draws and interval bounds, a row per
# statistic.
statistic_table <- function(object, alpha = object$alpha) {
  probs <- as.vector(rbind(alpha / 2, 1 - alpha / 2))
  cbind(Estimate = object$coefficients,
        `Std. Error` = apply(object$draws, 2, stats::sd),
        Draws = colSums(!is.na(object$draws)),
        draw_quantiles(object$draws, probs))
}

# Estimates and standard errors formatted alike, the draw counts as integers.
print_statistic_table <- function(table, digits, ...) {
  stats::printCoefmat(table, digits = digits, has.Pvalue = FALSE, cs.ind = 1:2,
                      tst.ind = integer(0), zap.ind = 3L, ...)
}

describe_draws <- function(x) {
  sprintf("%s theory, n = %d, %d draws (%d inadmissible replaced, %d unusable dropped)",
          if (x$type == "adf") "Distribution-free" else "Normal", as.integer(x$n), nrow(x$draws),
          as.integer(x$discarded[["inadmissible"]]), as.integer(x$discarded[["unusable"]]))
}

#' @rdname mc_standardized
#' @param x A result of `mc_standardized()`.
#' @param digits Significant digits to print.
#' @export
print.mc_standardized <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Monte Carlo intervals for standardized regression statistics\n")
  cat(describe_draws(x), "\n\n", sep = "")
  print_statistic_table(statistic_table(x), digits, ...)
  invisible(x)
}

#' @rdname mc_standardized
#' @export
summary.mc_standardized <- function(object, ...) {
  structure(list(call = object$call, description = describe_draws(object),
                 outcome = object$outcome, regressors = object$regressors,
                 table = statistic_table(object)),
            class = "summary.mc_standardized")
}

#' @rdname mc_standardized
#' @export
print.summary.mc_standardized <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Outcome: ", x$outcome, "; regressors: ", paste(x$regressors, collapse = ", "), "\n",
      x$description, "\n\n", sep = "")
  print_statistic_table(x$table, digits, ...)
  invisible(x)
}

#' @rdname mc_standardized
#' @export
coef.mc_standardized <- function(object, ...) object$coefficients

#' @rdname mc_standardized
#' @export
vcov.mc_standardized <- function(object, ...) stats::cov(object$draws)

#' @rdname mc_standardized
#' @export
nobs.mc_standardized <- function(object, ...) object$n

#' @rdname mc_standardized
#' @param parm Statistics, by name (such as `"betastar x1"` or `"rsq"`) or by
#'   position; all by default.
#' @param level Confidence level of the interval.
#' @export
confint.mc_standardized <- function(object, parm, level = 0.95, ...) {
  if (!is.numeric(level) || length(level) != 1 || !(level > 0 && level < 1)) {
    stop("`level` must be a single number strictly between 0 and 1.", call. = FALSE)
  }
  draws <- object$draws[, select_statistics(object, parm), drop = FALSE]
  draw_quantiles(draws, c((1 - level) / 2, 1 - (1 - level) / 2))
}

#' @rdname mc_standardized
#' @param row.names,optional Not used; for compatibility with the generic.
#' @export
as.data.frame.mc_standardized <- function(x, row.names = NULL, optional = FALSE, ...) {
  as.data.frame(statistic_table(x), check.names = FALSE)
}

#' @rdname mc_standardized
#' @param which Statistics to plot, as `parm` for `confint()`.
#' @param breaks Number of histogram bars, passed to [graphics::hist()].
#' @export
plot.mc_standardized <- function(x, which, breaks = 50, ...) {
  columns <- select_statistics(x, which)
  bounds <- draw_quantiles(x$draws[, columns, drop = FALSE], c(x$alpha[1] / 2, 1 - x$alpha[1] / 2))
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(columns)), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (name in colnames(x$draws)[columns]) {
    graphics::hist(x$draws[, name], breaks = breaks, freq = FALSE, main = name, xlab = "draws",
                   col = "grey85", border = "white", ...)
    graphics::abline(v = bounds[name, ], lty = 2, col = "firebrick")
    graphics::abline(v = x$coefficients[[name]], lwd = 2)
  }
  invisible(x)
}

# Column positions of the statistics that `parm` names or numbers.
select_statistics <- function(object, parm) {
  all <- colnames(object$draws)
  if (missing(parm) || is.null(parm)) return(seq_along(all))
  index <- if (is.character(parm)) match(parm, all) else if (is.numeric(parm)) parm else NA
  if (anyNA(index) || any(index < 1 | index > length(all) | index != round(index))) {
    stop("`parm` must name statistics among ", paste0("\"", all, "\"", collapse = ", "),
         " or give their positions (1 to ", length(all), ").", call. = FALSE)
  }
  index
}
