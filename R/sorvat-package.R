#' @keywords internal
#' @useDynLib sorvat, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef confint nobs vcov
"_PACKAGE"
