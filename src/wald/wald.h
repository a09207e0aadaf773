#pragma once
// The Wald test of the tested disease-model coefficients.

#include "core/outcome.h"
#include "core/para.h"
#include "numeric/matrix.h"

namespace quillmark {

// The Wald statistic W of the tested coefficients and its chi-square p-value.
struct WaldTest {
  Outcome outcome = Outcome::kOk;  // kOk, or kTestCovariance: no statistic
  double statistic = 0.0;
  double p_value = 1.0;            // with as many degrees of freedom as tested coefficients
};

// The Wald test of the coefficients flagged EffectFlag::kTested at `theta`, with their
// covariance block of `cov`. The outcome is kTestCovariance when none is tested or the
// block is not positive definite or not finite (a zero row included): the probe is then
// reported as "NA" instead of stopping the run or reporting a statistic without meaning.
WaldTest wald_test(const double* theta, const Matrix& cov, const PARA& para);

}  // namespace quillmark
