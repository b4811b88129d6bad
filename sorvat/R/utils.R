# Small helpers shared by the R layer: half-vectors, names, and the checks of
# the settings that every method shares.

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

# Names of the parameter row: the slopes, "sigma2", the regressors' covariances.
theta_names <- function(regressors) c(regressors, "sigma2", vech_names(regressors))

# Column labels of the standardized statistics, in the order of the native
# outputs, with the kind and the regressor of each.
statistic_labels <- function(regressors) {
  k <- length(regressors)
  data.frame(term = c(regressors, "(model)", regressors, regressors),
             statistic = rep(c("betastar", "rsq", "spcor", "pcorsq"), c(k, 1, k, k)),
             name = c(paste("betastar", regressors), "rsq", paste("spcor", regressors),
                      paste("pcorsq", regressors)),
             stringsAsFactors = FALSE)
}

# Percent labels in the manner of confint(): "2.5 %", "97.5 %".
percent_labels <- function(probs) {
  vapply(probs, function(p) paste(format(100 * p, scientific = FALSE, digits = 10), "%"), "")
}

# The two tail probabilities of each confidence level, in level order.
level_probs <- function(level) as.vector(rbind((1 - level) / 2, 1 - (1 - level) / 2))

is_whole_number <- function(x) {
  is.numeric(x) && length(x) == 1 && is.finite(x) && x == round(x)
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

# The settings every method shares, checked before any work is done.
check_settings <- function(draws, level, seed) {
  list(draws = check_draws(draws), level = check_level(level), seed = check_seed(seed))
}

check_draws <- function(draws) {
  if (!is_whole_number(draws) || draws < 1 || draws > .Machine$integer.max) {
    stop("`draws` must be a positive whole number below 2^31, not ", describe(draws), ".",
         call. = FALSE)
  }
  as.integer(draws)
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) == 0 || anyNA(level) || any(level <= 0 | level >= 1)) {
    stop("`level` must hold confidence levels strictly between 0 and 1, not ",
         if (is.numeric(level)) paste(format(level), collapse = ", ") else describe(level), ".",
         call. = FALSE)
  }
  unique(as.numeric(level))
}

check_seed <- function(seed) {
  if (!is.null(seed) && !(is_whole_number(seed) && abs(seed) <= .Machine$integer.max)) {
    stop("`seed` must be NULL or a whole number between -2147483647 and 2147483647, not ",
         describe(seed), ".", call. = FALSE)
  }
  if (is.null(seed)) NULL else as.integer(seed)
}

# Runs `expr` with the random-number generator seeded by `seed`, then puts the
# caller's generator state back exactly, including having none; with
# seed = NULL it just runs `expr`.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  restore <- rng_state_restorer()
  on.exit(restore())
  set.seed(seed)
  expr
}

# A function that puts `.Random.seed` back as it is now, or removes it when
# there is none now.
rng_state_restorer <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  function() {
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  }
}
