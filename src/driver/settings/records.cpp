/*
 * Gives a run's settings their defaults, and keeps the per-variable tables of OPTION equal in
 * length, with a square effect table, as variables are added or cleared.
 */
#include "driver/settings/option.h"

#include <utility>

namespace quillmark {

void set_default_options(OPTION& option) {
  // A fresh OPTION also empties the given-settings record, so after a reset no setting counts as
  // given.
  option = OPTION{};
  option.spec_file = "./specification.txt";
  option.phenotype_file = "./phenotype.dat";
  option.raw_intensity_dat_file = "./raw.dat";
  option.raw_intensity_info_file = "./raw.info";
  option.called_cn_dat_file = "./CN.dat";
  option.called_cn_info_file = "./CN.info";
  option.result_file = "./results.out";
  option.design = "case-control";
  option.array_type = ArrayType::kLrrBaf;
  option.probe_type = ProbeType::kSnp;
  option.effect_mode = "additive";
  option.differential_measurement_errors = 1;
  option.num_covariates = 0;
  option.num_genetic_names = 1;
  option.clear_variables();
  option.add_variable("K");
  // K is the only variable, at position 0, so its main effect is in the disease model and tested.
  option.effect_table[0][0] = 2;
}

void OPTION::add_variable(std::string name) {
  variable_names.push_back(std::move(name));
  is_categorical.push_back(0);
  dependence.push_back('I');
  // Each existing row gains a column before the new row of full length is added; with 2 variables
  // the table goes from 2x2 to 3x3.
  for (std::vector<int>& row : effect_table) row.push_back(0);
  effect_table.emplace_back(variable_names.size(), 0);
}

void OPTION::clear_variables() {
  variable_names.clear();
  is_categorical.clear();
  dependence.clear();
  effect_table.clear();
}

}  // namespace quillmark
