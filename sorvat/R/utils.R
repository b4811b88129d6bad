# Small helpers shared by the R layer: half-vectors, names, descriptions of
# values for error messages.

# Row and column indices of the half-vector of a p x p matrix: the lower
# triangle with the diagonal, column by column.
vech_pairs <- function(p) {
  cols <- rep(seq_len(p), times = rev(seq_len(p)))
  rows <- unlist(lapply(seq_len(p), function(j) j:p))
  cbind(row = rows, col = cols)
}

vech <- function(S) S[vech_pairs(nrow(S))]

# For each element of a symmetric p x p matrix, its position in the
# half-vector: v[vech_positions(p)] fills the whole matrix.
vech_positions <- function(p) {
  positions <- matrix(0L, p, p)
  positions[vech_pairs(p)] <- seq_len(p * (p + 1) / 2)
  positions[upper.tri(positions)] <- t(positions)[upper.tri(positions)]
  positions
}

# Names of the half-vector of the covariance matrix of `variables`:
# "var x1", "cov x2 x1", ...
vech_names <- function(variables) {
  pairs <- vech_pairs(length(variables))
  ifelse(pairs[, 1] == pairs[, 2], paste("var", variables[pairs[, 1]]),
         paste("cov", variables[pairs[, 2]], variables[pairs[, 1]]))
}

# The regressors as they appear in the names of parameters and statistics:
# as they are, unless one of them reads as such a name (a regressor called
# "sigma2" or "rsq", or "betastar x" beside "x"); then all of them in
# backticks, so that every name says what it is.
name_regressors <- function(regressors) {
  k <- length(regressors)
  names <- c("sigma2", "rsq", vech_names(regressors),
             paste(rep(c("betastar", "spcor", "pcorsq"), each = k), regressors))
  if (any(regressors %in% names)) paste0("`", regressors, "`") else regressors
}

# Names of the parameter row: the slopes, "sigma2", the regressors' covariances.
theta_names <- function(regressors) {
  named <- name_regressors(regressors)
  c(named, "sigma2", vech_names(named))
}

# Column labels of the standardized statistics, in the order of the native
# outputs, with the kind and the regressor of each.
statistic_labels <- function(regressors) {
  k <- length(regressors)
  named <- name_regressors(regressors)
  data.frame(term = c(regressors, "(model)", regressors, regressors),
             statistic = rep(c("betastar", "rsq", "spcor", "pcorsq"), c(k, 1, k, k)),
             name = c(paste("betastar", named), "rsq", paste("spcor", named),
                      paste("pcorsq", named)),
             stringsAsFactors = FALSE)
}

# The names of the standardized slopes of `chosen` among `regressors`.
slope_names <- function(regressors, chosen = regressors) {
  paste("betastar", name_regressors(regressors))[match(chosen, regressors)]
}

is_whole_number <- function(x) {
  is.numeric(x) && length(x) == 1 && is.finite(x) && x == round(x)
}

# One of `choices`, as match.arg() takes it (exact, or a unique start; all of
# them, as a signature lists them, for the first), with an error that names
# the argument; NULL is not a choice.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[[1]])
  index <- if (is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)) {
    pmatch(x, choices)
  } else NA
  if (is.na(index)) {
    stop("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ", not ",
         if (is.character(x) && length(x) == 1) paste0("\"", x, "\"") else describe(x), ".",
         call. = FALSE)
  }
  choices[[index]]
}

check_digits <- function(digits) {
  if (!is_whole_number(digits) || digits < 1 || digits > 15) {
    stop("`digits` must be a whole number from 1 to 15, not ", describe(digits), ".",
         call. = FALSE)
  }
  as.integer(digits)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop("`", arg, "` must be TRUE or FALSE, not ", describe(x), ".", call. = FALSE)
  }
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1) return(format(x))
  paste0("a ", class(x)[1], " of length ", length(x))
}

quote_names <- function(x) paste0("`", x, "`", collapse = ", ")

# Arguments that reached `...` of a method are either unknown or belong to
# another method: say which, instead of ignoring them.
refuse_dots <- function(dots, what) {
  if (length(dots) == 0) return(invisible())
  given <- names(dots)
  if (is.null(given) || any(given == "")) {
    stop("mc_standardized() got an unnamed argument it cannot place for ", what,
         "; name every argument after the first.", call. = FALSE)
  }
  other_methods <- c("n", "outcome", "formula", "data", "draws", "type", "level", "seed")
  known <- given[given %in% other_methods]
  unknown <- setdiff(given, known)
  if (length(unknown) > 0) {
    stop("unknown argument", if (length(unknown) > 1) "s", " ", quote_names(unknown),
         " to mc_standardized() for ", what, ".", call. = FALSE)
  }
  stop(quote_names(known), if (length(known) > 1) " do" else " does", " not apply to ", what,
       ".", call. = FALSE)
}
