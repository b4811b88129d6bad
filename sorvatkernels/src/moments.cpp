// Sums over the rows of a regression's data in one pass each, never forming
// a matrix of n rows beyond the data themselves: the columns' moments, the
// leverages, and the bias-reduced residuals and degrees of freedom of the
// CR2 cluster-robust covariance, cluster by cluster; the rows as a
// RowFrame reads them (the rows' influence and its sums are in
// influence.cpp).
#include "kernels.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

double WeightOf(const Rcpp::NumericVector& w, arma::uword i) { return w.size() == 0 ? 1.0 : w[i]; }

}  // namespace

RowFrame::RowFrame(const Rcpp::List& frame)
    : z_r_(Rcpp::as<Rcpp::NumericMatrix>(frame["z"])),
      map_r_(Rcpp::as<Rcpp::NumericMatrix>(frame["map"])),
      w_(Rcpp::as<Rcpp::NumericVector>(frame["w"])),
      scales_r_(Rcpp::as<Rcpp::NumericVector>(frame["scales"])),
      centre_r_(Rcpp::as<Rcpp::NumericVector>(frame["centre"])),
      z_(z_r_.begin(), z_r_.nrow(), z_r_.ncol(), false, true),
      map_(map_r_.begin(), map_r_.nrow(), map_r_.ncol(), false, true),
      inverse_(1 / arma::colvec(scales_r_.begin(), scales_r_.size(), false, true)),
      centre_(centre_r_.begin(), centre_r_.size(), false, true),
      unit_(z_.n_cols) {
  const arma::uword p = z_.n_cols;
  if (w_.size() != 0 && arma::uword(w_.size()) != z_.n_rows)
    throw std::invalid_argument("`w` must be empty or have a value for each row of `z`.");
  if (inverse_.n_elem != p || centre_.n_elem != p || map_.n_rows != p || map_.n_cols != p)
    throw std::invalid_argument("`scales`, `centre` and `map` must match the columns of `z`.");
}

void FillUpper(arma::mat& S) {
  for (arma::uword a = 0; a < S.n_rows; ++a)
    for (arma::uword b = 0; b < a; ++b) S(b, a) = S(a, b);
}

// The power of two at the largest magnitude of each column of z (its unit),
// the weighted means of the columns divided by it (exactly), and the
// weighted cross-product of those columns about their means. The means are compensated sums, and
// the cross-product is taken about them as doubles hold them, with what is left of the means (the
// deviations' weighted sums) taken out after, so that columns far from zero keep their digits: the
// values are centred before they are squared.
// [[Rcpp::export(rng = false)]]
Rcpp::List ColumnMoments(const arma::mat& z, const Rcpp::NumericVector& w,
                         const Rcpp::CharacterVector& names) {
  const arma::uword n = z.n_rows, p = z.n_cols;
  if (w.size() != 0 && arma::uword(w.size()) != n)
    throw std::invalid_argument("`w` must be empty or have a value for each row of `z`.");
  InterruptPoll poll;
  arma::colvec unit(p), mean(p, arma::fill::zeros);
  for (arma::uword j = 0; j < p; ++j) {
    poll(double(n));
    const double* column = z.colptr(j);
    double largest = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double magnitude = std::fabs(column[i]);
      if (!std::isfinite(magnitude)) RefuseNonFinite("z", names, j, i, column[i]);
      if (magnitude > largest) largest = magnitude;
    }
    unit[j] = UnitOf(largest);
  }
  CompensatedSum weights;
  for (arma::uword i = 0; i < n; ++i) {
    const double weight = WeightOf(w, i);
    if (!std::isfinite(weight)) RefuseNonFiniteValue("w", i, weight);
    weights.Add(weight);
  }
  const double total = weights.Total();
  for (arma::uword j = 0; j < p; ++j) {
    poll(double(n));
    const double* column = z.colptr(j);
    CompensatedSum sum;
    for (arma::uword i = 0; i < n; ++i) sum.Add(WeightOf(w, i) * (column[i] / unit[j]));
    mean[j] = sum.Total() / total;
  }
  arma::mat cross(p, p, arma::fill::zeros);
  arma::colvec c(p), left(p, arma::fill::zeros);
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(p) * p);
    const double weight = WeightOf(w, i);
    for (arma::uword j = 0; j < p; ++j) {
      c[j] = z(i, j) / unit[j] - mean[j];
      left[j] += weight * c[j];
    }
    for (arma::uword a = 0; a < p; ++a)
      for (arma::uword b = 0; b <= a; ++b) cross(a, b) += weight * c[a] * c[b];
  }
  for (arma::uword a = 0; a < p; ++a)
    for (arma::uword b = 0; b <= a; ++b) cross(a, b) -= left[a] * left[b] / total;
  for (arma::uword a = 0; a < p; ++a) cross(a, a) = std::max(0.0, cross(a, a));
  mean += left / total;
  FillUpper(cross);
  return Rcpp::List::create(Rcpp::Named("unit") = Rcpp::NumericVector(unit.begin(), unit.end()),
                            Rcpp::Named("mean") = Rcpp::NumericVector(mean.begin(), mean.end()),
                            Rcpp::Named("cross") = cross, Rcpp::Named("weight_sum") = total);
}

