#pragma once
// Screens of one subject that the starts built from intensities share: whether its class
// can be judged from its intensities at all, and whether its B allele frequency looks
// heterozygous (two copies, AB).

#include <cmath>

#include "core/data.h"

namespace quillmark {

// B allele frequencies of a heterozygous-looking subject: above the first, up to the second.
constexpr double kHeterozygousBafLow = 0.25;
constexpr double kHeterozygousBafHigh = 0.75;

inline bool heterozygous_looking(double b) {
  return b > kHeterozygousBafLow && b <= kHeterozygousBafHigh;
}

// Subject i has a known status, a call and a finite R intensity; on an SNP probe also a
// call of at most two copies and a finite B allele frequency.
inline bool judged_by_intensity(const DATA& data, int i, bool snp_probe) {
  const int y = data.disease_status[i];
  const int call = data.called_cn[i];
  if ((y != 0 && y != 1) || call < 0 || !std::isfinite(data.intensity_r[i])) return false;
  if (snp_probe) return call <= 2 && std::isfinite(data.intensity_b[i]);
  return true;
}

}  // namespace quillmark
