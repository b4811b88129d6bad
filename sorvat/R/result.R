# The result: the vocabulary of the kinds of statistic, the labels table
# (term x kind) through which statistics are chosen, the one constructor of
# "mc_standardized" results with the table of estimates and bounds worked
# out once, and its print method.

## step: the vocabulary ------------------------------------------------------

# Every kind of statistic a result can hold: its words (headings of plots)
# and the other names it is asked for by (confint(), plot(which =)), the
# labels of the publication table among them; `quantity`, shared by kinds
# that measure the same thing (plots give their panels one x scale);
# `units = TRUE` for a kind whose values are in the data's units rather than
# free of them, which sets how its numbers are shown (format.R); `square_of`
# for a kind no result holds but the publication table reports, the square
# of another ("sr2", the squared semipartial correlation), whose draws are
# the squares of that kind's draws. The aliases hold the symbols the
# publication table prints in ASCII (table_symbols). The kinds with a
# size, conditional dominance at each size of subset ("cdw(2)"), are
# entries of their own (see sized_kinds()), with the kind they are of.
base_kinds <- list(
  betastar = list(words = "standardized slope",
                  aliases = c("beta*", "standardized slope", "standardized slopes")),
  rsq = list(words = "R-squared",
             aliases = c("R-squared", "R2", "r2",
                         # the table's adjusted R-squared has the interval of R-squared
                         "adjusted R-squared")),
  spcor = list(words = "semipartial correlation",
               aliases = c("sr", "semipartial", "semipartial correlation")),
  sr2 = list(words = "squared semipartial correlation", square_of = "spcor",
             aliases = c("sr2", "squared semipartial correlation")),
  pcorsq = list(words = "squared partial correlation",
                aliases = c("pr2", "squared partial correlation")),
  `betastar difference` = list(words = "difference of standardized slopes",
                               aliases = c("difference", "beta* difference")),
  `delta rsq` = list(words = "R-squared change",
                     aliases = c("R-squared change", "delta R-squared", "delta R2")),
  `function` = list(words = "function of the model", aliases = "fun", units = TRUE),
  gdw = list(words = "general dominance", quantity = "R-squared share",
             aliases = c("GDW", "general dominance", "general dominance weight")),
  cdw = list(words = "conditional dominance", quantity = "R-squared share",
             aliases = c("CDW", "conditional dominance", "conditional dominance weight")),
  `gdw difference` = list(words = "general dominance difference",
                          aliases = c("GDW difference", "difference of general dominance weights")),
  rw = list(words = "relative weight", aliases = c("RW", "relative weight", "relative weights")),
  `rw difference` = list(words = "difference of relative weights",
                         aliases = c("RW difference", "relative weight difference")),
  indirect = list(words = "specific indirect effect", quantity = "effect",
                  aliases = c("specific indirect", "specific indirect effect", "indirect effect")),
  `total indirect` = list(words = "total indirect effect", quantity = "effect",
                          aliases = "total indirect effect"),
  direct = list(words = "direct effect", quantity = "effect", aliases = "direct effect"),
  total = list(words = "total effect", quantity = "effect", aliases = "total effect"),
  `proportion mediated` = list(words = "proportion mediated", aliases = c("proportion", "pm")),
  contrast = list(words = "contrast of effects", quantity = "effect",
                  aliases = c("contrasts", "effect contrast")),
  `simple slope` = list(words = "simple slope", aliases = c("simple slopes", "conditional effect")),
  `simple slope difference` = list(words = "difference of simple slopes",
                                   aliases = "simple slope differences")
)

# The entries of `kind` (a kind of `base_kinds`) at each of `sizes`: code
# "cdw(2)", the kind it is of (`of`) and its `size`, its words ("conditional
# dominance, size 2") and its aliases ("CDW(2)").
sized_kinds <- function(kind, sizes) {
  base <- base_kinds[[kind]]
  stats::setNames(lapply(sizes, function(size) {
    c(list(of = kind, size = size, words = paste0(base$words, ", size ", size),
           aliases = paste0(base$aliases, "(", size, ")")), base["quantity"])
  }), paste0(kind, "(", sizes, ")"))
}

