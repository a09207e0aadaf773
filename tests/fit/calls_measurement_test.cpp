// The calls as a measurement of the class, judged by the mathematics of the fits: at
// convergence the finite-difference gradient of an independently written penalised
// log-likelihood vanishes over every free coordinate, the table's logits included, and
// Louis's information matches its finite-difference Hessian; the fitted table recovers the
// simulated caller (near the identity for exact calls, the missed carriers for a segment
// caller), odds ratios are recovered and null p-values calibrated through the probe's road.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "core/layout.h"
#include "driver/pipeline/probe.h"
#include "fit/calls_measurement.h"
#include "fit/cn_fit_harness.h"
#include "fit/maximum_check.h"
#include "fit/snp_fixture.h"

namespace quillmark {

namespace {

FitControl tight_control() {
  FitControl control;
  control.step_tolerance = 1e-10;
  control.loglik_tolerance = 1e-13;
  control.max_iterations = 20000;
  return control;
}

// A CN probe started from its calls, with the table laid out and started, then fitted.
void fit_with_calls(FitRun& run, int model_type, const SimSettings& settings,
                    const SimSubjects& subjects, int probe_index, int dme,
                    const FitControl& control = FitControl{}) {
  run.para = para_for_model(model_type);
  run.data = data_from_subjects(subjects, design_columns(model_type));
  load_probe(run.data, make_probe(settings, subjects, probe_index));
  run.started = get_CN_initial(run.start.data(), run.para, run.data, 2.0, ArrayType::kLrrBaf, dme);
  if (run.started != Outcome::kOk) return;
  std::vector<double> start(run.start.begin(), run.start.begin() + run.para.num_params);
  std::vector<double> reference = start;
  add_call_table(run.para, start, reference, run.data, run.data.excluded, false);
  std::copy(start.begin(), start.end(), run.start.begin());
  run.fit_status = run_fit(model_type, run, control);
}

// P_g(j | k) from theta, written from the model's formulas.
double call_probability(const std::vector<double>& theta, const PARA& para, int g, int k, int j) {
  const CallTableLayout& t = para.call_table;
  double sum = 1.0;
  double mine = j == k ? 1.0 : 0.0;
  for (int jj = 0; jj < 3; ++jj) {
    if (jj == k || !t.observed(jj)) continue;
    const double e = std::exp(theta[t.cell(g, k, jj)]);
    sum += e;
    if (jj == j) mine = e;
  }
  return mine / sum;
}

double call_factor(const std::vector<double>& theta, const DATA& data, const PARA& para, int i,
                   int k) {
  const int call = data.called_cn[i];
  if (call < 0) return 1.0;
  const int g = data.disease_status[i] * para.differential_measurement_errors;
  return call_probability(theta, para, g, k, std::min(call, 2));
}

double prior(const std::vector<double>& theta, const PARA& para) {
  double value = 0.0;
  for (int g = 0; g <= para.differential_measurement_errors; ++g)
    for (int k = 0; k < 3; ++k) {
      if (!para.cn_class_present[k]) continue;
      for (int j = 0; j < 3; ++j)
        if (j == k || para.call_table.observed(j))
          value += kCallPseudoCount * std::log(call_probability(theta, para, g, k, j));
    }
  return value;
}

// The penalised observed log-likelihood of the three CN models with the calls.
double penalised_loglik(int model_type, const std::vector<double>& theta,
                        const std::vector<double>& q, const std::vector<int>& stratum,
                        const DATA& data, const PARA& para) {
  const auto weight = [&](int k) { return k == 2 ? 1.0 : std::exp(theta[para.freq_start + k]); };
  double ell = 0.0;
  for (int i = 0; i < data.num_subjects; ++i) {
    if (data.excluded[i] == 1) continue;
    const int y = data.disease_status[i];
    double numerator = 0.0;
    double normaliser = 0.0;
    for (int k = 0; k < 3; ++k) {
      if (!para.cn_class_present[k]) continue;
      const double f = oracle::intensity_density(theta, k, data, i, para) *
                       call_factor(theta, data, para, i, k);
      const double eta = oracle::linear_predictor(theta, k, data, i, para);
      if (model_type == 2) {
        const double p = 1.0 / (1.0 + std::exp(-eta));
        numerator += q[stratum[i] * 3 + k] * (y == 1 ? p : 1.0 - p) * f;
        normaliser = 1.0;
      } else {
        const double odds = std::exp(eta);
        numerator += weight(k) * (y == 1 ? odds : 1.0) * f;
        normaliser += model_type == 1 ? weight(k) * (1.0 + odds) : weight(k) * (y == 1 ? odds : 1.0);
      }
    }
    ell += std::log(numerator / normaliser);
  }
  return ell + prior(theta, para);
}

// The penalised log-likelihood around the fit, over the harness's free coordinates.
double objective(const Objective& base, const std::vector<double>& x) {
  std::vector<double> theta = base.theta0;
  std::vector<double> q = base.q0;
  for (int a = 0; a < base.size(); ++a) {
    if (base.coords.theta_position[a] >= 0) {
      theta[base.coords.theta_position[a]] += x[a];
    } else {
      q[base.coords.stratum[a] * 3 + base.coords.cls[a]] += x[a];
      q[base.coords.stratum[a] * 3 + 2] -= x[a];
    }
  }
  return penalised_loglik(base.model_type, theta, q, base.stratum, base.run.data, base.run.para);
}

struct MathCase {
  int model_type;
  int dme;
  std::uint64_t seed;
  bool stated_control = false;  // the fit's own tolerances rather than tight ones
};

class CallsFitMath : public ::testing::TestWithParam<MathCase> {};

// A caller that misses a third of the carriers and calls a few non-carriers, over clusters
// that overlap, so that both the table and Louis's correction are far from trivial.
SimSettings overlapping_caller(int model_type, std::uint64_t seed) {
  SimSettings settings = cn_settings(1000, model_type, 1.5, seed);
  settings.missed_carrier_rate = 0.3;
  settings.false_call_rate = 0.02;
  settings.r_mean = {-1.2, -0.45, 0.0};
  settings.r_sd = {0.35, 0.2, 0.18};
  return settings;
}

TEST_P(CallsFitMath, GradientVanishesAndLouisInformationIsTheHessian) {
  const MathCase c = GetParam();
  const SimSettings settings = overlapping_caller(c.model_type, c.seed);
  const SimSubjects subjects = make_subjects(settings);
  FitRun run;
  const FitControl control = c.stated_control ? FitControl{} : tight_control();
  fit_with_calls(run, c.model_type, settings, subjects, 0, c.dme, control);
  ASSERT_EQ(run.started, Outcome::kOk);
  ASSERT_EQ(run.fit_status, 0) << describe(run.outcome).code;
  ASSERT_TRUE(run.para.call_table.enabled);

  {  // Louis's correction pooled over the subjects (without covariates) or summed over class
     // columns (with covariates) against the correction subject by subject.
    FitRun by_subject = run;
    FitControl oracle = control;
    oracle.louis_by_subject = true;
    ASSERT_EQ(run_fit(c.model_type, by_subject, oracle), 0);
    for (int u = 0; u < run.report.size; ++u)
      for (int v = 0; v < run.report.size; ++v) {
        const double scale = std::sqrt(std::fabs(by_subject.report.information(u, u) *
                                                 by_subject.report.information(v, v)));
        EXPECT_NEAR(run.report.information(u, v), by_subject.report.information(u, v),
                    1e-10 * scale + 1e-300)
            << "(" << u << ", " << v << ")";
      }
  }

  const Objective base(run, c.model_type);
  const int m = base.size();
  int table_coordinates = 0;
  for (int a = 0; a < m; ++a)
    if (base.coords.theta_position[a] >= run.para.call_table.start) ++table_coordinates;
  ASSERT_GE(table_coordinates, 2 * (c.dme + 1));  // at least the rows of levels 1 and 2

  // Central differences with steps of a twentieth of a standard error of each coordinate.
  std::vector<double> x(m, 0.0);
  const double f0 = objective(base, x);
  if (c.model_type != 2) {  // the sieve's report holds the class probabilities of its last update
    EXPECT_NEAR(run.loglik, f0, 1e-8 * std::fabs(f0));
  }
  std::vector<double> h(m);
  for (int a = 0; a < m; ++a) {
    const double step = base.step(a);
    x[a] = step;
    const double plus = objective(base, x);
    x[a] = -step;
    const double minus = objective(base, x);
    x[a] = 0.0;
    const double curvature = -(plus - 2.0 * f0 + minus) / (step * step);
    ASSERT_GT(curvature, 0.0) << "coordinate " << a;
    h[a] = 0.05 / std::sqrt(curvature);
  }
  // The gradient in standard errors: tight fits to 1e-3, the fits' own stop to what their
  // certificate (score statistic below kCertificateThreshold) allows a coordinate.
  const double gradient_bound = c.stated_control ? std::sqrt(kCertificateThreshold) : 1e-3;
  const std::vector<int>& pos = run.report.free_positions;
  expect_maximum_with_information(
      [&](const std::vector<double>& y) { return objective(base, y); }, h,
      [&](int a, int b) { return run.report.information(pos[a], pos[b]); }, gradient_bound,
      [&](int a) {
        return "coordinate " + std::to_string(a) + " (position " +
               std::to_string(base.coords.theta_position[a]) + ")";
      });
}

// With tight tolerances, and with the fits' own, whose stop must already be the maximum
// (the table's closed-form update brings its rows there within the stated iteration).
INSTANTIATE_TEST_SUITE_P(AllModels, CallsFitMath,
                         ::testing::Values(MathCase{0, 0, 5}, MathCase{0, 1, 6}, MathCase{1, 1, 7},
                                           MathCase{2, 0, 8}, MathCase{2, 1, 9},
                                           MathCase{0, 1, 6, true}, MathCase{1, 1, 7, true},
                                           MathCase{2, 0, 8, true}),
                         [](const ::testing::TestParamInfo<MathCase>& info) {
                           return "model" + std::to_string(info.param.model_type) + "_dme" +
                                  std::to_string(info.param.dme) +
                                  (info.param.stated_control ? "_stated" : "");
                         });

// The SNP fits without and with independent covariates: the penalised log-likelihood from
// the fixture's per-class terms (written from the model formulas) times the calls' factor.
class CallsSnpMath : public ::testing::TestWithParam<int> {};

TEST_P(CallsSnpMath, GradientVanishesAndLouisInformationIsTheHessian) {
  const int model_type = GetParam();
  SimSettings settings;
  settings.num_subjects = 800;
  settings.null_fraction = 0.0;
  settings.odds_ratio = 1.5;
  settings.freq0 = 0.05;
  settings.freq1 = 0.15;
  settings.pfb_min = 0.35;
  settings.pfb_max = 0.65;
  settings.missed_carrier_rate = 0.3;
  settings.false_call_rate = 0.02;
  settings.seed = 61 + model_type;
  if (model_type == 1) settings.num_numeric_covariates = 1;
  const SimSubjects subjects = make_subjects(settings);
  SimProbe probe = make_probe(settings, subjects, 0);
  std::mt19937_64 rng(settings.seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  for (double& r : probe.r) r += noise(rng);  // overlapping clusters
  SnpProbeCase pc = make_snp_case(settings, subjects, probe, {model_type, {}, 1, ArrayType::kLrrBaf});
  pc.data.called_cn = probe.called_cn;
  std::vector<double> start(pc.start.begin(), pc.start.begin() + pc.para.num_params);
  std::vector<double> reference = start;
  add_call_table(pc.para, start, reference, pc.data, pc.data.excluded, true);
  FitReport report;
  FitControl control;
  control.step_tolerance = 1e-9;
  control.loglik_tolerance = 1e-13;
  control.max_iterations = 5000;
  control.report = &report;
  const FitResult fit = model_type == 0 ? fit_retro_KL(start.data(), pc.data, pc.para, control)
                                        : fit_retro_KLZ(start.data(), pc.data, pc.para, control);
  ASSERT_TRUE(fit.ok()) << describe(fit.outcome).code;

  // The vector as the model reads it: frequencies back to log-ratios, p_B to its logit.
  const PARA& para = pc.para;
  const ParamLayout layout(para);
  std::vector<double> theta0 = fit.estimates;
  double p_ref = 1.0;
  for (int k = 0; k < 2; ++k)
    if (para.cn_class_present[k]) p_ref -= theta0[layout.frequency(k)];
  for (int k = 0; k < 2; ++k)
    if (para.cn_class_present[k]) theta0[layout.frequency(k)] = std::log(theta0[layout.frequency(k)] / p_ref);
  const double p_B = theta0[layout.b_allele_logit()];
  theta0[layout.b_allele_logit()] = std::log(p_B / (1.0 - p_B));
  constexpr int kLevelOf[6] = {0, 1, 1, 2, 2, 2};
  const auto loglik = [&](const std::vector<double>& theta) {
    double ell = 0.0;
    for (int i = 0; i < pc.data.num_subjects; ++i) {
      if (pc.data.excluded[i] == 1) continue;
      const std::array<double, 6> terms = reference_terms(pc, theta, i);
      double sum = 0.0;
      for (int c = 0; c < 6; ++c) sum += terms[c] * call_factor(theta, pc.data, para, i, kLevelOf[c]);
      ell += std::log(sum);
    }
    return ell + prior(theta, para);
  };
  EXPECT_NEAR(fit.loglik, loglik(theta0), 1e-8 * std::fabs(fit.loglik));

  const std::vector<int>& pos = report.free_positions;
  const int m = static_cast<int>(pos.size());
  int table_coordinates = 0;
  for (const int p : pos) table_coordinates += p >= para.call_table.start;
  ASSERT_GE(table_coordinates, 4);
  std::vector<double> h(m);
  for (int a = 0; a < m; ++a) h[a] = 0.05 / std::sqrt(report.information(pos[a], pos[a]));
  expect_maximum_with_information(
      [&](const std::vector<double>& x) {
        std::vector<double> theta = theta0;
        for (int a = 0; a < m; ++a) theta[pos[a]] += x[a];
        return loglik(theta);
      },
      h, [&](int a, int b) { return report.information(pos[a], pos[b]); }, 1e-3,
      [&](int a) { return "position " + std::to_string(pos[a]); });
}

INSTANTIATE_TEST_SUITE_P(RetrospectiveFits, CallsSnpMath, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("KL") : std::string("KLZ");
                         });

// The SNP sieve fit with the calls: certified at its stop, and Louis's correction pooled
// over the strata's groups equal to the correction subject by subject.
TEST(CallsSnpSieve, CertifiedAndPooledLouisIsTheSubjectSum) {
  SimSettings settings;
  settings.num_subjects = 800;
  settings.null_fraction = 0.0;
  settings.odds_ratio = 1.5;
  settings.freq0 = 0.05;
  settings.freq1 = 0.15;
  settings.pfb_min = 0.35;
  settings.pfb_max = 0.65;
  settings.missed_carrier_rate = 0.3;
  settings.false_call_rate = 0.02;
  settings.dependent_covariate = true;
  settings.seed = 67;
  const SimSubjects subjects = make_subjects(settings);
  const SimProbe probe = make_probe(settings, subjects, 0);
  SnpProbeCase pc = make_snp_case(settings, subjects, probe, {2, {}, 1, ArrayType::kLrrBaf});
  pc.data.called_cn = probe.called_cn;
  std::vector<double> start(pc.start.begin(), pc.start.begin() + pc.para.num_params);
  std::vector<double> reference = start;
  add_call_table(pc.para, start, reference, pc.data, pc.data.excluded, true);
  FitReport pooled, by_subject;
  FitControl control;
  control.report = &pooled;
  const FitResult fit = fit_pro_KLZ_sieve(start.data(), pc.data, pc.para, control);
  ASSERT_TRUE(fit.ok()) << describe(fit.outcome).code;
  EXPECT_LT(fit.score_statistic, kCertificateThreshold);
  control.report = &by_subject;
  control.louis_by_subject = true;
  ASSERT_TRUE(fit_pro_KLZ_sieve(start.data(), pc.data, pc.para, control).ok());
  ASSERT_EQ(pooled.size, by_subject.size);
  int table_positions = 0;
  for (const int p : pooled.free_positions) table_positions += p >= pc.para.call_table.start;
  EXPECT_GE(table_positions, 4);
  for (int u = 0; u < pooled.size; ++u)
    for (int v = 0; v < pooled.size; ++v) {
      const double scale = std::sqrt(std::fabs(by_subject.information(u, u) * by_subject.information(v, v)));
      EXPECT_NEAR(pooled.information(u, v), by_subject.information(u, v), 1e-10 * scale + 1e-300)
          << "(" << u << ", " << v << ")";
    }
}

// SNP probes with exact calls and one measurement group, as the peer benchmark simulates
// them (2,000 subjects, copy-number frequencies 0.01 and 0.07, a per-copy odds ratio of
// exp(-0.45)), on which a Newton step on the table's logits left the fit short of its
// maximum and the probe NA: through the probe's whole road each is now analysed, and a
// tight refit from the reported vector climbs no further.
// The peer benchmark's sets (scripts/measure-peers.sh): 2,000 subjects, 1,000 probes, half
// of them associated with a log odds ratio of -0.45 per copy, copy-number frequencies 0.01
// and 0.07; with `caller`, the segment caller that misses 30 % of the carriers and calls
// 0.5 % of the non-carriers.
SimSettings peer_settings(std::uint64_t seed, bool caller) {
  SimSettings settings;
  settings.num_subjects = 2000;
  settings.num_probes = 1000;
  settings.null_fraction = 0.5;
  settings.odds_ratio = 0.637628;
  settings.freq0 = 0.01;
  settings.freq1 = 0.07;
  if (caller) {
    settings.missed_carrier_rate = 0.3;
    settings.false_call_rate = 0.005;
  }
  settings.seed = seed;
  return settings;
}

// A SNP probe through the probe's road (model 0) with `dme` measurement groups, with or
// without the calls as a measurement; data holds the probe afterwards.
ProbeResult analyse_snp_probe(const SimSubjects& subjects, const SimProbe& probe, int dme,
                              bool calls, DATA& data, ProbeWork& work) {
  OPTION option;
  set_default_options(option);
  option.probe_type = ProbeType::kSnp;
  option.differential_measurement_errors = dme;
  data = data_from_subjects(subjects, 0);
  load_probe(data, probe);
  data.intensity_b = probe.b;
  PARA para = para_for_model(0);
  para.differential_measurement_errors = dme;
  work.calls_as_measurement = calls;
  return analyse_probe(option, para, data, probe.pfb, work);
}

TEST(CallsSnpExact, ReportedFitIsTheMaximum) {
  const SimSettings settings = peer_settings(3005, false);
  const SimSubjects subjects = make_subjects(settings);
  DATA data;
  SimProbe probe;
  for (const int index : {245, 583}) {
    fill_probe(probe, settings, subjects, index);
    ProbeWork work;
    const ProbeResult result = analyse_snp_probe(subjects, probe, 0, true, data, work);
    ASSERT_EQ(result.outcome, Outcome::kOk) << "probe " << index << ": " << describe(result.outcome).code;

    // The reported vector back in the fit's layout: frequencies to log-ratios, p_B to its
    // logit.
    const PARA& fitted = work.reported_para;
    ASSERT_TRUE(fitted.call_table.enabled);
    const ParamLayout layout(fitted);
    std::vector<double> theta = result.estimates;
    double p_ref = 1.0;
    for (int k = 0; k < 2; ++k)
      if (fitted.cn_class_present[k]) p_ref -= theta[layout.frequency(k)];
    for (int k = 0; k < 2; ++k)
      if (fitted.cn_class_present[k]) theta[layout.frequency(k)] = std::log(theta[layout.frequency(k)] / p_ref);
    const double p_B = theta[layout.b_allele_logit()];
    theta[layout.b_allele_logit()] = std::log(p_B / (1.0 - p_B));
    data.excluded = work.reported_excluded;
    const FitResult refit = fit_retro_KL(theta.data(), data, fitted, tight_control());
    ASSERT_TRUE(refit.ok()) << "probe " << index << ": " << describe(refit.outcome).code;
    EXPECT_LT(refit.loglik - result.loglik, 1e-4) << "probe " << index;
    EXPECT_GT(refit.loglik - result.loglik, -1e-4) << "probe " << index;
  }
}

// A SNP probe under the segment caller whose controls have three called zero copies, two
// of them in the zero-copy cluster's upper tail: each status's own zero-copy window then
// reaches into the one-copy cluster, the cleaning moves one-copy calls to zero copies and
// every start is turned down (START_CLUSTER). With the calls as a measurement the window
// comes from both statuses' called zero copies and the start stands; without it the start
// is as it was.
TEST(CallsSnpCaller, PooledZeroCopyWindowKeepsTheStart) {
  const SimSettings settings = peer_settings(3006, true);
  const SimSubjects subjects = make_subjects(settings);
  SimProbe probe;
  fill_probe(probe, settings, subjects, 107);
  for (const int dme : {0, 1})
    for (const bool calls : {false, true}) {
      DATA data;
      ProbeWork work;
      const ProbeResult result = analyse_snp_probe(subjects, probe, dme, calls, data, work);
      if (!calls) {
        EXPECT_EQ(result.outcome, Outcome::kStartClusterCheck) << "dme " << dme;
      } else {
        EXPECT_NE(describe(result.outcome).stage, OutcomeStage::kStart)
            << "dme " << dme << ": " << describe(result.outcome).code;
        if (dme == 0) {
          EXPECT_EQ(result.outcome, Outcome::kOk) << describe(result.outcome).code;
        }
      }
    }
}

// The fitted table: near the identity for exact calls; for a caller that misses 30 % of the
// carriers, P(call 2 | one copy) near 0.3, the carriers recovered from the intensities.
TEST(CallsTable, RecoversTheCaller) {
  struct Case {
    double missed;
    double low, high;  // bounds of the fitted P(call 2 | one copy)
  };
  for (const Case& c : {Case{0.0, 0.0, 0.02}, Case{0.3, 0.22, 0.38}}) {
    SimSettings settings = cn_settings(2000, 0, 1.5, 41);
    settings.missed_carrier_rate = c.missed;
    const SimSubjects subjects = make_subjects(settings);
    FitRun run;
    fit_with_calls(run, 0, settings, subjects, 1, 0);
    ASSERT_EQ(run.fit_status, 0);
    std::vector<double> theta(run.theta.begin(), run.theta.begin() + run.para.num_params);
    const double missed = call_probability(theta, run.para, 0, 1, 2);
    EXPECT_GE(missed, c.low) << "missed carriers " << c.missed;
    EXPECT_LE(missed, c.high) << "missed carriers " << c.missed;
    EXPECT_GT(call_probability(theta, run.para, 0, 2, 2), 0.99);
  }
}

// The per-copy odds ratio recovered under the caller, where a test of the calls is biased
// toward the null, through the probe's whole road (the rescue of a start that the missed
// carriers spoil included): the 95 % interval covers the truth for most probes.
TEST(CallsRecovery, IntervalCoversTheOddsRatioUnderTheCaller) {
  const double odds_ratio = 1.6;
  OPTION option;
  set_default_options(option);
  option.probe_type = ProbeType::kCn;
  for (const int model_type : {0, 1, 2}) {
    SimSettings settings = cn_settings(1500, model_type, odds_ratio, 170 + model_type);
    settings.missed_carrier_rate = 0.3;
    settings.false_call_rate = 0.005;
    const SimSubjects subjects = make_subjects(settings);
    DATA data = data_from_subjects(subjects, design_columns(model_type));
    ProbeWork work;
    work.calls_as_measurement = true;
    int fitted = 0;
    int covered = 0;
    SimProbe probe;
    for (int index = 0; index < 10; ++index) {
      fill_probe(probe, settings, subjects, index);
      load_probe(data, probe);
      PARA para = para_for_model(model_type);
      const ProbeResult result = analyse_probe(option, para, data, probe.pfb, work);
      if (result.outcome != Outcome::kOk) continue;
      ++fitted;
      ASSERT_EQ(result.tested.size(), 1u);
      const TestedEffect& K = result.tested[0];
      if (std::fabs(K.beta - std::log(odds_ratio)) <= 1.96 * K.se) ++covered;
    }
    EXPECT_GE(fitted, 9) << "model " << model_type;
    EXPECT_GE(covered, fitted - 2) << "model " << model_type;
  }
}

// Null calibration through the probe's whole road (starts, fits, acceptance, Wald test),
// CN and SNP probes, with a caller that misses carriers.
TEST(CallsCalibration, NullPValuesAreNearUniform) {
  for (const bool snp : {false, true}) {
    OPTION option;
    set_default_options(option);
    option.probe_type = snp ? ProbeType::kSnp : ProbeType::kCn;
    SimSettings settings = cn_settings(600, 0, 1.0, snp ? 95 : 94);
    settings.probe_type = snp ? "SNP" : "CN";
    settings.missed_carrier_rate = 0.3;
    settings.false_call_rate = 0.005;
    const SimSubjects subjects = make_subjects(settings);
    DATA data = data_from_subjects(subjects, 0);
    ProbeWork work;
    work.calls_as_measurement = true;
    int tested = 0;
    int rejected = 0;
    SimProbe probe;
    const int probes = 200;
    for (int index = 0; index < probes; ++index) {
      fill_probe(probe, settings, subjects, index);
      load_probe(data, probe);
      if (snp)
        for (int i = 0; i < data.num_subjects; ++i) data.intensity_b[i] = probe.b[i];
      PARA para = para_for_model(0);
      const ProbeResult result = analyse_probe(option, para, data, probe.pfb, work);
      if (result.outcome != Outcome::kOk) continue;
      ++tested;
      if (result.p_value < 0.05) ++rejected;
    }
    EXPECT_GE(tested, probes * 97 / 100) << (snp ? "SNP" : "CN");
    const double share = static_cast<double>(rejected) / tested;
    std::printf("%s: %d of %d null probes tested, share of p < 0.05: %.3f\n", snp ? "SNP" : "CN",
                tested, probes, share);
    EXPECT_GE(share, 0.02) << (snp ? "SNP" : "CN");
    EXPECT_LE(share, 0.09) << (snp ? "SNP" : "CN");
  }
}

}  // namespace

}  // namespace quillmark
