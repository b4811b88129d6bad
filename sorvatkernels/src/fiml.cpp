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
// by `scale`. Rows without
// any observed value carry no information and are left out.
std::vector<Pattern> PatternsOf(const arma::mat& z, const arma::colvec& shift,
                                 const arma::colvec& scale) {
  const arma::uword n = z.n_rows, d = z.n_cols;
  std::map<std::vector<bool>, arma::uword> index;
  std::vector<Pattern> patterns;
  std::vector<bool> key(d);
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
    Pattern& p = patterns[found->second];
    const arma::colvec x =
        (z.row(i).t().eval().elem(p.observed) - shift.elem(p.observed)) / scale.elem(p.observed);
    p.rows += 1;
    p.sum += x;
    p.cross += x * x.t();
  }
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

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::List FimlEm(const arma::mat& z, double tolerance, int max_iterations, bool loglik) {
  const arma::uword d = z.n_cols;
  if (d == 0 || z.n_rows < 2) throw std::invalid_argument("z needs two or more rows and a column.");
  if (!(tolerance > 0) || max_iterations < 1) {
    throw std::invalid_argument("the tolerance must be positive and max_iterations at least 1.");
  }
  // each column is centred at its observed mean and divided by its largest
  // observed deviation from it first, so that the cross-products neither
  // lose digits to large means nor overflow for values near the limits of
  // double precision
  arma::colvec shift(d), scale(d);
  for (arma::uword j = 0; j < d; ++j) {
    const arma::colvec column = z.col(j);
    const arma::colvec seen = column.elem(arma::find_finite(column));
    if (seen.n_elem == 0) throw std::invalid_argument("every column of z needs an observed value.");
    shift[j] = arma::mean(seen);
    scale[j] = arma::abs(seen - shift[j]).max();
    if (!(scale[j] > 0 && std::isfinite(scale[j]))) {
      throw std::invalid_argument("every column of z needs two different finite observed values.");
    }
  }
  const std::vector<Pattern> patterns = PatternsOf(z, shift, scale);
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
  current.mean = shift + scale % current.mean;
  current.sigma = current.sigma % (scale * scale.t());
  return Rcpp::List::create(
      Rcpp::Named("mean") = Rcpp::NumericVector(current.mean.begin(), current.mean.end()),
      Rcpp::Named("sigma") = current.sigma, Rcpp::Named("iterations") = iterations,
      Rcpp::Named("converged") = change < tolerance, Rcpp::Named("change") = change,
      Rcpp::Named("loglik") = value, Rcpp::Named("rows") = n,
      Rcpp::Named("patterns") = int(patterns.size()));
}
