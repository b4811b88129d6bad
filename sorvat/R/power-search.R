# The sample size that reaches a target power, assurance or expected width,
# by a search that spends its replications where the answer is decided, and
# the curve of a plan against n with its band.

#' Sample size for a target power, assurance or width
#'
#' Searches the sample sizes in `range` for the smallest n at which the
#' interval of one statistic reaches a target: a power (`power = 0.8`), an
#' expected width (`width = 0.2`), or an assurance that the width is at most
#' `width` (`width = 0.2, assurance = 0.8`).
#'
#' @details
#' The search runs the plan of [mc_power()] in stages. First the largest n
#' of `range`: a target it does not reach (its estimate plus two standard
#' errors below the target power or assurance, or its expected width
#' above the target) is refused with the value reached, before any more
#' work. Then five sample sizes spread over the range on the log scale, and
#' three more stages, each at the n the curve fitted so far gives and at the
#' ends of its interval, so that most replications are spent near the
#' answer. The curve is a probit regression of each replication's outcome
#' (interval excluding `null`, or width at most `width`) on log(n) for a
#' power or an assurance, and a least-squares fit of the width on
#' 1 / sqrt(n) for an expected width, over every replication of every stage.
#' The n reported is where the fitted curve meets the target, rounded up;
#' its interval (at `band`) is that of the n where curves drawn from the
#' fit's sampling distribution (1000 draws of its coefficients) meet the
#' target. The replications at each n use the streams [mc_power()] gives
#' them, so the search is the same whatever the future plan and the number
#' of workers.
#'
#' @inheritParams mc_power
#' @param power,width,assurance The target: `power` (a share of intervals
#'   excluding `null`); or `width` alone (the expected width); or `width`
#'   and `assurance` (the share of intervals at most `width` wide).
#' @param statistic The name of the one statistic the target is for (see
#'   `statistics` of [mc_power()]); `NULL` for the first one reported by
#'   default.
#' @param range The smallest and largest n searched; by default from the
#'   smallest n the analysis takes to 2000.
#' @param replications The number of replications of the whole search,
#'   spread over its stages (a fifth at the largest n, a fifth over the
#'   five sizes, the rest near the answer).
#' @param band The level of the interval of n and of the curve's band.
#' @param ... Arguments of [mc_power()] for the analysis (`analysis`,
#'   `draws`, `type`, `level`, `null`, `alternative`, `blocks`, `effects`,
#'   `at`, `batch`); unused by `print()`; arguments of [graphics::plot()]
#'   for `plot()`.
#' @return An object of class `mc_sample_size`: `n` (the sample size,
#'   rounded up), `interval` (of n, at `band`), `target` (its `kind`,
#'   `value`), `statistic`, `reached` (the value at the largest n), `curve`
#'   (the fitted curve with its band on a grid of n), `fit` (the coefficients
#'   and their covariance) and `plan`, the [mc_power()] result of every n
#'   visited. `plot()` draws the curve with its band, the values at the n
#'   visited and the answer.
#' @seealso [mc_power()]; `vignette("planning-a-study")`.
#' @export
#' @examples
#' design <- design_regression(c(x1 = 0.3, x2 = 0.1), cor = 0.3)
#' size <- mc_sample_size(design, power = 0.8, statistic = "betastar x1",
#'                        range = c(30, 300), replications = 300, draws = 400, seed = 1)
#' size
#' plot(size)
mc_sample_size <- function(design, power = NULL, width = NULL, assurance = NULL,
                           statistic = NULL, range = NULL, replications = 2000L, band = 0.95,
                           seed = NULL, ...) {
  target <- search_target(power, width, assurance)
  band <- check_level(band, "band", several = FALSE)
  plan <- power_setup_of(design, statistic, target, seed, list(...))
  range <- search_range(range, plan$minimum)
  budget <- check_count(replications, "replications", 50)
  model <- search_models[[target$model]]
  call <- match.call()
  # stage 1: can the largest n reach the target at all?
  counts <- stats::setNames(ceiling(budget / 5), range[2])
  result <- run_plan(plan, counts, call)
  refuse_unreached(result, target, range[2])
  # stage 2: five sizes over the range; then three stages near the answer
  grid <- unique(round(exp(seq(log(range[1]), log(range[2]), length.out = 5))))
  stage <- ceiling(budget / 5 / length(grid))
  for (round in 0:3) {
    if (round > 0) {
      found <- search_answer(model, result, target, range, band)
      grid <- unique(pmin(range[2], pmax(range[1], round(c(found$n, found$interval)))))
      stage <- ceiling(budget * 3 / 5 / 3 / length(grid))
    }
    counts <- counts_after(result, grid, stage)
    result <- run_plan(plan, counts, call, done = result$replicates)
  }
  found <- search_answer(model, result, target, range, band)
  refuse_outside(found$n, range, target)
  structure(c(found, list(target = target, statistic = result$statistics, band = band,
                          range = range, reached = target_values(result, target)$at_largest,
                          plan = result, call = call)),
            class = "mc_sample_size")
}

