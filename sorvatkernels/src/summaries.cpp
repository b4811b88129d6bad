// Summaries of the columns of a matrix of draws: their standard deviations,
// by passes over each column (its largest magnitude, its mean, then the
// squares about it), so that no copy of the matrix is made.
#include "kernels.h"

#include <cmath>

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector ColumnSds(const arma::mat& x) {
  const arma::uword n = x.n_rows;
  Rcpp::NumericVector out(x.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < x.n_cols; ++j) {
    // each of the three passes over the column counts its n values, so that
    // a long column gives way between passes
    poll(n);
    const double* column = x.colptr(j);
    // the values are divided by the power of two at their largest magnitude,
    // which is exact and keeps the sum and the squares from overflowing near
    // the largest doubles (a NaN or an infinity stays as it is)
    double largest = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double magnitude = std::fabs(column[i]);
      if (!(magnitude <= largest)) largest = magnitude;
    }
    double unit = 1;
    if (std::isfinite(largest) && largest > 0) {
      int exponent = 0;
      std::frexp(largest, &exponent);
      // largest / unit lies in [1, 2): 2^exponent itself can overflow
      unit = std::ldexp(1.0, exponent - 1);
    }
    poll(n);
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) sum += column[i] / unit;
    const double mean = sum / n;
    poll(n);
    double squares = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double d = column[i] / unit - mean;
      squares += d * d;
    }
    out[j] = n > 1 ? std::sqrt(squares / (n - 1)) * unit : NA_REAL;
  }
  return out;
}
