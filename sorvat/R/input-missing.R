# Input: the data of a fit with missing values, for maximum likelihood:
# the model frame with its missing values kept, clusters and auxiliary
# variables.

## step: missing values by maximum likelihood ------------------------------

# The model frame of `formula` in `data` (NULL: the formula's environment)
# at the rows `subset` selects, with the rows that have missing values kept.
fiml_frame <- function(formula, data, subset, env) {
  frame_call <- as.call(c(list(quote(stats::model.frame), formula = formula),
                          if (!is.null(data)) list(data = data),
                          if (!is.null(subset)) list(subset = subset),
                          list(na.action = quote(stats::na.pass), drop.unused.levels = TRUE)))
  catch_failure(eval(frame_call, env), function(e) {
    stop("the model frame with its missing values could not be built: ", conditionMessage(e),
         call. = FALSE)
  })
}

# The full data of an lm fit, rows with missing values included: its `data`
# evaluated in the environment of its formula (or, without `data`, the
# variables of that environment), at the rows of its `subset`. They must
# still be the data it was fitted to: their complete rows must hold the
# values of the fit's model frame.
fit_frame <- function(fit) {
  refuse_unsupported_fit(fit)
  env <- environment(stats::formula(fit))
  given <- fit$call$data
  data <- if (!is.null(given)) catch_failure(eval(given, env), function(e) NULL)
  if (!is.null(given) && !is.data.frame(data)) {
    stop("missing = \"fiml\" needs the full data of the fit, rows with missing values ",
         "included, and its `data` (", deparse(given, width.cutoff = 500L)[1], ") could not ",
         "be found as a data frame from the environment of its formula; call ",
         "mc_standardized(formula, data = ..., missing = \"fiml\") with the data instead.",
         call. = FALSE)
  }
  frame <- fiml_frame(stats::formula(fit), data, fit$call$subset, env)
  complete <- stats::complete.cases(frame)
  if (sum(complete) != length(fit$residuals)) {
    stop("the data found for the fit have ", sum(complete), " complete rows where the fit has ",
         length(fit$residuals), ": they changed after it was fitted; fit it again, or call ",
         "mc_standardized(formula, data = ..., missing = \"fiml\").", call. = FALSE)
  }
  refuse_changed_values(frame[complete, , drop = FALSE], fit$model)
  list(frame = frame, data = data)
}

# The complete rows of the data found for a fit against the fit's own model
# frame (kept by lm() unless `model = FALSE`): every variable must hold the
# same values in the same rows, else the data changed after the fit.
refuse_changed_values <- function(complete, fitted) {
  if (is.null(fitted)) return(invisible())
  if (!identical(row.names(complete), row.names(fitted))) {
    stop("the data found for the fit are not those it was fitted to: their complete rows are ",
         "not the rows of the fit (other rows, or in another order). Fit it again on the data ",
         "as they are, or call mc_standardized(formula, data = ..., missing = \"fiml\").",
         call. = FALSE)
  }
  same <- function(a, b) {
    if (is.factor(a) || is.character(a) || is.factor(b) || is.character(b)) {
      return(identical(as.character(a), as.character(b)))
    }
    length(a) == length(b) && isTRUE(all(as.numeric(a) == as.numeric(b)))
  }
  changed <- names(fitted)[!vapply(names(fitted), function(v) {
    !is.null(complete[[v]]) && same(complete[[v]], fitted[[v]])
  }, logical(1))]
  if (length(changed) > 0) {
    stop("the data found for the fit are not those it was fitted to: ", quote_names(changed),
         " changed after it was fitted. Fit it again on the data as they are, or call ",
         "mc_standardized(formula, data = ..., missing = \"fiml\").", call. = FALSE)
  }
}