// The leverage of each row in the weighted least-squares fit on the mapped
// regressors (columns 2 to p of the rows read) with an intercept, from the
// upper triangular factor R of their weighted cross-product about the means
// (R'R): h_i = w_i (1 / sum(w) + |R'^-1 x_i|^2).
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RowLeverages(const Rcpp::List& frame, const arma::mat& factor) {
  const RowFrame rows(frame);
  const arma::uword n = rows.Rows(), k = rows.Columns() - 1;
  if (factor.n_rows != k || factor.n_cols != k)
    throw std::invalid_argument("`factor` must be k x k, k the number of regressors.");
  double total = 0;
  for (arma::uword i = 0; i < n; ++i) total += rows.Weight(i);
  InterruptPoll poll;
  Rcpp::NumericVector h(n);
  arma::colvec c, u(k);
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(k) * (k + 2));
    rows.Read(i, c);
    double form = 0;
    for (arma::uword j = 0; j < k; ++j) {
      double s = c[j + 1];
      for (arma::uword l = 0; l < j; ++l) s -= factor(l, j) * u[l];
      u[j] = s / factor(j, j);
      form += u[j] * u[j];
    }
    h[i] = rows.Weight(i) * (1 / total + form);
  }
  return h;
}

namespace {

// The pieces of CR2 that every cluster shares, in the coordinates of
// B_g = X_g (without weights) or [X_g, W_g X_g] (d = p or 2p columns):
// C_g = I + B_g Phi_b B_g', psi = -Phi_b, and the contrasts' rows
// W_g X_g M L = B_g start.
struct Cr2Shared {
  arma::uword p, d;
  arma::mat phi_b, psi, start;
};

// One cluster's rows: X_g = [1, x], its residuals and weights, and the
// products that its adjustment and degrees of freedom take.
struct Cr2Cluster {
  arma::mat X, B;
  arma::colvec e, wg, adjusted;
  // the rows' products in B's coordinates: gram = B'B, and `right` holds
  // B'e and gram start side by side, then the series' sum and term
  arma::mat gram, power, right, sum, term, next, scaled, V, U;
  arma::colvec d;
};

// (1 - x)^(-1/2) = 1 + sum_{j >= 1} c_j x^j, c_1 = 1/2, c_{j+1} = c_j (2j + 1) / (2j + 2).
// The terms that take the series below 1e-17 of its first when |x| <= tau < 1.
arma::uword SeriesTerms(double tau) {
  if (tau <= 0) return 1;
  const double terms = std::log(1e-17 * (1 - tau)) / std::log(tau);
  return std::max<arma::uword>(1, arma::uword(std::ceil(terms)));
}

// out := A B, A a x b and B b x c, by plain loops (the matrices of one
// cluster are small, where a call into BLAS costs more than the products).
void Multiply(const arma::mat& A, const arma::mat& B, arma::mat& out) {
  const arma::uword a = A.n_rows, b = A.n_cols, c = B.n_cols;
  out.set_size(a, c);
  out.zeros();
  for (arma::uword j = 0; j < c; ++j) {
    const double* from = B.colptr(j);
    double* to = out.colptr(j);
    for (arma::uword l = 0; l < b; ++l) {
      const double f = from[l];
      const double* column = A.colptr(l);
      for (arma::uword i = 0; i < a; ++i) to[i] += column[i] * f;
    }
  }
}

// The cluster's adjusted residuals A_g e_g (into `adjusted`), and for each
// contrast l the variance's pieces d_l = v_l'v_l and u_l = B_g'v_l of
// v_l = A_g W_g X_g M l (into `d` and the columns of U), by the series
// A_g = (I - K)^(-1/2) = I + sum_j c_j K^j in K = B psi B'. Its powers stay
// in B's coordinates, K^j = B psi N^(j-1) B' with N = B'B psi (d x d), so
// that a cluster costs products of its rows with d columns and of d x d
// matrices, whatever its size. False, with nothing done, where the
// Frobenius norm of K (which bounds its eigenvalues, and so the series'
// terms) is 1/2 or more: a cluster of large leverage, which
// Cr2ClusterExactly() takes.
bool Cr2ClusterBySeries(const Cr2Shared& shared, Cr2Cluster& g) {
  const arma::uword d = shared.d, size = g.B.n_rows, ncon = shared.start.n_cols;
  g.gram.set_size(d, d);
  for (arma::uword b = 0; b < d; ++b)
    for (arma::uword a = b; a < d; ++a) {
      const double value = Dot(g.B.colptr(a), g.B.colptr(b), size);
      g.gram(a, b) = value;
      g.gram(b, a) = value;
    }
  // power = psi B'B, the transpose of N = B'B psi (both factors are
  // symmetric), so that N x takes dot products of its columns
  Multiply(shared.psi, g.gram, g.power);
  double squares = 0;
  for (arma::uword b = 0; b < d; ++b)
    for (arma::uword a = 0; a < d; ++a) squares += g.power(a, b) * g.power(b, a);
  const double tau = std::sqrt(std::max(0.0, squares));
  if (!(tau < 0.5)) return false;
  // right = [B'e, gram start]
  g.right.set_size(d, 1 + ncon);
  for (arma::uword a = 0; a < d; ++a) g.right(a, 0) = Dot(g.B.colptr(a), g.e.memptr(), size);
  Multiply(g.gram, shared.start, g.next);
  g.right.cols(1, ncon) = g.next;
  // sum = sum_j c_j N^(j-1) right
  const arma::uword terms = SeriesTerms(tau);
  g.term = g.right;
  g.sum = 0.5 * g.right;
  double c = 0.5;
  for (arma::uword j = 1; j < terms; ++j) {
    c *= (2.0 * j + 1) / (2.0 * j + 2);
    g.next.set_size(d, 1 + ncon);
    for (arma::uword l = 0; l < 1 + ncon; ++l)
      for (arma::uword a = 0; a < d; ++a)
        g.next(a, l) = Dot(g.power.colptr(a), g.term.colptr(l), d);
    std::swap(g.term, g.next);
    g.sum += c * g.term;
  }
  Multiply(shared.psi, g.sum, g.scaled);
  // A e = e + B scaled[, 1]
  g.adjusted = g.e;
  for (arma::uword a = 0; a < d; ++a) {
    const double f = g.scaled(a, 0);
    const double* column = g.B.colptr(a);
    for (arma::uword r = 0; r < size; ++r) g.adjusted[r] += column[r] * f;
  }
  // v_l = B (start_l + scaled_l): d_l = its square, u_l = gram times its coordinates
  g.V = shared.start + g.scaled.cols(1, ncon);
  Multiply(g.gram, g.V, g.U);
  g.d.set_size(ncon);
  for (arma::uword l = 0; l < ncon; ++l) g.d[l] = Dot(g.V.colptr(l), g.U.colptr(l), d);
  return true;
}

// The same from the eigenvalues of C_g's low-rank part, R Phi_b R' with
// B_g = QR, over the eigenvalues of C_g above 1e-12 (the others taken as
// 0, as clubSandwich does), for the clusters of large leverage.
void Cr2ClusterExactly(const Cr2Shared& shared, Cr2Cluster& g) {
  arma::mat Q, R, E;
  arma::colvec values;
  arma::qr_econ(Q, R, g.B);
  const arma::mat small = R * shared.phi_b * R.t();
  arma::eig_sym(values, E, arma::symmatu((small + small.t()) / 2), "std");
  const arma::mat U = Q * E;
  arma::colvec change(values.n_elem);
  for (arma::uword l = 0; l < values.n_elem; ++l) {
    const double value = 1 + values[l];
    change[l] = (value > 1e-12 ? 1 / std::sqrt(value) : 0) - 1;
  }
  g.adjusted = g.e + U * (change % (U.t() * g.e));
  const arma::mat P = g.B * shared.start;
  const arma::mat V = P + U * arma::diagmat(change) * (U.t() * P);
  g.U = g.B.t() * V;
  g.d = arma::sum(V % V, 0).t();
}

}  // namespace

