// Row-by-row processing of Monte Carlo draws: screening and conversion of
// parameter draws, and standardized regression statistics from covariance
// draws. Every result is allocated once, as R memory, and filled in place.
#include "sorvat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Quiet NaN with the bit pattern 0x7FF8000000000000; R shows it as NaN, not NA.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dot products of the small matrices of one draw.
inline double Dot(const double* a, const double* b, arma::uword n) {
  return DotInLanes<Pair>(a, b, n);
}

// The Cholesky factor U of a matrix A (A = U'U, as chol() in R) and the
// reciprocals of its diagonal.
struct Cholesky {
  arma::mat upper;
  arma::colvec reciprocal;
};

// f := the Cholesky factor of A, in plain loops that read whole columns: for
// the small matrices of one draw the calls into LAPACK cost more than the
// arithmetic. False when A is not a finite positive definite matrix.
bool CholeskyFactor(const arma::mat& A, Cholesky& f) {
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

// inverse := U^-1 for the Cholesky factor U in f, column by column by back
// substitution in the columns of U.
void InvertUpper(const Cholesky& f, arma::mat& inverse) {
  const arma::uword k = f.upper.n_rows;
  inverse.zeros(k, k);
  for (arma::uword j = 0; j < k; ++j) {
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

// inv := W W', the inverse of A = U'U from W = U^-1.
void InverseOfFactorInverse(const arma::mat& inverse_factor, arma::mat& inv) {
  const arma::uword k = inverse_factor.n_rows;
  inv.zeros(k, k);
  for (arma::uword j = 0; j < k; ++j) {
    const double* w_j = inverse_factor.colptr(j);
    for (arma::uword m = 0; m <= j; ++m) {
      double* column = inv.colptr(m);
      const double x = w_j[m];
      for (arma::uword i = 0; i <= j; ++i) column[i] += x * w_j[i];
    }
  }
}

// The four statistics of every row, viewed as Armadillo objects over R
// storage: four matrices, or the column blocks of one.
struct StrOutputs {
  arma::mat betastar;
  arma::colvec rsq;
  arma::mat spcor;
  arma::mat pcorsq;

  StrOutputs(Rcpp::NumericMatrix& b, Rcpp::NumericMatrix& r, Rcpp::NumericMatrix& s,
             Rcpp::NumericMatrix& q)
      : betastar(b.begin(), b.nrow(), b.ncol(), false, true),
        rsq(r.begin(), r.nrow(), false, true),
        spcor(s.begin(), s.nrow(), s.ncol(), false, true),
        pcorsq(q.begin(), q.nrow(), q.ncol(), false, true) {}

  // Columns betastar (k), rsq (1), spcor (k), pcorsq (k) of one n x (3k + 1)
  // matrix.
  StrOutputs(Rcpp::NumericMatrix& all, arma::uword k)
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

// Temporaries of the statistics rows, kept across the rows of a loop.
struct StrWork {
  arma::mat sxx, outer, rxx, rinv, inverse_factor;
  Cholesky factor;
  arma::colvec sxy, b, sx, sinv_diag, rinv_diag, betastar, spcor, spcor_sq, pcorsq;
};

// Row i of `out` from the regression's slopes b = Sxx^-1 sxy in the units of
// the data and the diagonal of the inverse correlation matrix of the
// regressors, which w.b and w.rinv_diag hold.
void StatisticsOfSolution(double syy, arma::uword i, StrOutputs& out, StrWork& w) {
  const double sy = std::sqrt(syy);
  w.betastar = (w.sx % w.b) / sy;
  const double rsq = arma::dot(w.sxy, w.b) / syy;
  w.spcor = w.betastar % arma::sqrt(1.0 / w.rinv_diag);
  w.spcor_sq = w.spcor % w.spcor;
  w.pcorsq = w.spcor_sq / (1.0 - (rsq - w.spcor_sq));

  out.betastar.row(i) = w.betastar.t();
  out.rsq(i) = rsq;
  out.spcor.row(i) = w.spcor.t();
  out.pcorsq.row(i) = w.pcorsq.t();
}

// The blocks of `sigma` that every statistic reads; false when a variance is
// not positive.
bool RegressionBlocks(const arma::mat& sigma, arma::uword k, StrWork& w) {
  w.sxx = sigma.submat(1, 1, k, k);
  w.sxy = sigma.submat(1, 0, k, 0);
  return sigma(0, 0) > 0 && arma::all(w.sxx.diag() > 0);
}

// Standardized statistics of the regression of variable 0 on the others,
// implied by the covariance matrix `sigma`, written to row i of `out`.
void StandardizedRow(const arma::mat& sigma, arma::uword k, arma::uword i, StrOutputs& out,
                     StrWork& w) {
  if (!RegressionBlocks(sigma, k, w)) return out.SetNaN(i);

  // Solved in the units of the data, not on the correlation scale.
  if (!arma::solve(w.b, w.sxx, w.sxy, arma::solve_opts::likely_sympd)) return out.SetNaN(i);

  w.sx = arma::sqrt(w.sxx.diag());
  w.outer = w.sx * w.sx.t();
  w.rxx = w.sxx / w.outer;
  if (!arma::inv_sympd(w.rinv, w.rxx)) return out.SetNaN(i);
  w.rinv_diag = w.rinv.diag();
  StatisticsOfSolution(sigma(0, 0), i, out, w);
}

// w.b := Sxx^-1 sxy and w.sinv_diag := diag(Sxx^-1), with w.inverse_factor
// := U^-1 for the Cholesky factor U of Sxx, all in plain loops; false when a
// variance is not positive, Sxx is not positive definite or a covariance is
// not finite, as LAPACK's solvers refuse such a system.
bool SlopesByCholesky(const arma::mat& sigma, arma::uword k, StrWork& w) {
  if (!RegressionBlocks(sigma, k, w) || !w.sxy.is_finite() || !CholeskyFactor(w.sxx, w.factor)) {
    return false;
  }
  InvertUpper(w.factor, w.inverse_factor);
  // Sxx^-1 = W W': b = W (W' sxy), and diag(Sxx^-1) the row sums of squares of W.
  w.b.zeros(k);
  w.sinv_diag.zeros(k);
  for (arma::uword j = 0; j < k; ++j) {
    const double* w_j = w.inverse_factor.colptr(j);
    const double t = Dot(w_j, w.sxy.memptr(), j + 1);
    for (arma::uword i = 0; i <= j; ++i) {
      w.b[i] += t * w_j[i];
      w.sinv_diag[i] += w_j[i] * w_j[i];
    }
  }
  return true;
}

// The statistics of StandardizedRow from one Cholesky factorization of Sxx:
// the diagonal of the inverse correlation matrix is diag(Sxx^-1) times
// diag(Sxx).
void StandardizedRowByCholesky(const arma::mat& sigma, arma::uword k, arma::uword i,
                               StrOutputs& out, StrWork& w) {
  if (!SlopesByCholesky(sigma, k, w)) return out.SetNaN(i);
  w.sx = arma::sqrt(w.sxx.diag());
  w.rinv_diag = w.sinv_diag % w.sxx.diag();
  StatisticsOfSolution(sigma(0, 0), i, out, w);
}

// row := row i of M, gathered element by element: for the short rows of one
// draw a subview costs more than the copying.
void RowInto(const arma::mat& M, arma::uword i, arma::rowvec& row) {
  const arma::uword n = M.n_rows, q = M.n_cols;
  if (row.n_elem != q) row.set_size(q);
  const double* from = M.memptr() + i;
  double* to = row.memptr();
  for (arma::uword c = 0; c < q; ++c, from += n) to[c] = *from;
}

// The covariance matrix of the first row of V, read only for its errors,
// which thus come before any result is allocated (as in MCVechSigmaLM).
void ReadFirstRow(const arma::mat& V, const unsigned int& p) {
  if (V.n_rows == 0) return;
  arma::rowvec row;
  arma::mat sigma;
  RowInto(V, 0, row);
  SymofVechInto(row, p, sigma);
}

// statistics_row(sigma, k, i, out, work) for the covariance matrix sigma of
// every row i of V.
template <typename RowStatistics>
void StatisticsOfRows(const arma::mat& V, const unsigned int& p, arma::uword k, StrOutputs& out,
                      RowStatistics statistics_row) {
  arma::rowvec row;
  arma::mat sigma;
  StrWork work;
  for (arma::uword i = 0; i < V.n_rows; ++i) {
    RowInto(V, i, row);
    SymofVechInto(row, p, sigma);
    statistics_row(sigma, k, i, out, work);
  }
}

// p = 0 would make k wrap around.
arma::uword RegressorCount(const unsigned int& p) {
  if (p == 0) {
    throw std::invalid_argument(
        "p, the order of the covariance matrices, must be at least 1, not 0.");
  }
  return p - 1;
}

// R matrices have at most INT_MAX columns; checked after the size test, which
// catches most such k first, for the few rows that pass it.
void RequireRColumns(const unsigned int& p, arma::uword k) {
  if (k > arma::uword(INT_MAX)) {
    throw std::length_error("p = " + std::to_string(p) +
                            " asks for more regressor columns than an R matrix can hold (" +
                            std::to_string(INT_MAX) + ").");
  }
}

// An R list of the four outputs under their names, built under unwind
// protection like every R object these loops allocate.
SEXP StrList(SEXP betastar, SEXP rsq, SEXP spcor, SEXP pcorsq) {
  return Rcpp::unwindProtect([&] {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char* labels[] = {"betastar", "rsq", "spcor", "pcorsq"};
    SEXP elements[] = {betastar, rsq, spcor, pcorsq};
    for (int i = 0; i < 4; ++i) {
      SET_VECTOR_ELT(list, i, elements[i]);
      SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    UNPROTECT(2);
    return list;
  });
}

}  // namespace

Rcpp::LogicalVector MCScreenLM(const arma::mat& draws, const unsigned int& k) {
  const arma::uword n = draws.n_rows;
  Rcpp::LogicalVector admissible(AllocProtected(LGLSXP, n));
  std::fill(admissible.begin(), admissible.end(), FALSE);
  arma::rowvec theta;
  arma::mat sigma;
  ImpliedSigmaWork work;
  for (arma::uword i = 0; i < n; ++i) {
    RowInto(draws, i, theta);
    bool flag = false;
    ImpliedSigmaInto(theta, k, flag, sigma, work);
    admissible[i] = flag;
  }
  return admissible;
}

Rcpp::NumericMatrix MCVechSigmaLM(const arma::mat& draws, const unsigned int& k) {
  const arma::uword n = draws.n_rows;
  const arma::uword q = ((k + 2) * (k + 1)) / 2;  // modulo 2^32, like every count here
  RequireMatSize(n, q);
  if (n == 0) return Rcpp::NumericMatrix(AllocMatrixProtected(REALSXP, 0, q));

  arma::rowvec theta;
  arma::mat sigma;
  ImpliedSigmaWork work;
  auto convert_row = [&](arma::uword i) {
    RowInto(draws, i, theta);
    bool admissible = false;
    ImpliedSigmaInto(theta, k, admissible, sigma, work);
    return admissible;
  };

  // The first row is converted before the result exists, so that a k too large
  // for the draws fails here instead of after allocating n x q doubles.
  bool admissible = convert_row(0);
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, q));
  for (arma::uword i = 0; i < n; ++i) {
    if (i > 0) admissible = convert_row(i);
    double* row = result.begin() + i;  // its elements lie n apart
    if (admissible) {
      VechTo(sigma, row, n);
    } else {
      for (arma::uword c = 0; c < q; ++c) row[c * n] = kNaN;
    }
  }
  return result;
}

Rcpp::List StrRegressionofVechSigmaMat(const arma::mat& V, const unsigned int& p) {
  const arma::uword k = RegressorCount(p);
  const arma::uword n = V.n_rows;
  RequireMatSize(n, k);
  RequireRColumns(p, k);
  ReadFirstRow(V, p);

  // Every row of every output is written below: no need to zero them first.
  Rcpp::NumericMatrix betastar(AllocMatrixProtected(REALSXP, n, k)),
      rsq(AllocMatrixProtected(REALSXP, n, 1)), spcor(AllocMatrixProtected(REALSXP, n, k)),
      pcorsq(AllocMatrixProtected(REALSXP, n, k));
  StrOutputs out(betastar, rsq, spcor, pcorsq);
  StatisticsOfRows(V, p, k, out, StandardizedRow);
  return Rcpp::List(StrList(betastar, rsq, spcor, pcorsq));
}

Rcpp::NumericMatrix StandardizedofVechSigmaMat(const arma::mat& V, const unsigned int& p) {
  if (p < 2 || p > 65535) {
    throw std::invalid_argument("p, the order of the covariance matrices, must be from 2 to "
                                "65535.");
  }
  const arma::uword k = p - 1;
  const arma::uword n = V.n_rows;
  RequireMatSize(n, 3 * k + 1);
  ReadFirstRow(V, p);
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, 3 * k + 1));
  StrOutputs out(result, k);
  StatisticsOfRows(V, p, k, out, StandardizedRowByCholesky);
  return result;
}

