// Cholesky factor, triangular inverse and inverse of the small positive
// definite matrices of one draw, in plain loops that read whole columns.
#include "kernels.h"

#include <cmath>

bool CholeskyFactor(const arma::mat& A, Cholesky& f, InterruptPoll& poll) {
  const arma::uword k = A.n_rows;
  // Only the upper triangle is written below: the zeros under it stay. The
  // sizes are tested here because a loop over draws calls this once a draw.
  if (f.upper.n_rows != k || f.upper.n_cols != k) f.upper.zeros(k, k);
  if (f.reciprocal.n_elem != k) f.reciprocal.set_size(k);
  const double* a = A.memptr();
  double* upper = f.upper.memptr();
  // Products with the reciprocals of the pivots spare a division in the chain
  // of dependent steps of every column.
  double* reciprocal = f.reciprocal.memptr();
  for (arma::uword j = 0; j < k; ++j) {
    poll(0.5 * double(j) * j + 1);
    const double* a_j = a + j * k;
    double* u_j = upper + j * k;
    for (arma::uword i = 0; i < j; ++i) {
      u_j[i] = (a_j[i] - Dot(upper + i * k, u_j, i)) * reciprocal[i];
    }
    const double pivot = a_j[j] - Dot(u_j, u_j, j);
    // an element that is not finite ends as a pivot that is not either
    if (!(pivot > 0) || !std::isfinite(pivot)) return false;
    u_j[j] = std::sqrt(pivot);
    reciprocal[j] = 1 / u_j[j];
  }
  return true;
}

// Column by column, by back substitution in the columns of U.
void InvertUpper(const Cholesky& f, arma::mat& inverse, InterruptPoll& poll) {
  const arma::uword k = f.upper.n_rows;
  inverse.zeros(k, k);
  for (arma::uword j = 0; j < k; ++j) {
    poll(0.5 * double(j) * j + 1);
    double* w = inverse.colptr(j);
    w[j] = 1;
    for (arma::uword l = j + 1; l-- > 0;) {
      const double* u_l = f.upper.colptr(l);
      w[l] *= f.reciprocal[l];
      const double x = w[l];
      for (arma::uword i = 0; i < l; ++i) w[i] -= x * u_l[i];
    }
  }
}

void InverseOfFactorInverse(const arma::mat& inverse_factor, arma::mat& inv, InterruptPoll& poll) {
  const arma::uword k = inverse_factor.n_rows;
  inv.zeros(k, k);
  for (arma::uword j = 0; j < k; ++j) {
    poll(double(j + 1) * (j + 1));
    const double* w_j = inverse_factor.colptr(j);
    for (arma::uword m = 0; m <= j; ++m) {
      double* column = inv.colptr(m);
      const double x = w_j[m];
      for (arma::uword i = 0; i <= j; ++i) column[i] += x * w_j[i];
    }
  }
}
