#pragma once
// PARA: the per-probe layout of the parameter vector (model dimensions, the classes
// modelled, the free-parameter list) and the run's design it was laid out for.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/array_type.h"
#include "core/call_table.h"
#include "core/model_family.h"
#include "core/run_design.h"

namespace quillmark {

// The longest parameter vector the fits take (the model set-up refuses a design that
// could lay out a longer one).
constexpr int kMaxParams = 200;

// A design with no effect, for a layout made before the model set-up.
const std::shared_ptr<const RunDesign>& empty_run_design();

struct PARA {
  // Per probe, laid out by the start (StartResult::layout, start/start.h).
  ArrayType array_type = ArrayType::kLrrBaf;
  int differential_measurement_errors = 0;
  int num_cn_classes = 0;
  int num_allele_classes = 0;
  std::vector<int> cn_class_present;      // one per total class
  std::vector<int> allele_class_present;  // one per allele-specific class (SNP probes)
  int ref_cn_class = 0;
  int ref_allele_class = 0;
  int num_r_means = 0;
  int num_r_logvars = 0;
  int num_b_means = 0;
  int num_b_logvars = 0;
  int freq_start = 0;
  int r_mean_start = 0;
  int r_logvar_start = 0;
  int b_mean_start = 0;
  int b_logvar_start = 0;
  int b_logvar_end = 0;
  int num_params = 0;
  std::vector<int> free_params;  // positions of the free parameters, increasing
  // [k][l] = k(k+1)/2 + l for l <= k, -1 for l > k (no class)
  std::array<std::array<int, 3>, 3> allele_class_index = {{{0, -1, -1}, {1, 2, -1}, {3, 4, 5}}};
  std::vector<int> factorial;  // k! for k = 0 .. num_cn_classes - 1
  // The calls as a measurement: the misclassification table after the intensity
  // parameters (disabled unless the run asks for it).
  CallTableLayout call_table;

  // The run's design, shared read-only by every probe's layout.
  std::shared_ptr<const RunDesign> run_design = empty_run_design();
  // The run's design.
  const RunDesign& design() const { return *run_design; }
};

}  // namespace quillmark
