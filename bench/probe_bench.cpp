// analyse_probe per probe: starting values, the fit of the model, the acceptance checks
// and the Wald test, on a pool of simulated probes (half of them with an odds ratio of
// 1.5 per copy) held in memory. One iteration analyses the whole pool, so every model
// and size sees the same probes; items per second are probes per second.
//
// Models (the run's set-up from an OPTION by the driver's model set-up):
//   0  K only;  1  K and two numeric covariates;  2  K and one binary dependent covariate.
// Clusters: 0 the simulator's, the one-copy cluster 3.3 sds from two copies (overlapping);
// 1 well separated (5 sds; bench_setup.h). The CN_newton and SNP_newton rows run the fits
// as --newton-finish does (the EM stopped early and finished by Newton steps).
// Counters: "NA" is the share of the pool reported as "NA" and "NA_start" the share that
// the starting values already rejected (found once, outside the timed loop); "fit_iters"
// is the mean iteration count of the fits that ran, as reported (the last fit of each
// probe); "steps" the iterations that all its fits (stated, rescue and multistart fits)
// took per probe, stated and rescue steps alike, and "ns_sci" the
// CPU time per subject x class x iteration of all of them: the probe's whole time over
// the count that the E-step and the sums scale with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "driver/pipeline/probe.h"
#include "start/start.h"

namespace quillmark {

namespace {

constexpr int kPoolSize = 8;

// Probes of the pool whose starting values fail.
int rejected_at_start(BenchRun& run, const std::vector<SimProbe>& pool) {
  const bool snp = run.option.probe_type == ProbeType::kSnp;
  int rejected = 0;
  for (const SimProbe& probe : pool) {
    load_probe(run.data, probe);
    const auto& design = run.para.run_design;
    const StartResult started =
        snp ? get_SNP_initial_Illumina(design, run.data, run.data.called_cn, probe.pfb,
                                       run.option.array_type,
                                       run.option.differential_measurement_errors)
            : get_CN_initial(design, run.data, run.data.called_cn, probe.pfb,
                             run.option.array_type, run.option.differential_measurement_errors);
    rejected += !started.ok() || started.layout.num_params > kMaxParams;
  }
  return rejected;
}

// The run's fits, counted: the iterations taken (stated and rescue steps) and subjects x
// classes x iterations, the count the E-step and the sums scale with.
class CountingFits : public ProbeFits {
 public:
  FitResult fit(bool snp, const double* start, const DATA& data, const PARA& layout,
                FitIteration iteration, FitConvergence convergence) const override {
    FitResult fit = ProbeFits::fit(snp, start, data, layout, iteration, convergence);
    const long long taken = static_cast<long long>(fit.iterations) + fit.rescue_steps;
    const std::vector<int>& present = snp ? layout.allele_class_present : layout.cn_class_present;
    const auto classes = std::count_if(present.begin(), present.end(), [](int p) { return p != 0; });
    const auto subjects = std::count(data.excluded.begin(), data.excluded.end(), 0);
    steps += taken;
    subject_class_steps += static_cast<double>(taken) * static_cast<double>(classes) *
                           static_cast<double>(subjects);
    return fit;
  }
  mutable long long steps = 0;
  mutable double subject_class_steps = 0.0;
};

void BM_AnalyseProbe(benchmark::State& state, const std::string& probe_type,
                     FitConvergence convergence) {
  const int n = static_cast<int>(state.range(0));
  const int model_type = static_cast<int>(state.range(1));
  const bool separated = state.range(2) != 0;
  const SimSettings settings = bench_settings(probe_type, n, model_type, 41 + model_type, separated);
  const SimSubjects subjects = make_subjects(settings);
  std::vector<SimProbe> pool;
  for (int p = 0; p < kPoolSize; ++p) pool.push_back(make_probe(settings, subjects, p));

  BenchRun run;
  set_up_run(run, settings, subjects, model_type);
  ProbeWork work;
  work.convergence = convergence;
  CountingFits counting;
  int na = 0;
  long long iterations = 0;
  int fits = 0;
  long long steps = 0;
  double subject_class_steps = 0.0;
  for (auto _ : state) {
    na = 0;
    iterations = 0;
    fits = 0;
    counting.steps = 0;
    counting.subject_class_steps = 0.0;
    for (const SimProbe& probe : pool) {
      load_probe(run.data, probe);
      work.iterations = 0;
      const ProbeResult result = analyse_probe(run.option, run.para, run.data, probe.pfb, work, counting);
      benchmark::DoNotOptimize(result.p_value);
      na += result.outcome != Outcome::kOk;
      if (work.iterations > 0) {
        iterations += work.iterations;
        ++fits;
      }
    }
    steps = counting.steps;
    subject_class_steps = counting.subject_class_steps;
  }
  state.SetItemsProcessed(state.iterations() * kPoolSize);
  state.counters["NA"] = static_cast<double>(na) / kPoolSize;
  state.counters["NA_start"] = static_cast<double>(rejected_at_start(run, pool)) / kPoolSize;
  state.counters["fit_iters"] = fits > 0 ? static_cast<double>(iterations) / fits : 0.0;
  state.counters["steps"] = static_cast<double>(steps) / kPoolSize;
  // Seconds of CPU per pool over 1e-9 x the pool's count: nanoseconds per subject x class x
  // iteration.
  state.counters["ns_sci"] = benchmark::Counter(
      subject_class_steps * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void probe_args(benchmark::internal::Benchmark* b) {
  for (const int n : {2000, 5000, 20000})
    for (const int model_type : {0, 1, 2})
      for (const int separated : {0, 1}) b->Args({n, model_type, separated});
  b->ArgNames({"n", "model", "apart"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(BM_AnalyseProbe, CN, std::string("CN"), FitConvergence::kStated)->Apply(probe_args);
BENCHMARK_CAPTURE(BM_AnalyseProbe, SNP, std::string("SNP"), FitConvergence::kStated)->Apply(probe_args);
BENCHMARK_CAPTURE(BM_AnalyseProbe, CN_newton, std::string("CN"), FitConvergence::kNewtonFinish)
    ->Apply(probe_args);
BENCHMARK_CAPTURE(BM_AnalyseProbe, SNP_newton, std::string("SNP"), FitConvergence::kNewtonFinish)
    ->Apply(probe_args);

}  // namespace quillmark
