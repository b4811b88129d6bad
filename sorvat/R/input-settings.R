# Input: the settings every method shares (draws, levels, seed, the
# distribution of the draws), choices and flags, how an error names a
# value, and the errors caught on the way. Nothing here draws or estimates,
# so that every bad input is refused before any work.

## step: settings -----------------------------------------------------------

# The settings every method shares (method_settings()), checked before any
# work is done, for covariance type `type`. `distribution` NULL takes the
# draws of the type: a multivariate t for the cluster-robust types, normal
# for the others. `share_comparison` says whether slopes one observation
# decides get intervals under other types beside (NULL: as the option
# users may set says); `normals` is the generator of the draws' normals.
check_settings <- function(settings, type = "normal") {
  distribution <- if (is.null(settings$distribution)) {
    if (estimators[[type]]$clustered) "t" else "normal"
  } else check_choice(settings$distribution, c("normal", "t"), "distribution")
  list(draws = check_draws(settings$draws), level = check_level(settings$level),
       seed = check_seed(settings$seed), distribution = distribution, rng = RNGkind(),
       share_comparison = if (is.null(settings$share_comparison)) {
         check_share_comparison_option()
       } else settings$share_comparison,
       normals = check_normals_option())
}

# The settings of the estimation and the draws that the methods of
# mc_standardized() take by name (each method some of them).
setting_names <- c("draws", "type", "level", "seed", "cluster", "standardize", "distribution",
                   "missing", "auxiliary", "max_iterations", "em_tolerance")

# The arguments of the fit that lm() evaluates in the data: kept as written.
fit_argument_names <- c("weights", "subset", "na.action")

# The settings of a call of `method` (a method of mc_standardized()): the
# values `given` (a named list), the method's defaults for the others, the
# names of those given (`given`: the defaults of the type and of the EM
# settings depend on whether they were) and `share_comparison` (see
# check_settings()).
method_settings <- function(method, given, share_comparison = NULL) {
  formal <- formals(method)
  settings <- lapply(formal[intersect(setting_names, names(formal))], eval,
                     envir = environment(method))
  settings[names(given)] <- given
  c(settings, list(given = names(given), share_comparison = share_comparison))
}

# The settings of a call of a method, from its `call` and its frame `env`.
given_settings <- function(method, call, env) {
  method_settings(method, mget(intersect(setting_names, names(call)), envir = env))
}

# The arguments of the fit as written in `call`.
fit_arguments_of <- function(call) as.list(call)[intersect(fit_argument_names, names(call))]

# The arguments in the `...` of an analysis that draws through the input of
# `method`: `dots` as match.call(expand.dots = FALSE)$... gives them, with
# `...` themselves (first, so that the other arguments match only exactly
# and none of the user's is taken for one of them). The settings are taken
# by value (method_settings(), with `share_comparison`) and, where the
# method takes them, the arguments of the fit as written; any other
# argument is refused as the method refuses it (`what`, see refuse_dots()).
passed_arguments <- function(..., dots, method, what, share_comparison) {
  given <- names(dots)
  if (is.null(given)) given <- rep("", length(dots))
  formal <- names(formals(method))
  settings <- given %in% intersect(setting_names, formal)
  fit <- given %in% intersect(fit_argument_names, formal)
  refuse_dots(dots[!(settings | fit)], what)
  values <- list()
  for (i in which(settings)) values[given[i]] <- list(...elt(i))
  list(settings = method_settings(method, values, share_comparison),
       fit = as.list(dots)[fit])
}

# The covariance type of a data-based fit: as given (when `given`), or the
# default: HC4, and with clusters CR2, or CR1 under missing = "fiml".
# CR2's bias-reduced residuals belong to a least-squares fit of complete
# rows, which the saturated model's scores are not, so it has no analogue
# under missing = "fiml".
check_type <- function(type, given, clusters, missing = "listwise") {
  if (!given) {
    type <- if (is.null(clusters)) "hc4" else if (missing == "fiml") "cr1" else "cr2"
  }
  type <- check_choice(type, names(estimators), "type")
  if (missing == "fiml" && type == "cr2") {
    stop("type = \"cr2\" is not available with missing = \"fiml\": its bias-reduced ",
         "residuals belong to a least-squares fit of complete rows. Use type = \"cr1\" (the ",
         "default with `cluster` under missing = \"fiml\") or \"cr0\".", call. = FALSE)
  }
  type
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

# One of `choices`, as match.arg() takes it (exact, or a unique start, in any
# case; all of them, as a signature lists them, for the first), with an
# error that names the argument; NULL is a choice (and returned) only where
# `or_null`.
check_choice <- function(x, choices, arg, or_null = FALSE) {
  if (or_null && is.null(x)) return(NULL)
  if (identical(x, choices)) return(choices[[1]])
  # case aside, as other packages spell the same choices ("HC3")
  index <- if (is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)) {
    pmatch(tolower(x), tolower(choices))
  } else NA
  if (is.na(index)) {
    stop("`", arg, "` must be ", if (or_null) "NULL or ", "one of ",
         paste0("\"", choices, "\"", collapse = ", "), ", not ", describe(x), ".", call. = FALSE)
  }
  choices[[index]]
}

