// The other way to get every subset's R-squared, for the benchmark: one
// matrix swept along a Gray code, one regressor in or out per step, each step
// a sweep of the whole (k + 1) x (k + 1) matrix. Columns by bitmask, as
// sorvatkernels::subset_rsq().
#include <Rcpp.h>

#include <vector>

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix GraySubsetRsq(Rcpp::NumericMatrix V, int p) {
  const int k = p - 1, n = V.nrow();
  const long subsets = (1L << k) - 1;
  Rcpp::NumericMatrix out(n, subsets);
  std::vector<double> a(p * p);
  std::vector<bool> in(k);
  for (int r = 0; r < n; ++r) {
    // y in column 0, the regressors after it
    int at = 0;
    for (int j = 0; j < p; ++j) {
      for (int i = j; i < p; ++i, ++at) a[i + j * p] = a[j + i * p] = V(r, at);
    }
    const double syy = a[0];
    std::fill(in.begin(), in.end(), false);
    long mask = 0;
    for (long step = 1; step <= subsets; ++step) {
      const int j = __builtin_ctzl(step);
      const int q = j + 1;
      const double d = a[q + q * p];
      // sweep in (Little and Rubin's SWP) or out (RSW): the same update of
      // the other elements, the pivot's row and column scaled by +-1/d
      const double sign = in[j] ? -1 : 1;
      for (int c = 0; c < p; ++c) {
        if (c == q) continue;
        const double f = a[q + c * p] / d;
        for (int i = 0; i < p; ++i) {
          if (i != q) a[i + c * p] -= a[i + q * p] * f;
        }
      }
      for (int i = 0; i < p; ++i) {
        if (i == q) continue;
        a[i + q * p] *= sign / d;
        a[q + i * p] = a[i + q * p];
      }
      a[q + q * p] = -1 / d;
      in[j] = !in[j];
      mask ^= 1L << j;
      out(r, mask - 1) = 1 - a[0] / syy;
    }
  }
  return out;
}
