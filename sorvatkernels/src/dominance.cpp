// Dominance analysis and relative weights of covariance half-vectors: the
// R-squared of every subset of blocks of regressors, the general and
// conditional dominance weights and complete dominance between every pair of
// blocks, and Johnson's relative weights.
//
// The subsets are visited depth first, each child adding one block with a
// larger index than any in its parent. A node keeps the covariance matrix of
// y and of the blocks it may still add, conditional on its own blocks (the
// Schur complement left after sweeping its blocks in): a child sweeps its one
// block into a copy of that, so each subset costs one sweep of a matrix that
// shrinks with depth, and no block is ever swept out again, so the rounding
// errors of a subset are those of its own at most k pivots.
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Blocks as contiguous ranges of a permuted order of the variables: the
// columns of block 0, block 1, ..., then y last, so that y and the blocks
// from any one on are a contiguous range of rows and columns.
struct Blocks {
  arma::uvec order;                // variable positions in S (0 is y)
  std::vector<arma::uword> start;  // first position of each block in `order`, then its end
  arma::uword count() const { return start.size() - 1; }
};

Blocks BlocksOfGroups(const Rcpp::List& groups, arma::uword k) {
  Blocks b;
  std::vector<arma::uword> order;
  std::vector<bool> used(k + 1, false);
  b.start.push_back(0);
  for (R_xlen_t g = 0; g < groups.size(); ++g) {
    const Rcpp::NumericVector positions(groups[g]);
    if (positions.size() == 0) throw std::invalid_argument("every group must hold regressors.");
    for (R_xlen_t j = 0; j < positions.size(); ++j) {
      const double x = positions[j];
      if (!(x >= 1 && x <= double(k) && x == std::floor(x)) || used[arma::uword(x)]) {
        throw std::invalid_argument(
            "the groups must hold distinct regressor positions from 1 to k.");
      }
      used[arma::uword(x)] = true;
      order.push_back(arma::uword(x));
    }
    b.start.push_back(order.size());
  }
  order.push_back(0);
  b.order = arma::uvec(order);
  return b;
}

// The R-squared of every subset of the blocks of one covariance matrix, by
// bitmask: rsq[m] for the subset whose block g is in when bit g of m is set
// (rsq[0] = 0). Every pivot of a sweep counts its operations on `poll`.
class SubsetSweep {
 public:
  SubsetSweep(const Blocks& blocks, InterruptPoll& poll)
      : blocks_(blocks), d_(blocks.order.n_elem), poll_(poll) {
    levels_.assign(blocks.count() + 1, std::vector<double>(d_ * d_));
    rsq_.assign(std::size_t(1) << blocks.count(), 0.0);
  }

  // False when a pivot is not positive or a value not finite.
  bool Run(const arma::mat& sigma) {
    double* root = levels_[0].data();
    for (arma::uword j = 0; j < d_; ++j) {
      for (arma::uword i = 0; i < d_; ++i) {
        root[i + j * d_] = sigma(blocks_.order[i], blocks_.order[j]);
      }
    }
    syy_ = root[d_ * d_ - 1];
    if (!(syy_ > 0) || !std::isfinite(syy_)) return false;
    ok_ = true;
    Visit(0, 0, 0);
    return ok_;
  }

  const double* rsq() const { return rsq_.data(); }

 private:
  // The children of the node at `depth` whose blocks are those of `mask`,
  // which may add the blocks from `first` on.
  void Visit(arma::uword depth, arma::uword first, arma::uword mask) {
    const arma::uword g = blocks_.count();
    for (arma::uword b = first; b < g; ++b) {
      const arma::uword child = mask | (arma::uword(1) << b);
      if (b + 1 == g && blocks_.start[b] + 1 == blocks_.start[b + 1]) {
        // a last block of one column has no subtree: only y's residual
        // variance is needed, half of all the subsets
        const double* from = levels_[depth].data();
        const arma::uword q = blocks_.start[b], y = d_ - 1;
        const double pivot = from[q + q * d_];
        const double residual = from[y + y * d_] - from[y + q * d_] * from[y + q * d_] / pivot;
        if (!(pivot > 0) || !std::isfinite(residual)) {
          ok_ = false;
          return;
        }
        rsq_[child] = 1 - residual / syy_;
        continue;
      }
      double* to = levels_[depth + 1].data();
      if (!Sweep(levels_[depth].data(), to, b)) {
        ok_ = false;
        return;
      }
      rsq_[child] = 1 - to[d_ * d_ - 1] / syy_;
      if (b + 1 < g) {
        Visit(depth + 1, b + 1, child);
        if (!ok_) return;
      }
    }
  }

