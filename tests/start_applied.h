#pragma once
// The starts of start/start.h from the data's own calls, written where tests and
// benchmarks read them: the start vector into `start` (its first num_params entries),
// the layout into `para` (whose run design the start lays out for), and the selection
// over the first entries of data.excluded, where the fits read it. The calls are left as
// they were given.

#include <algorithm>

#include "start/start.h"

namespace quillmark {

// Writes `started` into the caller's vector, layout and data; returns its outcome.
inline Outcome apply_start(StartResult started, double* start, PARA& para, DATA& data) {
  std::copy(started.start.begin(), started.start.end(), start);
  std::vector<int>& excluded = started.selection.excluded;
  if (data.excluded.size() < excluded.size()) data.excluded.resize(excluded.size());
  std::copy(excluded.begin(), excluded.end(), data.excluded.begin());
  para = std::move(started.layout);
  return started.outcome;
}

inline Outcome get_CN_initial(double* start, PARA& para, DATA& data, double pfb,
                              ArrayType array_type, int differential_measurement_errors) {
  return apply_start(get_CN_initial(para.run_design, data, data.called_cn, pfb, array_type,
                                    differential_measurement_errors),
                     start, para, data);
}

inline Outcome get_SNP_initial_Illumina(double* start, PARA& para, DATA& data, double pfb,
                                        ArrayType array_type, int differential_measurement_errors) {
  return apply_start(get_SNP_initial_Illumina(para.run_design, data, data.called_cn, pfb,
                                              array_type, differential_measurement_errors),
                     start, para, data);
}

}  // namespace quillmark
