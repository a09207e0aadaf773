// The highest maximum: where the stated iteration settles at a stationary point far below
// the likelihood's maximum, a fit from another start reaches the maximum and gives the
// result (PATH multistart); where the stated result is the maximum it stays as it was; and
// the default road and the Newton finish report the same maximum on the same subjects.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/outcome.h"
#include "driver/settings/option.h"
#include "driver/pipeline/probe.h"
#include "fit/cn_fit_harness.h"
#include "start/start.h"

namespace quillmark {

namespace {

// SNP probes of 1,400 subjects with tight log R ratio clusters, frequent deletions and 1 %
// random miscalls: miscalled subjects pad the start clusters, and on some probes the
// stated iteration stops at a stationary point over a hundred log-likelihood units low.
SimSettings miscalled_snp_settings() {
  SimSettings s;
  s.probe_type = "SNP";
  s.num_subjects = 1400;
  s.num_probes = 40;
  s.odds_ratio = 1.4918;
  s.freq0 = 0.05;
  s.freq1 = 0.2;
  s.miscall_rate = 0.01;
  s.r_mean = {-3.0, -0.6, 0.0};
  s.r_sd = {0.3, 0.12, 0.12};
  s.seed = 6;
  return s;
}

// A probe set of the robustness benchmark's calling-error cells: 2,000 subjects, half of the
// probes associated, rare deletions, calls with the given error rates.
SimSettings calling_error_cell(const char* probe_type, std::uint64_t seed, double miscall_rate,
                               double missed_carrier_rate, double false_call_rate) {
  SimSettings s;
  s.probe_type = probe_type;
  s.num_subjects = 2000;
  s.num_probes = 50;
  s.null_fraction = 0.5;
  s.odds_ratio = 1.5;
  s.freq0 = 0.02;
  s.freq1 = 0.05;
  s.miscall_rate = miscall_rate;
  s.missed_carrier_rate = missed_carrier_rate;
  s.false_call_rate = false_call_rate;
  s.seed = seed;
  return s;
}

struct Analysed {
  ProbeResult result;
  ProbeWork work;
};

Analysed analyse(const OPTION& option, DATA& data, const SimProbe& probe, bool multistart,
                 FitConvergence convergence = FitConvergence::kStated, int model_type = 0) {
  Analysed a;
  a.work.multistart = multistart;
  a.work.convergence = convergence;
  PARA para = para_for_model(model_type);
  para.differential_measurement_errors = option.differential_measurement_errors;
  load_probe(data, probe);
  if (!probe.b.empty()) data.intensity_b = probe.b;
  a.result = analyse_probe(option, para, data, probe.pfb, a.work);
  return a;
}

// The maximum reached from the subjects' true classes in the reported fit's layout and
// subjects, finished by Newton steps: the program never sees these classes.
double true_class_maximum(const Analysed& reported, DATA& data, const SimProbe& probe,
                          const OPTION& option) {
  const StartResult started = get_SNP_initial_Illumina(
      para_for_model(0).run_design, data, probe.true_k, probe.pfb, option.array_type,
      option.differential_measurement_errors);
  EXPECT_EQ(started.outcome, Outcome::kOk);
  EXPECT_EQ(started.layout.free_params, reported.work.reported_para.free_params);
  data.excluded = reported.work.reported_excluded;
  const FitResult fit = fit_probe(true, started.start.data(), data, reported.work.reported_para,
                                  FitIteration::kStated, FitConvergence::kNewtonFinish);
  EXPECT_TRUE(fit.ok());
  return fit.loglik;
}

TEST(Multistart, HighestMaximumReportedAndStatedMaximumKept) {
  OPTION option;
  set_default_options(option);
  option.probe_type = ProbeType::kSnp;
  option.differential_measurement_errors = 0;
  const SimSettings settings = miscalled_snp_settings();
  const SimSubjects subjects = make_subjects(settings);
  DATA data = data_from_subjects(subjects, 0);
  struct Case {
    int index;
    bool lower_stationary_point;  // the stated road settles far below the maximum
  };
  for (const Case c : {Case{18, true}, Case{23, true}, Case{1, false}}) {
    SCOPED_TRACE(c.index);
    const SimProbe probe = make_probe(settings, subjects, c.index);
    const Analysed single = analyse(option, data, probe, false);
    const Analysed best = analyse(option, data, probe, true);
    ASSERT_EQ(single.result.outcome, Outcome::kOk);
    ASSERT_EQ(best.result.outcome, Outcome::kOk);
    EXPECT_EQ(best.work.reported_excluded, single.work.reported_excluded);
    if (c.lower_stationary_point) {
      EXPECT_EQ(best.result.path, FitPath::kMultistart);
      EXPECT_GT(best.result.loglik - single.result.loglik, 10.0);
    } else {
      EXPECT_EQ(best.result.path, single.result.path);
      EXPECT_EQ(best.result.loglik, single.result.loglik);
      EXPECT_EQ(best.result.statistic, single.result.statistic);
      EXPECT_EQ(best.result.tested[0].beta, single.result.tested[0].beta);
    }
    // Both certified at the one maximum the true classes lead to: within the certificate's
    // tolerance of it (twice the log-likelihood left to gain below 1e-3).
    EXPECT_NEAR(best.result.loglik, true_class_maximum(best, data, probe, option), 1e-3);
    // The Newton finish reaches the same maximum with the same subjects.
    const Analysed finished = analyse(option, data, probe, true, FitConvergence::kNewtonFinish);
    ASSERT_EQ(finished.result.outcome, Outcome::kOk);
    EXPECT_EQ(finished.work.reported_excluded, best.work.reported_excluded);
    EXPECT_NEAR(finished.result.loglik, best.result.loglik, 1e-3);
  }
}

// SNP probes of the robustness benchmark's cells with a measurement group per disease
// status and rare deletions, whose stated start is turned down: the robust start builds each
// carrier class from the subjects whose calls agree with their intensities, and its fits (and
// those from the other starts that fit its layout) stop where a carrier class of the cases
// keeps only the core of its cluster (its R or B spread too narrow), 0.28 and 0.90
// log-likelihood units below the maximum the true classes lead to. Widening those spreads from the maximum found reaches it,
// on the same subjects and on both routes.
TEST(Multistart, NarrowCarrierClusterWidenedToTheMaximum) {
  struct Case {
    std::uint64_t seed;
    double miscall_rate;
    double missed_carrier_rate;
    double false_call_rate;
    int index;
  };
  for (const Case c : {Case{1087, 0.01, 0.0, 0.0, 19},       // the cases' "A" class: B spread
                       Case{1095, 0.0, 0.30, 0.005, 45}}) {  // the cases' one copy: R spread
    SCOPED_TRACE(c.seed);
    SimSettings s = calling_error_cell("SNP", c.seed, c.miscall_rate, c.missed_carrier_rate,
                                       c.false_call_rate);
    s.differential = true;
    OPTION option;
    set_default_options(option);
    option.probe_type = ProbeType::kSnp;
    option.differential_measurement_errors = 1;
    const SimSubjects subjects = make_subjects(s);
    DATA data = data_from_subjects(subjects, 0);
    const SimProbe probe = make_probe(s, subjects, c.index);
    const Analysed single = analyse(option, data, probe, false);
    const Analysed best = analyse(option, data, probe, true);
    ASSERT_EQ(single.result.outcome, Outcome::kOk);
    ASSERT_EQ(best.result.outcome, Outcome::kOk);
    EXPECT_EQ(single.result.path, FitPath::kRobustStart);
    EXPECT_EQ(best.result.path, FitPath::kMultistart);
    EXPECT_EQ(best.work.reported_excluded, single.work.reported_excluded);
    EXPECT_GT(best.result.loglik - single.result.loglik, 0.1);
    EXPECT_NEAR(best.result.loglik, true_class_maximum(best, data, probe, option), 1e-3);
    const Analysed finished = analyse(option, data, probe, true, FitConvergence::kNewtonFinish);
    ASSERT_EQ(finished.result.outcome, Outcome::kOk);
    EXPECT_EQ(finished.work.reported_excluded, best.work.reported_excluded);
    EXPECT_NEAR(finished.result.loglik, best.result.loglik, 1e-3);
  }
}

// Where the widened starts decide, both routes widen the same point: the two routes' stops
// near one maximum lie a little apart, and widened starts from two such points could end at
// maxima 0.015 apart (the cases' one copy, two measurement groups, 2 % miscalls).
TEST(Multistart, WidenedStartsReportOneMaximumOnBothRoutes) {
  SimSettings s = calling_error_cell("SNP", 1090, 0.02, 0.0, 0.0);
  s.freq1 = 0.2;
  s.differential = true;
  OPTION option;
  set_default_options(option);
  option.probe_type = ProbeType::kSnp;
  option.differential_measurement_errors = 1;
  const SimSubjects subjects = make_subjects(s);
  DATA data = data_from_subjects(subjects, 0);
  const SimProbe probe = make_probe(s, subjects, 19);
  const Analysed stated = analyse(option, data, probe, true);
  const Analysed finished = analyse(option, data, probe, true, FitConvergence::kNewtonFinish);
  ASSERT_EQ(stated.result.outcome, Outcome::kOk);
  ASSERT_EQ(finished.result.outcome, Outcome::kOk);
  EXPECT_EQ(finished.work.reported_excluded, stated.work.reported_excluded);
  EXPECT_NEAR(finished.result.loglik, stated.result.loglik, 1e-3);
  EXPECT_GE(stated.result.loglik, true_class_maximum(stated, data, probe, option) - 1e-3);
}

// Sieve fits of SNP probes with a measurement group per disease status, as in the
// robustness benchmark's cells: the stated iteration and the Newton finish can end at
// different maxima from the robust start, or only one of them reach an accepted maximum.
// Both routes fit the robust start both ways and report the higher accepted maximum, on
// the robust start's subjects.
TEST(Multistart, SieveRoutesReportOneMaximumFromTheRobustStart) {
  struct Case {
    std::uint64_t seed;
    double miscall_rate;
    double missed_carrier_rate;
    double false_call_rate;
    int index;
  };
  for (const Case c : {Case{1135, 0.01, 0.0, 0.0, 13},      // only the Newton finish's fit accepted
                       Case{1139, 0.05, 0.0, 0.0, 39},      // the Newton finish 1.2 units higher
                       Case{1141, 0.0, 0.15, 0.002, 1}}) {  // the stated iteration 0.6 units higher
    SCOPED_TRACE(c.seed);
    SimSettings s = calling_error_cell("SNP", c.seed, c.miscall_rate, c.missed_carrier_rate,
                                       c.false_call_rate);
    s.dependent_covariate = true;
    s.differential = true;
    OPTION option;
    set_default_options(option);
    option.probe_type = ProbeType::kSnp;
    option.differential_measurement_errors = 1;
    const SimSubjects subjects = make_subjects(s);
    DATA data = data_from_subjects(subjects, 1);
    const SimProbe probe = make_probe(s, subjects, c.index);
    const Analysed stated = analyse(option, data, probe, true, FitConvergence::kStated, 2);
    const Analysed finished = analyse(option, data, probe, true, FitConvergence::kNewtonFinish, 2);
    ASSERT_EQ(stated.result.outcome, Outcome::kOk);
    ASSERT_EQ(finished.result.outcome, Outcome::kOk);
    EXPECT_EQ(stated.work.reported_excluded, finished.work.reported_excluded);
    EXPECT_NEAR(stated.result.loglik, finished.result.loglik, 1e-3);
    EXPECT_NEAR(stated.result.statistic, finished.result.statistic, 1e-2);
  }
}

// CN probes of the robustness benchmark's calling-error cells where the two routes used to
// end at different maxima: from the stated start the stated iteration's stop and the Newton
// finish reach different points, or the stated start was turned down and the other start
// was fitted by the route's own convergence only. Both routes now fit those starts both
// ways and report the higher accepted maximum on the same subjects; it is at least the
// higher of the two former answers.
TEST(Multistart, CnRoutesReportOneMaximum) {
  struct Case {
    std::uint64_t seed;
    int model_type;
    double miscall_rate;
    double missed_carrier_rate;
    double false_call_rate;
    int index;
    double higher_former;  // the higher of the two routes' former log-likelihoods
  };
  for (const Case c : {Case{1011, 0, 0.0, 0.30, 0.005, 35, 2359.0937},  // stated start, default higher
                       Case{1051, 2, 0.01, 0.0, 0.0, 30, 907.1453},     // robust start, Newton higher
                       Case{1055, 2, 0.05, 0.0, 0.0, 14, 810.8283}}) {  // robust start, Newton higher
    SCOPED_TRACE(c.seed);
    SimSettings s = calling_error_cell("CN", c.seed, c.miscall_rate, c.missed_carrier_rate,
                                       c.false_call_rate);
    s.dependent_covariate = c.model_type == 2;
    OPTION option;
    set_default_options(option);
    option.probe_type = ProbeType::kCn;
    option.differential_measurement_errors = 0;
    const SimSubjects subjects = make_subjects(s);
    DATA data = data_from_subjects(subjects, design_columns(c.model_type));
    const SimProbe probe = make_probe(s, subjects, c.index);
    const Analysed stated =
        analyse(option, data, probe, true, FitConvergence::kStated, c.model_type);
    const Analysed finished =
        analyse(option, data, probe, true, FitConvergence::kNewtonFinish, c.model_type);
    ASSERT_EQ(stated.result.outcome, Outcome::kOk);
    ASSERT_EQ(finished.result.outcome, Outcome::kOk);
    EXPECT_EQ(stated.work.reported_excluded, finished.work.reported_excluded);
    EXPECT_NEAR(stated.result.loglik, finished.result.loglik, 1e-3);
    EXPECT_GT(stated.result.loglik, c.higher_former - 1e-3);
  }
}

}  // namespace

}  // namespace quillmark
