// Registration of the native routines and their .Call entry points. Each entry
// point runs Rcpp's usual frame: it converts the two arguments, calls one
// routine, converts the result, and turns any C++ exception into an R error.
#include <R_ext/Rdynload.h>

#include <stdexcept>
#include <string>

#include "sorvat.h"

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

}  // namespace

RcppExport SEXP _sorvat_Quantile(SEXP dataSEXP, SEXP probsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  RequireArmaLength(dataSEXP, "data");
  Rcpp::traits::input_parameter<const arma::colvec&>::type data(dataSEXP);
  RequireArmaLength(probsSEXP, "probs");
  Rcpp::traits::input_parameter<const arma::colvec&>::type probs(probsSEXP);
  rcpp_result_gen = Rcpp::wrap(Quantile(data, probs));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _sorvat_MCScreenLM(SEXP drawsSEXP, SEXP kSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  RequireArmaLength(drawsSEXP, "draws");
  Rcpp::traits::input_parameter<const arma::mat&>::type draws(drawsSEXP);
  RequireArmaLength(kSEXP, "k");
  Rcpp::traits::input_parameter<const unsigned int&>::type k(kSEXP);
  rcpp_result_gen = Rcpp::wrap(MCScreenLM(draws, k));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _sorvat_MCVechSigmaLM(SEXP drawsSEXP, SEXP kSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  RequireArmaLength(drawsSEXP, "draws");
  Rcpp::traits::input_parameter<const arma::mat&>::type draws(drawsSEXP);
  RequireArmaLength(kSEXP, "k");
  Rcpp::traits::input_parameter<const unsigned int&>::type k(kSEXP);
  rcpp_result_gen = Rcpp::wrap(MCVechSigmaLM(draws, k));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _sorvat_StrRegressionofVechSigmaMat(SEXP VSEXP, SEXP pSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  RequireArmaLength(VSEXP, "V");
  Rcpp::traits::input_parameter<const arma::mat&>::type V(VSEXP);
  RequireArmaLength(pSEXP, "p");
  Rcpp::traits::input_parameter<const unsigned int&>::type p(pSEXP);
  rcpp_result_gen = Rcpp::wrap(StrRegressionofVechSigmaMat(V, p));
  return rcpp_result_gen;
  END_RCPP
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
