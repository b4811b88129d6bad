# Input: a covariance matrix, checked and ordered with the outcome first.

## step: a covariance matrix ------------------------------------------------

# A checked covariance matrix with the outcome moved to the first row.
summary_covariance <- function(S, outcome) {
  check_matrix_values(S)
  p <- nrow(S)
  names <- matrix_names(S)
  dimnames(S) <- list(names, names)
  if (!isSymmetric(unname(S))) stop("`object` must be a symmetric matrix.", call. = FALSE)
  index <- if (is.character(outcome) && length(outcome) == 1) match(outcome, names) else
    if (is_whole_number(outcome) && outcome >= 1 && outcome <= p) outcome else NA
  if (is.na(index)) {
    stop("`outcome` must name a row of `object` or give its number (1 to ", p, "), not ",
         describe(outcome), ".", call. = FALSE)
  }
  order <- c(index, seq_len(p)[-index])
  S <- S[order, order]
  check_positive_definite(S)
  S
}

# What a covariance matrix must be before its names and values are read:
# numbers, square, of order 2 or more, complete and finite; each failure in
# words of its own, with the cell where a value is wrong.
check_matrix_values <- function(S) {
  if (!is.numeric(S)) {
    stop("`object` must be a numeric covariance or correlation matrix, not ", describe(S),
         if (is.character(S)) " (text: read the file with numeric columns, or convert with ",
         if (is.character(S)) "as.numeric())", ".", call. = FALSE)
  }
  if (nrow(S) != ncol(S)) {
    stop("`object` must be a square covariance matrix, not ", describe(S), ".", call. = FALSE)
  }
  if (nrow(S) < 2) {
    stop("`object` is 1 x 1, the variance of one variable; a regression needs the ",
         "covariances of the outcome and at least one regressor (a matrix of order 2 or ",
         "more).", call. = FALSE)
  }
  for (bad in list(list(is.na(S) & !is.nan(S), "is missing (NA)"),
                   list(!is.finite(S) & !(is.na(S) & !is.nan(S)), "is not finite"))) {
    cells <- which(bad[[1]], arr.ind = TRUE)
    if (nrow(cells) > 0) {
      stop("`object` ", bad[[2]], " in row ", cells[1, 1], ", column ", cells[1, 2],
           if (nrow(cells) > 1) paste0(" (and ", nrow(cells) - 1, " more cells)"),
           ": a covariance matrix needs every entry as a finite number.", call. = FALSE)
    }
  }
}

# A covariance matrix (outcome first, named) that is not positive definite,
# named by its cause: a negative or zero variance, a pair correlated beyond
# 1, or the variable that is a linear function of the ones before it (the
# outcome of the regressors: a perfect fit).
check_positive_definite <- function(S) {
  names <- rownames(S)
  variances <- diag(S)
  if (variances[1] == 0) {
    stop("the outcome `", names[1], "` has variance 0 in `object`: it is constant, so it has no ",
         "standardized statistics. Check that `outcome` names the right row.", call. = FALSE)
  }
  if (any(variances <= 0)) {
    j <- which(variances <= 0)[1]
    stop("`object` is not positive definite: the variance of `", names[j], "` is ",
         format(variances[j], digits = 3), if (variances[j] < 0) ", below 0" else
           " (a constant, which cannot be a regressor)", ".", call. = FALSE)
  }
  r <- S / sqrt(outer(variances, variances))
  beyond <- which(abs(r) > 1 + 1e-12 & upper.tri(r), arr.ind = TRUE)
  if (nrow(beyond) > 0) {
    pair <- beyond[1, ]
    stop("`object` is not positive definite: the covariance of `", names[pair[1]], "` and `",
         names[pair[2]], "` gives them a correlation of ", format(r[pair[1], pair[2]], digits = 3),
         ", beyond 1 in magnitude; check that entry and the two variances.", call. = FALSE)
  }
  # each regressor in turn against those before it, the outcome last
  ordered <- r[c(seq_len(nrow(r))[-1], 1), c(seq_len(nrow(r))[-1], 1)]
  for (j in seq_len(nrow(ordered))) {
    block <- ordered[seq_len(j), seq_len(j), drop = FALSE]
    if (!inherits(catch_failure(chol(block), identity), "error") &&
        1 / solve(block)[j, j] > .Machine$double.eps) next
    if (j == nrow(ordered)) {
      stop("`object` is not positive definite: the regressors explain the outcome `", names[1],
           "` perfectly (its residual variance is 0), so R-squared is 1 and nothing is left ",
           "to sample; check how the outcome's covariances were computed.", call. = FALSE)
    }
    stop("`object` is not positive definite: `", rownames(ordered)[j], "` is a linear ",
         "function of ", quote_names(rownames(ordered)[seq_len(j - 1)]), " (perfectly ",
         "collinear); leave it out of the matrix.", call. = FALSE)
  }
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