namespace {

// Scratch of AdmissibleInLanes: the lanes of each element side by side.
struct LaneWork {
  std::vector<double> beta, sxx, upper, reciprocal, s, u, var_y;

  void Size(arma::uword k, arma::uword width) {
    if (s.size() == k * width) return;
    beta.resize(k * width);
    sxx.resize(k * k * width);
    upper.resize(k * k * width);
    reciprocal.resize(k * width);
    s.resize(k * width);
    u.resize(k * width);
    var_y.resize(width);
  }
};

// Which of the candidates theta = (beta, sigma2, vech(Sxx)) at cols[0], ...,
// cols[width - 1] imply a covariance matrix of (y, x) that is finite and
// positive definite, a candidate per lane of Vector: bit t of the result for
// lane t. The test is the Cholesky factorization of that matrix with the
// regressors ordered first, a symmetric permutation that is positive
// definite exactly when the matrix is: Sxx = U'U, then the pivot of y,
// var(y) - u'u with U'u = s = Sxx beta. Only the sign of that last pivot
// matters, so its square root is never taken. The lanes of var(y) and s are
// left in w. Lanes side by side take the square roots and divisions of the
// factorization, a chain of dependent steps, for several draws at once.
template <typename Vector>
inline __attribute__((always_inline)) unsigned AdmissibleInLanes(const double* const* cols,
                                                                 arma::uword k, LaneWork& w) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  w.Size(k, width);
  // Element e of every lane. Vectors are passed by reference: by value they
  // would cross into code compiled for another vector width.
  auto gather = [cols](arma::uword e, Vector& v) {
    for (arma::uword t = 0; t < width; ++t) v[t] = cols[t][e];
  };
  auto load = [](const std::vector<double>& lanes, arma::uword e, Vector& v) {
    std::memcpy(&v, lanes.data() + e * width, sizeof v);
  };
  auto store = [](std::vector<double>& lanes, arma::uword e, const Vector& v) {
    std::memcpy(lanes.data() + e * width, &v, sizeof v);
  };

