// A start from a fitted maximum with the spreads of its smaller classes widened.

#include "start/widened_start.h"

#include <algorithm>
#include <cmath>

#include "core/layout.h"

namespace quillmark {

namespace {
bool is_free(const PARA& para, int position) {
  return std::binary_search(para.free_params.begin(), para.free_params.end(), position);
}
}  // namespace

std::vector<double> widened_start(const PARA& para, const std::vector<double>& fitted,
                                  double widening) {
  if (static_cast<int>(fitted.size()) != para.num_params) return {};
  const ParamLayout layout(para);
  std::vector<double> start = fitted;

  // Frequencies p_k of the present classes but the reference one, as the fits report
  // them, back to the log-ratios alpha_k = log(p_k / p_ref) they were fitted as.
  const bool has_frequencies = para.r_mean_start > para.freq_start;
  if (has_frequencies) {
    double reference = 1.0;
    for (int k = 0; k < para.num_cn_classes; ++k)
      if (k != para.ref_cn_class && para.cn_class_present[static_cast<std::size_t>(k)] != 0)
        reference -= fitted[static_cast<std::size_t>(layout.frequency(k))];
    for (int k = 0; k < para.num_cn_classes; ++k) {
      if (k == para.ref_cn_class || para.cn_class_present[static_cast<std::size_t>(k)] == 0)
        continue;
      const auto at = static_cast<std::size_t>(layout.frequency(k));
      start[at] = std::log(fitted[at] / reference);
    }
    if (para.num_allele_classes > 0) {
      const auto at = static_cast<std::size_t>(layout.b_allele_logit());
      start[at] = std::log(fitted[at] / (1.0 - fitted[at]));
    }
    for (int u = para.freq_start; u < para.r_mean_start; ++u)
      if (!std::isfinite(start[static_cast<std::size_t>(u)]) && is_free(para, u)) return {};
  }

  const int groups = para.differential_measurement_errors != 0 ? 2 : 1;
  const auto widen = [&](int position) {
    if (is_free(para, position)) start[static_cast<std::size_t>(position)] += widening;
  };
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < para.num_cn_classes; ++k) {
      if (k == para.ref_cn_class || para.cn_class_present[static_cast<std::size_t>(k)] == 0)
        continue;
      // Class k's R cluster, or on 'A' arrays of an SNP probe one per allele-specific
      // class; the B clusters of its allele-specific classes.
      if (!layout.r_by_allele_class()) widen(layout.r_logvar(g, k));
      for (int l = 0; l <= k && para.num_allele_classes > 0; ++l) {
        const int a = para.allele_class_index[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
        if (a < 0 || a >= para.num_allele_classes ||
            para.allele_class_present[static_cast<std::size_t>(a)] == 0)
          continue;
        if (layout.r_by_allele_class()) widen(layout.r_logvar(g, layout.r_class(k, l)));
        widen(layout.b_logvar(g, a));
      }
    }
  }
  return start;
}

}  // namespace quillmark
