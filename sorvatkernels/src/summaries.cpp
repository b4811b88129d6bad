// Summaries of the columns of a matrix of draws: their standard deviations,
// by two passes over each column (its mean, then the squares about it), so
// that no copy of the matrix is made.
#include "kernels.h"

#include <cmath>

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector ColumnSds(const arma::mat& x) {
  const arma::uword n = x.n_rows;
  Rcpp::NumericVector out(x.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < x.n_cols; ++j) {
    poll(2.0 * n);
    const double* column = x.colptr(j);
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) sum += column[i];
    const double mean = sum / n;
    double squares = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double d = column[i] - mean;
      squares += d * d;
    }
    out[j] = n > 1 ? std::sqrt(squares / (n - 1)) : NA_REAL;
  }
  return out;
}
