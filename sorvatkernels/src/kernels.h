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

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Every product is rounded before it is added. A fused multiply-add rounds
// once, so a compiler free to fuse (GCC wherever the target has the
// instruction, clang within an expression) would make the sampler's draws,
// and the candidates it keeps, depend on the processor and on the kernel.
// After the library headers: this holds for the functions defined below.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Quiet NaN with the bit pattern 0x7FF8000000000000; R shows it as NaN, not NA.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// R vectors and matrices allocated under R's unwind protection: an R error
// such as exhausted memory arrives as a C++ exception, so the C++ objects
// alive at that point are destroyed before R takes over.
SEXP AllocMatrixProtected(SEXPTYPE type, arma::uword nrow, arma::uword ncol);

// Lets R handle a pending interrupt, or a time limit, once about four
// million operations have been counted since it last did. Loops count the
// operations of their steps, and the steps of a costly row count theirs
// column by column, so that any call gives way within milliseconds whatever
// the shape of its input. R's check runs under unwind protection: the
// interrupt or error that R raises then unwinds the loop's C++ objects before
// R takes over, and reaches the caller as it would from R code.
class InterruptPoll {
 public:
  void operator()(double operations) {
    done_ += operations;
    if (done_ >= kBetweenChecks) {
      done_ = 0;
      Check();
    }
  }

 private:
  static constexpr double kBetweenChecks = 4e6;
  static void Check() {
    Rcpp::unwindProtect([] {
      R_CheckUserInterrupt();
      return R_NilValue;
    });
  }
  double done_ = 0;
};

// A sum that carries the rounding error of each addition along (Neumaier's
// form of Kahan's), so that the total of n values is within a rounding or
// two of the exact one whatever n: the mean of a column far from zero is
// then within an ulp of its own, and the squares taken about it keep their
// digits (a plain sum drifts by up to n roundings of the offset).
class CompensatedSum {
 public:
  void Add(double x) {
    const double t = sum_ + x;
    compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
    sum_ = t;
  }
  double Total() const { return sum_ + compensation_; }

 private:
  double sum_ = 0, compensation_ = 0;
};

// The power of two at a column's largest magnitude (1 for a column of
// zeros): dividing by it is exact, so the column keeps every digit, and
// keeps its sums and squares from overflowing near the largest doubles.
inline double UnitOf(double largest) {
  if (!(largest > 0)) return 1;
  int exponent = 0;
  std::frexp(largest, &exponent);
  // largest / unit lies in [1, 2): 2^exponent itself can overflow
  return std::ldexp(1.0, exponent - 1);
}

// Throws an error that names `argument`, the column (by `names` when it
// has names) and the row of a value that is not finite (NA, NaN or an
// infinity), and says that the kernel needs finite values.
[[noreturn]] void RefuseNonFinite(const char* argument, const Rcpp::CharacterVector& names,
                                  arma::uword column, arma::uword row, double value);
// The same for value `row` of the vector `argument`.
[[noreturn]] void RefuseNonFiniteValue(const char* argument, arma::uword row, double value);

// The rows of a regression's data as row_frame() holds them, outcome
// first: z, the rows' weights w (empty for none), and each column's scale
// and centre with the p x p map of the read rows, viewed without copies
// (the R objects are kept alive here). Row i is read as
// c = map (z_i / scales - centre): on the unit-variance scale, centred and
// mapped (the regressors whitened, say), so that every product is formed on
// numbers of order one. The constructor checks the sizes (moments.cpp).
class RowFrame {
 public:
  explicit RowFrame(const Rcpp::List& frame);
  arma::uword Rows() const { return z_.n_rows; }
  arma::uword Columns() const { return z_.n_cols; }
  bool Weighted() const { return w_.size() != 0; }
  double Weight(arma::uword i) const { return w_.size() == 0 ? 1.0 : w_[i]; }
  // c := row i read (a plain loop: for a few columns a call into BLAS
  // costs more than the products).
  void Read(arma::uword i, arma::colvec& c) const {
    const arma::uword p = z_.n_cols;
    if (c.n_elem != p) c.set_size(p);
    for (arma::uword j = 0; j < p; ++j) unit_[j] = z_(i, j) * inverse_[j] - centre_[j];
    for (arma::uword a = 0; a < p; ++a) {
      double s = 0;
      for (arma::uword j = 0; j < p; ++j) s += map_(a, j) * unit_[j];
      c[a] = s;
    }
  }

