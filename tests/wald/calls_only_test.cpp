// The calls-only test: logistic regression of status on the called copy number with the
// run's covariates. Checked against closed forms (tables whose observed log odds the model
// fits exactly, where the maximum is the observed log odds ratio), against invariances of
// the likelihood, and on the data where no maximum exists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "wald/calls_test.h"

namespace quillmark {

namespace {

struct Subjects {
  std::vector<int> calls;
  std::vector<int> status;
  std::vector<double> z;  // one covariate, when used
  Matrix covariates() const {
    Matrix m(static_cast<int>(calls.size()), z.empty() ? 0 : 1);
    for (std::size_t i = 0; i < z.size(); ++i) m(static_cast<int>(i), 0) = z[i];
    return m;
  }
  void add(int call, int cases, int controls, double covariate = 0.0, bool with_covariate = false) {
    for (int k = 0; k < cases + controls; ++k) {
      calls.push_back(call);
      status.push_back(k < cases ? 1 : 0);
      if (with_covariate) z.push_back(covariate);
    }
  }
};

CallsTest run(const Subjects& s) { return test_calls(s.calls, s.status, s.covariates()); }

// One cell of a table: the call, the covariate, cases and controls.
struct Cell {
  int call;
  double z;
  int cases;
  int controls;
};

TEST(CallsOnlyTest, MatchesClosedFormWhereTheModelFitsTheTableExactly) {
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    bool with_covariate;
    double beta;  // the observed log odds ratio per copy
  };
  const std::vector<Case> cases = {
      // Two call values: any 2x2 table is fitted exactly, beta is its log odds ratio.
      {"2x2", {{1, 0, 37, 19}, {2, 0, 203, 341}}, false, std::log((203.0 * 19.0) / (37.0 * 341.0))},
      // Odds 4, 2, 1 at 0, 1, 2 copies: linear in the call, so the trend fits the 2x3 table.
      {"2x3 linear odds", {{0, 0, 40, 10}, {1, 0, 60, 30}, {2, 0, 100, 100}}, false, -std::log(2.0)},
      // Two strata whose odds differ threefold at every call: additive on the logit scale.
      {"2x3 in two strata",
       {{0, 0, 40, 10}, {1, 0, 60, 30}, {2, 0, 100, 100}, {0, 1, 60, 5}, {1, 1, 90, 15}, {2, 1, 150, 50}},
       true, -std::log(2.0)},
      // Calls above two copies enter as they are read.
      {"3 and 4 copies", {{2, 0, 90, 90}, {3, 0, 45, 15}, {4, 0, 27, 3}}, false, std::log(3.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Subjects s;
    for (const Cell& cell : c.cells) s.add(cell.call, cell.cases, cell.controls, cell.z, c.with_covariate);
    const CallsTest t = run(s);
    ASSERT_TRUE(t.ok());
    EXPECT_NEAR(t.beta, c.beta, 1e-9);

    // The information at the fit from the cells' observed proportions (the fitted ones,
    // since the model fits every cell), and the variance of beta from its inverse: the
    // Schur complement of the other coefficients.
    const int m = c.with_covariate ? 3 : 2;
    double info[3][3] = {};
    for (const Cell& cell : c.cells) {
      const double n = cell.cases + cell.controls;
      const double p = cell.cases / n;
      const double x[3] = {1.0, static_cast<double>(cell.call), cell.z};
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) info[j][k] += n * p * (1.0 - p) * x[j] * x[k];
    }
    double schur = info[1][1];
    if (m == 2) {
      schur -= info[1][0] * info[0][1] / info[0][0];
    } else {
      // Others: intercept (0) and covariate (2), a 2x2 block inverted by its adjugate.
      const double det = info[0][0] * info[2][2] - info[0][2] * info[2][0];
      const double a = info[1][0], b = info[1][2];
      schur -= (a * a * info[2][2] - 2.0 * a * b * info[0][2] + b * b * info[0][0]) / det;
    }
    EXPECT_NEAR(t.se, 1.0 / std::sqrt(schur), 1e-9);
    if (c.cells.size() == 2) {
      // Woolf's standard error of a log odds ratio.
      double woolf = 0.0;
      for (const Cell& cell : c.cells) woolf += 1.0 / cell.cases + 1.0 / cell.controls;
      EXPECT_NEAR(t.se, std::sqrt(woolf), 1e-9);
    }
    EXPECT_NEAR(t.statistic, (t.beta / t.se) * (t.beta / t.se), 1e-9 * t.statistic);
    // On 1 degree of freedom the tail is erfc(|z| / sqrt 2).
    EXPECT_NEAR(t.p_value, std::erfc(std::abs(t.beta / t.se) / std::sqrt(2.0)), 1e-12);
  }
}

// A simulated set with an effect of the call and of a covariate.
Subjects simulated(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Subjects s;
  for (int i = 0; i < 1500; ++i) {
    const double u = unit(rng);
    const int call = u < 0.02 ? 0 : u < 0.12 ? 1 : u < 0.97 ? 2 : 3;
    const double z = 50.0 + 10.0 * normal(rng);
    const double eta = 2.0 - 1.0 * call + 0.03 * (z - 50.0);
    s.calls.push_back(call);
    s.status.push_back(unit(rng) < 1.0 / (1.0 + std::exp(-eta)) ? 1 : 0);
    s.z.push_back(z);
  }
  return s;
}

TEST(CallsOnlyTest, InvariantUnderRecodingsThatKeepTheLikelihood) {
  const Subjects base = simulated(7);
  const CallsTest reference = run(base);
  ASSERT_TRUE(reference.ok());
  EXPECT_LT(reference.p_value, 1e-3);  // the simulated effect is found
  struct Case {
    const char* name;
    Subjects (*change)(Subjects);
    double sign;  // of beta after the change
  };
  const std::vector<Case> cases = {
      // PLINK's dosage of the deleted allele, 2 - call: the same test, beta of the other sign.
      {"two minus the call", [](Subjects s) { for (int& c : s.calls) c = 4 - c; return s; }, -1.0},
      {"cases and controls swapped", [](Subjects s) { for (int& y : s.status) y = 1 - y; return s; }, -1.0},
      {"covariate shifted and scaled", [](Subjects s) { for (double& z : s.z) z = 1000.0 - 0.001 * z; return s; }, 1.0},
      {"subjects reversed",
       [](Subjects s) {
         std::reverse(s.calls.begin(), s.calls.end());
         std::reverse(s.status.begin(), s.status.end());
         std::reverse(s.z.begin(), s.z.end());
         return s;
       },
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallsTest t = run(c.change(base));
    ASSERT_TRUE(t.ok());
    EXPECT_NEAR(t.beta, c.sign * reference.beta, 1e-8);
    EXPECT_NEAR(t.se, reference.se, 1e-8);
    EXPECT_NEAR(t.p_value, reference.p_value, 1e-8 * reference.p_value + 1e-15);
  }
  // A covariate that is constant carries nothing beside the intercept.
  Subjects constant = base;
  Subjects without = base;
  for (double& z : constant.z) z = 3.0;
  without.z.clear();
  const CallsTest with_constant = run(constant);
  const CallsTest plain = run(without);
  ASSERT_TRUE(with_constant.ok() && plain.ok());
  EXPECT_NEAR(with_constant.beta, plain.beta, 1e-10);
  EXPECT_NEAR(with_constant.se, plain.se, 1e-10);
}

TEST(CallsOnlyTest, NoResultWhereTheMaximumDoesNotExist) {
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    bool with_covariate;
    CallsTestOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"every call the same", {{2, 0, 50, 50}}, false, CallsTestOutcome::kNoVariation},
      // Every carrier a case, every non-carrier a control.
      {"complete separation", {{1, 0, 20, 0}, {2, 0, 0, 80}}, false, CallsTestOutcome::kSeparation},
      // No control among the carriers: the odds ratio is infinite.
      {"a zero cell", {{1, 0, 12, 0}, {2, 0, 300, 290}}, false, CallsTestOutcome::kSeparation},
      // A zero cell at the end of three calls separates nothing under a trend in the call:
      // the maximum exists and is reported.
      {"a zero cell among three calls", {{0, 0, 5, 0}, {1, 0, 30, 20}, {2, 0, 300, 290}}, false,
       CallsTestOutcome::kOk},
      // The covariate is the call itself.
      {"covariate equal to the call", {{0, 0, 5, 4}, {1, 1, 30, 20}, {2, 2, 300, 290}}, true,
       CallsTestOutcome::kSingular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Subjects s;
    for (const Cell& cell : c.cells) s.add(cell.call, cell.cases, cell.controls, cell.z, c.with_covariate);
    const CallsTest t = run(s);
    EXPECT_EQ(t.outcome, c.outcome);
    if (t.ok()) {
      EXPECT_TRUE(std::isfinite(t.beta) && t.se > 0.0 && t.se < 1.0);
    }
  }
}

}  // namespace

}  // namespace quillmark
