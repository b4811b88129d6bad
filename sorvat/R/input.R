# Input: the typed object that every method's checked input becomes, and
# that the estimation is made from. Its kind says what it holds:
#   "lm"          the observations of an lm fit (the formula method fits one
#                 on the way): regression_data();
#   "missing"     the observations of a model with their missing values,
#                 for missing = "fiml": fiml_regression_data();
#   "matrix"      a covariance or correlation matrix, outcome first, with its
#                 sample size `n`;
#   "imputations" the fits of multiple imputations with the "lm" input of
#                 each and their variables' SDs: pooled_input().
# It is built once, by new_input(), and never changed afterwards.

## step: the object ---------------------------------------------------------

# `kind` is a name of `input_kinds`; `...` its fields.
new_input <- function(kind, ...) {
  validate_input(structure(list(kind = kind, ...), class = "sorvat_input"))
}

validate_input <- function(input) {
  kind <- input_kinds[[input$kind]]
  stopifnot(!is.null(kind), all(kind$fields %in% names(input)), kind$valid(input))
  input
}

# What a call asks of the stage: the checked input (see new_input()), the
# covariance type and the settings (check_settings()). Every method of
# mc_standardized() makes one, and so does every analysis that draws
# through a method's input (mc_paths(), mc_moderation()).
new_request <- function(input, type, settings) {
  stopifnot(inherits(input, "sorvat_input"), type %in% names(estimators),
            isTRUE(settings$share_comparison) || isFALSE(settings$share_comparison))
  list(input = input, type = type, settings = settings)
}

## step: the kinds ----------------------------------------------------------

# For each kind: the fields it must have, what must hold of them, the sizes
# the cost of a call is judged from (k, the rows of data, none for a
# matrix, and the clusters, 0 without; the estimations, one per imputation
# pooled; for missing data also the variables and patterns of the saturated
# model) and the estimation made from it.
observations_kind <- function(fields, estimation) {
  list(fields = c("z", "names", "terms", "cluster", "na_dropped", fields),
       valid = function(input) {
         is.matrix(input$z) && ncol(input$z) >= length(input$names) &&
           (is.null(input$cluster) || length(input$cluster) == nrow(input$z))
       },
       sizes = function(input) {
         list(k = length(input$names) - 1, rows = nrow(input$z), clusters = nlevels(input$cluster),
              fits = 1,
              saturated = if (input$kind == "missing") {
                list(variables = ncol(input$z), patterns = input$saturated_patterns)
              })
       },
       estimation = estimation)
}

input_kinds <- list(
  lm = observations_kind(c("w", "standardize", "refit"), function(input, type, compare) {
    estimation_of_data(input, type, compare = compare)
  }),
  missing = observations_kind(c("auxiliary", "patterns", "saturated_patterns", "em"),
                              function(input, type, compare) {
                                estimation_of_fiml(input, type, compare)
                              }),
  matrix = list(
    fields = c("matrix", "n"),
    valid = function(input) is.matrix(input$matrix) && nrow(input$matrix) == ncol(input$matrix),
    sizes = function(input) list(k = nrow(input$matrix) - 1, rows = 0, clusters = 0, fits = 1),
    estimation = function(input, type, compare) estimation_of_matrix(input$matrix, input$n, type)
  ),
  imputations = list(
    fields = c("fits", "data", "sds"),
    valid = function(input) {
      length(input$data) >= 2 && length(input$sds) == length(input$data) &&
        all(vapply(input$data, function(d) inherits(d, "sorvat_input") && d$kind == "lm",
                   logical(1)))
    },
    sizes = function(input) {
      utils::modifyList(input_kinds$lm$sizes(input$data[[1]]), list(fits = length(input$data)))
    },
    estimation = function(input, type, compare) pooled_estimation(input, type)
  )
)
