#pragma once
// The extended results table RESULT_FILE.tsv: tab-separated, one header line, one row per
// probe in the order of the results file, in the column conventions of PLINK 2 and
// REGENIE:
//   CHROM POS ID PFB N_CASES N_CONTROLS
//   BETA SE OR OR_L95 OR_U95        (one tested term; with several, each name carries
//                                    the term: BETA_K SE_K OR_K OR_L95_K OR_U95_K BETA_L ...)
//   CHISQ DF P LOG10P OUTCOME PATH ITER LOGLIK RESCUE_OUTCOME
//   N_MISSING N_UNMODELLED N_CLEANED  (subjects left out of the probe, by reason)
//   N_CALLED_0 N_CALLED_1 N_CALLED_GE3  (subjects called 0, 1 and 3 or more copies)
//   CALLS_BETA CALLS_SE CALLS_P  (the calls-only test, wald/calls_test.h)
//   CASE_SHIFT_P  (cases' and controls' two-copy clusters, with differential errors)
// PATH names the route to the reported result and is NA on NA rows.
// Missing fields are "NA". The header depends on the run's model only. A write failure
// stops the run with "\nError: Cannot write to results table '%s'.\n" (kill_Quillmark).

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/para.h"
#include "driver/pipeline/probe.h"
#include "driver/input/readers.h"

namespace quillmark {

struct ResultsTable {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file;
  std::string path;
  std::vector<std::string> tested_terms;  // the run's tested coefficients, in vector order
};

// The tested coefficients of the run's disease model ("K", "L", "K:age", ...).
std::vector<std::string> tested_terms(const PARA& para);

// The header line (without its line break) for `terms`.
std::string results_table_header(const std::vector<std::string>& terms);

// The row (without its line break) of one probe.
std::string results_table_row(const std::vector<std::string>& terms, const ProbeInfo& info,
                              const ProbeResult& result);

// Creates the table and writes its header; stops the run with
// "\nError: Results table '%s' cannot be created.\n" when it cannot.
void create_results_table(ResultsTable& table, const std::string& path,
                          const std::vector<std::string>& terms);

// Opens the table of an interrupted run for appending rows after those it holds.
void append_to_results_table(ResultsTable& table, const std::string& path,
                             const std::vector<std::string>& terms);
// What the row of a probe begins with: its CHROM, POS, ID and PFB fields and a tab.
std::string results_table_line_start(const ProbeInfo& info);
// What is wrong with `rest`, the part of a table row after its start
// (results_table_line_start), or empty when it is whole: the header's number of fields
// for `terms`, and a CHISQ, DF and LOG10P that agree (or NA for all three).
std::string table_row_rest_problem(std::string_view rest, const std::vector<std::string>& terms);
// Writes the probe's row, flushed so that a run stopped between probes leaves whole rows.
void write_table_row(ResultsTable& table, const ProbeInfo& info, const ProbeResult& result);

// Closes the table, checking that everything reached it.
void close_results_table(ResultsTable& table);

// -log10 of the probe's p-value, from its statistic on the log scale; NaN for an NA probe.
double probe_minus_log10_p(const ProbeResult& result);

}  // namespace quillmark
