# Input: the plain data an estimation is made from. An lm fit (the formula
# method fits one on the way) becomes the observations of (y, x1, ..., xk)
# with their weights, clusters, terms and names.

## step: a formula ---------------------------------------------------------

# A formula with an outcome that is a number: a one-sided formula has none,
# and a factor is not one.
check_formula_outcome <- function(formula, data) {
  if (length(formula) != 3) {
    stop("`object` must be a two-sided formula, outcome ~ regressors; ",
         deparse(formula, width.cutoff = 500L)[1], " has no outcome.", call. = FALSE)
  }
  outcome <- catch_failure(eval(formula[[2]], data, environment(formula)),
                           function(e) NULL)
  kind <- if (is.factor(outcome)) "factor" else if (is.character(outcome)) "character"
  refuse_non_numeric_outcome(kind, deparse(formula[[2]], width.cutoff = 500L)[1])
}

# `kind` is the class of the outcome as model frames record it.
refuse_non_numeric_outcome <- function(kind, name) {
  if (length(kind) == 1 && kind %in% c("factor", "ordered", "character")) {
    stop("the outcome `", name, "` is ", if (kind == "character") "text" else "a factor",
         "; standardized regression statistics need a numeric outcome.", call. = FALSE)
  }
}

## step: an lm fit ---------------------------------------------------------

# The parts of an lm fit that the estimation reads, checked for what would
# otherwise fail deep inside it: the outcome must have been numeric (its
# weights are checked by fit_weights()); the outcome is fitted values plus
# residuals, so both must be there; and the coefficients finite where they
# are not NA (aliased). (A factor outcome leaves fitted values that are NA,
# so it is looked at first.)
check_fit_parts <- function(fit) {
  classes <- attr(fit$terms, "dataClasses")
  if (isTRUE(attr(fit$terms, "response") == 1) && length(classes) > 0) {
    refuse_non_numeric_outcome(classes[[1]], names(classes)[1])
  }
  for (part in c("fitted.values", "residuals")) {
    if (!is.numeric(fit[[part]]) || NROW(fit[[part]]) == 0 ||
        NROW(fit[[part]]) != NROW(fit$fitted.values)) {
      stop("`object` has no ", part, " of the length of its data; the outcome is recovered ",
           "from its fitted values and residuals, so refit it without removing them.",
           call. = FALSE)
    }
  }
  coefficients <- stats::coef(fit)
  broken <- !is.finite(coefficients) & !(is.na(coefficients) & !is.nan(coefficients))
  if (any(broken)) {
    stop("lm() gave coefficients that are not finite (", paste(names(coefficients)[broken],
         collapse = ", "), "): its arithmetic overflowed on data of this size; divide the ",
         "variables by powers of ten, which changes no standardized statistic.", call. = FALSE)
  }
}

# The outcome and the regressors of an ordinary least-squares fit, taken from
# what the fit itself holds (the response is fitted + residuals, the
# regressors are in its QR decomposition), so that no data are read again.
#
# A weighted fit gives its rows of positive weight (rows of weight zero do
# not enter the fit, and are dropped as lm() drops them from its degrees of
# freedom), with the weights rescaled to mean 1, which changes neither the
# fit nor any statistic. Its QR decomposition is that of sqrt(w) X, so the
# regressors are its rows divided by sqrt(w); the estimation works out the
# leverages of the weighted fit. `cluster`, when given, holds a value for
# each row of the fit. With standardize = "refit", also the layout of the
# refitted columns. `weights` are the fit's, as fit_weights() gives them.
regression_data <- function(fit, cluster = NULL, standardize = "columns",
                            weights = fit_weights(fit)) {
  force(weights)
  check_fit_parts(fit)
  refuse_unsupported_fit(fit)
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (is.null(fit$qr)) refuse("holds no QR decomposition; refit it with `qr = TRUE`.")
  rows <- if (is.null(weights)) rep(TRUE, length(fit$residuals)) else weights > 0
  refuse_aliased(fit, sum(rows), !is.null(weights))
  x <- fit_model_matrix(fit, rows, weights)
  keep <- colnames(x) != "(Intercept)"
  if (!any(keep)) refuse("has no regressors.")
  # the outcome takes the place of the intercept's column (the first), so
  # that the columns are copied once
  z <- x
  z[, 1] <- (fit$fitted.values + fit$residuals)[rows]
  colnames(z) <- gsub("`", "", c(deparse(stats::formula(fit)[[2]], width.cutoff = 500L)[1],
                                 colnames(x)[keep]))
  if (!all(is.finite(z))) refuse("has non-finite values in its data.")
  k <- ncol(z) - 1
  if (nrow(z) <= k + 1) {
    refuse("has ", nrow(z), " observations for ", k, " regressors; at least k + 2 = ", k + 2,
           " are needed.")
  }
  y <- fit_outcome(fit, rows, z[, 1])
  refuse_constant_outcome(y, colnames(z)[1])
  refuse_perfect_fit(fit, y, weights, colnames(z)[1])
  labels <- attr(stats::terms(fit), "term.labels")
  w <- if (!is.null(weights)) weights[rows] / mean(weights[rows])
  refit <- if (standardize == "refit") refit_layout(fit, rows)
  context <- row_context(fit, rows)
  terms <- term_columns(fit$assign[keep], gsub("`", "", labels))
  new_input("lm", z = unname(z), names = colnames(z), w = w, standardize = standardize,
            refit = refit, cluster = if (!is.null(cluster)) cluster_factor(cluster[rows]),
            rows = context, terms = terms, na_dropped = length(fit$na.action))
}

