#include "wald/calls_test.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/cholesky.h"
#include "numeric/chi_square_tail.h"

namespace quillmark {

namespace {

// Newton-Raphson converges quadratically where the maximum exists: a handful of steps from
// the intercept-only start. Under separation the estimates run off to infinity with steps
// that approach a constant size, so the cap is what ends such a fit.
constexpr int kMaxIterations = 50;
// The largest step, in standard deviations of the column, at which the fit has settled.
constexpr double kStepTolerance = 1e-8;
// Below this largest step the iteration is in the maximum's quadratic neighbourhood.
constexpr double kSmallStep = 1e-4;
// A diagonal element of the inverse information times that of the information (the
// variance inflation of the column) above this: the column is a combination of the others
// to within rounding.
constexpr double kMaxInflation = 1e10;
constexpr int kMaxHalvings = 30;

// log(1 + e^eta) without overflow.
double log1p_exp(double eta) { return eta > 0.0 ? eta + std::log1p(std::exp(-eta)) : std::log1p(std::exp(eta)); }

// The mean and standard deviation (over n) of a column.
void centre_and_scale(std::vector<double>& x, double& mean, double& sd) {
  const double n = static_cast<double>(x.size());
  mean = 0.0;
  for (const double v : x) mean += v;
  mean /= n;
  double ss = 0.0;
  for (double& v : x) {
    v -= mean;
    ss += v * v;
  }
  sd = std::sqrt(ss / n);
  if (sd > 0.0)
    for (double& v : x) v /= sd;
}

struct Design {
  std::vector<std::vector<double>> columns;  // standardised; column 0 the intercept, 1 the calls
  std::size_t n = 0;
};

double log_likelihood(const Design& x, std::span<const int> y, const std::vector<double>& b) {
  double loglik = 0.0;
  for (std::size_t i = 0; i < x.n; ++i) {
    double eta = 0.0;
    for (std::size_t j = 0; j < b.size(); ++j) eta += x.columns[j][i] * b[j];
    loglik += y[i] * eta - log1p_exp(eta);
  }
  return loglik;
}

// The score U and the information I (lower triangle filled, and the upper) at b.
void score_and_information(const Design& x, std::span<const int> y, const std::vector<double>& b,
                           std::vector<double>& u, Matrix& info) {
  const std::size_t m = b.size();
  std::fill(u.begin(), u.end(), 0.0);
  info.fill(0.0);
  for (std::size_t i = 0; i < x.n; ++i) {
    double eta = 0.0;
    for (std::size_t j = 0; j < m; ++j) eta += x.columns[j][i] * b[j];
    const double p = 1.0 / (1.0 + std::exp(-eta));
    const double w = p * (1.0 - p);
    const double r = y[i] - p;
    for (std::size_t j = 0; j < m; ++j) {
      const double xj = x.columns[j][i];
      u[j] += xj * r;
      for (std::size_t k = 0; k <= j; ++k)
        info(static_cast<int>(j), static_cast<int>(k)) += w * xj * x.columns[k][i];
    }
  }
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t k = 0; k < j; ++k)
      info(static_cast<int>(k), static_cast<int>(j)) = info(static_cast<int>(j), static_cast<int>(k));
}

// Whether a column of the design is a combination of the others to within rounding: its
// variance inflation, the diagonal of the inverse information times that of the
// information, is above kMaxInflation (or not finite).
bool collinear(const Cholesky& factor, const Matrix& info) {
  const int m = info.rows();
  for (int j = 0; j < m; ++j) {
    std::vector<double> unit(static_cast<std::size_t>(m), 0.0);
    unit[static_cast<std::size_t>(j)] = 1.0;
    factor.solve(unit);
    const double inflation = unit[static_cast<std::size_t>(j)] * info(j, j);
    if (!(inflation > 0.0) || !(inflation <= kMaxInflation)) return true;
  }
  return false;
}

}  // namespace

