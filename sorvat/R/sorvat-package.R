#' @keywords internal
#' @useDynLib sorvat, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom RcppArmadillo armadillo_version
#' @importFrom stats coef confint nobs vcov
"_PACKAGE"
