// Registration of the native routines and their .Call entry points. Each entry
// point runs Rcpp's usual frame: it converts the two arguments, calls one
// routine, converts the result, and turns any C++ exception into an R error.
#include "sorvat.h"

#include <R_ext/Rdynload.h>

#include <cstdint>
#include <type_traits>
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
  explicit CountArgument(SEXP x) : value(CountOfDouble(Rcpp::internal::primitive_as<double>(x))) {}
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

// An argument converted for a routine: checked for its length, coerced to
// double (only a scalar of length one, so that any other length is refused
// by the conversion itself, before any coercion, as it always was), then held
// in the form the routine takes.
template <typename T>
struct Converted {
  Rcpp::RObject object;
  typename Argument<T>::type value;
  Converted(SEXP x, const char* name) : object(Prepared(x, name)), value(object) {}

  static Rcpp::RObject Prepared(SEXP x, const char* name) {
    RequireArmaLength(x, name);
    const bool scalar = std::is_same<T, const unsigned int&>::value;
    return (!scalar || Rf_xlength(x) == 1) ? CoercedToDouble(x) : Rcpp::RObject(x);
  }
};

// The frame of Rcpp's generated entry points around `body`, which converts
// the arguments in order and returns what one routine returns: random-number
// scope, the result wrapped, every exception turned into an R error. Each
// entry point instantiates it with its own body, and so keeps its own cached
// `stop` symbol (inside BEGIN_RCPP). The body's locals (the converted
// arguments and the routine's result) are destroyed before the scope is left.
template <typename Body>
SEXP EntryFrame(Body body) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = Rcpp::wrap(body());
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
  return EntryFrame([&] {
    Converted<const arma::colvec&> data(dataSEXP, "data");
    Converted<const arma::colvec&> probs(probsSEXP, "probs");
    return Quantile(data.value, probs.value);
  });
}

RcppExport SEXP _sorvat_MCScreenLM(SEXP drawsSEXP, SEXP kSEXP) {
  return EntryFrame([&] {
    Converted<const arma::mat&> draws(drawsSEXP, "draws");
    Converted<const unsigned int&> k(kSEXP, "k");
    return MCScreenLM(draws.value, k.value);
  });
}

RcppExport SEXP _sorvat_MCVechSigmaLM(SEXP drawsSEXP, SEXP kSEXP) {
  return EntryFrame([&] {
    Converted<const arma::mat&> draws(drawsSEXP, "draws");
    Converted<const unsigned int&> k(kSEXP, "k");
    return MCVechSigmaLM(draws.value, k.value);
  });
}

RcppExport SEXP _sorvat_StrRegressionofVechSigmaMat(SEXP VSEXP, SEXP pSEXP) {
  return EntryFrame([&] {
    Converted<const arma::mat&> V(VSEXP, "V");
    Converted<const unsigned int&> p(pSEXP, "p");
    return StrRegressionofVechSigmaMat(V.value, p.value);
  });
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
