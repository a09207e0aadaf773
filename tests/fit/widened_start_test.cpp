// A fitted maximum as a start (widened_start): read in the fits' own parametrisation by the
// independently written log-likelihood, the unwidened start is the fitted maximum, and a
// widening raises the log-variances of the classes but the reference one, and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/layout.h"
#include "fit/fit.h"
#include "fit/snp_fixture.h"
#include "sim/simulate.h"
#include "start/widened_start.h"

namespace quillmark {

namespace {

TEST(WidenedStart, IsTheFittedMaximumWithTheSmallerClassesSpreadsRaised) {
  struct Case {
    int model_type;
    bool differential;
  };
  for (const Case c : {Case{0, false}, Case{0, true}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "model " << c.model_type << " groups " << 1 + c.differential);
    SimSettings settings;
    settings.num_subjects = 600;
    settings.freq0 = 0.05;
    settings.freq1 = 0.2;
    settings.seed = 17;
    settings.differential = c.differential;
    if (c.model_type == 1) settings.num_numeric_covariates = 1;
    const SimSubjects subjects = make_subjects(settings);
    const SimProbe probe = make_probe(settings, subjects, 0);
    const SnpProbeCase pc = make_snp_case(settings, subjects, probe, {c.model_type, {}});
    const PARA& para = pc.para;
    const FitResult fit = fit_probe(true, pc.start.data(), pc.data, para, FitIteration::kStated,
                                    FitConvergence::kNewtonFinish);
    ASSERT_TRUE(fit.ok()) << describe(fit.outcome).code;

    const std::vector<double> unwidened = widened_start(para, fit.estimates, 0.0);
    ASSERT_EQ(static_cast<int>(unwidened.size()), para.num_params);
    EXPECT_NEAR(reference_loglik(pc, unwidened, {}), fit.loglik, 1e-9 * std::fabs(fit.loglik));

    // The log-variances a widening raises: R of total classes 0 and 1, B of their
    // allele-specific classes ("-", "A", "B"), in every measurement group.
    const ParamLayout layout(para);
    std::vector<int> raised;
    for (int g = 0; g <= para.differential_measurement_errors; ++g) {
      for (const int k : {0, 1}) raised.push_back(layout.r_logvar(g, k));
      for (const int a : {0, 1, 2}) raised.push_back(layout.b_logvar(g, a));
    }
    for (const double widening : kWidenings) {
      const std::vector<double> widened = widened_start(para, fit.estimates, widening);
      ASSERT_EQ(widened.size(), unwidened.size());
      for (int u = 0; u < para.num_params; ++u) {
        const bool is_raised = std::find(raised.begin(), raised.end(), u) != raised.end();
        EXPECT_DOUBLE_EQ(widened[u] - unwidened[u], is_raised ? widening : 0.0) << "position " << u;
      }
    }
  }
}

// No start from a vector of another layout, or from a fit whose frequencies reached a bound.
TEST(WidenedStart, NoneFromAnotherLayoutOrAFrequencyAtABound) {
  SimSettings settings;
  settings.num_subjects = 400;
  settings.freq0 = 0.05;
  settings.freq1 = 0.2;
  settings.seed = 5;
  const SimSubjects subjects = make_subjects(settings);
  const SnpProbeCase pc = make_snp_case(settings, subjects, make_probe(settings, subjects, 0), {0, {}});
  ASSERT_EQ(pc.para.cn_class_present[0], 1);
  const FitResult fit = fit_probe(true, pc.start.data(), pc.data, pc.para);
  ASSERT_TRUE(fit.ok());
  const ParamLayout layout(pc.para);
  std::vector<double> shorter = fit.estimates;
  shorter.pop_back();
  std::vector<double> no_deletion = fit.estimates;
  no_deletion[layout.frequency(0)] = 0.0;
  std::vector<double> only_b = fit.estimates;
  only_b[layout.b_allele_logit()] = 1.0;
  for (const auto& [name, fitted] : {std::pair{"shorter", shorter}, std::pair{"no deletion", no_deletion},
                                      std::pair{"only B", only_b}})
    EXPECT_TRUE(widened_start(pc.para, fitted, 1.0).empty()) << name;
}

}  // namespace

}  // namespace quillmark
