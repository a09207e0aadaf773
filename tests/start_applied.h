#pragma once
// The starts of start/start.h from the data's own calls, with the start's selection put
// where the fits read it (data.excluded): how tests and benchmarks set a probe up for a
// fit. The calls are left as they were given.

#include "start/start.h"

inline Outcome get_CN_initial(double* start, PARA& para, DATA& data, double pfb,
                              ArrayType array_type, int differential_measurement_errors) {
  ProbeSelection selection;
  const Outcome outcome = get_CN_initial(start, para, data, data.called_cn, pfb, array_type,
                                         differential_measurement_errors, selection);
  selection.apply_to(data.excluded);
  return outcome;
}

inline Outcome get_SNP_initial_Illumina(double* start, PARA& para, DATA& data, double pfb,
                                        ArrayType array_type, int differential_measurement_errors) {
  ProbeSelection selection;
  const Outcome outcome = get_SNP_initial_Illumina(
      start, para, data, data.called_cn, pfb, array_type, differential_measurement_errors, selection);
  selection.apply_to(data.excluded);
  return outcome;
}
