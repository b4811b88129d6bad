# Plots of "mc_standardized" results: the intervals of the statistics, a
# panel per kind with its own scale, or histograms of the draws. The layout
# is computed from the device's size before anything is drawn, so that every
# row keeps its label, and the title and the legend keep their room, at the
# sizes of a manuscript figure.

#' @rdname mc_methods
#' @param type `"intervals"` (the default): every statistic chosen by `which`
#'   as its estimate with its intervals at each level, a panel per kind of
#'   statistic, each with its own scale; kinds that share their terms (the
#'   standardized slopes, semipartial and squared partial correlations of the
#'   same regressors) stand side by side and share the labels of the rows,
#'   and those of them that measure the same quantity (the general and
#'   conditional dominance weights; a path model's effects) share one x
#'   scale. The widest level is drawn as a thin line with end caps, narrower
#'   ones ever thicker, so that they are told apart in greyscale; the panels
#'   fill the device's height, and labels and headings are 8 points or more
#'   (a heading abbreviated to the table's form, "CDW(2)", before it is
#'   shrunk; a function's values headed once).
#'   `"hist"`: a histogram of the draws of each statistic, its x axis limited
#'   to the central 99.9% of the draws, with the estimate and the bounds of
#'   the lowest level.
#' @param which Statistics to plot, chosen as `parm` of `confint()` chooses
#'   them: by name, position, term, kind (such as `"betastar"`, `"beta*"` or
#'   `"pcorsq"`; `"sr2"` draws the squared semipartial correlations) or kind
#'   and term; all by default.
#' @param per_page For `type = "hist"`, the most histograms on a page; by
#'   default as many as fit the device at a readable size. Further pages
#'   follow (asked for on an interactive device) and a message says how many.
#'   An image file device (`png()`, `jpeg()`, `tiff()`, `bmp()`, `svg()`)
#'   keeps only the last page unless its file name has a page number, as in
#'   `png("figure%d.png")`; the message says so. `pdf()` keeps every page in
#'   one file.
#' @details `plot()` takes the graphical arguments `main`, `xlab`, `col`,
#'   `pch` and `cex` for the intervals and `main`, `xlab`, `col`, `border`,
#'   `breaks` and `freq` for the histograms; others are an error. When the
#'   rows of the intervals do not fit the device at a legible size (more than
#'   about 25 rows at 4 inches of height), they continue on further pages.
#'
#'   `plot()` returns, invisibly, what it drew: a data frame with a row per
#'   statistic of each panel (and, for the intervals, per level), with the
#'   `page` and `panel` it is on, the panel's `heading`, the row's `label`,
#'   the `statistic`, its `kind` and `term`, the `estimate`, the `level` and
#'   the bounds `conf.low` and `conf.high` drawn.
#' @export
plot.mc_standardized <- function(x, type = c("intervals", "hist"), which, per_page = NULL, ...) {
  type <- check_choice(type, c("intervals", "hist"), "type")
  chosen <- chosen_statistics(x, select_statistics(x, if (missing(which)) NULL else which, "which"))
  if (!is.null(per_page) && !(is_whole_number(per_page) && per_page >= 1)) {
    stop("`per_page` must be NULL or a positive whole number, not ", describe(per_page), ".",
         call. = FALSE)
  }
  dots <- check_plot_arguments(list(...), type)
  check_device_size(grDevices::dev.size("in"))
  drawn <- if (type == "intervals") plot_intervals(chosen$result, chosen$columns, dots) else
    plot_histograms(chosen$result, chosen$columns, per_page, dots)
  invisible(drawn)
}

# A device too small for a panel with its margins at the smallest legible
# text is refused before anything is drawn, rather than left to par().
check_device_size <- function(inches, smallest = c(2, 1.5)) {
  if (any(inches < smallest)) {
    stop("plot() needs a device of at least ", smallest[1], " x ", smallest[2], " inches; this ",
         "one is ", format(inches[1], digits = 3), " x ", format(inches[2], digits = 3),
         " inches. Open a larger one, such as png(\"figure.png\", width = 6, height = 4, ",
         "units = \"in\", res = 150).", call. = FALSE)
  }
}

# The graphical arguments each type of plot passes on: the intervals and
# histograms of every result, a path model's diagram and the simple slopes
# of a moderation.
plot_arguments <- list(intervals = c("main", "xlab", "col", "pch", "cex"),
                       hist = c("main", "xlab", "col", "border", "breaks", "freq"),
                       diagram = "main", slopes = c("main", "xlab", "ylab", "xlim", "ylim"))

# The graphical arguments `dots` given to plot(type = `type`), each named
# and among those it passes on, else an error that names them.
check_plot_arguments <- function(dots, type) {
  allowed <- plot_arguments[[type]]
  stray <- setdiff(names(dots), allowed)
  if (length(dots) > 0 && (is.null(names(dots)) || any(names(dots) == "") || length(stray) > 0)) {
    stop("plot(type = \"", type, "\") takes the graphical arguments ", quote_names(allowed),
         if (length(stray) > 0) paste0(", not ", quote_names(stray)) else
           "; name every one of them", ".", call. = FALSE)
  }
  dots
}

