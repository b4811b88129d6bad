// Sums over the rows of a regression's data in one pass each, never forming
// a matrix of n rows beyond the data themselves: the columns' moments, the
// leverages, the rows' influence accumulated into its cross-product (or into
// cluster sums), and the bias-reduced residuals and degrees of freedom of
// the CR2 cluster-robust covariance, cluster by cluster.
//
// Each row is read as c = T (z_i / scales - centre): divided by the scales
// (unit variances), centred, and mapped by T (the whitening of the
// regressors), so that every product is formed on numbers of order one.
#include "kernels.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The rows of z as the kernels read them (see the header comment).
class RowReader {
 public:
  RowReader(const arma::mat& z, const arma::colvec& scales, const arma::colvec& centre,
            const arma::mat& map)
      : z_(z), inverse_(1 / scales), centre_(centre), map_(map), unit_(z.n_cols) {}

  // c := row i read (a plain loop: for a few columns a call into BLAS
  // costs more than the products).
  void Read(arma::uword i, arma::colvec& c) {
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
  const arma::mat& z_;
  const arma::colvec inverse_, centre_;
  const arma::mat& map_;
  arma::colvec unit_;
};

double WeightOf(const Rcpp::NumericVector& w, arma::uword i) {
  return w.size() == 0 ? 1.0 : w[i];
}

// out += the lower triangle of B' B, B a block of `rows` rows (its leading
// dimension) and out.n_rows columns; the upper triangle is left alone.
void AddLowerCrossprod(const double* B, arma::uword rows, arma::mat& out, InterruptPoll& poll) {
  const arma::uword q = out.n_rows;
  for (arma::uword a = 0; a < q; ++a) {
    poll(double(rows) * (a + 1));
    const double* column = B + a * rows;
    for (arma::uword b = 0; b <= a; ++b) out(a, b) += Dot(column, B + b * rows, rows);
  }
}

void FillUpper(arma::mat& S) {
  for (arma::uword a = 0; a < S.n_rows; ++a)
    for (arma::uword b = 0; b < a; ++b) S(b, a) = S(a, b);
}

void CheckRows(const arma::mat& z, const Rcpp::NumericVector& w, const arma::colvec& scales,
               const arma::colvec& centre, const arma::mat& map) {
  const arma::uword p = z.n_cols;
  if (w.size() != 0 && arma::uword(w.size()) != z.n_rows)
    throw std::invalid_argument("`w` must be empty or have a value for each row of `z`.");
  if (scales.n_elem != p || centre.n_elem != p || map.n_rows != p || map.n_cols != p)
    throw std::invalid_argument("`scales`, `centre` and `map` must match the columns of `z`.");
}

}  // namespace

// The largest magnitude of each column of z, the weighted means of the
// columns divided by it, and the weighted cross-product of those columns
// about their means: two passes, the second on centred values.
// [[Rcpp::export(rng = false)]]
Rcpp::List ColumnMoments(const arma::mat& z, const Rcpp::NumericVector& w) {
  const arma::uword n = z.n_rows, p = z.n_cols;
  if (w.size() != 0 && arma::uword(w.size()) != n)
    throw std::invalid_argument("`w` must be empty or have a value for each row of `z`.");
  InterruptPoll poll;
  arma::colvec largest(p, arma::fill::zeros), mean(p, arma::fill::zeros);
  double total = 0;
  for (arma::uword j = 0; j < p; ++j) {
    poll(double(n));
    const double* column = z.colptr(j);
    for (arma::uword i = 0; i < n; ++i) largest[j] = std::max(largest[j], std::fabs(column[i]));
    if (!(largest[j] > 0)) largest[j] = 1;
  }
  for (arma::uword i = 0; i < n; ++i) total += WeightOf(w, i);
  for (arma::uword j = 0; j < p; ++j) {
    poll(double(n));
    const double* column = z.colptr(j);
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) sum += WeightOf(w, i) * (column[i] / largest[j]);
    mean[j] = sum / total;
  }
  arma::mat cross(p, p, arma::fill::zeros);
  arma::colvec c(p);
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(p) * p);
    const double weight = WeightOf(w, i);
    for (arma::uword j = 0; j < p; ++j) c[j] = z(i, j) / largest[j] - mean[j];
    for (arma::uword a = 0; a < p; ++a)
      for (arma::uword b = 0; b <= a; ++b) cross(a, b) += weight * c[a] * c[b];
  }
  FillUpper(cross);
  return Rcpp::List::create(Rcpp::Named("largest") = Rcpp::NumericVector(largest.begin(), largest.end()),
                            Rcpp::Named("mean") = Rcpp::NumericVector(mean.begin(), mean.end()),
                            Rcpp::Named("cross") = cross, Rcpp::Named("weight_sum") = total);
}