# The vocabulary: conditional dominance at every size of subset that
# dominance analysis serves.
kinds <- c(base_kinds, sized_kinds("cdw", seq_len(sorvatkernels::max_dominance_groups())))

# The kind a kind is of, as the vocabulary says: "cdw" for "cdw(2)", itself
# for a kind without a size or one the vocabulary does not know.
base_kind <- function(kind) {
  vapply(kind, function(k) {
    of <- kinds[[k]]$of
    if (is.null(of)) k else of
  }, "", USE.NAMES = FALSE)
}

# The size of each kind (NA for a kind without one), as the vocabulary says.
kind_size <- function(kind) {
  vapply(kind, function(k) {
    size <- kinds[[k]]$size
    if (is.null(size)) NA_integer_ else as.integer(size)
  }, integer(1), USE.NAMES = FALSE)
}

# The size of each kind as tables and plots print it after the kind's
# symbol: "(2)" for "cdw(2)", "" for a kind without one.
size_suffix <- function(kind) {
  size <- kind_size(kind)
  ifelse(is.na(size), "", paste0("(", size, ")"))
}

# The words of kinds, for headings: "conditional dominance, size 2" for
# "cdw(2)"; a kind the vocabulary does not know is its own words.
kind_words <- function(kind) {
  vapply(kind, function(k) if (is.null(kinds[[k]])) k else kinds[[k]]$words, "",
         USE.NAMES = FALSE)
}

# Every name of each kind of `codes` a user may ask for it by: its code,
# its words and its aliases.
kind_names <- function(codes) {
  lapply(stats::setNames(nm = codes), function(code) {
    unique(c(code, kinds[[code]]$words, kinds[[code]]$aliases))
  })
}

# The kind code that a user's name of a kind asks for, by any of its names
# (kind_names(), ignoring case: "CDW(2)" is "cdw(2)"); NA when it is none.
# Every function that takes a kind by name goes through this one.
resolve_kind <- function(name) {
  known <- vapply(kind_names(names(kinds)), function(n) tolower(name) %in% tolower(n), logical(1))
  if (!any(known)) return(NA_character_)
  names(kinds)[known][1]
}

# Whether the statistics of `kind`s are in the data's units (a function of
# the model, whose values are the user's), as the vocabulary says.
kind_in_units <- function(kind) {
  vapply(base_kind(kind), function(b) isTRUE(kinds[[b]]$units), logical(1), USE.NAMES = FALSE)
}

# Whether each statistic of result `x` is in the data's units: those of the
# kinds the vocabulary marks, and the effects of a path model on another
# scale than the standardized one.
statistics_in_units <- function(x) {
  units <- kind_in_units(x$labels$kind)
  if (!is.null(x$paths) && !identical(x$paths$scale, "standardized")) {
    units <- units | x$labels$kind %in% c("indirect", "total indirect", "direct", "total",
                                          "contrast")
  }
  units
}

## step: the labels ---------------------------------------------------------

# The labels table of statistics of `kind`s of `term`s: a row per
# statistic with its name, its term and its kind. The name joins the kind
# and the term ("betastar wt"); `name` gives other names.
statistic_labels <- function(term, kind, name = paste(kind, term)) {
  # no terms, no names (paste() makes one of the kind alone)
  list(name = name[seq_along(term)], term = term, kind = rep_len(kind, length(term)))
}

# Labels tables one after the other.
join_labels <- function(...) {
  parts <- Filter(Negate(is.null), list(...))
  lapply(stats::setNames(nm = c("name", "term", "kind")),
         function(field) unlist(lapply(parts, `[[`, field), use.names = FALSE))
}

