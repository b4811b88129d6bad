// Declarations shared by the kernels of sorvatkernels: the Cholesky loops of
// one draw, the dot products and candidate products in vector lanes, and the
// small helpers every draw loop uses.
#ifndef SORVATKERNELS_KERNELS_H
#define SORVATKERNELS_KERNELS_H

// The draw loops tell inadmissible draws by NaN, which -ffast-math lets the
// compiler assume away.
#ifdef __FAST_MATH__
#error "sorvatkernels must not be compiled with -ffast-math: its NaN tests would be removed."
#endif

#include <RcppArmadillo.h>

#include <cstring>
#include <limits>

// Quiet NaN with the bit pattern 0x7FF8000000000000; R shows it as NaN, not NA.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// R vectors and matrices allocated under R's unwind protection: an R error
// such as exhausted memory arrives as a C++ exception, so the C++ objects
// alive at that point are destroyed before R takes over.
SEXP AllocMatrixProtected(SEXPTYPE type, arma::uword nrow, arma::uword ncol);

// Lets R handle a pending interrupt, or a time limit, every few million
// operations of a loop whose steps cost about `cost` operations each. R's
// check runs under unwind protection: the interrupt or error that R raises
// then unwinds the loop's C++ objects before R takes over, and reaches the
// caller as it would from R code.
class InterruptPoll {
 public:
  explicit InterruptPoll(double cost)
      : every_(cost >= 4e6 ? 1 : arma::uword(4e6 / (cost > 1 ? cost : 1))) {}
  void operator()(arma::uword step) const {
    if (step % every_ == every_ - 1) Check();
  }

 private:
  static void Check() {
    Rcpp::unwindProtect([] {
      R_CheckUserInterrupt();
      return R_NilValue;
    });
  }
  arma::uword every_;
};

// S := the symmetric p x p matrix whose half-vector (lower triangle with the
// diagonal, column by column) is row i of V.
void SymmetricOfRow(const arma::mat& V, arma::uword i, arma::uword p, arma::mat& S);

// The Cholesky factor U of a matrix A (A = U'U, as chol() in R) and the
// reciprocals of its diagonal.
struct Cholesky {
  arma::mat upper;
  arma::colvec reciprocal;
};

// Plain loops for the small matrices of one draw, for which the calls into
// LAPACK cost more than the arithmetic (cholesky.cpp).
// f := the factor of A; false when A is not a finite positive definite matrix.
bool CholeskyFactor(const arma::mat& A, Cholesky& f);
// inverse := U^-1.
void InvertUpper(const Cholesky& f, arma::mat& inverse);
// inv := W W', the inverse of A = U'U, from W = U^-1.
void InverseOfFactorInverse(const arma::mat& inverse_factor, arma::mat& inv);

// The regression of variable 0 on the others implied by a covariance matrix,
// from one Cholesky factorization of the regressors' block Sxx
// (statistics.cpp): b = Sxx^-1 sxy, diag(Sxx^-1), and W = U^-1 for the
// factor U of Sxx.
struct Regression {
  arma::mat sxx, inverse_factor;
  Cholesky factor;
  arma::colvec sxy, b, sinv_diag;
};
// False when a variance is not positive, Sxx is not positive definite or a
// covariance is not finite.
bool RegressionByCholesky(const arma::mat& sigma, arma::uword k, Regression& r);

// Two or four doubles in one value: the compiler maps arithmetic on it to
// the vector instructions of the target.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// The sum of a[l] * b[l] for l < n, in two vectors of partial sums that keep
// the products from waiting on one another.
template <typename Vector>
inline __attribute__((always_inline)) double DotInLanes(const double* a, const double* b,
                                                        arma::uword n) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  Vector s0, s1;
  for (arma::uword i = 0; i < width; ++i) s0[i] = s1[i] = 0;
  arma::uword l = 0;
  for (; l + 2 * width <= n; l += 2 * width) {
    Vector a0, a1, b0, b1;
    std::memcpy(&a0, a + l, sizeof a0);
    std::memcpy(&a1, a + l + width, sizeof a1);
    std::memcpy(&b0, b + l, sizeof b0);
    std::memcpy(&b1, b + l + width, sizeof b1);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
  double tail = 0;
  for (; l < n; ++l) tail += a[l] * b[l];
  const Vector s = s0 + s1;
  double total = 0;
  for (arma::uword i = 0; i < width; ++i) total += s[i];
  return total + tail;
}

// Dot products of the small matrices of one draw.
inline double Dot(const double* a, const double* b, arma::uword n) {
  return DotInLanes<Pair>(a, b, n);
}

// candidates := theta + (z_d' B) for the four columns z_d of the q x 4
// normals z and a root B of omega (t(B) %*% B = omega), into the columns of
// the q x 4 `candidates`: every element of B is loaded once for the four
// draws. Only the upper triangle of column j of B is read when B is upper
// triangular, as a Cholesky factor is.
template <typename Vector>
inline __attribute__((always_inline)) void FourCandidates(const arma::mat& root, bool triangular,
                                                          const double* z, const double* theta,
                                                          double* candidates) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  const arma::uword q = root.n_rows;
  const double *z0 = z, *z1 = z + q, *z2 = z + 2 * q, *z3 = z + 3 * q;
  for (arma::uword j = 0; j < q; ++j) {
    const double* u = root.colptr(j);
    const arma::uword n = triangular ? j + 1 : q;
    Vector s0, s1, s2, s3;
    for (arma::uword w = 0; w < width; ++w) s0[w] = s1[w] = s2[w] = s3[w] = 0;
    arma::uword l = 0;
    for (; l + width <= n; l += width) {
      Vector a, b0, b1, b2, b3;
      std::memcpy(&a, u + l, sizeof a);
      std::memcpy(&b0, z0 + l, sizeof b0);
      std::memcpy(&b1, z1 + l, sizeof b1);
      std::memcpy(&b2, z2 + l, sizeof b2);
      std::memcpy(&b3, z3 + l, sizeof b3);
      s0 += a * b0;
      s1 += a * b1;
      s2 += a * b2;
      s3 += a * b3;
    }
    double t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    for (; l < n; ++l) {
      t0 += u[l] * z0[l];
      t1 += u[l] * z1[l];
      t2 += u[l] * z2[l];
      t3 += u[l] * z3[l];
    }
    for (arma::uword w = 0; w < width; ++w) {
      t0 += s0[w];
      t1 += s1[w];
      t2 += s2[w];
      t3 += s3[w];
    }
    candidates[j] = theta[j] + t0;
    candidates[q + j] = theta[j] + t1;
    candidates[2 * q + j] = theta[j] + t2;
    candidates[3 * q + j] = theta[j] + t3;
  }
}

// The candidates of `count` draws, four at a time and the rest one by one:
// the sampler's product, which the benchmark's floor uses too.
template <typename Vector>
inline __attribute__((always_inline)) void CandidatesOfBlock(const arma::mat& root,
                                                             bool triangular, const double* z,
                                                             arma::uword count,
                                                             const double* theta,
                                                             double* candidates) {
  const arma::uword q = root.n_rows;
  arma::uword d = 0;
  for (; d + 4 <= count; d += 4) {
    FourCandidates<Vector>(root, triangular, z + d * q, theta, candidates + d * q);
  }
  for (; d < count; ++d) {
    for (arma::uword j = 0; j < q; ++j) {
      candidates[d * q + j] =
          theta[j] + DotInLanes<Vector>(root.colptr(j), z + d * q, triangular ? j + 1 : q);
    }
  }
}

#endif