# Kinds whose statistics are unrelated quantities, a panel each.
separate_kinds <- "function"

# The heading of a panel of `kind`.
kind_label <- function(kind) kind_words(kind)

# The smallest text a plot draws, in points: what journals print at the
# size of the figure.
smallest_points <- 8

# The one-line forms of the heading of a panel of `kind`: its words
# ("conditional dominance, size 2"), then its shortest alias, the heading of
# the publication table ("CDW(2)", "beta*", "sr"), so that a heading is
# abbreviated before it is shrunk, always to the table's form; `suffix`
# (the user's xlab) follows each.
panel_heading_forms <- function(kind, suffix = NULL) {
  words <- kind_label(kind)
  base <- base_kind(kind)
  # the shortest name the vocabulary knows it by, the table's heading
  names <- kinds[[base]]$aliases
  label <- if (is.null(names)) words else names[which.min(nchar(names))]
  # a kind with a size in the table's form, "CDW(2)", at every size
  sized <- paste0(label, size_suffix(kind))
  forms <- unique(c(words, sized))
  if (!is.null(suffix)) forms <- paste0(forms, ": ", suffix)
  forms
}

# The headings of the panels of a page, by one rule: the first form level
# at which every panel's heading fits its panel (`inches` wide each) at
# smallest_points or more, all at one size of at most `largest` cex. Where
# none does, the last level at the smallest size or, with `two_lines`, each
# heading broken after its ": " where that lets it fit. `forms` holds each
# panel's forms; `text_width` gives widths at cex 1 in inches. Returns each
# heading's lines and the cex.
fit_panel_headings <- function(forms, inches, text_width, points, largest = 0.8,
                               two_lines = FALSE) {
  smallest <- smallest_points / points
  levels <- max(lengths(forms))
  for (level in seq_len(levels)) {
    text <- vapply(forms, function(f) f[min(level, length(f))], "")
    cex <- min(largest, 0.97 * inches / text_width(text))
    if (cex >= smallest) return(list(lines = as.list(text), cex = cex))
  }
  lines <- as.list(text)
  if (two_lines) {
    lines <- lapply(text, function(t) {
      if (grepl(": ", t, fixed = TRUE)) c(sub(": .*", ":", t), sub("^[^:]*: ", "", t)) else t
    })
    cex <- min(largest, 0.97 * inches / vapply(lines, function(l) max(text_width(l)), 0))
  }
  list(lines = lines, cex = max(smallest, cex))
}

# Tick marks of an axis over `usr` that is `inches` long whose labels, at
# widths `label_width()` in inches, keep `gap` inches apart (by default the
# width of an "m", as axis() wants) and stick out of the axis by at most
# `spill`: the most that pretty() offers, less those at the ends whose
# labels stick out, down to a single tick.
fitting_ticks <- function(usr, inches, label_width, gap = label_width("m"), spill = 0.04) {
  inside <- function(at) {
    x <- (at - usr[1]) / diff(usr) * inches
    half <- label_width(tick_labels(at)) / 2
    at[x - half >= -spill & x + half <= inches + spill]
  }
  apart <- function(at) {
    x <- (at - usr[1]) / diff(usr) * inches
    half <- label_width(tick_labels(at)) / 2
    length(at) > 0 && all(diff(x) - half[-1] - half[-length(half)] >= gap)
  }
  candidates <- lapply(c(6, 5, 4, 3, 2, 1), function(n) inside(pretty(usr, n = n)))
  for (at in candidates) if (length(at) > 1 && apart(at)) return(at)
  # a single tick, the one nearest the middle
  every <- sort(unique(unlist(candidates)))
  every[order(abs(every - mean(usr)))][seq_len(min(1, length(every)))]
}

tick_labels <- function(at) format(at, trim = TRUE, drop0trailing = TRUE)

# Devices that write a page an image file: each page overwrites the one
# before unless the file name has a page number, %d.
image_devices <- c("png", "jpeg", "bmp", "tiff", "svg", "agg_png", "agg_jpeg", "agg_tiff",
                   "devSVG", "svglite")

# What a message about several pages adds on an image file device whose
# file name (`file`) has no page number.
page_file_hint <- function(device = names(grDevices::dev.cur()), file = device_file()) {
  if (!device %in% image_devices || grepl("%[0-9]*d", file)) return("")
  paste0(" On this ", device, " device only the last page is kept unless its file name has a ",
         "page number: open it as ", device, "(\"figure%d.", sub("^(agg_|dev)", "", device),
         "\") to write figure1, figure2, ..., or use pdf() for one file of all pages.")
}

# The file the current device writes ("" where it names none).
device_file <- function() {
  file <- attr(get(".Devices", envir = baseenv())[[grDevices::dev.cur()]], "filepath")
  if (is.character(file)) file else ""
}

# The message that a plot takes several pages (the parts of its text in
# `...`), with what an image file device keeps of them; an interactive
# device asks before each new page.
announce_pages <- function(...) {
  message(..., page_file_hint())
  if (grDevices::dev.interactive()) grDevices::devAskNewPage(TRUE)
}

## step: the intervals ------------------------------------------------------

