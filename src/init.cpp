// Registration of the native routines and their .Call entry points. Each entry
// point runs Rcpp's usual frame: it converts the two arguments, calls one
// routine, converts the result, and turns any C++ exception into an R error.
#include "sorvat.h"

#include <R_ext/Rdynload.h>

#include <stdexcept>
#include <string>

namespace {

// Armadillo counts elements in 32 bits, so a longer argument would be read
// silently cut short. Refuse it before any coercion or copy of it is made.
void RequireArmaLength(SEXP x, const char* name) {
  const R_xlen_t limit = R_xlen_t(ARMA_MAX_UWORD);
  if (Rf_xlength(x) > limit) {
    throw std::length_error("argument `" + std::string(name) + "` has " +
                            std::to_string(Rf_xlength(x)) + " elements; at most " +
                            std::to_string(limit) + " (2^32 - 1) are supported.");
  }
}

// The frame of Rcpp's generated entry points: random-number scope, the first
// argument converted before the second, the result wrapped, every exception
// turned into an R error. One instantiation, and so one cached `stop` symbol
// (inside BEGIN_RCPP), per routine.
template <typename First, typename Second, typename Result, Result (*Routine)(First, Second)>
SEXP EntryFrame(SEXP first, const char* first_name, SEXP second, const char* second_name) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  RequireArmaLength(first, first_name);
  typename Rcpp::traits::input_parameter<First>::type first_value(first);
  RequireArmaLength(second, second_name);
  typename Rcpp::traits::input_parameter<Second>::type second_value(second);
  rcpp_result_gen = Rcpp::wrap(Routine(first_value, second_value));
  return rcpp_result_gen;
  END_RCPP
}

}  // namespace

RcppExport SEXP _sorvat_Quantile(SEXP dataSEXP, SEXP probsSEXP) {
  return EntryFrame<const arma::colvec&, const arma::colvec&, Rcpp::NumericVector, Quantile>(
      dataSEXP, "data", probsSEXP, "probs");
}

RcppExport SEXP _sorvat_MCScreenLM(SEXP drawsSEXP, SEXP kSEXP) {
  return EntryFrame<const arma::mat&, const unsigned int&, Rcpp::LogicalVector, MCScreenLM>(
      drawsSEXP, "draws", kSEXP, "k");
}

RcppExport SEXP _sorvat_MCVechSigmaLM(SEXP drawsSEXP, SEXP kSEXP) {
  return EntryFrame<const arma::mat&, const unsigned int&, Rcpp::NumericMatrix, MCVechSigmaLM>(
      drawsSEXP, "draws", kSEXP, "k");
}

RcppExport SEXP _sorvat_StrRegressionofVechSigmaMat(SEXP VSEXP, SEXP pSEXP) {
  return EntryFrame<const arma::mat&, const unsigned int&, Rcpp::List, StrRegressionofVechSigmaMat>(
      VSEXP, "V", pSEXP, "p");
}

static const R_CallMethodDef CallEntries[] = {
    {"_sorvat_Quantile", (DL_FUNC)&_sorvat_Quantile, 2},
    {"_sorvat_MCScreenLM", (DL_FUNC)&_sorvat_MCScreenLM, 2},
    {"_sorvat_MCVechSigmaLM", (DL_FUNC)&_sorvat_MCVechSigmaLM, 2},
    {"_sorvat_StrRegressionofVechSigmaMat", (DL_FUNC)&_sorvat_StrRegressionofVechSigmaMat, 2},
    {NULL, NULL, 0}};

RcppExport void R_init_sorvat(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
