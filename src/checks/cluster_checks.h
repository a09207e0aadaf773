#pragma once
// Cluster-mean plausibility of a parameter vector: the order of the class means, their
// overlap, the zero-copy level and the within-class spread, judged against the limits
// of checks/plausibility.h.

#include "checks/plausibility.h"
#include "core/para.h"

namespace quillmark {

// True when the cluster means of a CN parameter vector are plausible. The caller names
// the outcome of a rejection by its step (a start, an accepted fit, a guarded step).
bool cluster_means_plausible_CN(const double* vector, const PARA& para);
// True when the cluster means of a SNP parameter vector are plausible.
bool cluster_means_plausible_SNP(const double* vector, const PARA& para);

}  // namespace quillmark
