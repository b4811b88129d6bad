// The saturated normal model (means and covariance matrix) of data with
// missing values, by maximum likelihood through EM over the patterns of
// missingness.
//
// The conditional expectations of a pattern's missing values are linear in
// its observed values, so each pattern enters the E-step through the sum and
// the cross-products of its observed parts alone: an iteration costs a few
// matrix products per pattern, whatever the number of rows.
#include "kernels.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

const double kLogTwoPi = 1.8378770664093454836;

// The rows that share one set of observed columns, through their sums.
struct Pattern {
  arma::uvec observed, missing;
  double rows = 0;
  arma::colvec sum;  // of the observed parts
  arma::mat cross;   // of their outer products
};

struct Moments {
  arma::colvec mean;
  arma::mat sigma;
};

// The patterns of the rows of z (NaN marks a missing value), each with the
// sums of its rows' observed values after subtracting `shift` and dividing
// by `scale`, and in `row_pattern` the pattern of each row. Rows without
// any observed value carry no information and are left out (pattern -1).
std::vector<Pattern> PatternsOf(const arma::mat& z, const arma::colvec& shift,
                                 const arma::colvec& scale, std::vector<int>& row_pattern) {
  const arma::uword n = z.n_rows, d = z.n_cols;
  std::map<std::vector<bool>, arma::uword> index;
  std::vector<Pattern> patterns;
  std::vector<bool> key(d);
  std::vector<double> x(d);
  row_pattern.assign(n, -1);
  InterruptPoll poll;
  for (arma::uword i = 0; i < n; ++i) {
    poll(double(d) * d);
    arma::uword seen = 0;
    for (arma::uword j = 0; j < d; ++j) {
      key[j] = !std::isnan(z(i, j));
      seen += key[j];
    }
    if (seen == 0) continue;
    auto found = index.find(key);
    if (found == index.end()) {
      Pattern p;
      std::vector<arma::uword> observed, missing;
      for (arma::uword j = 0; j < d; ++j) (key[j] ? observed : missing).push_back(j);
      p.observed = arma::uvec(observed);
      p.missing = arma::uvec(missing);
      p.sum.zeros(observed.size());
      p.cross.zeros(observed.size(), observed.size());
      found = index.emplace(key, patterns.size()).first;
      patterns.push_back(std::move(p));
    }
    row_pattern[i] = int(found->second);
    Pattern& p = patterns[found->second];
    const arma::uword o = p.observed.n_elem;
    for (arma::uword t = 0; t < o; ++t) {
      const arma::uword j = p.observed[t];
      x[t] = (z(i, j) - shift[j]) / scale[j];
    }
    p.rows += 1;
    double* sum = p.sum.memptr();
    double* cross = p.cross.memptr();
    // the lower triangle only, without a temporary per row
    for (arma::uword c = 0; c < o; ++c) {
      sum[c] += x[c];
      for (arma::uword r = c; r < o; ++r) cross[c * o + r] += x[r] * x[c];
    }
  }
  for (Pattern& p : patterns) p.cross = arma::symmatl(p.cross);
  return patterns;
}

// The starting point: each column's mean and variance (divisor: its number
// of observed values) over its observed values, no covariances.
Moments StartOf(const std::vector<Pattern>& patterns, arma::uword d) {
  arma::colvec count(d, arma::fill::zeros), sum(d, arma::fill::zeros), squares(d, arma::fill::zeros);
  for (const Pattern& p : patterns) {
    count.elem(p.observed) += p.rows;
    sum.elem(p.observed) += p.sum;
    squares.elem(p.observed) += p.cross.diag();
  }
  Moments start;
  start.mean = sum / count;
  start.sigma = arma::diagmat(squares / count - arma::square(start.mean));
  return start;
}