## step: the target and the settings --------------------------------------------

search_target <- function(power, width, assurance) {
  share <- function(x, arg) {
    if (!is.numeric(x) || length(x) != 1 || !(x > 0 && x < 1)) {
      stop("`", arg, "` must be one number strictly between 0 and 1, not ", describe(x), ".",
           call. = FALSE)
    }
    x
  }
  if (!is.null(power) && is.null(width) && is.null(assurance)) {
    return(list(kind = "power", value = share(power, "power"), model = "share"))
  }
  if (is.null(power) && !is.null(width)) {
    if (!is.numeric(width) || length(width) != 1 || !(width > 0) || !is.finite(width)) {
      stop("`width` must be one positive number, not ", describe(width), ".", call. = FALSE)
    }
    if (is.null(assurance)) return(list(kind = "width", value = width, model = "width"))
    return(list(kind = "assurance", value = share(assurance, "assurance"), width = width,
                model = "share"))
  }
  stop("give one target: `power`, or `width` (an expected width), or `width` with ",
       "`assurance`.", call. = FALSE)
}

# The plan of one statistic, checked as mc_power() checks it.
power_setup_of <- function(design, statistic, target, seed, more) {
  allowed <- c("analysis", "draws", "type", "level", "null", "alternative", "blocks",
               "effects", "at", "batch")
  refuse_dots(more[setdiff(names(more), allowed)], "mc_sample_size()")
  args <- c(list(design = design, n = NULL, replications = 2L, statistics = statistic,
                 width = target$width, seed = seed), more)
  defaults <- formals(mc_power)
  for (name in setdiff(names(defaults), names(args))) args[name] <- list(eval(defaults[[name]]))
  plan <- do.call(power_setup, args[names(formals(power_setup))])
  if (length(plan$wanted) > 1) {
    plan$wanted <- plan$wanted[1]
    plan$truth <- plan$truth[1]
    plan$null <- plan$null[1]
  }
  plan
}

search_range <- function(range, minimum) {
  if (is.null(range)) range <- c(minimum, max(2000, 2 * minimum))
  if (!is.numeric(range) || length(range) != 2 || !all(vapply(range, is_whole_number, TRUE)) ||
      range[1] >= range[2]) {
    stop("`range` must be two whole numbers, the smallest and largest n, not ",
         describe(range), ".", call. = FALSE)
  }
  check_sample_sizes(range, minimum, "the search")
  range
}

# The counts of replications at `grid` after `stage` more at each.
counts_after <- function(result, grid, stage) {
  keys <- as.character(grid)
  done <- vapply(keys, function(key) length(result$replicates[[key]]$error), numeric(1))
  stats::setNames(done + stage, keys)
}

## step: the curve -------------------------------------------------------------------

# Each replication's outcome for the target at every n visited: a data frame
# of n and value (0/1 for a share, the width for the expected width), and
# the estimate at the largest n.
target_values <- function(result, target) {
  plan <- result$plan
  rows <- lapply(names(result$replicates), function(key) {
    outcome <- replicate_outcomes(plan, result$replicates[[key]])
    value <- switch(target$kind, power = outcome$excluded[, 1],
                    assurance = outcome$narrow[, 1], width = outcome$widths[, 1])
    data.frame(n = as.numeric(key), value = as.numeric(value))[!is.na(value), , drop = FALSE]
  })
  values <- do.call(rbind, rows)
  largest <- values[values$n == max(values$n), "value"]
  list(values = values, at_largest = c(estimate = mean(largest),
                                       se = stats::sd(largest) / sqrt(length(largest))))
}

