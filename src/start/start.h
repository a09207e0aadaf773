#pragma once
// Starting values: per probe, the latent classes of the model, the selection and
// cleaning of subjects, the layout of the parameter vector and its start values.

#include <vector>

#include "core/data.h"
#include "core/outcome.h"
#include "core/para.h"
#include "checks/cluster_checks.h"
#include "start/probe_selection.h"

// CN probe from `calls` (one per subject of `data`): caps them at 2 in `selection`, keeps
// classes with >= 3 controls and >= 3 cases, lays out the vector, fills `start` and
// `selection`. Returns kOk, or kStartClusterCheck when the cluster check rejects the start
// or it cannot be computed (input outside the data model, a class of equal intensities).
Outcome get_CN_initial(double* start, PARA& para, const DATA& data, const std::vector<int>& calls,
                       double pfb, ArrayType array_type, int differential_measurement_errors,
                       ProbeSelection& selection);

// SNP probe from `calls`: cleans subjects (reassigning calls in `selection`), assigns
// allele-specific classes, lays out the vector, fills `start` and `selection`, and screens
// the probe. Returns kOk, or the start-stage outcome of the first screen that turns the
// probe down (kStartInvalidInput also for a vector longer than kMaxParams).
Outcome get_SNP_initial_Illumina(double* start, PARA& para, const DATA& data,
                                 const std::vector<int>& calls, double pfb, ArrayType array_type,
                                 int differential_measurement_errors, ProbeSelection& selection);