  Vector sigma2, x, a, b;
  gather(k, sigma2);
  auto admissible = sigma2 > 0.0;
  for (arma::uword j = 0; j < k; ++j) {
    gather(j, x);
    store(w.beta, j, x);
  }
  arma::uword h = k + 1;
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword i = j; i < k; ++i) {
      gather(h++, x);
      store(w.sxx, i + j * k, x);
      store(w.sxx, j + i * k, x);
    }
  }
  // U column by column; where a pivot is not positive its square root is
  // NaN, which the lane carries to the end. NaN fails both tests of a pivot:
  // positive, and finite (x - x is 0).
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword i = 0; i < j; ++i) {
      load(w.sxx, i + j * k, x);
      for (arma::uword l = 0; l < i; ++l) {
        load(w.upper, l + i * k, a);
        load(w.upper, l + j * k, b);
        x -= a * b;
      }
      load(w.reciprocal, i, a);
      x *= a;
      store(w.upper, i + j * k, x);
    }
    load(w.sxx, j + j * k, x);
    for (arma::uword l = 0; l < j; ++l) {
      load(w.upper, l + j * k, a);
      x -= a * a;
    }
    admissible &= (x > 0.0) & ((x - x) == 0.0);
    for (arma::uword t = 0; t < width; ++t) a[t] = 1 / std::sqrt(x[t]);
    store(w.reciprocal, j, a);
  }
  // s = Sxx beta, U'u = s, and the pivot of y
  Vector beta_s = {}, u_u = {};
  for (arma::uword j = 0; j < k; ++j) {
    Vector s = {};
    for (arma::uword l = 0; l < k; ++l) {
      load(w.sxx, l + j * k, a);
      load(w.beta, l, b);
      s += a * b;
    }
    store(w.s, j, s);
    load(w.beta, j, b);
    beta_s += b * s;
    x = s;
    for (arma::uword l = 0; l < j; ++l) {
      load(w.upper, l + j * k, a);
      load(w.u, l, b);
      x -= a * b;
    }
    load(w.reciprocal, j, a);
    x *= a;
    store(w.u, j, x);
    u_u += x * x;
  }
  const Vector var_y = beta_s + sigma2;
  store(w.var_y, 0, var_y);
  x = var_y - u_u;
  admissible &= (x > 0.0) & ((x - x) == 0.0);
  unsigned mask = 0;
  for (arma::uword t = 0; t < width; ++t) mask |= unsigned(admissible[t] != 0) << t;
  return mask;
}