  // to := from conditional on the columns of block b, on the rows and
  // columns after the block (the blocks after b and y, all the subtree
  // below reads). The first pivot reads `from`, the others `to` in place.
  bool Sweep(const double* from, double* to, arma::uword b) {
    const arma::uword lo = blocks_.start[b], hi = blocks_.start[b + 1], d = d_;
    const double* src = from;
    for (arma::uword q = lo; q < hi; ++q) {
      poll_(double(d - q) * (d - q));
      const double pivot = src[q + q * d];
      if (!(pivot > 0) || !std::isfinite(pivot)) return false;
      const double* column_q = src + q * d;
      for (arma::uword j = q + 1; j < d; ++j) {
        const double f = src[q + j * d] / pivot;
        const double* in = src + j * d;
        double* out = to + j * d;
        for (arma::uword i = q + 1; i < d; ++i) out[i] = in[i] - column_q[i] * f;
      }
      src = to;
    }
    return std::isfinite(to[d * d - 1]);
  }

  const Blocks& blocks_;
  const arma::uword d_;
  InterruptPoll& poll_;
  std::vector<std::vector<double>> levels_;
  std::vector<double> rsq_;
  double syy_ = 0;
  bool ok_ = true;
};

// The largest number of blocks served: beyond it 20000 draws take more than
// a minute on the machine this was measured on (see the R wrappers).
constexpr arma::uword kMaxBlocks = 16;

// R-squared values closer than this are tied: a subset's R-squared is
// rounded by up to some 1e-15, and two orders of the same pivots must not
// make one block dominate its exact twin.
constexpr double kTie = 1e-12;

Blocks CheckedBlocks(const Rcpp::List& groups, unsigned int p) {
  const Blocks blocks = BlocksOfGroups(groups, p - 1);
  if (blocks.count() < 1 || blocks.count() > kMaxBlocks) {
    throw std::invalid_argument("the number of groups must be from 1 to " +
                                std::to_string(kMaxBlocks) + ".");
  }
  return blocks;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix SubsetRsq(const arma::mat& V, unsigned int p, const Rcpp::List& groups) {
  CheckHalfVectors(V, p);
  const Blocks blocks = CheckedBlocks(groups, p);
  const arma::uword n = V.n_rows, subsets = (arma::uword(1) << blocks.count()) - 1;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, subsets));
  arma::mat out(result.begin(), n, subsets, false, true);
  InterruptPoll poll;
  SubsetSweep sweep(blocks, poll);
  arma::mat sigma;
  // rows go out in chunks, so that the result's columns are written in runs
  // rather than one element per column and row
  constexpr arma::uword chunk = 32;
  std::vector<double> rows(chunk * subsets);
  for (arma::uword first = 0; first < n; first += chunk) {
    const arma::uword count = std::min(chunk, n - first);
    for (arma::uword r = 0; r < count; ++r) {
      // the subsets' copies; the sweeps count themselves
      poll(double(subsets));
      SymmetricOfRow(V, first + r, p, sigma, poll);
      double* row = rows.data() + r * subsets;
      if (!sweep.Run(sigma)) {
        std::fill(row, row + subsets, kNaN);
      } else {
        std::copy(sweep.rsq() + 1, sweep.rsq() + subsets + 1, row);
      }
    }
    for (arma::uword m = 0; m < subsets; ++m) {
      double* column = out.colptr(m) + first;
      for (arma::uword r = 0; r < count; ++r) column[r] = rows[r * subsets + m];
    }
  }
  return result;
}

