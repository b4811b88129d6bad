// The rows' influence on a regression's parameter row, and the sums that a
// sampling covariance takes of it, in one pass over the rows: the influence
// of each row is formed once and handed to each part asked for (the
// cross-product over the rows, the sums of each cluster, each slope's rows'
// contributions to its variance, or the rows themselves), each a class of
// one job, so that no matrix of n rows is formed unless it is asked for.
#include "kernels.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The dot products of columns a0 and a1 with b0 and b1 (n values each), into
// s[0] = a0.b0, s[1] = a1.b0, s[2] = a0.b1, s[3] = a1.b1: each value is
// loaded once for two products, which halves the loads of a cross-product
// of wide blocks (they come from beyond the first caches).
inline void DotsTwoByTwo(const double* a0, const double* a1, const double* b0, const double* b1,
                         arma::uword n, double* s) {
  Pair s00 = {0, 0}, s10 = {0, 0}, s01 = {0, 0}, s11 = {0, 0};
  arma::uword l = 0;
  for (; l + 2 <= n; l += 2) {
    Pair x0, x1, y0, y1;
    std::memcpy(&x0, a0 + l, sizeof x0);
    std::memcpy(&x1, a1 + l, sizeof x1);
    std::memcpy(&y0, b0 + l, sizeof y0);
    std::memcpy(&y1, b1 + l, sizeof y1);
    s00 += x0 * y0;
    s10 += x1 * y0;
    s01 += x0 * y1;
    s11 += x1 * y1;
  }
  s[0] = s00[0] + s00[1];
  s[1] = s10[0] + s10[1];
  s[2] = s01[0] + s01[1];
  s[3] = s11[0] + s11[1];
  for (; l < n; ++l) {
    s[0] += a0[l] * b0[l];
    s[1] += a1[l] * b0[l];
    s[2] += a0[l] * b1[l];
    s[3] += a1[l] * b1[l];
  }
}

// out += the lower triangle of B' B, B a block of `rows` rows (its leading
// dimension) and out.n_rows columns; the upper triangle is left alone.
void AddLowerCrossprod(const double* B, arma::uword rows, arma::mat& out, InterruptPoll& poll) {
  const arma::uword q = out.n_rows;
  double s[4];
  // two columns at a time against two at a time; the diagonal pair's
  // product above the diagonal is not kept
  arma::uword a = 0;
  for (; a + 2 <= q; a += 2) {
    poll(double(rows) * (a + 2) * 2);
    const double *a0 = B + a * rows, *a1 = a0 + rows;
    for (arma::uword b = 0; b <= a; b += 2) {
      DotsTwoByTwo(a0, a1, B + b * rows, B + (b + 1) * rows, rows, s);
      out(a, b) += s[0];
      out(a + 1, b) += s[1];
      if (b < a) out(a, b + 1) += s[2];
      out(a + 1, b + 1) += s[3];
    }
  }
  if (a < q) {
    poll(double(rows) * (a + 1));
    const double* column = B + a * rows;
    for (arma::uword b = 0; b <= a; ++b) out(a, b) += Dot(column, B + b * rows, rows);
  }
}

// The influence of row i on the parameter row (k slopes, the residual
// variance, the regressors' covariances, then with `with_means` their
// means), as row_influence() holds its terms. The row's deviation is
// w_i (d_i - dbar), d_i the half-vector of the products of its read values
// (with `outcome`, when not empty, in place of the first); its influence is
// (sqrt_weights_i J dev_i, dev_i at the regressors' entries, w_i x_i), J the
// (k + 1) x p(p + 1)/2 Jacobian of the slopes and the residual variance.
class Influence {
 public:
  explicit Influence(const Rcpp::List& influence)
      : rows_(Rcpp::as<Rcpp::List>(influence["rows"])),
        dbar_(Rcpp::as<arma::colvec>(influence["dbar"])),
        transposed_(Rcpp::as<arma::mat>(influence["jacobian"]).t()),
        sqrt_weights_(Rcpp::as<Rcpp::NumericVector>(influence["sqrt_weights"])),
        outcome_(Rcpp::as<Rcpp::NumericVector>(influence["outcome"])),
        with_means_(Rcpp::as<bool>(influence["with_means"])),
        p_(rows_.Columns()),
        k_(p_ - 1),
        m_(p_ * (p_ + 1) / 2),
        q_((k_ + 1) + k_ * (k_ + 1) / 2 + (with_means_ ? k_ : 0)),
        first_(m_),
        second_(m_),
        dev_(m_) {
    const arma::uword n = rows_.Rows();
    if (dbar_.n_elem != m_ || transposed_.n_cols != k_ + 1 || transposed_.n_rows != m_)
      throw std::invalid_argument("`dbar` and `jacobian` must match the half-vector of p columns.");
    const struct {
      const char* name;
      R_xlen_t size;
    } per_row[] = {{"sqrt_weights", sqrt_weights_.size()}, {"outcome", outcome_.size()}};
    for (const auto& argument : per_row) {
      if (argument.size != 0 && arma::uword(argument.size) != n)
        throw std::invalid_argument(
            std::string("`") + argument.name + "` must be empty or have a value for each of the " +
            std::to_string(n) + " rows of `z`, not " + std::to_string(argument.size) + ".");
    }
    // the positions of the half-vector's pairs, column by column
    for (arma::uword b = 0, l = 0; b < p_; ++b)
      for (arma::uword a = b; a < p_; ++a, ++l) {
        first_[l] = a;
        second_[l] = b;
      }
  }

