// Standardized slopes, R-squared, semipartial and squared partial
// correlations of every row of covariance half-vectors, from one Cholesky
// factorization of the regressors' block per row.
#include "kernels.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

bool RegressionByCholesky(const arma::mat& sigma, arma::uword k, Regression& r,
                          InterruptPoll& poll) {
  r.sxx = sigma.submat(1, 1, k, k);
  r.sxy = sigma.submat(1, 0, k, 0);
  if (!(sigma(0, 0) > 0) || !arma::all(r.sxx.diag() > 0) || !r.sxy.is_finite() ||
      !CholeskyFactor(r.sxx, r.factor, poll)) {
    return false;
  }
  InvertUpper(r.factor, r.inverse_factor, poll);
  // Sxx^-1 = W W': b = W (W' sxy), and diag(Sxx^-1) the row sums of squares of W.
  r.b.zeros(k);
  r.sinv_diag.zeros(k);
  for (arma::uword j = 0; j < k; ++j) {
    poll(2.0 * (j + 1));
    const double* w_j = r.inverse_factor.colptr(j);
    const double t = Dot(w_j, r.sxy.memptr(), j + 1);
    for (arma::uword i = 0; i <= j; ++i) {
      r.b[i] += t * w_j[i];
      r.sinv_diag[i] += w_j[i] * w_j[i];
    }
  }
  return true;
}

namespace {

// Scratch of StatisticsInLanes: the lanes of each element side by side.
struct StatisticsLanes {
  std::vector<double> sxy, sxx, upper, reciprocal, inverse, b, sinv_diag;

