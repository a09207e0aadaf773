// The whole run: the banner, the command line, the specification file, the input
// files, the model set-up and the loop over probes.

#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/data.h"
#include "driver/settings/cluster_options.h"
#include "driver/output/cluster_table.h"
#include "driver/pipeline/interrupt.h"
#include "driver/output/line_sinks.h"
#include "driver/settings/model_setup.h"
#include "driver/settings/option.h"
#include "driver/output/output_files.h"
#include "core/para.h"
#include "driver/pipeline/probe_loop.h"
#include "driver/settings/program_options.h"
#include "io/line_index.h"
#include "driver/input/readers.h"
#include "driver/output/results.h"
#include "driver/output/results_table.h"
#include "driver/settings/run_record.h"
#include "driver/output/run_report.h"
#include "driver/settings/spec_file.h"
#include "driver/stop.h"

namespace quillmark {

namespace {

// The local time in the 24-character calendar form with its own line break,
// "Thu Jun  7 14:03:59 2012\n", as the C library's calendar text comes.
std::string local_time_text() {
  // localtime_r fills a struct owned by this function rather than the C library's shared one; %e
  // pads a one-digit day with a space, as in "Jun  7", which keeps the fixed 24-character layout,
  // and the 64-byte buffer leaves room for the terminator.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
  return text;
}

void write_banner() {
  std::printf("\n");
  std::printf("@-------------------------------------------------@\n");
  std::printf("|   Quillmark    |   v1.0   |     01/Jun/2012     |\n");
  std::printf("---------------------------------------------------\n");
  std::printf("|          For documentation & citation           |\n");
  std::printf("|  See README.md of the Quillmark distribution    |\n");
  std::printf("@-------------------------------------------------@\n\n");
}

// Sees only the arguments that take_program_options left. Each one is echoed after a "--
// '<argument>' " prefix, the cluster options go to read_cluster_option, and --spec_file PATH is
// the only other option accepted; anything else stops the run.
void read_command_line(const std::vector<std::string>& arguments, OPTION& option,
                       ClusterOptions& cluster) {
  std::printf("\nOptions in effect:\n");
  // Every error of the command line points to the usage.
  note_error_hint("See 'quillmark --help'.");
  const std::size_t count = arguments.size();
  for (std::size_t a = 0; a < count; ++a) {
    const std::string& argument = arguments[a];
    std::printf("        -- '%s' ", argument.c_str());
    // read_cluster_option may move `a` onto the option's value and writes the rest of the echo
    // line, so the loop goes straight on to the next argument.
    if (read_cluster_option(arguments, a, cluster)) continue;
    if (argument != "--spec_file") {
      std::printf("\nError: Unknown command line option '%s'.\n", argument.c_str());
      kill_Quillmark();
    }
    // Checked before ++a, so a trailing --spec_file never reads past the end of the arguments.
    if (a + 1 >= count) {
      std::printf("\nError: Option '--spec_file' needs a path.\n");
      kill_Quillmark();
    }
    // The pre-increment consumes the path, so the loop does not treat it as an option in its own
    // right.
    const std::string& path = arguments[++a];
    std::printf("Model specifications read from '%s'\n", path.c_str());
    option.spec_file = path;
    // Marking the setting as given keeps write_defaults_in_effect from listing the specification
    // file as a default.
    option.given.add(Setting::kSpecFile);
  }
  // Ends the context that note_error_hint opened above, so errors raised later do not point to
  // --help.
  clear_error_context();
}

// Stops the run when the record of the interrupted run's settings at `path` is missing or
// differs from this run's `now`, naming the first difference.
void check_resumed_settings(const std::string& path, const std::string& results_path,
                            const RunRecord& now) {
  // Every refusal names the results file, because --resume was given for it, and each ends in
  // kill_Quillmark.
  const auto refuse = [&results_path](const std::string& why) {
    std::printf("\nError: Cannot resume '%s': %s.\n", results_path.c_str(), why.c_str());
    kill_Quillmark();
  };
  // Binary mode reads the bytes as they were written, with no line-ending translation, before they
  // are compared.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    refuse("the record of its run's settings, '" + path +
           "', does not exist, so the run it continues cannot be checked; start the run anew "
           "without --resume");
  }
  // The extra parentheses make this a string built from the stream's iterators, not a function
  // declaration; it reads the whole record.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RunRecord then;
  // A file that exists but does not parse is refused as firmly as a missing one.
  if (!parse_record(text, then)) refuse("'" + path + "' is not the record of a run's settings");
  // The result is empty when the two records agree; otherwise its text names the first difference
  // and heads the refusal.
  const std::string difference = record_difference(then, now);
  if (!difference.empty()) {
    refuse(difference +
           "; start the run anew without --resume, or resume it with the settings it had");
  }
}