 private:
  Rcpp::NumericMatrix z_r_, map_r_;
  Rcpp::NumericVector w_, scales_r_, centre_r_;
  const arma::mat z_, map_;
  const arma::colvec inverse_, centre_;
  mutable arma::colvec unit_;
};

// S's upper triangle := its lower one.
void FillUpper(arma::mat& S);

// Throws unless p, the order of the covariance matrices, is from 2 to 65535
// and each row of V is the half-vector of one: p(p + 1) / 2 columns.
void CheckHalfVectors(const arma::mat& V, unsigned int p);

// S := the symmetric p x p matrix whose half-vector (lower triangle with the
// diagonal, column by column) is row i of V.
void SymmetricOfRow(const arma::mat& V, arma::uword i, arma::uword p, arma::mat& S,
                    InterruptPoll& poll);

// Each column's total over a stream of rows' contributions and its `top`
// largest contributions with their rows, kept as the rows arrive (in any
// order) so that no matrix of all the rows is formed: larger first, equal
// values by the lower row, as R's order() leaves ties. The totals are
// summed in long double, as colSums() sums.
class LargestContributions {
 public:
  LargestContributions(arma::uword columns, arma::uword top)
      : top_(top), totals_(columns, 0.0L), kept_(columns, 0), values_(columns * top),
        rows_(columns * top) {}

  void Add(arma::uword column, arma::uword row, double value) {
    totals_[column] += value;
    if (top_ == 0) return;
    arma::uword& kept = kept_[column];
    double* values = values_.data() + column * top_;
    arma::uword* rows = rows_.data() + column * top_;
    if (kept == top_ && !Precedes(value, row, values[top_ - 1], rows[top_ - 1])) return;
    arma::uword at = kept < top_ ? kept++ : top_ - 1;
    for (; at > 0 && Precedes(value, row, values[at - 1], rows[at - 1]); --at) {
      values[at] = values[at - 1];
      rows[at] = rows[at - 1];
    }
    values[at] = value;
    rows[at] = row;
  }

  // list(totals, rows, values): the totals, then a column each of the rows
  // (1-based) and the values of the largest, as many as there were rows up
  // to `top` (utils.cpp).
  Rcpp::List Result() const;

 private:
  static bool Precedes(double value, arma::uword row, double other, arma::uword other_row) {
    return value > other || (value == other && row < other_row);
  }
  arma::uword top_;
  std::vector<long double> totals_;
  std::vector<arma::uword> kept_;
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
};

// The Cholesky factor U of a matrix A (A = U'U, as chol() in R) and the
// reciprocals of its diagonal.
struct Cholesky {
  arma::mat upper;
  arma::colvec reciprocal;
};

// Plain loops for the small matrices of one draw, for which the calls into
// LAPACK cost more than the arithmetic (cholesky.cpp); each counts its
// columns' operations on `poll`.
// f := the factor of A; false when A is not a finite positive definite matrix.
bool CholeskyFactor(const arma::mat& A, Cholesky& f, InterruptPoll& poll);
// inverse := U^-1.
void InvertUpper(const Cholesky& f, arma::mat& inverse, InterruptPoll& poll);
// inv := W W', the inverse of A = U'U, from W = U^-1.
void InverseOfFactorInverse(const arma::mat& inverse_factor, arma::mat& inv, InterruptPoll& poll);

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
bool RegressionByCholesky(const arma::mat& sigma, arma::uword k, Regression& r,
                          InterruptPoll& poll);

