#' @seealso [mc_standardized()], the entry point; [mc_methods] for its
#'   results; [mc_differences()], [mc_delta_rsq()] and [mc_function()] for
#'   further statistics from the same draws; [mc_standardized.mira()] for
#'   multiply imputed data.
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
