// Covariance algebra: half-vectors of symmetric matrices and the covariance
// matrix of (y, x1, ..., xk) implied by one parameter row of a linear model.
// The *Into forms write into storage the caller keeps, so that a loop over
// many rows allocates nothing per row; the *Cpp forms return new objects.
#include "sorvat.h"

#include <algorithm>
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

namespace {

// A matrix with fewer columns than rows has no half-vector: the first element
// read beyond its last column raises Armadillo's own bounds error.
void RequireSquareOrWide(const arma::mat& M) {
  if (M.n_cols < M.n_rows) {
    const double first_missing = M(M.n_cols, M.n_cols);
    (void)first_missing;
  }
}

}  // namespace

void VechTo(const arma::mat& M, double* to, arma::uword stride) {
  RequireSquareOrWide(M);
  const arma::uword p = M.n_rows;
  for (arma::uword j = 0; j < p; ++j) {
    const double* column = M.colptr(j);
    for (arma::uword i = j; i < p; ++i) {
      *to = column[i];
      to += stride;
    }
  }
}

void VechInto(const arma::mat& M, arma::rowvec& vech) {
  RequireSquareOrWide(M);  // before the result is sized
  const arma::uword p = M.n_rows;
  vech.set_size(p * (p + 1) / 2);
  VechTo(M, vech.memptr(), 1);
}

arma::rowvec VechCpp(const arma::mat& M) {
  arma::rowvec vech;
  VechInto(M, vech);
  return vech;
}

void SymofVechInto(const arma::rowvec& v, const unsigned int& p, arma::mat& S) {
  RequireMatSize(p, p);
  const std::uint64_t needed = std::uint64_t(p) * (std::uint64_t(p) + 1) / 2;
  if (v.n_elem < needed) {
    // Reading the first missing element raises Armadillo's bounds error, the
    // one an element-by-element copy would meet, before p x p doubles exist.
    const double first_missing = v(v.n_elem);
    (void)first_missing;
  }
  // Every element is written below, both triangles from the same value. The
  // size is tested first because the loops over draws call this once a row.
  if (S.n_rows != p || S.n_cols != p) S.set_size(p, p);
  const double* from = v.memptr();
  double* to = S.memptr();
  for (arma::uword j = 0; j < p; ++j) {
    for (arma::uword i = j; i < p; ++i) {
      const double x = *from++;
      to[i + j * p] = x;
      to[j + i * p] = x;
    }
  }
}

arma::mat SymofVechCpp(const arma::rowvec& v, const unsigned int& p) {
  arma::mat S;
  SymofVechInto(v, p, S);
  return S;
}

void ImpliedSigmaInto(const arma::rowvec& theta, const unsigned int& k, bool& admissible,
                      arma::mat& sigma, ImpliedSigmaWork& work) {
  admissible = false;
  const arma::uword n = theta.n_elem;
  // k - 1 and n - 1 wrap around in unsigned arithmetic on purpose: the bounds
  // checks of subvec then refuse k = 0 and rows that are too short. Once
  // checked, the slopes and the half-vector are read in place.
  (void)theta.subvec(0, k - 1);
  const double sigma2 = theta(k);
  (void)theta.subvec(k + 1, n - 1);
  double* row = const_cast<double*>(theta.memptr());
  const arma::colvec beta(row, k, false, true);
  const arma::rowvec vech_x(row + k + 1, n - k - 1, false, true);
  SymofVechInto(vech_x, k, work.sigma_x);

  // An admissible matrix is written whole below; the others are left as zeros.
  auto refuse = [&sigma, k] { sigma.zeros(k + 1, k + 1); };
  if (!(sigma2 > 0)) return refuse();
  for (arma::uword j = 0; j < k; ++j) {
    if (!(work.sigma_x.at(j, j) > 0)) return refuse();
  }

  work.s = work.sigma_x * beta;
  const double var_y = arma::dot(beta, work.s) + sigma2;
  if (!(var_y > 0)) return refuse();
  if (sigma.n_rows != k + 1 || sigma.n_cols != k + 1) sigma.set_size(k + 1, k + 1);

  // Filled element by element: for the small matrices of one draw, building
  // submatrix views costs more than the copying.
  sigma.at(0, 0) = var_y;
  for (arma::uword j = 0; j < k; ++j) {
    sigma.at(j + 1, 0) = work.s[j];
    sigma.at(0, j + 1) = work.s[j];
    const double* from = work.sigma_x.colptr(j);
    std::copy(from, from + k, sigma.colptr(j + 1) + 1);
  }
  // chol() serves only as the test of positive definiteness.
  admissible = arma::chol(work.factor, sigma);
}

arma::mat SigmaofThetaLMCpp(const arma::rowvec& theta, const unsigned int& k, bool& admissible) {
  arma::mat sigma;
  ImpliedSigmaWork work;
  ImpliedSigmaInto(theta, k, admissible, sigma, work);
  return sigma;
}
