// Sample quantiles of Hyndman and Fan's definition 7, the default of R's
// quantile(), for percentile intervals.
#include "sorvat.h"

#include <cmath>
#include <stdexcept>

Rcpp::NumericVector Quantile(const arma::colvec& data, const arma::colvec& probs) {
  // NaN has no place in an ascending order, so the quantiles would be arbitrary.
  if (data.has_nan()) {
    throw std::invalid_argument("data must not contain NA or NaN values.");
  }
  // `data` may be the caller's own R vector: sort a private copy.
  const arma::colvec sorted = arma::sort(data);
  const arma::uword n = sorted.n_elem;
  const arma::uword m = probs.n_elem;

  Rcpp::NumericVector result(m, NA_REAL);
  if (n == 0) return result;

  const double last = double(n - 1);
  for (arma::uword i = 0; i < m; ++i) {
    const double p = probs(i);
    if (!(p >= 0 && p <= 1)) Rcpp::stop("probabilities must be in [0, 1].");
    const double h = p * last + 1;
    const double lo = std::floor(h);
    const double a = sorted(arma::uword(lo) - 1);
    const double b = sorted(arma::uword(std::ceil(h)) - 1);
    if (h > lo && a != b) {
      const double g = h - lo;
      const double wa = (1 - g) * a;
      const double wb = g * b;
      result[i] = wa + wb;
    } else {
      // A whole-numbered position or equal neighbours: the stored value, exactly.
      result[i] = a;
    }
  }
  return result;
}
