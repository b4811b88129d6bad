# Groups: a model estimated and drawn in each group of the data on its own
# (a request and a stage per group, each with a seed of its own drawn from
# the call's seed), the standardized statistics of every group, and their
# differences between groups from the groups' independent draws.

## step: the groups -----------------------------------------------------------

# The result of an analysis in each group of `data`: `group` (a column name
# or a vector of the data's length, written as `group_expr`), `reference`
# (NULL: every pair of groups; else the level the others are compared
# with), `variables` the model's variables (a group where one is constant
# is refused), `seed` the call's seed, `request_of(data)` a group's request
# and `result_of(request)` its result. Every check runs before any draw.
group_run <- function(data, group, group_expr, reference, variables, seed, request_of,
                      result_of, call) {
  groups <- group_factor(group, data, group_expr)
  levels <- levels(groups)
  pairs <- group_pairs(levels, reference)
  check_group_variables(data, groups, variables)
  seeds <- group_seeds(check_seed(seed), length(levels))
  requests <- lapply(seq_along(levels), function(g) {
    in_group(levels[g], {
      request <- request_of(data[groups == levels[g], , drop = FALSE])
      # each group draws from a seed of its own, so its draws are independent
      # of the others' and its result is that of a call with that seed
      request$settings$seed <- seeds[g]
      request
    })
  })
  results <- stats::setNames(lapply(seq_along(levels), function(g) {
    in_group(levels[g], result_of(requests[[g]]))
  }), levels)
  new_mc_groups(results, attr(groups, "name"), pairs, seeds, call)
}

# `group` as given (`expr` as written); a bare column name, which is not
# found outside the data, is refused with the quoted form.
forced_group <- function(group, expr) {
  tryCatch(group, error = function(e) {
    name <- paste(deparse(expr, width.cutoff = 500L), collapse = " ")
    stop("`group` = ", name, " could not be evaluated (", conditionMessage(e), "): give a ",
         "column of the data by its name in quotes, group = \"", name, "\", or a factor ",
         "with a value for each row.", call. = FALSE)
  })
}

# Errors and warnings of a group's request or draws with the group they
# arose in (a warning keeps its class).
in_group <- function(level, expr) {
  where <- paste0("in group \"", level, "\": ")
  tryCatch(withCallingHandlers(expr, warning = function(w) {
    w$message <- paste0(where, conditionMessage(w))
    warning(w)
    invokeRestart("muffleWarning")
  }), error = function(e) stop(where, conditionMessage(e), call. = FALSE))
}

# The groups as a factor of the rows of `data` (its levels those that
# occur), with the group variable's name as attribute "name".
group_factor <- function(group, data, group_expr) {
  if (is.character(group) && length(group) == 1 && length(group) != nrow(data)) {
    if (!group %in% names(data)) {
      stop("`group` = \"", group, "\" is not a column of `data`.", call. = FALSE)
    }
    name <- group
    group <- data[[group]]
  } else {
    name <- paste(deparse(group_expr, width.cutoff = 500L), collapse = " ")
    if (!is.atomic(group) || length(group) != nrow(data)) {
      stop("`group` must be a column name of `data` or a factor with a value for each of its ",
           nrow(data), " rows, not ", describe(group), ".", call. = FALSE)
    }
  }
  if (anyNA(group)) {
    stop("`group` (", name, ") is missing in ", sum(is.na(group)), " rows (the first: ",
         which(is.na(group))[1], "): drop those rows or give them a group.", call. = FALSE)
  }
  groups <- droplevels(as.factor(group))
  if (nlevels(groups) < 2) {
    stop("`group` (", name, ") must have at least two groups; it is constant (\"",
         levels(groups)[1], "\").", call. = FALSE)
  }
  structure(groups, name = name)
}

