/*
 * Writes the fixed-width results file and checks the lines of an earlier run for --resume.
 * results_line_start and results_line_rest_problem split a line where write_probe_line's formats
 * put the boundary, so resumed lines are compared with exactly what the writer prints. tail_agrees
 * recomputes the chi-square tail of a printed statistic to confirm its p-value. A ResultsFile is
 * opened by create_results_file or append_to_results_file, written through write_probe_line, and
 * ended by close_results_file.
 */
#include "driver/output/results.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "io/tokens.h"
#include "driver/stop.h"
#include "numeric/chi_square_tail.h"

namespace quillmark {

namespace {

[[noreturn]] void write_failed(const ResultsFile& results) {
  std::printf("\nError: Cannot write to results file '%s'.\n", results.path.c_str());
  kill_Quillmark();
}

// fprintf reports failure by a negative count, and ferror also catches an error left on the stream
// by an earlier write.
void check_write(ResultsFile& results, int written) {
  if (written < 0 || std::ferror(results.file.get())) write_failed(results);
}

}  // namespace

const std::vector<std::string>& results_header_lines() {
  // Built once on first call and returned by reference, so writing and checking use the same text.
  static const std::vector<std::string> lines = {
      "Chr   Position     CN/SNP-id      pfb   Test-Stat   p-Value ",
      "---  ---------  ---------------  -----  ---------  ---------"};
  return lines;
}

std::string results_line_start(const ProbeInfo& info) {
  // This first call only measures: snprintf with a null buffer returns the length the text needs.
  const int length = std::snprintf(nullptr, 0, "%3d  %9d  %-15s  %5.3lf  ", info.chromosome,
                                   info.position, info.name.c_str(), info.pfb);
  // One extra byte holds the terminator snprintf writes, which pop_back removes afterwards.
  std::string start(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(start.data(), start.size(), "%3d  %9d  %-15s  %5.3lf  ", info.chromosome,
                info.position, info.name.c_str(), info.pfb);
  start.pop_back();
  return start;
}

bool tail_agrees(double statistic, int degrees_of_freedom, double minus_log10_p, double slack) {
  // !(statistic >= 0.0) also rejects a NaN statistic.
  if (degrees_of_freedom < 1 || !(statistic >= 0.0) || std::isnan(minus_log10_p)) return false;
  // The statistic as printed stands for any value within half its last digit; the tail
  // falls as the statistic grows.
  const double low = std::max(0.0, statistic - 0.00005);
  const double high = statistic + 0.00005;
  const double least = chi_square_tail(low, degrees_of_freedom).minus_log10_p();
  const double most = chi_square_tail(high, degrees_of_freedom).minus_log10_p();
  // A relative slack on p becomes an additive margin on -log10 p; slack 0.01 gives about 0.0043.
  const double margin = std::log10(1.0 + slack);
  // least comes from the smaller statistic, whose tail is larger, so it is the smallest -log10 p
  // the printed statistic allows.
  return minus_log10_p >= least - margin && minus_log10_p <= most + margin;
}

std::string results_line_rest_problem(std::string_view rest, int degrees_of_freedom) {
  // These are the exact blanks write_probe_line prints after the start of an NA line.
  if (rest == "   NA        NA    ") return "";
  const std::vector<std::string_view> tokens = split_tokens(rest);
  double statistic = 0.0;
  double p = 0.0;
  if (tokens.size() != 2 || !parse_double(tokens[0], statistic) || !parse_double(tokens[1], p) ||
      !std::isfinite(statistic) || !std::isfinite(p))
    return "it holds neither a statistic and a p-value nor NA";
  char text[96];
  // Prints the parsed values back in write_probe_line's formats, so any other spacing or digit
  // count in rest makes the comparison differ.
  std::snprintf(text, sizeof text, "%9.4lf  %.2e", statistic, p);
  if (rest != text) return "its statistic and p-value are not in the results file's formats";
  // The p-value is written with three significant digits: half a unit of the last, and
  // as much again for the tail's own digits.
  const bool agrees =
      p == 0.0 ? statistic >= 0.0 &&
                     chi_square_tail(statistic + 0.00005, degrees_of_freedom).minus_log10_p() > 300.0
               : tail_agrees(statistic, degrees_of_freedom, -std::log10(p), 0.01);
  if (!agrees) {
    return "its p-value is not the one its statistic gives on " +
           std::to_string(degrees_of_freedom) + " degree" + (degrees_of_freedom == 1 ? "" : "s") +
           " of freedom";
  }
  return "";
}

void check_results_path(const std::string& path, const std::vector<std::string>& input_files) {
  for (const std::string& input : input_files) {
    std::error_code unknown;
    // With the error_code overload, a failure such as a results file that does not yet exist
    // returns false and counts as a different file.
    if (std::filesystem::equivalent(path, input, unknown)) {
      std::printf("\nError: Results file '%s' would overwrite the input file '%s'.\n", path.c_str(),
                  input.c_str());
      kill_Quillmark();
    }
  }
}

void create_results_file(ResultsFile& results, const std::string& path,
                         const std::vector<std::string>& input_files) {
  results.path = path;
  check_results_path(path, input_files);
  // check_results_path runs first because opening with "w" truncates an existing file.
  results.file.reset(std::fopen(path.c_str(), "w"));
  if (!results.file) {
    std::printf("\nError: Results file '%s' cannot be created.\n", path.c_str());
    kill_Quillmark();
  }
  for (const std::string& header : results_header_lines())
    check_write(results, std::fprintf(results.file.get(), "%s\n", header.c_str()));
}

void append_to_results_file(ResultsFile& results, const std::string& path) {
  results.path = path;
  // Append mode adds lines after those prepare_resume kept and writes no header.
  results.file.reset(std::fopen(path.c_str(), "a"));
  if (!results.file) {
    std::printf("\nError: Results file '%s' cannot be created.\n", path.c_str());
    kill_Quillmark();
  }
}

void write_probe_line(ResultsFile& results, const ProbeInfo& info, const ProbeResult& result) {
  int written = 0;
  if (result.outcome == Outcome::kOk) {
    written =
        std::fprintf(results.file.get(), "%3d  %9d  %-15s  %5.3lf  %9.4lf  %.2e\n", info.chromosome,
                     info.position, info.name.c_str(), info.pfb, result.statistic, result.p_value);
  } else {
    written = std::fprintf(results.file.get(), "%3d  %9d  %-15s  %5.3lf     NA        NA    \n",
                           info.chromosome, info.position, info.name.c_str(), info.pfb);
  }
  check_write(results, written);
  // The flush moves the line out of the stdio buffer, which a stopped process would lose.
  if (std::fflush(results.file.get()) != 0) write_failed(results);
}

void close_results_file(ResultsFile& results) {
  // release keeps Closer from closing the stream a second time, and ferror is read first because a
  // closed stream cannot be queried.
  std::FILE* file = results.file.release();
  const bool had_error = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || had_error) write_failed(results);
}

}  // namespace quillmark