// The leverage of each row in the weighted least-squares fit on the mapped
// regressors (columns 2 to p of the rows read) with an intercept, from the
// upper triangular factor R of their weighted cross-product about the means
// (R'R): h_i = w_i (1 / sum(w) + |R'^-1 x_i|^2).
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RowLeverages(const arma::mat& z, const Rcpp::NumericVector& w,
                                 const arma::colvec& scales, const arma::colvec& centre,
                                 const arma::mat& map, const arma::mat& factor) {
  CheckRows(z, w, scales, centre, map);
  const arma::uword n = z.n_rows, k = z.n_cols - 1;
  if (factor.n_rows != k || factor.n_cols != k)
    throw std::invalid_argument("`factor` must be k x k, k the number of regressors.");
  double total = 0;
  for (arma::uword i = 0; i < n; ++i) total += WeightOf(w, i);
  RowReader reader(z, scales, centre, map);
  InterruptPoll poll;
  Rcpp::NumericVector h(n);
  arma::colvec c, u(k);
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(k) * (k + 2));
    reader.Read(i, c);
    double form = 0;
    for (arma::uword j = 0; j < k; ++j) {
      double s = c[j + 1];
      for (arma::uword l = 0; l < j; ++l) s -= factor(l, j) * u[l];
      u[j] = s / factor(j, j);
      form += u[j] * u[j];
    }
    h[i] = WeightOf(w, i) * (1 / total + form);
  }
  return h;
}

