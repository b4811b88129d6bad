// The R-squared that each block of regressors adds to the others, for every
// row of covariance half-vectors.
#include "kernels.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Scratch of BlockQuadraticForm, kept across the rows of a loop.
struct BlockWork {
  arma::mat block;
  Cholesky factor;
  arma::colvec x;
};

// x' S^-1 x over the rows and columns `cols` of S and the elements `cols` of
// x: the squared norm of U'^-1 x, with U the Cholesky factor of that block.
// NaN when the block is not positive definite.
double BlockQuadraticForm(const arma::mat& S, const arma::uvec& cols, const arma::colvec& x,
                          BlockWork& w, InterruptPoll& poll) {
  poll(2.0 * cols.n_elem * cols.n_elem);
  w.block = S.submat(cols, cols);
  w.x = x.elem(cols);
  if (!CholeskyFactor(w.block, w.factor, poll)) return kNaN;
  double form = 0;
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    w.x[j] = (w.x[j] - Dot(w.factor.upper.colptr(j), w.x.memptr(), j)) * w.factor.reciprocal[j];
    form += w.x[j] * w.x[j];
  }
  return form;
}

// The groups as 0-based positions, each checked to lie among the k regressors.
std::vector<arma::uvec> ZeroBasedGroups(const Rcpp::List& groups, arma::uword k) {
  std::vector<arma::uvec> out;
  for (R_xlen_t g = 0; g < groups.size(); ++g) {
    const Rcpp::NumericVector positions(groups[g]);
    arma::uvec cols(positions.size());
    for (R_xlen_t j = 0; j < positions.size(); ++j) {
      const double x = positions[j];
      if (!(x >= 1 && x <= double(k) && x == std::floor(x))) {
        throw std::invalid_argument("every group must hold regressor positions from 1 to k.");
      }
      cols[j] = arma::uword(x) - 1;
    }
    if (cols.n_elem == 0) {
      throw std::invalid_argument("every group must hold regressor positions from 1 to k.");
    }
    out.push_back(cols);
  }
  return out;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix DeltaRsq(const arma::mat& V, unsigned int p, const Rcpp::List& groups) {
  CheckHalfVectors(V, p);
  const arma::uword k = p - 1;
  const std::vector<arma::uvec> blocks = ZeroBasedGroups(groups, k);
  const arma::uword n = V.n_rows;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, blocks.size()));
  arma::mat out(result.begin(), n, blocks.size(), false, true);
  arma::mat sigma, sinv;
  Regression regression;
  BlockWork block_work;
  InterruptPoll poll;
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(blocks.size()));
    SymmetricOfRow(V, i, p, sigma, poll);
    if (!RegressionByCholesky(sigma, k, regression, poll)) {
      out.row(i).fill(kNaN);
      continue;
    }
    InverseOfFactorInverse(regression.inverse_factor, sinv, poll);
    // The R-squared a block of regressors adds to the others is
    // b_T' [(Sxx^-1)_TT]^-1 b_T / syy.
    for (arma::uword g = 0; g < blocks.size(); ++g) {
      out(i, g) = BlockQuadraticForm(sinv, blocks[g], regression.b, block_work, poll) / sigma(0, 0);
    }
  }
  return result;
}
