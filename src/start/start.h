#pragma once
// Starting values: per probe, the latent classes of the model, the selection and
// cleaning of subjects, the layout of the parameter vector and its start values.

#include <memory>
#include <vector>

#include "core/data.h"
#include "core/outcome.h"
#include "core/para.h"
#include "checks/cluster_checks.h"
#include "start/probe_selection.h"

namespace quillmark {

// What a start gives one probe, by value: its outcome, the layout of the parameter vector
// (the run's design with the probe's classes and free parameters), the start vector and
// what the acceptance tests judge a fit from it against (both `layout.num_params` entries,
// or empty when the start stopped before filling them), and the subjects it selected.
struct StartResult {
  Outcome outcome = Outcome::kOk;
  PARA layout;
  std::vector<double> start;
  std::vector<double> reference;  // the start itself, but for the robust start's R means
  ProbeSelection selection;
  bool ok() const { return outcome == Outcome::kOk; }
};

// CN probe from `calls` (one per subject of `data`): caps them at 2 in the selection, keeps
// classes with >= 3 controls and >= 3 cases, lays out the vector for `design`, fills the
// start and the selection. Outcome kOk, or kStartClusterCheck when the cluster check
// rejects the start or it cannot be computed (input outside the data model, a class of
// equal intensities).
StartResult get_CN_initial(const std::shared_ptr<const RunDesign>& design, const DATA& data,
                           const std::vector<int>& calls, double pfb, ArrayType array_type,
                           int differential_measurement_errors);

// SNP probe from `calls`: cleans subjects (reassigning calls in the selection), assigns
// allele-specific classes, lays out the vector for `design`, fills the start and the
// selection, and screens the probe. Outcome kOk, or the start-stage outcome of the first
// screen that turns the probe down. `pooled_zero_window`: the cleaning's zero-copy window
// from both statuses' called zero copies together (clean_SNP_subjects).
StartResult get_SNP_initial_Illumina(const std::shared_ptr<const RunDesign>& design,
                                     const DATA& data, const std::vector<int>& calls, double pfb,
                                     ArrayType array_type, int differential_measurement_errors,
                                     bool pooled_zero_window = false);

}  // namespace quillmark
