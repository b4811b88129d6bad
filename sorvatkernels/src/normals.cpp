// Standard normals for the sampler: dqrng's Xoshiro256++ generator with the
// ziggurat normal distribution of Boost.Random, which dqrng's own dqrnorm()
// uses, seeded from R's random-number stream so that set.seed() reproduces
// them. A generator fills whole matrices in one pass, about six times as
// fast as rnorm()'s inversion, and its draws depend on its seed alone, not
// on the sampler's vector lanes that read them.
#include "kernels.h"

// After kernels.h: its pragma keeps the compiler from fusing the ziggurat's
// multiply-adds, which would round differently on processors with FMA.
#include <dqrng_distribution.h>
#include <xoshiro.h>

#include <boost/random/chi_squared_distribution.hpp>

#include <stdexcept>

// dqrng's Xoshiro256++ held by value, so that its calls are direct (dqrng's
// own generator object reaches it through a virtual call per value).
class NormalEngine {
 public:
  using result_type = uint64_t;
  explicit NormalEngine(uint64_t seed) : engine_(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return UINT64_MAX; }
  result_type operator()() { return engine_(); }
  // The ziggurat's uniform and its 8-bit layer and sign from one value, cut
  // as dqrng's generator cuts them (the high bits, the low ones being the
  // weaker), so that the draws are those of dqrng::dqrnorm().
  std::pair<double, int> DoubleAnd8Bits() {
    const uint64_t x = engine_();
    return std::make_pair((x >> 11) * 0x1.0p-53, int((x >> 3) & 0xFF));
  }

 private:
  dqrng::xoshiro256plusplus engine_;
};

namespace boost {
namespace random {
namespace detail {
template <>
inline std::pair<double, int> generate_int_float_pair<double, 8, NormalEngine>(NormalEngine& eng) {
  return eng.DoubleAnd8Bits();
}
}  // namespace detail
}  // namespace random
}  // namespace boost

namespace {

NormalEngine& EngineOf(SEXP generator) {
  Rcpp::XPtr<NormalEngine> engine(generator);
  if (engine.get() == nullptr) {
    throw std::invalid_argument("the generator is no longer valid (saved and restored?).");
  }
  return *engine;
}

}  // namespace

// [[Rcpp::export(rng = true)]]
Rcpp::IntegerVector NormalSeed() {
  // one after the other: the arguments of a call are evaluated in an order
  // the compiler chooses
  const int first = dqrng::R_random_int();
  const int second = dqrng::R_random_int();
  return Rcpp::IntegerVector::create(first, second);
}

// [[Rcpp::export(rng = false)]]
SEXP NormalGenerator(Rcpp::IntegerVector seed) {
  return Rcpp::XPtr<NormalEngine>(new NormalEngine(dqrng::convert_seed<uint64_t>(seed)));
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix DrawNormals(SEXP generator, double rows, double cols, double df) {
  NormalEngine& engine = EngineOf(generator);
  const arma::uword q = arma::uword(rows), m = arma::uword(cols);
  Rcpp::NumericMatrix normals(AllocMatrixProtected(REALSXP, q, m));
  dqrng::normal_distribution normal;
  boost::random::chi_squared_distribution<double> chi_squared(std::isfinite(df) ? df : 1.0);
  double* column = normals.begin();
  InterruptPoll poll;
  for (arma::uword c = 0; c < m; ++c, column += q) {
    for (arma::uword e = 0; e < q; ++e) column[e] = normal(engine);
    // a multivariate t column: the normals over one sqrt(chi-square / df)
    if (std::isfinite(df)) {
      const double scale = std::sqrt(df / chi_squared(engine));
      for (arma::uword e = 0; e < q; ++e) column[e] *= scale;
    }
    poll(10.0 * q);
  }
  return normals;
}
