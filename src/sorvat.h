// Declarations shared by the native sources of sorvat: the covariance algebra,
// the draw loops and the quantile routine that the entry points call.
#ifndef SORVAT_H
#define SORVAT_H

#include <RcppArmadillo.h>

#include <cstring>

// Covariance algebra (covariance.cpp). Plain Armadillo, no R objects.
arma::rowvec VechCpp(const arma::mat& M);
arma::mat SymofVechCpp(const arma::rowvec& v, const unsigned int& p);
arma::mat SigmaofThetaLMCpp(const arma::rowvec& theta, const unsigned int& k, bool& admissible);

// The same three, writing into the caller's objects, whose storage is reused
// when the size is unchanged: the form the per-row loops use.
void VechInto(const arma::mat& M, arma::rowvec& vech);
// vech(M) to to[0], to[stride], to[2 * stride], ...: a row of a matrix in R's
// column-major layout, say.
void VechTo(const arma::mat& M, double* to, arma::uword stride);
void SymofVechInto(const arma::rowvec& v, const unsigned int& p, arma::mat& S);

// Temporaries of ImpliedSigmaInto, kept across the rows of a loop.
struct ImpliedSigmaWork {
  arma::mat sigma_x;
  arma::colvec s;
  arma::mat factor;
};
void ImpliedSigmaInto(const arma::rowvec& theta, const unsigned int& k, bool& admissible,
                      arma::mat& sigma, ImpliedSigmaWork& work);

// Armadillo's own refusal of a matrix with 2^32 or more elements, raised
// before anything is allocated.
void RequireMatSize(arma::uword n_rows, arma::uword n_cols);

// R vectors and matrices allocated under R's unwind protection (init.cpp): an
// R error such as exhausted memory arrives as a C++ exception, so the C++
// objects alive at that point are destroyed before R takes over.
SEXP AllocProtected(SEXPTYPE type, R_xlen_t n);
SEXP AllocMatrixProtected(SEXPTYPE type, int nrow, int ncol);

// Draw loops (draws.cpp).
Rcpp::LogicalVector MCScreenLM(const arma::mat& draws, const unsigned int& k);
Rcpp::NumericMatrix MCVechSigmaLM(const arma::mat& draws, const unsigned int& k);
Rcpp::List StrRegressionofVechSigmaMat(const arma::mat& V, const unsigned int& p);

// Beside the specified routines, for the R layer: candidates theta + z_i' B
// (z_i column i of the normals, B a root of omega) screened and converted in
// one pass, only the admissible half-vectors coming back, as rows; the
// R-squared that each group of regressors adds to the others; and the
// statistics of StrRegressionofVechSigmaMat from one Cholesky factorization
// per row, as one n x (3k + 1) matrix (betastar, rsq, spcor, pcorsq).
Rcpp::NumericMatrix MCSampleVechLM(const arma::mat& normals, const arma::mat& root,
                                   const arma::rowvec& theta, const unsigned int& k);
Rcpp::NumericMatrix DeltaRsqofVechSigmaMat(const arma::mat& V, const unsigned int& p,
                                           const std::vector<arma::uvec>& groups);
Rcpp::NumericMatrix StandardizedofVechSigmaMat(const arma::mat& V, const unsigned int& p);

// Two or four doubles in one value: the compiler maps arithmetic on it to
// the vector instructions of the target.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// The sum of a[l] * b[l] for l < n, in two vectors of partial sums that keep
// the products from waiting on one another: the dot products of the draw
// loops.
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
// the sampler's product (draws.cpp), which the benchmark's floor uses too.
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

// Percentile summaries (quantile.cpp).
Rcpp::NumericVector Quantile(const arma::colvec& data, const arma::colvec& probs);

#endif
