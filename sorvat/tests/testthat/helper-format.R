# Reading back numbers shown by the package's rule (format.R): a plain
# number, or a limit it lies beyond ("<0.001", ">-0.001", ">0.999",
# "<-0.999").

# Each string of `shown` as a value, the side it stands on ("<", ">" or "")
# and its decimals.
read_shown <- function(shown) {
  side <- ifelse(startsWith(shown, "<"), "<", ifelse(startsWith(shown, ">"), ">", ""))
  number <- sub("^[<>]", "", shown)
  data.frame(value = as.numeric(number), side = side,
             decimals = nchar(sub("^[^.]*[.]?", "", number)), stringsAsFactors = FALSE)
}

# Whether `shown` says `values` truly by the rule: a plain number within half
# a unit of its last decimal, and 0 only for 0; "<0.001" only for a value
# above 0 that rounds to 0 (">-0.001" below 0), ">0.999" only for one below
# 1 that rounds to 1 ("<-0.999" above -1); for values free of units no value
# inside (-1, 1) shown as 1 or -1. Returns the offending strings.
misread <- function(shown, values, units = FALSE) {
  read <- read_shown(shown)
  step <- 10^-read$decimals
  half <- step / 2 * (1 + 1e-9)
  near <- function(a, b) abs(a - b) < 1e-12
  ok <- ifelse(read$side == "",
               abs(read$value - values) <= half & ((read$value == 0) == (values == 0)),
        ifelse(read$side == "<" & near(read$value, step), values > 0 & values < half,
        ifelse(read$side == ">" & near(read$value, -step), values < 0 & values > -half,
        ifelse(read$side == ">" & near(read$value, 1 - step), values < 1 & values >= 1 - half,
        ifelse(read$side == "<" & near(read$value, step - 1), values > -1 & values <= half - 1,
               FALSE)))))
  if (!units) ok <- ok & !(read$side == "" & abs(read$value) == 1 & abs(values) < 1)
  shown[!ok]
}
