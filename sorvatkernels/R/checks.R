# Checks of types and sizes, so that the compiled code only sees what it can
# serve. Callers check the meaning of their input themselves.

# `x` as a double matrix with `rows` rows and `cols` columns (NULL for any),
# or an error that names `name` and says what was expected: `shape`, by
# default the numbers of rows and columns.
as_double_matrix <- function(x, name, rows = NULL, cols = NULL, shape = NULL) {
  if (!is.matrix(x) || !(is.double(x) || is.integer(x) || is.logical(x))) {
    stop("`", name, "` must be a numeric matrix, not ", describe(x), ".", call. = FALSE)
  }
  if (!is.null(rows) && nrow(x) != rows || !is.null(cols) && ncol(x) != cols) {
    if (is.null(shape)) {
      shape <- paste("be a matrix of", if (is.null(rows)) "any number of" else rows, "rows and",
                     if (is.null(cols)) "any number of" else cols, "columns")
    }
    stop("`", name, "` must ", shape, ", not ", nrow(x), " x ", ncol(x), ".", call. = FALSE)
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# The half-vectors of the kernels of covariance matrices: `p` a whole number
# from 2 to 65535 and `vech` a double matrix of exactly p(p + 1) / 2
# columns, a half-vector of a p x p matrix per row; or an error that names
# the argument. (A wider matrix would be read as half-vectors of another
# order, a narrower one past its end.)
as_half_vectors <- function(vech, p) {
  p <- as_count(p, "p", 2, 65535)
  width <- p * (p + 1) / 2
  vech <- as_double_matrix(vech, "vech", cols = width,
                           shape = paste0("have p(p + 1) / 2 = ", width, " columns, the half-vector ",
                                          "of a ", p, " x ", p, " matrix in each row"))
  list(vech = vech, p = p)
}

# One of `choices` as match.arg() takes it (exactly, or by a unique start;
# all of them, as the signature lists them, for the first), or an error that
# names the argument `arg`.
as_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[[1]])
  index <- if (is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)) pmatch(x, choices)
  if (length(index) == 0 || is.na(index)) {
    stop("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ", not ",
         describe(x), ".",
         call. = FALSE)
  }
  choices[[index]]
}

# A whole number in [lowest, highest], or an error that names `name`.
as_count <- function(x, name, lowest, highest) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x != round(x) ||
      x < lowest || x > highest) {
    stop("`", name, "` must be a whole number from ", lowest, " to ", highest, ", not ",
         describe(x), ".", call. = FALSE)
  }
  as.integer(x)
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.character(x) && length(x) == 1 && !is.na(x)) return(paste0("\"", x, "\""))
  if (is.atomic(x) && length(x) == 1) return(format(x))
  if (is.matrix(x)) return(paste0("a ", mode(x), " matrix of ", nrow(x), " x ", ncol(x)))
  paste0("a ", class(x)[1], " of length ", length(x))
}

# TRUE or FALSE, or an error that names the argument `name`.
check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop("`", name, "` must be TRUE or FALSE, not ", describe(x), ".", call. = FALSE)
  }
}

# The column names of a matrix for the compiled code's errors (an empty
# vector when it has none).
column_names <- function(x) {
  names <- colnames(x)
  if (is.null(names)) character(0) else names
}

# The lanes of a kernel: 0 (the fastest this processor runs), 2 or 4, or an
# error that names `lanes`.
as_lanes <- function(lanes) {
  if (!(is.numeric(lanes) && length(lanes) == 1 && lanes %in% c(0, 2, 4))) {
    stop("`lanes` must be 0 (the fastest kernel), 2 or 4, not ", describe(lanes), ".",
         call. = FALSE)
  }
  as.integer(lanes)
}
