# Input: every check of the user's input, and the plain data an estimation
# is made from. An lm fit (the formula method fits one on the way) becomes
# the observations of (y, x1, ..., xk) with their weights, clusters, terms
# and names; a covariance matrix becomes a checked matrix with the outcome
# first. Nothing here draws or estimates, so that every bad input is refused
# before any work, and the cost of a call is judged from its sizes alone.

## step: settings -----------------------------------------------------------

# The settings every method shares, checked before any work is done.
# `distribution` NULL takes the draws of the type: a multivariate t for the
# cluster-robust types, normal for the others.
check_settings <- function(draws, level, seed, distribution = NULL, type = "normal") {
  distribution <- if (is.null(distribution)) {
    if (estimators[[type]]$clustered) "t" else "normal"
  } else check_choice(distribution, c("normal", "t"), "distribution")
  list(draws = check_draws(draws), level = check_level(level), seed = check_seed(seed),
       distribution = distribution, rng = RNGkind())
}

check_draws <- function(draws) {
  if (!is_whole_number(draws) || draws < 1 || draws > .Machine$integer.max) {
    stop("`draws` must be a positive whole number below 2^31, not ", describe(draws), ".",
         call. = FALSE)
  }
  as.integer(draws)
}

# Confidence levels (one when `several` is FALSE) strictly between 0 and 1,
# each with tails that some number of draws can fill: a bound needs 10 draws
# in its tail, and there are at most 2^31 - 1 draws.
check_level <- function(level, arg = "level", several = TRUE) {
  if (!is.numeric(level) || length(level) == 0 || (!several && length(level) != 1) ||
      anyNA(level) || any(level <= 0 | level >= 1)) {
    stop("`", arg, "` must ", if (several) "hold confidence levels" else "be a single number",
         " strictly between 0 and 1, not ",
         if (is.numeric(level) && length(level) > 0) paste(format(level), collapse = ", ") else
           describe(level), ".", call. = FALSE)
  }
  beyond <- (1 - level) / 2 * .Machine$integer.max < 10
  if (any(beyond)) {
    stop("`", arg, "` = ", format(level[beyond][1], digits = 15), " leaves a share of ",
         format((1 - level[beyond][1]) / 2, digits = 3), " of the draws in each tail, which ",
         "no number of draws (at most 2^31 - 1) fills with the 10 that a bound needs; use ",
         "levels of at most 0.99999999.", call. = FALSE)
  }
  unique(as.numeric(level))
}

check_seed <- function(seed) {
  if (!is.null(seed) && !(is_whole_number(seed) && abs(seed) <= .Machine$integer.max)) {
    stop("`seed` must be NULL or a whole number between -2147483647 and 2147483647, not ",
         describe(seed), ".", call. = FALSE)
  }
  if (is.null(seed)) NULL else as.integer(seed)
}

is_whole_number <- function(x) {
  is.numeric(x) && length(x) == 1 && is.finite(x) && x == round(x)
}

# One of `choices`, as match.arg() takes it (exact, or a unique start; all of
# them, as a signature lists them, for the first), with an error that names
# the argument; NULL is not a choice.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[[1]])
  index <- if (is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)) {
    pmatch(x, choices)
  } else NA
  if (is.na(index)) {
    stop("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ", not ",
         if (is.character(x) && length(x) == 1) paste0("\"", x, "\"") else describe(x), ".",
         call. = FALSE)
  }
  choices[[index]]
}

check_digits <- function(digits) {
  if (!is_whole_number(digits) || digits < 1 || digits > 15) {
    stop("`digits` must be a whole number from 1 to 15, not ", describe(digits), ".",
         call. = FALSE)
  }
  as.integer(digits)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop("`", arg, "` must be TRUE or FALSE, not ", describe(x), ".", call. = FALSE)
  }
}

# A value as an error message names it: itself when it is one atomic value,
# else its class and length ("an integer of length 31").
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1) return(format(x))
  class <- class(x)[1]
  paste(if (grepl("^[aeiouAEIOU]", class)) "an" else "a", class, "of length", length(x))
}

quote_names <- function(x) paste0("`", x, "`", collapse = ", ")

