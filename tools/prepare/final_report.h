// GenomeStudio Final Reports: a "[Header]" section of "key<sep>value" lines, then
// "[Data]", a line of column names and one row per sample and probe, sample after
// sample, tab- or comma-separated, plain or gzip.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillmark {

// One data row of a Final Report.
struct FinalReportRow {
  std::string_view sample;  // Sample ID
  std::string_view probe;   // SNP Name
  std::string_view lrr;     // Log R Ratio, as written
  std::string_view baf;     // B Allele Freq, as written
  long line = 0;
};

// What the header stated and the data held.
struct FinalReportCounts {
  long stated_probes = -1;   // "Num SNPs" (-1: not stated)
  long stated_samples = -1;  // "Num Samples" (-1: not stated)
  long samples = 0;
  long rows = 0;
};

// Reads a Final Report, passing every data row to take in file order. The columns are
// found by name in any order. Throws InputError (file and line) for a missing section or
// column, a row with too few fields, a sample whose rows do not stand together, and a
// header whose "Num Samples" or "Num SNPs" disagrees with the data.
FinalReportCounts read_final_report(const std::string& path, const std::function<void(const FinalReportRow&)>& take);

}  // namespace quillmark
