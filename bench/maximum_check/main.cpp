// An independent check that every reported statistic comes from the highest maximum, and
// that the default run and --newton-finish give one answer.
//
//   quillmark-maximum-check [--probe-type CN|SNP] [--model 0|1|2] [--differential]
//       [--subjects N] [--probes N] [--null-fraction F] [--odds-ratio F] [--freq0 F]
//       [--freq1 F] [--miscall-rate F] [--missed-carrier-rate F] [--false-call-rate F]
//       [--lrr-means A,B,C] [--lrr-sds A,B,C] [--seed N] [--single-start]
//
// Simulates a set in memory (the simulator's model and seeds, as quillmark-sim writes it)
// and analyses every probe as the program does, by default and with the Newton finish.
// For each reported probe it then fits the same likelihood (the reported fit's layout and
// subjects) from a start built from the subjects' true classes, which the program never
// sees, with the stated iteration continued to a certified maximum, and applies the
// program's acceptance tests to it. One line per probe:
//   name outcome path loglik loglik_newton same_subjects true_start_loglik gain accepted
//   statistic true_statistic log_or
// (gain: the true-class start's maximum minus the reported log-likelihood; NA where that
// fit failed or its start does not fit the layout; accepted: 1 where the acceptance tests
// accept the true-class maximum; statistic: the reported Wald statistic; true_statistic:
// the Wald statistic at the true-class maximum, NA where it has none; log_or: the
// simulated log odds ratio per copy), then a summary line counting reported probes whose
// true-class maximum lies more than 0.01 higher (all of them, and those where it is an
// accepted maximum), and probes whose two routes differ in subjects or by more than 1e-3
// in log-likelihood, and the CPU milliseconds per probe of the default analysis. --single-start reports each
// road's own fit, without the fits from the probe's other starts.

#include <array>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../bench_setup.h"
#include "checks/acceptance.h"
#include "driver/pipeline/probe.h"
#include "fit/fit.h"
#include "start/start.h"
#include "wald/wald.h"

using namespace quillmark;

namespace {

[[noreturn]] void usage(const std::string& what) {
  std::fprintf(stderr, "Error: %s\n", what.c_str());
  std::exit(1);
}

struct CheckSettings {
  SimSettings sim;
  int model = 0;
  bool single_start = false;  // the road's own fit only, as before the other starts
};

CheckSettings parse(int argc, char** argv) {
  CheckSettings c;
  c.sim.num_probes = 100;
  for (int a = 1; a < argc; ++a) {
    const std::string key = argv[a];
    if (key == "--differential" || key == "--single-start") {
      (key == "--differential" ? c.sim.differential : c.single_start) = true;
      continue;
    }
    if (a + 1 >= argc) usage("option " + key + " needs a value");
    const char* value = argv[++a];
    if (key == "--probe-type") c.sim.probe_type = value;
    else if (key == "--model") c.model = std::atoi(value);
    else if (key == "--subjects") c.sim.num_subjects = std::atoi(value);
    else if (key == "--probes") c.sim.num_probes = std::atoi(value);
    else if (key == "--null-fraction") c.sim.null_fraction = std::atof(value);
    else if (key == "--odds-ratio") c.sim.odds_ratio = std::atof(value);
    else if (key == "--freq0") c.sim.freq0 = std::atof(value);
    else if (key == "--freq1") c.sim.freq1 = std::atof(value);
    else if (key == "--miscall-rate") c.sim.miscall_rate = std::atof(value);
    else if (key == "--missed-carrier-rate") c.sim.missed_carrier_rate = std::atof(value);
    else if (key == "--false-call-rate") c.sim.false_call_rate = std::atof(value);
    else if (key == "--seed") c.sim.seed = std::strtoull(value, nullptr, 10);
    else if (key == "--lrr-means" || key == "--lrr-sds") {
      std::array<double, 3>& target = key == "--lrr-means" ? c.sim.r_mean : c.sim.r_sd;
      if (std::sscanf(value, "%lf,%lf,%lf", &target[0], &target[1], &target[2]) != 3)
        usage(key + " needs three numbers separated by commas");
    }
    else usage("unknown option " + key);
  }
  if (c.model == 1) c.sim.num_numeric_covariates = 1;
  if (c.model == 2) c.sim.dependent_covariate = true;
  if (const std::string why = validate_settings(c.sim); !why.empty()) usage(why);
  return c;
}

// The reported fit's maximum as reached from the true classes (NaN when that start does
// not fit the reported layout or its fit fails), and whether the program's acceptance
// tests, judging it against that start as they judge a stated fit, accept it: the program
// reports accepted fits only, so a higher maximum they turn down is not one it missed.
struct TrueMaximum {
  double loglik = std::nan("");
  bool accepted = false;
  double statistic = std::nan("");  // the Wald statistic there
};

TrueMaximum true_class_maximum(BenchRun& run, const ProbeWork& work, const SimProbe& probe) {
  const bool snp = run.option.probe_type == ProbeType::kSnp;
  const auto& design = run.para.run_design;
  const int dme = run.option.differential_measurement_errors;
  const StartResult started =
      snp ? get_SNP_initial_Illumina(design, run.data, probe.true_k, probe.pfb,
                                     run.option.array_type, dme)
          : get_CN_initial(design, run.data, probe.true_k, probe.pfb, run.option.array_type, dme);
  const PARA& para = started.layout;
  const PARA& reported = work.reported_para;
  const bool fits = started.ok() && para.num_params == reported.num_params &&
                    para.cn_class_present == reported.cn_class_present &&
                    para.allele_class_present == reported.allele_class_present &&
                    para.ref_cn_class == reported.ref_cn_class &&
                    para.free_params == reported.free_params;
  TrueMaximum truth;
  if (fits) {
    std::copy(work.reported_excluded.begin(), work.reported_excluded.end(), run.data.excluded.begin());
    const double* start = started.start.data();
    const FitResult fit = fit_probe(snp, start, run.data, reported);
    if (fit.ok()) {
      truth.loglik = fit.loglik;
      truth.accepted = accept_fit(fit.estimates.data(), start, reported, snp) == Outcome::kOk;
      const WaldTest test = wald_test(fit.estimates.data(), fit.disease_covariance, reported);
      if (test.outcome == Outcome::kOk) truth.statistic = test.statistic;
    }
  }
  return truth;
}

}  // namespace