## step: an outcome with standardized statistics --------------------------

# The outcome's values at the rows `rows` a fit used: as its model frame
# holds them, when it kept one, since fitted values plus residuals (`z`,
# the fallback) carry the rounding of the fit.
fit_outcome <- function(fit, rows, z) {
  frame <- fit$model
  if (!is.data.frame(frame) || nrow(frame) != length(rows)) return(z)
  # the response column itself: model.response() would name its values by
  # the row names, a fifth of a second at a million rows
  y <- frame[[1L]]
  if (!is.numeric(y) || NCOL(y) != 1) return(z)
  # all rows: the column itself, not a copy
  if (all(rows)) as.vector(y) else as.vector(y)[rows]
}

# An outcome that takes one value (to rounding: within 16 units in the last
# place of its largest magnitude) has no standard deviation to divide by:
# every standardized statistic of it is rounding noise. `where` says where
# it was found (", the outcome of equation 2", say). Its smallest and
# largest values are read without a copy of the column.
refuse_constant_outcome <- function(y, name, where = "") {
  observed <- if (anyNA(y)) sum(!is.na(y)) else length(y)
  # fewer than three values are refused for their number where it matters
  if (observed < 3) return(invisible())
  low <- min(y, na.rm = TRUE)
  high <- max(y, na.rm = TRUE)
  if (high - low > 16 * .Machine$double.eps * max(-low, high)) return(invisible())
  stop("the outcome `", name, "`", where, " is constant (", format(low, digits = 7),
       " in all ", observed, " rows used): it has no variance, so it has no standardized ",
       "statistics. Check that the right variable is the outcome, or that the rows kept ",
       "(by `subset`, weights or missing values) are those meant.", call. = FALSE)
}

# A fit whose residuals vanish: their weighted sum of squares is below one
# unit in the last place of the outcome's centred one (R-squared is 1 in
# double precision), or their root mean square is within 1000 units in the
# last place of the outcome's largest magnitude (the rounding of an exact
# fit to values far from 0). The outcome is then an exact linear function
# of the regressors and nothing is left to sample; the draws would only
# fail to be admissible. `fit` is a result of lm() or lm.fit() with the
# intercept first and `weights` its weights (NULL without), `y` its outcome
# in the rows of positive weight. The sums come from what the fit holds:
# the residuals' in one pass, the centred total as that plus the squares of
# the regressors' effects (its QR rotation of the outcome, past the
# intercept), so that no vector of the rows is formed without weights.
refuse_perfect_fit <- function(fit, y, weights = NULL, name) {
  # on the scale of the outcome's largest magnitude, so that no square
  # overflows or underflows
  largest <- max(-min(y), max(y), .Machine$double.xmin)
  residual <- scaled_squares(fit$residuals, weights, largest)
  explained <- sum((fit$effects[seq_len(fit$rank)[-1]] / largest)^2)
  share <- residual / max(residual + explained, .Machine$double.xmin)
  spread <- sqrt(residual / if (is.null(weights)) length(y) else sum(weights))
  if (share > .Machine$double.eps && spread > 1000 * .Machine$double.eps) return(invisible())
  stop("the regressors fit the outcome `", name, "` perfectly: the variance of its residuals ",
       "is ", format(share, digits = 2), " of its own, so R-squared is 1 to rounding and its ",
       "standardized statistics have no sampling variation to draw. `", name, "` is an exact ",
       "linear function of the regressors; check how it was computed, or leave out the ",
       "regressors it was computed from.", call. = FALSE)
}