// The eigenvalues (ascending) and eigenvectors (a column each) of a
// symmetric matrix, and the scratch of their computation (eigen.cpp).
struct SymmetricEigen {
  arma::colvec values;
  arma::mat vectors;
  arma::colvec diagonal, subdiagonal, tau, product;
  std::vector<double> work;
  std::vector<int> iwork, support;
};
// From the lower triangle of `a`, which it overwrites; counts its columns'
// operations on `poll`. False when LAPACK fails on the tridiagonal matrix.
bool EigenOfSymmetric(arma::mat& a, SymmetricEigen& e, InterruptPoll& poll);

// Two or four doubles in one value: the compiler maps arithmetic on it to
// the vector instructions of the target.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// The four-lane (Quad) kernels need AVX2, chosen at run time. On Windows
// GCC does not align the stack for spills of 32-byte vectors (GCC bug
// 54412), so the two-lane kernels serve there.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#if defined(__has_builtin)
#if __has_builtin(__builtin_cpu_supports)
#define SORVATKERNELS_FOUR_LANES 1
#endif
#elif !defined(__clang__)
#define SORVATKERNELS_FOUR_LANES 1
#endif
#endif

// Whether this processor and build run the four-lane kernels.
bool ProcessorHasFourLanes();
// Whether the kernels of `lanes` (0 for the fastest this processor runs, 2
// or 4) are the four-lane ones; throws for another value, or for 4 where
// they do not run.
bool FourLanes(int lanes);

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
// The lanes of element e of a matrix laid out lane by lane (element e at
// e * width), into or from a Vector.
template <typename Vector>
inline __attribute__((always_inline)) void LoadLanes(const std::vector<double>& lanes,
                                                     arma::uword e, Vector& v) {
  std::memcpy(&v, lanes.data() + e * (sizeof(Vector) / sizeof(double)), sizeof v);
}
template <typename Vector>
inline __attribute__((always_inline)) void StoreLanes(std::vector<double>& lanes, arma::uword e,
                                                      const Vector& v) {
  std::memcpy(lanes.data() + e * (sizeof(Vector) / sizeof(double)), &v, sizeof v);
}

// The k x k symmetric matrices of the lanes from elements first, first + 1,
// ... of their half-vectors (the lower triangle column by column), which
// gather(e, v) gives as one Vector, into `sxx` (element i + j k).
template <typename Vector, typename Gather>
inline __attribute__((always_inline)) void SymmetricOfLanes(const Gather& gather, arma::uword first,
                                                            arma::uword k,
                                                            std::vector<double>& sxx) {
  Vector x;
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword i = j; i < k; ++i) {
      gather(first++, x);
      StoreLanes(sxx, i + j * k, x);
      StoreLanes(sxx, j + i * k, x);
    }
  }
}

// U'U = Sxx for the k x k matrices of the lanes of `sxx` (element i + j k),
// U's upper triangle into `upper` and the reciprocals of its pivots into
// `reciprocal` (element j), column by column: the chains of dependent steps
// of several factorizations at once. Where a pivot is not positive its
// square root is NaN, which the lane carries to the end; NaN fails both
// tests of a pivot, positive and finite (x - x is 0), which `positive`
// takes for every lane. `poll` (may be null) counts each column's steps.
template <typename Vector, typename Mask>
inline __attribute__((always_inline)) void CholeskyInLanes(const std::vector<double>& sxx,
                                                           arma::uword k,
                                                           std::vector<double>& upper,
                                                           std::vector<double>& reciprocal,
                                                           Mask& positive, InterruptPoll* poll) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  Vector x, a, b;
  for (arma::uword j = 0; j < k; ++j) {
    if (poll != nullptr) (*poll)(width * (0.5 * double(j) * j + 1));
    for (arma::uword i = 0; i < j; ++i) {
      LoadLanes(sxx, i + j * k, x);
      for (arma::uword l = 0; l < i; ++l) {
        LoadLanes(upper, l + i * k, a);
        LoadLanes(upper, l + j * k, b);
        x -= a * b;
      }
      LoadLanes(reciprocal, i, a);
      x *= a;
      StoreLanes(upper, i + j * k, x);
    }
    LoadLanes(sxx, j + j * k, x);
    for (arma::uword l = 0; l < j; ++l) {
      LoadLanes(upper, l + j * k, a);
      x -= a * a;
    }
    positive &= (x > 0.0) & ((x - x) == 0.0);
    for (arma::uword t = 0; t < width; ++t) a[t] = 1 / std::sqrt(x[t]);
    StoreLanes(reciprocal, j, a);
  }
}

