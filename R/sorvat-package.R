#' @keywords internal
#' @useDynLib sorvat, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
