#pragma once
// OPTION: the settings of one run, filled with defaults by the driver and then
// from the specification file.

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

#include "core/array_type.h"
#include "core/probe_type.h"

namespace quillmark {

// Most variables (covariates, K and L) a run may name; names and paths may be of any length.
constexpr int kMaxVariables = 20;

// What a run's settings can be given by: the --spec_file option and the keywords of the
// specification file. The rest keep the defaults of set_default_options().
enum class Setting {
  kSpecFile,
  kPhenotypeFile,
  kRawIntensityDatFile,
  kRawIntensityInfoFile,
  kCalledCnDatFile,
  kCalledCnInfoFile,
  kResultFile,
  kDesign,
  kArrayType,
  kProbeType,
  kEffectMode,
  kDifferentialMeasurementErrors,
  kCategorical,
  kDependent,
  kEffect,
  kTest,
};
inline constexpr int kNumSettings = static_cast<int>(Setting::kTest) + 1;

// The settings a run was given (the others stand at their defaults).
class GivenSettings {
 public:
  bool has(Setting setting) const { return given_.test(static_cast<std::size_t>(setting)); }
  void add(Setting setting) { given_.set(static_cast<std::size_t>(setting)); }

 private:
  std::bitset<kNumSettings> given_;
};

struct OPTION {
  GivenSettings given;

  std::string spec_file;
  std::string phenotype_file;
  std::string raw_intensity_dat_file;
  std::string raw_intensity_info_file;
  std::string called_cn_dat_file;
  std::string called_cn_info_file;
  std::string result_file;
  std::string design;
  ArrayType array_type = ArrayType::kLrrBaf;
  ProbeType probe_type = ProbeType::kSnp;
  std::string effect_mode;
  int differential_measurement_errors = 1;

  int num_covariates = 0;
  int num_genetic_names = 1;
  // One entry per variable, in the order of variable_names: the covariates in header
  // order, then "K", then "L" when used; at most kMaxVariables.
  std::vector<std::string> variable_names;
  std::vector<int> is_categorical;  // 1: a categorical covariate
  std::vector<char> dependence;     // 'D': the class frequencies depend on it, else 'I'
  // Over positions of variable_names: (j, j) main effect of j, (i, j) product of i and j;
  // 0 absent, 1 in the disease model, 2 in the model and tested.
  std::vector<std::vector<int>> effect_table;

  // Appends the variable `name`: not categorical, independent, in no effect.
  void add_variable(std::string name);
  // Leaves no variable.
  void clear_variables();
};

// Fills every field with the run's defaults.
void set_default_options(OPTION& option);

}  // namespace quillmark
