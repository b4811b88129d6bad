// Declarations shared by the native sources of sorvat: the covariance algebra,
// the draw loops and the quantile routine that the entry points call.
#ifndef SORVAT_H
#define SORVAT_H

// Quantile refuses NaN data by testing for it, which -ffast-math lets the
// compiler assume away.
#ifdef __FAST_MATH__
#error "sorvat must not be compiled with -ffast-math: its NaN tests would be removed."
#endif

#include <RcppArmadillo.h>

// Covariance algebra (covariance.cpp). Plain Armadillo, no R objects.
arma::rowvec VechCpp(const arma::mat& M);
arma::mat SymofVechCpp(const arma::rowvec& v, const unsigned int& p);
arma::mat SigmaofThetaLMCpp(const arma::rowvec& theta, const unsigned int& k, bool& admissible);

// The same three, writing into the caller's objects, whose storage is reused
// when the size is unchanged: the form the per-row loops use.
void VechInto(const arma::mat& M, arma::rowvec& vech);
// vech(M) to to[0], to[stride], to[2 * stride], ...: a row of a matrix in R's
// column-major layout, say.
void VechTo(const arma::mat& M, double* to, arma::uword stride);
void SymofVechInto(const arma::rowvec& v, const unsigned int& p, arma::mat& S);

// Temporaries of ImpliedSigmaInto, kept across the rows of a loop.
struct ImpliedSigmaWork {
  arma::mat sigma_x;
  arma::colvec s;
  arma::mat factor;
};
void ImpliedSigmaInto(const arma::rowvec& theta, const unsigned int& k, bool& admissible,
                      arma::mat& sigma, ImpliedSigmaWork& work);

// Armadillo's own refusal of a matrix with 2^32 or more elements, raised
// before anything is allocated.
void RequireMatSize(arma::uword n_rows, arma::uword n_cols);

// R vectors and matrices allocated under R's unwind protection (init.cpp): an
// R error such as exhausted memory arrives as a C++ exception, so the C++
// objects alive at that point are destroyed before R takes over.
SEXP AllocProtected(SEXPTYPE type, R_xlen_t n);
SEXP AllocMatrixProtected(SEXPTYPE type, int nrow, int ncol);

// Draw loops (draws.cpp).
Rcpp::LogicalVector MCScreenLM(const arma::mat& draws, const unsigned int& k);
Rcpp::NumericMatrix MCVechSigmaLM(const arma::mat& draws, const unsigned int& k);
Rcpp::List StrRegressionofVechSigmaMat(const arma::mat& V, const unsigned int& p);

// Percentile summaries (quantile.cpp).
Rcpp::NumericVector Quantile(const arma::colvec& data, const arma::colvec& probs);

#endif
