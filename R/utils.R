# Small helpers shared by the R layer.

# Row and column indices of the half-vector of a p x p matrix: the lower
# triangle with the diagonal, column by column.
vech_pairs <- function(p) {
  cols <- rep(seq_len(p), times = rev(seq_len(p)))
  rows <- unlist(lapply(seq_len(p), function(j) j:p))
  cbind(row = rows, col = cols)
}

vech <- function(S) S[vech_pairs(nrow(S))]

# Column labels of the statistics, in the order of the native outputs.
statistic_names <- function(regressors) {
  c(paste("betastar", regressors), "rsq", paste("spcor", regressors),
    paste("pcorsq", regressors))
}

# Percent labels in the manner of confint(): "2.5 %", "97.5 %".
percent_labels <- function(probs) {
  vapply(probs, function(p) paste(format(100 * p, scientific = FALSE, digits = 10), "%"), "")
}

is_whole_number <- function(x) {
  is.numeric(x) && length(x) == 1 && is.finite(x) && x == round(x)
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1) return(format(x))
  paste0("a ", class(x)[1], " of length ", length(x))
}

# The call of a method, shown as a call of the generic.
generic_call <- function(call) {
  call[[1]] <- as.name("mc_standardized")
  call
}

check_draws <- function(draws, q) {
  if (!is_whole_number(draws) || draws < 1) {
    stop("`draws` must be a positive whole number, not ", describe(draws), ".", call. = FALSE)
  }
  if (draws * q > .Machine$integer.max) {
    stop("`draws` = ", format(draws), " would need more than ", .Machine$integer.max,
         " parameter values; ask for fewer draws.", call. = FALSE)
  }
  as.integer(draws)
}

check_alpha <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) == 0 || anyNA(alpha) || any(alpha <= 0 | alpha >= 1)) {
    stop("`alpha` must hold numbers strictly between 0 and 1, not ",
         paste(format(alpha), collapse = ", "), ".", call. = FALSE)
  }
  as.numeric(alpha)
}

check_seed <- function(seed) {
  if (!is.null(seed) && !is_whole_number(seed)) {
    stop("`seed` must be NULL or a single whole number, not ", describe(seed), ".", call. = FALSE)
  }
  seed
}

# Runs `expr` with the random-number generator seeded by `seed`, restoring the
# caller's generator state afterwards; with seed = NULL it just runs `expr`.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  env <- globalenv()
  old <- if (exists(".Random.seed", envir = env, inherits = FALSE)) get(".Random.seed", envir = env)
  on.exit({
    if (is.null(old)) rm(".Random.seed", envir = env) else assign(".Random.seed", old, envir = env)
  })
  set.seed(seed)
  expr
}
