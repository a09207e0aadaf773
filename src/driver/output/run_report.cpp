/*
 * Writes what a run leaves beside its results file: the log and its header, the extended results
 * table, the optional cluster table, progress on standard error and the closing summary. A
 * RunReport is driven in order: open_log once the results file is named, start_probes to create or
 * reopen the tables and start the progress, count_earlier_probes for a resumed run, record once
 * per probe, then finish. Each recorded probe goes to the table, the cluster file, the RunSummary
 * and the progress; finish closes the files and prints the summary built from those counts. An
 * output path that is the same file as an input is refused: the log with a warning, the tables by
 * stopping the run.
 */
#include "driver/output/run_report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/output/console.h"
#include "driver/input/program_input.h"
#include "io/tokens.h"
#include "driver/output/output_files.h"
#include "numeric/chi_square_tail.h"
#include "driver/stop.h"

namespace quillmark {

namespace {

// Absolute, lexically normalised form of `path` for the log header; lexically_normal works on the
// text only, so no file needs to exist. Example: "out/../res" with working directory /work gives
// "/work/res". When std::filesystem::absolute reports an error, the path is returned as given.
std::string resolved(const std::string& path) {
  std::error_code unknown;
  const std::filesystem::path absolute = std::filesystem::absolute(path, unknown);
  return unknown ? path : absolute.lexically_normal().string();
}

// An argument that is not empty and holds no space, tab, newline, quote, backslash, dollar or
// backtick is logged as it is; any other is wrapped in single quotes, so the logged command line
// can be pasted into a POSIX shell. An empty argument becomes ''.
std::string quoted_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n'\"\\$`") == std::string::npos)
    return argument;
  std::string text = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's is logged as 'it'\''s'.
  for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The input file that `path` would overwrite, or "".
std::string overwritten_input(const std::string& path, const OPTION& option) {
  // Paths are compared by file identity, not by text, so "./a.txt" and "a.txt" match.
  for (const std::string* input : {&option.spec_file, &option.phenotype_file, &option.raw_intensity_dat_file,
                                   &option.raw_intensity_info_file, &option.called_cn_dat_file,
                                   &option.called_cn_info_file}) {
    std::error_code unknown;
    // The error_code overload does not throw. An output that does not exist yet is never
    // equivalent to an existing file, so it gives no match, and an input path naming no file gives
    // none either.
    if (std::filesystem::equivalent(path, *input, unknown)) return *input;
  }
  return "";
}

}  // namespace

std::string log_header(const std::vector<std::string>& arguments, const OPTION& option,
                       const ProgramOptions& program) {
  std::string command = "quillmark";
  for (const std::string& argument : arguments) command += " " + quoted_argument(argument);
  std::error_code unknown;
  // If the working directory cannot be read, the error code is set and the line is left empty
  // after its colon.
  const std::string cwd = std::filesystem::current_path(unknown).string();
  std::string header = "quillmark " + std::string(quillmark_version()) + " log\n";
  header += "command line: " + command + "\n";
  header += "working directory: " + cwd + "\n";
  const std::pair<const char*, const std::string*> paths[] = {
      {"specification file", &option.spec_file},
      {"phenotype file", &option.phenotype_file},
      {"raw-intensity data file", &option.raw_intensity_dat_file},
      {"raw-intensity information file", &option.raw_intensity_info_file},
      {"called-CN data file", &option.called_cn_dat_file},
      {"called-CN information file", &option.called_cn_info_file},
      {"results file", &option.result_file}};
  for (const auto& [what, path] : paths) header += std::string(what) + ": " + resolved(*path) + "\n";
  // The final RESULT_FILE.tsv name is logged even where start_probes writes the table under
  // another name until the run completes.
  header += "results table: " +
            (program.write_table ? resolved(option.result_file + ".tsv") : std::string("none (--no-tsv)")) +
            "\n";
  header += "log file: " + resolved(option.result_file + ".log") + "\n";
  header += "threads: " + std::to_string(program.threads) + "\n";
  return header + "\n";
}

RunReport::RunReport(const std::vector<std::string>& arguments, const ProgramOptions& program)
    : arguments_(arguments),
      program_(program),
      wall_start_(std::chrono::steady_clock::now()),
      cpu_start_(std::clock()) {}

RunReport::~RunReport() { close_console_log(); }

void RunReport::open_log(const OPTION& option, bool append) {
  const std::string path = option.result_file + ".log";
  const std::string input = overwritten_input(path, option);
  if (!input.empty()) {
    std::fprintf(stderr, "Warning: log file '%s' would overwrite the input file '%s'; the run goes on without it\n",
                 path.c_str(), input.c_str());
    return;
  }
  if (!open_console_log(path, log_header(arguments_, option, program_), append)) {
    std::fprintf(stderr, "Warning: log file '%s' cannot be created; the run goes on without it\n",
                 path.c_str());
  }
}

void RunReport::start_probes(const OPTION& option, const PARA& para, long num_probes,
                             bool resume, const std::string& table_path) {
  if (program_.write_table) {
    // An empty `table_path` means the table is written directly under its final name.
    const std::string path = table_path.empty() ? option.result_file + ".tsv" : table_path;
    // The table is written under `path` and takes its own name when the run completes.
    for (const std::string& written : {option.result_file + ".tsv", path}) {
      const std::string input = overwritten_input(written, option);
      if (!input.empty()) {
        std::printf("\nError: Results table '%s' would overwrite the input file '%s'.\n",
                    written.c_str(), input.c_str());
        kill_Quillmark();
      }
    }
    if (resume)
      append_to_results_table(table_, path, tested_terms(para));
    else
      create_results_table(table_, path, tested_terms(para));
  }
  if (program_.write_clusters) {
    // Written under its in-progress name, like the table; a resumed run continues the file
    // the driver has cut back to the probes of the results file.
    for (const std::string& written : {cluster_table_name(option.result_file),
                                       in_progress_name(cluster_table_name(option.result_file))}) {
      const std::string input = overwritten_input(written, option);
      if (!input.empty()) {
        std::printf("\nError: Cluster table '%s' would overwrite the input file '%s'.\n",
                    written.c_str(), input.c_str());
        kill_Quillmark();
      }
    }
    clusters_path_ = in_progress_name(cluster_table_name(option.result_file));
    const bool append = resume;
    // "a" keeps a resumed run's rows; "w" starts the file afresh. Only a new file gets the header,
    // since a resumed one already has it.
    clusters_.reset(std::fopen(clusters_path_.c_str(), append ? "a" : "w"));
    if (!clusters_ ||
        (!append && std::fputs(cluster_table_header().c_str(), clusters_.get()) == EOF)) {
      std::printf("\nError: Cluster table '%s' cannot be created.\n", clusters_path_.c_str());
      kill_Quillmark();
    }
    // Passed to cluster_table_rows for every probe that has clusters.
    differential_ = option.differential_measurement_errors != 0;
  }
  progress_.emplace(make_stderr_progress(num_probes, program_.quiet));
}

void RunReport::count_earlier_probes(const std::string& results_path,
                                     const std::string& table_path, long probes,
                                     const std::vector<std::string>& terms) {
  // Nothing was written before, so there is nothing to count.
  if (probes <= 0) return;
  LineReader reader(kProgramInput);
  // A file that cannot be opened leaves the summary without the earlier probes.
  if (!reader.open(table_path.empty() ? results_path : table_path)) return;
  std::string_view line;
  // The results file is read past two header lines, the table past one.
  const int header_lines = table_path.empty() ? 2 : 1;
  for (int h = 0; h < header_lines; ++h) reader.next_line(line);
  // Results-file lines carry no DF, so the run's number of tested terms is used. Example: one term
  // gives df 1.
  const int df = static_cast<int>(terms.size());
  // CHISQ, then DF, P, LOG10P, OUTCOME and PATH.
  const std::vector<std::string_view> names = split_tokens(results_table_header(terms));
  std::size_t chisq = 0;
  while (names[chisq] != "CHISQ") ++chisq;
  std::size_t shift = 0;
  while (shift < names.size() && names[shift] != "CASE_SHIFT_P") ++shift;
  // Stops early when the file holds fewer rows than `probes`.
  for (long p = 0; p < probes && reader.next_line(line); ++p) {
    if (table_path.empty()) {
      // The statistic and p-value are the last two tokens of the line.
      const std::vector<std::string_view> tokens = split_tokens(line);
      double statistic = 0.0;
      if (tokens.size() >= 2 && tokens[tokens.size() - 2] != "NA" &&
          parse_double(tokens[tokens.size() - 2], statistic)) {
        // A statistic no run writes (negative, not a number) counts as no evidence.
        const double log10p = statistic >= 0.0 ? chi_square_tail(statistic, df).minus_log10_p() : 0.0;
        // Results-file lines name no route, so these probes are counted under the default route.
        summary_.add(Outcome::kOk, statistic, df, log10p);
      } else {
        summary_.add_unexplained_na();
      }
      continue;
    }
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      // Splitting at every tab keeps empty fields in place, so indices match the header's columns.
      // A line without a tab gives one field.
      fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    // PATH, the last field read here, sits at chisq + 5.
    if (fields.size() < chisq + 6) continue;  // prepare_resume has checked every row
    Outcome outcome = Outcome::kOk;
    for (const OutcomeDescription& d : kOutcomeDescriptions)
      if (d.code == fields[chisq + 4]) outcome = d.outcome;
    FitPath path = FitPath::kStated;
    for (FitPath candidate : kFitPaths)
      if (path_code(candidate) == fields[chisq + 5]) path = candidate;
    double statistic = 0.0;
    double minus_log10_p = 0.0;
    int row_df = 0;
    // Statistic, DF and LOG10P are read only for analysed rows; NA rows keep zeros, which add
    // ignores for them.
    if (outcome == Outcome::kOk) {
      parse_double(fields[chisq], statistic);
      parse_int(fields[chisq + 1], row_df);
      parse_double(fields[chisq + 3], minus_log10_p);
    }
    summary_.add(outcome, statistic, row_df, minus_log10_p, path);
    double shift_p = 0.0;
    if (outcome == Outcome::kOk && shift < fields.size() && parse_double(fields[shift], shift_p))
      summary_.add_case_shift(shift_p);
  }
}

void RunReport::record(const ProbeInfo& info, const ProbeResult& result) {
  // Each file is written and flushed per probe before the summary counts it, so a run stopped
  // between probes leaves whole rows in both.
  if (table_.file) write_table_row(table_, info, result);
  if (clusters_ && !result.clusters.empty()) {
    const std::string rows = cluster_table_rows(info.name, result.clusters, differential_);
    if (std::fputs(rows.c_str(), clusters_.get()) == EOF || std::fflush(clusters_.get()) != 0) {
      std::printf("\nError: Cannot write to cluster table '%s'.\n", clusters_path_.c_str());
      kill_Quillmark();
    }
  }
  summary_.add(result.outcome, result.statistic, result.degrees_of_freedom,
               probe_minus_log10_p(result), result.path);
  // Only analysed probes carry a shift p-value; add_case_shift skips NaN, as written where
  // differential errors are off.
  if (result.outcome == Outcome::kOk) summary_.add_case_shift(result.case_shift_p);
  // done_ counts this process's probes only, not those counted by count_earlier_probes.
  if (progress_) progress_->update(++done_);
}

void RunReport::finish() {
  // The progress is ended before the summary is printed on the same stream.
  if (progress_) progress_->finish();
  if (table_.file) close_results_table(table_);
  // release() hands the pointer over so the Closer does not close it again; fclose's own result
  // shows whether buffered rows reached the file.
  if (clusters_ && std::fclose(clusters_.release()) != 0) {
    std::printf("\nError: Cannot write to cluster table '%s'.\n", clusters_path_.c_str());
    kill_Quillmark();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  // std::clock measures the process's CPU time, which can exceed the wall time when several
  // threads work.
  const double cpu = static_cast<double>(std::clock() - cpu_start_) / CLOCKS_PER_SEC;
  const std::string summary = summary_.lines(wall, cpu);
  std::fprintf(stderr, "%s", summary.c_str());
  // Without the console tee, standard error does not reach the log, so the summary is written
  // there with log_only.
  if (!console_tee_installed()) log_only(summary);
}

}  // namespace quillmark
