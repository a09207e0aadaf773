#include "numeric/chi_square_tail.h"

#include <cmath>
#include <limits>

#include "numeric/nrerror.h"

namespace quillmark {

namespace {
constexpr int kItmax = 1000;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kFpmin = std::numeric_limits<double>::min() / kEps;

// Natural logarithm of the gamma function for x > 0 (six-term Lanczos).
double log_gamma(double x) {
  static const double cof[6] = {76.18009172947146,     -86.50532032941678,
                                24.01409824083091,     -1.231739572450155,
                                0.001208650973866179, -5.395239384953e-06};
  double y = x;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  for (const double c : cof) ser += c / ++y;
  return -tmp + std::log(2.5066282746310007 * ser / x);
}

// The two routes to the regularised incomplete gamma functions at (a, x > 0): the series of
// P(a, x) below x = a + 1, the continued fraction of Q(a, x) above it. Each is a factor
// times the prefactor e^-x x^a / Gamma(a), kept as its logarithm so that the log tail
// never underflows; `log_gamma_a` is ln Gamma(a).
struct GammaRoute {
  bool series = false;         // true: factor * prefactor is P; false: it is Q
  double log_prefactor = 0.0;  // -x + a ln x - ln Gamma(a)
  double factor = 0.0;
};

GammaRoute gamma_route(double a, double x, double log_gamma_a) {
  GammaRoute route;
  route.log_prefactor = -x + a * std::log(x) - log_gamma_a;
  if (x < a + 1.0) {
    route.series = true;
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    for (int n = 1; n <= kItmax; ++n) {
      ++ap;
      del *= x / ap;
      sum += del;
      if (std::fabs(del) < std::fabs(sum) * kEps) {
        route.factor = sum;
        return route;
      }
    }
    nrerror("a too large, ITMAX too small in routine gser");
  }
  // Modified Lentz.
  double b = x + 1.0 - a;
  double c = 1.0 / kFpmin;
  double d = 1.0 / b;
  double h = d;
  int i = 1;
  for (; i <= kItmax; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kFpmin) d = kFpmin;
    c = b + an / c;
    if (std::fabs(c) < kFpmin) c = kFpmin;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) <= kEps) break;
  }
  if (i > kItmax) nrerror("a too large, ITMAX too small in gcf");
  route.factor = h;
  return route;
}

}  // namespace

ChiSquareTail chi_square_tail(double statistic, int degrees_of_freedom) {
  const double a = degrees_of_freedom / 2.0;
  const double x = statistic / 2.0;
  if (!(x >= 0.0) || a <= 0.0) nrerror("Invalid arguments in routine gammq");
  ChiSquareTail tail;
  if (x <= 0.0) return tail;
  if (std::isinf(x)) return {0.0, -std::numeric_limits<double>::infinity()};
  // One series or continued fraction; the two prefactors differ only in ln Gamma(a).
  const GammaRoute route = gamma_route(a, x, log_gamma(a));
  const double value = std::exp(route.log_prefactor) * route.factor;
  tail.p = route.series ? 1.0 - value : value;
  const double log_prefactor = -x + a * std::log(x) - std::lgamma(a);
  tail.log_p = route.series ? std::log1p(-std::exp(log_prefactor) * route.factor)
                            : log_prefactor + std::log(route.factor);
  return tail;
}

double ChiSquareTail::minus_log10_p() const {
  const double value = -log_p / std::log(10.0);
  return value == 0.0 ? 0.0 : value;  // no "-0"
}

double chi_square_median(int degrees_of_freedom) {
  // The tail falls from 1 to 0 as the statistic grows; bisect where it is one half.
  double low = 0.0;
  double high = degrees_of_freedom + 10.0;
  const double log_half = std::log(0.5);
  for (int step = 0; step < 200; ++step) {
    const double mid = 0.5 * (low + high);
    if (chi_square_tail(mid, degrees_of_freedom).log_p > log_half) low = mid;
    else high = mid;
  }
  return 0.5 * (low + high);
}

}  // namespace quillmark
