# Standardization of the variables before the model matrix is formed
# (standardize = "refit"): each numeric variable is centred at its mean and
# divided by its standard deviation, factors keep their dummies, and the
# model matrix is built from those. A column that is the product of numeric
# variables v (and of a factor's dummy D) becomes
#   prod_v (v - m_v) / s_v * D = sum over subsets U of the v's of
#     prod_{v in U} v * D * prod_{v not in U} (-m_v) / prod_v s_v,
# a linear combination of columns of the model matrix with coefficients that
# depend on the means and standard deviations of the variables. So the
# statistics of the refitted model are functions of the covariance matrix
# and the means of the model matrix columns, which the draws carry.

# For each regressor column, the columns (by position among the regressors,
# 0 for the intercept) whose combination gives its refitted column, each
# with the positions of the variables whose negated means multiply it, and
# the positions of the main-effect columns of its numeric variables, whose
# standard deviations divide it. NULL, with an error, for models that are
# not built from numeric variables, factors and their products, or that
# lack a lower-order term of one of their interactions.
refit_layout <- function(fit, rows, x) {
  refuse <- function(...) {
    stop("standardize = \"refit\" ", ..., call. = FALSE)
  }
  frame <- fit$model
  if (is.null(frame)) refuse("needs the model frame of the fit; refit it with `model = TRUE`.")
  frame <- frame[rows, , drop = FALSE]
  terms <- stats::terms(fit)
  factors <- attr(terms, "factors")
  used <- rownames(factors)[rowSums(factors) > 0]
  names_in_frame <- gsub("`", "", used)
  numeric <- vapply(names_in_frame, function(v) is.numeric(frame[[v]]), logical(1))
  discrete <- vapply(names_in_frame, function(v) {
    is.factor(frame[[v]]) || is.character(frame[[v]]) || is.logical(frame[[v]])
  }, logical(1))
  plain <- vapply(used, function(v) is.name(tryCatch(str2lang(v), error = function(e) NULL)),
                  logical(1))
  # a numeric variable must be one, not a function or matrix of one, so that
  # standardizing it is standardizing the variable
  bad <- !(discrete | (numeric & plain & vapply(names_in_frame, function(v) {
    is.null(dim(frame[[v]]))
  }, logical(1))))
  if (any(bad)) {
    refuse("takes numeric variables, factors and their products; ",
           quote_names(used[bad]), if (sum(bad) > 1) " are functions" else " is a function",
           " of variables. Make ", if (sum(bad) > 1) "them variables" else "it a variable",
           " of the data first.")
  }
  model_matrix <- function(ones) {
    changed <- frame
    for (v in ones) changed[[v]] <- rep(1, nrow(frame))
    mm <- stats::model.matrix(terms, changed, contrasts.arg = fit$contrasts)
    mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  }
  columns <- cbind(1, x)
  find_column <- function(target) {
    tolerance <- 1e-9 * max(1, abs(target))
    hit <- which(apply(abs(columns - target), 2, max) <= tolerance)
    if (length(hit) == 0) NA_integer_ else hit[1] - 1L
  }
  variables <- names_in_frame[numeric]
  main <- stats::setNames(vapply(variables, function(v) find_column(frame[[v]]), integer(1)),
                          variables)
  if (anyNA(main) || any(main == 0)) {
    refuse("needs the main effect of every numeric variable in the model; ",
           quote_names(variables[is.na(main) | main == 0]), " has none.")
  }
  term_of_column <- attr(stats::model.matrix(terms, frame, contrasts.arg = fit$contrasts),
                         "assign")
  term_of_column <- term_of_column[term_of_column > 0]
  cache <- list()
  lapply(seq_len(ncol(x)), function(j) {
    term <- colnames(factors)[term_of_column[j]]
    in_term <- gsub("`", "", rownames(factors)[factors[, term] > 0])
    own <- intersect(in_term, variables)
    subsets <- c(list(character(0)), unlist(lapply(seq_along(own), function(m) {
      utils::combn(own, m, simplify = FALSE)
    }), recursive = FALSE))
    parts <- lapply(subsets, function(kept) {
      key <- paste(c("ones", sort(setdiff(variables, kept))), collapse = "\r")
      if (is.null(cache[[key]])) cache[[key]] <<- model_matrix(setdiff(variables, kept))
      position <- find_column(cache[[key]][, j])
      if (is.na(position)) {
        refuse("needs every lower-order term of the interactions in the model; the term `",
               term, "` lacks one.")
      }
      list(column = position, means = unname(main[setdiff(own, kept)]))
    })
    list(parts = parts, scales = unname(main[own]))
  })
}