  arma::uword Rows() const { return rows_.Rows(); }
  arma::uword Slopes() const { return k_; }
  arma::uword Width() const { return q_; }
  // the operations of one row, for the interrupt polls
  double Operations() const { return double(m_) * (k_ + 2) + q_; }

  // r := the influence of row i (q values).
  void Row(arma::uword i, double* r) {
    rows_.Read(i, c_);
    const double weight = rows_.Weight(i);
    const double y = outcome_.size() != 0 ? outcome_[i] : c_[0];
    for (arma::uword l = 0; l < m_; ++l) {
      const double left = first_[l] == 0 ? y : c_[first_[l]];
      const double right = second_[l] == 0 ? y : c_[second_[l]];
      dev_[l] = (left * right - dbar_[l]) * weight;
    }
    const double root = sqrt_weights_.size() != 0 ? sqrt_weights_[i] : 1.0;
    for (arma::uword a = 0; a <= k_; ++a)
      r[a] = Dot(transposed_.colptr(a), dev_.memptr(), m_) * root;
    arma::uword at = k_ + 1;
    for (arma::uword l = 0; l < m_; ++l)
      if (second_[l] > 0) r[at++] = dev_[l];
    if (with_means_)
      for (arma::uword j = 1; j < p_; ++j) r[at++] = c_[j] * weight;
  }

 private:
  const RowFrame rows_;
  const arma::colvec dbar_;
  const arma::mat transposed_;
  const Rcpp::NumericVector sqrt_weights_, outcome_;
  const bool with_means_;
  const arma::uword p_, k_, m_, q_;
  arma::uvec first_, second_;
  arma::colvec c_, dev_;
};

// The lower triangle of the cross-product of the rows, accumulated
// `block` rows at a time.
class Crossprod {
 public:
  Crossprod(arma::uword q, arma::uword block) : rows_(block, q), out_(q, q, arma::fill::zeros) {}

  void Add(const double* r, InterruptPoll& poll) {
    const arma::uword q = out_.n_rows;
    for (arma::uword a = 0; a < q; ++a) rows_(filled_, a) = r[a];
    if (++filled_ == rows_.n_rows) {
      AddLowerCrossprod(rows_.memptr(), filled_, out_, poll);
      filled_ = 0;
    }
  }

  arma::mat Result(InterruptPoll& poll) {
    if (filled_ > 0) {
      // the last, partial block: its rows moved to the front of a smaller one
      const arma::mat last = rows_.rows(0, filled_ - 1);
      AddLowerCrossprod(last.memptr(), filled_, out_, poll);
      filled_ = 0;
    }
    FillUpper(out_);
    return out_;
  }

 private:
  arma::mat rows_, out_;
  arma::uword filled_ = 0;
};

// The sums of the rows of each cluster (values 1 to `groups`), a cluster's
// side by side so that a row adds to one stretch of memory.
class ClusterSums {
 public:
  ClusterSums(arma::uword q, const Rcpp::IntegerVector& cluster, int groups, arma::uword n)
      : cluster_(cluster), sums_(q, groups, arma::fill::zeros) {
    if (arma::uword(cluster.size()) != n)
      throw std::invalid_argument("`cluster` must have a value for each of the " +
                                  std::to_string(n) + " rows of `z`, not " +
                                  std::to_string(cluster.size()) + ".");
    for (arma::uword i = 0; i < n; ++i)
      if (cluster[i] < 1 || cluster[i] > groups)
        throw std::invalid_argument("`cluster` must hold values from 1 to `groups`.");
  }