// One block of the sampler: the candidates of `count` draws (CandidatesOfBlock)
// into the columns of `block`, and the half-vectors of the covariance
// matrices that the admissible ones imply written as rows n_kept, n_kept + 1,
// ... of the m-row result at `rows`: var(y), s and the candidate's own
// vech(Sxx). Returns the rows kept then.
template <typename Vector>
inline __attribute__((always_inline)) arma::uword SampleBlock(
    const arma::mat& root, bool triangular, const double* z, arma::uword count,
    const double* theta, arma::uword k, arma::mat& block, LaneWork& w, double* rows,
    arma::uword m, arma::uword n_kept) {
  constexpr arma::uword width = sizeof(Vector) / sizeof(double);
  const arma::uword q = block.n_rows;
  CandidatesOfBlock<Vector>(root, triangular, z, count, theta, block.memptr());
  for (arma::uword d = 0; d < count; d += width) {
    // a last group short of lanes repeats its last candidate, kept once
    const double* cols[width];
    for (arma::uword t = 0; t < width; ++t) cols[t] = block.colptr(std::min(d + t, count - 1));
    const unsigned admissible = AdmissibleInLanes<Vector>(cols, k, w);
    for (arma::uword t = 0; t < width && d + t < count; ++t) {
      if (!(admissible >> t & 1)) continue;
      double* row = rows + n_kept++;
      row[0] = w.var_y[t];
      for (arma::uword j = 0; j < k; ++j) row[(j + 1) * m] = w.s[j * width + t];
      for (arma::uword e = k + 1; e < q; ++e) row[e * m] = cols[t][e];
    }
  }
  return n_kept;
}