// Gives a complete file of an earlier run its in-progress name again, to be continued.
void move_back_in_progress(const std::string& path) {
  // The error_code overload of exists does not throw and reports false on an error, so an
  // unreadable or missing file is skipped.
  std::error_code unknown;
  if (!std::filesystem::exists(path, unknown)) return;
  // Renaming, rather than copying, leaves no complete file behind under the final name while the
  // run continues.
  if (std::rename(path.c_str(), in_progress_name(path).c_str()) != 0) {
    std::printf("\nError: Cannot write to results file '%s'.\n", path.c_str());
    kill_Quillmark();
  }
}

// Lists only the settings that neither the command line nor the specification file set, judged by
// option.given; the last four print a fixed sentence instead of a value.
void write_defaults_in_effect(const OPTION& o) {
  std::printf("\nDefaults in effect:\n");
  if (!o.given.has(Setting::kSpecFile))
    std::printf("        -- Specifications read from '%s'\n", o.spec_file.c_str());
  if (!o.given.has(Setting::kPhenotypeFile))
    std::printf("        -- Phenotypes read from '%s'\n", o.phenotype_file.c_str());
  if (!o.given.has(Setting::kRawIntensityDatFile))
    std::printf("        -- Raw intensities read from '%s'\n", o.raw_intensity_dat_file.c_str());
  if (!o.given.has(Setting::kRawIntensityInfoFile))
    std::printf("        -- Information on raw intensities read from '%s'\n",
                o.raw_intensity_info_file.c_str());
  if (!o.given.has(Setting::kCalledCnDatFile))
    std::printf("        -- Called CNs read from '%s'\n", o.called_cn_dat_file.c_str());
  if (!o.given.has(Setting::kCalledCnInfoFile))
    std::printf("        -- Information on called CNs read from '%s'\n",
                o.called_cn_info_file.c_str());
  if (!o.given.has(Setting::kResultFile))
    std::printf("        -- Results outputed to '%s'\n", o.result_file.c_str());
  if (!o.given.has(Setting::kDesign)) std::printf("        -- Study design is '%s'\n", o.design.c_str());
  if (!o.given.has(Setting::kArrayType))
    std::printf("        -- Raw intensities from array '%c'\n", letter_of(o.array_type));
  if (!o.given.has(Setting::kProbeType))
    std::printf("        -- Request analysis at probe '%s'\n", probe_type_name(o.probe_type));
  if (!o.given.has(Setting::kEffectMode))
    std::printf("        -- Effect mode set to be '%s'\n", o.effect_mode.c_str());
  if (!o.given.has(Setting::kDifferentialMeasurementErrors))
    std::printf("        -- DIFFERENTIAL_MEASUREMENT_ERRORS set to be '%d'\n",
                o.differential_measurement_errors);
  if (!o.given.has(Setting::kCategorical)) std::printf("        -- No covariate is categorical\n");
  if (!o.given.has(Setting::kDependent))
    std::printf("        -- No covariate is correlated with genetic variables\n");
  if (!o.given.has(Setting::kEffect))
    std::printf(
        "        -- The disease model only contains the main effect of the total copy number\n");
  if (!o.given.has(Setting::kTest)) std::printf("        -- Joint testing of all genetic effects\n");
  std::printf("\n");
}

