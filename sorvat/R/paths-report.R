# Reporting a path model (its publication table is mc_table()'s): its path
# diagram with the standardized slopes and their intervals on the arrows.

#' @rdname mc_paths
#' @param x A result of `mc_paths()`.
#' @param type `"diagram"` (the default): the path diagram, each variable in
#'   a column by its distance from the predictors, each arrow labelled with
#'   its standardized slope and interval at the lowest level; or
#'   `"intervals"`: the intervals of the statistics, as for every result.
#'   The diagram takes the graphical argument `main` (others are an error),
#'   the intervals those of [plot()][mc_methods] of every result.
#' @param which For `type = "intervals"`, the statistics to plot, chosen as
#'   `parm` of [confint()][mc_methods] chooses them; by default
#'   the effects (a forest plot of them), without the equations' statistics.
#' @export
plot.mc_paths <- function(x, type = c("diagram", "intervals"), which, ...) {
  type <- check_choice(type, c("diagram", "intervals"), "type")
  if (type == "intervals") {
    if (missing(which)) which <- base::which(!x$labels$kind %in% c("betastar", "rsq"))
    return(plot.mc_standardized(x, type = "intervals", which = which, ...))
  }
  dots <- check_plot_arguments(list(...), "diagram")
  check_device_size(grDevices::dev.size("in"))
  system <- x$paths
  table <- system$table
  level <- min(x$level)
  outcomes <- vapply(system$equations, `[[`, "", "outcome")
  # covariates' arrows are left out, so that the paths of interest stay legible
  slopes <- base::which(table$op == "~" & !table$rhs %in% system$covariates)
  edges <- cbind(from = table$rhs[slopes], to = table$lhs[slopes])
  # predictors before their outcomes, as the columns are placed
  shown <- setdiff(c(system$exogenous, outcomes), system$covariates)
  bounds <- result_bounds(x, level, match(table$label[slopes], colnames(x$draws)))
  labels <- vapply(seq_along(slopes), function(i) {
    format_interval(x$coefficients[[table$label[slopes[i]]]], bounds[i, 1], bounds[i, 2], 2)
  }, "")
  place <- diagram_places(shown, edges)
  # the margins alone, which the title sets: a layout (mfrow) stays the user's
  old <- graphics::par("mar")
  on.exit(graphics::par(mar = old))
  title <- single_plot_title(if (is.null(dots$main)) {
    paste0("Standardized paths (", 100 * level, "% intervals)")
  } else dots$main, c(0.5, 0.5, 2, 0.5))
  graphics::plot.new()
  graphics::plot.window(c(-0.08, 1.08), c(-0.1, 1.1))
  graphics::title(main = title$main, cex.main = title$cex)
  half_w <- max(graphics::strwidth(shown, cex = 0.9)) / 2 + 0.02
  column_count <- max(1, length(unique(place[, 1])) - 1)
  half_h <- graphics::strheight("M", cex = 0.9) + 0.01
  for (i in seq_len(nrow(edges))) {
    from <- place[edges[i, "from"], ]
    to <- place[edges[i, "to"], ]
    ends <- box_edge_points(from, to, half_w, half_h)
    graphics::arrows(ends[1], ends[2], ends[3], ends[4], length = 0.08, col = "grey30")
    # an arrow that skips a column has its label nearer its start, clear of
    # the labels of the arrows it passes
    along <- if (abs(to[1] - from[1]) * column_count > 1.5) 0.3 else 0.5
    at <- ends[1:2] + along * (ends[3:4] - ends[1:2])
    width <- graphics::strwidth(labels[i], cex = 0.7) / 2 + 0.005
    height <- graphics::strheight(labels[i], cex = 0.7) / 2 + 0.01
    graphics::rect(at[1] - width, at[2] - height, at[1] + width, at[2] + height, col = "white",
                   border = NA)
    graphics::text(at[1], at[2], labels[i], cex = 0.7)
  }
  graphics::rect(place[, 1] - half_w, place[, 2] - half_h, place[, 1] + half_w,
                 place[, 2] + half_h, col = "white", border = "grey20")
  graphics::text(place[, 1], place[, 2], rownames(place), cex = 0.9)
  rsq <- x$coefficients[table$label[table$kind == "rsq"][match(outcomes,
                                                               table$lhs[table$kind == "rsq"])]]
  graphics::text(place[outcomes, 1], place[outcomes, 2] - half_h,
                 paste("R2 =", format_numbers(unname(rsq), 2)),
                 pos = 1, cex = 0.7, col = "grey30")
  if (length(system$covariates) > 0) {
    graphics::mtext(paste("Covariates not shown:", paste(system$covariates, collapse = ", ")),
                    side = 1, line = -0.5, cex = 0.7, col = "grey30")
  }
  invisible(x)
}

# Where each variable sits: its column is its longest distance from a
# predictor that is no outcome, its rows spread evenly in the column.
diagram_places <- function(shown, edges) {
  depth <- stats::setNames(rep(0, length(shown)), shown)
  for (v in shown) {
    into <- edges[edges[, "to"] == v, "from"]
    if (length(into) > 0) depth[v] <- max(depth[into]) + 1
  }
  columns <- max(depth)
  place <- t(vapply(shown, function(v) {
    same <- names(depth)[depth == depth[v]]
    row <- match(v, same)
    # a lone mediator sits above the line from the predictors to the
    # outcomes, lone mediators in a row alternately above and below it
    height <- if (length(same) > 1) 1 - (row - 1) / (length(same) - 1) else
      if (depth[v] %in% c(0, columns)) 0.5 else if (depth[v] %% 2 == 1) 0.95 else 0.05
    c(if (columns == 0) 0.5 else depth[v] / columns, height)
  }, numeric(2)))
  place
}

# The points where the segment between two boxes' centres leaves the first
# box and enters the second.
box_edge_points <- function(from, to, half_w, half_h) {
  d <- to - from
  shrink <- min(abs(half_w / d[1]), abs(half_h / d[2]), na.rm = TRUE)
  c(from + d * shrink, to - d * shrink)
}

#' @rdname mc_paths
#' @param conf.level Confidence level of glance()'s interval columns.
#' @details `glance()` gives the columns of every result's (see
#'   [mc_methods]), with `df` the number of equations and the R-squared
#'   columns `NA`: each equation has its own R-squared among the statistics.
#' @export
glance.mc_paths <- function(x, conf.level = 0.95, ...) {
  # no interval of its own to warn about: each equation's R-squared is a statistic
  check_level(conf.level, "conf.level", several = FALSE)
  out <- glance_row(x, conf.level)
  out[c("r.squared", "adj.r.squared", "r.squared.conf.low", "r.squared.conf.high")] <- NA_real_
  out$df <- length(x$paths$equations)
  out
}

#' @rdname mc_paths
#' @param conf.int Whether `tidy()` adds the interval bounds `conf.low` and
#'   `conf.high`, as for every result (see [mc_methods]).
#' @export
tidy.mc_paths <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  out <- NextMethod()
  table <- x$paths$table
  # the mediators of a specific indirect effect, between its predictor and outcome
  via <- vapply(seq_len(nrow(table)), function(i) {
    path <- table$paths[[i]]
    if (table$kind[i] == "indirect") paste(path[[1]][-c(1, length(path[[1]]))], collapse = " -> ")
    else NA_character_
  }, "")
  cbind(out[c("term", "group")], table[c("lhs", "op", "rhs")], via = via,
        out[setdiff(names(out), c("term", "group"))], stringsAsFactors = FALSE)
}