# The comparisons: each pair of levels, the later minus the earlier, or each
# level minus `reference`. A matrix with columns `minuend` and `subtrahend`.
group_pairs <- function(levels, reference) {
  if (is.null(reference)) {
    pairs <- utils::combn(levels, 2)
    return(cbind(minuend = pairs[2, ], subtrahend = pairs[1, ]))
  }
  if (!(is.character(reference) || is.factor(reference)) || length(reference) != 1 ||
      !as.character(reference) %in% levels) {
    stop("`reference` must be NULL (every pair of groups) or one of the groups: ",
         paste0("\"", levels, "\"", collapse = ", "), "; not ", describe(reference), ".",
         call. = FALSE)
  }
  reference <- as.character(reference)
  cbind(minuend = setdiff(levels, reference), subtrahend = reference)
}

# A model's variable that does not vary among a group's rows with every
# variable observed has no standardized statistics there.
check_group_variables <- function(data, groups, variables) {
  variables <- intersect(variables, names(data))
  complete <- stats::complete.cases(data[variables])
  for (level in levels(groups)) {
    rows <- complete & groups == level
    for (v in variables) {
      if (length(unique(data[[v]][rows])) < 2) {
        stop("in group \"", level, "\" the variable `", v, "` ",
             if (any(rows)) "has one value" else "has no observed rows",
             " among the rows with the model's variables observed, so its standardized ",
             "statistics are not defined there.", call. = FALSE)
      }
    }
  }
}

# A seed for each group, drawn from `seed` (or from the caller's stream
# when it is NULL) without repeats: the seeds make the whole result
# reproducible and the groups' draws independent.
group_seeds <- function(seed, groups) {
  with_seed(seed, sample.int(.Machine$integer.max, groups))
}

## step: the result ------------------------------------------------------------

# The group result: `results` a named list of each group's result, the
# comparisons `pairs` (group_pairs()), the groups' `seeds`. A difference
# draws as the difference of the two groups' draws, row by row over the
# draws both kept: the groups' draws are independent, so its draws are those
# of the difference of independent estimates.
new_mc_groups <- function(results, name, pairs, seeds, call) {
  levels <- names(results)
  shared <- Reduce(intersect, lapply(results, function(r) names(r$coefficients)))
  kept <- min(vapply(results, function(r) nrow(r$draws), 1L))
  draws_of <- function(g) results[[g]]$draws[seq_len(kept), shared, drop = FALSE]
  differences <- lapply(seq_len(nrow(pairs)), function(i) {
    draws_of(pairs[i, 1]) - draws_of(pairs[i, 2])
  })
  difference_names <- paste(pairs[, 1], "-", pairs[, 2])
  labels <- results[[1]]$labels[shared, ]
  rows <- rbind(
    do.call(rbind, lapply(levels, function(g) {
      data.frame(group = g, statistic = rownames(results[[g]]$labels), results[[g]]$labels,
                 comparison = "group", stringsAsFactors = FALSE)
    })),
    do.call(rbind, lapply(difference_names, function(d) {
      data.frame(group = rep(d, length(shared)), statistic = shared, labels,
                 comparison = rep("difference", length(shared)), stringsAsFactors = FALSE)
    })))
  rownames(rows) <- paste0(rows$group, ": ", rows$statistic)
  estimates <- c(unlist(lapply(results, `[[`, "coefficients"), use.names = FALSE),
                 unlist(lapply(seq_len(nrow(pairs)), function(i) {
                   results[[pairs[i, 1]]]$coefficients[shared] -
                     results[[pairs[i, 2]]]$coefficients[shared]
                 }), use.names = FALSE))
  names(estimates) <- rownames(rows)
  difference_draws <- do.call(cbind, differences)
  colnames(difference_draws) <- rownames(rows)[rows$comparison == "difference"]
  structure(list(
    call = call, title = paste(results[[1]]$title, "in each group of", name), group = name,
    levels = levels, groups = results, pairs = pairs, seeds = stats::setNames(seeds, levels),
    level = results[[1]]$level, coefficients = estimates, labels = rows, difference_draws = difference_draws,
    table = rbind(do.call(rbind, lapply(results, function(r) r$table)),
                  statistic_table(difference_draws, estimates[colnames(difference_draws)],
                                  results[[1]]$level))
  ), class = "mc_groups")
}