  StatisticsLanes(arma::uword k, arma::uword width)
      : sxy(k * width), sxx(k * k * width), upper(k * k * width), reciprocal(k * width),
        inverse(k * k * width), b(k * width), sinv_diag(k * width) {}
};

// The statistics of rows first, ..., first + width - 1 of the half-vectors
// V (a last group short of rows repeats the last row, written once) into
// the n x (3k + 1) result at `out`: betastar, rsq, spcor, pcorsq. A row per
// lane of Vector, as the sampler screens its candidates: the square roots,
// divisions and short sums of the factorization are chains of dependent
// steps, which lanes side by side take for several rows at once. Every
// lane rounds as a lone row would (no fused multiply-adds, the same order),
// so that the lane counts give the same statistics. U'U = Sxx; W = U^-1, so
// that Sxx^-1 = W W', b = W (W' sxy) and diag(Sxx^-1) the row sums of
// squares of W; the diagonal of the inverse correlation matrix of the
// regressors is diag(Sxx^-1) diag(Sxx).
template <typename Vector>
inline __attribute__((always_inline)) void StatisticsInLanes(const arma::mat& V,
                                                             arma::uword first, arma::uword k,
                                                             double* out, StatisticsLanes& w,
                                                             InterruptPoll& poll) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  const arma::uword n = V.n_rows;
  arma::uword rows[width];
  for (arma::uword t = 0; t < width; ++t) rows[t] = std::min(first + t, n - 1);
  auto gather = [&](arma::uword e, Vector& v) {
    const double* column = V.colptr(e);
    for (arma::uword t = 0; t < width; ++t) v[t] = column[rows[t]];
  };
  Vector syy, x, a, c;
  gather(0, syy);
  auto usable = syy > 0.0;
  for (arma::uword j = 0; j < k; ++j) {
    gather(j + 1, x);
    usable &= (x - x) == 0.0;
    StoreLanes(w.sxy, j, x);
  }
  SymmetricOfLanes<Vector>(gather, k + 1, k, w.sxx);
  for (arma::uword j = 0; j < k; ++j) {
    LoadLanes(w.sxx, j + j * k, x);
    usable &= x > 0.0;
  }
  CholeskyInLanes<Vector>(w.sxx, k, w.upper, w.reciprocal, usable, &poll);
  // W column by column, by back substitution in the columns of U
  for (arma::uword j = 0; j < k; ++j) {
    poll(width * (0.5 * double(j) * j + 1));
    for (arma::uword i = 0; i <= j; ++i) StoreLanes(w.inverse, i + j * k, Vector{} + double(i == j));
    for (arma::uword l = j + 1; l-- > 0;) {
      LoadLanes(w.inverse, l + j * k, x);
      LoadLanes(w.reciprocal, l, a);
      x *= a;
      StoreLanes(w.inverse, l + j * k, x);
      for (arma::uword i = 0; i < l; ++i) {
        LoadLanes(w.inverse, i + j * k, a);
        LoadLanes(w.upper, i + l * k, c);
        a -= x * c;
        StoreLanes(w.inverse, i + j * k, a);
      }
    }
  }
  for (arma::uword j = 0; j < k; ++j) {
    StoreLanes(w.b, j, Vector{});
    StoreLanes(w.sinv_diag, j, Vector{});
  }
  for (arma::uword j = 0; j < k; ++j) {
    poll(width * 3.0 * (j + 1));
    Vector t = {};
    for (arma::uword l = 0; l <= j; ++l) {
      LoadLanes(w.inverse, l + j * k, a);
      LoadLanes(w.sxy, l, c);
      t += a * c;
    }
    for (arma::uword l = 0; l <= j; ++l) {
      LoadLanes(w.inverse, l + j * k, a);
      LoadLanes(w.b, l, c);
      c += t * a;
      StoreLanes(w.b, l, c);
      LoadLanes(w.sinv_diag, l, c);
      c += a * a;
      StoreLanes(w.sinv_diag, l, c);
    }
  }
  Vector sxy_b = {};
  for (arma::uword j = 0; j < k; ++j) {
    LoadLanes(w.sxy, j, a);
    LoadLanes(w.b, j, c);
    sxy_b += a * c;
  }
  const Vector rsq = sxy_b / syy;
  Vector sy;
  for (arma::uword t = 0; t < width; ++t) sy[t] = std::sqrt(syy[t]);
  const arma::uword count = std::min(width, n - first);
  auto write = [&](arma::uword column, const Vector& v) {
    for (arma::uword t = 0; t < count; ++t) out[first + t + column * n] = usable[t] ? v[t] : kNaN;
  };
  write(k, rsq);
  for (arma::uword j = 0; j < k; ++j) {
    LoadLanes(w.sxx, j + j * k, x);
    Vector sx, root_rinv;
    LoadLanes(w.sinv_diag, j, a);
    a *= x;
    for (arma::uword t = 0; t < width; ++t) {
      sx[t] = std::sqrt(x[t]);
      root_rinv[t] = std::sqrt(1.0 / a[t]);
    }
    LoadLanes(w.b, j, c);
    const Vector betastar = sx * c / sy;
    const Vector spcor = betastar * root_rinv;
    const Vector spcor_sq = spcor * spcor;
    write(j, betastar);
    write(k + 1 + j, spcor);
    write(2 * k + 1 + j, spcor_sq / (1.0 - (rsq - spcor_sq)));
  }
}

// The statistics of every row of V into `out`, in two-lane vectors, which
// every processor runs.
void StatisticsInPairs(const arma::mat& V, arma::uword k, double* out) {
  StatisticsLanes w(k, 2);
  InterruptPoll poll;
  for (arma::uword first = 0; first < V.n_rows; first += 2) {
    poll(20.0 * k);
    StatisticsInLanes<Pair>(V, first, k, out, w, poll);
  }
}

#ifdef SORVATKERNELS_FOUR_LANES
// The same in 256-bit vectors (four rows side by side), without fused
// multiply-adds: the same statistics as in pairs.
__attribute__((target("avx2"))) void StatisticsInQuads(const arma::mat& V, arma::uword k,
                                                        double* out) {
  StatisticsLanes w(k, 4);
  InterruptPoll poll;
  for (arma::uword first = 0; first < V.n_rows; first += 4) {
    poll(40.0 * k);
    StatisticsInLanes<Quad>(V, first, k, out, w, poll);
  }
}
#endif

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix StandardizedStatistics(const arma::mat& V, unsigned int p, int lanes) {
  CheckHalfVectors(V, p);
  const arma::uword k = p - 1;
  const arma::uword n = V.n_rows;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, 3 * k + 1));
#ifdef SORVATKERNELS_FOUR_LANES
  if (FourLanes(lanes)) {
    StatisticsInQuads(V, k, result.begin());
    return result;
  }
#else
  FourLanes(lanes);
#endif
  StatisticsInPairs(V, k, result.begin());
  return result;
}
