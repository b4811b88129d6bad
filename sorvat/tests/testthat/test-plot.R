# Plots: every kind of result at every size draws without error, `which`
# selects kinds, and the layout keeps every row labelled, the title inside the
# device and the panels apart.

make_result <- function(k, n = 60, type = "normal", seed = 3) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * k), n, k, dimnames = list(NULL, paste0("v", seq_len(k))))
  d <- data.frame(y = drop(x %*% seq(-0.4, 0.4, length.out = k)) + stats::rnorm(n), x)
  # (small squared partial correlations may lie outside their intervals: not what is tested)
  suppressWarnings(mc_standardized(stats::lm(y ~ ., data = d), draws = 1000, type = type,
                                   seed = 1, level = 0.95))
}
base2 <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), draws = 1000, seed = 1,
                         level = c(0.9, 0.95))
results <- list(
  k2 = base2, k10 = make_result(10), k20 = make_result(20),
  differences = mc_differences(make_result(5)), delta_rsq = mc_delta_rsq(base2),
  fun = mc_function(base2, function(s) c(ratio = s[1, 2] / s[1, 3], `var y` = s[1, 1])),
  pooled = mc_standardized(lapply(1:3, function(j) {
    d <- mtcars
    d$hp[c(2, 7)] <- d$hp[c(2, 7)] + 15 * j
    stats::lm(mpg ~ wt + hp, data = d)
  }), draws = 1000, seed = 1, level = 0.95))

devices <- list(
  pdf = function() grDevices::pdf(NULL, width = 6, height = 4),
  png6x4 = function() grDevices::png(tempfile(fileext = "%d.png"), width = 6, height = 4,
                                     units = "in", res = 150),
  png7x3.5 = function() grDevices::png(tempfile(fileext = "%d.png"), width = 7, height = 3.5,
                                       units = "in", res = 100),
  tiny = function() grDevices::pdf(NULL, width = 2.5, height = 2))

test_that("every kind of result plots in both types on every device", {
  for (device in names(devices)) for (name in names(results)) for (type in c("intervals", "hist")) {
    devices[[device]]()
    outcome <- tryCatch(suppressMessages(plot(results[[name]], type = type)),
                        error = function(e) conditionMessage(e))
    grDevices::dev.off()
    expect_s3_class(outcome, "data.frame")
  }
})

# Every class of result whose statistics plot() draws, with its own
# intervals and histograms.
drawn_results <- c(results[c("k2", "differences", "delta_rsq", "fun", "pooled")], list(
  dominance = mc_dominance(results$k2), weights = mc_relative_weights(results$k2),
  paths = mc_paths(list(m ~ x, y ~ m + x), data = mediation_data(), draws = 1000, seed = 1,
                   level = c(0.9, 0.95)),
  moderation = mc_moderation(stats::lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp",
                             draws = 1000, seed = 1, level = 0.95)))

# What plot() of `res` returns on a device opened by `open`.
drawn_by <- function(open, res, ...) {
  open()
  on.exit(grDevices::dev.off())
  suppressMessages(plot(res, ...))
}

test_that("every plot returns what it drew: the result's estimates, bounds and labels, page by page", {
  for (name in names(drawn_results)) for (device in c("png6x4", "png7x3.5")) {
    res <- drawn_results[[name]]
    cases <- list(list(type = "intervals", which = seq_along(coef(res))), list(type = "hist"),
                  list(type = "hist", per_page = 1), list(type = "hist", per_page = 3))
    if (inherits(res, c("mc_paths", "mc_moderation"))) cases <- cases[1]
    for (case in cases) {
      label <- paste(name, device, case$type, case$per_page)
      drawn <- do.call(drawn_by, c(list(devices[[device]], res), case))
      levels <- if (case$type == "hist") min(res$level) else res$level
      # each statistic once per level, none left out
      expect_setequal(drawn$statistic, names(coef(res)))
      expect_identical(nrow(drawn), length(coef(res)) * length(levels), label = label)
      expect_equal(drawn$estimate, unname(coef(res)[drawn$statistic]), tolerance = 1e-12,
                   label = label)
      for (level in levels) {
        at <- drawn$level == level
        bounds <- confint(res, level = level)[drawn$statistic[at], , drop = FALSE]
        expect_equal(cbind(drawn$conf.low[at], drawn$conf.high[at]), unname(bounds),
                     tolerance = 1e-12, label = paste(label, level))
      }
      expect_identical(drawn$kind, res$labels[drawn$statistic, "kind"], label = label)
      expect_identical(drawn$term, res$labels[drawn$statistic, "term"], label = label)
      if (case$type == "intervals") {
        expect_identical(drawn$label, drawn$term, label = label)
      } else {
        # a histogram is headed by its term and kind, on pages of up to per_page
        expect_true(all(vapply(seq_len(nrow(drawn)), function(i) {
          drawn$term[i] == "(model)" || startsWith(drawn$heading[i], drawn$term[i])
        }, TRUE)), label = label)
        per_page <- table(drawn$page)
        expect_identical(as.integer(names(per_page)), seq_along(per_page))
        if (!is.null(case$per_page)) expect_true(all(per_page <= case$per_page), label = label)
        expect_identical(unname(unlist(lapply(per_page, seq_len))), drawn$panel)
      }
    }
  }
})

