// The floors of the draw loops: only the calls that every row must make, in
// a tight loop over precomputed matrices, timed inside the compiled code so
// that the conversion of the arguments is not counted. Compiled by bench.R.
// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>
#include <R_ext/RS.h>

#include <chrono>

#include "kernels.h"  // the dot products of the kernels (bench.R sets the path)

extern "C" void F77_NAME(dtrmm)(const char*, const char*, const char*, const char*, const int*,
                                const int*, const double*, const double*, const int*, double*,
                                const int*, size_t, size_t, size_t, size_t);

namespace {
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

// Seconds of chol() of each implied covariance matrix (the slices of `sigmas`).
// [[Rcpp::export]]
double FloorScreen(const arma::cube& sigmas) {
  arma::mat factor;
  int admissible = 0;
  const auto start = std::chrono::steady_clock::now();
  for (arma::uword i = 0; i < sigmas.n_slices; ++i) {
    admissible += arma::chol(factor, sigmas.slice(i));
  }
  const double seconds = SecondsSince(start);
  if (admissible < 0) Rcpp::stop("unreachable");
  return seconds;
}

// Seconds of solve() with likely_sympd on each Sxx, and inv_sympd() of each Rxx.
// [[Rcpp::export]]
double FloorStatistics(const arma::cube& sxx, const arma::mat& sxy, const arma::cube& rxx) {
  arma::colvec b;
  arma::mat rinv;
  int solved = 0;
  const auto start = std::chrono::steady_clock::now();
  for (arma::uword i = 0; i < sxx.n_slices; ++i) {
    solved += arma::solve(b, sxx.slice(i), sxy.col(i), arma::solve_opts::likely_sympd);
    solved += arma::inv_sympd(rinv, rxx.slice(i));
  }
  const double seconds = SecondsSince(start);
  if (solved < 0) Rcpp::stop("unreachable");
  return seconds;
}

// t(U) %*% Z by the sampler's own kernel (vector lanes, four draws at a time),
// a block of 16 draws at a time as the sampler makes them; returns the sum
// of the last row of the product.
template <typename Vector>
inline __attribute__((always_inline)) double ProductInLanes(const arma::mat& upper,
                                                            const arma::mat& normals,
                                                            arma::mat& block) {
  const arma::uword q = upper.n_rows, m = normals.n_cols, block_draws = block.n_cols;
  const arma::rowvec zero(q, arma::fill::zeros);
  double check = 0;
  for (arma::uword first = 0; first < m; first += block_draws) {
    const arma::uword count = std::min(block_draws, m - first);
    CandidatesOfBlock<Vector>(upper, true, normals.colptr(first), count, zero.memptr(),
                              block.memptr());
    for (arma::uword d = 0; d < count; ++d) check += block(q - 1, d);
  }
  return check;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2,fma"))) double ProductAvx2(const arma::mat& upper,
                                                       const arma::mat& normals,
                                                       arma::mat& block) {
  return ProductInLanes<Quad>(upper, normals, block);
}
#endif

// Seconds of the product of the normals (q x m, a draw per column) with an
// upper triangular factor U, as t(U) %*% Z: BLAS dtrmm, a plain loop of dot
// products, and dot products in vector lanes (256-bit ones where the
// processor has them); the floor is the fastest of the three.
// [[Rcpp::export]]
Rcpp::NumericVector FloorTriangular(const arma::mat& upper, const arma::mat& normals) {
  const int q = upper.n_rows, m = normals.n_cols;
  arma::mat product = normals;
  const double one = 1;
  auto start = std::chrono::steady_clock::now();
  F77_CALL(dtrmm)("L", "U", "T", "N", &q, &m, &one, upper.memptr(), &q, product.memptr(), &q, 1, 1,
                  1, 1);
  const double blas = SecondsSince(start);
  arma::colvec candidate(q);
  double check = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < m; ++i) {
    const double* z = normals.colptr(i);
    for (int j = 0; j < q; ++j) {
      const double* u = upper.colptr(j);
      double s = 0;
      for (int l = 0; l <= j; ++l) s += u[l] * z[l];
      candidate[j] = s;
    }
    check += candidate[q - 1];
  }
  const double loop = SecondsSince(start);
  arma::mat block(q, 16, arma::fill::zeros);
  start = std::chrono::steady_clock::now();
  double lanes_check;
#if defined(__GNUC__) && defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    lanes_check = ProductAvx2(upper, normals, block);
  } else {
    lanes_check = ProductInLanes<Pair>(upper, normals, block);
  }
#else
  lanes_check = ProductInLanes<Pair>(upper, normals, block);
#endif
  const double lanes = SecondsSince(start);
  const double expected = arma::accu(product.row(q - 1));
  for (double c : {check, lanes_check}) {
    if (std::abs(c - expected) > 1e-6 * (1 + std::abs(expected))) {
      Rcpp::stop("the products disagree");
    }
  }
  return Rcpp::NumericVector::create(Rcpp::Named("dtrmm") = blas, Rcpp::Named("loop") = loop,
                                     Rcpp::Named("lanes") = lanes);
}
