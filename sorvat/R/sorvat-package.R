#' @section Functions by task:
#' * A regression: [mc_standardized()] of an `lm` fit, a formula, a
#'   covariance matrix or fits on imputations ([mc_standardized.mira()]);
#'   the methods of its results ([mc_methods]: `summary()`, `confint()`,
#'   `tidy()`, `glance()`, `plot()`) and [update()][update.mc_standardized].
#' * Questions that follow from the same draws: [mc_differences()],
#'   [mc_delta_rsq()], [mc_function()].
#' * Relative importance: [mc_dominance()], [mc_relative_weights()].
#' * Mediation and moderation: [mc_paths()], [mc_moderation()].
#' * Planning a study: [mc_power()] and [mc_sample_size()] on a design
#'   ([design_regression()], [design_covariance()], [design_paths()],
#'   [design_moderation()], [design_pilot()]).
#' * Reporting: [mc_table()], [mc_table_docx()], [gof_map] and [group_map]
#'   for modelsummary.
#' @examples
#' res <- mc_standardized(lm(mpg ~ wt + hp, data = mtcars), draws = 5000, seed = 1,
#'                        level = 0.95)
#' res
#' mc_differences(res)
#' @keywords internal
#' @useDynLib sorvat, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom RcppArmadillo armadillo_version
#' @importFrom stats coef confint nobs vcov
"_PACKAGE"