# The vertical lines plot() draws while it evaluates `expr` on a pdf device,
# a row per abline() call: the values and the line type.
ablines_drawn <- function(expr) {
  seen <- new.env()
  seen$calls <- list()
  suppressMessages(trace("abline", where = asNamespace("graphics"), print = FALSE,
                         tracer = bquote(if (!is.null(v)) assign("calls", c(get("calls", .(seen)),
                                                                  list(list(v = v, lty = list(...)$lty))),
                                                     envir = .(seen)))))
  on.exit(suppressMessages(untrace("abline", where = asNamespace("graphics"))))
  grDevices::pdf(NULL, width = 6, height = 4)
  on.exit(grDevices::dev.off(), add = TRUE)
  suppressMessages(force(expr))
  seen$calls
}

test_that("each histogram draws its own statistic's bounds, on every page", {
  res <- mc_standardized(stats::lm(mpg ~ wt + hp, data = mtcars), seed = 2026)
  for (per_page in c(1, 3, 7)) {
    drawn <- NULL
    calls <- ablines_drawn(drawn <- plot(res, type = "hist", per_page = per_page))
    dashed <- Filter(function(call) identical(call$lty, 2), calls)
    expect_length(dashed, length(coef(res)))
    expect_equal(t(vapply(dashed, `[[`, numeric(2), "v")), unname(confint(res)[drawn$statistic, ]),
                 tolerance = 1e-12)
    solid <- Filter(function(call) !identical(call$lty, 2), calls)
    expect_equal(vapply(solid, `[[`, 0, "v"), unname(coef(res)[drawn$statistic]),
                 tolerance = 1e-12)
  }
  # page 2 of three a page: the semipartial correlations, with their own bounds
  expect_equal(drawn_by(devices$pdf, res, type = "hist", per_page = 3)$conf.low[4],
               unname(confint(res)["spcor wt", 1]))
})

test_that("the intervals drawn are those the result stores, at each level", {
  res <- results$k2
  seen <- new.env()
  seen$calls <- list()
  suppressMessages(trace("segments", where = asNamespace("graphics"), print = FALSE,
                         tracer = bquote(assign("calls", c(get("calls", .(seen)),
                                                           list(cbind(x0, x1, y0, y1,
                                                                      panel = !identical(
                                                                        graphics::par("fig"),
                                                                        c(0, 1, 0, 1))))),
                                                envir = .(seen)))))
  on.exit(suppressMessages(untrace("segments", where = asNamespace("graphics"))))
  grDevices::pdf(NULL, width = 6, height = 4)
  drawn <- plot(res)
  grDevices::dev.off()
  lines <- do.call(rbind, seen$calls)
  # the horizontal ones within the panels, not the legend's samples
  lines <- lines[lines[, "panel"] == 1 & lines[, "y0"] == lines[, "y1"], , drop = FALSE]
  expected <- do.call(rbind, lapply(res$level, function(l) confint(res, level = l)))
  expect_setequal(paste(signif(lines[, "x0"], 10), signif(lines[, "x1"], 10)),
                  paste(signif(expected[, 1], 10), signif(expected[, 2], 10)))
  expect_identical(nrow(lines), nrow(expected))
})

test_that("the slopes' plot returns its curve, band and Johnson-Neyman bounds, the result's own", {
  res <- drawn_results$moderation
  m <- res$moderation
  drawn <- drawn_by(devices$png7x3.5, res)
  expect_identical(drawn$level, 0.95)
  # at the values of z of the result's simple slopes: their estimates, and
  # the bounds of the slopes at those values of z in its units (at =), the
  # band's own
  z <- m$centre + m$values$c * m$spread
  at <- match(z, drawn$curve$z)
  expect_false(anyNA(at))
  slopes <- paste("wt at hp =", m$values$text)
  expect_equal(drawn$curve$estimate[at], unname(coef(res)[slopes]), tolerance = 1e-12)
  fixed <- mc_moderation(stats::lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp", at = z,
                         draws = 1000, seed = 1, level = 0.95)
  expect_equal(cbind(drawn$curve$conf.low[at], drawn$curve$conf.high[at]),
               unname(confint(fixed)[seq_along(z), ]), tolerance = 1e-12)
  # the slope rises with hp (wt:hp > 0 in mtcars) over z's observed range
  expect_equal(range(drawn$curve$z), range(mtcars$hp))
  expect_false(is.unsorted(drawn$curve$estimate))
  expect_gt(coef(stats::lm(mpg ~ wt * hp, data = mtcars))[["wt:hp"]], 0)
  # a bound where the band's upper end crosses 0
  expect_equal(drawn$johnson_neyman, m$johnson_neyman$bounds)
  expect_length(drawn$johnson_neyman, 1)
  high <- stats::approx(drawn$curve$z, drawn$curve$conf.high, drawn$johnson_neyman)$y
  expect_lt(abs(high), 0.01)
  expect_identical(drawn$observed, mtcars$hp)
})