# Bands of panels: a panel per kind among the chosen statistics, in the
# order of the result (and one per statistic of a separate kind, such as a
# function's values, quantities of their own), grouped where they have the
# same terms in the same order, so that the panels of a band can share the
# labels of their rows.
interval_bands <- function(labels, chosen) {
  kind <- labels$kind[chosen]
  term <- labels$term[chosen]
  # each statistic joins the panel of its kind's first, or one of its own
  owner <- ifelse(kind %in% separate_kinds, seq_along(kind), match(kind, kind))
  panels <- unique(owner)
  members <- lapply(panels, function(p) which(owner == p))
  terms <- lapply(members, function(m) term[m])
  band <- vapply(seq_along(terms), function(i) {
    match(TRUE, vapply(terms[seq_len(i)], identical, TRUE, terms[[i]]))
  }, 0L)
  lapply(unique(band), function(b) {
    within <- which(band == b)
    list(kinds = kind[panels[within]], terms = terms[[b]],
         columns = lapply(members[within], function(m) chosen[m]),
         scales = kind_quantity(kind[panels[within]]))
  })
}

# The quantity the statistics of each kind measure, which panels showing
# it share their x scale by: the vocabulary's `quantity` (the general and
# conditional dominance weights are all shares of R-squared), else the kind.
kind_quantity <- function(kind) {
  vapply(kind, function(k) {
    quantity <- kinds[[base_kind(k)]]$quantity
    if (is.null(quantity)) k else quantity
  }, "", USE.NAMES = FALSE)
}

# Where each panel goes, in inches, and the sizes of the text, for a device
# of `din` inches whose lines of text at cex 1 are `csi` inches high.
# `label_width(labels)` gives the widths of row labels at cex 1 in inches,
# `title_width` that of the title, `heading_width` those of headings (bold)
# and `points` the text size at cex 1. The rows share the height the page
# leaves, so that no band of it stays empty; rows that do not fit with
# labels of smallest_points continue on another page, a band split between
# pages if need be. Each panel's heading takes one line, abbreviated before
# it is shrunk (fit_panel_headings()); `suffix` follows each heading.
interval_layout <- function(bands, din, csi, label_width, title_width,
                            heading_width = function(text) 0, points = 12, suffix = NULL) {
  frame <- page_frame(din, csi, title_width, points)
  pieces <- split_bands(bands, frame$available, frame$overhead + 0.2 * frame$smallest_row,
                        frame$smallest_row)
  pages <- lapply(pieces, function(page) {
    text <- page_rows(page, frame, label_width)
    top <- din[2] - frame$title$height
    panels <- list()
    for (b in page) {
      band <- band_panels(b, top, text, frame, label_width)
      panels <- c(panels, band$panels)
      top <- band$bottom
    }
    headed <- head_panels(panels, heading_width, points, suffix)
    c(list(panels = headed$panels, legend_top = top, heading_cex = headed$cex), text)
  })
  list(pages = pages, title = frame$title, legend_height = frame$legend_height, din = din)
}

# The fixed parts of a page of intervals on `din` inches (`csi` inches a
# line at cex 1, `points` its size): the title's size and height (by
# fit_title() of `title_width`), the legend's height, the heights of a
# panel's axis and heading and their sum (`overhead`, a band's panels'
# share), the height the bands have (`available`) and the smallest row
# that holds a label of smallest_points.
page_frame <- function(din, csi, title_width, points) {
  title <- fit_title(title_width, din[1], csi)
  legend_height <- 1.3 * 0.8 * csi
  axis_height <- 0.95 * csi
  head_height <- (0.15 + 0.8) * csi
  smallest_cex <- smallest_points / points
  list(din = din, csi = csi, title = title, legend_height = legend_height,
       axis_height = axis_height, head_height = head_height,
       overhead = axis_height + head_height + 0.03,
       available = din[2] - title$height - legend_height - 0.03, smallest_cex = smallest_cex,
       # a row holds its label at smallest_points, with a tenth of it to spare
       smallest_row = max(0.45, smallest_cex / 1.1) * csi)
}

# The rows of a page of bands: their one height, which fills the height
# the page has, with a fifth of a row of room beside each band's panels;
# the labels' cex, as large as leaves a tenth of its size between rows and
# fits a margin of at most 0.45 of the width, never below smallest_points;
# and the margin the widest label needs at that size.
page_rows <- function(page, frame, label_width) {
  rows <- sum(vapply(page, function(b) length(b$rows), 0))
  row_height <- (frame$available - frame$overhead * length(page)) / (rows + 0.2 * length(page))
  widths <- unlist(lapply(page, function(b) label_width(b$terms[b$rows])))
  cex <- max(frame$smallest_cex, min(0.85, 1.1 * row_height / frame$csi,
                                     0.95 * 0.45 * frame$din[1] / max(widths, 1e-9)))
  list(row_height = row_height, label_cex = cex, margin = cex * max(widths, 0) + 0.12)
}

