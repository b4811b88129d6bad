// Covariance algebra: half-vectors of symmetric matrices and the covariance
// matrix of (y, x1, ..., xk) implied by one parameter row of a linear model.
#include "sorvat.h"

#include <cstdint>
#include <stdexcept>

void RequireMatSize(arma::uword n_rows, arma::uword n_cols) {
  // The same test, and text, as Armadillo's matrix constructor, so that a
  // result that cannot exist is refused before any memory is requested.
  if ((n_rows > ARMA_MAX_UHWORD || n_cols > ARMA_MAX_UHWORD) &&
      double(n_rows) * double(n_cols) > double(ARMA_MAX_UWORD)) {
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
}

arma::rowvec VechCpp(const arma::mat& M) {
  const arma::uword p = M.n_rows;
  arma::rowvec vech(p * (p + 1) / 2);
  arma::uword h = 0;
  for (arma::uword j = 0; j < p; ++j) {
    for (arma::uword i = j; i < p; ++i) {
      vech(h++) = M(i, j);
    }
  }
  return vech;
}

arma::mat SymofVechCpp(const arma::rowvec& v, const unsigned int& p) {
  RequireMatSize(p, p);
  const std::uint64_t needed = std::uint64_t(p) * (std::uint64_t(p) + 1) / 2;
  if (v.n_elem < needed) {
    // Reading the first missing element raises Armadillo's bounds error, the
    // one the loop below would meet, without first allocating p x p zeros.
    const double first_missing = v(v.n_elem);
    (void)first_missing;
  }
  arma::mat S(p, p, arma::fill::zeros);
  arma::uword h = 0;
  for (arma::uword j = 0; j < p; ++j) {
    for (arma::uword i = j; i < p; ++i) {
      const double x = v(h++);
      S(i, j) = x;
      S(j, i) = x;
    }
  }
  return S;
}

arma::mat SigmaofThetaLMCpp(const arma::rowvec& theta, const unsigned int& k, bool& admissible) {
  const arma::uword n = theta.n_elem;
  // k - 1 and n - 1 wrap around in unsigned arithmetic on purpose: the bounds
  // checks of subvec then refuse k = 0 and rows that are too short.
  const arma::colvec beta = theta.subvec(0, k - 1).t();
  const double sigma2 = theta(k);
  const arma::rowvec vech_x = theta.subvec(k + 1, n - 1);
  const arma::mat sigma_x = SymofVechCpp(vech_x, k);

  arma::mat sigma(k + 1, k + 1, arma::fill::zeros);
  admissible = false;
  if (!(sigma2 > 0)) return sigma;
  if (!arma::all(sigma_x.diag() > 0)) return sigma;

  const arma::colvec s = sigma_x * beta;
  const double var_y = arma::dot(beta, s) + sigma2;
  if (!(var_y > 0)) return sigma;

  sigma(0, 0) = var_y;
  sigma.submat(1, 0, k, 0) = s;
  sigma.submat(0, 1, 0, k) = s.t();
  sigma.submat(1, 1, k, k) = sigma_x;

  arma::mat factor;
  admissible = arma::chol(factor, sigma);
  return sigma;
}
