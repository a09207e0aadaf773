#pragma once
// The check of a fit at its maximum against an independently written log-likelihood f of
// m displacements from the estimates: the central-difference gradient, in standard errors
// of each coordinate, below gradient_bound, and the fit's information against the
// central-difference Hessian (within `tolerance` of sqrt(H_aa H_bb)). h[a] is the step of
// coordinate a; `label` names a coordinate in the failure messages.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quillmark {

inline void expect_maximum_with_information(
    const std::function<double(const std::vector<double>&)>& f, const std::vector<double>& h,
    const std::function<double(int, int)>& information, double gradient_bound,
    const std::function<std::string(int)>& label, double tolerance = 2e-3) {
  const int m = static_cast<int>(h.size());
  std::vector<double> x(static_cast<std::size_t>(m), 0.0);
  const double f0 = f(x);
  const auto at = [&](int a, double sa, int b, double sb) {
    std::fill(x.begin(), x.end(), 0.0);
    x[a] += sa;
    if (b >= 0) x[b] += sb;
    const double value = f(x);
    std::fill(x.begin(), x.end(), 0.0);
    return value;
  };
  std::vector<std::vector<double>> H(m, std::vector<double>(m));
  for (int a = 0; a < m; ++a) {
    const double plus = at(a, h[a], -1, 0.0);
    const double minus = at(a, -h[a], -1, 0.0);
    H[a][a] = -(plus - 2.0 * f0 + minus) / (h[a] * h[a]);
    ASSERT_GT(H[a][a], 0.0) << label(a);
    EXPECT_LT(std::fabs((plus - minus) / (2.0 * h[a])) / std::sqrt(H[a][a]), gradient_bound)
        << "gradient at " << label(a);
    for (int b = 0; b < a; ++b)
      H[a][b] = H[b][a] = -(at(a, h[a], b, h[b]) - at(a, h[a], b, -h[b]) - at(a, -h[a], b, h[b]) +
                            at(a, -h[a], b, -h[b])) /
                          (4.0 * h[a] * h[b]);
  }
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b)
      EXPECT_NEAR(information(a, b), H[a][b], tolerance * std::sqrt(H[a][a] * H[b][b]))
          << "information at " << label(a) << ", " << label(b);
}

}  // namespace quillmark
