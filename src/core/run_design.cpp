/*
 * Builds the disease-model part of a run's design. clear_effects must come first:
 * list_disease_coefficients reads num_covariate_columns and the effect tables it sized, then names
 * each included effect in parameter-vector order.
 */
#include "core/run_design.h"

namespace quillmark {

void clear_effects(RunDesign& design, int num_columns) {
  design.num_covariate_columns = num_columns;
  design.genetic_effects.resize(2, 2, EffectFlag::kAbsent);
  design.covariate_effects.resize(num_columns, num_columns, EffectFlag::kAbsent);
  design.gene_covariate_effects.resize(num_columns, 2, EffectFlag::kAbsent);
}

void list_disease_coefficients(RunDesign& design) {
  // Indexed by genetic variable, so num_genetic_variables must not exceed two.
  static const char* const kGenetic[2] = {"K", "L"};
  const int J = design.num_covariate_columns;
  const auto column = [&design](int j) {
    // A column without a given name takes its 1-based position, e.g. j = 0 gives "Z1".
    return j < static_cast<int>(design.covariate_names.size()) ? design.covariate_names[j]
                                                                : "Z" + std::to_string(j + 1);
  };
  std::vector<DiseaseCoefficient> coefficients;
  // Only the diagonal of the genetic table is read: (0,0) gives K, (1,1) gives L.
  for (int g = 0; g < design.num_genetic_variables; ++g)
    if (in_model(design.genetic_effects(g, g)))
      coefficients.push_back({kGenetic[g], design.genetic_effects(g, g)});
  for (int j = 0; j < J; ++j)
    for (int g = 0; g < design.num_genetic_variables; ++g)
      if (in_model(design.gene_covariate_effects(j, g)))
        coefficients.push_back({std::string(kGenetic[g]) + ":" + column(j),
                                design.gene_covariate_effects(j, g)});
  // Upper triangle only: jj == j is a main effect, jj > j a product "a:b".
  for (int j = 0; j < J; ++j)
    for (int jj = j; jj < J; ++jj)
      if (in_model(design.covariate_effects(j, jj)))
        coefficients.push_back({jj == j ? column(j) : column(j) + ":" + column(jj),
                                design.covariate_effects(j, jj)});
  // Appended last, always modelled and never tested.
  if (J > 0) coefficients.push_back({"(intercept)", EffectFlag::kModelled});
  design.coefficients = std::move(coefficients);
  design.num_disease_coefs = static_cast<int>(design.coefficients.size());
}

}  // namespace quillmark