# The panels of band `b`, a kind each side by side below `top`, at the
# rows' height and cex of `text` (page_rows()): each with its kind, the
# statistics of its rows, their terms, the statistics its x axis spans
# (those of the band's panels of the same quantity), whether it carries the
# rows' labels (the first), its box (left, right, bottom, top in inches) and
# its margins; and the band's bottom.
band_panels <- function(b, top, text, frame, label_width) {
  width <- frame$din[1]
  height <- frame$overhead + (length(b$rows) + 0.2) * text$row_height
  # the bands share the page's margin, so that their panels line up, unless
  # that leaves a band's panels too narrow for their headings: then its
  # margin is as wide as its own labels
  margin <- text$margin
  if ((width - margin - 0.1) / length(b$kinds) < 1.2) {
    margin <- text$label_cex * max(label_width(b$terms[b$rows]), 0) + 0.12
  }
  span <- (width - margin - 0.1) / length(b$kinds)
  last <- length(b$kinds)
  panels <- lapply(seq_along(b$kinds), function(j) {
    left <- if (j == 1) 0 else margin + (j - 1) * span
    # the last panel ends at the device's edge exactly: the sum of its parts
    # can land a rounding error beyond it, which par(fig) refuses
    right <- if (j == last) width else margin + j * span
    list(kind = b$kinds[j], statistics = b$columns[[j]][b$rows], terms = b$terms[b$rows],
         scale = unlist(lapply(which(b$scales == b$scales[j]), function(i) b$columns[[i]][b$rows])),
         labelled = j == 1, box = c(left, right, top - height, top),
         mai = c(frame$axis_height + 0.02, if (j == 1) margin else 0.05,
                 frame$head_height + 0.02, if (j == last) 0.1 else 0.05))
  })
  list(panels = panels, bottom = top - height)
}

# The panels of a page with their headings, one form and one cex for all
# (fit_panel_headings() in the narrowest panel), the panels of a separate
# kind (a function's values) headed once.
head_panels <- function(panels, heading_width, points, suffix = NULL) {
  inner <- vapply(panels, function(p) diff(p$box[1:2]) - p$mai[2] - p$mai[4], 0)
  headings <- fit_panel_headings(lapply(panels, function(p) panel_heading_forms(p$kind, suffix)),
                                 min(inner) - 0.02, heading_width, points)
  kind <- vapply(panels, `[[`, "", "kind")
  repeated <- duplicated(kind) & kind %in% separate_kinds
  for (i in seq_along(panels)) panels[[i]]$heading <- if (repeated[i]) "" else headings$lines[[i]]
  list(panels = panels, cex = headings$cex)
}

# The title's size: shrunk to fit the width down to cex 0.8, then wrapped
# over two lines.
fit_title <- function(title_width, width, csi) {
  usable <- 0.96 * width
  cex <- min(1.1, usable / title_width)
  lines <- 1L
  if (cex < 0.8) {
    cex <- min(1, 2 * usable / title_width * 0.92)
    lines <- 2L
  }
  list(cex = cex, lines = lines, height = (lines * 1.15 + 0.5) * cex * csi)
}

# The title of a plot of one region with margins `mar` (in lines), by the
# rule of every plot's title (fit_title()) in the room on both sides of the
# region's centre: sets the margins, with room for a second line where the
# title takes two, and gives the text and its cex for title().
single_plot_title <- function(main, mar) {
  graphics::par(mar = mar)
  centre <- mean(graphics::par("plt")[1:2]) * graphics::par("fin")[1]
  room <- 2 * min(centre, graphics::par("fin")[1] - centre) - 0.1
  title <- fit_title(graphics::strwidth(main, units = "inches", font = 2), room,
                     graphics::par("csi"))
  if (title$lines > 1) {
    graphics::par(mar = mar + c(0, 0, 1.15 * title$cex, 0))
    main <- title_lines(main)
  }
  list(main = main, cex = title$cex)
}

# A title over the two lines fit_title() gives it, broken at the space
# nearest its middle, so that each line takes about half its width.
title_lines <- function(text) {
  spaces <- gregexpr(" ", text, fixed = TRUE)[[1]]
  if (spaces[1] < 0) return(text)
  cut <- spaces[which.min(abs(spaces - nchar(text) / 2))]
  paste0(substring(text, 1, cut - 1), "\n", substring(text, cut + 1))
}

# The rows of the bands dealt out over pages: a band goes whole onto a page
# where it fits at the smallest row height, else as much of it as fits
# (at least three rows, or it begins a new page).
split_bands <- function(bands, available, overhead, smallest) {
  pages <- list()
  current <- list()
  left <- available
  for (b in bands) {
    rows <- seq_along(b$terms)
    page_rows <- max(1, floor((available - overhead) / smallest))
    # a band longer than a page is dealt out evenly over the pages it needs,
    # each beginning a page
    long <- length(rows) > page_rows
    if (long && length(current) > 0) {
      pages[[length(pages) + 1]] <- current
      current <- list()
      left <- available
    }
    chunks <- diff(round(seq(0, length(rows), length.out = ceiling(length(rows) / page_rows) + 1)))
    while (length(rows) > 0) {
      fit <- floor((left - overhead) / smallest)
      if (long) fit <- min(fit, chunks[1])
      if (fit < min(3, length(rows)) && length(current) > 0) {
        pages[[length(pages) + 1]] <- current
        current <- list()
        left <- available
        next
      }
      take <- rows[seq_len(max(1, min(fit, length(rows))))]
      current[[length(current) + 1]] <- c(b, list(rows = take))
      left <- left - overhead - length(take) * smallest
      rows <- setdiff(rows, take)
      if (long && length(rows) > 0) {
        chunks <- chunks[-1]
        pages[[length(pages) + 1]] <- current
        current <- list()
        left <- available
      }
    }
  }
  if (length(current) > 0) pages[[length(pages) + 1]] <- current
  pages
}