# Arguments that reached `...` of a method are either unknown or belong to
# another method: say which, instead of ignoring them.
refuse_dots <- function(dots, what) {
  if (length(dots) == 0) return(invisible())
  given <- names(dots)
  if (is.null(given) || any(given == "")) {
    stop("mc_standardized() got an unnamed argument it cannot place for ", what,
         "; name every argument after the first.", call. = FALSE)
  }
  other_methods <- c("n", "outcome", "formula", "data", "weights", "subset", "na.action",
                     "cluster", "standardize", "draws", "type", "level", "seed", "distribution",
                     "missing", "auxiliary")
  known <- given[given %in% other_methods]
  unknown <- setdiff(given, known)
  if (length(unknown) > 0) {
    stop("unknown argument", if (length(unknown) > 1) "s", " ", quote_names(unknown),
         " to mc_standardized() for ", what, ".", call. = FALSE)
  }
  stop(quote_names(known), if (length(known) > 1) " do" else " does", " not apply to ", what,
       ".", call. = FALSE)
}

## step: the cost of a call -------------------------------------------------

# Refuses, before any estimation, a call whose work would not fit in the
# memory this machine has free or would take longer than
# getOption("sorvat.max_seconds", 600): omega and the matrices around it are
# q x q with q = (k + 1)(k + 2) / 2, their products take of order q^3
# operations, the rows' influence n q, and the kept draws with the copies
# made on the way about 2.5 times their size at the peak. The speed of this
# machine's BLAS is measured (in a fraction of a second) only when the call
# is large enough for it to matter.
check_cost <- function(k, rows, draws) {
  cost <- call_cost(k, rows, draws)
  # below 256 MiB there is no need to ask the system
  available <- if (cost$bytes > 2^28) available_memory() else NA
  if (!is.na(available) && cost$bytes > available) refuse_memory(cost, k, rows, draws, available)
  limit <- getOption("sorvat.max_seconds", 600)
  if (cost$flops > 1e10) {
    rate <- blas_rate()
    seconds <- cost$flops / rate
    if (seconds > limit) {
      fitting <- largest_k(function(j) call_cost(j, rows, draws)$flops / rate <= limit, k)
      stop("k = ", k, " regressors would take about ", format(seconds / 60, digits = 2),
           " minutes (the sampling covariance has ", format(cost$q, big.mark = ","), " rows, ",
           "and its products take of order q^3 operations), beyond the limit of ",
           format(limit), " seconds set by options(sorvat.max_seconds); at most ",
           fitting, " regressors fit in that time on this machine.", call. = FALSE)
    }
  }
}

# The memory refusal names what does not fit: the draws, when fewer would
# do, else the number of regressors.
refuse_memory <- function(cost, k, rows, draws, available) {
  if (cost$fixed_bytes < available) {
    stop("`draws` = ", format(draws, big.mark = ","), " needs about ",
         format(cost$bytes / 2^30, digits = 3), " GiB of memory for ", k, " regressor",
         if (k > 1) "s", ", and this process has about ", format(available / 2^30, digits = 3),
         " GiB free; ask for at most ",
         format(floor(draws * (available - cost$fixed_bytes) / (cost$bytes - cost$fixed_bytes)),
                big.mark = ","), " draws.", call. = FALSE)
  }
  stop("k = ", k, " regressors need about ", format(cost$fixed_bytes / 2^30, digits = 3),
       " GiB of memory before any draw (the sampling covariance has ",
       format(cost$q, big.mark = ","), " rows), and this process has about ",
       format(available / 2^30, digits = 3), " GiB free; at most ",
       largest_k(function(j) call_cost(j, rows, draws)$fixed_bytes <= available, k),
       " regressors fit.", call. = FALSE)
}

# The largest number of regressors below k for which `fits` holds.
largest_k <- function(fits, k) {
  fitting <- Filter(fits, seq_len(max(1, k - 1)))
  if (length(fitting) == 0) 0 else max(fitting)
}

# Bytes and floating-point operations of a call with k regressors, `rows`
# observations (0 for a covariance matrix) and `draws` draws.
call_cost <- function(k, rows, draws) {
  q <- (k + 1) * (k + 2) / 2
  fixed <- 8 * (8 * q^2 + 3 * rows * (q + k))
  list(q = q, fixed_bytes = fixed, bytes = fixed + 2.5 * 8 * draws * (q + 3 * k + 1),
       flops = 2 * rows * q^2 + 7 * q^3 + 2 * draws * (q^2 + k^3))
}

# Floating-point operations per second of this machine's matrix products,
# measured once per session.
blas_rate <- function() {
  if (is.null(cost_cache$rate)) {
    A <- matrix(stats::runif(400^2), 400)
    seconds <- system.time(for (i in 1:3) A %*% A)[["elapsed"]]
    cost_cache$rate <- 3 * 2 * 400^3 / max(seconds, 1e-3)
  }
  cost_cache$rate
}
cost_cache <- new.env(parent = emptyenv())

