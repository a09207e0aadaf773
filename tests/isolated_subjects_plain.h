#pragma once
// Step 2 of the SNP cleaning by comparing every pair of subjects: the reference that the
// grid version (flag_isolated_subjects, start/snp_cleaning.h) is tested and benchmarked
// against.

#include <vector>

#include "start/snp_cleaning.h"

namespace quillmark {

inline void flag_isolated_subjects_plain(const DATA& data, std::vector<int>& excluded) {
  const int n = data.num_subjects;
  for (int i = 0; i < n; ++i) {
    if (excluded[i] == 1) continue;
    double nearest = 100.0;  // farther than any neighbour that keeps a subject
    for (int j = 0; j < n; ++j) {
      if (j == i || excluded[j] == 1) continue;
      const double d = neighbour_distance(data, i, j);
      if (d < nearest) nearest = d;
    }
    excluded[i] = nearest <= kNeighbourRadius ? 0 : 1;
  }
}

}  // namespace quillmark