// The run; `log` holds its report, made here, which keeps the run's log open.
int run_reported(const std::vector<std::string>& command_line, std::optional<RunReport>& log) {
  // take_program_options works on this copy, its leftovers go to read_command_line, and the report
  // receives the untouched command_line.
  std::vector<std::string> arguments = command_line;
  ProgramOptions program;
  // --help and --version return here, before the report and its log exist.
  if (take_program_options(arguments, program) == ProgramAction::kExitSuccess) return 0;
  // emplace builds the report inside the caller's optional, so it outlives this function and
  // end_stopped_run can still write to its log.
  RunReport& report = log.emplace(command_line, program);
  write_banner();
  std::printf("\nQuillmark started: %s\n", local_time_text().c_str());

  OPTION option;
  // Defaults first, then the command line, then the specification file, each overriding the one
  // before.
  set_default_options(option);
  ClusterOptions cluster;
  read_command_line(arguments, option, cluster);
  // Reads from option.spec_file, which --spec_file may have changed just above.
  read_spec_file(option);
  // Last, so that --out replaces the specification file's RESULT_FILE.
  apply_cluster_options(cluster, option);
  // Every output path below is checked against these inputs.
  const std::vector<std::string> inputs = {
      option.spec_file,           option.phenotype_file,      option.raw_intensity_dat_file,
      option.raw_intensity_info_file, option.called_cn_dat_file, option.called_cn_info_file};
  // Every file the run writes beside its results must leave the inputs alone.
  for (const std::string& path :
       {option.result_file, in_progress_name(option.result_file),
        settings_record_name(option.result_file),
        in_progress_name(settings_record_name(option.result_file)), option.result_file + ".lock"})
    check_results_path(path, inputs);
  OutputLock lock;
  // Taken only after the checks, so a results path that would clash with an input never gets a
  // lock file.
  lock.acquire(option.result_file);
  // Before the model set-up reorders the covariates.
  const RunRecord record = make_run_record(option, program, cluster);
  // The log is opened only once the results path is final.
  report.open_log(option, cluster.resume);
  write_defaults_in_effect(option);

  PhenotypeTable phenotypes = read_phenotype_file(option);
  const int n = phenotypes.num_subjects;
  std::printf("%d subjects, 1 disease variable and %d covariates read from '%s'\n", n,
              option.num_covariates, option.phenotype_file.c_str());
  check_covariates_vary(option, phenotypes);
  // Must come before translate_options_to_para_data, whose design columns follow the covariate
  // order.
  order_dependent_covariate_first(option, n, phenotypes.covariates);

  // This count of information rows serves below as the expected row count of the raw intensity
  // data file.
  const long raw_rows = count_raw_info_rows(option.raw_intensity_info_file);
  std::printf("%ld rows read from '%s'\n", raw_rows, option.raw_intensity_dat_file.c_str());
  const ProbeTableSummary probes = scan_called_cn_info(option.called_cn_info_file);
  std::printf("%ld rows read from '%s'\n", probes.num_probes, option.called_cn_dat_file.c_str());
  // A chunk or a resumed run starts at its first probe through the data files' line
  // indexes, which also hold their line counts.
  const std::size_t line_limit = data_line_limit(n, program.extra_columns);
  std::optional<DataLineIndex> called_cn_index, raw_index;
  bool counted = false;
  if (cluster.chunked || cluster.resume) {
    called_cn_index = data_line_index(option.called_cn_dat_file, probes.num_probes, line_limit);
    raw_index = data_line_index(option.raw_intensity_dat_file, raw_rows, line_limit);
    // Counted only when both indexes could be built; if either is missing, the counting falls to
    // check_data_line_counts.
    counted = called_cn_index && raw_index;
  } else {
    // A whole run starts at the first line, so it builds no index; indexes the data files
    // already have (from quillmark-prepare or an earlier chunk) spare it reading both files
    // through to count their lines before its first probe.
    counted = existing_data_line_index(option.called_cn_dat_file, probes.num_probes, line_limit) &&
              existing_data_line_index(option.raw_intensity_dat_file, raw_rows, line_limit);
  }
  // The direct count runs only when no index vouched for both files.
  if (!counted) check_data_line_counts(option, probes.num_probes, raw_rows, line_limit);
  // Without --chunk the values stay at 1 of 1, so 500 probes give first 0 and count 500.
  const ProbeRange range = chunk_range(probes.num_probes, cluster.chunk_index, cluster.chunk_count);
  if (cluster.chunked) {
    std::printf("Chunk %d of %d: %ld probes, from probe %ld on\n", cluster.chunk_index,
                cluster.chunk_count, range.count, range.first + 1);
  }

  ProbeProcessor processor;
  if (program.newton_finish) processor.work.convergence = FitConvergence::kNewtonFinish;
  processor.work.keep_clusters = program.write_clusters;
  processor.work.calls_as_measurement = program.calls_as_measurement;
  DATA& data = processor.data;
  data.num_subjects = n;
  // These per-subject buffers are sized to the subject count before the model set-up reads data.
  data.excluded.assign(static_cast<std::size_t>(n), 0);
  data.called_cn.assign(static_cast<std::size_t>(n), 0);
  data.disease_status = phenotypes.disease_status;
  data.intensity_r.assign(static_cast<std::size_t>(n), 0.0);
  data.intensity_b.assign(static_cast<std::size_t>(n), 0.0);

  // Needs data.num_subjects set above and the reordered covariates.
  translate_options_to_para_data(option, processor.para, data, phenotypes.covariates);
  // Reads para.design(), so it must follow the translation.
  check_options(option, processor.para);
  // The table is no longer read after the model set-up, so emptying it releases its memory for the
  // probe loop.
  phenotypes = PhenotypeTable{};

  // With no probes the information files are not searched and the row stays -1.
  const long first_probe_row =
      probes.num_probes > 0 ? find_first_probe_row(option.raw_intensity_info_file,
                                                   option.called_cn_info_file, probes.first_name)
                            : -1;
  ProbeSource source;
  source.extra_columns = program.extra_columns;
  open_probe_source(source, option, n, first_probe_row, probes.first_name, program.threads);
  // The source gets the indexes only as a pair; it points into the optionals, which live until
  // this function returns.
  if (called_cn_index && raw_index) {
    source.called_cn_index = &*called_cn_index;
    source.raw_index = &*raw_index;
  }

  // While the run works its files stand under their in-progress names; they take their
  // own names when it completes.
  const std::string& results_path = option.result_file;
  const std::string table_path = results_path + ".tsv";
  const std::string record_path = settings_record_name(results_path);
  // The number of tested terms is the degrees of freedom that every results line written earlier
  // is checked against.
  const std::vector<std::string> terms = tested_terms(processor.para);
  ResultsFile results;
  long written = 0;
  if (cluster.resume) {
    // An interrupted run left its files under their in-progress names; a complete one
    // under their own, and resuming it only checks them.
    std::error_code unknown;
    // An in-progress results file means the earlier run was interrupted; only a final one means it
    // completed.
    const bool in_progress = std::filesystem::exists(in_progress_name(results_path), unknown);
    if (!in_progress && !std::filesystem::exists(results_path, unknown)) {
      std::printf("\nError: Cannot resume '%s': the file does not exist.\n", results_path.c_str());
      kill_Quillmark();
    }
    // Maps a file's own name to the name it stands under right now.
    const auto current = [in_progress](const std::string& path) {
      return in_progress ? in_progress_name(path) : path;
    };
    // The settings are compared before any file is moved or trimmed.
    check_resumed_settings(current(record_path), results_path, record);
    if (program.write_clusters &&
        !std::filesystem::exists(current(cluster_table_name(results_path)), unknown)) {
      std::printf("\nError: Cannot resume '%s' with --clusters: the run it continues wrote no "
                  "cluster table; resume it without --clusters, or start the run anew.\n",
                  results_path.c_str());
      kill_Quillmark();
    }
    // Each sink gives a file, its header lines, how a line starts and a check of the rest of the
    // line, so that prepare_resume can judge the lines already written.
    std::vector<LineSinkLayout> sinks = {
        {current(results_path), results_header_lines(), results_line_start,
         [df = static_cast<int>(terms.size())](std::string_view rest) {
           return results_line_rest_problem(rest, df);
         }}};
    // The extended table is validated only when this run writes one too.
    if (report.writes_table()) {
      sinks.push_back({current(table_path), {results_table_header(terms)},
                       results_table_line_start, [&terms](std::string_view rest) {
                         return table_row_rest_problem(rest, terms);
                       }});
    }
    // The number of probes of this range already written; it becomes the offset the loop resumes
    // from.
    written = prepare_resume(sinks, option.called_cn_info_file, range);
    // A completed run's files go back to their in-progress names, so that every later step works
    // on those names alone.
    if (!in_progress) {
      for (const LineSinkLayout& sink : sinks) move_back_in_progress(sink.path);
      move_back_in_progress(record_path);
      if (program.write_clusters) move_back_in_progress(cluster_table_name(results_path));
    }
    // Keeps the cluster table in step with the results that are kept.
    if (program.write_clusters) {
      keep_cluster_rows_of_written_probes(in_progress_name(cluster_table_name(results_path)),
                                          in_progress_name(results_path));
    }
    report.count_earlier_probes(in_progress_name(results_path),
                                report.writes_table() ? in_progress_name(table_path) : "", written,
                                terms);
    std::printf("Resumed with %ld of %ld probes already in '%s'\n", written, range.count,
                results_path.c_str());
    // The results file is reopened for appending after the lines already kept.
    append_to_results_file(results, in_progress_name(results_path));
  } else {
    // A new run writes its settings record first, so an interrupted run can be checked when it is
    // resumed.
    write_file_whole(in_progress_name(record_path), record_text(record));
    create_results_file(results, in_progress_name(results_path), inputs);
  }
  // Only the probes still missing are counted; for example, a range of 250 with 100 already
  // written leaves 150.
  report.start_probes(option, processor.para, range.count - written, cluster.resume,
                      in_progress_name(table_path));
  // Skips the earlier chunks and the probes already written; with the range starting at 1000 and
  // 100 written, reading starts at probe 1100.
  skip_probes(source, range.first + written);
  const ProbeRecorder recorder = [&report](const ProbeInfo& info, const ProbeResult& result) {
    report.record(info, result);
  };

  // The loop checks interrupt_signal through the last argument and stops once it is nonzero.
  install_interrupt_handlers();
  // Adding the new count to the earlier one gives the total of the range that is compared with
  // range.count below.
  written += process_probes(option, source, processor, results, recorder, range.count - written,
                            program.threads, [] { return interrupt_signal() != 0; });
  // Closed and finished whether or not the loop was interrupted, so both ways out leave the files
  // closed.
  close_results_file(results);
  report.finish();

  // A signal after the last probe interrupts nothing.
  if (const int signal_number = interrupt_signal(); signal_number != 0 && written < range.count) {
    // A workflow that reruns the interrupted job whole says so through the environment.
    const char* advice = std::getenv("QUILLMARK_RERUN_ADVICE");
    std::printf("\nQuillmark interrupted by %s: %ld of %ld probes written to '%s'; %s.\n\n",
                interrupt_signal_name(signal_number), written, range.count,
                in_progress_name(results_path).c_str(),
                advice != nullptr && advice[0] != '\0'
                    ? advice
                    : "the same command with --resume continues the run");
    // 128 plus the signal number follows the shell convention: SIGINT (2) gives 130.
    return 128 + signal_number;
  }
  // The table and the record first: a results file under its own name has them beside it.
  std::error_code unknown;
  if (report.writes_table()) {
    // Without a table of its own, any table from an earlier run is deleted under both of its
    // names.
    commit_output(table_path);
  } else {
    // A table of an earlier run would stand beside results it does not describe.
    std::filesystem::remove(table_path, unknown);
    std::filesystem::remove(in_progress_name(table_path), unknown);
  }
  if (program.write_clusters) {
    commit_output(cluster_table_name(results_path));
  } else {
    std::filesystem::remove(cluster_table_name(results_path), unknown);
    std::filesystem::remove(in_progress_name(cluster_table_name(results_path)), unknown);
  }
  commit_output(record_path);
  // The results file takes its own name last of all.
  commit_output(results_path);
  std::printf("\nQuillmark complete: %s\n\n", local_time_text().c_str());
  return 0;
}

}  // namespace

int run_quillmark(const std::vector<std::string>& command_line) {
  // Declared first, the report and its log outlive the stop's lines.
  std::optional<RunReport> report;
  // run_reported fills `report` through its reference, so what end_stopped_run writes after a stop
  // still reaches the open log.
  return end_stopped_run([&] { return run_reported(command_line, report); });
}

}  // namespace quillmark