# The labels of the standardized statistics, in the order of the kernel's
# outputs.
standard_labels <- function(regressors) {
  k <- length(regressors)
  named <- name_regressors(regressors)
  statistic_labels(term = c(regressors, "(model)", regressors, regressors),
                   kind = rep(c("betastar", "rsq", "spcor", "pcorsq"), c(k, 1, k, k)),
                   name = c(paste("betastar", named), "rsq", paste("spcor", named),
                            paste("pcorsq", named)))
}

# The positions of the statistics of `kind` (a code), in the order of
# `terms` when given.
statistics_of_kind <- function(labels, kind, terms = NULL) {
  of_kind <- which(labels$kind == kind)
  if (is.null(terms)) of_kind else of_kind[match(terms, labels$term[of_kind])]
}

## step: the constructor ------------------------------------------------------

# What a result shares with the results derived from it: the settings, the
# sizes and names, the parameter row and its covariance in the data's units,
# the sample covariance matrix of the analysed columns (in the data's units,
# and on the unit-variance scale of the draws, which stays finite when the
# former overflows), the draws' covariance half-vectors, the number of
# inadmissible draws replaced, the degrees of freedom, the standardization,
# and the standardized statistics of the draws and of the sample
# (`statistics`: `draws`, a row per half-vector, and `estimates`), which a
# derived result reads instead of computing them again.
model_fields <- c("type", "level", "seed", "rng", "n", "k", "na_dropped", "outcome",
                  "regressors", "terms", "theta", "omega", "sigma", "scales", "vech",
                  "inadmissible", "pooling", "unit_sigma", "df", "draws_df", "clusters",
                  "standardization", "statistics", "missing_data", "observation_shares",
                  "share_comparison")

# The shared part of a first result, from its estimation, its theta and
# omega in the data's units (theta_in_units()) and its draws; without the
# intervals of the types compared (see comparison_bounds()), which each
# analysis gives for its own statistics.
model_of_estimation <- function(est, units, sampled, settings) {
  std <- sampled$standardization
  unit_sigma <- matrix(sampled$sample_vech[as.vector(vech_positions(est$k + 1))], est$k + 1,
                       dimnames = dimnames(est$sigma))
  scales <- std_operations(std)$scales(est$scales)
  list(type = est$type, level = settings$level, seed = settings$seed, rng = settings$rng,
       n = est$n, k = est$k, na_dropped = est$na_dropped, outcome = est$outcome,
       regressors = est$regressors, terms = est$terms, theta = units$theta,
       omega = units$omega, sigma = unit_sigma * outer(scales, scales),
       scales = stats::setNames(scales, names(est$scales)), vech = sampled$vech,
       inadmissible = sampled$inadmissible, pooling = est$pooling, unit_sigma = unit_sigma,
       df = est$df, draws_df = sampled$df, clusters = est$clusters, standardization = std,
       statistics = list(draws = sampled$stats, estimates = sampled$estimates),
       missing_data = est$missing_data, observation_shares = est$observation_shares,
       share_comparison = NULL)
}

# The intervals at `level` of the statistics that rest on slopes one
# observation decides, under the types of `comparison` (see
# comparison_estimations()), from their draws `compared` (a matrix per type,
# a column per statistic; see sample_comparison()): list(level, statistics
# (their names in the result), bounds = a matrix per type, a row per
# statistic, refused = the types left out), or NULL without a comparison.
comparison_bounds <- function(comparison, compared, level, statistics) {
  if (is.null(comparison)) return(NULL)
  list(level = level, statistics = statistics,
       bounds = lapply(compared, draw_quantiles, probs = level_probs(level)),
       refused = comparison$refused)
}

# The shared part of a result, for a result derived from it.
model_of <- function(res) {
  c(res[setdiff(model_fields, "inadmissible")],
    list(inadmissible = res$discarded[["inadmissible"]]))
}

# The shared part `model` at the draws `rows` only (the half-vectors are
# shared, not copied, when every row is kept).
model_at_rows <- function(model, rows) {
  if (all(rows)) return(model)
  model$vech <- model$vech[rows, , drop = FALSE]
  model$statistics$draws <- model$statistics$draws[rows, , drop = FALSE]
  model
}

