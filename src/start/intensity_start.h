#pragma once
// A start from the intensities alone: the calls say only how large each class is.
//
// Where miscalled subjects hold both the stated start and the robust start in one basin
// (the robust start keeps a call unless its intensity is 50-fold likelier elsewhere), a
// start that never looks at who was called what lies in another. The R intensities of the
// judged subjects are fitted by a one-dimensional normal mixture of the total classes 0, 1
// and 2, by measurement group, started from the quantiles that the called class shares
// mark (class k's centre at the middle of its band of the sorted intensities); every
// subject is then put in the class it most likely belongs to (SNP probes: never a
// heterozygous-looking one in the one-copy class), and the stated start is built from
// these classes.

#include <memory>
#include <vector>

#include "core/array_type.h"
#include "core/data.h"
#include "core/outcome.h"
#include "core/para.h"
#include "start/probe_selection.h"
#include "start/start.h"

namespace quillmark {

// Per subject the total class the intensity mixture gives it; a subject that cannot be
// judged (unknown status, non-finite intensity, a call above two copies on an SNP probe)
// keeps its call. `moved` counts the judged subjects whose class differs from their call.
struct MixtureCalls {
  std::vector<int> calls;
  int moved = 0;
};
MixtureCalls intensity_mixture_calls(const DATA& data, bool snp_probe,
                                     int differential_measurement_errors);

// The stated start (get_CN_initial or get_SNP_initial_Illumina) from the mixture's
// classes, laid out for `design`: its outcome is the stated start's for these classes.
StartResult get_intensity_initial(const std::shared_ptr<const RunDesign>& design,
                                  const DATA& data, double pfb, bool snp_probe,
                                  ArrayType array_type, int differential_measurement_errors,
                                  bool pooled_zero_window = false);

}  // namespace quillmark