inline double Dot(const double* a, const double* b, arma::uword n) {
  return DotInLanes<Pair>(a, b, n);
}

// candidates := theta + (z_d' B) for the four columns z_d of the q x 4
// normals z and a root B of omega (t(B) %*% B = omega), into the columns of
// the q x 4 `candidates`: every element of B is loaded once for the four
// draws. Only the upper triangle of column j of B is read when B is upper
// triangular, as a Cholesky factor is. Each dot product keeps four partial
// sums, in one Quad or two Pairs (their loops unrolled, so that they stay in
// registers), and adds them in the same order: every Vector gives the same
// candidates bit for bit.
template <typename Vector>
inline __attribute__((always_inline)) void FourCandidates(const arma::mat& root, bool triangular,
                                                          const double* z, const double* theta,
                                                          double* candidates) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double), parts = 4 / width;
  const arma::uword q = root.n_rows;
  const double *z0 = z, *z1 = z + q, *z2 = z + 2 * q, *z3 = z + 3 * q;
  for (arma::uword j = 0; j < q; ++j) {
    const double* u = root.colptr(j);
    const arma::uword n = triangular ? j + 1 : q;
    Vector s0[parts], s1[parts], s2[parts], s3[parts];
#pragma GCC unroll 2
    for (arma::uword h = 0; h < parts; ++h) {
      for (arma::uword w = 0; w < width; ++w) s0[h][w] = s1[h][w] = s2[h][w] = s3[h][w] = 0;
    }
    arma::uword l = 0;
    for (; l + 4 <= n; l += 4) {
  #pragma GCC unroll 2
    for (arma::uword h = 0; h < parts; ++h) {
        const arma::uword at = l + h * width;
        Vector a, b0, b1, b2, b3;
        std::memcpy(&a, u + at, sizeof a);
        std::memcpy(&b0, z0 + at, sizeof b0);
        std::memcpy(&b1, z1 + at, sizeof b1);
        std::memcpy(&b2, z2 + at, sizeof b2);
        std::memcpy(&b3, z3 + at, sizeof b3);
        s0[h] += a * b0;
        s1[h] += a * b1;
        s2[h] += a * b2;
        s3[h] += a * b3;
      }
    }
    double t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    for (; l < n; ++l) {
      t0 += u[l] * z0[l];
      t1 += u[l] * z1[l];
      t2 += u[l] * z2[l];
      t3 += u[l] * z3[l];
    }
#pragma GCC unroll 2
    for (arma::uword h = 0; h < parts; ++h) {
      for (arma::uword w = 0; w < width; ++w) {
        t0 += s0[h][w];
        t1 += s1[h][w];
        t2 += s2[h][w];
        t3 += s3[h][w];
      }
    }
    candidates[j] = theta[j] + t0;
    candidates[q + j] = theta[j] + t1;
    candidates[2 * q + j] = theta[j] + t2;
    candidates[3 * q + j] = theta[j] + t3;
  }
}

// The candidates of `count` draws, four at a time and the rest one by one
// (by two-lane dot products whatever Vector, for the same sums): the
// sampler's product, which the benchmark's floor uses too.
template <typename Vector>
inline __attribute__((always_inline)) void CandidatesOfBlock(const arma::mat& root, bool triangular,
                                                             const double* z, arma::uword count,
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
          theta[j] + DotInLanes<Pair>(root.colptr(j), z + d * q, triangular ? j + 1 : q);
    }
  }
}

#endif