CallsTest test_calls(std::span<const int> calls, std::span<const int> status,
                     const Matrix& covariates) {
  CallsTest result;
  const std::size_t n = std::min(calls.size(), status.size());
  if (n == 0) return result;

  Design x;
  x.n = n;
  x.columns.emplace_back(n, 1.0);
  std::vector<double> call(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(n));
  double call_mean = 0.0;
  double call_sd = 0.0;
  centre_and_scale(call, call_mean, call_sd);
  if (!(call_sd > 0.0)) return result;
  x.columns.push_back(std::move(call));
  // Standardised columns keep the stopping rule in one unit for every column, and a
  // covariate that is constant carries nothing beside the intercept.
  if (covariates.rows() >= static_cast<int>(n)) {
    for (int c = 0; c < covariates.cols(); ++c) {
      std::vector<double> z(n);
      for (std::size_t i = 0; i < n; ++i) z[i] = covariates(static_cast<int>(i), c);
      double mean = 0.0;
      double sd = 0.0;
      centre_and_scale(z, mean, sd);
      if (sd > 0.0) x.columns.push_back(std::move(z));
    }
  }

  const std::size_t m = x.columns.size();
  std::vector<double> b(m, 0.0);
  double cases = 0.0;
  for (std::size_t i = 0; i < n; ++i) cases += status[i];
  if (cases <= 0.0 || cases >= static_cast<double>(n)) {
    result.outcome = CallsTestOutcome::kSeparation;  // no case or no control: no maximum
    return result;
  }
  b[0] = std::log(cases / (static_cast<double>(n) - cases));

  std::vector<double> u(m);
  Matrix info(static_cast<int>(m), static_cast<int>(m));
  double loglik = log_likelihood(x, status, b);
  bool converged = false;
  int iteration = 0;
  while (iteration < kMaxIterations && !converged) {
    ++iteration;
    score_and_information(x, status, b, u, info);
    const Cholesky factor(info);
    // At the start every subject has the same weight, so the information is the design's
    // own cross-product: a collinear design shows there, before any step.
    if (iteration == 1 && (!factor.positive_definite() || collinear(factor, info))) {
      result.outcome = CallsTestOutcome::kSingular;
      return result;
    }
    // Later the weights of the separated subjects vanish as their estimates run off.
    if (!factor.positive_definite()) {
      result.outcome = CallsTestOutcome::kSeparation;
      return result;
    }
    std::vector<double> step = u;
    factor.solve(step);
    double largest = 0.0;
    for (const double s : step) largest = std::max(largest, std::abs(s));
    if (!std::isfinite(largest)) {
      result.outcome = CallsTestOutcome::kSeparation;
      return result;
    }
    // Near the maximum the Newton step is exact to second order and its gain lies below
    // the rounding of the log-likelihood, so it is taken without the line search.
    if (largest < kSmallStep) {
      for (std::size_t j = 0; j < m; ++j) b[j] += step[j];
      converged = largest < kStepTolerance;
      continue;
    }
    // The log-likelihood is concave, so a halved Newton step gains. One that gains nothing
    // while the step is still large is the run-off of separation, whose gains fall below
    // the rounding of the log-likelihood.
    std::vector<double> next(m);
    double scale = 1.0;
    bool gained = false;
    for (int h = 0; h <= kMaxHalvings && !gained; ++h, scale *= 0.5) {
      for (std::size_t j = 0; j < m; ++j) next[j] = b[j] + scale * step[j];
      const double next_loglik = log_likelihood(x, status, next);
      if (next_loglik >= loglik) {
        gained = true;
        b = next;
        loglik = next_loglik;
      }
    }
    if (!gained) break;
  }
  result.iterations = iteration;
  if (!converged) {
    result.outcome = CallsTestOutcome::kSeparation;
    return result;
  }

  score_and_information(x, status, b, u, info);
  const Cholesky factor(info);
  if (!factor.positive_definite()) {
    result.outcome = CallsTestOutcome::kSingular;
    return result;
  }
  std::vector<double> unit(m, 0.0);
  unit[1] = 1.0;
  factor.solve(unit);
  const double variance = unit[1];
  if (!(variance > 0.0) || !std::isfinite(variance) || collinear(factor, info)) {
    result.outcome = CallsTestOutcome::kSingular;
    return result;
  }
  result.outcome = CallsTestOutcome::kOk;
  result.beta = b[1] / call_sd;
  result.se = std::sqrt(variance) / call_sd;
  result.statistic = (b[1] * b[1]) / variance;
  result.p_value = chi_square_tail(result.statistic, 1).p;
  return result;
}

}  // namespace quillmark