## step: methods ---------------------------------------------------------------

#' Methods for results by group
#'
#' A result of [mc_standardized()] or [mc_paths()] with `group` holds each
#' group's result (`groups`, a named list of results of the usual class,
#' with all their methods) and the differences of their statistics between
#' groups. These methods show the groups' statistics and the differences
#' together.
#'
#' @param x,object A result by group.
#' @param digits Decimals to print, as for every result (see [mc_methods]).
#' @param parm Statistics, by the names of `coef(object)` ("b: betastar x",
#'   "b - a: betastar x"), by index, or by a statistic's name in each group
#'   ("betastar x": that statistic in every group and every difference).
#' @param level,conf.level A confidence level among those the result was
#'   made with, or any other (worked out from the draws).
#' @param conf.int Whether `tidy()` adds `conf.low` and `conf.high`.
#' @param which For `plot()`, the statistics to draw by their names in each
#'   group (default: the standardized slopes, or a path model's effects).
#' @param ... Not used; for `plot()`, graphical arguments passed to
#'   [graphics::plot.default()].
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `"summary.mc_groups"` with each group's summary (`groups`) and the
#'   differences' table (`differences`); `coef()` the estimates of every
#'   group and difference; `confint()` a matrix of bounds with columns
#'   labelled like "2.5 %"; `tidy()` a data frame with `group` (the group,
#'   or the difference "b - a"), `comparison` ("group" or "difference"),
#'   `term`, `kind` (the kind of statistic, which the `group` column of a
#'   single result's `tidy()` holds), `estimate`, `std.error` and with
#'   `conf.int` the bounds; `glance()` a row per group, the columns of that
#'   group's `glance()` after `group`; `plot()` draws each statistic's
#'   interval in every group and returns invisibly what it drew (a row per
#'   interval: `statistic`, `group`, `estimate`, `conf.low`, `conf.high`,
#'   `y`, its height on the plot).
#' @seealso [mc_standardized()] and [mc_paths()], whose `group` makes these
#'   results; [mc_table()], which gives their table by group.
#' @examples
#' res <- mc_standardized(mpg ~ wt + hp, data = mtcars, group = "am", draws = 2000,
#'                        seed = 1)
#' res
#' confint(res, "betastar wt")
#' tidy(res, conf.int = TRUE)
#' glance(res)
#' plot(res)
#' @name mc_group_methods
NULL

#' @rdname mc_group_methods
#' @export
print.mc_groups <- function(x, digits = 3, ...) {
  cat("Monte Carlo intervals for", x$title, "\n")
  cat("Each group estimated, standardized and drawn on its own; seeds",
      paste0(names(x$seeds), " = ", x$seeds, collapse = ", "), "\n")
  for (g in x$levels) {
    cat("\nGroup ", g, " (n = ", x$groups[[g]]$n, ")\n", sep = "")
    print_table(x$groups[[g]]$table, digits, statistics_in_units(x$groups[[g]]))
  }
  cat("\nDifferences between groups\n")
  print_table(difference_table(x), digits, difference_units(x))
  invisible(x)
}

difference_table <- function(x) x$table[x$labels$comparison == "difference", , drop = FALSE]

difference_units <- function(x) {
  first <- x$groups[[1]]
  units <- stats::setNames(statistics_in_units(first), names(first$coefficients))
  unname(units[x$labels$statistic[x$labels$comparison == "difference"]])
}

#' @rdname mc_group_methods
#' @export
summary.mc_groups <- function(object, ...) {
  structure(list(title = object$title, groups = lapply(object$groups, summary),
                 differences = difference_table(object), units = difference_units(object)),
            class = "summary.mc_groups")
}

