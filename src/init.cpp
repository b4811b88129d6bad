// Registration of the native routines and their .Call entry points. Each entry
// point runs Rcpp's usual frame: it converts the two arguments, calls one
// routine, converts the result, and turns any C++ exception into an R error.
#include "sorvat.h"

#include <R_ext/Rdynload.h>

#include <cstdint>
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

// The double-coerced form of an argument that R can coerce (logical, integer,
// complex, raw), made under unwind protection: a failed allocation, or a
// coercion warning turned into an error, then unwinds this frame's C++
// objects instead of jumping over them. Other types are left for the
// argument conversion to refuse with its own message.
Rcpp::RObject CoercedToDouble(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      return Rcpp::RObject(Rcpp::unwindProtect([&] { return Rf_coerceVector(x, REALSXP); }));
    default:
      return Rcpp::RObject(x);
  }
}

// A scalar count as the specified conversion reads it, and as x86-64 happens
// to convert a double to 32 bits: truncation toward zero to a signed 64-bit
// integer, whose low 32 bits are kept. NaN, infinities and magnitudes of 2^63
// or more stand for the most negative 64-bit integer, so give 0. Written out,
// because a plain cast of such values is undefined behaviour.
unsigned int CountOfDouble(double x) {
  const double two_to_63 = 9223372036854775808.0;
  if (!(x > -two_to_63 && x < two_to_63)) return 0u;
  const std::int64_t truncated = static_cast<std::int64_t>(x);
  return static_cast<unsigned int>(static_cast<std::uint64_t>(truncated));
}

// Holder of a scalar count argument; Rcpp's length and type checks come first,
// with their own messages.
struct CountArgument {
  unsigned int value;
  explicit CountArgument(SEXP x)
      : value(CountOfDouble(Rcpp::internal::primitive_as<double>(x))) {}
  operator const unsigned int&() const { return value; }
};

template <typename T>
struct Argument {
  using type = typename Rcpp::traits::input_parameter<T>::type;
};
template <>
struct Argument<const unsigned int&> {
  using type = CountArgument;
};

// Only a scalar of length one is coerced ahead: any other length is refused
// by the conversion itself, before any coercion, as it always was.
template <typename T>
bool CoerceAhead(SEXP x) {
  return !std::is_same<T, const unsigned int&>::value || Rf_xlength(x) == 1;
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
  Rcpp::RObject first_double = CoerceAhead<First>(first) ? CoercedToDouble(first)
                                                         : Rcpp::RObject(first);
  typename Argument<First>::type first_value(first_double);
  RequireArmaLength(second, second_name);
  Rcpp::RObject second_double = CoerceAhead<Second>(second) ? CoercedToDouble(second)
                                                            : Rcpp::RObject(second);
  typename Argument<Second>::type second_value(second_double);
  rcpp_result_gen = Rcpp::wrap(Routine(first_value, second_value));
  return rcpp_result_gen;
  END_RCPP
}

}  // namespace

SEXP AllocProtected(SEXPTYPE type, R_xlen_t n) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(type, n); });
}

SEXP AllocMatrixProtected(SEXPTYPE type, int nrow, int ncol) {
  return Rcpp::unwindProtect([&] { return Rf_allocMatrix(type, nrow, ncol); });
}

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