# How the interval of each level is drawn, from the widest level: its line
# width, and whether its ends are capped. The widest is thin with caps, the
# narrower ones ever thicker without, so that the levels are told apart in
# greyscale too.
level_styles <- function(levels) {
  if (levels == 1) return(list(lwd = 1.5, caps = TRUE))
  list(lwd = c(1, seq(2.5, by = 2, length.out = levels - 1)), caps = c(TRUE, rep(FALSE, levels - 1)))
}

# What a plot drew, a row per statistic and level of a panel: its page and
# panel, the panel's heading, the row's label, the statistic (its name,
# kind and term) with its estimate and the bounds of each level in
# `level`. Every plot of statistics draws from it and returns it.
drawn_rows <- function(x, columns, level, page, panel, heading, label) {
  bounds <- do.call(rbind, lapply(level, function(l) result_bounds(x, l, columns)))
  data.frame(page = page, panel = panel, heading = heading,
             statistic = colnames(x$draws)[columns], kind = x$labels$kind[columns],
             term = x$labels$term[columns], label = label,
             estimate = unname(x$coefficients[columns]),
             level = rep(level, each = length(columns)), conf.low = unname(bounds[, 1]),
             conf.high = unname(bounds[, 2]), stringsAsFactors = FALSE, row.names = NULL)
}

# The rows an interval plot draws, from its layout: page by page, panel by
# panel, each level of every statistic of a panel.
interval_rows <- function(x, layout, level) {
  rows <- list()
  for (p in seq_along(layout$pages)) {
    panels <- layout$pages[[p]]$panels
    for (i in seq_along(panels)) {
      panel <- panels[[i]]
      rows[[length(rows) + 1]] <- drawn_rows(x, panel$statistics, level, p, i,
                                             paste(panel$heading, collapse = " "), panel$terms)
    }
  }
  do.call(rbind, rows)
}

# One horizontal line per statistic, the widest level drawn thinnest, with
# the bounds the result stores. Returns what it drew (drawn_rows()).
plot_intervals <- function(x, chosen, dots) {
  level <- sort(x$level, decreasing = TRUE)
  main <- if (is.null(dots$main)) paste("Monte Carlo intervals for", x$title) else dots$main
  col <- if (is.null(dots$col)) "black" else dots$col
  pch <- if (is.null(dots$pch)) 21 else dots$pch
  csi <- graphics::par("csi")
  layout <- interval_layout(
    interval_bands(x$labels, chosen), graphics::par("din"), csi,
    function(labels) graphics::strwidth(labels, units = "inches", cex = 1),
    graphics::strwidth(main, units = "inches", cex = 1, font = 2),
    function(text) graphics::strwidth(text, units = "inches", cex = 1, font = 2),
    graphics::par("ps"), dots$xlab)
  drawn <- interval_rows(x, layout, level)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  pages <- length(layout$pages)
  if (pages > 1) {
    announce_pages(length(chosen), " statistics drawn on ", pages, " pages to keep every row ",
                   "labelled; choose kinds or statistics with `which` (such as ",
                   "which = \"betastar\") for fewer.")
  }
  styles <- level_styles(length(level))
  for (p in seq_len(pages)) {
    page <- layout$pages[[p]]
    graphics::plot.new()
    for (i in seq_along(page$panels)) {
      panel <- page$panels[[i]]
      # the x axis spans the statistics of the panels showing the same quantity
      span <- range(unlist(lapply(level, function(l) result_bounds(x, l, panel$scale))),
                    x$coefficients[panel$scale], na.rm = TRUE)
      draw_interval_panel(panel, drawn[drawn$page == p & drawn$panel == i, ], span, level,
                          page$label_cex, page$heading_cex, styles, col, pch, dots)
    }
    draw_frame(layout, main, page$legend_top, legend = NULL)
    ascending <- rev(seq_along(level))
    draw_interval_legend(page$legend_top, layout$din[1], paste0(100 * level[ascending], "% interval"),
                         styles$lwd[ascending], styles$caps[ascending], col, pch)
  }
  drawn
}