test_that("the message about pages says nothing of a lost page when the file name has a page number", {
  for (file in c("figure%d.png", "figure%03d.png")) {
    grDevices::png(file.path(tempdir(), file), width = 6, height = 4, units = "in", res = 72)
    expect_message(plot(results$k20, type = "hist"), "61 histograms drawn on 6 pages")
    messages <- character(0)
    withCallingHandlers(plot(results$k20, type = "hist"), message = function(m) {
      messages <<- c(messages, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
    grDevices::dev.off()
    expect_false(grepl("only the last page", messages), label = file)
  }
  unlink(file.path(tempdir(), "figure*.png"))
})

test_that("`which` chooses kinds as well as statistics and terms", {
  res <- results$k10
  for (kind in c("betastar", "rsq", "spcor", "pcorsq")) {
    chosen <- sorvat:::select_statistics(res, kind)$columns
    expect_identical(unique(res$labels$kind[chosen]), kind)
    expect_identical(length(chosen), if (kind == "rsq") 1L else 10L)
    bands <- sorvat:::interval_bands(res$labels, chosen)
    expect_identical(unlist(lapply(bands, `[[`, "kinds")), kind)
  }
  expect_identical(rownames(confint(res, "pcorsq")), paste("pcorsq", res$regressors))
  both <- sorvat:::select_statistics(res, c("betastar", "rsq"))$columns
  expect_identical(res$labels$kind[both], c(rep("betastar", 10), "rsq"))
  expect_identical(sorvat:::select_statistics(results$delta_rsq, "delta rsq")$columns, 1:2)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(res, which = "spcor"))
  expect_silent(plot(res, type = "hist", which = "rsq"))
  expect_error(plot(res, which = "nonsense"), "`which` must name")
})

test_that("each kind gets its own panel; kinds of the same terms share a band", {
  res <- results$k20
  bands <- sorvat:::interval_bands(res$labels, seq_along(res$coefficients))
  expect_identical(lapply(bands, `[[`, "kinds"), list(c("betastar", "spcor", "pcorsq"), "rsq"))
  expect_identical(bands[[1]]$terms, res$regressors)
  fun_bands <- sorvat:::interval_bands(results$fun$labels, 1:2)
  expect_length(fun_bands, 2)
})

# The layout of `res` on a fresh device, with the device's own text sizes.
layout_on <- function(open, res, chosen = seq_along(res$coefficients)) {
  open()
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  main <- paste("Monte Carlo intervals for", res$title)
  width <- function(labels) graphics::strwidth(labels, units = "inches", cex = 1)
  layout <- sorvat:::interval_layout(sorvat:::interval_bands(res$labels, chosen),
                                     graphics::par("din"), graphics::par("csi"), width,
                                     graphics::strwidth(main, units = "inches", font = 2))
  layout$label_widths <- lapply(layout$pages, function(page) {
    unlist(lapply(page$panels, function(p) if (p$labelled) width(p$terms)))
  })
  layout$label_height <- graphics::strheight("Mg", units = "inches")
  layout$csi <- graphics::par("csi")
  layout$title_width <- graphics::strwidth(main, units = "inches", font = 2)
  layout
}

test_that("at k = 20 every row is labelled legibly and title and panels fit the device", {
  res <- results$k20
  # with the fonts at hand (png), and with pdf()'s fixed metrics
  for (device in c("pdf", "png6x4", "png7x3.5")) {
    layout <- layout_on(devices[[device]], res)
    din <- layout$din
    drawn <- unlist(lapply(layout$pages, function(page) {
      unlist(lapply(page$panels, `[[`, "statistics"))
    }))
    expect_setequal(drawn, seq_along(res$coefficients))
    expect_false(anyDuplicated(drawn) > 0)
    labelled <- unlist(lapply(layout$pages, function(page) {
      unlist(lapply(page$panels, function(p) if (p$labelled) p$terms))
    }))
    expect_setequal(labelled, c(res$regressors, "(model)"))
    expect_lte(layout$title$cex * layout$title_width / layout$title$lines, din[1])
    for (p in seq_along(layout$pages)) {
      page <- layout$pages[[p]]
      # a label is no taller than its row, of 8 points or more, and fits the margin
      expect_lte(page$label_cex * layout$label_height, page$row_height)
      expect_gte(page$label_cex * 12, 8 - 1e-9)
      expect_lte(page$label_cex * max(layout$label_widths[[p]]), page$margin)
      boxes <- t(vapply(page$panels, `[[`, numeric(4), "box"))
      expect_true(all(boxes[, 1] >= 0 & boxes[, 2] <= din[1] & boxes[, 3] >= 0 &
                        boxes[, 4] <= din[2] - layout$title$height + 1e-9))
      expect_gte(min(boxes[, 3]), layout$legend_height)
      for (i in seq_len(nrow(boxes))) for (j in seq_len(nrow(boxes))) if (i < j) {
        apart <- boxes[i, 2] <= boxes[j, 1] + 1e-9 || boxes[j, 2] <= boxes[i, 1] + 1e-9 ||
          boxes[i, 4] <= boxes[j, 3] + 1e-9 || boxes[j, 4] <= boxes[i, 3] + 1e-9
        expect_true(apart, label = paste("panels", i, "and", j, "do not overlap"))
      }
    }
  }
  # at 6 x 4.5 inches the 21 rows of two bands fit one page, in pdf()'s fixed
  # metrics (how many pages a png device takes depends on the fonts installed)
  expect_length(layout_on(function() grDevices::pdf(NULL, width = 6, height = 4.5), res)$pages, 1)
})

test_that("the layout's arithmetic: a page's frame, its rows, a band's panels, their headings", {
  # fixed metrics, so that nothing depends on the fonts
  width <- function(text) nchar(text) * 0.08
  csi <- 0.2
  for (name in c("k10", "k20", "fun")) for (din in list(c(6, 4), c(7, 3.5), c(3, 2.5))) {
    res <- results[[name]]
    label <- paste(name, paste(din, collapse = " x "))
    frame <- sorvat:::page_frame(din, csi, title_width = 4, points = 12)
    expect_equal(frame$available + frame$title$height + frame$legend_height + 0.03, din[2])
    expect_gte(frame$smallest_row, 8 / 12 / 1.1 * csi)
    bands <- sorvat:::interval_bands(res$labels, seq_along(coef(res)))
    pages <- sorvat:::split_bands(bands, frame$available,
                                  frame$overhead + 0.2 * frame$smallest_row, frame$smallest_row)
    for (page in pages) {
      text <- sorvat:::page_rows(page, frame, width)
      # the rows fill the height the page has, at a legible size
      rows <- sum(vapply(page, function(b) length(b$rows), 0))
      expect_equal(frame$overhead * length(page) + (rows + 0.2 * length(page)) * text$row_height,
                   frame$available, label = label)
      expect_gte(text$row_height, frame$smallest_row - 1e-9)
      expect_gte(text$label_cex * 12, 8 - 1e-9)
      expect_gte(text$margin, text$label_cex * max(width(unlist(lapply(page, function(b) {
        b$terms[b$rows]
      })))))
      top <- din[2] - frame$title$height
      panels <- list()
      for (b in page) {
        band <- sorvat:::band_panels(b, top, text, frame, width)
        boxes <- matrix(vapply(band$panels, `[[`, numeric(4), "box"), ncol = 4, byrow = TRUE)
        # side by side, edge to edge over the whole width, each as tall as the band
        expect_equal(c(boxes[1, 1], boxes[nrow(boxes), 2]), c(0, din[1]))
        expect_equal(boxes[-1, 1], boxes[-nrow(boxes), 2])
        expect_equal(boxes[, 3], rep(band$bottom, nrow(boxes)))
        expect_equal(boxes[, 4], rep(top, nrow(boxes)))
        expect_equal(top - band$bottom, frame$overhead + (length(b$rows) + 0.2) * text$row_height)
        expect_identical(vapply(band$panels, `[[`, TRUE, "labelled"), seq_len(nrow(boxes)) == 1)
        panels <- c(panels, band$panels)
        top <- band$bottom
      }
      # the bands end where the legend begins
      expect_equal(top, frame$legend_height + 0.03, label = label)
      headed <- sorvat:::head_panels(panels, width, 12)
      headings <- vapply(headed$panels, function(p) paste(p$heading, collapse = " "), "")
      if (name == "fun") {
        # a function's values headed once
        expect_identical(headings[-1], rep("", length(headings) - 1))
        expect_identical(headings[1], "function of the model")
      } else {
        expect_true(all(nzchar(headings)))
        inner <- vapply(panels, function(p) diff(p$box[1:2]) - p$mai[2] - p$mai[4], 0)
        if (headed$cex * 12 > 8) expect_true(all(headed$cex * width(headings) <= inner))
      }
    }
  }
})

test_that("the panels fill the page: no empty band above or below them", {
  for (name in c("delta_rsq", "fun", "k2")) for (device in c("png6x4", "png7x3.5")) {
    layout <- layout_on(devices[[device]], results[[name]])
    for (page in layout$pages) {
      boxes <- t(vapply(page$panels, `[[`, numeric(4), "box"))
      # from just below the title to just above the legend
      expect_equal(max(boxes[, 4]), layout$din[2] - layout$title$height, tolerance = 1e-9)
      expect_lt(min(boxes[, 3]) - layout$legend_height, 0.05)
      # every band's rows as tall as the others'
      heights <- vapply(page$panels, function(p) {
        (diff(p$box[3:4]) - p$mai[1] - p$mai[3]) / (length(p$statistics) + 0.2)
      }, 0)
      expect_lt(diff(range(heights)) / max(heights), 0.05, label = name)
    }
  }
})

test_that("the levels' intervals differ in width and end caps, the widest capped", {
  one <- sorvat:::level_styles(1)
  expect_true(one$caps)
  for (levels in 2:4) {
    styles <- sorvat:::level_styles(levels)
    expect_false(is.unsorted(styles$lwd))
    expect_false(anyDuplicated(styles$lwd) > 0)
    expect_identical(styles$caps, c(TRUE, rep(FALSE, levels - 1)))
    # the difference of widths shows in greyscale: at least 1.5 between levels
    expect_gte(min(diff(styles$lwd)), 1.5)
  }
})

test_that("plots read the bounds the result stores", {
  # a result whose stored bounds are not those of its draws: the plot must
  # show the stored ones, and not work them out again
  res <- results$k2
  dom <- mc_dominance(res)
  ns <- asNamespace("sorvat")
  original <- get("draw_quantiles", ns)
  unlockBinding("draw_quantiles", ns)
  assign("draw_quantiles", function(...) stop("bounds worked out again"), ns)
  on.exit({
    assign("draw_quantiles", original, ns)
    lockBinding("draw_quantiles", ns)
  })
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(res))
  expect_silent(plot(res, type = "hist"))
  expect_silent(plot(dom))
  expect_silent(plot(dom, type = "hist", which = "gdw"))
})

test_that("rows that cannot fit one page go on further pages, evenly and each once", {
  res <- mc_differences(results$k20)
  layout <- layout_on(devices$png6x4, res)
  expect_gt(length(layout$pages), 1)
  rows <- lapply(layout$pages, function(page) unlist(lapply(page$panels, `[[`, "statistics")))
  expect_identical(sort(unlist(rows)), seq_along(res$coefficients))
  expect_lte(diff(range(lengths(rows))), 1)
  for (page in layout$pages) {
    expect_lte(page$label_cex * layout$label_height, page$row_height)
    expect_gte(page$label_cex * 12, 8 - 1e-9)
    # the rows of a page keep the smallest legible height and stay above the legend
    expect_gte(page$row_height, 8 / 12 / 1.1 * layout$csi - 1e-9)
    bottoms <- vapply(page$panels, function(p) p$box[3], 0)
    expect_gte(min(bottoms), layout$legend_height - 1e-9)
  }
  grDevices::pdf(NULL, width = 6, height = 4)
  on.exit(grDevices::dev.off())
  expect_message(plot(res), "190 statistics drawn on [0-9]+ pages")
})

test_that("histograms go on pages by kind, each statistic once, with a message", {
  kind <- results$k20$labels$kind
  for (per_page in c(1, 5, 12, 61, 100)) {
    pages <- sorvat:::histogram_pages(kind, per_page)
    expect_identical(unlist(pages), seq_along(kind))
    expect_true(all(lengths(pages) <= per_page))
  }
  pages <- sorvat:::histogram_pages(results$k10$labels$kind, 12)
  expect_identical(lapply(pages, function(p) unique(results$k10$labels$kind[p])),
                   list(c("betastar", "rsq"), "spcor", "pcorsq"))
  expect_identical(sorvat:::histogram_grid(7, c(6, 3.4)) >= 1, c(TRUE, TRUE))
  for (n in 1:20) expect_gte(prod(sorvat:::histogram_grid(n, c(6, 3.4))), n)
  grDevices::pdf(NULL, width = 6, height = 4)
  on.exit(grDevices::dev.off())
  expect_message(plot(results$k20, type = "hist"), "61 histograms drawn on 6 pages of up to 12")
  expect_message(plot(results$k20, type = "hist", per_page = 30), "on 3 pages of up to 30")
  expect_silent(plot(results$k20, type = "hist", which = "betastar", per_page = 20))
})

test_that("a histogram's x axis is the central 99.9% of the draws", {
  values <- c(stats::qnorm(seq(0.0005, 0.9995, length.out = 4001)), 1e6, -1e6)
  span <- sorvat:::histogram_span(values)
  expect_equal(span, unname(stats::quantile(values, c(0.0005, 0.9995))), tolerance = 1e-12)
  expect_lt(max(abs(span)), 4)
  expect_identical(sorvat:::histogram_span(rep(2, 10)), c(1.5, 2.5))
})

test_that("the title shrinks, then wraps, to fit the width", {
  fits <- sorvat:::fit_title(5, 6, 0.2)
  expect_identical(fits$lines, 1L)
  expect_lte(fits$cex * 5, 0.96 * 6)
  long <- sorvat:::fit_title(12, 6, 0.2)
  expect_identical(long$lines, 2L)
  expect_lte(long$cex * 12 / 2, 6)
})

test_that("bad arguments of plot() are errors that name them", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  res <- results$k2
  cases <- list(
    list(args = list(type = "pie"), message = "`type` must be one of"),
    list(args = list(per_page = 0, type = "hist"), message = "`per_page` must be"),
    list(args = list(per_page = "a", type = "hist"), message = "`per_page` must be"),
    list(args = list(lwd = 3), message = "not `lwd`"),
    list(args = list(type = "hist", pch = 3), message = "not `pch`"),
    list(args = list(type = "intervals", which = NULL, per_page = NULL, "red"),
         message = "name every one"))
  for (case in cases) {
    expect_error(do.call(plot, c(list(res), case$args)), case$message)
  }
})

