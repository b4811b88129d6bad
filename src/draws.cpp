// Row-by-row processing of Monte Carlo draws: screening and conversion of
// parameter draws, and standardized regression statistics from covariance
// draws. Every result is allocated once, as R memory, and filled in place.
#include "sorvat.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Quiet NaN with the bit pattern 0x7FF8000000000000; R shows it as NaN, not NA.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Half-vector of the covariance matrix implied by one parameter row; false
// (and `vech` untouched) when the draw is inadmissible.
bool ImpliedVech(const arma::rowvec& theta, const unsigned int& k, arma::rowvec& vech) {
  bool admissible = false;
  const arma::mat sigma = SigmaofThetaLMCpp(theta, k, admissible);
  if (admissible) vech = VechCpp(sigma);
  return admissible;
}

void WriteVechRow(arma::mat& out, arma::uword i, bool admissible, const arma::rowvec& vech) {
  if (admissible) {
    out.row(i) = vech;
  } else {
    out.row(i).fill(kNaN);
  }
}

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

// Standardized statistics of the regression of variable 0 on the others,
// implied by the covariance matrix `sigma`, written to row i of `out`.
void StandardizedRow(const arma::mat& sigma, arma::uword k, arma::uword i, StrOutputs& out) {
  const arma::mat sxx = sigma.submat(1, 1, k, k);
  const arma::colvec sxy = sigma.submat(1, 0, k, 0);
  const double syy = sigma(0, 0);
  if (!(syy > 0) || !arma::all(sxx.diag() > 0)) return out.SetNaN(i);

  // Solved in the units of the data, not on the correlation scale.
  arma::colvec b;
  if (!arma::solve(b, sxx, sxy, arma::solve_opts::likely_sympd)) return out.SetNaN(i);

  const arma::colvec sx = arma::sqrt(sxx.diag());
  const arma::mat rxx = sxx / (sx * sx.t());
  arma::mat rinv;
  if (!arma::inv_sympd(rinv, rxx)) return out.SetNaN(i);

  const double sy = std::sqrt(syy);
  const arma::colvec betastar = (sx % b) / sy;
  const double rsq = arma::dot(sxy, b) / syy;
  const arma::colvec spcor = betastar % arma::sqrt(1.0 / rinv.diag());
  const arma::colvec spcor_sq = spcor % spcor;
  const arma::colvec pcorsq = spcor_sq / (1.0 - (rsq - spcor_sq));

  out.betastar.row(i) = betastar.t();
  out.rsq(i) = rsq;
  out.spcor.row(i) = spcor.t();
  out.pcorsq.row(i) = pcorsq.t();
}

// p = 0 would make k wrap around, and R matrices have at most INT_MAX columns.
arma::uword RegressorCount(const unsigned int& p) {
  if (p == 0) {
    throw std::invalid_argument("p, the order of the covariance matrices, must be at least 1, not 0.");
  }
  const arma::uword k = p - 1;
  if (k > arma::uword(INT_MAX)) {
    throw std::length_error("p = " + std::to_string(p) +
                            " asks for more regressor columns than an R matrix can hold (" +
                            std::to_string(INT_MAX) + ").");
  }
  return k;
}

}  // namespace

Rcpp::LogicalVector MCScreenLM(const arma::mat& draws, const unsigned int& k) {
  const arma::uword n = draws.n_rows;
  Rcpp::LogicalVector admissible(n);
  for (arma::uword i = 0; i < n; ++i) {
    bool flag = false;
    SigmaofThetaLMCpp(draws.row(i), k, flag);
    admissible[i] = flag;
  }
  return admissible;
}

Rcpp::NumericMatrix MCVechSigmaLM(const arma::mat& draws, const unsigned int& k) {
  const arma::uword n = draws.n_rows;
  const arma::uword q = ((k + 2) * (k + 1)) / 2;  // modulo 2^32, like every count here
  RequireMatSize(n, q);
  if (n == 0) return Rcpp::NumericMatrix(0, q);

  // The first row is converted before the result exists, so that a k too large
  // for the draws fails here instead of after allocating n x q doubles.
  arma::rowvec vech;
  bool admissible = ImpliedVech(draws.row(0), k, vech);
  Rcpp::NumericMatrix result(n, q);
  arma::mat out(result.begin(), n, q, false, true);
  WriteVechRow(out, 0, admissible, vech);
  for (arma::uword i = 1; i < n; ++i) {
    admissible = ImpliedVech(draws.row(i), k, vech);
    WriteVechRow(out, i, admissible, vech);
  }
  return result;
}

Rcpp::List StrRegressionofVechSigmaMat(const arma::mat& V, const unsigned int& p) {
  const arma::uword k = RegressorCount(p);
  const arma::uword n = V.n_rows;
  RequireMatSize(n, k);

  // As in MCVechSigmaLM: the first row's errors come before the allocation.
  arma::mat sigma;
  if (n > 0) sigma = SymofVechCpp(V.row(0), p);

  Rcpp::NumericMatrix betastar(n, k), rsq(n, 1), spcor(n, k), pcorsq(n, k);
  StrOutputs out(betastar, rsq, spcor, pcorsq);
  for (arma::uword i = 0; i < n; ++i) {
    if (i > 0) sigma = SymofVechCpp(V.row(i), p);
    StandardizedRow(sigma, k, i, out);
  }
  return Rcpp::List::create(Rcpp::Named("betastar") = betastar, Rcpp::Named("rsq") = rsq,
                            Rcpp::Named("spcor") = spcor, Rcpp::Named("pcorsq") = pcorsq);
}