# A panel of intervals: `rows` the rows of drawn_rows() it shows, over an x
# axis spanning `span`.
draw_interval_panel <- function(panel, rows, span, level, label_cex, heading_cex, styles, col,
                                pch, dots) {
  graphics::par(fig = panel$box / rep(graphics::par("din"), each = 2), mai = panel$mai,
                new = TRUE)
  count <- length(panel$statistics)
  y <- rev(seq_len(count))
  if (diff(span) == 0) span <- span + c(-0.5, 0.5)
  graphics::plot.window(xlim = span, ylim = c(0.4, count + 0.6), xaxs = "r", yaxs = "i")
  graphics::abline(h = y, col = "grey93")
  if (span[1] < 0 && span[2] > 0) graphics::abline(v = 0, col = "grey70")
  # a cap as tall as the estimate's symbol, whatever the height of the rows
  cap <- min(0.3, 0.5 * graphics::par("cxy")[2] * label_cex)
  for (j in seq_along(level)) {
    at <- rows[rows$level == level[j], ]
    graphics::segments(at$conf.low, y, at$conf.high, y, lwd = styles$lwd[j], col = col, lend = 1)
    if (styles$caps[j]) {
      graphics::segments(c(at$conf.low, at$conf.high), c(y, y) - cap,
                         c(at$conf.low, at$conf.high), c(y, y) + cap, col = col, lend = 1)
    }
  }
  estimates <- rows[rows$level == level[1], ]
  size <- if (is.null(dots$cex)) max(0.6, min(1, 1.2 * label_cex)) else dots$cex
  graphics::points(estimates$estimate, y, pch = pch, col = col, bg = "white", cex = size)
  graphics::box(col = "grey60")
  draw_ticks(0.75)
  graphics::mtext(panel$heading, side = 3, line = 0.12, cex = heading_cex, font = 2)
  if (panel$labelled) {
    # every label drawn: the rows are as tall as their labels need
    graphics::axis(2, at = y, labels = estimates$label, las = 1, tick = FALSE, gap.axis = 0,
                   cex.axis = label_cex, mgp = c(1, 0.1, 0), hadj = 1)
  }
}

# The legend of the intervals below the panels, its top at `top` inches on a
# device `width` inches wide: the estimate's symbol, then a sample of each
# level's line (with its caps) beside its text, centred.
draw_interval_legend <- function(top, width, labels, lwd, caps, col, pch, cex = 0.8) {
  sample <- 0.3
  gap <- 0.07
  spacing <- 0.25
  texts <- c("estimate", labels)
  text_widths <- graphics::strwidth(texts, units = "inches", cex = cex)
  entry <- sample + gap + text_widths
  left <- (width - sum(entry) - spacing * (length(entry) - 1)) / 2
  starts <- left + cumsum(c(0, entry[-length(entry)] + spacing))
  y <- top - 0.55 * cex * graphics::par("csi")
  half <- 0.3 * cex * graphics::par("csi")
  graphics::points(starts[1] + sample / 2, y, pch = pch, col = col, bg = "white", xpd = NA)
  for (i in seq_along(labels)) {
    x0 <- starts[i + 1]
    graphics::segments(x0, y, x0 + sample, y, lwd = lwd[i], col = col, lend = 1, xpd = NA)
    if (caps[i]) {
      graphics::segments(c(x0, x0 + sample), y - half, c(x0, x0 + sample), y + half, col = col,
                         lend = 1, xpd = NA)
    }
  }
  graphics::text(starts + sample + gap, y, texts, adj = c(0, 0.5), cex = cex, xpd = NA)
}

# The x axis (`side` 1) or the y axis (2, its labels upright) of the
# current panel, with as many ticks as have room for their labels at `cex`.
draw_ticks <- function(cex, side = 1) {
  usr <- graphics::par("usr")[if (side == 1) 1:2 else 3:4]
  # along a y axis an upright label takes its height, with half of it between labels
  height <- graphics::strheight("0", units = "inches", cex = cex)
  along <- if (side == 1) function(labels) graphics::strwidth(labels, units = "inches", cex = cex) else
    function(labels) rep(height, length(labels))
  at <- fitting_ticks(usr, graphics::par("pin")[side], along,
                      gap = if (side == 1) along("m") else height / 2)
  graphics::axis(side, at = at, labels = tick_labels(at), cex.axis = cex, las = 1,
                 mgp = c(1, if (side == 1) 0.15 else 0.3, 0), tcl = -0.2, col = "grey60")
}