# `model` is the shared part; `draws` and `estimates` are the statistics of
# this result, `labels` their names, terms and kinds (statistic_labels()),
# `unusable` the admissible draws whose statistics could not be computed;
# `fields` what a result of `class` holds besides (its path model, say).
new_mc_standardized <- function(model, draws, estimates, labels, unusable, title, call,
                                class = character(0), fields = list()) {
  stopifnot(setequal(names(model), model_fields), is.matrix(draws),
            ncol(draws) == length(estimates), length(labels$name) == length(estimates),
            nrow(model$vech) == nrow(draws), nrow(model$statistics$draws) == nrow(draws),
            is.list(fields), !any(names(fields) %in% c(model_fields, "table")))
  # the draws of a first result are its model's statistics, already named
  if (!identical(dimnames(draws), list(NULL, labels$name))) {
    dimnames(draws) <- list(NULL, labels$name)
  }
  names(estimates) <- labels$name
  res <- structure(c(
    list(call = call, title = title, coefficients = estimates,
         labels = structure(labels[c("term", "kind")], class = "data.frame",
                            row.names = labels$name),
         draws = draws, discarded = c(inadmissible = model$inadmissible, unusable = unusable)),
    model[setdiff(model_fields, "inadmissible")],
    list(table = statistic_table(draws, estimates, model$level)), fields
  ), class = c(class, "mc_standardized"))
  for (note in thin_tail_notes(nrow(draws), res$level)) warn_statistics(note)
  warn_estimate_outside(res)
  res
}

## step: quantiles ------------------------------------------------------------

# Estimate, standard error and interval bounds at each level, a row per
# statistic.
statistic_table <- function(draws, estimates, level) {
  cbind(Estimate = estimates, `Std. Error` = sorvatkernels::column_sds(draws),
        draw_quantiles(draws, level_probs(level)))
}

# The bounds of `level` among a result's stored ones, or worked out afresh.
result_bounds <- function(res, level, columns = seq_len(ncol(res$draws))) {
  stored <- match(level, res$level)
  if (!is.na(stored)) {
    return(res$table[columns, 2 + 2 * stored - 1:0, drop = FALSE])
  }
  draw_quantiles(res$draws[, columns, drop = FALSE], level_probs(level))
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
  bounds <- result_bounds(res, level)
  outside <- res$coefficients < bounds[, 1] | res$coefficients > bounds[, 2]
  if (!any(outside)) return(invisible())
  warn_statistics(paste0(
    "the estimate of ", paste(names(res$coefficients)[outside], collapse = ", "),
    " lies outside its own ", 100 * level, "% interval: the ",
    "draws are centred away from the estimate, as happens near a bound of the ",
    "statistic (0 for R-squared and squared partial correlations) and in small ",
    "samples; read that interval with caution."))
}

# A warning about the statistics of a result, of its own class, so that a
# caller can tell it from the warnings about the data and the draws.
warn_statistics <- function(message) {
  warning(warningCondition(message, class = "sorvat_statistic_warning"))
}

# Sample quantiles of every column of `draws` at `probs`, a row per column,
# from the native library's `Quantile`: the one way the R layer reaches it.
draw_quantiles <- function(draws, probs) {
  out <- keeping_rng_state(vapply(seq_len(ncol(draws)), function(j) {
    .Call(`_sorvat_Quantile`, draws[, j], probs)
  }, numeric(length(probs))))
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

## step: printing -------------------------------------------------------------

#' @rdname mc_methods
#' @export
print.mc_standardized <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  units <- statistics_in_units(x)
  width <- console_width()
  cat(strwrap(paste("Monte Carlo intervals for", x$title), width = width, exdent = 2), sep = "\n")
  cat(header_lines(x, width), sep = "\n")
  cat("\n")
  print_table(x$table, digits, units)
  notes <- c(share_note(x, digits), thin_tail_notes(nrow(x$draws), x$level))
  if (length(notes) > 0) cat("\n")
  for (note in notes) {
    cat(strwrap(note, width = width - 6, prefix = "      ", initial = "Note: "), sep = "\n")
  }
  invisible(x)
}

