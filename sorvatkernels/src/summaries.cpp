// Summaries of the columns of a matrix of draws: their standard deviations,
// by passes over each column (its largest magnitude, its mean, then the
// squares about it), so that no copy of the matrix is made.
#include "kernels.h"

#include <cmath>

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector ColumnSds(const arma::mat& x, const Rcpp::CharacterVector& names) {
  const arma::uword n = x.n_rows;
  Rcpp::NumericVector out(x.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < x.n_cols; ++j) {
    // each of the three passes over the column counts its n values, so that
    // a long column gives way between passes
    poll(n);
    const double* column = x.colptr(j);
    // the values are divided by the power of two at their largest magnitude
    double largest = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double magnitude = std::fabs(column[i]);
      if (!std::isfinite(magnitude)) RefuseNonFinite("x", names, j, i, column[i]);
      if (magnitude > largest) largest = magnitude;
    }
    const double unit = UnitOf(largest);
    poll(n);
    CompensatedSum sum;
    for (arma::uword i = 0; i < n; ++i) sum.Add(column[i] / unit);
    const double mean = sum.Total() / n;
    // the squares about the mean as a double holds it, with what is left of
    // the mean (the deviations' sum, a rounding of the mean at most) taken
    // out after: the values are centred before they are squared
    poll(n);
    CompensatedSum deviations, squares;
    for (arma::uword i = 0; i < n; ++i) {
      const double d = column[i] / unit - mean;
      deviations.Add(d);
      squares.Add(d * d);
    }
    const double left = deviations.Total();
    out[j] = n > 1 ? std::sqrt(std::max(0.0, squares.Total() - left * left / n) / (n - 1)) * unit
                   : NA_REAL;
  }
  return out;
}
