# Reporting a path model (its publication table is mc_table()'s): its path
# diagram with the standardized slopes and their intervals on the arrows.

#' @rdname mc_paths
#' @param x A result of `mc_paths()`.
#' @param type `"diagram"` (the default): the path diagram, each variable in
#'   a column by its distance from the predictors with its R-squared in its
#'   box, each arrow labelled with its standardized slope and interval at the
#'   lowest level (3 decimals, as the tables), placed by measuring the labels
#'   so that none overlaps another text, an arrow bent round the boxes it
#'   would cross, and the indirect effects with their intervals below; it
#'   returns, invisibly, what it drew: `edges` (each slope's statistic,
#'   estimate, bounds, label and the label's place in inches), `arrows`,
#'   `boxes` (every text's box), `frames` (the variables' boxes),
#'   `variables`, `effects` and the `region`; or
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
  level <- min(x$level)
  main <- if (is.null(dots$main)) paste0("Standardized paths (", 100 * level, "% intervals)") else
    dots$main
  # the margins alone, which the title sets: a layout (mfrow) stays the user's
  old <- graphics::par("mar")
  on.exit(graphics::par(mar = old))
  title <- single_plot_title(main, c(0.2, 0.2, 2, 0.2))
  graphics::plot.new()
  region <- graphics::par("pin")
  # user coordinates in inches, so that what is measured is what is placed
  graphics::plot.window(c(0, region[1]), c(0, region[2]), xaxs = "i", yaxs = "i")
  graphics::title(main = title$main, cex.main = title$cex)
  drawn <- diagram_layout(diagram_contents(x, level), region, graphics::par("ps"))
  draw_diagram(drawn)
  invisible(drawn)
}

# What the diagram shows, before it is placed: an arrow per slope of the
# equations (those of covariates left out, so that the paths of interest
# stay legible), a box per variable with its R-squared, and the indirect
# effects, each with its estimate, bounds at `level` and text by the
# tables' rule (3 decimals).
diagram_contents <- function(x, level) {
  system <- x$paths
  table <- system$table
  rows <- function(index) {
    bounds <- result_bounds(x, level, match(table$label[index], colnames(x$draws)))
    estimate <- unname(x$coefficients[table$label[index]])
    data.frame(statistic = table$label[index], kind = table$kind[index], term = table$term[index],
               from = table$rhs[index], to = table$lhs[index], estimate = estimate,
               conf.low = unname(bounds[, 1]), conf.high = unname(bounds[, 2]),
               text = vapply(seq_along(index), function(i) {
                 format_interval(estimate[i], bounds[i, 1], bounds[i, 2], 3)
               }, ""), stringsAsFactors = FALSE, row.names = NULL)
  }
  outcomes <- vapply(system$equations, `[[`, "", "outcome")
  edges <- rows(which(table$op == "~" & !table$rhs %in% system$covariates))
  rsq <- rows(which(table$kind == "rsq"))
  shown <- setdiff(c(system$exogenous, outcomes), system$covariates)
  # a total of the indirect effects only where there are several to sum
  indirect <- which(table$kind == "indirect")
  totals <- which(table$kind == "total indirect")
  effects <- rows(c(indirect, if (length(indirect) > 1) totals))
  list(edges = edges, variables = shown, rsq = rsq[match(shown, rsq$to), ],
       effects = effects, covariates = system$covariates, level = level)
}

# The diagram placed on a region of `region` inches (text of `points` at
# cex 1), measured with strwidth() and strheight(): the indirect effects in
# columns along the bottom, the variables' boxes in columns by their
# distance from the predictors filling the rest, and each arrow's label at
# the point along it where its box meets no other text and covers the
# fewest other arrows. Labels are shrunk (to 8 points) and then broken over
# two lines before any overlaps another. Returns the arrows, the boxes of
# every text and the rows of drawn values.
diagram_layout <- function(contents, region, points) {
  smallest <- smallest_points / points
  effects <- diagram_effects_block(contents, region, max(smallest, 0.75), smallest)
  area <- c(0, region[1], effects$top + 0.12, region[2])
  nodes <- diagram_nodes(contents, area)
  # the arrows depend on the boxes alone, not on the labels' size
  arrows <- edge_paths(contents$edges, nodes)
  for (lines in 1:2) {
    for (cex in unique(c(seq(0.75, smallest, by = -0.05), smallest))) {
      cex <- max(cex, smallest)
      placed <- place_edge_labels(contents$edges, arrows, nodes, area, effects$boxes, cex, lines)
      if (placed$clear) break
    }
    if (placed$clear) break
  }
  boxes <- rbind(nodes$boxes, placed$boxes, effects$boxes)
  edges <- cbind(contents$edges, x = placed$boxes$x, y = placed$boxes$y, label = placed$boxes$text)
  list(edges = edges, arrows = arrows, boxes = boxes, frames = nodes$frames,
       variables = data.frame(variable = contents$variables, x = nodes$centres[, 1],
                              y = nodes$centres[, 2], rsq = contents$rsq$estimate,
                              stringsAsFactors = FALSE),
       rsq = contents$rsq, effects = effects$rows, level = contents$level, region = region,
       label_cex = cex)
}