# The clusters of the rows of a model frame with missing values kept: a
# one-sided formula evaluated in `data`, or a vector with a value for each
# row of the frame.
frame_clusters <- function(cluster, data, frame) {
  if (is.null(cluster)) return(NULL)
  what <- "the data (rows with missing values included)"
  if (!inherits(cluster, "formula")) return(check_cluster_vector(cluster, nrow(frame), what))
  if (!is.data.frame(data)) {
    stop("`cluster` as a formula needs the data of the model as a data frame; give the ",
         "clusters as a vector with a value for each row of the data.", call. = FALSE)
  }
  values <- cluster_values(cluster, data)
  check_cluster_vector(values[match(row.names(frame), row.names(data))], nrow(frame), what)
}

# The observations of (y, x1, ..., xk) with their missing values, from a
# model frame that kept them, followed by the auxiliary variables' columns:
# the outcome and the regressor columns of the model matrix (a factor
# without missing values gives its dummy columns). Rows in which every
# analysis variable is missing are dropped and counted.
fiml_regression_data <- function(frame, data, cluster, auxiliary, em) {
  terms <- attr(frame, "terms")
  refuse_unsupported_model(terms, stats::model.offset(frame))
  response <- stats::model.response(frame)
  refuse_non_numeric_outcome(if (is.factor(response)) "factor" else if (is.character(response))
    "character", names(frame)[1])
  refuse_missing_factors(frame, names(frame)[-1])
  x <- stats::model.matrix(terms, frame)
  assign <- attr(x, "assign")
  keep <- colnames(x) != "(Intercept)"
  if (!any(keep)) stop("`object` has no regressors.", call. = FALSE)
  refuse_tied_incomplete_columns(frame, terms, assign)
  z <- cbind(as.numeric(response), x[, keep, drop = FALSE])
  names <- gsub("`", "", c(names(frame)[1], colnames(x)[keep]))
  aux <- auxiliary_columns(auxiliary, data, row.names(frame), names)
  all <- unname(cbind(z, aux))
  refuse_infinite_cells(all, c(names, colnames(aux)), row.names(frame))
  used <- rowSums(!is.na(z)) > 0
  all <- all[used, , drop = FALSE]
  missing <- is.na(all)
  refuse_constant_outcome(all[, 1], names[1])
  refuse_degenerate_columns(all, c(names, colnames(aux)))
  k <- ncol(z) - 1
  if (sum(used) <= k + 1) {
    stop("the data have ", sum(used), " rows with an observed value for ", k, " regressors; ",
         "at least k + 2 = ", k + 2, " are needed.", call. = FALSE)
  }
  refuse_perfect_complete_fit(all[, seq_len(k + 1), drop = FALSE], names[1])
  new_input("missing", z = all, names = names, auxiliary = colnames(aux),
       em = em,
       terms = term_columns(assign[keep], gsub("`", "", attr(terms, "term.labels"))),
       cluster = if (!is.null(cluster)) cluster_factor(cluster[used]),
       na_dropped = sum(!used),
       patterns = pattern_count(missing[, seq_len(ncol(z)), drop = FALSE]),
       saturated_patterns = pattern_count(missing))
}

# The outcome an exact linear function of the regressors in the rows that
# observe them all (more than k + 1 of them): the saturated model then has
# no residual variance either, whatever the incomplete rows hold.
refuse_perfect_complete_fit <- function(z, name) {
  complete <- !rowSums(is.na(z))
  if (sum(complete) <= ncol(z)) return(invisible())
  y <- z[complete, 1]
  fit <- stats::lm.fit(cbind(1, z[complete, -1, drop = FALSE]), y)
  if (fit$rank < ncol(z)) return(invisible())
  refuse_perfect_fit(fit, y, name = name)
}

# Inf or -Inf in a cell of the data (NaN and NA are missing values): named
# by variable and row, since a value of the data, not an argument, is wrong.
refuse_infinite_cells <- function(z, names, rows) {
  cells <- which(is.infinite(z), arr.ind = TRUE)
  if (nrow(cells) == 0) return(invisible())
  first <- cells[1, ]
  stop("`", names[first[2]], "` is ", format(z[first[1], first[2]]), " in row ", rows[first[1]],
       if (nrow(cells) > 1) paste0(" (and ", nrow(cells) - 1, " more cell",
                                   if (nrow(cells) > 2) "s", " are infinite)"),
       "; missing = \"fiml\" takes NA for a missing value and needs every observed value ",
       "finite. Set the cell to NA if the value is missing, or correct it.", call. = FALSE)
}

