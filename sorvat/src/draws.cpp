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

// The four statistics of every row, viewed as Armadillo objects over the
// storage of the four R matrices.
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

// Temporaries of the statistics rows, kept across the rows of a loop.
struct StrWork {
  arma::mat sxx, outer, rxx, rinv;
  arma::colvec sxy, b, sx, rinv_diag, betastar, spcor, spcor_sq, pcorsq;
};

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

  const double syy = sigma(0, 0);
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
  arma::rowvec row;
  arma::mat sigma;
  StrWork work;
  for (arma::uword i = 0; i < n; ++i) {
    RowInto(V, i, row);
    SymofVechInto(row, p, sigma);
    StandardizedRow(sigma, k, i, out, work);
  }
  return Rcpp::List(StrList(betastar, rsq, spcor, pcorsq));
}
