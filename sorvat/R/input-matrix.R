# Input: a covariance matrix, checked and ordered with the outcome first.

## step: a covariance matrix ------------------------------------------------

# A checked covariance matrix with the outcome moved to the first row.
summary_covariance <- function(S, outcome) {
  if (!is.numeric(S) || nrow(S) != ncol(S) || nrow(S) < 2 || !all(is.finite(S))) {
    stop("`object` must be a finite numeric square matrix of order 2 or more.", call. = FALSE)
  }
  p <- nrow(S)
  names <- matrix_names(S)
  dimnames(S) <- list(names, names)
  if (!isSymmetric(unname(S))) stop("`object` must be a symmetric matrix.", call. = FALSE)
  scales <- sqrt(diag(S))
  if (!all(scales > 0) ||
      inherits(catch_failure(chol(S / outer(scales, scales)), identity), "error")) {
    stop("`object` must be positive definite.", call. = FALSE)
  }
  index <- if (is.character(outcome) && length(outcome) == 1) match(outcome, names) else
    if (is_whole_number(outcome) && outcome >= 1 && outcome <= p) outcome else NA
  if (is.na(index)) {
    stop("`outcome` must name a row of `object` or give its number (1 to ", p, "), not ",
         describe(outcome), ".", call. = FALSE)
  }
  order <- c(index, seq_len(p)[-index])
  S[order, order]
}

# The variable names of a covariance matrix: its column names, else its row
# names (the two must agree when both are given), else y, x1, x2, ...; they
# label the statistics, so each must be present and distinct.
matrix_names <- function(S) {
  rows <- rownames(S)
  cols <- colnames(S)
  if (!is.null(rows) && !is.null(cols) && !identical(rows, cols)) {
    stop("the row and column names of `object` differ; a covariance matrix has the same ",
         "variables in both.", call. = FALSE)
  }
  names <- if (!is.null(cols)) cols else rows
  if (is.null(names)) return(c("y", paste0("x", seq_len(nrow(S) - 1))))
  bad <- is.na(names) | names == "" | duplicated(names) | duplicated(names, fromLast = TRUE)
  if (any(bad)) {
    stop("the names of the variables of `object` must be distinct and not empty or NA ",
         "(or absent); they are ", paste(ifelse(is.na(names), "NA", paste0("\"", names, "\"")),
                                         collapse = ", "), ".", call. = FALSE)
  }
  names
}
