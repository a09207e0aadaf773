/*
 * Starts the call misclassification table of a probe: its cells are appended after the existing
 * parameters, and each modelled cell's logit is set from expected call counts. start_counts builds
 * the model M from the start vector, so the intensity parameters must already be in place. It
 * weights each class by its level's call share and multiplies that by the class's density.
 * add_call_table turns these counts into logits against each row's diagonal, frees those cells and
 * copies them into the reference.
 */
#include "fit/calls_measurement.h"

#include <cmath>
#include <vector>

#include "fit/class_models.h"

namespace quillmark {

namespace {

// The expected counts of the calls by group, row and call level under the posteriors of
// the classes at the start, in the model M.
template <MeasurementModel M>
void start_counts(const PARA& para, const std::vector<double>& start, const DATA& data,
                  const std::vector<int>& subjects, double (&n)[2][CallTableLayout::kLevels][CallTableLayout::kLevels]) {
  constexpr int L = CallTableLayout::kLevels;
  M model(data, para, subjects);
  model.update(start.data());
  const int C = model.num_classes();
  const int N = static_cast<int>(subjects.size());
  // The shares of the calls as the class probabilities, spread evenly over the classes of
  // one level.
  double share[L] = {};
  int classes_of_level[L] = {};
  for (const int i : subjects)
    if (const int j = call_level(data, i); j >= 0) share[j] += 1.0;
  for (int c = 0; c < C; ++c) ++classes_of_level[model.design_k(c)];
  std::vector<double> w(static_cast<std::size_t>(C));
  for (int c = 0; c < C; ++c) {
    const int k = model.design_k(c);
    // Each class gets its level's share plus the pseudo-count, split evenly over that level's
    // classes: 30 subjects called 1 with two level-1 classes give each (30 + kCallPseudoCount) /
    // 2. The weights are normalised per subject through `sum`.
    w[c] = (share[k] + kCallPseudoCount) / classes_of_level[k];
  }
  std::vector<double> r(static_cast<std::size_t>(C));
  for (int a = 0; a < N; ++a) {
    const int i = subjects[a];
    const int j = call_level(data, i);
    if (j < 0) continue;
    double sum = 0.0;
    for (int c = 0; c < C; ++c) sum += (r[c] = w[c] * model.density(a, c));
    // A subject whose weighted densities sum to zero or a non-finite value adds nothing, so no
    // count is divided by zero.
    if (!(sum > 0.0) || !std::isfinite(sum)) continue;
    // The group is 0 unless differential measurement errors are set; then it is the disease
    // status, 0 or 1.
    const int g = data.disease_status[i] * para.differential_measurement_errors;
    for (int c = 0; c < C; ++c) n[g][model.design_k(c)][j] += r[c] / sum;
  }
}

}  // namespace

void add_call_table(PARA& para, std::vector<double>& start, std::vector<double>& reference,
                    const DATA& data, const std::vector<int>& excluded, bool snp) {
  constexpr int L = CallTableLayout::kLevels;
  CallTableLayout& table = para.call_table;
  table.enabled = true;
  table.start = para.num_params;
  table.groups = para.differential_measurement_errors + 1;
  table.level_observed.assign(L, 0);
  std::vector<int> subjects;
  for (int i = 0; i < data.num_subjects; ++i) {
    if (excluded[static_cast<std::size_t>(i)] == 1) continue;
    // Only statuses 0 and 1 pass, which keeps the group index within the table's two groups.
    if (data.disease_status[i] != 0 && data.disease_status[i] != 1) continue;
    subjects.push_back(i);
    if (const int j = call_level(data, i); j >= 0) table.level_observed[j] = 1;
  }
  para.num_params += table.size();
  start.resize(static_cast<std::size_t>(para.num_params), 0.0);

  // The rows the model has: the levels of its classes.
  std::vector<int> rows;
  if (snp) {
    for (const AlleleClass& cls : modelled_allele_classes(para)) rows.push_back(cls.k);
  } else {
    for (const int k : present_cn_classes(para)) rows.push_back(k);
  }
  std::vector<int> row_modelled(L, 0);
  for (const int k : rows) row_modelled[k] = 1;

  double n[2][L][L] = {};
  // With no subjects every count stays zero, so each cell starts at log(a / a) = 0, level with its
  // diagonal.
  if (!subjects.empty()) {
    if (snp) start_counts<AlleleClassMeasurement>(para, start, data, subjects, n);
    else start_counts<TotalClassMeasurement>(para, start, data, subjects, n);
  }
  for (int g = 0; g < table.groups; ++g)
    for (int k = 0; k < L; ++k) {
      if (row_modelled[k] == 0) continue;
      const double diagonal = n[g][k][k] + kCallPseudoCount;
      for (int j = 0; j < L; ++j) {
        // The diagonal is each row's reference, and call levels never seen get no free logit.
        if (j == k || !table.observed(j)) continue;
        const int p = table.cell(g, k, j);
        // For example, no level-k subject called j and 20 called k give log(a / (20 + a)) with a
        // the pseudo-count.
        start[p] = std::log((n[g][k][j] + kCallPseudoCount) / diagonal);
        para.free_params.push_back(p);
      }
    }
  reference.resize(static_cast<std::size_t>(para.num_params), 0.0);
  // Only the table's positions are copied, so the reference keeps its intensity entries.
  for (int p = table.start; p < para.num_params; ++p) reference[p] = start[p];
}

}  // namespace quillmark