# The (weighted) sum of squares of `r` over scale^2: in one pass without a
# copy where the sum is within the range of double precision, and from
# `r / scale` where it is not (values beyond about 1e154 or below 1e-140,
# or residuals that vanish).
scaled_squares <- function(r, w, scale) {
  squares <- function(r) if (is.null(w)) sum(crossprod(r)) else sum(crossprod(r, w * r))
  plain <- squares(r)
  if (is.finite(plain) && plain > 1e-280) (sqrt(plain) / scale)^2 else squares(r / scale)
}

# What names the rows of a fit in a message (see refuse_leverage()): their
# names, and the factor (and text or logical) columns of its model frame,
# at the rows `rows` the estimation uses.
row_context <- function(fit, rows) {
  frame <- fit$model
  discrete <- if (is.data.frame(frame) && nrow(frame) == length(rows)) {
    columns <- Filter(function(column) {
      is.factor(column) || is.character(column) || is.logical(column)
    }, as.list(frame)[-1])
    lapply(columns, function(column) column[rows])
  }
  list(names = names(fit$residuals)[rows], factors = discrete)
}

# The model matrix of the rows `rows` a fit used: a copy from its model
# frame when it kept one (which takes a fraction of the time), else its QR
# decomposition's (that of sqrt(w) X for a weighted fit) multiplied out.
fit_model_matrix <- function(fit, rows, weights) {
  if (is.data.frame(fit$model) && nrow(fit$model) == length(rows)) {
    x <- stats::model.matrix(fit)
    if (identical(colnames(x), colnames(fit$qr$qr))) {
      return(if (all(rows)) x else x[rows, , drop = FALSE])
    }
  }
  x <- qr.X(fit$qr)
  if (!is.null(weights)) x <- x / sqrt(weights[rows])
  x
}

# Fits of other kinds than ordinary least squares with an intercept.
refuse_unsupported_fit <- function(fit) {
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (inherits(fit, "glm")) refuse("is a glm fit; only ordinary least squares is supported.")
  if (inherits(fit, "mlm")) refuse("has a multivariate response; fit one outcome at a time.")
  refuse_unsupported_model(stats::terms(fit), fit$offset)
}

# A model without an intercept, or with an offset (as `offset`, the fit's or
# its model frame's, holds it), of an lm fit or a model frame alike.
refuse_unsupported_model <- function(terms, offset) {
  if (!is.null(offset)) {
    stop("`object` has an offset; fits with offsets are not supported.", call. = FALSE)
  }
  if (attr(terms, "intercept") != 1) {
    stop("`object` has no intercept; standardized statistics need a model with one.",
         call. = FALSE)
  }
}

# Aliased coefficients are lm()'s decision on the rank of its model matrix,
# taken on the rows of positive weight.
refuse_aliased <- function(fit, rows, weighted) {
  aliased <- is.na(stats::coef(fit))
  if (!any(aliased)) return(invisible())
  stop("lm() found aliased (perfectly collinear) regressors: ",
       paste(names(aliased)[aliased], collapse = ", "), ". That is its decision on the rank ",
       "of the model matrix of the ", rows, " row", if (rows != 1) "s",
       if (weighted) " of positive weight", " it was fitted on (within its tolerance, 1e-7 ",
       "relative); drop or combine those columns, or rescale a column whose values are far ",
       "from zero relative to their spread.", call. = FALSE)
}