# Whether a slope that one observation decides gets its intervals under
# HC3 and HC0 beside (see comparison_estimations()):
# options(sorvat.share_comparison), TRUE by default.
check_share_comparison_option <- function() {
  value <- getOption("sorvat.share_comparison", TRUE)
  if (!isTRUE(value) && !isFALSE(value)) {
    stop("options(sorvat.share_comparison) must be TRUE or FALSE, not ", describe(value), ".",
         call. = FALSE)
  }
  value
}

# The generator of the draws' standard normals: options(sorvat.normals),
# "dqrng" by default or "rnorm" (see normal_sources).
check_normals_option <- function() {
  value <- getOption("sorvat.normals", "dqrng")
  if (!(is.character(value) && length(value) == 1 && value %in% names(normal_sources))) {
    stop("options(sorvat.normals) must be \"dqrng\" or \"rnorm\", not ", describe(value), ".",
         call. = FALSE)
  }
  value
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

# A value as an error message names it: itself when it is one atomic value
# (text in quotes), else its class, or a matrix's mode, and its size ("an
# integer of length 31", "a character matrix of 2 x 3"). A factor is named
# as one with its level, which is what it shows in print, not its code.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x) && length(x) == 1) {
    return(paste0("a factor of level \"", as.character(x), "\" (give the value itself, ",
                  "not a factor)"))
  }
  if (is.atomic(x) && length(x) == 1 && is.null(dim(x))) {
    # text in quotes, so that "100" does not read as the number 100
    return(if (is.character(x) && !is.na(x)) paste0("\"", x, "\"") else format(x))
  }
  what <- if (is.matrix(x)) paste(mode(x), "matrix") else class(x)[1]
  size <- if (is.matrix(x)) paste(nrow(x), "x", ncol(x)) else paste("length", length(x))
  paste(if (grepl("^[aeiouAEIOU]", what)) "an" else "a", what, "of", size)
}

quote_names <- function(x) paste0("`", x, "`", collapse = ", ")

# A count with its noun in the number it takes: "1 cluster", "3 clusters".
counted <- function(n, noun, plural = paste0(noun, "s")) {
  paste(count_text(n), if (n == 1) noun else plural)
}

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
                     "missing", "auxiliary", "max_iterations", "em_tolerance", "group",
                     "reference")
  known <- given[given %in% other_methods]
  unknown <- setdiff(given, known)
  if (length(unknown) > 0) {
    stop("unknown argument", if (length(unknown) > 1) "s", " ", quote_names(unknown),
         " to mc_standardized() for ", what, ".", call. = FALSE)
  }
  stop(quote_names(known), if (length(known) > 1) " do" else " does", " not apply to ", what,
       ".", call. = FALSE)
}

## step: the settings of missing values -------------------------------------

# mc_moderation() standardizes the variables before it forms the product
# (the refit), which missing = "fiml" cannot do, so it is refused there in
# words of that function rather than of an argument it sets itself.
refuse_moderation_fiml <- function(missing) {
  if (is.null(missing) || check_choice(missing, c("listwise", "fiml"), "missing") != "fiml") {
    return(invisible())
  }
  stop("mc_moderation() does not take missing = \"fiml\": its simple slopes standardize x and ",
       "z before forming their product, and the saturated model of missing = \"fiml\" has no ",
       "product of standardized variables. Leave out `missing`: the fit's complete rows are ",
       "then used.",
       call. = FALSE)
}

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

# The settings of the EM iterations of missing = "fiml": the most
# iterations and the tolerance at which they stop (the largest change of a
# mean or covariance on the scale of the variables). Given with
# missing = "listwise", they are refused as not applying.
check_em_settings <- function(missing, max_iterations, em_tolerance, given) {
  if (missing == "listwise" && given) {
    stop("`max_iterations` and `em_tolerance` set the EM iterations of missing = \"fiml\"; ",
         "give missing = \"fiml\" with them, or leave them out.", call. = FALSE)
  }
  if (!is_whole_number(max_iterations) || max_iterations < 1 || max_iterations > 1e7) {
    stop("`max_iterations` must be a whole number from 1 to 1e7, not ",
         describe(max_iterations), ".", call. = FALSE)
  }
  if (!is.numeric(em_tolerance) || length(em_tolerance) != 1 ||
      !isTRUE(em_tolerance >= 1e-15 && em_tolerance <= 0.1)) {
    stop("`em_tolerance` must be a number from 1e-15 to 0.1, not ", describe(em_tolerance), ".",
         call. = FALSE)
  }
  list(max_iterations = as.integer(max_iterations), tolerance = as.numeric(em_tolerance))
}

## step: errors caught on the way ------------------------------------------

# A step that may fail is wrapped so that its failure gets a message the
# user can act on, but R's own ends of a call pass through unchanged. An
# interrupt is not an error and passes anyway; a time limit of
# setTimeLimit() is an error, which a handler of errors would take for a
# failure of the step and rename.

# tryCatch(expr, error = handler), except that the error of a time limit is
# signalled again as it came.
catch_failure <- function(expr, handler) {
  tryCatch(expr, error = function(e) {
    if (is_time_limit(e)) stop(e)
    handler(e)
  })
}

# Whether `e` is the error with which R ends a call past a time limit (in
# the session's language).
is_time_limit <- function(e) {
  conditionMessage(e) %in% gettext(c("reached elapsed time limit", "reached CPU time limit",
                                     "reached session elapsed time limit",
                                     "reached session CPU time limit"), domain = "R")
}
