#pragma once
// The calls-only test: logistic regression of disease status on the called copy number
// with the run's covariates,
//   logit P(case) = a + beta * call + gamma' z,
// fitted by Newton-Raphson (iteratively reweighted least squares) over every subject, and
// the Wald test of beta on 1 degree of freedom. It is what a test on the calls alone (PLINK
// 2's --glm on the called copy number) says at the probe, beside the latent-class result.

#include <span>

#include "numeric/matrix.h"

namespace quillmark {

// Why the calls-only test has no result.
enum class CallsTestOutcome : unsigned char {
  kOk,
  kNoVariation,   // every subject has the same call
  kSingular,      // the information is singular: a covariate is collinear with the calls
  kSeparation,    // the estimates run off to infinity: cases and controls are separated
                  // (or one of them is absent), so the maximum does not exist
};

struct CallsTest {
  CallsTestOutcome outcome = CallsTestOutcome::kNoVariation;
  double beta = 0.0;       // log odds ratio per called copy
  double se = 0.0;         // from the inverse information at the estimates
  double statistic = 0.0;  // (beta / se)^2
  double p_value = 1.0;    // chi-square on 1 degree of freedom
  int iterations = 0;
  bool ok() const { return outcome == CallsTestOutcome::kOk; }
};

// The calls-only test of the subjects' `calls` against `status` (0 control, 1 case) with
// the columns of `covariates` (one row per subject; none when it has no column).
CallsTest test_calls(std::span<const int> calls, std::span<const int> status,
                     const Matrix& covariates);

}  // namespace quillmark
