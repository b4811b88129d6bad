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
# standard deviations divide it. A numeric variable is a column of the
# model frame: `log(x)` is a variable of its own, standardized after the
# transformation. An error for models with matrix columns (poly(), ns()),
# or that lack a lower-order term of one of their interactions. The layout
# depends on the model's structure alone, so the columns are matched on a
# small frame of the same variables (see layout_frame()), in a time free of
# the number of rows.
refit_layout <- function(fit, rows) {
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
  # a column of the model frame that is one numeric vector (a variable, or
  # a function of variables such as log(x) or I(x^2)) is standardized as a
  # variable of its own; a matrix column (poly(), ns()) has no one mean and
  # SD to standardize by
  vector <- vapply(names_in_frame, function(v) NCOL(frame[[v]]) == 1, logical(1))
  bad <- !(discrete | (numeric & vector))
  if (any(bad)) {
    refuse("standardizes each column of the model frame that is a numeric vector (a ",
           "variable, or a function of one such as log(x) or I(x^2)) and takes factors; ",
           quote_names(used[bad]), if (sum(bad) > 1) " give matrices" else " gives a matrix",
           " of columns, which have no one mean and SD. Use standardize = \"columns\", or ",
           "make each column a variable of the data first.")
  }
  frame <- layout_frame(frame, names_in_frame, numeric)
  model_matrix <- function(ones) {
    changed <- frame
    for (v in ones) changed[[v]] <- rep(1, nrow(frame))
    mm <- stats::model.matrix(terms, changed, contrasts.arg = fit$contrasts)
    mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  }
  columns <- cbind(1, model_matrix(character(0)))
  stopifnot(identical(colnames(columns)[-1], colnames(fit$qr$qr)[-1]))
  find_column <- function(target) {
    # relative to the column, so that columns of 1e-200 are told apart
    tolerance <- 1e-9 * max(abs(target))
    hit <- which(apply(abs(columns - target), 2, max) <= tolerance)
    if (length(hit) == 0) NA_integer_ else unname(hit[1]) - 1L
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
  lapply(seq_len(ncol(columns) - 1), function(j) {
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

# A frame of the variables `variables` of a model frame with a few rows
# standing for its own: each numeric variable (those `numeric` marks) takes
# values of its own (of sines, so that no product of them equals another
# column), and each factor, text or logical variable cycles through its
# levels at a period of its own, so that every combination of their levels
# is present and the model matrix has the columns of the fit's. Where those
# combinations outnumber the rows, the discrete variables keep their rows
# (which hold every combination the fit has a column of).
layout_frame <- function(frame, variables, numeric) {
  discrete <- variables[!numeric]
  periods <- cumprod(c(1, vapply(discrete, function(v) {
    length(unique(as.character(frame[[v]])))
  }, numeric(1))))
  own_rows <- 2 * periods[length(periods)] > nrow(frame)
  size <- if (own_rows) nrow(frame) else max(64, 2 * periods[length(periods)])
  rows <- seq_len(size)
  small <- frame[rep_len(seq_len(nrow(frame)), size), , drop = FALSE]
  for (i in seq_along(variables)) {
    v <- variables[i]
    if (numeric[i]) {
      small[[v]] <- sin(rows * (1 + i / (length(variables) + 1))) + 2 + i
    } else if (!own_rows) {
      column <- frame[[v]]
      values <- if (is.factor(column)) levels(droplevels(column)) else
        sort(unique(column))
      j <- match(v, discrete)
      taken <- values[(rows - 1) %/% periods[j] %% length(values) + 1]
      small[[v]] <- if (is.factor(column)) factor(taken, levels = levels(column),
                                                  ordered = is.ordered(column)) else taken
    }
  }
  small
}

# The refitted columns as combinations of the unit-variance columns u_c =
# x_c / scale_c of the model matrix. Refitted column j is the sum over its
# parts of x_c prod(-m_v) / prod(s_v), with the means m_v and SDs s_v of its
# numeric variables in the data's units; written in the unit-variance
# columns, whose means and SDs the draws carry, the data's units leave only
# the constant scale_c prod(scale_v, v in the means) / prod(scale_v, v in
# the SDs) of each part, the scale of the column over those of the variables
# it multiplies, which is free of the units. It is formed on logarithms, so
# that columns of 1e200 neither overflow nor underflow on the way. A part
# of the intercept is a constant and drops out.
refit_parts <- function(layout, scales) {
  regressor_scales <- scales[-1]
  lapply(layout, function(entry) {
    parts <- Filter(function(part) part$column != 0, entry$parts)
    list(sds = entry$scales, parts = lapply(parts, function(part) {
      log_constant <- log(regressor_scales[part$column]) + sum(log(regressor_scales[part$means])) -
        sum(log(regressor_scales[entry$scales]))
      list(column = part$column + 1, means = part$means, constant = exp(log_constant))
    }))
  })
}

# The half-vectors of the covariance matrices of (y, refitted columns) on
# the unit-variance scale of y, one row per draw, from the half-vectors of
# the unit-variance model matrix columns and their means (rows of draws):
# entry (i, j) of T S T', T's row i the coefficients of refitted column i,
# which depend on each draw's means and SDs.
refitted_vech <- function(std, vech_rows, mean_rows) {
  p <- length(std$parts) + 1
  positions <- vech_positions(p)
  pairs <- vech_pairs(p)
  ones <- rep(1, nrow(vech_rows))
  product <- function(columns) Reduce(`*`, columns, ones)
  sds <- refit_sds(std, vech_rows)
  rows <- c(list(list(list(column = 1, coefficient = ones))), lapply(std$parts, function(entry) {
    divisor <- product(lapply(entry$sds, function(v) sds[, v]))
    lapply(entry$parts, function(part) {
      list(column = part$column,
           coefficient = part$constant * product(lapply(part$means, function(v) -mean_rows[, v])) /
             divisor)
    })
  }))
  refitted <- vapply(seq_len(nrow(pairs)), function(h) {
    total <- 0
    for (left in rows[[pairs[h, 1]]]) for (right in rows[[pairs[h, 2]]]) {
      total <- total + left$coefficient * right$coefficient *
        vech_rows[, positions[left$column, right$column]]
    }
    total
  }, numeric(nrow(vech_rows)))
  matrix(refitted, nrow(vech_rows))
}

# The standard deviations of the unit-variance regressor columns of each
# draw (a row per half-vector), by which the refit divides them: those of
# reliability weights with weights.
refit_sds <- function(std, vech_rows) {
  p <- (sqrt(8 * ncol(vech_rows) + 1) - 1) / 2
  sqrt(std$factor * vech_rows[, diag(vech_positions(p))[-1], drop = FALSE])
}
