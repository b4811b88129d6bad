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

namespace {

// Quiet NaN with the bit pattern 0x7FF8000000000000; R shows it as NaN, not NA.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The four outputs of the statistics routine, viewed as Armadillo objects over
// their R storage.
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

  void SetNaN(arma::uword i) {
    betastar.row(i).fill(kNaN);
    rsq(i) = kNaN;
    spcor.row(i).fill(kNaN);
    pcorsq.row(i).fill(kNaN);
  }
};

// Temporaries of StandardizedRow, kept across the rows of a loop.
struct StrWork {
  arma::mat sxx, outer, rxx, rinv;
  arma::colvec sxy, b, sx, betastar, spcor, spcor_sq, pcorsq;
};

// Standardized statistics of the regression of variable 0 on the others,
// implied by the covariance matrix `sigma`, written to row i of `out`.
void StandardizedRow(const arma::mat& sigma, arma::uword k, arma::uword i, StrOutputs& out,
                     StrWork& w) {
  w.sxx = sigma.submat(1, 1, k, k);
  w.sxy = sigma.submat(1, 0, k, 0);
  const double syy = sigma(0, 0);
  if (!(syy > 0) || !arma::all(w.sxx.diag() > 0)) return out.SetNaN(i);

  // Solved in the units of the data, not on the correlation scale.
  if (!arma::solve(w.b, w.sxx, w.sxy, arma::solve_opts::likely_sympd)) return out.SetNaN(i);

  w.sx = arma::sqrt(w.sxx.diag());
  w.outer = w.sx * w.sx.t();
  w.rxx = w.sxx / w.outer;
  if (!arma::inv_sympd(w.rinv, w.rxx)) return out.SetNaN(i);

  const double sy = std::sqrt(syy);
  w.betastar = (w.sx % w.b) / sy;
  const double rsq = arma::dot(w.sxy, w.b) / syy;
  w.spcor = w.betastar % arma::sqrt(1.0 / w.rinv.diag());
  w.spcor_sq = w.spcor % w.spcor;
  w.pcorsq = w.spcor_sq / (1.0 - (rsq - w.spcor_sq));

  out.betastar.row(i) = w.betastar.t();
  out.rsq(i) = rsq;
  out.spcor.row(i) = w.spcor.t();
  out.pcorsq.row(i) = w.pcorsq.t();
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
    theta = draws.row(i);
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

  arma::rowvec theta, vech;
  arma::mat sigma;
  ImpliedSigmaWork work;
  auto convert_row = [&](arma::uword i) {
    theta = draws.row(i);
    bool admissible = false;
    ImpliedSigmaInto(theta, k, admissible, sigma, work);
    if (admissible) VechInto(sigma, vech);
    return admissible;
  };

  // The first row is converted before the result exists, so that a k too large
  // for the draws fails here instead of after allocating n x q doubles.
  bool admissible = convert_row(0);
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, q));
  arma::mat out(result.begin(), n, q, false, true);
  for (arma::uword i = 0; i < n; ++i) {
    if (i > 0) admissible = convert_row(i);
    if (admissible) {
      out.row(i) = vech;
    } else {
      out.row(i).fill(kNaN);
    }
  }
  return result;
}

Rcpp::List StrRegressionofVechSigmaMat(const arma::mat& V, const unsigned int& p) {
  const arma::uword k = RegressorCount(p);
  const arma::uword n = V.n_rows;
  RequireMatSize(n, k);
  RequireRColumns(p, k);

  // As in MCVechSigmaLM: the first row's errors come before the allocation.
  arma::rowvec row;
  arma::mat sigma;
  if (n > 0) {
    row = V.row(0);
    SymofVechInto(row, p, sigma);
  }

  // Every row of every output is written below: no need to zero them first.
  Rcpp::NumericMatrix betastar(AllocMatrixProtected(REALSXP, n, k)),
      rsq(AllocMatrixProtected(REALSXP, n, 1)), spcor(AllocMatrixProtected(REALSXP, n, k)),
      pcorsq(AllocMatrixProtected(REALSXP, n, k));
  StrOutputs out(betastar, rsq, spcor, pcorsq);
  StrWork work;
  for (arma::uword i = 0; i < n; ++i) {
    if (i > 0) {
      row = V.row(i);
      SymofVechInto(row, p, sigma);
    }
    StandardizedRow(sigma, k, i, out, work);
  }
  return Rcpp::List(StrList(betastar, rsq, spcor, pcorsq));
}