# The width printed text keeps to: the console's, as print() of a matrix.
console_width <- function() max(40L, getOption("width", 80L))

# What the draws rest on, in lines of at most `width` characters.
header_lines <- function(x, width = console_width()) wrap_lines(header_text(x), width)

# Lines of text wrapped at `width` characters, the continuation indented;
# words joined by \001 stay on one line.
wrap_lines <- function(lines, width) {
  gsub("\001", " ", unlist(lapply(lines, strwrap, width = width, exdent = 2)))
}

# What the draws rest on, a line per topic before wrapping: the data, the
# missing values, the draws.
header_text <- function(x) {
  data <- sprintf("%s, n = %s", if (is.null(x$paths)) {
    sprintf("%s on %s regressor%s", x$outcome, count_text(x$k), if (x$k == 1) "" else "s")
  } else system_words(x$paths), count_text(x$n))
  if (!is.null(x$clusters)) data <- paste0(data, " in ", count_text(x$clusters), " clusters")
  if (isTRUE(x$na_dropped > 0)) {
    data <- paste0(data, " (", x$na_dropped, " row", if (x$na_dropped == 1) "" else "s",
                   if (is.null(x$missing_data)) " with missing values dropped)" else
                     " without any observed value dropped)")
  }
  if (!is.null(x$pooling)) data <- paste0(data, ", pooled over ", x$pooling$m, " imputations")
  sampling <- sprintf("%s covariance; %s%s draws (%s inadmissible replaced, %s unusable dropped)",
                      estimators[[x$type]]$label, count_text(nrow(x$draws)),
                      if (is.finite(x$draws_df)) sprintf(" t(%s)", format(x$draws_df, digits = 3))
                      else "",
                      count_text(x$discarded[["inadmissible"]]),
                      count_text(x$discarded[["unusable"]]))
  c(data, if (!is.null(x$missing_data)) missing_data_text(x$missing_data), sampling)
}

# Missing values handled by full-information maximum likelihood: the
# patterns, and the share missing of each variable that has missing values
# (a variable and its share joined by \001, to stay on one line).
missing_data_text <- function(md) {
  shares <- md$share[md$share > 0]
  names <- ifelse(names(shares) %in% md$auxiliary, paste(names(shares), "(auxiliary)"),
                  names(shares))
  sprintf("Missing values by FIML (%s pattern%s): %s", count_text(md$patterns),
          if (md$patterns == 1) "" else "s",
          if (length(shares) == 0) "none" else
            paste(gsub(" ", "\001", paste(names, sprintf("%.1f%%", 100 * shares))),
                  collapse = ", "))
}

# The table by the package's rule for numbers (format.R), the names
# left-aligned: a row's estimate, standard error and bounds share its
# decimals; `units` says which rows are in the data's units.
print_table <- function(table, digits, units = logical(nrow(table))) {
  print(format_rows(table, digits, units), quote = FALSE, right = TRUE)
}