# The title above the panels of a page and the legend below them (its top at
# `legend_top` inches), on the whole device.
draw_frame <- function(layout, main, legend_top, legend, title_suffix = "", ...) {
  graphics::par(fig = c(0, 1, 0, 1), mai = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.window(xlim = c(0, layout$din[1]), ylim = c(0, layout$din[2]),
                        xaxs = "i", yaxs = "i")
  title <- layout$title
  text <- paste0(main, title_suffix)
  if (title$lines > 1) text <- title_lines(text)
  graphics::text(layout$din[1] / 2, layout$din[2] - 0.25 * title$cex * graphics::par("csi"),
                 text, adj = c(0.5, 1), cex = title$cex, font = 2, xpd = NA)
  if (is.null(legend)) return(invisible())
  graphics::par(lend = 1)
  # each entry as wide as its text, with room before the next one's symbol
  graphics::legend(layout$din[1] / 2, legend_top, legend = paste0(legend, "    "), horiz = TRUE,
                   bty = "n", xjust = 0.5, yjust = 1, cex = 0.8, seg.len = 1.6, x.intersp = 0.5,
                   text.width = NA, xpd = NA, ...)
}

## step: the histograms -----------------------------------------------------

# Pages of histograms: up to `per_page` a page, a kind starting a new page
# when it fits on a page of its own but not into what is left of the current
# one.
histogram_pages <- function(kind, per_page) {
  pages <- list()
  current <- integer(0)
  for (k in unique(kind)) {
    members <- which(kind == k)
    if (length(current) > 0 && length(current) + length(members) > per_page &&
        length(members) <= per_page) {
      pages[[length(pages) + 1]] <- current
      current <- integer(0)
    }
    for (i in members) {
      if (length(current) == per_page) {
        pages[[length(pages) + 1]] <- current
        current <- integer(0)
      }
      current <- c(current, i)
    }
  }
  if (length(current) > 0) pages[[length(pages) + 1]] <- current
  pages
}

# As many histograms a page as fit at 1.3 x 1.05 inches or more.
histograms_per_page <- function(din, csi) {
  columns <- max(1, floor(din[1] / 1.3))
  rows <- max(1, floor((din[2] - 3 * csi) / 1.05))
  columns * rows
}

# Rows and columns for n histograms on `din` inches, the panels closest to
# 1.4 times as wide as high.
histogram_grid <- function(n, din) {
  columns <- seq_len(n)
  rows <- ceiling(n / columns)
  misfit <- abs(log((din[1] / columns) / (din[2] / rows) / 1.4)) + 0.1 * (columns * rows - n)
  best <- which.min(misfit)
  c(rows[best], columns[best])
}

# A histogram per statistic, with the estimate (solid) and the bounds of the
# lowest level (dashed), its x axis the central 99.9% of the draws. Returns
# what it drew (drawn_rows()), a row per histogram.
plot_histograms <- function(x, chosen, per_page, dots) {
  level <- min(x$level)
  din <- graphics::par("din")
  csi <- graphics::par("csi")
  if (is.null(per_page)) per_page <- histograms_per_page(din, csi)
  pages <- histogram_pages(x$labels$kind[chosen], per_page)
  main <- if (is.null(dots$main)) paste("Monte Carlo draws of", x$title) else dots$main
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  if (length(pages) > 1) {
    announce_pages(length(chosen), " histograms drawn on ", length(pages), " pages of up to ",
                   per_page, "; choose kinds or statistics with `which` (such as ",
                   "which = \"betastar\"), or set `per_page`.")
  }
  suffix <- function(p) if (length(pages) > 1) sprintf(" (%d of %d)", p, length(pages)) else ""
  title <- fit_title(graphics::strwidth(paste0(main, suffix(length(pages))), units = "inches",
                                        font = 2), din[1], csi)
  legend_height <- 1.4 * 0.8 * csi
  grid_din <- din - c(0, legend_height + title$height)
  drawn <- list()
  for (p in seq_along(pages)) {
    page <- chosen[pages[[p]]]
    grid <- histogram_grid(length(page), grid_din)
    headings <- fit_panel_headings(
      lapply(page, function(j) histogram_heading_forms(x$labels[j, ])),
      grid_din[1] / grid[2] - 0.16, function(text) graphics::strwidth(text, units = "inches"),
      graphics::par("ps"), largest = 0.75, two_lines = TRUE)
    heading <- vapply(headings$lines, paste, "", collapse = " ")
    rows <- drawn_rows(x, page, level, p, seq_along(page), heading, heading)
    lines <- max(lengths(headings$lines))
    graphics::par(fig = c(0, 1, 0, 1), mfrow = grid, omi = c(legend_height, 0, title$height, 0),
                  mai = c(if (is.null(dots$xlab)) 0.28 else 0.42, 0.08,
                          0.08 + lines * 0.8 * csi * headings$cex, 0.08))
    # the sizes of the text are those of a single plot, however many a page
    graphics::par(cex = 1)
    for (i in seq_along(page)) {
      draw_histogram(x$draws[, page[i]], rows[i, ], headings$lines[[i]], headings$cex, dots)
    }
    graphics::par(omi = c(0, 0, 0, 0))
    draw_frame(list(title = title, din = din), main, legend_height,
               legend = c("estimate", paste0(100 * level, "% interval bounds"),
                          "x axes: central 99.9% of the draws"),
               title_suffix = suffix(p), lwd = c(2, 1, NA), lty = c(1, 2, NA),
               col = c("black", "firebrick", NA))
    drawn[[p]] <- rows
  }
  do.call(rbind, drawn)
}

# The x range of a histogram: the central 99.9% of the draws, so that a few
# extreme draws do not squeeze the rest into a spike.
histogram_span <- function(values) {
  # a view, not a bound: base R's type 7, which the native routine matches
  shown <- stats::quantile(values, level_probs(0.999), names = FALSE, type = 7)
  if (shown[2] > shown[1]) shown else shown + c(-0.5, 0.5)
}

# The one-line forms of a histogram's heading: those of the interval plot's
# panel heading after the term, "wt: standardized slope", "wt: beta*".
histogram_heading_forms <- function(label) {
  forms <- panel_heading_forms(label$kind)
  if (identical(label$term, "(model)")) forms else paste0(label$term, ": ", forms)
}

# The histogram of a statistic's draws `values` with the estimate and
# bounds of its row of drawn_rows().
draw_histogram <- function(values, row, heading, heading_cex, dots) {
  span <- histogram_span(values)
  inside <- values[values >= span[1] & values <= span[2]]
  breaks <- if (is.null(dots$breaks)) seq(span[1], span[2], length.out = 41) else dots$breaks
  args <- list(x = inside, breaks = breaks, freq = if (is.null(dots$freq)) FALSE else dots$freq,
               main = "", xlab = "", ylab = "", xlim = span,
               col = if (is.null(dots$col)) "grey80" else dots$col,
               border = if (is.null(dots$border)) "white" else dots$border,
               axes = FALSE)
  do.call(graphics::hist, args)
  draw_ticks(0.7)
  graphics::mtext(rev(heading), side = 3, line = 0.25 + (seq_along(heading) - 1) * 0.85 * heading_cex,
                  cex = heading_cex)
  if (!is.null(dots$xlab)) graphics::title(xlab = dots$xlab, line = 1.1, cex.lab = 0.75)
  graphics::abline(v = c(row$conf.low, row$conf.high), lty = 2, col = "firebrick")
  graphics::abline(v = row$estimate, lwd = 2)
}

## step: the simple slopes of a moderation ---------------------------------

# What the slopes' plot draws: the simple slope and the bounds of its
# `level` band over z's observed range (at 101 values and at the values of
# the result's simple slopes within it), and the Johnson-Neyman bounds.
slopes_drawn <- function(m, level) {
  # the band is the slope at each value of z in its units, as `at =` gives
  # it, also at the sample's mean and one SD either side
  values <- if (is.null(m$values$at)) m$centre + m$values$c * m$spread else m$values$at
  ends <- range(m$observed)
  z <- sort(unique(c(seq(ends[1], ends[2], length.out = 101),
                     values[values >= ends[1] & values <= ends[2]])))
  bounds <- simple_slope_bounds(m, z, level)
  jn <- m$johnson_neyman
  list(curve = data.frame(z = z, estimate = m$estimates[1] + (z - m$centre) / m$spread *
                            m$estimates[2],
                          conf.low = bounds[, 1], conf.high = bounds[, 2]),
       level = level,
       johnson_neyman = if (is.null(jn)) numeric(0) else jn$bounds,
       observed = m$observed)
}

# The slopes' plot in the style of the others: the title's rule, ticks that
# fit on both axes, a grey frame, the legend below and each Johnson-Neyman
# bound labelled with its value of z.
draw_slopes <- function(drawn, m, main, dots) {
  curve <- drawn$curve
  xlim <- if (is.null(dots$xlim)) range(curve$z) else dots$xlim
  ylim <- if (is.null(dots$ylim)) range(curve[c("estimate", "conf.low", "conf.high")], 0) else
    dots$ylim
  cex <- 0.75
  csi <- graphics::par("csi")
  # the left margin as wide as the longest tick label, and the axis title
  labels <- tick_labels(pretty(ylim))
  left <- max(graphics::strwidth(labels, units = "inches", cex = cex)) / csi + 1.7
  old <- graphics::par("mar")
  on.exit(graphics::par(mar = old))
  title <- single_plot_title(main, c(4, left, 2.2, 1))
  graphics::plot.new()
  graphics::plot.window(xlim, ylim)
  graphics::polygon(c(curve$z, rev(curve$z)), c(curve$conf.low, rev(curve$conf.high)),
                    col = "grey85", border = NA)
  graphics::abline(h = 0, col = "grey60")
  graphics::lines(curve$z, curve$estimate, lwd = 2)
  bounds <- drawn$johnson_neyman
  if (length(bounds) > 0) {
    graphics::abline(v = bounds, lty = 2, col = "firebrick")
    graphics::text(bounds, graphics::par("usr")[4], paste(m$z, "=", format_numbers(bounds, 3, TRUE)),
                   adj = c(-0.08, 1.4), cex = cex, col = "firebrick")
  }
  graphics::rug(drawn$observed, col = "grey40")
  graphics::box(col = "grey60")
  draw_ticks(cex)
  draw_ticks(cex, side = 2)
  graphics::title(xlab = if (is.null(dots$xlab)) m$z else dots$xlab, line = 1.3, cex.lab = 0.85)
  graphics::title(ylab = if (is.null(dots$ylab)) paste("simple slope of", m$x) else dots$ylab,
                  line = left - 1, cex.lab = 0.85)
  graphics::title(main = title$main, cex.main = title$cex)
  legend <- c("simple slope", paste0(100 * drawn$level, "% band"),
              if (length(bounds) > 0) "Johnson-Neyman bound")
  graphics::legend(mean(graphics::par("usr")[1:2]), graphics::grconvertY(0, "nfc", "user"),
                   legend = legend, horiz = TRUE, bty = "n", xjust = 0.5, yjust = 0, cex = 0.8,
                   lwd = c(2, 8, 1)[seq_along(legend)], lty = c(1, 1, 2)[seq_along(legend)],
                   col = c("black", "grey85", "firebrick")[seq_along(legend)], seg.len = 1.6,
                   x.intersp = 0.5, text.width = NA, xpd = NA)
}