// CR2 (the bias-reduced cluster-robust covariance of Bell and McCaffrey,
// with the working model of independent rows of equal variance) cluster by
// cluster, for the weighted least-squares fit of the first read column on
// the others with an intercept, X = [1, x]. The covariance of cluster g's
// residuals under the working model, (I - H)(I - H)' restricted to its rows
// with H = X M X'W and M = (X'WX)^-1, is C = I + B Phi B' with
// B = [X_g, W_g X_g] and Phi = [[M X'W^2X M, -M], [-M, 0]]: the identity
// plus a matrix of rank at most 2p. Its inverse root A_g is the identity
// plus a low-rank term, worked out in B's coordinates by a series (or, for
// a cluster of large leverage, from the eigenvalues of R Phi R', B = QR,
// over eigenvalues of C above 1e-12, the others taken as 0), so that no
// n_g x n_g matrix is formed and, for most clusters, nothing is factored. Returns the outcome with
// its residuals replaced by A_g e_g (fitted + A_g e_g, in the rows' order) and, for each column l
// of `contrasts` (p rows), the Satterthwaite degrees of freedom of l'beta's CR2 variance: tr(Q)^2 /
// |Q|_F^2 with Q = D + U K U' over clusters, where v_g = A_g W_g X_g M l, D = diag(v_g'v_g), u_g =
// (X_g'v_g, X_g'W_g v_g) and K = [[M X'W^2X M, -M], [-M, 0]]. `order` (1-based) lists the rows
// cluster by cluster; cluster g holds the entries starts[g] to starts[g + 1] - 1 (0-based) of it.
// [[Rcpp::export(rng = false)]]
Rcpp::List Cr2Clusters(const Rcpp::List& frame, const Rcpp::IntegerVector& order,
                       const Rcpp::IntegerVector& starts, const arma::mat& contrasts) {
  const RowFrame rows(frame);
  const arma::uword n = rows.Rows(), p = rows.Columns(), ncon = contrasts.n_cols;
  if (arma::uword(order.size()) != n)
    throw std::invalid_argument("`order` must hold each of the " + std::to_string(n) +
                                " rows of `z` once, not " + std::to_string(order.size()) +
                                " values.");
  if (starts.size() < 2 || starts[0] != 0 || arma::uword(starts[starts.size() - 1]) != n)
    throw std::invalid_argument("`starts` must run from 0 to the " + std::to_string(n) +
                                " rows of `z`, a value more than the clusters.");
  if (contrasts.n_cols == 0) throw std::invalid_argument("`contrasts` must have a column.");
  if (contrasts.n_rows != p)
    throw std::invalid_argument("`contrasts` must have a row for each of the " + std::to_string(p) +
                                " columns of `z`, not " + std::to_string(contrasts.n_rows) + ".");
  for (R_xlen_t g = 1; g < starts.size(); ++g)
    if (starts[g] <= starts[g - 1]) throw std::invalid_argument("`starts` must increase.");
  for (arma::uword i = 0; i < n; ++i)
    if (order[i] < 1 || arma::uword(order[i]) > n)
      throw std::invalid_argument("`order` must hold rows from 1 to n.");
  InterruptPoll poll;
  // the shared pieces: X'WX, X'W^2X and X'Wy over all rows
  arma::mat xwx(p, p, arma::fill::zeros), xw2x(p, p, arma::fill::zeros);
  arma::colvec xwy(p, arma::fill::zeros), c, x(p);
  for (arma::uword i = 0; i < n; ++i) {
    poll(3.0 * p * p);
    rows.Read(i, c);
    const double weight = rows.Weight(i);
    x[0] = 1;
    for (arma::uword j = 1; j < p; ++j) x[j] = c[j];
    for (arma::uword a = 0; a < p; ++a) {
      for (arma::uword b = 0; b <= a; ++b) {
        const double product = x[a] * x[b];
        xwx(a, b) += weight * product;
        xw2x(a, b) += weight * weight * product;
      }
      xwy[a] += weight * c[0] * x[a];
    }
  }
  FillUpper(xwx);
  FillUpper(xw2x);
  const arma::mat M = arma::inv_sympd(xwx);
  const arma::colvec beta = M * xwy;
  const arma::mat meat = M * xw2x * M;
  arma::mat phi(2 * p, 2 * p, arma::fill::zeros);
  phi.submat(0, 0, p - 1, p - 1) = meat;
  phi.submat(0, p, p - 1, 2 * p - 1) = -M;
  phi.submat(p, 0, 2 * p - 1, p - 1) = -M;
  // without weights B = [X_g, X_g] has the rank of X_g, and C = I + X_g (M X'X M - 2M) X_g'
  const bool weighted = rows.Weighted();
  Cr2Shared shared;
  shared.p = p;
  shared.d = weighted ? 2 * p : p;
  shared.phi_b = weighted ? phi : arma::mat(meat - 2 * M);
  shared.psi = -shared.phi_b;
  shared.start.zeros(shared.d, ncon);
  shared.start.rows(shared.d - p, shared.d - 1) = M * contrasts;
  const arma::uword d = shared.d;
  Rcpp::NumericVector adjusted(n);
  arma::colvec trace(ncon, arma::fill::zeros), squares(ncon, arma::fill::zeros),
      crossed(ncon, arma::fill::zeros);
  arma::cube spread(d, d, ncon, arma::fill::zeros);
  Cr2Cluster cluster;
  arma::colvec fitted, phi_u(d);
  int exact = 0;
  for (R_xlen_t g = 0; g + 1 < starts.size(); ++g) {
    const arma::uword first = starts[g], size = starts[g + 1] - starts[g];
    poll(4.0 * size * d * (d + ncon) + 8.0 * d * d * (d + ncon));
    cluster.X.set_size(size, p);
    cluster.e.set_size(size);
    cluster.wg.set_size(size);
    for (arma::uword r = 0; r < size; ++r) {
      rows.Read(order[first + r] - 1, c);
      cluster.X(r, 0) = 1;
      for (arma::uword j = 1; j < p; ++j) cluster.X(r, j) = c[j];
      cluster.e[r] = c[0];
      cluster.wg[r] = rows.Weight(order[first + r] - 1);
    }
    Multiply(cluster.X, beta, fitted);
    cluster.e -= fitted;
    if (weighted) {
      cluster.B = arma::join_rows(cluster.X, cluster.X.each_col() % cluster.wg);
    } else {
      cluster.B = cluster.X;
    }
    if (!Cr2ClusterBySeries(shared, cluster)) {
      Cr2ClusterExactly(shared, cluster);
      ++exact;
    }
    for (arma::uword r = 0; r < size; ++r)
      adjusted[order[first + r] - 1] = fitted[r] + cluster.adjusted[r];
    for (arma::uword l = 0; l < ncon; ++l) {
      const double* u = cluster.U.colptr(l);
      for (arma::uword a = 0; a < d; ++a) phi_u[a] = Dot(shared.phi_b.colptr(a), u, d);
      const double dl = cluster.d[l], form = Dot(u, phi_u.memptr(), d);
      trace[l] += dl + form;
      squares[l] += dl * dl;
      crossed[l] += dl * form;
      double* to = spread.slice_memptr(l);
      for (arma::uword b = 0; b < d; ++b)
        for (arma::uword a = b; a < d; ++a) to[a + b * d] += u[a] * u[b];
    }
  }
  Rcpp::NumericVector df(ncon);
  for (arma::uword l = 0; l < ncon; ++l) {
    arma::mat S = spread.slice(l);
    FillUpper(S);
    const arma::mat KU = shared.phi_b * S;
    const double frobenius = squares[l] + 2 * crossed[l] + arma::accu(KU % KU.t());
    df[l] = trace[l] * trace[l] / frobenius;
  }
  return Rcpp::List::create(Rcpp::Named("outcome") = adjusted, Rcpp::Named("df") = df,
                            Rcpp::Named("exact") = exact);
}
