// Standardized slopes, R-squared, semipartial and squared partial
// correlations of every row of covariance half-vectors, from one Cholesky
// factorization of the regressors' block per row.
#include "kernels.h"

#include <stdexcept>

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

// The column blocks betastar (k), rsq (1), spcor (k), pcorsq (k) of the
// n x (3k + 1) result, as Armadillo views of its R storage.
struct Outputs {
  arma::mat betastar;
  arma::colvec rsq;
  arma::mat spcor;
  arma::mat pcorsq;

  Outputs(Rcpp::NumericMatrix& all, arma::uword k)
      : betastar(all.begin(), all.nrow(), k, false, true),
        rsq(all.begin() + all.nrow() * k, all.nrow(), false, true),
        spcor(all.begin() + all.nrow() * (k + 1), all.nrow(), k, false, true),
        pcorsq(all.begin() + all.nrow() * (2 * k + 1), all.nrow(), k, false, true) {}

  void SetNaN(arma::uword i) {
    betastar.row(i).fill(kNaN);
    rsq(i) = kNaN;
    spcor.row(i).fill(kNaN);
    pcorsq.row(i).fill(kNaN);
  }
};

struct StatisticsWork {
  arma::colvec sx, rinv_diag, betastar, spcor, spcor_sq, pcorsq;
};

// Row i of `out` for the covariance matrix `sigma`. The diagonal of the
// inverse correlation matrix of the regressors is diag(Sxx^-1) diag(Sxx).
void StatisticsRow(const arma::mat& sigma, arma::uword k, arma::uword i, Outputs& out,
                   Regression& r, StatisticsWork& w, InterruptPoll& poll) {
  if (!RegressionByCholesky(sigma, k, r, poll)) return out.SetNaN(i);
  const double syy = sigma(0, 0);
  w.sx = arma::sqrt(r.sxx.diag());
  w.rinv_diag = r.sinv_diag % r.sxx.diag();
  const double sy = std::sqrt(syy);
  w.betastar = (w.sx % r.b) / sy;
  const double rsq = arma::dot(r.sxy, r.b) / syy;
  w.spcor = w.betastar % arma::sqrt(1.0 / w.rinv_diag);
  w.spcor_sq = w.spcor % w.spcor;
  w.pcorsq = w.spcor_sq / (1.0 - (rsq - w.spcor_sq));

  out.betastar.row(i) = w.betastar.t();
  out.rsq(i) = rsq;
  out.spcor.row(i) = w.spcor.t();
  out.pcorsq.row(i) = w.pcorsq.t();
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix StandardizedStatistics(const arma::mat& V, unsigned int p) {
  CheckHalfVectors(V, p);
  const arma::uword k = p - 1;
  const arma::uword n = V.n_rows;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, 3 * k + 1));
  Outputs out(result, k);
  arma::mat sigma;
  Regression regression;
  StatisticsWork work;
  InterruptPoll poll;
  for (arma::uword i = 0; i < n; ++i) {
    // the row's own vectors; its factorization counts its columns
    poll(20.0 * k);
    SymmetricOfRow(V, i, p, sigma, poll);
    StatisticsRow(sigma, k, i, out, regression, work, poll);
  }
  return result;
}