int main(int argc, char** argv) {
  const CheckSettings c = parse(argc, argv);
  const SimSubjects subjects = make_subjects(c.sim);
  BenchRun run;
  set_up_run(run, c.sim, subjects, c.model);
  run.option.differential_measurement_errors = c.sim.differential ? 1 : 0;
  run.para.differential_measurement_errors = run.option.differential_measurement_errors;
  ProbeWork work;
  ProbeWork newton;
  newton.convergence = FitConvergence::kNewtonFinish;
  work.multistart = newton.multistart = !c.single_start;
  int reported = 0, checked = 0, below = 0, routes_differ = 0, multistart = 0;
  int below_accepted = 0;  // of `below`, those whose true-class maximum is accepted
  double worst = 0.0, worst_accepted = 0.0;
  double cpu = 0.0;  // seconds of CPU in the default analysis
  for (int p = 0; p < c.sim.num_probes; ++p) {
    const SimProbe probe = make_probe(c.sim, subjects, p);
    load_probe(run.data, probe);
    const std::clock_t before = std::clock();
    const ProbeResult result = analyse_probe(run.option, run.para, run.data, probe.pfb, work);
    cpu += static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    load_probe(run.data, probe);
    const ProbeResult finished = analyse_probe(run.option, run.para, run.data, probe.pfb, newton);
    const bool both = result.outcome == Outcome::kOk && finished.outcome == Outcome::kOk;
    const bool same_subjects = both && work.reported_excluded == newton.reported_excluded;
    const bool differ = result.outcome != finished.outcome ||
                        (both && (!same_subjects || std::fabs(result.loglik - finished.loglik) > 1e-3));
    routes_differ += differ;
    double gain = std::nan("");
    TrueMaximum truth;
    if (result.outcome == Outcome::kOk) {
      ++reported;
      multistart += result.path == FitPath::kMultistart;
      load_probe(run.data, probe);
      truth = true_class_maximum(run, work, probe);
      if (std::isfinite(truth.loglik)) {
        ++checked;
        gain = truth.loglik - result.loglik;
        if (gain > 0.01) ++below;
        worst = std::fmax(worst, gain);
        if (truth.accepted) {
          if (gain > 0.01) ++below_accepted;
          worst_accepted = std::fmax(worst_accepted, gain);
        }
      }
    }
    std::printf("%s %s %s %.6f %.6f %d %.6f %.6f %d %.4f %.4f %.4f\n", probe.name.c_str(),
                std::string(describe(result.outcome).code).c_str(),
                std::string(path_code(result.path)).c_str(), result.loglik, finished.loglik,
                same_subjects ? 1 : 0, truth.loglik, gain, truth.accepted ? 1 : 0,
                result.outcome == Outcome::kOk ? result.statistic : std::nan(""),
                truth.statistic, probe.log_or);
  }
  std::printf("# probes %d reported %d multistart %d checked %d below_true_maximum %d "
              "largest_gain %.4f routes_differ %d cpu_ms_per_probe %.3f "
              "below_accepted_maximum %d largest_accepted_gain %.4f\n",
              c.sim.num_probes, reported, multistart, checked, below, worst, routes_differ,
              1e3 * cpu / c.sim.num_probes, below_accepted, worst_accepted);
  return 0;
}
