// Declarations shared by the native sources of sorvat: the covariance algebra,
// the draw loops and the quantile routine that the entry points call.
#ifndef SORVAT_H
#define SORVAT_H

#include <RcppArmadillo.h>

// Covariance algebra (covariance.cpp). Plain Armadillo, no R objects.
arma::rowvec VechCpp(const arma::mat& M);
arma::mat SymofVechCpp(const arma::rowvec& v, const unsigned int& p);
arma::mat SigmaofThetaLMCpp(const arma::rowvec& theta, const unsigned int& k, bool& admissible);

// Armadillo's own refusal of a matrix with 2^32 or more elements, raised
// before anything is allocated.
void RequireMatSize(arma::uword n_rows, arma::uword n_cols);

// Draw loops (draws.cpp).
Rcpp::LogicalVector MCScreenLM(const arma::mat& draws, const unsigned int& k);
Rcpp::NumericMatrix MCVechSigmaLM(const arma::mat& draws, const unsigned int& k);
Rcpp::List StrRegressionofVechSigmaMat(const arma::mat& V, const unsigned int& p);

// Percentile summaries (quantile.cpp).
Rcpp::NumericVector Quantile(const arma::colvec& data, const arma::colvec& probs);

#endif
