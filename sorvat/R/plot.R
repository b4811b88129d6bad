# Plots of "mc_standardized" results: the intervals of every statistic in one
# panel, or histograms of the draws.

#' @rdname mc_methods
#' @param type `"intervals"` (the default): every statistic chosen by `which`
#'   as its estimate with its intervals at each level, one line per statistic,
#'   grouped by kind; `"hist"`: a histogram of the draws of each.
#' @param which Statistics to plot, as `parm` for `confint()`; all by default.
#' @export
plot.mc_standardized <- function(x, type = c("intervals", "hist"), which, ...) {
  type <- match.arg(type)
  chosen <- select_statistics(x, if (missing(which)) NULL else which, "which")
  if (type == "intervals") plot_intervals(x, chosen, ...) else plot_histograms(x, chosen, ...)
  invisible(x)
}

# (`chosen`, not `columns`: a user's `col` must not match it partially.)
# One horizontal line per statistic, from the top in the order of the result,
# a gap between kinds; the widest level is drawn thinnest.
plot_intervals <- function(x, chosen, ...) {
  level <- sort(x$level, decreasing = TRUE)
  bounds <- draw_quantiles(x$draws[, chosen, drop = FALSE], level_probs(level))
  estimates <- x$coefficients[chosen]
  kind <- x$labels$statistic[chosen]
  position <- seq_along(chosen) + cumsum(c(0, kind[-1] != kind[-length(kind)]))
  y <- max(position) + 1 - position
  label_size <- min(1, 28 / length(chosen) + 0.35)
  old <- graphics::par(mar = c(4.5, 1 + 0.5 * label_size * max(nchar(names(estimates))), 5.5, 1))
  on.exit(graphics::par(old))
  args <- utils::modifyList(list(
    x = estimates, y = y, xlim = range(bounds, estimates), ylim = c(0.5, max(y) + 0.5),
    pch = 19, cex = label_size, col = "black", yaxt = "n", ylab = "",
    xlab = "estimate and Monte Carlo percentile intervals",
    main = paste("Monte Carlo intervals for", x$title)
  ), list(...))
  do.call(graphics::plot, utils::modifyList(args, list(main = NULL)))
  graphics::title(main = args$main, line = 3.5)
  graphics::abline(v = 0, col = "grey80")
  widths <- seq(1, 1 + 2 * (length(level) - 1), length.out = length(level))
  for (j in seq_along(level)) {
    graphics::segments(bounds[, 2 * j - 1], y, bounds[, 2 * j], y, lwd = widths[j],
                       col = args$col, lend = 1)
  }
  graphics::points(estimates, y, pch = args$pch, cex = args$cex, col = args$col)
  graphics::axis(2, at = y, labels = names(estimates), las = 1, cex.axis = label_size,
                 tick = FALSE, line = -0.8)
  graphics::legend("bottomright", inset = c(0, 1), xpd = TRUE, horiz = TRUE, bty = "n",
                   legend = c("estimate", paste0(100 * level, "%")),
                   pch = c(args$pch, NA, NA, NA)[seq_len(length(level) + 1)],
                   lwd = c(NA, widths), col = args$col, cex = 0.8)
}

# A histogram per statistic, with the estimate (solid) and the bounds of the
# lowest level (dashed).
plot_histograms <- function(x, chosen, ...) {
  level <- min(x$level)
  bounds <- draw_quantiles(x$draws[, chosen, drop = FALSE], level_probs(level))
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(chosen)), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (name in colnames(x$draws)[chosen]) {
    args <- utils::modifyList(list(
      x = x$draws[, name], breaks = 50, freq = FALSE, main = name,
      xlab = paste("draws of", name), col = "grey85", border = "white"
    ), list(...))
    do.call(graphics::hist, args)
    graphics::abline(v = bounds[name, ], lty = 2, col = "firebrick")
    graphics::abline(v = x$coefficients[[name]], lwd = 2)
  }
}