# A box of text: its centre, half sizes and what it holds.
text_box <- function(what, text, x, y, half_w, half_h, cex, font = 1) {
  data.frame(what = rep(what, length.out = length(text)), text = text, x = x, y = y, left = x - half_w, right = x + half_w,
             bottom = y - half_h, top = y + half_h, cex = rep(cex, length.out = length(text)),
             font = rep(font, length.out = length(text)), stringsAsFactors = FALSE)
}

inch_width <- function(text, cex, font = 1) {
  graphics::strwidth(text, units = "inches", cex = cex, font = font)
}

# The height of a line of text at `cex`, in inches, from the device's
# metrics of a capital and a descender.
inch_height <- function(cex) graphics::strheight("Mg", units = "inches", cex = cex)

# The indirect effects under the diagram: a bold heading, then each
# effect's path and its estimate with its interval, the estimates aligned,
# in as many columns as fit the width (shrunk to `smallest` where one column
# is wider than the region); a note of covariates left out at the bottom.
diagram_effects_block <- function(contents, region, cex, smallest) {
  effects <- contents$effects
  notes <- if (length(contents$covariates) > 0) {
    paste("Covariates not shown:", paste(contents$covariates, collapse = ", "))
  }
  empty <- text_box("effect", character(0), numeric(0), numeric(0), 0, 0, 0)
  if (nrow(effects) == 0 && is.null(notes)) return(list(top = 0, boxes = empty, rows = effects))
  paths <- paste0(ifelse(effects$kind == "indirect", "", "total: "), effects$term)
  values <- effects$text
  effects$text <- paste(paths, values)
  gap <- 0.35
  inner <- 0.15
  content <- function(cex) max(inch_width(paths, cex), 0) + inner + max(inch_width(values, cex), 0)
  cex <- max(smallest, min(cex, cex * 0.98 * region[1] / max(content(cex), 1e-9)))
  width <- content(cex)
  columns <- max(1, min(nrow(effects), floor((region[1] + gap) / (width + gap))))
  per_column <- ceiling(nrow(effects) / columns)
  line <- 1.35 * inch_height(cex)
  half_h <- inch_height(cex) / 2
  heading <- paste0("Indirect effects (", 100 * contents$level, "% intervals)")
  count <- (nrow(effects) > 0) + per_column + !is.null(notes)
  top <- count * line + 0.04
  start <- max(0, (region[1] - columns * width - (columns - 1) * gap) / 2)
  left <- start + (seq_len(nrow(effects)) - 1) %/% per_column * (width + gap)
  y <- top - ((seq_len(nrow(effects)) - 1) %% per_column + 1.5) * line
  value_left <- left + max(inch_width(paths, cex), 0) + inner
  path_w <- inch_width(paths, cex) / 2
  value_w <- inch_width(values, cex) / 2
  boxes <- rbind(text_box("effect", paths, left + path_w, y, path_w, half_h, cex),
                 text_box("effect", values, value_left + value_w, y, value_w, half_h, cex))
  if (nrow(effects) > 0) {
    boxes <- rbind(text_box("heading", heading, region[1] / 2, top - 0.5 * line,
                            inch_width(heading, cex, 2) / 2, half_h, cex, 2), boxes)
  }
  if (!is.null(notes)) {
    boxes <- rbind(boxes, text_box("note", notes, region[1] / 2, 0.5 * line,
                                   inch_width(notes, cex) / 2, half_h, cex))
  }
  list(top = top, boxes = boxes, rows = effects)
}

