# Monte Carlo draws of the parameter row and their statistics.

# Draws parameter rows from N(theta, omega) until `draws` of them are
# admissible. Returns the admissible rows and how many were discarded.
draw_admissible <- function(theta, omega, draws, max_rounds = 50L) {
  q <- length(theta)
  k <- (sqrt(8 * q + 1) - 3) / 2
  root <- omega_root(omega)
  kept <- vector("list", max_rounds)
  n_kept <- 0
  n_drawn <- 0
  batch <- draws
  for (round in seq_len(max_rounds)) {
    candidates <- matrix(stats::rnorm(batch * q), batch, q) %*% root
    candidates <- candidates + rep(theta, each = batch)
    admissible <- native_screen_lm(candidates, k)
    kept[[round]] <- candidates[admissible, , drop = FALSE]
    n_kept <- n_kept + sum(admissible)
    n_drawn <- n_drawn + batch
    if (n_kept >= draws) break
    # the next batch aims at the shortfall, at the acceptance rate seen so far
    rate <- max(n_kept / n_drawn, 0.01)
    batch <- as.integer(min(ceiling(1.1 * (draws - n_kept) / rate) + 10, 10 * draws))
  }
  if (n_kept < draws) {
    stop("only ", n_kept, " of ", n_drawn, " parameter draws were admissible after ",
         max_rounds, " rounds, short of the ", draws, " asked for: the estimates lie too close ",
         "to covariance matrices that are not positive definite for Monte Carlo intervals.",
         call. = FALSE)
  }
  list(draws = do.call(rbind, kept)[seq_len(draws), , drop = FALSE],
       inadmissible = n_drawn - n_kept)
}

# Standardized statistics of covariance half-vectors, one row each, as one
# matrix with a column per statistic.
statistics_of_vech <- function(vech_rows, regressors) {
  stats <- native_str_regression(vech_rows, length(regressors) + 1)
  out <- do.call(cbind, unname(stats))
  colnames(out) <- statistic_names(regressors)
  out
}

# Sample quantiles of every column of `draws` at `probs`: a row per column.
draw_quantiles <- function(draws, probs) {
  out <- vapply(seq_len(ncol(draws)), function(j) native_quantile(draws[, j], probs),
                numeric(length(probs)))
  matrix(out, nrow = ncol(draws), byrow = TRUE,
         dimnames = list(colnames(draws), percent_labels(probs)))
}