// One EM iteration from `current` into `next`; with `loglik`, the
// log-likelihood at `current` goes there.
void EmStep(const std::vector<Pattern>& patterns, const Moments& current, double n,
            InterruptPoll& poll, Moments& next, double* loglik = nullptr) {
  const arma::uword d = current.mean.n_elem;
  arma::colvec first(d, arma::fill::zeros);
  arma::mat second(d, d, arma::fill::zeros);
  if (loglik) *loglik = 0;
  for (const Pattern& p : patterns) {
    // a pattern costs a factorization of its observed block and its rows' sums
    poll(std::pow(double(d), 3) + double(d) * d);
    const arma::uvec& o = p.observed;
    const arma::uvec& m = p.missing;
    const arma::colvec mu_o = current.mean.elem(o);
    arma::mat upper;
    if (!arma::chol(upper, current.sigma.submat(o, o))) {
      throw std::runtime_error(
          "the covariance matrix of the observed variables of a pattern of missing values is not "
          "positive definite; a variable may be constant, or a linear function of others, among "
          "the rows where it is observed.");
    }
    const arma::mat upper_inverse = arma::inv(arma::trimatu(upper));
    const arma::mat precision = upper_inverse * upper_inverse.t();
    if (loglik) {
      // the rows' cross-products about the current means
      const arma::mat centred =
          p.cross - p.sum * mu_o.t() - mu_o * p.sum.t() + p.rows * mu_o * mu_o.t();
      *loglik -= 0.5 * (p.rows * (o.n_elem * kLogTwoPi + 2 * arma::accu(arma::log(upper.diag()))) +
                        arma::accu(precision % centred));
    }
    first.elem(o) += p.sum;
    second.submat(o, o) += p.cross;
    if (m.n_elem == 0) continue;
    // E[x_m | x_o] = a + B x_o, with residual covariance `residual`
    const arma::mat B = current.sigma.submat(m, o) * precision;
    const arma::mat residual = current.sigma.submat(m, m) - B * current.sigma.submat(o, m);
    const arma::colvec a = current.mean.elem(m) - B * mu_o;
    const arma::colvec predicted_sum = B * p.sum;
    first.elem(m) += p.rows * a + predicted_sum;
    const arma::mat mixed = p.sum * a.t() + p.cross * B.t();
    second.submat(o, m) += mixed;
    second.submat(m, o) += mixed.t();
    second.submat(m, m) += p.rows * (a * a.t() + residual) + a * predicted_sum.t() +
                           predicted_sum * a.t() + B * p.cross * B.t();
  }
  next.mean = first / n;
  next.sigma = second / n - next.mean * next.mean.t();
  next.sigma = 0.5 * (next.sigma + next.sigma.t());
}

// The largest change between two iterates on the scale of the variables:
// a mean's change over its standard deviation, a covariance's over the
// product of the two.
double ScaledChange(const Moments& before, const Moments& after) {
  const arma::colvec sd = arma::sqrt(after.sigma.diag());
  const double means = arma::max(arma::abs(after.mean - before.mean) / sd);
  const double covariances = arma::abs((after.sigma - before.sigma) / (sd * sd.t())).max();
  return std::max(means, covariances);
}

// The pairs (a, b), a >= b, of the half-vector of a d x d matrix, column by
// column as vech() orders them.
struct Pairs {
  std::vector<arma::uword> row, col;
};
Pairs PairsOf(arma::uword d) {
  Pairs pairs;
  for (arma::uword b = 0; b < d; ++b) {
    for (arma::uword a = b; a < d; ++a) {
      pairs.row.push_back(a);
      pairs.col.push_back(b);
    }
  }
  return pairs;
}

// The inverse of sigma's block of a pattern's observed columns, in place in
// a d x d matrix of zeros; false when that block is not positive definite.
bool PatternPrecision(const arma::mat& sigma, const arma::uvec& observed, arma::mat& precision) {
  precision.zeros(sigma.n_rows, sigma.n_cols);
  arma::mat upper;
  if (!arma::chol(upper, sigma.submat(observed, observed))) return false;
  const arma::mat upper_inverse = arma::inv(arma::trimatu(upper));
  precision.submat(observed, observed) = upper_inverse * upper_inverse.t();
  return true;
}

