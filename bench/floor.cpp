// The floor of the draw loops: only the Armadillo calls that every row must
// make, in a tight loop over precomputed matrices. Compiled by bench.R.
// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>

// chol() of each implied covariance matrix (the slices of `sigmas`).
// [[Rcpp::export]]
int FloorScreen(const arma::cube& sigmas) {
  arma::mat factor;
  int admissible = 0;
  for (arma::uword i = 0; i < sigmas.n_slices; ++i) {
    admissible += arma::chol(factor, sigmas.slice(i));
  }
  return admissible;
}

// solve() with likely_sympd on each Sxx, and inv_sympd() of each Rxx.
// [[Rcpp::export]]
int FloorStatistics(const arma::cube& sxx, const arma::mat& sxy, const arma::cube& rxx) {
  arma::colvec b;
  arma::mat rinv;
  int solved = 0;
  for (arma::uword i = 0; i < sxx.n_slices; ++i) {
    solved += arma::solve(b, sxx.slice(i), sxy.col(i), arma::solve_opts::likely_sympd);
    solved += arma::inv_sympd(rinv, rxx.slice(i));
  }
  return solved;
}