refuse_unreached <- function(result, target, largest) {
  reached <- target_values(result, target)$at_largest
  short <- if (target$kind == "width") reached[["estimate"]] - 2 * reached[["se"]] > target$value
    else reached[["estimate"]] + 2 * reached[["se"]] < target$value
  if (short) {
    stop("no n in `range` reaches ", target$kind, " = ", format(target$value), ": at the ",
         "largest, n = ", largest, ", the ", target$kind, " is ",
         format(reached[["estimate"]], digits = 3), " (Monte Carlo SE ",
         format(reached[["se"]], digits = 2), "). Widen `range`.", call. = FALSE)
  }
}

# An answer outside the range searched is the fitted curve's extrapolation:
# said, with what to change.
refuse_outside <- function(n, range, target) {
  if (n >= range[1] && n <= range[2]) return(invisible())
  below <- n < range[1]
  warning("the fitted curve reaches ", target$kind, " = ", format(target$value), " at n = ", n,
          ", ", if (below) "below" else "above", " the range searched (", range[1], " to ",
          range[2], "), so that n is extrapolated; ",
          if (below) "lower the smallest n of `range`." else "raise the largest n of `range`.",
          call. = FALSE)
}

# The fits of the curve: a share by a probit regression on log(n), an
# expected width by least squares on 1 / sqrt(n); each with the curve at n
# for coefficients `beta` and the n where it meets the target.
search_models <- list(
  share = list(
    fit = function(values) {
      fit <- suppressWarnings(stats::glm(value ~ log(n), family = stats::binomial("probit"),
                                         data = values))
      list(coefficients = stats::coef(fit), vcov = stats::vcov(fit))
    },
    curve = function(beta, n) stats::pnorm(beta[1] + beta[2] * log(n)),
    solve = function(beta, value) exp((stats::qnorm(value) - beta[1]) / beta[2])
  ),
  width = list(
    fit = function(values) {
      fit <- stats::lm(value ~ I(1 / sqrt(n)), data = values)
      list(coefficients = stats::coef(fit), vcov = stats::vcov(fit))
    },
    curve = function(beta, n) beta[1] + beta[2] / sqrt(n),
    solve = function(beta, value) ifelse(value > beta[1], (beta[2] / (value - beta[1]))^2, Inf)
  )
)

# The n where the fitted curve meets the target, with its interval from
# 1000 draws of the fit's coefficients (made from a stream of their own,
# the caller's left as it was), and the curve with its band on a grid of n.
search_answer <- function(model, result, target, range, band) {
  fit <- model$fit(target_values(result, target)$values)
  beta <- fit$coefficients
  root <- chol(fit$vcov + diag(1e-14, 2))
  draws <- with_seed(result$seed, matrix(stats::rnorm(2000), ncol = 2) %*% root)
  draws <- sweep(draws, 2, beta, "+")
  ends <- (1 - band) / 2 * c(1, -1) + c(0, 1)
  solved <- apply(draws, 1, model$solve, value = target$value)
  solved[!is.finite(solved) | solved < 0] <- Inf
  grid <- exp(seq(log(range[1]), log(range[2]), length.out = 100))
  curves <- apply(draws, 1, model$curve, n = grid)
  list(n = ceiling(min(model$solve(beta, target$value), 1e9)),
       interval = unname(stats::quantile(solved, ends, names = FALSE)),
       curve = data.frame(n = grid, value = model$curve(beta, grid),
                          lower = apply(curves, 1, stats::quantile, ends[1]),
                          upper = apply(curves, 1, stats::quantile, ends[2])),
       fit = fit)
}