# The number of distinct rows of a logical matrix (the patterns of missing
# values): each row read as a binary number where that is exact, without
# the text that unique() of a matrix makes of every row.
pattern_count <- function(missing) {
  if (ncol(missing) > 50) return(nrow(unique(missing)))
  length(unique(drop(missing %*% 2^(seq_len(ncol(missing)) - 1))))
}

# Every variable of the saturated model needs three observed values and two
# different ones among the rows used: a constant, or one seen once or
# twice, leaves its variance or its covariances unidentified.
refuse_degenerate_columns <- function(z, names) {
  observed <- colSums(!is.na(z))
  constant <- vapply(seq_len(ncol(z)), function(j) {
    observed[j] > 0 && diff(range(z[, j], na.rm = TRUE)) == 0
  }, logical(1))
  few <- observed < 3
  if (!any(few | constant)) return(invisible())
  j <- which(few | constant)[1]
  stop("missing = \"fiml\" needs three or more observed values, not all the same, of every ",
       "variable of the model (auxiliaries included), among the ", nrow(z), " rows used; `", names[j], "` has ",
       if (few[j]) paste(observed[j], "observed", if (observed[j] == 1) "value" else "values")
       else "the same value in every row that observes it",
       ". Leave it out of the model", if (few[j]) " (or `auxiliary`)", ".", call. = FALSE)
}

# Under missing = "fiml" each column of the model matrix is a variable of
# the saturated normal model, free of the others. A variable with missing
# values that enters two columns (an interaction, or a power beside it) ties
# them to each other where its value is missing, which that model cannot
# respect, so such models are refused.
refuse_tied_incomplete_columns <- function(frame, terms, assign) {
  factors <- attr(terms, "factors")
  variables <- rownames(factors)
  incomplete <- variables[vapply(variables, function(v) anyNA(frame[[v]]), logical(1))]
  sources <- lapply(variables, function(v) all.vars(str2lang(v)))
  for (source in unique(unlist(sources[variables %in% incomplete]))) {
    uses <- vapply(sources, function(s) source %in% s, logical(1))
    in_terms <- which(colSums(factors[uses, , drop = FALSE] > 0) > 0)
    columns <- sum(assign %in% in_terms)
    if (columns > 1) {
      stop("missing = \"fiml\" models each column of the model matrix as a variable of its ",
           "own, and `", source, "` has missing values and enters ", columns, " columns (",
           "an interaction or a function of it beside it), which are tied to each other. ",
           "Leave out the interaction or function, or impute the data several times (with ",
           "mice, say) and give mc_standardized() the fits on the imputations.",
           call. = FALSE)
    }
  }
}

# The numeric columns of the auxiliary variables (a factor without missing
# values gives its dummy columns) at the rows `rows` of the data.
auxiliary_columns <- function(auxiliary, data, rows, analysis_names) {
  if (is.null(auxiliary)) return(NULL)
  frame <- catch_failure(stats::model.frame(auxiliary, data = data, na.action = stats::na.pass),
                         function(e) {
    stop("`auxiliary` could not be found in the data: ", conditionMessage(e), call. = FALSE)
  })
  refuse_missing_factors(frame, names(frame))
  x <- stats::model.matrix(stats::terms(frame), frame)
  # the rows of the model, where the frames differ
  order <- if (identical(rows, row.names(frame))) seq_len(nrow(x)) else match(rows, row.names(frame))
  x <- x[order, colnames(x) != "(Intercept)", drop = FALSE]
  colnames(x) <- gsub("`", "", colnames(x))
  repeated <- intersect(colnames(x), analysis_names)
  if (length(repeated) > 0) {
    stop("`auxiliary`: ", quote_names(repeated), " already enter", if (length(repeated) == 1)
      "s", " the model; auxiliary variables are those outside it.", call. = FALSE)
  }
  x
}
