# Numbers as the package shows them, by one rule for the console (print(),
# summary()), the publication table (format(), markdown, LaTeX, HTML) and
# Word:
#
# - a statistic free of units (standardized slopes, correlations, R-squared
#   and its changes, dominance and relative weights) has `digits` decimals,
#   three by default; a value that is not 0 but would show as 0 is written
#   "<0.001" (">-0.001" below 0), and one inside (-1, 1) that would show as
#   1 is written ">0.999" ("<-0.999"), so that no bound reads as a limit it
#   is not;
# - a value in the data's units (a raw slope, a function of the model) has
#   the decimals that give the larger of its estimate and standard error
#   `digits` significant digits, at least `digits` decimals and at most
#   eight (scientific notation beyond, or from a million up), with the same
#   "<" form where a value would show as 0;
# - a count (n, clusters, draws) in full digits with thousands separators;
# - a value the user gave (the moderator's values `at` in the labels of
#   simple slopes) as given: with the fewest decimals, at most eight, that
#   show each to seven significant digits and keep distinct values apart,
#   scientific notation beyond.

# The decimals of the numbers of one row, by the rule above: `reference`
# is the row's scale (its estimate, or the larger of estimate and standard
# error), used for values in units only. NA means scientific notation.
row_decimals <- function(reference, digits, units) {
  if (!units) return(digits)
  reference <- abs(reference[is.finite(reference)])
  reference <- if (length(reference) > 0) max(reference) else 0
  if (reference >= 1e6) return(NA_integer_)
  decimals <- if (reference > 0) max(digits, digits - 1 - floor(log10(reference))) else digits
  if (decimals > 8) NA_integer_ else as.integer(decimals)
}

# `x` with `decimals` decimals (NA: scientific with `digits` significant
# digits), the values that would show as a limit they are not written with
# "<" or ">" (see the rule at the top); `units` says whether the values are
# in the data's units, where 1 is no limit.
format_fixed <- function(x, decimals, digits = 3, units = FALSE) {
  if (is.na(decimals)) return(trimws(formatC(x, format = "e", digits = max(0, digits - 1))))
  shown <- trimws(formatC(x, format = "f", digits = decimals))
  step <- 10^-decimals
  finite <- is.finite(x)
  near_zero <- finite & x != 0 & abs(x) < step / 2
  shown[near_zero] <- paste0(ifelse(x[near_zero] > 0, "<", ">-"),
                             formatC(step, format = "f", digits = decimals))
  if (!units) {
    near_one <- finite & abs(x) < 1 & abs(x) >= 1 - step / 2
    shown[near_one] <- paste0(ifelse(x[near_one] > 0, ">", "<-"),
                              formatC(1 - step, format = "f", digits = decimals))
  }
  shown
}

# The numbers of one row (estimate, then standard error or bounds) by the
# rule; `reference` the values that set the decimals of a row in units.
format_numbers <- function(x, digits = 3, units = FALSE, reference = x[seq_len(min(2, length(x)))]) {
  format_fixed(x, row_decimals(reference, digits, units), digits, units)
}

# The rows of `table` (each an estimate, then standard error or bounds) by
# the rule, row i in the data's units where `units[i]`: a character matrix
# of the table's shape and names.
format_rows <- function(table, digits = 3, units = logical(nrow(table))) {
  shown <- vapply(seq_len(nrow(table)), function(i) format_numbers(table[i, ], digits, units[i]),
                  character(ncol(table)))
  matrix(shown, nrow(table), byrow = TRUE, dimnames = dimnames(table))
}

# "estimate [low, high]" by the rule, the estimate setting the decimals of a
# value in units.
format_interval <- function(estimate, low, high, digits = 3, units = FALSE) {
  shown <- format_numbers(c(estimate, low, high), digits, units, reference = estimate)
  sprintf("%s [%s, %s]", shown[1], shown[2], shown[3])
}

# A count in full digits with thousands separators, also beyond the integer
# range (n = 1e10).
count_text <- function(x) format(x, scientific = FALSE, trim = TRUE, big.mark = ",")

# Values the user gave, by the rule at the top: "100", "12.5", "0.3333333".
given_values_text <- function(x) {
  accurate <- function(shown) all(abs(as.numeric(shown) - x) <= 5e-7 * abs(x))
  for (decimals in 0:8) {
    shown <- formatC(x, format = "f", digits = decimals)
    if (accurate(shown) && !anyDuplicated(shown)) return(trimws(shown))
  }
  for (digits in 1:17) {
    shown <- formatC(x, format = "e", digits = digits - 1)
    if ((accurate(shown) || digits == 17) && !anyDuplicated(shown)) return(trimws(shown))
  }
}