namespace {

// candidate := theta + (z' B), the parameter row of one draw from the
// normals z and a root B of omega (t(B) %*% B = omega). Only the upper
// triangle of column j of B is read when B is upper triangular, as a
// Cholesky factor is. Four partial sums keep the dot products from waiting
// on one another.
void CandidateRow(const arma::mat& root, bool triangular, const double* z,
                  const arma::rowvec& theta, arma::rowvec& candidate) {
  const arma::uword q = root.n_rows;
  for (arma::uword j = 0; j < q; ++j) {
    const double* u = root.colptr(j);
    const arma::uword last = triangular ? j : q - 1;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    arma::uword l = 0;
    for (; l + 3 <= last; l += 4) {
      s0 += u[l] * z[l];
      s1 += u[l + 1] * z[l + 1];
      s2 += u[l + 2] * z[l + 2];
      s3 += u[l + 3] * z[l + 3];
    }
    for (; l <= last; ++l) s0 += u[l] * z[l];
    candidate[j] = theta[j] + ((s0 + s1) + (s2 + s3));
  }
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
  // Admissible half-vectors are gathered column by column, then handed to R
  // as rows.
  arma::mat kept(q, m);
  arma::uword n_kept = 0;
  arma::rowvec candidate(q), vech;
  arma::mat sigma;
  ImpliedSigmaWork work;
  for (arma::uword i = 0; i < m; ++i) {
    CandidateRow(root, triangular, normals.colptr(i), theta, candidate);
    bool admissible = false;
    ImpliedSigmaInto(candidate, k, admissible, sigma, work);
    if (!admissible) continue;
    VechInto(sigma, vech);
    std::copy(vech.begin(), vech.end(), kept.colptr(n_kept++));
  }
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n_kept, q));
  arma::mat out(result.begin(), n_kept, q, false, true);
  if (n_kept > 0) out = kept.cols(0, n_kept - 1).t();
  return result;
}

namespace {

// lower := the Cholesky factor of A (A = L L'), in plain loops: for the small
// matrices of one draw the calls into LAPACK cost more than the arithmetic.
// False when A is not positive definite.
bool CholeskyFactor(const arma::mat& A, arma::mat& lower) {
  const arma::uword k = A.n_rows;
  lower.zeros(k, k);
  for (arma::uword j = 0; j < k; ++j) {
    double d = A(j, j);
    for (arma::uword l = 0; l < j; ++l) d -= lower(j, l) * lower(j, l);
    if (!(d > 0)) return false;
    const double pivot = std::sqrt(d);
    lower(j, j) = pivot;
    for (arma::uword i = j + 1; i < k; ++i) {
      double x = A(i, j);
      for (arma::uword l = 0; l < j; ++l) x -= lower(i, l) * lower(j, l);
      lower(i, j) = x / pivot;
    }
  }
  return true;
}

// inv := the inverse of A from its Cholesky factor, which `lower` holds on
// return inverted in place. False when A is not positive definite.
bool CholeskyInverse(const arma::mat& A, arma::mat& lower, arma::mat& inv) {
  if (!CholeskyFactor(A, lower)) return false;
  const arma::uword k = A.n_rows;
  // lower := its own inverse, column by column by forward substitution
  for (arma::uword j = 0; j < k; ++j) {
    lower(j, j) = 1 / lower(j, j);
    for (arma::uword i = j + 1; i < k; ++i) {
      double x = 0;
      for (arma::uword l = j; l < i; ++l) x -= lower(i, l) * lower(l, j);
      lower(i, j) = x / lower(i, i);
    }
  }
  // inv = L^-T L^-1
  inv.set_size(k, k);
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword i = j; i < k; ++i) {
      double x = 0;
      for (arma::uword l = i; l < k; ++l) x += lower(l, i) * lower(l, j);
      inv(i, j) = x;
      inv(j, i) = x;
    }
  }
  return true;
}

// Scratch of BlockQuadraticForm, kept across the rows of a loop.
struct BlockWork {
  arma::mat block, lower;
  arma::colvec x;
};

// x' S^-1 x over the rows and columns `cols` of S and the elements `cols` of
// x: the squared norm of L^-1 x, with L the Cholesky factor of that block.
// NaN when the block is not positive definite.
double BlockQuadraticForm(const arma::mat& S, const arma::uvec& cols, const arma::colvec& x,
                          BlockWork& w) {
  w.block = S.submat(cols, cols);
  w.x = x.elem(cols);
  if (!CholeskyFactor(w.block, w.lower)) return kNaN;
  double form = 0;
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    double v = w.x[j];
    for (arma::uword l = 0; l < j; ++l) v -= w.lower(j, l) * w.x[l];
    w.x[j] = v / w.lower(j, j);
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
  arma::mat sigma, sxx, lower, sinv;
  arma::colvec sxy, b;
  BlockWork block_work;
  for (arma::uword i = 0; i < n; ++i) {
    row = V.row(i);
    SymofVechInto(row, p, sigma);
    sxx = sigma.submat(1, 1, k, k);
    sxy = sigma.submat(1, 0, k, 0);
    const double syy = sigma(0, 0);
    if (!(syy > 0) || !CholeskyInverse(sxx, lower, sinv)) {
      out.row(i).fill(kNaN);
      continue;
    }
    b = sinv * sxy;
    // The R-squared a block of regressors adds to the others is
    // b_T' [(Sxx^-1)_TT]^-1 b_T / syy.
    for (arma::uword g = 0; g < groups.size(); ++g) {
      out(i, g) = BlockQuadraticForm(sinv, groups[g], b, block_work) / syy;
    }
  }
  return result;
}
