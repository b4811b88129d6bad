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

# The rows of the matrix T that turns (y, x1, ..., xk), in the data's units,
# into (y, refitted columns) up to constants, for every draw at once: row i
# is a list of entries, each a column position of (y, x) and its coefficient
# in every draw, from the draws' means `m` and SDs `s` of the regressor
# columns (a row per draw).
refit_rows <- function(layout, m, s) {
  ones <- rep(1, nrow(m))
  product <- function(columns) Reduce(`*`, columns, ones)
  c(list(list(list(column = 1, coefficient = ones))), lapply(layout, function(entry) {
    divisor <- product(lapply(entry$scales, function(v) s[, v]))
    parts <- Filter(function(part) part$column != 0, entry$parts)
    lapply(parts, function(part) {
      list(column = part$column + 1,
           coefficient = product(lapply(part$means, function(v) -m[, v])) / divisor)
    })
  }))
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
  pairs <- vech_pairs(p)
  # the covariances of every draw in the data's units, a column per entry
  S <- vech_rows * rep(scales[pairs[, 1]] * scales[pairs[, 2]], each = nrow(vech_rows))
  sds <- sqrt(factor * S[, diag(positions)[-1], drop = FALSE])
  means <- mean_rows * rep(scales[-1], each = nrow(mean_rows))
  rows <- refit_rows(layout, means, sds)
  # entry (i, j) of T S T', summed over the nonzero entries of rows i and j
  refitted <- vapply(seq_len(nrow(pairs)), function(h) {
    total <- 0
    for (left in rows[[pairs[h, 1]]]) for (right in rows[[pairs[h, 2]]]) {
      total <- total + left$coefficient * right$coefficient *
        S[, positions[left$column, right$column]]
    }
    total
  }, numeric(nrow(vech_rows)))
  refitted <- matrix(refitted, nrow(vech_rows))
  stats <- statistics_of_vech(refitted, regressors)
  slopes <- seq_len(k)
  stats[, slopes] <- stats[, slopes, drop = FALSE] /
    sqrt(factor * refitted[, diag(positions)[-1], drop = FALSE])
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

# The parameter rows of covariance half-vectors (slopes, residual variance,
# the regressors' half-vector), from the standardized slopes and R-squared
# that the kernel computes for all of them at once.
theta_of_vech_rows <- function(vech_rows, p) {
  k <- p - 1
  positions <- vech_positions(p)
  stats <- sorvatkernels::standardized_statistics(vech_rows, p)
  var_y <- vech_rows[, 1]
  var_x <- vech_rows[, diag(positions)[-1], drop = FALSE]
  beta <- stats[, seq_len(k), drop = FALSE] * sqrt(var_y) / sqrt(var_x)
  sigma2 <- var_y * (1 - stats[, k + 1])
  regressors <- vech_pairs(p)[, 1] > 1 & vech_pairs(p)[, 2] > 1
  cbind(beta, sigma2, vech_rows[, regressors, drop = FALSE], deparse.level = 0)
}

# The Moore-Penrose inverse of a symmetric positive semi-definite matrix,
# over its eigenvalues above 1e-12 times the largest.
pseudo_inverse <- function(x) {
  eig <- eigen((x + t(x)) / 2, symmetric = TRUE)
  keep <- eig$values > 1e-12 * max(eig$values)
  eig$vectors[, keep, drop = FALSE] %*% (t(eig$vectors[, keep, drop = FALSE]) / eig$values[keep])
}