# The matrix T that turns (y, x1, ..., xk), in the data's units, into
# (y, refitted columns) up to constants, at the means `m` and standard
# deviations `s` of the regressor columns.
refit_transform <- function(layout, m, s) {
  k <- length(layout)
  transform <- diag(k + 1)
  for (j in seq_len(k)) {
    row <- numeric(k + 1)
    divisor <- prod(s[layout[[j]]$scales])
    for (part in layout[[j]]$parts) {
      if (part$column == 0) next
      row[part$column + 1] <- row[part$column + 1] + prod(-m[part$means]) / divisor
    }
    transform[j + 1, ] <- row
  }
  transform
}

# Statistics of the refitted model for covariance half-vectors (rows, on the
# unit-variance scale of `scales`) and column means (rows, same scale): the
# standardized statistics of the refitted columns, with the slopes those of
# the refit, each refitted column's coefficient in the regression of the
# standardized outcome (so a dummy's is not divided by its own standard
# deviation, nor a product's by that of the product).
#
# With weights, the variables' standard deviations are those of reliability
# weights, sum v (x - m)^2 / (sum v - sum v^2 / sum v) (which datawizard's
# standardize() and so parameters' refit use): `factor` times the weighted
# variances of the estimation, whose divisor is n - 1 with mean-one weights.
refit_statistics <- function(vech_rows, mean_rows, layout, scales, regressors, factor = 1) {
  p <- length(scales)
  k <- p - 1
  positions <- vech_positions(p)
  units <- outer(scales, scales)
  pairs <- vech_pairs(p)
  refitted <- matrix(NA_real_, nrow(vech_rows), ncol(vech_rows))
  spread <- matrix(NA_real_, nrow(vech_rows), k)
  for (i in seq_len(nrow(vech_rows))) {
    S <- matrix(vech_rows[i, positions], p, p) * units
    transform <- refit_transform(layout, mean_rows[i, ] * scales[-1], sqrt(factor * diag(S))[-1])
    R <- transform %*% S %*% t(transform)
    refitted[i, ] <- R[pairs]
    spread[i, ] <- sqrt(factor * diag(R)[-1])
  }
  stats <- statistics_of_vech(refitted, regressors)
  slopes <- seq_len(k)
  stats[, slopes] <- stats[, slopes, drop = FALSE] / spread
  stats
}

# Means of the draws: drawn given the draws' parameter rows, from the joint
# normal distribution of (theta, means), whose blocks the estimation holds:
# `omega` of theta, and `means_cov`, the rows of the means (with theta, then
# among themselves). Dummy columns make the joint covariance singular (a
# dummy's variance is a function of its mean), hence the pseudo-inverse.
draw_means <- function(vech_rows, est) {
  p <- est$k + 1
  thetas <- theta_of_vech_rows(vech_rows, p)
  coefficients <- est$means_cov[, seq_along(est$theta), drop = FALSE] %*%
    pseudo_inverse(est$omega)
  residual <- est$means_cov[, -seq_along(est$theta), drop = FALSE] -
    coefficients %*% t(est$means_cov[, seq_along(est$theta), drop = FALSE])
  root <- omega_root((residual + t(residual)) / 2)
  normals <- matrix(stats::rnorm(nrow(vech_rows) * est$k), nrow(vech_rows))
  deviations <- sweep(thetas, 2, est$theta)
  sweep(deviations %*% t(coefficients) + normals %*% root, 2, est$means, "+")
}

# The parameter rows of covariance half-vectors: slopes, residual variance,
# the regressors' half-vector.
theta_of_vech_rows <- function(vech_rows, p) {
  positions <- vech_positions(p)
  k <- p - 1
  t(apply(vech_rows, 1, function(v) {
    S <- matrix(v[positions], p, p)
    beta <- solve(S[-1, -1, drop = FALSE], S[-1, 1])
    sxx <- S[-1, -1, drop = FALSE]
    c(beta, S[1, 1] - sum(S[-1, 1] * beta), sxx[vech_pairs(k)])
  }))
}

# The Moore-Penrose inverse of a symmetric positive semi-definite matrix,
# over its eigenvalues above 1e-12 times the largest.
pseudo_inverse <- function(x) {
  eig <- eigen((x + t(x)) / 2, symmetric = TRUE)
  keep <- eig$values > 1e-12 * max(eig$values)
  eig$vectors[, keep, drop = FALSE] %*% (t(eig$vectors[, keep, drop = FALSE]) / eig$values[keep])
}