// The observed information (minus the Hessian of the log-likelihood) of the
// saturated model at `m`, on the scale of the patterns' sums, with the
// parameters in the order (vech(sigma), mean). For a pattern of r rows
// with precision W (zero outside its observed block), deviations from the
// means summing to s and cross-products C, A = W C W and g = W s:
//   means:        r W
//   means, vech:  W E_ab W s, i.e. (W_.a g_b + W_.b g_a) / (1 + [a = b])
//   vech, vech:   tr(E_ab W E_cd A) (symmetrized) - r/2 tr(E_ab W E_cd W)
// with E_ab the symmetric unit matrix of element (a, b); only the pairs of
// observed variables have terms.
arma::mat InformationOf(const std::vector<Pattern>& patterns, const Moments& m,
                        InterruptPoll& poll) {
  const arma::uword d = m.mean.n_elem, pairs_count = d * (d + 1) / 2;
  const Pairs pairs = PairsOf(d);
  arma::mat info(pairs_count + d, pairs_count + d, arma::fill::zeros);
  arma::mat W, A;
  for (const Pattern& p : patterns) {
    const arma::uvec& o = p.observed;
    if (!PatternPrecision(m.sigma, o, W)) {
      throw std::runtime_error(
          "the covariance matrix of the observed variables of a pattern is not positive definite.");
    }
    const arma::colvec mu_o = m.mean.elem(o);
    arma::colvec s(d, arma::fill::zeros);
    s.elem(o) = p.sum - p.rows * mu_o;
    arma::mat C(d, d, arma::fill::zeros);
    C.submat(o, o) = p.cross - p.sum * mu_o.t() - mu_o * p.sum.t() + p.rows * mu_o * mu_o.t();
    A = W * C * W;
    const arma::colvec g = W * s;
    std::vector<arma::uword> h;
    std::vector<bool> seen(d, false);
    for (arma::uword j : o) seen[j] = true;
    for (arma::uword t = 0; t < pairs_count; ++t) {
      if (seen[pairs.row[t]] && seen[pairs.col[t]]) h.push_back(t);
    }
    const double half_rows = 0.5 * p.rows;
    for (arma::uword u : h) {
      poll(12.0 * h.size() + 4.0 * d);
      const arma::uword a1 = pairs.row[u], b1 = pairs.col[u];
      const double dup1 = a1 == b1 ? 2 : 1;
      for (arma::uword v : h) {
        if (v > u) break;
        const arma::uword a2 = pairs.row[v], b2 = pairs.col[v];
        const double dup2 = a2 == b2 ? 2 : 1;
        const double wa = W(b1, a2) * A(b2, a1) + W(b1, b2) * A(a2, a1) + W(a1, a2) * A(b2, b1) +
                          W(a1, b2) * A(a2, b1);
        const double aw = W(b2, a1) * A(b1, a2) + W(b2, b1) * A(a1, a2) + W(a2, a1) * A(b1, b2) +
                          W(a2, b1) * A(a1, b2);
        const double ww = W(b1, a2) * W(b2, a1) + W(b1, b2) * W(a2, a1) + W(a1, a2) * W(b2, b1) +
                          W(a1, b2) * W(a2, b1);
        info(u, v) += (0.5 * (wa + aw) - half_rows * ww) / (dup1 * dup2);
      }
      for (arma::uword c : o) {
        info(pairs_count + c, u) += (W(c, a1) * g[b1] + W(c, b1) * g[a1]) / dup1;
      }
    }
    info.submat(pairs_count, pairs_count, pairs_count + d - 1, pairs_count + d - 1) += p.rows * W;
  }
  // the lower triangle holds every term
  return arma::symmatl(info);
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::List FimlEm(const arma::mat& z, double tolerance, int max_iterations, bool loglik,
                  bool information, bool unit) {
  const arma::uword d = z.n_cols;
  if (d == 0 || z.n_rows < 2) throw std::invalid_argument("z needs two or more rows and a column.");
  if (!(tolerance > 0) || max_iterations < 1) {
    throw std::invalid_argument("the tolerance must be positive and max_iterations at least 1.");
  }
  // each column is centred at its observed mean and divided by its observed
  // standard deviation first (the deviations in extended precision, the
  // largest divided out before the squares), so that the cross-products
  // neither lose digits to large means nor overflow for values near the
  // limits of double precision
  arma::colvec shift(d), scale(d);
  for (arma::uword j = 0; j < d; ++j) {
    const arma::colvec column = z.col(j);
    const arma::colvec seen = column.elem(arma::find_finite(column));
    if (seen.n_elem == 0) throw std::invalid_argument("every column of z needs an observed value.");
    long double sum = 0;
    for (double x : seen) sum += x;
    shift[j] = double(sum / seen.n_elem);
    // a second pass takes the shift to within a rounding of the mean, where
    // long double is no wider than double too (the sum drifts by up to n
    // roundings of the values' offset, and the one-pass sums of the
    // patterns lose the digits of whatever mean the shift leaves)
    long double left = 0;
    for (double x : seen) left += (long double)x - shift[j];
    shift[j] = double(shift[j] + left / seen.n_elem);
    long double largest = 0;
    for (double x : seen) largest = std::max(largest, std::fabs((long double)x - shift[j]));
    long double squares = 0;
    for (double x : seen) {
      const long double ratio = ((long double)x - shift[j]) / largest;
      squares += ratio * ratio;
    }
    scale[j] = double(largest * std::sqrt(squares / std::max<long double>(1, seen.n_elem - 1)));
    if (!(scale[j] > 0 && std::isfinite(scale[j]))) {
      throw std::invalid_argument("every column of z needs two different finite observed values.");
    }
  }
  std::vector<int> row_pattern;
  const std::vector<Pattern> patterns = PatternsOf(z, shift, scale, row_pattern);
  double n = 0;
  for (const Pattern& p : patterns) n += p.rows;
  Moments current = StartOf(patterns, d), next;
  InterruptPoll poll;
  int iterations = 0;
  double change = R_PosInf;
  while (iterations < max_iterations && !(change < tolerance)) {
    EmStep(patterns, current, n, poll, next);
    change = ScaledChange(current, next);
    current = next;
    ++iterations;
  }
  // the log-likelihood costs one more E-step, so it is worked out only when
  // asked; the density of the data is that of the rescaled data over the
  // scales of the values observed
  double value = NA_REAL;
  if (loglik) {
    EmStep(patterns, current, n, poll, next, &value);
    for (const Pattern& p : patterns) value -= p.rows * arma::accu(arma::log(scale.elem(p.observed)));
  }
  // in the data's units, the information of the parameters is that of the
  // rescaled ones divided by the products of their scales
  arma::mat info;
  if (information) {
    info = InformationOf(patterns, current, poll);
    if (!unit) {
      const Pairs pairs = PairsOf(d);
      arma::colvec units(info.n_rows);
      for (arma::uword t = 0; t < pairs.row.size(); ++t) {
        units[t] = scale[pairs.row[t]] * scale[pairs.col[t]];
      }
      units.tail(d) = scale;
      info /= units * units.t();
    }
  }
  if (!unit) {
    current.mean = shift + scale % current.mean;
    current.sigma = current.sigma % (scale * scale.t());
  }
  Rcpp::IntegerVector pattern(z.n_rows);
  for (arma::uword i = 0; i < z.n_rows; ++i) {
    pattern[i] = row_pattern[i] < 0 ? NA_INTEGER : row_pattern[i] + 1;
  }
  Rcpp::LogicalMatrix observed(patterns.size(), d);
  for (arma::uword t = 0; t < patterns.size(); ++t) {
    for (arma::uword j : patterns[t].observed) observed(t, j) = true;
  }
  return Rcpp::List::create(
      Rcpp::Named("mean") = Rcpp::NumericVector(current.mean.begin(), current.mean.end()),
      Rcpp::Named("sigma") = current.sigma, Rcpp::Named("iterations") = iterations,
      Rcpp::Named("converged") = change < tolerance, Rcpp::Named("change") = change,
      Rcpp::Named("loglik") = value, Rcpp::Named("rows") = n,
      Rcpp::Named("patterns") = int(patterns.size()), Rcpp::Named("pattern") = pattern,
      Rcpp::Named("observed") = observed,
      Rcpp::Named("information") = information ? Rcpp::wrap(info) : R_NilValue,
      Rcpp::Named("shift") = Rcpp::NumericVector(shift.begin(), shift.end()),
      Rcpp::Named("scale") = Rcpp::NumericVector(scale.begin(), scale.end()));
}

namespace {

// x := its upper Cholesky factor U (x = U'U) in place, a block of columns at
// a time so that an interrupt or a time limit is seen between the blocks
// (one factorization of a matrix of thousands of rows takes seconds);
// false when x is not positive definite.
bool BlockedCholesky(arma::mat& x, InterruptPoll& poll) {
  const arma::uword size = x.n_rows, block = 128;
  for (arma::uword start = 0; start < size; start += block) {
    const arma::uword end = std::min(size, start + block) - 1;
    arma::mat upper;
    if (!arma::chol(upper, arma::symmatu(x.submat(start, start, end, end)))) return false;
    x.submat(start, start, end, end) = upper;
    if (end + 1 == size) break;
    // the rows of U right of the block, then the trailing matrix less their
    // cross-products, a block of its columns at a time
    arma::mat right = arma::solve(arma::trimatl(upper.t()), x.submat(start, end + 1, end, size - 1));
    x.submat(start, end + 1, end, size - 1) = right;
    for (arma::uword col = end + 1; col < size; col += block) {
      const arma::uword last = std::min(size, col + block) - 1;
      poll(2.0 * (end - start + 1) * (last - col + 1) * (last - end));
      // the upper triangle of the trailing matrix is all that is kept
      x.submat(end + 1, col, last, last) -=
          right.cols(0, last - end - 1).t() * right.cols(col - end - 1, last - end - 1);
    }
  }
  x = arma::trimatu(x);
  return true;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::List InverseColumns(const arma::mat& x, const arma::uvec& columns) {
  InterruptPoll poll;
  arma::mat upper = x;
  if (!BlockedCholesky(upper, poll)) {
    return Rcpp::List::create(Rcpp::Named("positive") = false);
  }
  // x^-1 E = U^-1 U^-T E for the unit columns E
  arma::mat unit(x.n_rows, columns.n_elem, arma::fill::zeros);
  for (arma::uword j = 0; j < columns.n_elem; ++j) unit(columns[j] - 1, j) = 1;
  poll(2.0 * x.n_rows * x.n_rows * columns.n_elem);
  const arma::mat half = arma::solve(arma::trimatl(upper.t()), unit);
  poll(2.0 * x.n_rows * x.n_rows * columns.n_elem);
  return Rcpp::List::create(Rcpp::Named("positive") = true,
                            Rcpp::Named("columns") = arma::solve(arma::trimatu(upper), half));
}

namespace {

// The rows of each pattern (0-based patterns of `pattern`, which is 1-based).
std::vector<std::vector<arma::uword>> RowsByPattern(const Rcpp::IntegerVector& pattern,
                                                    arma::uword patterns) {
  std::vector<std::vector<arma::uword>> rows(patterns);
  for (R_xlen_t i = 0; i < pattern.size(); ++i) rows[pattern[i] - 1].push_back(i);
  return rows;
}

arma::uvec ObservedOf(const Rcpp::LogicalMatrix& observed, arma::uword t) {
  std::vector<arma::uword> o;
  for (int j = 0; j < observed.ncol(); ++j) {
    if (observed(t, j)) o.push_back(j);
  }
  return arma::uvec(o);
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector FimlLeverages(const arma::mat& z, const arma::colvec& shift,
                                  const arma::colvec& scale, const Rcpp::IntegerVector& pattern,
                                  const Rcpp::LogicalMatrix& observed, const arma::colvec& mean,
                                  const arma::mat& sigma, int analysis) {
  const arma::uword n = z.n_rows, p = analysis, k = p - 1;
  const auto rows = RowsByPattern(pattern, observed.nrow());
  // the completed regressors of each row: its observed values, and for the
  // missing ones their conditional means given its observed analysis
  // variables
  arma::mat completed(k, n);
  InterruptPoll poll;
  for (arma::uword t = 0; t < rows.size(); ++t) {
    std::vector<arma::uword> seen_list, absent_list;
    for (arma::uword j = 0; j < p; ++j) (observed(t, j) ? seen_list : absent_list).push_back(j);
    const arma::uvec seen(seen_list), absent(absent_list);
    arma::mat slopes;
    if (absent.n_elem > 0 && seen.n_elem > 0) {
      if (!arma::solve(slopes, sigma.submat(seen, seen), sigma.submat(seen, absent),
                       arma::solve_opts::no_approx)) {
        throw std::runtime_error("the covariance matrix of a pattern's observed variables is singular.");
      }
    }
    arma::colvec row(p);
    for (arma::uword i : rows[t]) {
      poll(double(p) * p);
      for (arma::uword j : seen) row[j] = (z(i, j) - shift[j]) / scale[j];
      if (absent.n_elem > 0) {
        row.elem(absent) = mean.elem(absent);
        if (seen.n_elem > 0) row.elem(absent) += slopes.t() * (row.elem(seen) - mean.elem(seen));
      }
      completed.col(i) = row.tail(k);
    }
  }
  // the leverage of the least-squares fit with an intercept:
  // 1 / n + (x - xbar)' (X_c' X_c)^-1 (x - xbar)
  const arma::colvec centre = arma::mean(completed, 1);
  completed.each_col() -= centre;
  arma::mat upper;
  if (!arma::chol(upper, completed * completed.t())) {
    throw std::runtime_error("the completed regressors are collinear.");
  }
  const arma::mat whitened = arma::solve(arma::trimatl(upper.t()), completed);
  Rcpp::NumericVector h(n);
  for (arma::uword i = 0; i < n; ++i) h[i] = 1.0 / n + arma::dot(whitened.col(i), whitened.col(i));
  return h;
}

// [[Rcpp::export(rng = false)]]
Rcpp::List FimlScoreCrossprod(const arma::mat& z, const arma::colvec& shift,
                             const arma::colvec& scale, const Rcpp::IntegerVector& pattern,
                             const Rcpp::LogicalMatrix& observed, const arma::colvec& mean,
                             const arma::mat& sigma, const arma::mat& map,
                             const Rcpp::NumericVector& weights, int weighted,
                             const Rcpp::IntegerVector& cluster, int groups, int block,
                             const arma::mat& contribution_map, int top) {
  const arma::uword d = z.n_cols, pairs_count = d * (d + 1) / 2, q = map.n_rows;
  const auto rows = RowsByPattern(pattern, observed.nrow());
  const bool clustered = cluster.size() > 0;
  arma::mat cross(q, q, arma::fill::zeros), sums;
  if (clustered) sums.zeros(groups, q);
  const bool contributing = contribution_map.n_rows > 0;
  if (top < 0) throw std::invalid_argument("`top` must not be negative.");
  LargestContributions largest(contribution_map.n_rows, std::min<arma::uword>(top, z.n_rows));
  InterruptPoll poll;
  arma::mat W;
  for (arma::uword t = 0; t < rows.size(); ++t) {
    if (rows[t].empty()) continue;
    const arma::uvec o = ObservedOf(observed, t);
    if (!PatternPrecision(sigma, o, W)) {
      throw std::runtime_error("the covariance matrix of a pattern's observed variables is singular.");
    }
    const arma::uword m = o.n_elem;
    const arma::mat Wo = W.submat(o, o);
    // the score's entries of this pattern: the pairs of observed variables,
    // then their means; the map's columns of those entries
    std::vector<arma::uword> entries, first, second;
    std::vector<double> half;
    for (arma::uword u = 0; u < m; ++u) {
      for (arma::uword v = u; v < m; ++v) {
        const arma::uword a = o[v], b = o[u];
        // position of (a, b), a >= b, in the half-vector
        entries.push_back(b * d - b * (b - 1) / 2 + (a - b));
        first.push_back(v);
        second.push_back(u);
        half.push_back(a == b ? 0.5 : 1.0);
      }
    }
    const arma::uword products = entries.size();
    for (arma::uword u = 0; u < m; ++u) entries.push_back(pairs_count + o[u]);
    const arma::mat gathered = map.cols(arma::uvec(entries));
    // the constant part of every row's score, -W_ab for a pair, halved on
    // the diagonal
    arma::colvec constant(entries.size(), arma::fill::zeros);
    for (arma::uword e = 0; e < products; ++e) constant[e] = -half[e] * Wo(first[e], second[e]);
    const arma::rowvec offset = (gathered * constant).t();
    const arma::uword count = rows[t].size();
    for (arma::uword start = 0; start < count; start += block) {
      const arma::uword size = std::min<arma::uword>(block, count - start);
      poll(double(size) * (m * m + entries.size() * (q + 1) + q * q));
      arma::mat scores(size, entries.size());
      arma::colvec e(m);
      for (arma::uword r = 0; r < size; ++r) {
        const arma::uword i = rows[t][start + r];
        for (arma::uword u = 0; u < m; ++u) {
          const arma::uword j = o[u];
          e[u] = (z(i, j) - shift[j]) / scale[j] - mean[j];
        }
        const arma::colvec w = Wo * e;
        for (arma::uword f = 0; f < products; ++f) scores(r, f) = half[f] * w[first[f]] * w[second[f]];
        for (arma::uword u = 0; u < m; ++u) scores(r, products + u) = w[u];
      }
      arma::mat mapped = scores * gathered.t();
      mapped.each_row() += offset;
      for (arma::uword r = 0; r < size; ++r) {
        const arma::uword i = rows[t][start + r];
        if (weights.size() > 0) {
          const double root = std::sqrt(weights[i]);
          for (int c = 0; c < weighted; ++c) mapped(r, c) *= root;
        }
        if (clustered) sums.row(cluster[i] - 1) += mapped.row(r);
      }
      if (!clustered) cross += mapped.t() * mapped;
      if (contributing) {
        const arma::mat mapped_again = arma::square(mapped * contribution_map.t());
        for (arma::uword j = 0; j < mapped_again.n_cols; ++j)
          for (arma::uword r = 0; r < size; ++r) largest.Add(j, rows[t][start + r], mapped_again(r, j));
      }
    }
  }
  if (clustered) cross = sums.t() * sums;
  return Rcpp::List::create(Rcpp::Named("crossprod") = cross,
                            Rcpp::Named("contributions") =
                                contributing ? SEXP(largest.Result()) : R_NilValue);
}
