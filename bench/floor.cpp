// The floors of the draw loops: only the calls that every row must make, in
// a tight loop over precomputed matrices, timed inside the compiled code so
// that the conversion of the arguments is not counted. Compiled by bench.R.
// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>
#include <R_ext/RS.h>

#include <chrono>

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

// Seconds of the product of the normals (q x m, a draw per column) with an
// upper triangular factor U, as t(U) %*% Z: BLAS dtrmm, and a plain loop of
// dot products; the floor is the faster of the two.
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
  if (std::abs(check - arma::accu(product.row(q - 1))) > 1e-6 * (1 + std::abs(check))) {
    Rcpp::stop("the two products disagree");
  }
  return Rcpp::NumericVector::create(Rcpp::Named("dtrmm") = blas, Rcpp::Named("loop") = loop);
}