# The note on observations that carry more than `large_share` of a slope's
# sampling variance, for a result that shows those slopes or the
# statistics compared (see comparison_bounds()): each observation with its
# leverage, whether that is high, and its shares, and the intervals of the
# statistics compared under the types compared with `digits` decimals;
# NULL when there are none. (A result derived from the fit, a difference or
# a function, shares its shares but shows other statistics.)
share_note <- function(x, digits = 3) {
  shares <- x$observation_shares
  if (is.null(shares)) return(NULL)
  large <- shares[shares$share > large_share, , drop = FALSE]
  shown <- if (is.null(x$share_comparison)) {
    !anyNA(statistics_of_kind(x$labels, "betastar", unique(large$term)))
  } else all(x$share_comparison$statistics %in% rownames(x$table))
  if (nrow(large) == 0 || !shown) return(NULL)
  label <- estimators[[x$type]]$label
  units <- unique(large$unit)
  high <- vapply(units, function(unit) isTRUE(large$high_leverage[large$unit == unit][1]),
                 logical(1))
  carried <- vapply(seq_along(units), function(i) {
    of_unit <- large[large$unit == units[i], , drop = FALSE]
    paste0("\"", units[i], "\" (leverage ", format(of_unit$leverage[1], digits = 3),
           if (!is.na(of_unit$high_leverage[1])) {
             if (high[i]) ", high" else ", not high: its residual is large"
           }, ") ",
           paste0(round(100 * of_unit$share), "% of ", of_unit$term, "'s", collapse = ", "))
  }, "")
  note <- paste0("under ", label, ", single observations carry more than a third of a ",
                 "slope's sampling variance: ",
                 paste(carried, collapse = "; "), "; those slopes' intervals rest largely on ",
                 if (length(units) == 1) "it" else "them", ".")
  if (grows_with_leverage(x$type) && any(high)) {
    note <- paste(note, label, "weights rows of high leverage heavily, which widens",
                  "those intervals (see ?mc_standardized).")
  }
  comparison <- share_comparison_text(x, digits)
  if (is.null(comparison)) note else paste(note, comparison)
}

# The fields of a result that share_note() reads.
share_note_fields <- c("type", "labels", "level", "table", "observation_shares",
                       "share_comparison")

# The intervals of the statistics compared (those that rest on slopes one
# unit decides), under the result's type and those of the types compared
# that differ from it at
# `digits` decimals (a slope whose intervals all agree is said to agree),
# and the types left out because they refuse the leverages.
share_comparison_text <- function(x, digits = 3) {
  comparison <- x$share_comparison
  if (is.null(comparison)) return(NULL)
  labels <- function(types) vapply(types, function(type) estimators[[type]]$label, "")
  refused <- if (length(comparison$refused) > 0) {
    paste0(" ", paste(labels(comparison$refused), collapse = " and "), " refuse",
           if (length(comparison$refused) == 1) "s", " the leverages of this fit and ",
           if (length(comparison$refused) == 1) "is" else "are", " left out.")
  }
  if (length(comparison$bounds) == 0) return(if (!is.null(refused)) trimws(refused))
  columns <- match(comparison$statistics, rownames(x$table))
  names <- comparison$statistics
  bounds <- c(stats::setNames(list(result_bounds(x, comparison$level, columns)),
                              estimators[[x$type]]$label),
              stats::setNames(comparison$bounds, labels(names(comparison$bounds))))
  # the rows of every type's bounds, type after type
  shown <- format_rows(do.call(rbind, unname(bounds)), digits)
  intervals <- vapply(seq_along(names), function(i) {
    rows <- i + length(names) * (seq_along(bounds) - 1)
    differs <- c(TRUE, shown[rows[-1], 1] != shown[rows[1], 1] |
                   shown[rows[-1], 2] != shown[rows[1], 2])
    if (!any(differs[-1])) return(NA_character_)
    rows <- rows[differs]
    paste0(names[i], " ", paste0(names(bounds)[differs], " [", shown[rows, 1], ", ",
                                 shown[rows, 2], "]", collapse = ", "))
  }, "")
  agree <- if (anyNA(intervals)) {
    paste0(if (all(is.na(intervals))) "Under " else " Under ",
           paste(names(bounds)[-1], collapse = " and "), " the ", 100 * comparison$level,
           "% intervals of ", paste(names[is.na(intervals)], collapse = ", "),
           " are the same to the digits shown.")
  }
  differ <- if (!all(is.na(intervals))) {
    paste0("For comparison, the ", 100 * comparison$level, "% intervals: ",
           paste(intervals[!is.na(intervals)], collapse = "; "), ".")
  }
  paste0(differ, agree, refused)
}