// The cross-product of the rows' influence on a regression's parameter row
// (k slopes, the residual variance, the regressors' covariances, then with
// `with_means` the regressors' means), summed over rows, or over the rows of
// each cluster first. Row i's deviation is w_i (d_i - dbar), d_i the
// half-vector of the products of its read values (with `outcome`, when not
// empty, in place of the first); its influence is
//   (sqrt_weights_i J dev_i, dev_i at the regressors' entries, w_i x_i),
// J the (k + 1) x p(p + 1)/2 Jacobian of the slopes and the residual
// variance. `cluster` (values 1 to `groups`, or empty) sums the rows of each
// cluster before their cross-product. With a k x k `slope_map`, also the
// rows' contributions (slope_map s_i)^2 to the diagonal of the slopes' block,
// s_i a row's slopes' entries: their totals and the `top` largest of each
// slope with their rows. The rows are taken `block_rows` at a time.
// [[Rcpp::export(rng = false)]]
Rcpp::List InfluenceCrossprod(const arma::mat& z, const Rcpp::NumericVector& w,
                              const arma::colvec& scales, const arma::colvec& centre,
                              const arma::mat& map, const arma::colvec& dbar,
                              const arma::mat& jacobian, const Rcpp::NumericVector& sqrt_weights,
                              const Rcpp::NumericVector& outcome,
                              const Rcpp::IntegerVector& cluster, int groups, bool with_means,
                              const arma::mat& slope_map, int top, int block_rows) {
  CheckRows(z, w, scales, centre, map);
  const arma::uword n = z.n_rows, p = z.n_cols, k = p - 1, m = p * (p + 1) / 2;
  const arma::uword q = (k + 1) + k * (k + 1) / 2 + (with_means ? k : 0);
  if (dbar.n_elem != m || jacobian.n_rows != k + 1 || jacobian.n_cols != m)
    throw std::invalid_argument("`dbar` and `jacobian` must match the half-vector of p columns.");
  const bool weighted = sqrt_weights.size() != 0, replaced = outcome.size() != 0,
             clustered = cluster.size() != 0, shares = slope_map.n_elem != 0;
  const struct {
    const char* name;
    R_xlen_t size;
  } per_row[] = {{"sqrt_weights", sqrt_weights.size()}, {"outcome", outcome.size()},
                 {"cluster", cluster.size()}};
  for (const auto& argument : per_row) {
    if (argument.size != 0 && arma::uword(argument.size) != n)
      throw std::invalid_argument(std::string("`") + argument.name +
                                  "` must be empty or have a value for each of the " +
                                  std::to_string(n) + " rows of `z`, not " +
                                  std::to_string(argument.size) + ".");
  }
  if (shares && (slope_map.n_rows != k || slope_map.n_cols != k))
    throw std::invalid_argument("`slope_map` must be empty or k x k.");
  if (block_rows < 1 || top < 0)
    throw std::invalid_argument("`block_rows` must be positive and `top` not negative.");
  if (clustered) {
    for (arma::uword i = 0; i < n; ++i)
      if (cluster[i] < 1 || cluster[i] > groups)
        throw std::invalid_argument("`cluster` must hold values from 1 to `groups`.");
  }
  // the positions of the half-vector's pairs, column by column
  arma::uvec first(m), second(m);
  for (arma::uword b = 0, l = 0; b < p; ++b)
    for (arma::uword a = b; a < p; ++a, ++l) {
      first[l] = a;
      second[l] = b;
    }
  const arma::uword block = std::min<arma::uword>(block_rows, std::max<arma::uword>(n, 1));
  // a cluster's sums side by side, so that a row adds to one stretch of memory
  arma::mat rows(clustered ? 0 : block, q), sums(q, clustered ? groups : 0, arma::fill::zeros);
  arma::mat out(q, q, arma::fill::zeros);
  LargestContributions largest(shares ? k : 0, std::min<arma::uword>(top, n));
  const arma::mat transposed = jacobian.t();
  RowReader reader(z, scales, centre, map);
  InterruptPoll poll;
  arma::colvec c, dev(m), r(q), slopes(k);
  arma::uword filled = 0;
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(m) * (k + 2) + q);
    reader.Read(i, c);
    const double weight = WeightOf(w, i);
    const double y = replaced ? outcome[i] : c[0];
    for (arma::uword l = 0; l < m; ++l) {
      const double left = first[l] == 0 ? y : c[first[l]];
      const double right = second[l] == 0 ? y : c[second[l]];
      dev[l] = (left * right - dbar[l]) * weight;
    }
    const double root = weighted ? sqrt_weights[i] : 1.0;
    for (arma::uword a = 0; a <= k; ++a) r[a] = Dot(transposed.colptr(a), dev.memptr(), m) * root;
    arma::uword at = k + 1;
    for (arma::uword l = 0; l < m; ++l)
      if (second[l] > 0) r[at++] = dev[l];
    if (with_means)
      for (arma::uword j = 1; j < p; ++j) r[at++] = c[j] * weight;
    if (shares) {
      slopes = slope_map * r.head(k);
      for (arma::uword j = 0; j < k; ++j) largest.Add(j, i, slopes[j] * slopes[j]);
    }
    if (clustered) {
      double* to = sums.colptr(cluster[i] - 1);
      for (arma::uword a = 0; a < q; ++a) to[a] += r[a];
      continue;
    }
    for (arma::uword a = 0; a < q; ++a) rows(filled, a) = r[a];
    if (++filled == block) {
      AddLowerCrossprod(rows.memptr(), block, out, poll);
      filled = 0;
    }
  }
  if (clustered) {
    const arma::mat by_cluster = sums.t();
    AddLowerCrossprod(by_cluster.memptr(), by_cluster.n_rows, out, poll);
  } else if (filled > 0) {
    // the last, partial block: its rows moved to the front of a smaller one
    arma::mat last = rows.rows(0, filled - 1);
    AddLowerCrossprod(last.memptr(), filled, out, poll);
  }
  FillUpper(out);
  return Rcpp::List::create(
      Rcpp::Named("crossprod") = out,
      Rcpp::Named("contributions") = shares ? SEXP(largest.Result()) : R_NilValue);
}

