/*
 * Turns a fitted parameter vector into per-class cluster summaries (means, and standard deviations
 * from log-variances) by indexing it through ParamLayout, and formats them as tab-separated rows
 * of the cluster table. case_shift_p tests the difference between the two measurement groups'
 * reference-class means. When a run is resumed, keep_cluster_rows_of_written_probes reads the
 * results file for the probe names it holds, copies the matching whole rows into a sibling ".kept"
 * file and renames that file over the table.
 */
#include "driver/output/cluster_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "core/layout.h"
#include "driver/input/program_input.h"
#include "io/tokens.h"
#include "driver/output/results.h"
#include "driver/stop.h"
#include "numeric/chi_square_tail.h"

namespace quillmark {

namespace {

// Allele-specific class (k copies, l of them B) as a genotype.
std::string allele_class_label(int k, int l) {
  // With k copies and l of them B: (2, 1) gives "AB", and (3, 3) gives "BBB".
  if (k == 0) return "-";
  return std::string(static_cast<std::size_t>(k - l), 'A') + std::string(static_cast<std::size_t>(l), 'B');
}

std::string number(double value) {
  char text[32];
  // Six significant digits: 0.123456789 is written as "0.123457".
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

std::vector<FittedCluster> fitted_clusters(const PARA& para, const double* fitted, bool snp) {
  const ParamLayout layout(para);
  const int groups = para.differential_measurement_errors ? 2 : 1;
  std::vector<FittedCluster> clusters;
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < para.num_cn_classes; ++k) {
      // A class that is absent from the model gets no row in either group.
      if (!para.cn_class_present[static_cast<std::size_t>(k)]) continue;
      if (!snp) {
        FittedCluster c;
        c.group = g;
        c.label = std::to_string(k);
        c.r_mean = fitted[layout.r_mean(g, k)];
        // sd = exp(logvar / 2): a log-variance of 0 gives 1, and -2 gives about 0.368.
        c.r_sd = std::exp(0.5 * fitted[layout.r_logvar(g, k)]);
        clusters.push_back(c);
        continue;
      }
      for (int l = 0; l <= k; ++l) {
        // The R cluster comes from r_class(k, l) and the B cluster from allele class `a`. Pairs
        // with no valid, present allele class are skipped entirely.
        const int a = para.allele_class_index[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
        if (a < 0 || a >= para.num_allele_classes ||
            !para.allele_class_present[static_cast<std::size_t>(a)])
          continue;
        FittedCluster c;
        c.group = g;
        c.label = allele_class_label(k, l);
        const int s = layout.r_class(k, l);
        c.r_mean = fitted[layout.r_mean(g, s)];
        c.r_sd = std::exp(0.5 * fitted[layout.r_logvar(g, s)]);
        c.has_b = true;
        c.b_mean = fitted[layout.b_mean(g, a)];
        c.b_sd = std::exp(0.5 * fitted[layout.b_logvar(g, a)]);
        clusters.push_back(c);
      }
    }
  }
  return clusters;
}

double case_shift_p(const PARA& para, const double* fitted, const double* std_errors) {
  if (para.differential_measurement_errors == 0) return std::nan("");
  const ParamLayout layout(para);
  const int k = para.ref_cn_class;
  // On 'A' arrays of SNP probes the log R ratio has a cluster per allele class: the
  // heterozygous one of two copies, or the class itself where it has no allele.
  const int s = layout.r_class(k, k / 2);
  const int controls = layout.r_mean(layout.group(0), s);
  const int cases = layout.r_mean(layout.group(1), s);
  const double se = std::hypot(std_errors[controls], std_errors[cases]);
  // A standard error that is NaN, infinite or zero yields NaN rather than a division.
  if (!std::isfinite(se) || !(se > 0.0)) return std::nan("");
  const double z = (fitted[cases] - fitted[controls]) / se;
  // With one degree of freedom, the chi-square tail of z² is the two-sided normal p: z = 1.96
  // gives z² ≈ 3.84 and p ≈ 0.05.
  return chi_square_tail(z * z, 1).p;
}

std::string cluster_table_name(const std::string& result_file) {
  return result_file + ".clusters.tsv";
}

std::string cluster_table_header() { return "ID\tGROUP\tCLASS\tR_MEAN\tR_SD\tB_MEAN\tB_SD\n"; }

std::string cluster_table_rows(const std::string& id, const std::vector<FittedCluster>& clusters,
                               bool differential) {
  std::string rows;
  for (const FittedCluster& c : clusters) {
    // Group 1 is written as "cases" and any other group as "controls"; CN clusters fill both B
    // fields with NA.
    rows += id + "\t" + (differential ? (c.group == 1 ? "cases" : "controls") : "all") + "\t" +
            c.label + "\t" + number(c.r_mean) + "\t" + number(c.r_sd) + "\t" +
            (c.has_b ? number(c.b_mean) + "\t" + number(c.b_sd) : std::string("NA\tNA")) + "\n";
  }
  return rows;
}

void keep_cluster_rows_of_written_probes(const std::string& clusters_path,
                                         const std::string& results_path) {
  const auto stop = [](const std::string& path) {
    std::printf("\nError: Cannot resume the cluster table '%s'.\n", path.c_str());
    kill_Quillmark();
  };
  // The probe name is the third field of a results line.
  std::unordered_set<std::string> written;
  LineReader results(kProgramInput);
  if (!results.open(results_path)) stop(clusters_path);
  std::string_view line;
  // The results file's header lines are skipped by count, not by content.
  for (std::size_t h = 0; h < results_header_lines().size(); ++h) results.next_line(line);
  while (results.next_line(line)) {
    const std::vector<std::string_view> tokens = split_tokens(line);
    // A line with fewer than three tokens adds no name.
    if (tokens.size() >= 3) written.emplace(tokens[2]);
  }

  LineReader clusters(kProgramInput);
  if (!clusters.open(clusters_path)) stop(clusters_path);
  const std::string kept_path = clusters_path + ".kept";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> kept(std::fopen(kept_path.c_str(), "w"),
                                                       &std::fclose);
  if (!kept) stop(clusters_path);
  // The header is written anew, and the table's own first line is only read past.
  bool ok = std::fputs(cluster_table_header().c_str(), kept.get()) != EOF;
  if (clusters.next_line(line)) {  // the header
    while (ok && clusters.next_line(line)) {
      const std::size_t tab = line.find('\t');
      // A line cut short lacks its last field; its probe's results line is missing too.
      if (tab == std::string_view::npos || !written.contains(std::string(line.substr(0, tab))) ||
          std::count(line.begin(), line.end(), '\t') != 6)
        continue;
      ok = std::fwrite(line.data(), 1, line.size(), kept.get()) == line.size() &&
           std::fputc('\n', kept.get()) != EOF;
    }
  }
  // release() hands the stream to fclose, so the deleter does not close it again. The table is
  // replaced only after every write and the close have succeeded; on failure the partial ".kept"
  // file is removed.
  if (!ok || std::fclose(kept.release()) != 0 ||
      std::rename(kept_path.c_str(), clusters_path.c_str()) != 0) {
    std::remove(kept_path.c_str());
    stop(clusters_path);
  }
}

}  // namespace quillmark
