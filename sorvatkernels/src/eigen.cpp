// Eigenvalues and eigenvectors of a symmetric matrix in steps that give way
// to interrupts: the reduction to tridiagonal form and the back
// transformation, the two steps of cubic cost, are plain loops that count
// their columns; only the tridiagonal problem, of about quadratic cost, goes
// to LAPACK (dstevr, by relatively robust representations).
#include "kernels.h"

#include <R_ext/RS.h>

#include <climits>
#include <cmath>

extern "C" void F77_NAME(dstevr)(const char* jobz, const char* range, const int* n, double* d,
                                 double* e, const double* vl, const double* vu, const int* il,
                                 const int* iu, const double* abstol, int* m, double* w, double* z,
                                 const int* ldz, int* isuppz, double* work, const int* lwork,
                                 int* iwork, const int* liwork, int* info, size_t jobz_len,
                                 size_t range_len);

namespace {

// The reflector H = I - tau v v' (v[0] = 1) that takes x to (beta, 0, ..., 0):
// v[1:] overwrites x[1:] and x[0] becomes beta. Returns tau, 0 when x is
// already of that form.
double Reflector(double* x, arma::uword n) {
  double tail = 0;
  for (arma::uword l = 1; l < n; ++l) tail += x[l] * x[l];
  if (tail == 0) return 0;
  const double alpha = x[0];
  const double norm = std::sqrt(alpha * alpha + tail);
  const double beta = alpha > 0 ? -norm : norm;
  const double scale = 1 / (alpha - beta);
  for (arma::uword l = 1; l < n; ++l) x[l] *= scale;
  x[0] = beta;
  return (beta - alpha) / beta;
}

// a := Q' a Q, tridiagonal, by the reflectors H_0, ..., H_{n-3} (Q their
// product), on the lower triangle of a. The diagonal and subdiagonal go to
// e.diagonal and e.subdiagonal; reflector i is left in column i under the
// subdiagonal (its leading 1 implied), its tau in e.tau.
void Tridiagonalize(arma::mat& a, SymmetricEigen& e, InterruptPoll& poll) {
  const arma::uword n = a.n_rows;
  e.diagonal.set_size(n);
  e.subdiagonal.zeros(n);
  e.tau.zeros(n);
  e.product.set_size(n);
  for (arma::uword i = 0; i + 1 < n; ++i) {
    const arma::uword m = n - i - 1;
    poll(2.0 * m * m);
    double* x = a.colptr(i) + i + 1;
    const double tau = i + 2 < n ? Reflector(x, m) : 0;
    e.diagonal[i] = a(i, i);
    e.subdiagonal[i] = x[0];
    e.tau[i] = tau;
    if (tau == 0) continue;
    // the trailing block A := H A H, as A - v w' - w v' with p = tau A v and
    // w = p - (tau / 2)(p'v) v; v is x with x[0] read as 1
    const double beta = x[0];
    x[0] = 1;
    double* p = e.product.memptr();
    for (arma::uword j = 0; j < m; ++j) p[j] = 0;
    for (arma::uword j = 0; j < m; ++j) {
      const double* column = a.colptr(i + 1 + j) + i + 1;
      double below = 0;
      for (arma::uword l = j + 1; l < m; ++l) {
        p[l] += column[l] * x[j];
        below += column[l] * x[l];
      }
      p[j] += column[j] * x[j] + below;
    }
    double pv = 0;
    for (arma::uword j = 0; j < m; ++j) {
      p[j] *= tau;
      pv += p[j] * x[j];
    }
    const double half = 0.5 * tau * pv;
    for (arma::uword j = 0; j < m; ++j) p[j] -= half * x[j];
    for (arma::uword j = 0; j < m; ++j) {
      double* column = a.colptr(i + 1 + j) + i + 1;
      for (arma::uword l = j; l < m; ++l) column[l] -= x[l] * p[j] + p[l] * x[j];
    }
    x[0] = beta;
  }
  e.diagonal[n - 1] = a(n - 1, n - 1);
}

// e.vectors := Q e.vectors, Q = H_0 ... H_{n-3} as Tridiagonalize left them in a.
void BackTransform(const arma::mat& a, SymmetricEigen& e, InterruptPoll& poll) {
  const arma::uword n = a.n_rows;
  for (arma::uword i = n; i-- > 0;) {
    if (e.tau[i] == 0) continue;
    const arma::uword m = n - i - 1;
    poll(2.0 * m * n);
    const double* v = a.colptr(i) + i + 1;
    for (arma::uword c = 0; c < n; ++c) {
      double* z = e.vectors.colptr(c) + i + 1;
      double s = z[0];
      for (arma::uword l = 1; l < m; ++l) s += v[l] * z[l];
      s *= e.tau[i];
      z[0] -= s;
      for (arma::uword l = 1; l < m; ++l) z[l] -= s * v[l];
    }
  }
}

// The eigenvalues and eigenvectors of the tridiagonal matrix of e.diagonal
// and e.subdiagonal, into e.values and e.vectors.
bool TridiagonalEigen(SymmetricEigen& e) {
  const int n = int(e.diagonal.n_elem), lwork = 20 * n, liwork = 10 * n;
  e.values.set_size(n);
  e.vectors.set_size(n, n);
  e.work.resize(lwork);
  e.iwork.resize(liwork);
  e.support.resize(2 * n);
  const double unused = 0, abstol = 0;
  const int unused_index = 0;
  int found = 0, info = 0;
  F77_NAME(dstevr)
  ("V", "A", &n, e.diagonal.memptr(), e.subdiagonal.memptr(), &unused, &unused, &unused_index,
   &unused_index, &abstol, &found, e.values.memptr(), e.vectors.memptr(), &n, e.support.data(),
   e.work.data(), &lwork, e.iwork.data(), &liwork, &info, 1, 1);
  return info == 0 && found == n;
}

}  // namespace

bool EigenOfSymmetric(arma::mat& a, SymmetricEigen& e, InterruptPoll& poll) {
  if (a.n_rows == 0 || a.n_rows != a.n_cols || a.n_rows > arma::uword(INT_MAX / 20)) return false;
  Tridiagonalize(a, e, poll);
  if (!TridiagonalEigen(e)) return false;
  BackTransform(a, e, poll);
  return true;
}