  void Add(arma::uword i, const double* r) {
    double* to = sums_.colptr(cluster_[i] - 1);
    for (arma::uword a = 0; a < sums_.n_rows; ++a) to[a] += r[a];
  }

  // a row per cluster
  arma::mat Result() const { return sums_.t(); }

 private:
  const Rcpp::IntegerVector cluster_;
  arma::mat sums_;
};

// Each slope's rows' contributions (slope_map s_i)^2 to the diagonal of the
// slopes' block, s_i a row's k slopes' entries: their totals and the `top`
// largest of each with their rows.
class Contributions {
 public:
  Contributions(const arma::mat& slope_map, int top, arma::uword k, arma::uword n)
      : slope_map_(slope_map), slopes_(k), largest_(k, std::min<arma::uword>(top, n)) {
    if (slope_map.n_rows != k || slope_map.n_cols != k)
      throw std::invalid_argument("`slope_map` must be k x k.");
    if (top < 1) throw std::invalid_argument("`top` must be positive.");
  }

  void Add(arma::uword i, const double* r) {
    const arma::uword k = slopes_.n_elem;
    for (arma::uword a = 0; a < k; ++a) {
      double s = 0;
      for (arma::uword b = 0; b < k; ++b) s += slope_map_(a, b) * r[b];
      slopes_[a] = s;
    }
    for (arma::uword j = 0; j < k; ++j) largest_.Add(j, i, slopes_[j] * slopes_[j]);
  }

  Rcpp::List Result() const { return largest_.Result(); }

 private:
  const arma::mat slope_map_;
  arma::colvec slopes_;
  LargestContributions largest_;
};

}  // namespace

// One pass over the rows' influence (`influence`, see row_influence()),
// feeding each part that `parts` asks for (see influence_parts()).
// [[Rcpp::export(rng = false)]]
Rcpp::List InfluencePass(const Rcpp::List& influence, const Rcpp::List& parts) {
  Influence rows(influence);
  const arma::uword n = rows.Rows(), q = rows.Width();
  const int block_rows = Rcpp::as<int>(parts["block_rows"]);
  if (block_rows < 1) throw std::invalid_argument("`block_rows` must be positive.");
  const bool want_rows = Rcpp::as<bool>(parts["rows"]);
  std::unique_ptr<Crossprod> crossprod;
  if (Rcpp::as<bool>(parts["crossprod"])) {
    crossprod.reset(
        new Crossprod(q, std::min<arma::uword>(block_rows, std::max<arma::uword>(n, 1))));
  }
  std::unique_ptr<ClusterSums> clusters;
  if (!Rf_isNull(parts["cluster"])) {
    clusters.reset(new ClusterSums(q, Rcpp::as<Rcpp::IntegerVector>(parts["cluster"]),
                                   Rcpp::as<int>(parts["groups"]), n));
  }
  std::unique_ptr<Contributions> contributions;
  if (!Rf_isNull(parts["slope_map"])) {
    contributions.reset(new Contributions(Rcpp::as<arma::mat>(parts["slope_map"]),
                                          Rcpp::as<int>(parts["top"]), rows.Slopes(), n));
  }
  Rcpp::NumericMatrix all(want_rows ? n : 0, want_rows ? q : 0);
  arma::colvec r(q);
  InterruptPoll poll;
  for (arma::uword i = 0; i < n; ++i) {
    poll(rows.Operations());
    rows.Row(i, r.memptr());
    if (want_rows)
      for (arma::uword a = 0; a < q; ++a) all(i, a) = r[a];
    if (contributions) contributions->Add(i, r.memptr());
    if (clusters) clusters->Add(i, r.memptr());
    if (crossprod) crossprod->Add(r.memptr(), poll);
  }
  return Rcpp::List::create(
      Rcpp::Named("rows") = want_rows ? SEXP(all) : R_NilValue,
      Rcpp::Named("crossprod") = crossprod ? Rcpp::wrap(crossprod->Result(poll)) : R_NilValue,
      Rcpp::Named("cluster_sums") = clusters ? Rcpp::wrap(clusters->Result()) : R_NilValue,
      Rcpp::Named("contributions") = contributions ? SEXP(contributions->Result()) : R_NilValue);
}