// [[Rcpp::export(rng = false)]]
Rcpp::List DominanceStatistics(const arma::mat& V, unsigned int p, const Rcpp::List& groups) {
  CheckHalfVectors(V, p);
  const Blocks blocks = CheckedBlocks(groups, p);
  const arma::uword g = blocks.count(), n = V.n_rows, pairs = g * (g - 1) / 2;
  const arma::uword all = arma::uword(1) << g;
  Rcpp::NumericMatrix general_r(AllocMatrixProtected(REALSXP, n, g));
  Rcpp::NumericMatrix conditional_r(AllocMatrixProtected(REALSXP, n, g * g));
  Rcpp::NumericMatrix complete_r(AllocMatrixProtected(REALSXP, n, pairs));
  Rcpp::NumericMatrix conditionally_r(AllocMatrixProtected(REALSXP, n, pairs));
  Rcpp::NumericMatrix generally_r(AllocMatrixProtected(REALSXP, n, pairs));
  arma::mat general(general_r.begin(), n, g, false, true);
  arma::mat conditional(conditional_r.begin(), n, g * g, false, true);
  arma::mat complete(complete_r.begin(), n, pairs, false, true);
  arma::mat conditionally(conditionally_r.begin(), n, pairs, false, true);
  arma::mat generally(generally_r.begin(), n, pairs, false, true);
  // subsets of the other g - 1 blocks of each size, by which the sums of the
  // gains become the means of the conditional dominance weights
  std::vector<double> choose(g, 1);
  for (arma::uword s = 1; s < g; ++s) choose[s] = choose[s - 1] * double(g - s) / double(s);
  arma::mat gains(g, g);  // gains(s, j): summed gain of block j over subsets of size s
  std::vector<double> weights(g * g);  // the conditional weights of the row
  std::vector<unsigned char> size(all);
  for (arma::uword m = 0; m < all; ++m) size[m] = (unsigned char)__builtin_popcountll(m);
  InterruptPoll poll;
  SubsetSweep sweep(blocks, poll);
  arma::mat sigma;
  for (arma::uword i = 0; i < n; ++i) {
    // the weights and relations from the subsets; the sweeps count themselves
    poll(double(all) * g * g / 4);
    SymmetricOfRow(V, i, p, sigma, poll);
    if (!sweep.Run(sigma)) {
      general.row(i).fill(kNaN);
      conditional.row(i).fill(kNaN);
      complete.row(i).fill(kNaN);
      conditionally.row(i).fill(kNaN);
      generally.row(i).fill(kNaN);
      continue;
    }
    const double* rsq = sweep.rsq();
    for (arma::uword j = 0; j < g; ++j) {
      // the subsets without j: a run of `bit` masks below each multiple of 2 bit
      const arma::uword bit = arma::uword(1) << j;
      double* gain = gains.colptr(j);
      for (arma::uword s = 0; s < g; ++s) gain[s] = 0;
      for (arma::uword high = 0; high < all; high += 2 * bit) {
        for (arma::uword m = high; m < high + bit; ++m) gain[size[m]] += rsq[m | bit] - rsq[m];
      }
    }
    for (arma::uword j = 0; j < g; ++j) {
      double sum = 0;
      for (arma::uword s = 0; s < g; ++s) {
        const double weight = gains.at(s, j) / choose[s];
        weights[j * g + s] = weight;
        conditional(i, j * g + s) = weight;
        sum += weight;
      }
      general(i, j) = sum / double(g);
    }
    // conditional dominance of a over b: a larger conditional weight at every
    // model size; general dominance: a larger general weight
    arma::uword pair = 0;
    for (arma::uword a = 0; a < g; ++a) {
      for (arma::uword b = a + 1; b < g; ++b, ++pair) {
        bool a_above = true, b_above = true;
        for (arma::uword s = 0; s < g; ++s) {
          const double with_a = weights[a * g + s], with_b = weights[b * g + s];
          a_above = a_above && with_a > with_b + kTie;
          b_above = b_above && with_b > with_a + kTie;
        }
        conditionally(i, pair) = a_above ? 1 : (b_above ? -1 : 0);
        const double difference = general(i, a) - general(i, b);
        generally(i, pair) = difference > kTie ? 1 : (difference < -kTie ? -1 : 0);
      }
    }
    // complete dominance of a over b: the R-squared with a above that with b
    // beside every subset of the others. The subsets without a and b come in
    // runs of consecutive masks below bit a; the smallest and largest
    // difference over a run need no branch, and a pair in which neither
    // dominates stops after the run that shows it.
    pair = 0;
    for (arma::uword a = 0; a < g; ++a) {
      for (arma::uword b = a + 1; b < g; ++b, ++pair) {
        const arma::uword bit_a = arma::uword(1) << a, bit_b = arma::uword(1) << b;
        double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
        bool undecided = true;
        for (arma::uword high = 0; high < all && undecided; high += 2 * bit_b) {
          for (arma::uword middle = high; middle < high + bit_b; middle += 2 * bit_a) {
            const double* with_a = rsq + (middle | bit_a);
            const double* with_b = rsq + (middle | bit_b);
            for (arma::uword m = 0; m < bit_a; ++m) {
              const double d = with_a[m] - with_b[m];
              lowest = d < lowest ? d : lowest;
              highest = d > highest ? d : highest;
            }
            if (!(lowest > kTie) && !(highest < -kTie)) {
              undecided = false;
              break;
            }
          }
        }
        complete(i, pair) = lowest > kTie ? 1 : (highest < -kTie ? -1 : 0);
      }
    }
  }
  return Rcpp::List::create(Rcpp::Named("general") = general_r,
                            Rcpp::Named("conditional") = conditional_r,
                            Rcpp::Named("complete") = complete_r,
                            Rcpp::Named("conditionally") = conditionally_r,
                            Rcpp::Named("generally") = generally_r);
}

