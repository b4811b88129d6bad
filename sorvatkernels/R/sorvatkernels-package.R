#' @keywords internal
#' @useDynLib sorvatkernels, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