test_that("dominance panels at manuscript sizes: one-line headings and labels of 8 pt or more, one scale", {
  res <- suppressWarnings(mc_standardized(Fertility ~ ., data = swiss, draws = 1000, seed = 1,
                                          level = 0.95))
  dom <- mc_dominance(res)
  # with the fonts at hand (png), and with pdf()'s fixed metrics
  devices$pdf7x3.5 <- function() grDevices::pdf(NULL, width = 7, height = 3.5)
  for (device in c("pdf", "pdf7x3.5", "png6x4", "png7x3.5")) {
    devices[[device]]()
    graphics::plot.new()
    points <- graphics::par("ps")
    heading_width <- function(text) graphics::strwidth(text, units = "inches", font = 2)
    label_width <- function(labels) graphics::strwidth(labels, units = "inches")
    layout <- sorvat:::interval_layout(
      sorvat:::interval_bands(dom$labels, seq_along(dom$coefficients)), graphics::par("din"),
      graphics::par("csi"), label_width, heading_width(paste("Monte Carlo intervals for", dom$title)),
      heading_width, points)
    # one page where the metrics are fixed; elsewhere every page legible
    if (startsWith(device, "pdf")) expect_length(layout$pages, 1)
    for (page in layout$pages) {
      expect_gte(page$label_cex * points, 8 - 1e-9)
      expect_gte(page$heading_cex * points, 8 - 1e-9)
      for (panel in page$panels) {
        inches <- diff(panel$box[1:2]) - panel$mai[2] - panel$mai[4]
        expect_length(panel$heading, 1)
        expect_lte(page$heading_cex * heading_width(panel$heading), inches)
      }
    }
    grDevices::dev.off()
    if (!startsWith(device, "pdf")) next
    page <- layout$pages[[1]]
    # the general and conditional weights, all shares of R-squared, span one
    # scale: that of all their statistics; the differences their own
    weights <- Filter(function(p) sorvat:::base_kind(p$kind) %in% c("gdw", "cdw"), page$panels)
    expect_length(weights, 6)
    spanned <- sort(unlist(lapply(weights, `[[`, "statistics")))
    for (panel in weights) expect_identical(sort(panel$scale), spanned)
    differences <- Filter(function(p) p$kind == "gdw difference", page$panels)
    expect_identical(differences[[1]]$scale, differences[[1]]$statistics)
  }
})