#' @rdname mc_group_methods
#' @export
print.summary.mc_groups <- function(x, digits = 3, ...) {
  cat("Monte Carlo intervals for", x$title, "\n")
  for (g in names(x$groups)) {
    cat("\n== Group ", g, " ==\n", sep = "")
    print(x$groups[[g]], digits = digits)
  }
  cat("\nDifferences between groups (from the groups' independent draws)\n")
  print_table(x$differences, digits, x$units)
  invisible(x)
}

#' @rdname mc_group_methods
#' @export
coef.mc_groups <- function(object, ...) object$coefficients

#' @rdname mc_group_methods
#' @export
confint.mc_groups <- function(object, parm, level = 0.95, ...) {
  rows <- if (missing(parm)) seq_along(object$coefficients) else group_rows(object, parm)
  check_level(level, several = FALSE)
  bounds <- do.call(rbind, lapply(rows, function(i) group_bounds(object, i, level)))
  dimnames(bounds) <- list(names(object$coefficients)[rows], percent_labels(level_probs(level)))
  bounds
}

# The rows of a group result named by `parm` (see confint.mc_groups()).
group_rows <- function(object, parm) {
  labels <- object$labels
  if (is.numeric(parm)) {
    if (anyNA(parm) || any(parm != round(parm) | parm < 1 | parm > nrow(labels))) {
      stop("`parm` must index the ", nrow(labels), " statistics, not ",
           paste(parm, collapse = ", "), ".", call. = FALSE)
    }
    return(as.integer(parm))
  }
  rows <- which(rownames(labels) %in% parm | labels$statistic %in% parm |
                  labels$term %in% parm)
  unknown <- setdiff(parm, c(rownames(labels), labels$statistic, labels$term))
  if (length(unknown) > 0 || length(rows) == 0) {
    stop("`parm` names no statistic of the groups: ", paste0("\"", unknown, "\"", collapse = ", "),
         "; the statistics are ", paste0("\"", unique(labels$statistic), "\"", collapse = ", "),
         ".", call. = FALSE)
  }
  rows
}

# The bounds at `level` of row `i`: a group's from its own result, a
# difference's from the difference draws.
group_bounds <- function(object, i, level) {
  row <- object$labels[i, ]
  if (row$comparison == "group") {
    res <- object$groups[[row$group]]
    return(result_bounds(res, level, match(row$statistic, names(res$coefficients))))
  }
  difference <- list(level = object$level, table = object$table[i, , drop = FALSE],
                     draws = object$difference_draws[, rownames(object$labels)[i], drop = FALSE])
  result_bounds(difference, level, 1)
}

#' @rdname mc_group_methods
#' @export
tidy.mc_groups <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  check_flag(conf.int, "conf.int")
  check_level(conf.level, "conf.level", several = FALSE)
  out <- data.frame(group = x$labels$group, comparison = x$labels$comparison,
                    term = x$labels$term, kind = x$labels$kind,
                    estimate = unname(x$coefficients), std.error = unname(x$table[, 2]),
                    stringsAsFactors = FALSE)
  if (conf.int) {
    bounds <- confint(x, level = conf.level)
    out$conf.low <- unname(bounds[, 1])
    out$conf.high <- unname(bounds[, 2])
  }
  out
}