#' @rdname mc_sample_size
#' @param x An `mc_sample_size` result.
#' @param digits Significant digits to print.
#' @export
print.mc_sample_size <- function(x, digits = 3, ...) {
  cat("Sample size for ", x$target$kind, " = ", format(x$target$value),
      if (x$target$kind == "assurance") paste0(" of a width at most ", format(x$target$width)),
      " of \"", x$statistic, "\"\n", sep = "")
  cat("n = ", x$n, " (", 100 * x$band, "% interval ",
      paste(format(ceiling(x$interval)), collapse = " to "), "), from ",
      sum(x$plan$table$replications), " replications at ", nrow(x$plan$table),
      " sample sizes\n", sep = "")
  invisible(x)
}

## step: the plots ---------------------------------------------------------------------

#' @rdname mc_power
#' @param statistic The statistic whose curve is drawn (its name; the first
#'   one reported by default).
#' @param what What is drawn against n: `"power"`, `"width"`, `"assurance"`
#'   or `"coverage"`.
#' @param band The level of the band (estimate plus or minus its normal
#'   quantile times the Monte Carlo standard error).
#' @return `plot()` returns the data drawn, invisibly: a data frame of `n`,
#'   `value`, `lower` and `upper`.
#' @export
plot.mc_power <- function(x, statistic = x$statistics[1],
                          what = c("power", "width", "assurance", "coverage"), band = 0.95,
                          ...) {
  what <- check_choice(what[1], c("power", "width", "assurance", "coverage"), "what")
  if (!is.character(statistic) || length(statistic) != 1 || !statistic %in% x$statistics) {
    stop("`statistic` must be one of ", paste0("\"", x$statistics, "\"", collapse = ", "),
         "; not ", describe(statistic), ".", call. = FALSE)
  }
  if (what == "assurance" && is.null(x$target_width)) {
    stop("what = \"assurance\" needs a plan with `width`.", call. = FALSE)
  }
  rows <- x$table[x$table$statistic == statistic, , drop = FALSE]
  z <- stats::qnorm(1 - (1 - check_level(band, "band", several = FALSE)) / 2)
  drawn <- data.frame(n = rows$n, value = rows[[what]],
                      lower = rows[[what]] - z * rows[[paste0(what, "_se")]],
                      upper = rows[[what]] + z * rows[[paste0(what, "_se")]])
  draw_curve(drawn, drawn, what, statistic, target = NULL, ...)
  invisible(drawn)
}

#' @rdname mc_sample_size
#' @return `plot()` returns the data drawn, invisibly: `curve` (the fitted
#'   curve and its band), `points` (the value at each n visited) and `n`.
#' @export
plot.mc_sample_size <- function(x, ...) {
  what <- if (x$target$kind == "width") "width" else x$target$kind
  rows <- x$plan$table
  se <- rows[[paste0(what, "_se")]]
  points <- data.frame(n = rows$n, value = rows[[what]], lower = rows[[what]] - 2 * se,
                       upper = rows[[what]] + 2 * se)
  draw_curve(x$curve, points, what, x$statistic, target = x$target$value, answer = x$n, ...)
  invisible(list(curve = x$curve, points = points, n = x$n))
}

# The curve (its band shaded) and the points with their bars, against n on
# a log scale; the target and the answer as lines.
draw_curve <- function(curve, points, what, statistic, target = NULL, answer = NULL, ...) {
  limits <- range(c(curve$lower, curve$upper, points$lower, points$upper, target),
                  finite = TRUE)
  if (what != "width") limits <- c(max(0, limits[1]), min(1, limits[2]))
  graphics::plot(points$n, points$value, log = "x", ylim = limits, xlab = "sample size n",
                 ylab = what, main = statistic, pch = 19, ...)
  graphics::polygon(c(curve$n, rev(curve$n)), c(curve$lower, rev(curve$upper)),
                    col = grDevices::adjustcolor("steelblue", 0.25), border = NA)
  graphics::lines(curve$n, curve$value, col = "steelblue", lwd = 2)
  graphics::segments(points$n, points$lower, points$n, points$upper)
  if (!is.null(target)) graphics::abline(h = target, lty = 2)
  if (!is.null(answer)) graphics::abline(v = answer, lty = 3)
}