// CR2 (the bias-reduced cluster-robust covariance of Bell and McCaffrey,
// with the working model of independent rows of equal variance) cluster by
// cluster, for the weighted least-squares fit of the first read column on
// the others with an intercept, X = [1, x]. The covariance of cluster g's
// residuals under the working model, (I - H)(I - H)' restricted to its rows
// with H = X M X'W and M = (X'WX)^-1, is C = I + B Phi B' with
// B = [X_g, W_g X_g] and Phi = [[M X'W^2X M, -M], [-M, 0]]: the identity
// plus a matrix of rank at most 2p. Its inverse root A_g (over eigenvalues
// above 1e-12, the others taken as 0) is the identity plus a low-rank term
// from the eigenvalues of R Phi R', B = QR, so that no n_g x n_g matrix is
// formed. Returns the outcome with its residuals replaced by A_g e_g
// (fitted + A_g e_g, in the rows' order) and, for each column l of
// `contrasts` (p rows), the Satterthwaite degrees of freedom of l'beta's
// CR2 variance: tr(Q)^2 / |Q|_F^2 with Q = D + U K U' over clusters, where
// v_g = A_g W_g X_g M l, D = diag(v_g'v_g), u_g = (X_g'v_g, X_g'W_g v_g) and
// K = [[M X'W^2X M, -M], [-M, 0]]. `order` (1-based) lists the rows cluster
// by cluster; cluster g holds the entries starts[g] to starts[g + 1] - 1
// (0-based) of it.
// [[Rcpp::export(rng = false)]]
Rcpp::List Cr2Clusters(const arma::mat& z, const Rcpp::NumericVector& w,
                       const arma::colvec& scales, const arma::colvec& centre,
                       const arma::mat& map, const Rcpp::IntegerVector& order,
                       const Rcpp::IntegerVector& starts, const arma::mat& contrasts) {
  CheckRows(z, w, scales, centre, map);
  const arma::uword n = z.n_rows, p = z.n_cols, ncon = contrasts.n_cols;
  if (arma::uword(order.size()) != n)
    throw std::invalid_argument("`order` must hold each of the " + std::to_string(n) +
                                " rows of `z` once, not " + std::to_string(order.size()) +
                                " values.");
  if (starts.size() < 2 || starts[0] != 0 || arma::uword(starts[starts.size() - 1]) != n)
    throw std::invalid_argument("`starts` must run from 0 to the " + std::to_string(n) +
                                " rows of `z`, a value more than the clusters.");
  if (contrasts.n_rows != p)
    throw std::invalid_argument("`contrasts` must have a row for each of the " +
                                std::to_string(p) + " columns of `z`, not " +
                                std::to_string(contrasts.n_rows) + ".");
  for (R_xlen_t g = 1; g < starts.size(); ++g)
    if (starts[g] <= starts[g - 1])
      throw std::invalid_argument("`starts` must increase.");
  for (arma::uword i = 0; i < n; ++i)
    if (order[i] < 1 || arma::uword(order[i]) > n)
      throw std::invalid_argument("`order` must hold rows from 1 to n.");
  RowReader reader(z, scales, centre, map);
  InterruptPoll poll;
  // the shared pieces: X'WX, X'W^2X and X'Wy over all rows
  arma::mat xwx(p, p, arma::fill::zeros), xw2x(p, p, arma::fill::zeros);
  arma::colvec xwy(p, arma::fill::zeros), c, x(p);
  for (arma::uword i = 0; i < n; ++i) {
    poll(3.0 * p * p);
    reader.Read(i, c);
    const double weight = WeightOf(w, i);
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
  const bool weighted = w.size() != 0;
  const arma::mat phi_of_b = weighted ? phi : arma::mat(meat - 2 * M);
  Rcpp::NumericVector adjusted(n);
  arma::colvec trace(ncon, arma::fill::zeros), squares(ncon, arma::fill::zeros),
      crossed(ncon, arma::fill::zeros);
  arma::cube spread(2 * p, 2 * p, ncon, arma::fill::zeros);
  // buffers kept across the clusters
  arma::mat X, B, Q, R, E, U, V, small, P, PU, Ug(2 * p, ncon);
  arma::colvec y, wg, values, fitted, residuals, change, a_e;
  for (R_xlen_t g = 0; g + 1 < starts.size(); ++g) {
    const arma::uword first = starts[g], size = starts[g + 1] - starts[g];
    poll(20.0 * size * p * p + 8.0 * p * p * p);
    X.set_size(size, p);
    y.set_size(size);
    wg.set_size(size);
    for (arma::uword r = 0; r < size; ++r) {
      reader.Read(order[first + r] - 1, c);
      X(r, 0) = 1;
      for (arma::uword j = 1; j < p; ++j) X(r, j) = c[j];
      y[r] = c[0];
      wg[r] = WeightOf(w, order[first + r] - 1);
    }
    fitted = X * beta;
    residuals = y - fitted;
    if (weighted) {
      B = arma::join_rows(X, X.each_col() % wg);
      arma::qr_econ(Q, R, B);
    } else {
      arma::qr_econ(Q, R, X);
    }
    small = R * phi_of_b * R.t();
    arma::eig_sym(values, E, arma::symmatu((small + small.t()) / 2), "std");
    U = Q * E;
    change.set_size(values.n_elem);
    for (arma::uword l = 0; l < values.n_elem; ++l) {
      const double value = 1 + values[l];
      change[l] = (value > 1e-12 ? 1 / std::sqrt(value) : 0) - 1;
    }
    a_e = residuals + U * (change % (U.t() * residuals));
    for (arma::uword r = 0; r < size; ++r) adjusted[order[first + r] - 1] = fitted[r] + a_e[r];
    P = (X.each_col() % wg) * M;
    V = (P + U * arma::diagmat(change) * (U.t() * P)) * contrasts;
    // u_g of every contrast at once, a column each
    Ug.rows(0, p - 1) = X.t() * V;
    Ug.rows(p, 2 * p - 1) = weighted ? arma::mat(X.t() * (V.each_col() % wg)) : Ug.rows(0, p - 1);
    PU = phi * Ug;
    for (arma::uword l = 0; l < ncon; ++l) {
      const double d = arma::dot(V.col(l), V.col(l));
      const double form = arma::dot(Ug.col(l), PU.col(l));
      trace[l] += d + form;
      squares[l] += d * d;
      crossed[l] += d * form;
      double* to = spread.slice_memptr(l);
      const double* u = Ug.colptr(l);
      for (arma::uword b = 0; b < 2 * p; ++b)
        for (arma::uword a = 0; a < 2 * p; ++a) to[a + b * 2 * p] += u[a] * u[b];
    }
  }
  Rcpp::NumericVector df(ncon);
  for (arma::uword l = 0; l < ncon; ++l) {
    const arma::mat KU = phi * spread.slice(l);
    const double frobenius = squares[l] + 2 * crossed[l] + arma::accu(KU % KU.t());
    df[l] = trace[l] * trace[l] / frobenius;
  }
  return Rcpp::List::create(Rcpp::Named("outcome") = adjusted, Rcpp::Named("df") = df);
}