test_that("a heading is abbreviated before it is shrunk, all of a page alike", {
  width <- function(text) nchar(text) * 0.1
  forms <- list(sorvat:::panel_heading_forms("cdw(2)"), sorvat:::panel_heading_forms("betastar"))
  expect_identical(forms[[1]], c("conditional dominance, size 2", "CDW(2)"))
  expect_identical(forms[[2]], c("standardized slope", "beta*"))
  # wide enough for the words at the largest size
  fit <- sorvat:::fit_panel_headings(forms, 3.2, width, 12)
  expect_identical(unlist(fit$lines), c("conditional dominance, size 2", "standardized slope"))
  expect_equal(fit$cex, 0.8)
  # too narrow for the first form at 8 points: the table's form, for both
  # panels and at every narrower width
  for (inches in c(1.5, 1, 0.7)) {
    fit <- sorvat:::fit_panel_headings(forms, inches, width, 12)
    expect_identical(unlist(fit$lines), c("CDW(2)", "beta*"))
    expect_gte(fit$cex * 12, 8)
  }
  # the user's xlab follows each form
  expect_identical(sorvat:::panel_heading_forms("rsq", "adjusted")[1], "R-squared: adjusted")
})

test_that("tick labels keep apart and inside their axis, as many as fit", {
  grDevices::pdf(NULL, width = 7, height = 3.5)
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  width <- function(labels) graphics::strwidth(labels, units = "inches", cex = 0.75)
  cases <- list(list(usr = c(-0.01, 0.45), inches = 0.58), list(usr = c(0.02, 0.31), inches = 0.6),
                list(usr = c(-0.33, 0.36), inches = 4.1), list(usr = c(0.6, 0.93), inches = 1.3),
                list(usr = c(-1.02, -0.18), inches = 1.6), list(usr = c(1e-4, 2e-3), inches = 0.5))
  for (case in cases) {
    at <- sorvat:::fitting_ticks(case$usr, case$inches, width)
    expect_gte(length(at), 1)
    x <- (at - case$usr[1]) / diff(case$usr) * case$inches
    half <- width(sorvat:::tick_labels(at)) / 2
    expect_true(all(x - half >= -0.04 & x + half <= case$inches + 0.04))
    if (length(at) > 1) {
      expect_true(all(diff(x) - half[-1] - half[-length(half)] >= width("m")))
    }
  }
  # a long axis keeps pretty()'s ticks
  wide <- sorvat:::fitting_ticks(c(-0.33, 0.36), 4.1, width)
  expect_equal(wide, seq(-0.3, 0.3, by = 0.1))
})

