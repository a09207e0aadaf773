#include "wald/wald.h"

#include <cmath>
#include <vector>

#include "numeric/cholesky.h"
#include "numeric/chi_square_tail.h"

namespace quillmark {

WaldTest wald_test(const double* theta, const Matrix& cov, const PARA& para) {
  constexpr WaldTest kNoStatistic{Outcome::kTestCovariance, 0.0, 1.0};
  const int J = para.design().num_covariate_columns;
  const int q = J > 0 ? para.design().num_disease_coefs - 1 : para.design().num_disease_coefs;

  const std::vector<DiseaseCoefficient>& coefficients = para.design().coefficients;
  std::vector<int> tested;
  for (int t = 0; t < q && t < static_cast<int>(coefficients.size()); ++t)
    if (coefficients[t].flag == EffectFlag::kTested) tested.push_back(t);
  const int m = static_cast<int>(tested.size());
  if (m == 0) return kNoStatistic;

  Matrix sigma(m, m);
  std::vector<double> beta(static_cast<std::size_t>(m));
  for (int a = 0; a < m; ++a) {
    beta[a] = theta[tested[a]];
    for (int b = 0; b < m; ++b) sigma(a, b) = cov(tested[a], tested[b]);
  }
  // A covariance that is not positive definite has no Wald statistic: its inverse may
  // not exist or give a statistic of either sign that means nothing.
  const Cholesky factor(sigma);
  if (!factor.positive_definite()) return kNoStatistic;
  const double w = factor.inverse_quadratic_form(beta);
  if (!std::isfinite(w)) return kNoStatistic;
  return {Outcome::kOk, w, chi_square_tail(w, m).p};
}

}  // namespace quillmark
