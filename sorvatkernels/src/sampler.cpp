// The sampler: candidate parameter rows theta + z_i' B (z_i column i of the
// normals, B a root of omega) screened for admissibility and converted to
// the half-vectors of their implied covariance matrices in one pass, a draw
// per vector lane. Only the admissible half-vectors come back, as rows, and
// on request the admissible candidates themselves.
#include "kernels.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Scratch of AdmissibleInLanes: the lanes of each element side by side.
struct LaneWork {
  std::vector<double> beta, sxx, upper, reciprocal, s, u, var_y;

  void Size(arma::uword k, arma::uword width) {
    if (s.size() == k * width) return;
    beta.resize(k * width);
    sxx.resize(k * k * width);
    upper.resize(k * k * width);
    reciprocal.resize(k * width);
    s.resize(k * width);
    u.resize(k * width);
    var_y.resize(width);
  }
};

// Which of the candidates theta = (beta, sigma2, vech(Sxx)) at cols[0], ...,
// cols[width - 1] imply a covariance matrix of (y, x) that is finite and
// positive definite, a candidate per lane of Vector: bit t of the result for
// lane t. The test is the Cholesky factorization of that matrix with the
// regressors ordered first, a symmetric permutation that is positive
// definite exactly when the matrix is: Sxx = U'U, then the pivot of y,
// var(y) - u'u with U'u = s = Sxx beta. Only the sign of that last pivot
// matters, so its square root is never taken. The lanes of var(y) and s are
// left in w. Lanes side by side take the square roots and divisions of the
// factorization, a chain of dependent steps, for several draws at once.
template <typename Vector>
inline __attribute__((always_inline)) unsigned AdmissibleInLanes(const double* const* cols,
                                                                 arma::uword k, LaneWork& w) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  w.Size(k, width);
  // Element e of every lane. Vectors are passed by reference: by value they
  // would cross into code compiled for another vector width.
  auto gather = [cols](arma::uword e, Vector& v) {
    for (arma::uword t = 0; t < width; ++t) v[t] = cols[t][e];
  };

  Vector sigma2, x, a, b;
  gather(k, sigma2);
  auto admissible = sigma2 > 0.0;
  for (arma::uword j = 0; j < k; ++j) {
    gather(j, x);
    StoreLanes(w.beta, j, x);
  }
  SymmetricOfLanes<Vector>(gather, k + 1, k, w.sxx);
  CholeskyInLanes<Vector>(w.sxx, k, w.upper, w.reciprocal, admissible, nullptr);
  // s = Sxx beta, U'u = s, and the pivot of y
  Vector beta_s = {}, u_u = {};
  for (arma::uword j = 0; j < k; ++j) {
    Vector s = {};
    for (arma::uword l = 0; l < k; ++l) {
      LoadLanes(w.sxx, l + j * k, a);
      LoadLanes(w.beta, l, b);
      s += a * b;
    }
    StoreLanes(w.s, j, s);
    LoadLanes(w.beta, j, b);
    beta_s += b * s;
    x = s;
    for (arma::uword l = 0; l < j; ++l) {
      LoadLanes(w.upper, l + j * k, a);
      LoadLanes(w.u, l, b);
      x -= a * b;
    }
    LoadLanes(w.reciprocal, j, a);
    x *= a;
    StoreLanes(w.u, j, x);
    u_u += x * x;
  }
  const Vector var_y = beta_s + sigma2;
  StoreLanes(w.var_y, 0, var_y);
  x = var_y - u_u;
  admissible &= (x > 0.0) & ((x - x) == 0.0);
  unsigned mask = 0;
  for (arma::uword t = 0; t < width; ++t) mask |= unsigned(admissible[t] != 0) << t;
  return mask;
}

// One block of the sampler: the candidates of `count` draws (CandidatesOfBlock)
// into the columns of `block`, and the half-vectors of the covariance
// matrices that the admissible ones imply written as rows n_kept, n_kept + 1,
// ... of the m-row result at `rows`: var(y), s and the candidate's own
// vech(Sxx); the candidates themselves as the same rows of the m-row result
// at `kept` unless it is null. Returns the rows kept then.
template <typename Vector>
inline __attribute__((always_inline)) arma::uword SampleBlock(
    const arma::mat& root, bool triangular, const double* z, arma::uword count, const double* theta,
    arma::uword k, arma::mat& block, LaneWork& w, double* rows, double* kept, arma::uword m,
    arma::uword n_kept) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  const arma::uword q = block.n_rows;
  CandidatesOfBlock<Vector>(root, triangular, z, count, theta, block.memptr());
  for (arma::uword d = 0; d < count; d += width) {
    // a last group short of lanes repeats its last candidate, kept once
    const double* cols[width];
    for (arma::uword t = 0; t < width; ++t) cols[t] = block.colptr(std::min(d + t, count - 1));
    const unsigned admissible = AdmissibleInLanes<Vector>(cols, k, w);
    for (arma::uword t = 0; t < width && d + t < count; ++t) {
      if (!(admissible >> t & 1)) continue;
      if (kept != nullptr) {
        for (arma::uword e = 0; e < q; ++e) kept[n_kept + e * m] = cols[t][e];
      }
      double* row = rows + n_kept++;
      row[0] = w.var_y[t];
      for (arma::uword j = 0; j < k; ++j) row[(j + 1) * m] = w.s[j * width + t];
      for (arma::uword e = k + 1; e < q; ++e) row[e * m] = cols[t][e];
    }
  }
  return n_kept;
}

