#pragma once
// The fitted clusters of every analysed probe, written on request (--clusters) to
// RESULT_FILE.clusters.tsv for the cluster plots of quillmark-plot: tab-separated, one header
// line, then one row per probe, measurement group and class:
//   ID GROUP CLASS R_MEAN R_SD B_MEAN B_SD
// GROUP is "all", or "controls" and "cases" with differential measurement errors. CLASS is the
// copy number at CN probes ("0", "1", "2") and the allele-specific class at SNP probes
// ("-" for no copy, "A", "B", "AA", "AB", "BB"). Standard deviations are exp(log-variance / 2);
// B fields are NA at CN probes. Probes left NA have no rows.

#include <string>
#include <vector>

#include "core/para.h"

namespace quillmark {

struct FittedCluster {
  int group = 0;       // measurement group: 0, or the disease status with differential errors
  std::string label;   // the class, as CLASS writes it
  double r_mean = 0.0;
  double r_sd = 0.0;
  bool has_b = false;  // SNP probes
  double b_mean = 0.0;
  double b_sd = 0.0;
};

// The clusters of the modelled classes in the fitted vector `fitted` laid out by `para`.
std::vector<FittedCluster> fitted_clusters(const PARA& para, const double* fitted, bool snp);

// With differential measurement errors (two measurement groups): the two-sided p-value of
// the difference between the cases' and the controls' log R ratio means of the reference
// class (two copies), z = difference / sqrt(se_cases^2 + se_controls^2) from the fit's
// standard errors `std_errors`. About 1 % of probes fall below 0.01 where the groups are
// measured alike; NaN without two groups or where a standard error is not finite.
double case_shift_p(const PARA& para, const double* fitted, const double* std_errors);

// The name of the cluster table of the run whose results file is `result_file`.
std::string cluster_table_name(const std::string& result_file);

// The header line, with its line break.
std::string cluster_table_header();

// The rows of probe `id`, each with its line break; `differential`: groups are statuses.
std::string cluster_table_rows(const std::string& id, const std::vector<FittedCluster>& clusters,
                               bool differential);

// Before --resume continues the cluster table `clusters_path` of an interrupted run, keeps
// its header and the rows of the probes whose lines the results file `results_path` holds
// (already cut back to whole lines), and drops the rest: rows of a probe cut short, a line
// cut short. A probe's rows are written before its results line, so every probe the
// results file holds has all its rows. Stops the run (kill_Quillmark) when it cannot.
void keep_cluster_rows_of_written_probes(const std::string& clusters_path,
                                         const std::string& results_path);

}  // namespace quillmark