# The variables' boxes (the name, and for an outcome its R-squared below
# it) at the places diagram_places() gives, spread over `area` (left,
# right, bottom, top in inches) so that the outermost boxes touch its edges.
diagram_nodes <- function(contents, area) {
  shown <- contents$variables
  name_cex <- 0.9
  rsq_cex <- 0.75
  rsq <- contents$rsq
  # as the tables print it: a statistic bounded by 1 without its leading zero
  rsq_text <- ifelse(is.na(rsq$estimate), "",
                     paste("R\u00b2 =", drop_leading_zero(format_numbers(rsq$estimate, 3))))
  half_w <- pmax(inch_width(shown, name_cex), inch_width(rsq_text, rsq_cex)) / 2 + 0.08
  name_h <- inch_height(name_cex)
  rsq_h <- ifelse(rsq_text == "", 0, 1.4 * inch_height(rsq_cex))
  pad <- 0.07
  half_h <- (name_h + rsq_h) / 2 + pad
  place <- diagram_places(shown, cbind(from = contents$edges$from, to = contents$edges$to))
  width <- area[2] - area[1]
  height <- area[4] - area[3]
  first <- place[, 1] == min(place[, 1])
  last <- place[, 1] == max(place[, 1])
  x_low <- area[1] + max(half_w[first])
  x_high <- area[2] - max(half_w[last])
  y_low <- area[3] + max(half_h)
  y_high <- area[4] - max(half_h)
  x <- if (x_high > x_low) x_low + place[, 1] * (x_high - x_low) else rep(area[1] + width / 2,
                                                                          nrow(place))
  y <- y_low + place[, 2] * (y_high - y_low)
  top <- y + half_h
  names_y <- top - pad - name_h / 2
  boxes <- rbind(text_box("variable", shown, x, names_y, inch_width(shown, name_cex) / 2,
                          name_h / 2, name_cex),
                 text_box("rsq", rsq_text, x, names_y - name_h / 2 - rsq_h / 2,
                          inch_width(rsq_text, rsq_cex) / 2, inch_height(rsq_cex) / 2,
                          rsq_cex)[rsq_text != "", ])
  list(centres = cbind(x, y), half = cbind(half_w, half_h), boxes = boxes,
       frames = data.frame(variable = shown, left = x - half_w, right = x + half_w,
                           bottom = y - half_h, top = y + half_h, stringsAsFactors = FALSE))
}

# Whether a segment from (x0, y0) to (x1, y1) passes through a rectangle
# (left, right, bottom, top), by clipping it to the rectangle.
segment_meets_box <- function(x0, y0, x1, y1, box) {
  d <- c(x1 - x0, y1 - y0)
  low <- 0
  high <- 1
  p <- c(-d[1], d[1], -d[2], d[2])
  q <- c(x0 - box[1], box[2] - x0, y0 - box[3], box[4] - y0)
  for (i in 1:4) {
    if (p[i] == 0) {
      if (q[i] < 0) return(FALSE)
    } else {
      r <- q[i] / p[i]
      if (p[i] < 0) low <- max(low, r) else high <- min(high, r)
      if (low > high) return(FALSE)
    }
  }
  TRUE
}

# Whether the polyline of points `path` (a two-column matrix) passes
# through a box.
path_meets_box <- function(path, box) {
  any(vapply(seq_len(nrow(path) - 1), function(i) {
    segment_meets_box(path[i, 1], path[i, 2], path[i + 1, 1], path[i + 1, 2], box)
  }, TRUE))
}

boxes_meet <- function(a, b) {
  a[1] < b[2] && b[1] < a[2] && a[3] < b[4] && b[3] < a[4]
}

# The arrow of each edge from box to box: straight, or bent round the boxes
# of other variables it would cross (a quadratic curve, bent ever further
# to either side until it is clear).
edge_paths <- function(edges, nodes) {
  frames <- as.matrix(nodes$frames[c("left", "right", "bottom", "top")])
  index <- match(c(edges$from, edges$to), nodes$frames$variable)
  lapply(seq_len(nrow(edges)), function(i) {
    from <- index[i]
    to <- index[nrow(edges) + i]
    a <- nodes$centres[from, ]
    b <- nodes$centres[to, ]
    others <- setdiff(seq_len(nrow(frames)), c(from, to))
    clear <- function(path) {
      !any(vapply(others, function(j) path_meets_box(path, frames[j, ] + c(-1, 1, -1, 1) * 0.04),
                  TRUE))
    }
    straight <- rbind(a, b)
    path <- straight
    if (!clear(straight)) {
      normal <- c(-(b - a)[2], (b - a)[1]) / sqrt(sum((b - a)^2))
      for (bend in c(0.3, -0.3, 0.5, -0.5, 0.7, -0.7, 0.9, -0.9)) {
        control <- (a + b) / 2 + bend * normal * max(diff(range(nodes$centres[, 2])), 0.5)
        s <- seq(0, 1, length.out = 60)
        path <- (1 - s)^2 %o% a + 2 * (1 - s) * s %o% control + s^2 %o% b
        if (clear(path)) break
      }
    }
    outside <- function(point, k) {
      !(point[1] > frames[k, 1] && point[1] < frames[k, 2] && point[2] > frames[k, 3] &&
          point[2] < frames[k, 4])
    }
    if (nrow(path) == 2) {
      ends <- box_edge_points(a, b, nodes$half[from, 1], nodes$half[from, 2])
      end <- box_edge_points(b, a, nodes$half[to, 1], nodes$half[to, 2])
      return(rbind(ends[1:2], end[1:2]))
    }
    keep <- vapply(seq_len(nrow(path)), function(r) {
      outside(path[r, ], from) && outside(path[r, ], to)
    }, TRUE)
    path[keep, , drop = FALSE]
  })
}

