/*
 * Builds the in-memory set-up that the benchmarks share: simulation settings for a probe type and
 * a disease model, the OPTION those settings imply, and a BenchRun whose PARA and DATA come from
 * the driver's model set-up. Two helpers load a simulated probe into DATA and format intensity
 * values. The calls have an order: bench_settings feeds make_subjects, and the subjects' covariate
 * names and statuses then feed bench_options and set_up_run. load_probe fills vectors that
 * set_up_run has already sized.
 */
#include "bench_setup.h"

#include <cstddef>
#include <cstdio>

#include "driver/settings/model_setup.h"
#include "numeric/matrix.h"

namespace quillmark {

SimSettings bench_settings(const std::string& probe_type, int num_subjects, int model_type,
                           std::uint64_t seed, bool separated) {
  SimSettings s;
  // Only the log R ratio sds change for separated clusters; r_mean keeps whatever SimSettings
  // holds.
  if (separated) s.r_sd = {0.35, 0.11, 0.1};
  s.probe_type = probe_type;
  s.num_subjects = num_subjects;
  s.null_fraction = 0.5;
  s.odds_ratio = 1.5;
  s.seed = seed;
  // Model 1 adds two numeric covariates and model 2 one dependent covariate with two levels; any
  // other model_type leaves the covariate settings at their defaults.
  if (model_type == 1) s.num_numeric_covariates = 2;
  if (model_type == 2) {
    s.dependent_covariate = true;
    s.dependent_levels = 2;
  }
  return s;
}

OPTION bench_options(const SimSettings& settings, const SimSubjects& subjects, int model_type) {
  OPTION option;
  set_default_options(option);
  option.probe_type = settings.probe_type == "CN" ? ProbeType::kCn : ProbeType::kSnp;
  option.array_type = array_type_of(settings.array_type);
  // K is appended after the nc covariates, so K's row and column in the effect table is nc.
  const int nc = static_cast<int>(subjects.covariate_names.size());
  option.num_covariates = nc;
  // Clearing first means the list holds exactly the covariates, in header order, followed by K.
  option.clear_variables();
  for (int j = 0; j < nc; ++j) {
    option.add_variable(subjects.covariate_names[static_cast<std::size_t>(j)]);
    // Models 1 and 2 put each covariate's diagonal entry at 1; model 0 sets no covariate entry.
    if (model_type > 0) option.effect_table[static_cast<std::size_t>(j)][static_cast<std::size_t>(j)] = 1;
    if (model_type == 2 && subjects.covariate_names[static_cast<std::size_t>(j)] == "dep")
      option.dependence[static_cast<std::size_t>(j)] = 'D';
  }
  option.add_variable("K");
  option.num_genetic_names = 1;
  // An entry of 2 on K's diagonal marks K as tested. The fuzz checks demand this value for every
  // accepted option set.
  option.effect_table[static_cast<std::size_t>(nc)][static_cast<std::size_t>(nc)] = 2;
  return option;
}

void set_up_run(BenchRun& run, const SimSettings& settings, const SimSubjects& subjects,
                int model_type) {
  run.option = bench_options(settings, subjects, model_type);
  OPTION& option = run.option;
  // The subject count comes from the status vector, and the covariate rows are copied into an n x
  // nc matrix.
  const int n = static_cast<int>(subjects.status.size());
  const int nc = option.num_covariates;
  Matrix covariates = Matrix(n, nc);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < nc; ++j)
      covariates(i, j) = subjects.covariates[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  // This runs before translate_options_to_para_data, so that the translation sees the covariate
  // order this step leaves in option and in the matrix.
  order_dependent_covariate_first(option, n, covariates);

  DATA& data = run.data;
  const std::size_t size = static_cast<std::size_t>(n);
  data.num_subjects = n;
  // Every subject starts included, with zero calls and intensities; load_probe overwrites the
  // calls and intensities for each probe.
  data.excluded.assign(size, 0);
  data.called_cn.assign(size, 0);
  data.disease_status = subjects.status;
  data.intensity_r.assign(size, 0.0);
  data.intensity_b.assign(size, 0.0);
  translate_options_to_para_data(option, run.para, data, covariates);
  // The options are checked only after translation, because the check takes the PARA the
  // translation filled in.
  check_options(option, run.para);
}

void load_probe(DATA& data, const SimProbe& probe) {
  data.called_cn = probe.called_cn;
  data.intensity_r = probe.r;
  // A probe with no B values leaves intensity_b as it was, which after set_up_run means all zeros.
  if (!probe.b.empty()) data.intensity_b = probe.b;
}

// Each value gets `decimals` places and a blank before every value except the first. For example,
// {1.5, -0.25} with decimals 4 gives "1.5000 -0.2500".
std::string intensity_line(const std::vector<double>& values, int decimals) {
  std::string line;
  char number[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(number, sizeof number, "%s%.*f", i == 0 ? "" : " ", decimals, values[i]);
    line += number;
  }
  return line;
}

}  // namespace quillmark
