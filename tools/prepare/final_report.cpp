/*
 * Reads a Final Report in one pass. Header lines are scanned for Num SNPs and Num Samples until
 * [Data]; the column-name line then locates the four needed columns, and each data row is trimmed
 * and passed to take. Rows are grouped by consecutive Sample ID. When a sample ends, its row count
 * is checked against Num SNPs, a sample that reappears later is refused, and Num Samples is
 * checked at the end.
 */
#include "prepare/final_report.h"

#include <charconv>
#include <unordered_set>
#include <vector>

#include "prepare/text_io.h"

namespace quillmark {

namespace {

// Every separator starts a new field, so empty fields are kept: "a,,b" gives "a", "" and "b", and
// n separators always give n+1 fields.
void split_at(std::string_view line, char separator, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(separator, start);
    if (at == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

// Strips spaces and double quotes at both ends, so quoted CSV fields match bare names; tabs are
// not stripped.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

}  // namespace

FinalReportCounts read_final_report(const std::string& path, const std::function<void(const FinalReportRow&)>& take) {
  LineReader in = open_input(path, std::size_t{1} << 20);
  FinalReportCounts counts;
  long probes_line = 0, samples_line = 0;
  std::string_view line;
  std::vector<std::string_view> fields;
  bool header = false, data = false;
  while (in.next_line(line)) {
    const std::string_view t = trimmed(line);
    if (t.empty()) continue;
    if (t.starts_with("[Header]")) {
      header = true;
      continue;
    }
    if (t.starts_with("[Data]")) {
      data = true;
      break;
    }
    // Any non-blank line before [Header] is an error. After it, lines with fewer than two fields
    // are skipped.
    if (!header) input_error(path, in.line_number(), "a Final Report starts with a line '[Header]'");
    // The separator is chosen per header line: a tab anywhere means tabs, otherwise commas.
    const char separator = t.find('\t') != std::string_view::npos ? '\t' : ',';
    split_at(t, separator, fields);
    if (fields.size() < 2) continue;
    const std::string_view key = trimmed(fields[0]);
    const std::string_view value = trimmed(fields[1]);
    long number = 0;
    // The value is numeric only when it is non-empty and parses to its end, so "12a" is not a
    // count; "-5" parses and is refused just below.
    const bool numeric = std::from_chars(value.data(), value.data() + value.size(), number).ptr == value.data() + value.size() &&
                         !value.empty();
    if (key == "Num SNPs" || key == "Num Samples") {
      if (!numeric || number < 0)
        input_error(path, in.line_number(), "'" + std::string(key) + "' must be a count, not '" + shown_value(value) + "'");
      // If a key is repeated, the later line replaces both the count and the line cited in
      // messages.
      if (key == "Num SNPs") counts.stated_probes = number, probes_line = in.line_number();
      else counts.stated_samples = number, samples_line = in.line_number();
    }
  }
  if (!data) input_error(path, in.line_number(), "the file ends before its '[Data]' section");

  // The column names.
  if (!next_nonblank(in, line)) input_error(path, in.line_number(), "the '[Data]' section has no line of column names");
  // The separator found on the column-name line applies to every data row.
  const char separator = line.find('\t') != std::string_view::npos ? '\t' : ',';
  split_at(line, separator, fields);
  int sample = -1, probe = -1, lrr = -1, baf = -1;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string_view name = trimmed(fields[c]);
    const int column = static_cast<int>(c);
    // If a name appears twice, the later column is used.
    if (name == "Sample ID") sample = column;
    else if (name == "SNP Name") probe = column;
    else if (name == "Log R Ratio") lrr = column;
    else if (name == "B Allele Freq") baf = column;
  }
  const long names_line = in.line_number();
  for (const auto& [column, name] : {std::pair{sample, "Sample ID"}, std::pair{probe, "SNP Name"},
                                     std::pair{lrr, "Log R Ratio"}, std::pair{baf, "B Allele Freq"}})
    if (column < 0)
      input_error(path, names_line, std::string("the data have no column '") + name + "' (columns are separated by " +
                                        (separator == '\t' ? "tabs" : "commas") + ")");
  // For example, columns at 0, 1, 5 and 6 mean a row needs 7 fields.
  const std::size_t needed = static_cast<std::size_t>(std::max(std::max(sample, probe), std::max(lrr, baf))) + 1;

  std::unordered_set<std::string> finished;  // samples whose rows have ended
  std::string current;
  long current_rows = 0, current_first = 0;
  // Checks the row count of the sample that is ending and reports it at the line that ended it.
  auto end_sample = [&](long next_line) {
    if (current.empty()) return;
    if (counts.stated_probes >= 0 && current_rows != counts.stated_probes)
      input_error(path, next_line, "sample '" + shown_value(current) + "' has " + std::to_string(current_rows) +
                                       " rows (from line " + std::to_string(current_first) + ") where the header states Num SNPs " +
                                       std::to_string(counts.stated_probes) + " (line " + std::to_string(probes_line) + ")");
    finished.insert(current);
  };
  while (in.next_line(line)) {
    // A line of only spaces, tabs and commas counts as blank.
    if (line.find_first_not_of(" \t,") == std::string_view::npos) continue;
    split_at(line, separator, fields);
    // The message names the first column, in the order Sample ID, SNP Name, Log R Ratio, B Allele
    // Freq, whose index the row does not reach.
    if (fields.size() < needed)
      input_error(path, in.line_number(), "the row holds " + std::to_string(fields.size()) + " fields where column '" +
                                              std::string(fields.size() <= static_cast<std::size_t>(sample) ? "Sample ID"
                                                          : fields.size() <= static_cast<std::size_t>(probe) ? "SNP Name"
                                                          : fields.size() <= static_cast<std::size_t>(lrr) ? "Log R Ratio"
                                                                                                          : "B Allele Freq") +
                                              "' needs " + std::to_string(needed));
    // The row's fields are views into the line just read, not copies.
    FinalReportRow row;
    row.sample = trimmed(fields[static_cast<std::size_t>(sample)]);
    row.probe = trimmed(fields[static_cast<std::size_t>(probe)]);
    row.lrr = trimmed(fields[static_cast<std::size_t>(lrr)]);
    row.baf = trimmed(fields[static_cast<std::size_t>(baf)]);
    row.line = in.line_number();
    if (row.sample.empty()) input_error(path, row.line, "the row has no Sample ID");
    if (row.probe.empty()) input_error(path, row.line, "the row has no SNP Name");
    if (row.sample != current) {
      end_sample(row.line);
      current.assign(row.sample);
      // current is assigned before the check, so the message names the returning sample.
      if (finished.count(current))
        input_error(path, row.line, "the rows of sample '" + shown_value(current) +
                                        "' go on after other samples; a Final Report lists sample after sample");
      current_rows = 0;
      current_first = row.line;
      // A sample is counted each time a new run of its rows starts; a reappearance is refused
      // before it could be counted twice.
      ++counts.samples;
    }
    ++current_rows;
    ++counts.rows;
    take(row);
  }
  // The last sample ends after the last line read, so an error names the line after it.
  end_sample(in.line_number() + 1);
  // Num Samples is checked only when the header stated it.
  if (counts.stated_samples >= 0 && counts.samples != counts.stated_samples)
    input_error(path, samples_line, "the header states Num Samples " + std::to_string(counts.stated_samples) +
                                        " but the data hold " + std::to_string(counts.samples) + " samples");
  return counts;
}

}  // namespace quillmark
