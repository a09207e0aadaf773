#pragma once
// Readers of the run's input files: the phenotype file, the two information files and
// the two per-probe data files. Lines may be of any length; blank lines are skipped
// everywhere. Every value is parsed exactly; a malformed or missing value stops the
// run with "\nError: '<file>', line <n>, field <m>: <what is wrong>.\n" (kill_Quillmark).
// Extra values at the end of a line are ignored, except on the data files' lines, where
// values beyond the subjects' stop the run unless the user expects them (--extra-columns).
//
// The data files are read forward once, one probe at a time:
// - called-CN data file: one line per probe (the probe's values start a new line and
//   end on it), num_subjects integers of at least 0;
// - raw-intensity data file: one line per row of its information file (an R line for a
//   CN probe, an R line and a B line for a SNP probe) of num_subjects numbers; the
//   words NA, NaN, nan, inf and -inf (any case) are kept as non-finite values.

#include <string>
#include <vector>

#include "core/data.h"
#include "driver/settings/option.h"
#include "driver/input/program_input.h"
#include "io/line_index.h"
#include "numeric/matrix.h"

namespace quillmark {

// Disease status and covariate values of every subject, in subject order.
struct PhenotypeTable {
  int num_subjects = 0;
  std::vector<int> disease_status;  // 0 control, 1 case
  Matrix covariates;               // num_subjects x num_covariates, from 0
};

// Reads the subject lines after the header: the status (0 or 1) and
// option.num_covariates finite numbers, named by option.variable_names.
PhenotypeTable read_phenotype_file(const OPTION& option);

// Stops the run before any probe when a covariate of the disease model (its main effect
// marked) takes one value for every subject: its effect and the intercept could not be
// told apart, and every probe's fit would fail for it.
void check_covariates_vary(const OPTION& option, const PhenotypeTable& phenotypes);

// Number of lines with a token of the file at `path`; stops the run when it cannot be opened.
// Lines longer than `max_line_length` (when above 0) stop the run.
long count_nonblank_lines(const std::string& path, std::size_t max_line_length = 0);
// The longest line a data file of `num_subjects` subjects may hold: 256 characters a
// value and a megabyte more; with `extra_columns`, at least the reader's default.
std::size_t data_line_limit(int num_subjects, bool extra_columns);
// Number of rows (lines with a token) of the raw-intensity information file.
long count_raw_info_rows(const std::string& path);
// Stops the run before any probe is analysed when the called-CN data file does not hold
// `num_probes` lines or the raw-intensity data file not `raw_rows` lines (the rows of its
// information file), with "\nError: '<data file>' has N lines but '<information file>' has M
// probes.\n" (rows for the raw-intensity files). Blank lines are not counted.
void check_data_line_counts(const OPTION& option, long num_probes, long raw_rows,
                            std::size_t max_line_length);
// Row number, from 0, of the first row of the raw-intensity information file whose name
// is `name`; -1 when no row has it.
long find_raw_info_row(const std::string& path, const std::string& name);

// find_raw_info_row for the first probe `name` of the called-CN information file
// `cn_info_path`; when no row names it, the intensities could be read onto the wrong
// probes, so the run stops with a message naming the probe and, when a row differs from
// it only in the case of its letters, that row.
long find_first_probe_row(const std::string& raw_info_path, const std::string& cn_info_path,
                          const std::string& name);

// One row of the called-CN information file.
struct ProbeInfo {
  std::string name;
  int chromosome = 0;
  int position = 0;
  double pfb = 0.0;
};

// Number of probes of the called-CN information file and the name of the first one;
// every row is checked, so a malformed row stops the run before any probe is analysed.
struct ProbeTableSummary {
  long num_probes = 0;
  std::string first_name;
};
ProbeTableSummary scan_called_cn_info(const std::string& path);

// The three files that the probe loop reads forward together.
struct ProbeSource {
  LineReader info{kProgramInput};
  LineReader called_cn{kProgramInput};
  LineReader raw{kProgramInput};
  // Read beside the raw-intensity data file when the first probe was found in it: every
  // intensity line must then stand on a row named after its probe.
  LineReader raw_info{kProgramInput};
  bool check_row_names = false;
  bool snp = true;
  // Values after the subjects' on a data line are ignored; else they stop the run, since
  // the phenotype file then does not describe the data files' subjects (--extra-columns).
  bool extra_columns = false;
  std::string phenotype_path;  // named when the counts differ
  // Probes whose called-CN lines and intensity rows are still to be passed over before the
  // next probe's values are read (skip_probes).
  long data_to_skip = 0;
  int num_subjects = 0;
  // Line indexes of the two data files (io/line_index.h), when the run has them: the probes
  // skipped before the first one read are then passed over by seeking.
  const DataLineIndex* called_cn_index = nullptr;
  const DataLineIndex* raw_index = nullptr;
  long raw_first_row = 0;      // the intensity row of the first probe
  bool data_started = false;   // a probe's values were read
};

// Opens the called-CN information and data files and the raw-intensity data file (their
// lines bounded by data_line_limit; source.extra_columns is the caller's), and
// skips to the row of the raw-intensity information file that names the first probe
// (`first_probe_row`, from find_raw_info_row). When no row names it (-1), the data file is
// read from its first line and row names are not checked; otherwise a row whose name is
// not that of the probe read from it stops the run. bgzip-compressed data files are
// decompressed on `decompression_threads` threads.
void open_probe_source(ProbeSource& source, const OPTION& option, int num_subjects,
                       long first_probe_row, const std::string& first_probe,
                       int decompression_threads = 1);

// Moves the source past the next `probes` probes without reading their values: their rows
// of the information file now, their called-CN lines and intensity rows (without parsing
// them) when the next probe is read.
void skip_probes(ProbeSource& source, long probes);

// The next row of the called-CN information file; false when none is left.
bool next_probe_info(ProbeSource& source, ProbeInfo& info);
// The next row of a called-CN information file read by `info_file`; false when none is left.
bool next_probe_info(LineReader& info_file, ProbeInfo& info);

// Reads the called copy numbers and the intensity line(s) of `info` into `data`.
void read_probe_data(ProbeSource& source, const ProbeInfo& info, DATA& data);

}  // namespace quillmark