// SampleBlock in two-lane vectors.
arma::uword SampleBlockInPairs(const arma::mat& root, bool triangular, const double* z,
                               arma::uword count, const double* theta, arma::uword k,
                               arma::mat& block, LaneWork& w, double* rows, arma::uword m,
                               arma::uword n_kept) {
  return SampleBlock<Pair>(root, triangular, z, count, theta, k, block, w, rows, m, n_kept);
}

using SampleBlockKernel = decltype(&SampleBlockInPairs);

#if defined(__GNUC__) && defined(__x86_64__)
// The same in the 256-bit vectors (four draws side by side) and fused
// multiply-adds of most x86-64 processors of the last ten years.
__attribute__((target("avx2,fma"))) arma::uword SampleBlockAvx2(
    const arma::mat& root, bool triangular, const double* z, arma::uword count,
    const double* theta, arma::uword k, arma::mat& block, LaneWork& w, double* rows,
    arma::uword m, arma::uword n_kept) {
  return SampleBlock<Quad>(root, triangular, z, count, theta, k, block, w, rows, m, n_kept);
}
#endif

// The fastest form of SampleBlock that this processor runs.
SampleBlockKernel FastestSampleBlock() {
#if defined(__GNUC__) && defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return SampleBlockAvx2;
#endif
  return SampleBlockInPairs;
}

}  // namespace

