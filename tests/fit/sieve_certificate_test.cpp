// The certificate and the Newton finish of the CN sieve fit: the free sieve probabilities
// join the vector and damped Newton steps with Louis's information move both to the
// maximum, from the stated stop when it fails the certificate (a default fit) or from the
// early stop of the loosened stated iteration (--newton-finish). Judged against an independently written observed
// log-likelihood (its finite-difference gradient over the vector and the free sieve slots
// vanishes, Louis's information is its Hessian) and against the stated iteration run to a
// tight stopping rule (whose estimates it matches to a thousandth of a standard error,
// ten times closer than the production rule's stop), on clean calls and on 2 % random
// miscalls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fit/cn_fit_harness.h"
#include "fit/sieve_maximum.h"

namespace quillmark {

namespace {

constexpr int kSieve = 2;

FitControl tight_rule() {
  FitControl control;
  control.loglik_tolerance = 1e-14;
  control.max_iterations = 50000;
  control.rescue = false;
  return control;
}

TEST(SieveCertificate, StatedStopAndNewtonFinishReachTheMaximumOfTheTightFit) {
  for (const double miscall : {0.0, 0.02}) {
    SimSettings settings = cn_settings(2000, kSieve, 1.5, 83);
    settings.null_fraction = 0.5;
    settings.miscall_rate = miscall;
    const SimSubjects subjects = make_subjects(settings);
    double finish_off = 0.0;  // largest distance from the tight fit, in standard errors
    double stated_off = 0.0;
    int checked = 0;
    for (int probe = 0; probe < 4; ++probe) {
      const std::string what = "miscall " + std::to_string(miscall) + " probe " + std::to_string(probe);
      FitRun stated, certified, newton, tight;
      FitControl stated_alone;  // the stated iteration's stop, not certified
      stated_alone.rescue = false;
      fit_simulated(stated, kSieve, settings, subjects, probe, 0, stated_alone);
      fit_simulated(certified, kSieve, settings, subjects, probe, 0);
      fit_simulated(newton, kSieve, settings, subjects, probe, 0, with_newton_finish(FitControl{}));
      fit_simulated(tight, kSieve, settings, subjects, probe, 0, tight_rule());
      if (stated.started != Outcome::kOk || stated.outcome != Outcome::kOk) continue;
      ++checked;
      ASSERT_EQ(newton.outcome, Outcome::kOk) << what << " " << describe(newton.outcome).code;
      ASSERT_EQ(tight.outcome, Outcome::kOk) << what;
      EXPECT_EQ(newton.path, FitPath::kNewtonFinish) << what;
      EXPECT_LT(newton.iterations, stated.iterations) << what;
      EXPECT_GE(newton.loglik, stated.loglik) << what;
      // The stated sieve update leaves posteriors under the floor out of its class sums,
      // so even run tight it settles a hair below the maximum.
      EXPECT_GE(newton.loglik, tight.loglik - 1e-9) << what;
      EXPECT_LT(newton.loglik, tight.loglik + 1e-3) << what;
      expect_fit_maximum(newton, kSieve, what);
      // A default fit: the stated stop fails the certificate and is continued until the
      // score statistic is below 1e-3, so within sqrt(1e-3) standard errors of the maximum
      // in every coordinate and 5e-4 of its log-likelihood.
      ASSERT_EQ(certified.outcome, Outcome::kOk) << what;
      EXPECT_EQ(certified.path, FitPath::kContinued) << what;
      EXPECT_GT(certified.loglik, stated.loglik) << what;
      EXPECT_NEAR(certified.loglik, newton.loglik, 5e-4) << what;
      expect_fit_maximum(certified, kSieve, what, std::sqrt(kCertificateThreshold));
      for (int u = 0; u < newton.para.num_params; ++u) {
        const double se = tight.se[u];
        if (!(se > 0.0)) continue;
        finish_off = std::max(finish_off, std::fabs(newton.theta[u] - tight.theta[u]) / se);
        stated_off = std::max(stated_off, std::fabs(stated.theta[u] - tight.theta[u]) / se);
      }
    }
    EXPECT_GE(checked, 3) << miscall;
    EXPECT_LT(finish_off, 1e-3) << miscall;
    EXPECT_GT(stated_off, 10.0 * finish_off) << miscall;
  }
}

}  // namespace

}  // namespace quillmark