test_that("histograms are headed in the words of the interval plot, with the term", {
  res <- results$k2
  headings <- vapply(seq_len(nrow(res$labels)), function(i) {
    sorvat:::histogram_heading_forms(res$labels[i, ])[1]
  }, "")
  expect_identical(headings[1:3], c("wt: standardized slope", "hp: standardized slope",
                                    "R-squared"))
  expect_identical(headings[6], "wt: squared partial correlation")
  for (name in names(results)) {
    labels <- results[[name]]$labels
    for (i in seq_len(nrow(labels))) {
      heading <- sorvat:::histogram_heading_forms(labels[i, ])
      expect_false(any(grepl("betastar|spcor|pcorsq|^rsq", heading)), label = heading[1])
    }
  }
  # where no one-line form fits, the term goes on a line of its own
  label <- data.frame(term = "Infant.Mortality", kind = "cdw(3)")
  width <- function(text) nchar(text) * 0.1
  fit <- sorvat:::fit_panel_headings(list(sorvat:::histogram_heading_forms(label)), 1.2, width, 12,
                                     two_lines = TRUE)
  expect_identical(fit$lines[[1]], c("Infant.Mortality:", "CDW(3)"))
  expect_gte(fit$cex * 12, 8)
})

test_that("several pages on an image file device: the message says how to keep them all", {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 6, height = 4, units = "in", res = 72)
  expect_message(plot(results$k20, type = "hist"), "png\\(\"figure%d.png\"\\).*pdf\\(\\)")
  expect_message(plot(mc_differences(results$k20)), "file name has a page number")
  grDevices::dev.off()
  grDevices::pdf(NULL, width = 6, height = 4)
  on.exit(grDevices::dev.off())
  messages <- character(0)
  withCallingHandlers(plot(results$k20, type = "hist"), message = function(m) {
    messages <<- c(messages, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_length(messages, 1)
  expect_false(grepl("%d", messages))
})

test_that("a device too small to draw on is refused with a message that says what to open", {
  res <- mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 500, seed = 1, level = 0.95)
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 1, height = 1, units = "in", res = 72)
  for (type in c("intervals", "hist")) {
    expect_error(plot(res, type = type), "needs a device of at least 2 x 1.5 inches; this one is 1 x 1",
                 fixed = TRUE)
  }
  grDevices::dev.off()
  unlink(file)
})