namespace {

// Johnson's relative weights of one covariance matrix into `weights`, false
// when its correlation matrix of the regressors is not positive definite:
// with rxx = V diag(values) V', the loadings of the regressors on their
// closest orthonormal variables are rxx^(1/2) and the slopes of y on those
// rxx^(-1/2) rxy; weight j sums the squared loadings of regressor j times
// the squared slopes.
class RelativeWeightsOfRow {
 public:
  RelativeWeightsOfRow(arma::uword k, InterruptPoll& poll)
      : k_(k), poll_(poll), rxx_(k, k), root_(k, k), rxy_(k), beta_(k), sd_(k + 1) {}

  bool Run(const arma::mat& sigma, double* weights) {
    if (!Correlations(sigma) || !EigenOfSymmetric(rxx_, eigen_, poll_) ||
        !(eigen_.values.min() > 0)) {
      return false;
    }
    RootAndSlopes();
    for (arma::uword j = 0; j < k_; ++j) weights[j] = 0;
    // root_ holds its lower triangle: element (j, l), j > l, counts for both
    for (arma::uword l = 0; l < k_; ++l) {
      const double* column = root_.colptr(l);
      weights[l] += column[l] * column[l] * beta_[l] * beta_[l];
      for (arma::uword j = l + 1; j < k_; ++j) {
        const double square = column[j] * column[j];
        weights[j] += square * beta_[l] * beta_[l];
        weights[l] += square * beta_[j] * beta_[j];
      }
    }
    return true;
  }

 private:
  // rxx_ (its lower triangle) and rxy_; false when sigma is not finite or a
  // variance not positive.
  bool Correlations(const arma::mat& sigma) {
    const arma::uword p = k_ + 1;
    poll_(double(p) * p);
    if (!sigma.is_finite()) return false;
    for (arma::uword j = 0; j < p; ++j) {
      if (!(sigma(j, j) > 0)) return false;
      sd_[j] = std::sqrt(sigma(j, j));
    }
    for (arma::uword j = 0; j < k_; ++j) {
      rxy_[j] = sigma(j + 1, 0) / (sd_[j + 1] * sd_[0]);
      for (arma::uword l = j; l < k_; ++l) {
        rxx_(l, j) = sigma(l + 1, j + 1) / (sd_[l + 1] * sd_[j + 1]);
      }
    }
    return true;
  }

  // The lower triangle of root_ = V diag(sqrt(values)) V', and beta_ =
  // V ((V' rxy) / sqrt(values)).
  void RootAndSlopes() {
    const arma::mat& vectors = eigen_.vectors;
    const arma::colvec roots = arma::sqrt(eigen_.values);
    for (arma::uword l = 0; l < k_; ++l) {
      poll_(double(k_ - l) * k_);
      double* column = root_.colptr(l) + l;
      for (arma::uword j = 0; j < k_ - l; ++j) column[j] = 0;
      for (arma::uword m = 0; m < k_; ++m) {
        const double* v = vectors.colptr(m) + l;
        const double factor = roots[m] * v[0];
        for (arma::uword j = 0; j < k_ - l; ++j) column[j] += factor * v[j];
      }
    }
    poll_(2.0 * k_ * k_);
    beta_ = vectors * ((vectors.t() * rxy_) / roots);
  }

  const arma::uword k_;
  InterruptPoll& poll_;
  arma::mat rxx_, root_;
  arma::colvec rxy_, beta_, sd_;
  SymmetricEigen eigen_;
};

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RelativeWeights(const arma::mat& V, unsigned int p) {
  CheckHalfVectors(V, p);
  const arma::uword k = p - 1, n = V.n_rows;
  Rcpp::NumericMatrix result(AllocMatrixProtected(REALSXP, n, k));
  arma::mat out(result.begin(), n, k, false, true);
  arma::mat sigma;
  arma::rowvec weights(k);
  InterruptPoll poll;
  RelativeWeightsOfRow row(k, poll);
  for (arma::uword i = 0; i < n; ++i) {
    SymmetricOfRow(V, i, p, sigma, poll);
    if (!row.Run(sigma, weights.memptr())) weights.fill(kNaN);
    out.row(i) = weights;
  }
  return result;
}