# The weights of a fit, NULL when it has none or all are equal to 1 (the fit
# is then the unweighted one).
fit_weights <- function(fit) {
  w <- fit$weights
  if (is.null(w)) return(NULL)
  if (!all(is.finite(w)) || any(w < 0)) {
    stop("`object` has weights that are not finite and non-negative.", call. = FALSE)
  }
  if (!any(w > 0)) {
    stop("`object` has no row of positive weight; give some rows a weight above 0.",
         call. = FALSE)
  }
  if (all(w == 1)) NULL else w
}

# The cluster of each row of `fit`: a one-sided formula evaluated in the
# fit's data (read at the rows the fit kept), or a vector with a value for
# each row of the fit.
fit_clusters <- function(fit, cluster) {
  if (is.null(cluster)) return(NULL)
  rows <- length(fit$residuals)
  if (inherits(cluster, "formula")) {
    data <- catch_failure(eval(fit$call$data, environment(stats::formula(fit))),
                          function(e) NULL)
    if (!is.data.frame(data)) {
      stop("`cluster` needs the data of the fit, which could not be found; give the ",
           "clusters as a vector with a value for each row of the fit.", call. = FALSE)
    }
    return(formula_clusters(fit, cluster, data))
  }
  check_cluster_vector(cluster, rows)
}

# A vector of clusters with a value (not NA) for each of `rows` rows of `what`.
check_cluster_vector <- function(cluster, rows, what = "the fit") {
  if (is.character(cluster) && length(cluster) == 1 && rows != 1) {
    stop("`cluster` must give the clusters of the rows, not one name: to take the column ",
         cluster, " of the data, write cluster = ~ ", cluster, ".", call. = FALSE)
  }
  if (!is.atomic(cluster) || length(cluster) != rows) {
    stop("`cluster` must have a value for each of the ", rows, " rows of ", what, ", not ",
         describe(cluster), "; or name a column of the data as a formula, such as ",
         "cluster = ~ school.", call. = FALSE)
  }
  if (anyNA(cluster)) {
    stop("`cluster` has missing values in ", sum(is.na(cluster)), " of the ", rows,
         " rows of ", what, ".", call. = FALSE)
  }
  cluster
}

# The clusters as a factor of the levels that occur, as
# droplevels(factor(cluster)) gives them; for whole numbers (and text) by
# matching against the sorted unique values, which spares factor()'s
# conversion of every value to text (a quarter of a second at a million
# rows).
cluster_factor <- function(cluster) {
  whole <- is.integer(cluster) ||
    is.double(cluster) && all(cluster == round(cluster)) && all(abs(cluster) < 2^52)
  if (!whole && !is.character(cluster)) return(droplevels(factor(cluster)))
  levels <- sort(unique(cluster))
  structure(match(cluster, levels), levels = as.character(levels), class = "factor")
}

# The model matrix columns of each term, by the term's label.
term_columns <- function(assign, labels) {
  columns <- split(seq_along(assign), factor(assign, levels = unique(assign)))
  stats::setNames(columns, labels[as.integer(names(columns))])
}

# The clusters of the rows of a fit made from `data`: the one-sided formula
# evaluated in the data, read at the rows the fit kept (by their names).
formula_clusters <- function(fit, cluster, data) {
  values <- cluster_values(cluster, data)
  rows <- match(names(fit$residuals), row.names(data))
  if (anyNA(rows)) {
    stop("`cluster`: the rows of the fit are not rows of its data; give the clusters as a ",
         "vector with a value for each row of the fit.", call. = FALSE)
  }
  fit_clusters(fit, values[rows])
}

# The value of a one-sided formula of one variable, such as ~ school, for
# each row of `data`.
cluster_values <- function(cluster, data) {
  if (length(cluster) != 2 || length(all.vars(cluster)) != 1) {
    stop("`cluster` must be a one-sided formula of one variable, such as ~ school, or a ",
         "vector.", call. = FALSE)
  }
  values <- catch_failure(eval(cluster[[2]], data, environment(cluster)), function(e) {
    stop("`cluster` could not be found in the data of the fit: ", conditionMessage(e),
         call. = FALSE)
  })
  if (!is.atomic(values) || length(values) != nrow(data)) {
    stop("`cluster` must give a value for each of the ", nrow(data), " rows of `data`, not ",
         describe(values), ".", call. = FALSE)
  }
  values
}