# Each edge's label placed along its arrow (at 0.5 of its length, else
# nearer either end), its box clear of the area's edges, of every other
# text and of the labels placed before it, covering the fewest other
# arrows; `clear` is FALSE when some label could find no such place.
place_edge_labels <- function(edges, arrows, nodes, area, taken, cex, lines) {
  text <- edges$text
  shown <- if (lines == 2) sub(" [", "\n[", text, fixed = TRUE) else text
  half_w <- vapply(strsplit(shown, "\n"), function(l) max(inch_width(l, cex)), 0) / 2 + 0.03
  half_h <- (lines * 1.25 * inch_height(cex)) / 2 + 0.02
  obstacles <- rbind(as.matrix(nodes$frames[c("left", "right", "bottom", "top")]),
                     as.matrix(taken[c("left", "right", "bottom", "top")]))
  along <- c(0.5, 0.4, 0.6, 0.3, 0.7, 0.22, 0.78, 0.15, 0.85)
  clear <- TRUE
  placed <- matrix(numeric(0), 0, 4)
  centres <- matrix(NA_real_, nrow(edges), 2)
  # short arrows have the least room: they are placed first
  lengths <- vapply(arrows, function(p) sum(sqrt(rowSums(diff(p)^2))), 0)
  for (i in order(lengths)) {
    path <- arrows[[i]]
    steps <- sqrt(rowSums(diff(path)^2))
    run <- c(0, cumsum(steps))
    best <- NULL
    for (f in along) {
      at <- c(stats::approx(run, path[, 1], f * run[length(run)])$y,
              stats::approx(run, path[, 2], f * run[length(run)])$y)
      box <- c(at[1] - half_w[i], at[1] + half_w[i], at[2] - half_h, at[2] + half_h)
      inside <- box[1] >= area[1] && box[2] <= area[2] && box[3] >= area[3] && box[4] <= area[4]
      meets <- any(apply(rbind(obstacles, placed), 1, function(o) boxes_meet(box, o)))
      covered <- sum(vapply(arrows[-i], path_meets_box, TRUE, box = box))
      score <- 1000 * (!inside) + 100 * meets + covered + abs(f - 0.5)
      if (is.null(best) || score < best$score) best <- list(score = score, box = box, at = at)
    }
    if (best$score >= 100) clear <- FALSE
    placed <- rbind(placed, best$box)
    centres[i, ] <- best$at
  }
  list(clear = clear,
       boxes = text_box("edge", shown, centres[, 1], centres[, 2], half_w, half_h, cex))
}

# Draws a placed diagram (diagram_layout()): the arrows, the labels on
# white, the variables' boxes and every text.
draw_diagram <- function(drawn) {
  for (path in drawn$arrows) {
    n <- nrow(path)
    if (n > 2) graphics::lines(path[-n, 1], path[-n, 2], col = "grey30")
    graphics::arrows(path[n - 1, 1], path[n - 1, 2], path[n, 1], path[n, 2], length = 0.08,
                     col = "grey30")
  }
  boxes <- drawn$boxes
  edges <- boxes[boxes$what == "edge", ]
  graphics::rect(edges$left, edges$bottom, edges$right, edges$top, col = "white", border = NA)
  frames <- drawn$frames
  graphics::rect(frames$left, frames$bottom, frames$right, frames$top, col = "white",
                 border = "grey20")
  for (i in seq_len(nrow(boxes))) {
    graphics::text(boxes$x[i], boxes$y[i], boxes$text[i], cex = boxes$cex[i], font = boxes$font[i],
                   col = if (boxes$what[i] %in% c("rsq", "note")) "grey30" else "black")
  }
  invisible(drawn)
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
      if (depth[v] %in% c(0, columns)) 0.5 else if (depth[v] %% 2 == 1) 1 else 0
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