// SampleBlock in two-lane vectors, which every processor runs.
arma::uword SampleBlockInPairs(const arma::mat& root, bool triangular, const double* z,
                               arma::uword count, const double* theta, arma::uword k,
                               arma::mat& block, LaneWork& w, double* rows, double* kept,
                               arma::uword m, arma::uword n_kept) {
  return SampleBlock<Pair>(root, triangular, z, count, theta, k, block, w, rows, kept, m, n_kept);
}

using SampleBlockKernel = decltype(&SampleBlockInPairs);

#ifdef SORVATKERNELS_FOUR_LANES
// The same in the 256-bit vectors (four draws side by side) of most x86-64
// processors of the last ten years. Without fused multiply-adds, which would
// round differently from the two-lane kernel: both give the same draws.
__attribute__((target("avx2"))) arma::uword SampleBlockInQuads(
    const arma::mat& root, bool triangular, const double* z, arma::uword count, const double* theta,
    arma::uword k, arma::mat& block, LaneWork& w, double* rows, double* kept, arma::uword m,
    arma::uword n_kept) {
  return SampleBlock<Quad>(root, triangular, z, count, theta, k, block, w, rows, kept, m, n_kept);
}
#endif

// The kernel of the given lane count, 0 for the fastest this processor runs.
SampleBlockKernel SampleBlockOfLanes(int lanes) {
#ifdef SORVATKERNELS_FOUR_LANES
  if (FourLanes(lanes)) return SampleBlockInQuads;
#else
  FourLanes(lanes);
#endif
  return SampleBlockInPairs;
}

}  // namespace

bool ProcessorHasFourLanes() {
#ifdef SORVATKERNELS_FOUR_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool FourLanes(int lanes) {
  if (lanes != 0 && lanes != 2 && lanes != 4) {
    throw std::invalid_argument("lanes must be 0 (the fastest kernel), 2 or 4.");
  }
  if (lanes == 4 && !ProcessorHasFourLanes()) {
    throw std::invalid_argument(
        "the four-lane kernel needs a processor with AVX2 and a build that has it.");
  }
  return lanes != 2 && ProcessorHasFourLanes();
}

// [[Rcpp::export(rng = false)]]
Rcpp::IntegerVector SamplerLanes() {
  return ProcessorHasFourLanes() ? Rcpp::IntegerVector::create(2, 4)
                                 : Rcpp::IntegerVector::create(2);
}

namespace {

// The first `n_kept` of the m rows of the q columns at `rows`, as an R
// matrix.
Rcpp::NumericMatrix FirstRows(const double* rows, arma::uword m, arma::uword q, arma::uword n_kept) {
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n_kept, q));
  for (arma::uword c = 0; c < q; ++c) {
    std::copy(rows + c * m, rows + c * m + n_kept, result.begin() + c * n_kept);
  }
  return result;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
SEXP SampleAdmissibleVech(const arma::mat& normals, const arma::mat& root,
                          const arma::rowvec& theta, unsigned int k, int lanes,
                          bool candidates) {
  const arma::uword q = theta.n_elem;
  if (k == 0 || k > 65534 || q != (arma::uword(k) + 1) * (arma::uword(k) + 2) / 2 ||
      root.n_rows != q || root.n_cols != q || normals.n_rows != q) {
    throw std::invalid_argument(
        "the normals (q x m), the root of omega (q x q) and theta (q) must agree with "
        "q = (k + 1)(k + 2) / 2.");
  }
  const SampleBlockKernel sample_block = SampleBlockOfLanes(lanes);
  const bool triangular = root.is_trimatu();
  const arma::uword m = normals.n_cols;
  // Admissible half-vectors (and candidates) are written as rows of m x q
  // results, which are cut to the rows kept when some candidates are not
  // admissible.
  Rcpp::NumericMatrix all(AllocMatrixProtected(REALSXP, m, q));
  Rcpp::NumericMatrix all_kept(AllocMatrixProtected(REALSXP, candidates ? m : 0, q));
  double* rows = all.begin();
  double* kept = candidates ? all_kept.begin() : nullptr;
  arma::uword n_kept = 0;
  // The candidates of a few draws at a time, a column each: 16, or 4 when
  // the root is so large that 16 would take long between two polls.
  const double draw_cost = (triangular ? 0.5 : 1.0) * double(q) * q + double(k) * k * k / 6;
  const arma::uword block_draws = draw_cost > 1e7 ? 4 : 16;
  arma::mat block(q, block_draws);
  LaneWork work;
  InterruptPoll poll;
  for (arma::uword first = 0; first < m; first += block_draws) {
    const arma::uword count = std::min(block_draws, m - first);
    poll(count * draw_cost);
    n_kept = sample_block(root, triangular, normals.colptr(first), count, theta.memptr(), k, block,
                          work, rows, kept, m, n_kept);
  }
  Rcpp::NumericMatrix vech = n_kept == m ? all : FirstRows(rows, m, q, n_kept);
  if (!candidates) return vech;
  Rcpp::NumericMatrix kept_rows = n_kept == m ? all_kept : FirstRows(kept, m, q, n_kept);
  return Rcpp::List::create(Rcpp::Named("vech") = vech, Rcpp::Named("candidates") = kept_rows);
}