Rcpp::NumericMatrix MCSampleVechLM(const arma::mat& normals, const arma::mat& root,
                                   const arma::rowvec& theta, const unsigned int& k) {
  const arma::uword q = theta.n_elem;
  if (k == 0 || k > 65534 || q != (arma::uword(k) + 1) * (arma::uword(k) + 2) / 2 ||
      root.n_rows != q || root.n_cols != q || normals.n_rows != q) {
    throw std::invalid_argument(
        "the normals (q x m), the root of omega (q x q) and theta (q) must agree with "
        "q = (k + 1)(k + 2) / 2.");
  }
  const bool triangular = root.is_trimatu();
  const arma::uword m = normals.n_cols;
  // Admissible half-vectors are written as rows of an m x q result, which is
  // cut to the rows kept when some candidates are not admissible.
  Rcpp::NumericMatrix all(AllocMatrixProtected(REALSXP, m, q));
  double* rows = all.begin();
  arma::uword n_kept = 0;
  // The candidates of a few draws at a time, a column each.
  const arma::uword block_draws = 16;
  arma::mat block(q, block_draws);
  LaneWork work;
  const SampleBlockKernel sample_block = FastestSampleBlock();
  for (arma::uword first = 0; first < m; first += block_draws) {
    const arma::uword count = std::min(block_draws, m - first);
    n_kept = sample_block(root, triangular, normals.colptr(first), count, theta.memptr(), k, block,
                          work, rows, m, n_kept);
  }
  if (n_kept == m) return all;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n_kept, q));
  for (arma::uword c = 0; c < q; ++c) {
    std::copy(rows + c * m, rows + c * m + n_kept, result.begin() + c * n_kept);
  }
  return result;
}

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
                          BlockWork& w) {
  w.block = S.submat(cols, cols);
  w.x = x.elem(cols);
  if (!CholeskyFactor(w.block, w.factor)) return kNaN;
  double form = 0;
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    w.x[j] = (w.x[j] - Dot(w.factor.upper.colptr(j), w.x.memptr(), j)) * w.factor.reciprocal[j];
    form += w.x[j] * w.x[j];
  }
  return form;
}

}  // namespace

Rcpp::NumericMatrix DeltaRsqofVechSigmaMat(const arma::mat& V, const unsigned int& p,
                                           const std::vector<arma::uvec>& groups) {
  const arma::uword k = RegressorCount(p);
  for (const arma::uvec& g : groups) {
    if (g.n_elem == 0 || arma::any(g >= k)) {
      throw std::invalid_argument("every group must hold regressor positions from 1 to k.");
    }
  }
  const arma::uword n = V.n_rows;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, groups.size()));
  arma::mat out(result.begin(), n, groups.size(), false, true);
  arma::rowvec row;
  arma::mat sigma, sinv;
  StrWork work;
  BlockWork block_work;
  for (arma::uword i = 0; i < n; ++i) {
    RowInto(V, i, row);
    SymofVechInto(row, p, sigma);
    if (!SlopesByCholesky(sigma, k, work)) {
      out.row(i).fill(kNaN);
      continue;
    }
    InverseOfFactorInverse(work.inverse_factor, sinv);
    // The R-squared a block of regressors adds to the others is
    // b_T' [(Sxx^-1)_TT]^-1 b_T / syy.
    for (arma::uword g = 0; g < groups.size(); ++g) {
      out(i, g) = BlockQuadraticForm(sinv, groups[g], work.b, block_work) / sigma(0, 0);
    }
  }
  return result;
}
