// Sample quantiles of Hyndman and Fan's definition 7, the default of R's
// quantile(), for percentile intervals.
#include "sorvat.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Position h = p (n - 1) + 1 of a probability, checked to lie in [0, 1].
double Position(double p, double last) {
  if (!(p >= 0 && p <= 1)) Rcpp::stop("probabilities must be in [0, 1].");
  return p * last + 1;
}

// Puts the order statistics of the sorted, distinct 0-based ranks [r, r_end)
// in place, as a full ascending sort would, with x[from, to) holding them:
// partition at the middle rank, then select on each side of it.
void SelectRanks(std::vector<double>& x, arma::uword from, arma::uword to, const arma::uword* r,
                 const arma::uword* r_end) {
  if (r == r_end) return;
  const arma::uword* mid = r + (r_end - r) / 2;
  std::nth_element(x.begin() + from, x.begin() + *mid, x.begin() + to);
  SelectRanks(x, from, *mid, r, mid);
  SelectRanks(x, *mid + 1, to, mid + 1, r_end);
}

}  // namespace

Rcpp::NumericVector Quantile(const arma::colvec& data, const arma::colvec& probs) {
  const arma::uword n = data.n_elem;
  const arma::uword m = probs.n_elem;

  // `data` may be the caller's own R vector: select on a private copy, taken
  // in the same pass that looks for NaN, which has no place in an order.
  std::vector<double> x;
  x.reserve(n);
  bool has_nan = false;
  for (arma::uword i = 0; i < n; ++i) {
    x.push_back(data[i]);
    has_nan |= std::isnan(data[i]);
  }
  if (has_nan) throw std::invalid_argument("data must not contain NA or NaN values.");

  Rcpp::NumericVector result(AllocProtected(REALSXP, m));
  std::fill(result.begin(), result.end(), NA_REAL);
  if (n == 0) return result;

  // Every probability is checked, and its position found, before any selection.
  const double last = double(n - 1);
  std::vector<double> positions(m);
  std::vector<arma::uword> ranks;
  ranks.reserve(2 * m);
  for (arma::uword i = 0; i < m; ++i) {
    const double h = Position(probs[i], last);
    positions[i] = h;
    ranks.push_back(arma::uword(std::floor(h)) - 1);
    ranks.push_back(arma::uword(std::ceil(h)) - 1);
  }
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  SelectRanks(x, 0, n, ranks.data(), ranks.data() + ranks.size());

  for (arma::uword i = 0; i < m; ++i) {
    const double h = positions[i];
    const double lo = std::floor(h);
    const double a = x[arma::uword(lo) - 1];
    const double b = x[arma::uword(std::ceil(h)) - 1];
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
