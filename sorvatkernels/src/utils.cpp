// Helpers of every draw loop: R results allocated safely, the shape of
// half-vectors checked, half-vectors read from the rows of a matrix; and the
// largest contributions of the passes over rows returned to R; the error
// for a value that is not finite.
#include "kernels.h"

#include <climits>
#include <stdexcept>
#include <string>

SEXP AllocMatrixProtected(SEXPTYPE type, arma::uword nrow, arma::uword ncol) {
  if (nrow > arma::uword(INT_MAX) || ncol > arma::uword(INT_MAX)) {
    throw std::length_error("a result of " + std::to_string(nrow) + " x " + std::to_string(ncol) +
                            " is beyond the size of an R matrix.");
  }
  return Rcpp::unwindProtect([&] { return Rf_allocMatrix(type, int(nrow), int(ncol)); });
}

void CheckHalfVectors(const arma::mat& V, unsigned int p) {
  if (p < 2 || p > 65535) {
    throw std::invalid_argument(
        "p, the order of the covariance matrices, must be from 2 to 65535.");
  }
  if (V.n_cols != arma::uword(p) * (p + 1) / 2) {
    throw std::invalid_argument(
        "the rows of V must be half-vectors of order p, p(p + 1) / 2 columns.");
  }
}

void SymmetricOfRow(const arma::mat& V, arma::uword i, arma::uword p, arma::mat& S,
                    InterruptPoll& poll) {
  // The size is tested first because the loops over draws call this once a row.
  if (S.n_rows != p || S.n_cols != p) S.set_size(p, p);
  const arma::uword n = V.n_rows;
  const double* from = V.memptr() + i;
  double* to = S.memptr();
  for (arma::uword j = 0; j < p; ++j) {
    poll(double(p - j));
    for (arma::uword l = j; l < p; ++l, from += n) {
      to[l + j * p] = *from;
      to[j + l * p] = *from;
    }
  }
}

namespace {

std::string Shown(double value) {
  return R_IsNA(value) ? "NA" : std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
}

}  // namespace

void RefuseNonFinite(const char* argument, const Rcpp::CharacterVector& names, arma::uword column,
                     arma::uword row, double value) {
  std::string where = "column " + std::to_string(column + 1);
  if (arma::uword(names.size()) > column && STRING_ELT(names, column) != NA_STRING &&
      std::string(names[column]).size() > 0) {
    where += " (\"" + std::string(names[column]) + "\")";
  }
  throw std::invalid_argument("`" + std::string(argument) + "` must hold finite values: " + where +
                              " has " + Shown(value) + " in row " + std::to_string(row + 1) + ".");
}

void RefuseNonFiniteValue(const char* argument, arma::uword row, double value) {
  throw std::invalid_argument("`" + std::string(argument) + "` must hold finite values: value " +
                              std::to_string(row + 1) + " is " + Shown(value) + ".");
}

Rcpp::List LargestContributions::Result() const {
  const arma::uword columns = totals_.size(), kept = columns > 0 ? kept_[0] : 0;
  Rcpp::NumericVector totals(columns);
  Rcpp::IntegerMatrix rows(kept, columns);
  Rcpp::NumericMatrix values(kept, columns);
  for (arma::uword j = 0; j < columns; ++j) {
    totals[j] = double(totals_[j]);
    for (arma::uword r = 0; r < kept; ++r) {
      rows(r, j) = int(rows_[j * top_ + r] + 1);
      values(r, j) = values_[j * top_ + r];
    }
  }
  return Rcpp::List::create(Rcpp::Named("totals") = totals, Rcpp::Named("rows") = rows,
                            Rcpp::Named("values") = values);
}