#' @rdname mc_group_methods
#' @export
glance.mc_groups <- function(x, conf.level = 0.95, ...) {
  rows <- lapply(x$levels, function(g) {
    cbind(group = g, generics::glance(x$groups[[g]], conf.level = conf.level),
          stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

#' @rdname mc_group_methods
#' @export
plot.mc_groups <- function(x, which = NULL, level = 0.95, ...) {
  first <- x$groups[[1]]
  if (is.null(which)) {
    kinds <- first$labels$kind
    which <- rownames(first$labels)[if (any(kinds == "betastar")) kinds == "betastar" else
      kinds != "rsq"]
  }
  rows <- group_rows(x, which)
  rows <- rows[x$labels$comparison[rows] == "group"]
  bounds <- confint(x, rows, level = level)
  drawn <- data.frame(statistic = x$labels$statistic[rows], group = x$labels$group[rows],
                      estimate = unname(x$coefficients[rows]), conf.low = unname(bounds[, 1]),
                      conf.high = unname(bounds[, 2]), stringsAsFactors = FALSE)
  statistics <- unique(drawn$statistic)
  # the groups of a statistic side by side, the statistics apart
  step <- 1 / (length(x$levels) + 1)
  drawn$y <- length(statistics) - match(drawn$statistic, statistics) + 1 -
    (match(drawn$group, x$levels) - (length(x$levels) + 1) / 2) * step
  colours <- grDevices::palette.colors(length(x$levels), "Okabe-Ito", recycle = TRUE)
  col <- colours[match(drawn$group, x$levels)]
  args <- utils::modifyList(list(
    x = drawn$estimate, y = drawn$y, xlim = range(drawn$conf.low, drawn$conf.high, 0),
    ylim = c(0.5, length(statistics) + 0.5), yaxt = "n", pch = 19, col = col, ylab = "",
    xlab = paste0("estimate with its ", 100 * level, "% interval"),
    main = paste("By", x$group)), list(...))
  old <- graphics::par(mar = c(4, max(4, max(nchar(statistics)) * 0.5 + 1), 3, 1))
  on.exit(graphics::par(old))
  do.call(graphics::plot.default, args)
  graphics::abline(v = 0, col = "grey60", lty = 2)
  graphics::segments(drawn$conf.low, drawn$y, drawn$conf.high, drawn$y, col = col, lwd = 2)
  graphics::axis(2, at = rev(seq_along(statistics)), labels = statistics, las = 1,
                 tick = FALSE)
  graphics::legend("topright", legend = x$levels, col = colours, pch = 19, lwd = 2,
                   bty = "n", title = x$group)
  invisible(drawn)
}

## step: the table --------------------------------------------------------------

# The publication table of a result by group: each group's table (mc_table())
# and the differences' rows.
group_tables <- function(res, level, blocks) {
  check_level(level, several = FALSE)
  bounds <- confint(res, which(res$labels$comparison == "difference"), level = level)
  rows <- res$labels$comparison == "difference"
  structure(list(
    groups = lapply(res$groups, mc_table, level = level, blocks = blocks),
    differences = data.frame(group = res$labels$group[rows], term = res$labels$term[rows],
                             kind = res$labels$kind[rows],
                             estimate = unname(res$coefficients[rows]),
                             conf.low = unname(bounds[, 1]), conf.high = unname(bounds[, 2]),
                             stringsAsFactors = FALSE),
    group = res$group, level = level
  ), class = "mc_group_table")
}

#' @export
print.mc_group_table <- function(x, digits = 3, ...) {
  for (g in names(x$groups)) {
    cat(x$group, "=", g, "\n")
    print(x$groups[[g]], digits = digits, ...)
    cat("\n")
  }
  cat("Differences between groups, with ", 100 * x$level, "% intervals\n", sep = "")
  shown <- x$differences
  shown[c("estimate", "conf.low", "conf.high")] <-
    lapply(shown[c("estimate", "conf.low", "conf.high")], round, digits)
  print(shown, row.names = FALSE)
  invisible(x)
}

#' @export
as.data.frame.mc_group_table <- function(x, row.names = NULL, optional = FALSE, ...) {
  rows <- lapply(names(x$groups), function(g) {
    rows <- as.data.frame(x$groups[[g]])
    # a single table's `group` is the kind of statistic
    names(rows)[names(rows) == "group"] <- "kind"
    cbind(group = g, rows, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The `seed` among an analysis's `...` (`dots` as written), NULL if none.
passed_seed <- function(..., dots) {
  at <- match("seed", names(dots))
  if (is.na(at)) NULL else ...elt(at)
}