test_that("the diagram and the slopes take their graphical arguments as every plot does", {
  paths <- mc_paths(list(m ~ x, y ~ m + x), data = mediation_data(), draws = 500, seed = 1,
                    level = 0.95)
  moderation <- mc_moderation(stats::lm(mpg ~ wt * hp, data = mtcars), x = "wt", z = "hp",
                              draws = 500, seed = 1, level = 0.95)
  # the titles and axis labels drawn: every call of title(), traced
  titles <- function(expr) {
    seen <- new.env()
    seen$calls <- list()
    suppressMessages(trace("title", where = asNamespace("graphics"), print = FALSE,
                           tracer = bquote(assign("calls", c(get("calls", .(seen)),
                                                             list(list(main = main, xlab = xlab,
                                                                       ylab = ylab))),
                                                  envir = .(seen)))))
    on.exit(suppressMessages(untrace("title", where = asNamespace("graphics"))))
    grDevices::pdf(NULL, width = 6, height = 4)
    on.exit(grDevices::dev.off(), add = TRUE)
    force(expr)
    seen$calls
  }
  drawn <- function(calls, what) unlist(lapply(calls, `[[`, what))
  shown <- titles(plot(paths, main = "Figure 1"))
  expect_identical(drawn(shown, "main"), "Figure 1")
  shown <- titles(plot(moderation, main = "Figure 2", xlab = "horsepower", ylab = "slope"))
  expect_identical(drawn(shown, "main"), "Figure 2")
  expect_identical(drawn(shown, "xlab"), "horsepower")
  expect_identical(drawn(shown, "ylab"), "slope")
  shown <- titles(plot(moderation))
  expect_identical(drawn(shown, "main"), "Standardized simple slope of wt by hp (95% band)")
  expect_identical(drawn(shown, "xlab"), "hp")
  # the axes' limits reach the plot
  grDevices::pdf(NULL)
  plot(moderation, xlim = c(0, 400), ylim = c(-2, 1))
  expect_equal(graphics::par("usr"), c(0, 400, -2, 1) + c(-16, 16, -0.12, 0.12))
  grDevices::dev.off()
  # the user's layout stays: two of them side by side on one page (an image
  # file per page)
  for (res in list(paths, moderation)) {
    folder <- tempfile()
    dir.create(folder)
    grDevices::png(file.path(folder, "page%02d.png"), width = 600, height = 300)
    graphics::par(mfrow = c(1, 2))
    plot(res)
    plot(res)
    grDevices::dev.off()
    expect_length(list.files(folder), 1)
    unlink(folder, recursive = TRUE)
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  refused <- list(
    list(quote(plot(paths, lwd = 3)),
         "plot(type = \"diagram\") takes the graphical arguments `main`, not `lwd`."),
    list(quote(plot(paths, cex.main = 2)), "not `cex.main`"),
    list(quote(plot(paths, type = "diagram", which = NULL, "x")), "name every one of them"),
    list(quote(plot(moderation, col = "red")),
         paste("plot(type = \"slopes\") takes the graphical arguments `main`, `xlab`, `ylab`,",
               "`xlim`, `ylim`, not `col`.")),
    list(quote(plot(paths, type = "intervals", lwd = 3)), "plot(type = \"intervals\") takes"),
    list(quote(plot(moderation, type = "intervals", ylab = "y")), "not `ylab`"))
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

# The serial mediation of attitude and a model of three parallel mediators
# with a direct path (whose straight arrow would run through the middle
# mediator).
diagram_models <- local({
  set.seed(1)
  d <- data.frame(x = stats::rnorm(200))
  d$m1 <- 0.5 * d$x + stats::rnorm(200)
  d$m2 <- 0.4 * d$x + stats::rnorm(200)
  d$m3 <- -0.3 * d$x + stats::rnorm(200)
  d$y <- 0.3 * d$m1 + 0.2 * d$m2 + 0.3 * d$m3 + 0.1 * d$x + stats::rnorm(200)
  list(serial = mc_paths(list(learning ~ complaints, raises ~ learning + complaints,
                              rating ~ raises + learning + complaints),
                         data = attitude, draws = 2000, seed = 1, level = 0.95),
       parallel = mc_paths(list(m1 ~ x, m2 ~ x, m3 ~ x, y ~ m1 + m2 + m3 + x), data = d,
                           draws = 2000, seed = 1, level = 0.95))
})

test_that("the path diagram's texts never overlap, and no arrow crosses a box or an R-squared", {
  sizes <- list(c(6, 4), c(7, 3.5))
  opens <- list(png = function(size) {
    grDevices::png(tempfile(fileext = ".png"), width = size[1], height = size[2], units = "in",
                   res = 110)
  }, pdf = function(size) grDevices::pdf(NULL, width = size[1], height = size[2]))
  for (name in names(diagram_models)) for (size in sizes) for (device in names(opens)) {
    label <- paste(name, device, paste(size, collapse = " x "))
    opens[[device]](size)
    drawn <- plot(diagram_models[[name]])
    grDevices::dev.off()
    boxes <- drawn$boxes
    # every text inside the region, and no two of them meet
    expect_true(all(boxes$left >= 0 & boxes$right <= drawn$region[1] & boxes$bottom >= 0 &
                      boxes$top <= drawn$region[2]), label = label)
    for (i in seq_len(nrow(boxes))) for (j in seq_len(nrow(boxes))) if (i < j) {
      apart <- boxes$right[i] <= boxes$left[j] || boxes$right[j] <= boxes$left[i] ||
        boxes$top[i] <= boxes$bottom[j] || boxes$top[j] <= boxes$bottom[i]
      expect_true(apart, label = paste(label, ":", boxes$text[i], "and", boxes$text[j]))
    }
    # labels of 8 points or more
    expect_gte(min(boxes$cex) * 12, 8 - 1e-9)
    # no arrow passes through a variable's box but its own two, nor through
    # any R-squared, a point every 0.005 inches along it
    frames <- drawn$frames
    for (e in seq_len(nrow(drawn$edges))) {
      path <- drawn$arrows[[e]]
      points <- do.call(rbind, lapply(seq_len(nrow(path) - 1), function(k) {
        s <- seq(0, 1, length.out = ceiling(sqrt(sum((path[k + 1, ] - path[k, ])^2)) / 0.005) + 1)
        cbind(path[k, 1] + s * (path[k + 1, 1] - path[k, 1]),
              path[k, 2] + s * (path[k + 1, 2] - path[k, 2]))
      }))
      inside <- function(b) any(points[, 1] > b$left + 1e-6 & points[, 1] < b$right - 1e-6 &
                                  points[, 2] > b$bottom + 1e-6 & points[, 2] < b$top - 1e-6)
      for (v in seq_len(nrow(frames))) {
        expect_false(inside(frames[v, ]), label = paste(label, drawn$edges$statistic[e], "through",
                                                        frames$variable[v]))
      }
      rsq <- boxes[boxes$what == "rsq", ]
      for (r in seq_len(nrow(rsq))) expect_false(inside(rsq[r, ]), label = paste(label, rsq$text[r]))
    }
    # the boxes fill the region above the effects: the outer ones touch its sides and top
    expect_equal(min(frames$left), 0, tolerance = 1e-9)
    expect_equal(max(frames$right), drawn$region[1], tolerance = 1e-9)
    expect_equal(max(frames$top), drawn$region[2], tolerance = 1e-9)
    effects_top <- max(boxes$top[boxes$what %in% c("effect", "heading")])
    expect_lt(min(frames$bottom) - effects_top, 0.2, label = label)
  }
})

test_that("the diagram returns what it drew: slopes, R-squared and indirect effects, by the tables' digits", {
  three <- function(x) sprintf("%.3f", x)
  for (res in diagram_models) {
    grDevices::pdf(NULL, width = 6, height = 4)
    drawn <- plot(res)
    grDevices::dev.off()
    table <- res$paths$table
    slopes <- table$label[table$op == "~"]
    expect_setequal(drawn$edges$statistic, slopes)
    expect_identical(paste(drawn$edges$to, "~", drawn$edges$from),
                     table$term[match(drawn$edges$statistic, table$label)])
    expect_equal(drawn$edges$estimate, unname(coef(res)[drawn$edges$statistic]), tolerance = 1e-12)
    bounds <- confint(res)[drawn$edges$statistic, ]
    expect_equal(cbind(drawn$edges$conf.low, drawn$edges$conf.high), unname(bounds),
                 tolerance = 1e-12)
    expect_identical(drawn$edges$label, paste0(three(drawn$edges$estimate), " [",
                                               three(bounds[, 1]), ", ", three(bounds[, 2]), "]"))
    # each edge's label on its own arrow's line or curve
    for (e in seq_len(nrow(drawn$edges))) {
      path <- drawn$arrows[[e]]
      near <- min(sqrt((path[, 1] - drawn$edges$x[e])^2 + (path[, 2] - drawn$edges$y[e])^2))
      span <- max(sqrt(rowSums(diff(path)^2)))
      expect_lte(near, span / 2 + 1e-9)
    }
    indirect <- table$label[table$kind %in% c("indirect", "total indirect")]
    expect_setequal(drawn$effects$statistic, indirect)
    expect_equal(drawn$effects$estimate, unname(coef(res)[drawn$effects$statistic]),
                 tolerance = 1e-12)
    expect_equal(cbind(drawn$effects$conf.low, drawn$effects$conf.high),
                 unname(confint(res)[drawn$effects$statistic, ]), tolerance = 1e-12)
    for (i in seq_len(nrow(drawn$effects))) {
      expect_true(any(grepl(three(drawn$effects$estimate[i]), drawn$boxes$text, fixed = TRUE)))
    }
    outcomes <- table$lhs[table$kind == "rsq"]
    rsq <- drawn$variables$rsq[match(outcomes, drawn$variables$variable)]
    expect_equal(rsq, unname(coef(res)[table$label[table$kind == "rsq"]]), tolerance = 1e-12)
    # R-squared as the tables print it, without its leading zero
    expect_setequal(drawn$boxes$text[drawn$boxes$what == "rsq"],
                    paste("R\u00b2 =", sub("^0", "", three(rsq))))
  }
})

test_that("at 72 to 300 dpi every axis keeps two ticks or more", {
  seen <- new.env()
  suppressMessages(trace("axis", where = asNamespace("graphics"), print = FALSE,
                         tracer = bquote(if (isTRUE(tick) && is.numeric(at)) {
                           assign("ticks", c(get("ticks", .(seen)), list(at)), envir = .(seen))
                         })))
  on.exit(suppressMessages(untrace("axis", where = asNamespace("graphics"))))
  plots <- list(slopes = function() plot(drawn_results$moderation),
                effects = function() plot(diagram_models$serial, type = "intervals"),
                dominance = function() plot(drawn_results$dominance))
  for (res in c(72, 150, 300)) for (size in list(c(6, 4), c(7, 3.5))) for (name in names(plots)) {
    seen$ticks <- list()
    grDevices::png(tempfile(fileext = ".png"), width = size[1], height = size[2], units = "in",
                   res = res)
    plots[[name]]()
    grDevices::dev.off()
    expect_gt(length(seen$ticks), 0)
    expect_true(all(lengths(seen$ticks) >= 2), label = paste(name, res, "dpi", size[1]))
  }
})