# The memory this process can have without swapping, in bytes: what the
# system has available, and no more than the headroom of the process's
# control group where one limits it (a container, say); NA where the system
# does not say (outside Linux).
available_memory <- function() min(system_available_memory(), control_group_headroom())

system_available_memory <- function() {
  info <- read_lines_quietly("/proc/meminfo")
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# The limit of the memory control group less what it uses, in its version 2
# or version 1 layout; Inf without a limit.
control_group_headroom <- function() {
  for (files in list(c("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                     c("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                       "/sys/fs/cgroup/memory/memory.usage_in_bytes"))) {
    limit <- suppressWarnings(as.numeric(read_lines_quietly(files[1])[1]))
    used <- suppressWarnings(as.numeric(read_lines_quietly(files[2])[1]))
    # version 1 writes "no limit" as a number near 2^63
    if (isTRUE(limit < 2^60) && isTRUE(used >= 0)) return(max(0, limit - used))
  }
  Inf
}

read_lines_quietly <- function(path) {
  if (!file.exists(path)) return(character(0))
  tryCatch(readLines(path, warn = FALSE), error = function(e) character(0))
}

# A count in full digits, also beyond the integer range (n = 1e10).
count_text <- function(x) format(x, scientific = FALSE, trim = TRUE)

## step: a formula ---------------------------------------------------------

# A formula with an outcome that is a number: a one-sided formula has none,
# and a factor is not one.
check_formula_outcome <- function(formula, data) {
  if (length(formula) != 3) {
    stop("`object` must be a two-sided formula, outcome ~ regressors; ",
         deparse(formula, width.cutoff = 500L)[1], " has no outcome.", call. = FALSE)
  }
  outcome <- tryCatch(eval(formula[[2]], data, environment(formula)), error = function(e) NULL)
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
# otherwise fail deep inside it: the outcome must have been numeric; the
# weights finite, non-negative and not all zero; the outcome is fitted
# values plus residuals, so both must be there; and the coefficients finite
# where they are not NA (aliased). (A factor outcome leaves fitted values
# that are NA, so it is looked at first.)
check_fit_parts <- function(fit) {
  classes <- attr(fit$terms, "dataClasses")
  if (isTRUE(attr(fit$terms, "response") == 1) && length(classes) > 0) {
    refuse_non_numeric_outcome(classes[[1]], names(classes)[1])
  }
  fit_weights(fit)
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
# regressors are its rows divided by sqrt(w), and the leverages are those of
# the weighted fit. `cluster`, when given, holds a value for each row of the
# fit. With standardize = "refit", also the layout of the refitted columns.
regression_data <- function(fit, cluster = NULL, standardize = "columns") {
  check_fit_parts(fit)
  refuse_unsupported_fit(fit)
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (is.null(fit$qr)) refuse("holds no QR decomposition; refit it with `qr = TRUE`.")
  weights <- fit_weights(fit)
  rows <- if (is.null(weights)) rep(TRUE, length(fit$residuals)) else weights > 0
  refuse_aliased(fit, sum(rows), !is.null(weights))
  q <- qr.Q(fit$qr)
  x <- qr.X(fit$qr)
  if (!is.null(weights)) x <- x / sqrt(weights[rows])
  keep <- colnames(x) != "(Intercept)"
  if (!any(keep)) refuse("has no regressors.")
  z <- cbind((fit$fitted.values + fit$residuals)[rows], x[, keep, drop = FALSE])
  colnames(z) <- gsub("`", "", c(deparse(stats::formula(fit)[[2]], width.cutoff = 500L)[1],
                                 colnames(x)[keep]))
  if (!all(is.finite(z))) refuse("has non-finite values in its data.")
  k <- ncol(z) - 1
  if (nrow(z) <= k + 1) {
    refuse("has ", nrow(z), " observations for ", k, " regressors; at least k + 2 = ", k + 2,
           " are needed.")
  }
  labels <- attr(stats::terms(fit), "term.labels")
  w <- if (!is.null(weights)) weights[rows] / mean(weights[rows])
  list(z = unname(z), names = colnames(z), h = rowSums(q^2), q = q, w = w,
       x = unname(x[, , drop = FALSE]), standardize = standardize,
       refit = if (standardize == "refit") refit_layout(fit, rows, unname(z[, -1, drop = FALSE])),
       cluster = if (!is.null(cluster)) droplevels(factor(cluster[rows])),
       terms = term_columns(fit$assign[keep], gsub("`", "", labels)),
       na_dropped = length(fit$na.action))
}

# Fits of other kinds than ordinary least squares with an intercept.
refuse_unsupported_fit <- function(fit) {
  refuse <- function(...) stop("`object` ", ..., call. = FALSE)
  if (inherits(fit, "glm")) refuse("is a glm fit; only ordinary least squares is supported.")
  if (inherits(fit, "mlm")) refuse("has a multivariate response; fit one outcome at a time.")
  if (!is.null(fit$offset)) refuse("has an offset; fits with offsets are not supported.")
  if (attr(stats::terms(fit), "intercept") != 1) {
    refuse("has no intercept; standardized statistics need a model with one.")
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
    data <- tryCatch(eval(fit$call$data, environment(stats::formula(fit))),
                     error = function(e) NULL)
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
  values <- tryCatch(eval(cluster[[2]], data, environment(cluster)), error = function(e) {
    stop("`cluster` could not be found in the data of the fit: ", conditionMessage(e),
         call. = FALSE)
  })
  if (!is.atomic(values) || length(values) != nrow(data)) {
    stop("`cluster` must give a value for each of the ", nrow(data), " rows of `data`, not ",
         describe(values), ".", call. = FALSE)
  }
  values
}

## step: missing values by maximum likelihood ------------------------------

# The settings of missing = "fiml" that do not apply to it: weights (the
# saturated model is fitted to unweighted rows), standardize = "refit" (it
# needs the means and third moments of the refitted columns, which the
# saturated model does not carry), and auxiliary variables without it.
check_missing_settings <- function(missing, auxiliary, weighted, standardize) {
  if (missing == "listwise") {
    if (!is.null(auxiliary)) {
      stop("`auxiliary` variables enter the saturated model of missing = \"fiml\"; give ",
           "missing = \"fiml\" with them, or leave them out.", call. = FALSE)
    }
    return(invisible())
  }
  if (weighted) {
    stop("`weights` are not available with missing = \"fiml\": the saturated model is ",
         "fitted to unweighted rows. Drop the weights, or impute the data several times ",
         "(with mice, say) and give mc_standardized() the weighted fits on the imputations.",
         call. = FALSE)
  }
  if (standardize == "refit") {
    stop("standardize = \"refit\" is not available with missing = \"fiml\"; use ",
         "standardize = \"columns\", or impute the data several times (with mice, say) and ",
         "give mc_standardized() the fits on the imputations.", call. = FALSE)
  }
  if (!is.null(auxiliary) && !(inherits(auxiliary, "formula") && length(auxiliary) == 2)) {
    stop("`auxiliary` must be NULL or a one-sided formula of variables of the data, such as ",
         "~ z1 + z2; not ", describe(auxiliary), ".", call. = FALSE)
  }
}

# The covariance type under missing = "fiml": as given, or the default
# (HC4, CR1 with clusters). CR2's bias-reduced residuals belong to a
# least-squares fit of complete rows, which the saturated model's scores
# are not, so it has no analogue here.
fiml_type <- function(type, clusters) {
  if (is.null(type)) type <- if (is.null(clusters)) "hc4" else "cr1"
  type <- check_choice(type, names(estimators), "type")
  if (type == "cr2") {
    stop("type = \"cr2\" is not available with missing = \"fiml\": its bias-reduced ",
         "residuals belong to a least-squares fit of complete rows. Use type = \"cr1\" (the ",
         "default with `cluster` under missing = \"fiml\") or \"cr0\".", call. = FALSE)
  }
  type
}

# The model frame of `formula` in `data` (NULL: the formula's environment)
# at the rows `subset` selects, with the rows that have missing values kept.
fiml_frame <- function(formula, data, subset, env) {
  frame_call <- as.call(c(list(quote(stats::model.frame), formula = formula),
                          if (!is.null(data)) list(data = data),
                          if (!is.null(subset)) list(subset = subset),
                          list(na.action = quote(stats::na.pass), drop.unused.levels = TRUE)))
  tryCatch(eval(frame_call, env), error = function(e) {
    stop("the model frame with its missing values could not be built: ", conditionMessage(e),
         call. = FALSE)
  })
}

# The full data of an lm fit, rows with missing values included: its `data`
# evaluated in the environment of its formula (or, without `data`, the
# variables of that environment), at the rows of its `subset`. They must
# still be the data it was fitted to: as many complete rows as it has.
fit_frame <- function(fit) {
  refuse_unsupported_fit(fit)
  env <- environment(stats::formula(fit))
  given <- fit$call$data
  data <- if (!is.null(given)) tryCatch(eval(given, env), error = function(e) NULL)
  if (!is.null(given) && !is.data.frame(data)) {
    stop("missing = \"fiml\" needs the full data of the fit, rows with missing values ",
         "included, and its `data` (", deparse(given, width.cutoff = 500L)[1], ") could not ",
         "be found as a data frame from the environment of its formula; call ",
         "mc_standardized(formula, data = ..., missing = \"fiml\") with the data instead.",
         call. = FALSE)
  }
  frame <- fiml_frame(stats::formula(fit), data, fit$call$subset, env)
  complete <- sum(stats::complete.cases(frame))
  if (complete != length(fit$residuals)) {
    stop("the data found for the fit have ", complete, " complete rows where the fit has ",
         length(fit$residuals), ": they changed after it was fitted; fit it again, or call ",
         "mc_standardized(formula, data = ..., missing = \"fiml\").", call. = FALSE)
  }
  list(frame = frame, data = data)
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
fiml_regression_data <- function(frame, data, cluster, auxiliary) {
  terms <- attr(frame, "terms")
  if (attr(terms, "intercept") != 1) {
    stop("`object` has no intercept; standardized statistics need a model with one.",
         call. = FALSE)
  }
  if (!is.null(stats::model.offset(frame))) {
    stop("`object` has an offset; fits with offsets are not supported.", call. = FALSE)
  }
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
  if (any(is.infinite(all))) stop("the data have values that are not finite.", call. = FALSE)
  used <- rowSums(!is.na(z)) > 0
  k <- ncol(z) - 1
  if (sum(used) <= k + 1) {
    stop("the data have ", sum(used), " rows with an observed value for ", k, " regressors; ",
         "at least k + 2 = ", k + 2, " are needed.", call. = FALSE)
  }
  list(fiml = TRUE, z = all[used, , drop = FALSE], names = names, auxiliary = colnames(aux),
       terms = term_columns(assign[keep], gsub("`", "", attr(terms, "term.labels"))),
       cluster = if (!is.null(cluster)) droplevels(factor(cluster[used])),
       na_dropped = sum(!used), patterns = nrow(unique(is.na(z[used, , drop = FALSE]))))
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
  frame <- tryCatch(stats::model.frame(auxiliary, data = data, na.action = stats::na.pass),
                    error = function(e) {
    stop("`auxiliary` could not be found in the data: ", conditionMessage(e), call. = FALSE)
  })
  refuse_missing_factors(frame, names(frame))
  x <- stats::model.matrix(stats::terms(frame), frame)
  x <- x[match(rows, row.names(frame)), colnames(x) != "(Intercept)", drop = FALSE]
  colnames(x) <- gsub("`", "", colnames(x))
  repeated <- intersect(colnames(x), analysis_names)
  if (length(repeated) > 0) {
    stop("`auxiliary`: ", quote_names(repeated), " already enter", if (length(repeated) == 1)
      "s", " the model; auxiliary variables are those outside it.", call. = FALSE)
  }
  x
}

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
      inherits(tryCatch(chol(S / outer(scales, scales)), error = identity), "error")) {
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

# The standard deviations of the columns. The largest magnitude is divided
# out first, so that data near the limits of double precision (values of
# 1e150, say) neither overflow nor underflow on the way. With weights (of
# mean 1) they are the weighted standard deviations.
column_scales <- function(z, names, w = NULL) {
  largest <- apply(abs(z), 2, max)
  scaled <- sweep(z, 2, largest, "/")
  sds <- if (is.null(w)) apply(scaled, 2, stats::sd) else sqrt(diag(weighted_covariance(scaled, w)))
  constant <- !(sds > 0)
  if (any(constant)) {
    stop("the data have no variance in ", quote_names(names[constant]), ".", call. = FALSE)
  }
  largest * sds
}

# The weighted covariance matrix of the rows of `z` with weights `w` of mean
# 1: sum of w_i (z_i - zbar_w)(z_i - zbar_w)' / (n - 1), about the weighted
# means; with equal weights the sample covariance matrix.
weighted_covariance <- function(z, w) {
  centred <- sweep(z, 2, colSums(z * w) / nrow(z))
  crossprod(centred * sqrt(w)) / (nrow(z) - 1)
}
