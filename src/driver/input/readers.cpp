/*
 * Reads and checks the run's input files, and stops the run with a message naming the file, line
 * and field at the first bad value. The phenotype file is read whole into a PhenotypeTable. The
 * information files are scanned, counted or searched by separate passes, each with its own
 * LineReader. The probe loop uses one ProbeSource: open_probe_source opens it and aligns the
 * raw-intensity files to the first probe, next_probe_info or skip_probes advance the information
 * file, and read_probe_data first passes over the data of skipped probes, then parses the next
 * probe's lines.
 */
#include "driver/input/readers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "driver/settings/spec_file.h"
#include "driver/stop.h"
#include "io/tokens.h"

namespace quillmark {

namespace {

// Fields count from 1 and the line is the reader's current one, so this must be called before the
// reader moves on.
[[noreturn]] void field_error(const LineReader& reader, int field, const std::string& what) {
  std::printf("\nError: '%s', line %ld, field %d: %s.\n", reader.path().c_str(),
              reader.line_number(), field, what.c_str());
  kill_Quillmark();
}

// Called when the next line could not be read, so the missing line is one past the last line read.
[[noreturn]] void ends_early(const LineReader& reader, const std::string& probe) {
  std::printf("\nError: '%s', line %ld: the file ends before the values of probe '%s'.\n",
              reader.path().c_str(), reader.line_number() + 1, shown_token(probe).c_str());
  kill_Quillmark();
}

// threads is passed on to the reader for decompression; every failed open gets this one message.
void open_or_stop(LineReader& reader, const std::string& path, int threads = 1) {
  if (!reader.open(path, threads)) {
    std::printf("\nError: '%s' does not exist.\n", path.c_str());
    kill_Quillmark();
  }
}

std::string quoted(std::string_view token) { return "'" + shown_token(token) + "'"; }

// Values of a data line may be written with many digits, but not with more than this.
constexpr std::size_t kMaxBytesPerValue = 256;

// The reason is shown when a line passes the limit; with extra columns the limit may be the
// reader's default, so only the option is named.
void limit_data_lines(LineReader& reader, int num_subjects, bool extra_columns) {
  reader.set_max_line_length(
      data_line_limit(num_subjects, extra_columns),
      extra_columns ? "--extra-columns"
                    : std::to_string(num_subjects) + " values, one per subject, of at most " +
                          std::to_string(kMaxBytesPerValue) + " characters each");
}

// The number of tokens of `line` from `pos` on.
std::size_t tokens_after(std::string_view line, std::size_t pos) {
  // pos is taken by value, so the caller's position stays where it was.
  std::size_t count = 0;
  std::string_view token;
  while (next_token(line, pos, token)) ++count;
  return count;
}

// A data line that holds values beyond the subjects: the phenotype file and the data
// files do not describe the same subjects, unless the user said extra columns are
// expected.
[[noreturn]] void extra_values(const LineReader& reader, const ProbeSource& source,
                               const ProbeInfo& info, std::size_t extra) {
  // The count shown covers the whole line, subjects' values plus extra ones: 100 subjects and 2
  // extra tokens show 102.
  std::printf("\nError: '%s', line %ld: the line of probe '%s' holds %zu values but '%s' has %d "
              "subjects; the data files must hold one value per subject, in the phenotype file's "
              "order (give --extra-columns when columns after the subjects' are expected).\n",
              reader.path().c_str(), reader.line_number(), shown_token(info.name).c_str(),
              static_cast<std::size_t>(source.num_subjects) + extra, source.phenotype_path.c_str(),
              source.num_subjects);
  kill_Quillmark();
}

// A chromosome as PLINK numbers it: a number, or X, Y, XY and MT (also M) as 23, 24, 25
// and 26, with or without a "chr" prefix, in any case.
bool parse_chromosome(std::string_view token, int& chromosome) {
  // Compares without regard to case against a lowercase pattern; lengths must match, so "x" does
  // not match "xy".
  const auto is = [](std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    return true;
  };
  // The prefix is removed only when something follows it, so "chrX" becomes "X" and then 23, while
  // a bare "chr" is left whole.
  if (token.size() > 3 && is(token.substr(0, 3), "chr")) token.remove_prefix(3);
  static constexpr std::pair<std::string_view, int> kNamed[] = {
      {"x", 23}, {"y", 24}, {"xy", 25}, {"mt", 26}, {"m", 26}};
  for (const auto& [name, number] : kNamed) {
    if (is(token, name)) {
      chromosome = number;
      return true;
    }
  }
  // Anything not named above must be an integer: "chr7" gives 7.
  return parse_int(token, chromosome);
}

// Parses one row of the called-CN information file: name, chromosome, position, pfb.
void parse_probe_info(const LineReader& reader, std::string_view line, ProbeInfo& info) {
  std::size_t pos = 0;
  std::string_view token;
  // The name token is not checked, since callers pass lines from next_nonblank_line.
  next_token(line, pos, token);
  info.name.assign(token);
  const char* what[] = {"chromosome", "position", "pfb"};
  // field is the 1-based column, so it indexes what[] shifted by 2 and is the number shown in
  // errors; the first failing field stops the run.
  for (int field = 2; field <= 4; ++field) {
    const std::string name = what[field - 2];
    if (!next_token(line, pos, token))
      field_error(reader, field,
                  "the " + name + " of probe '" + shown_token(info.name) + "' is missing");
    bool ok = false;
    if (field == 2) ok = parse_chromosome(token, info.chromosome);
    if (field == 3) ok = parse_int(token, info.position);
    if (field == 4) ok = parse_double(token, info.pfb);
    if (!ok) {
      field_error(reader, field,
                  "the " + name + " " + quoted(token) + " of probe '" + shown_token(info.name) +
                      "' is not " +
                      (field == 4 ? "a number" : "an integer"));
    }
  }
}

// The next probe line of a data file; stops the run when the file has ended.
std::string_view probe_line(LineReader& reader, const ProbeInfo& info) {
  std::string_view line;
  // Blank lines are passed over, so a probe's values sit on the next line that holds a token.
  if (!reader.next_nonblank_line(line)) ends_early(reader, info.name);
  return line;
}

[[noreturn]] void short_line(const LineReader& reader, int field, int num_subjects,
                             const ProbeInfo& info) {
  // field is the first missing column, so field - 1 values were found: field 51 with 100 subjects
  // reports 50.
  field_error(reader, field,
              "value missing; probe '" + shown_token(info.name) + "' needs " +
                  std::to_string(num_subjects) +
                  " values, one per subject, and the line holds " + std::to_string(field - 1));
}

void read_called_cn_line(const ProbeSource& source, LineReader& reader, const ProbeInfo& info,
                         int num_subjects, std::vector<int>& called_cn) {
  const std::string_view line = probe_line(reader, info);
  std::size_t pos = 0;
  std::string_view token;
  for (int i = 0; i < num_subjects; ++i) {
    if (!next_token(line, pos, token)) short_line(reader, i + 1, num_subjects, info);
    int value = 0;
    // Subtracting '0' and casting to unsigned makes any character below '0' wrap to a large value,
    // so one comparison accepts only '0' to '9'.
    if (token.size() == 1 && static_cast<unsigned>(token[0] - '0') < 10) {
      value = token[0] - '0';  // the common call, one digit, without the general parser
    } else if (!parse_int(token, value)) {
      field_error(reader, i + 1,
                  "called copy number " + quoted(token) + " of probe '" + shown_token(info.name) +
                      "' is not an integer");
    }
    // Checked on both paths, but only parse_int can give a negative value, as for "-1".
    if (value < 0) {
      field_error(
          reader, i + 1,
          "called copy number " + quoted(token) + " of probe '" + shown_token(info.name) +
              "' is below 0");
    }
    called_cn[static_cast<std::size_t>(i)] = value;
  }
  // pos is just past the last subject's value; with --extra-columns the rest of the line is not
  // looked at.
  if (!source.extra_columns && has_token(line.substr(pos)))
    extra_values(reader, source, info, tokens_after(line, pos));
}

void read_intensity_line(const ProbeSource& source, LineReader& reader, const ProbeInfo& info,
                         int num_subjects, const char* kind, std::vector<double>& intensity) {
  const std::string_view line = probe_line(reader, info);
  std::size_t pos = 0;
  const std::span<double> values(intensity.data(), static_cast<std::size_t>(num_subjects));
  const NumbersRead read = read_numbers(line, pos, values);
  // read.count values were taken before the stop, so the failing value is field count + 1: 3
  // values followed by "abc" report field 4.
  const int field = static_cast<int>(read.count) + 1;
  // kNone means the line ran out of tokens before num_subjects values were read.
  if (read.stop == NumberToken::kNone) short_line(reader, field, num_subjects, info);
  if (read.stop == NumberToken::kNotNumber) {
    field_error(reader, field,
                std::string(kind) + " intensity " + quoted(read.token) + " of probe '" +
                    shown_token(info.name) + "' is not a number");
  }
  if (!source.extra_columns && has_token(line.substr(pos)))
    extra_values(reader, source, info, tokens_after(line, pos));
}

}  // namespace

std::size_t data_line_limit(int num_subjects, bool extra_columns) {
  // A negative count becomes 0 so the cast cannot wrap; 1000 subjects give 256 * 1000 + 1048576 =
  // 1304576 bytes.
  const std::size_t subjects = static_cast<std::size_t>(std::max(num_subjects, 0));
  const std::size_t limit = kMaxBytesPerValue * subjects + (std::size_t{1} << 20);
  // With extra columns a line may hold any number of further values, so the limit is raised to at
  // least 64 MiB.
  return extra_columns ? std::max(limit, kProgramInput.max_line_length) : limit;
}

PhenotypeTable read_phenotype_file(const OPTION& option) {
  LineReader reader(kProgramInput);
  open_or_stop(reader, option.phenotype_file);
  std::string_view line;
  // The first non-blank line is always taken as the header and is never read as a subject.
  const bool has_header = reader.next_nonblank_line(line);
  std::size_t pos = 0;
  std::string_view token;
  if (!has_header || (next_token(line, pos, token) && phenotype_header_missing(token))) {
    std::printf("\nError: Header line is missing in '%s'.\n", option.phenotype_file.c_str());
    kill_Quillmark();
  }

  // Covariate values go row by row into one flat vector, nc per subject, and are copied into the
  // matrix after the status check.
  const int nc = option.num_covariates;
  std::vector<int> status;
  std::vector<double> values;
  while (reader.next_nonblank_line(line)) {
    pos = 0;
    next_token(line, pos, token);
    int y = 0;
    if (!parse_int(token, y) || (y != 0 && y != 1)) {
      // PLINK codes 1 control, 2 case and 0 or -9 missing: its 2 is what a user
      // converting a .fam file meets first.
      const bool plink_coding = parse_int(token, y) && (y == 2 || y == -9);
      // Only a token that parses as 2 or -9 gets the PLINK note: "2" gets it, "case" does not.
      field_error(reader, 1,
                  "disease status " + quoted(token) + " is not 0 or 1" +
                      (plink_coding ? " (0 control, 1 case; a status in PLINK's coding of 1 "
                                      "control, 2 case, 0 or -9 missing must be recoded, and "
                                      "subjects of missing status left out)"
                                    : ""));
    }
    status.push_back(y);
    // A missing or non-finite covariate stops the run; tokens after the last covariate are
    // ignored.
    for (int j = 0; j < nc; ++j) {
      const std::string& name = option.variable_names[static_cast<std::size_t>(j)];
      if (!next_token(line, pos, token)) {
        field_error(reader, j + 2, "the value of covariate '" + name + "' is missing");
      }
      double x = 0.0;
      // Non-finite values such as "inf" or "nan" are refused here even when parse_double accepts
      // them.
      if (!parse_double(token, x) || !std::isfinite(x)) {
        field_error(
            reader, j + 2,
            "the value " + quoted(token) + " of covariate '" + name + "' is not a finite number");
      }
      values.push_back(x);
    }
  }

  // An empty file passes and leaves a table of 0 subjects; one status for everyone, such as all 0,
  // stops the run.
  if (!status.empty() && std::all_of(status.begin(), status.end(),
                                     [&status](int y) { return y == status.front(); })) {
    std::printf("\nError: '%s': all %zu subjects have disease status %d; a case-control "
                "analysis needs cases (1) and controls (0).\n",
                option.phenotype_file.c_str(), status.size(), status.front());
    kill_Quillmark();
  }

  PhenotypeTable table;
  table.num_subjects = static_cast<int>(status.size());
  table.disease_status = std::move(status);
  table.covariates = Matrix(table.num_subjects, nc);
  for (int i = 0; i < table.num_subjects; ++i) {
    for (int j = 0; j < nc; ++j) {
      // values is row-major, so subject i and covariate j sit at i * nc + j: i = 2, j = 1, nc = 3
      // gives 7.
      table.covariates(i, j) = values[static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) +
                                      static_cast<std::size_t>(j)];
    }
  }
  return table;
}

// Uses the reader's default line limit.
long count_raw_info_rows(const std::string& path) { return count_nonblank_lines(path); }

long count_nonblank_lines(const std::string& path, std::size_t max_line_length) {
  LineReader reader(kProgramInput);
  open_or_stop(reader, path);
  // A limit of 0 keeps the reader's default; the empty reason adds no parentheses to the error.
  if (max_line_length > 0) reader.set_max_line_length(max_line_length, "");
  long rows = 0;
  std::string_view line;
  while (reader.next_nonblank_line(line)) ++rows;
  return rows;
}

void check_covariates_vary(const OPTION& option, const PhenotypeTable& phenotypes) {
  for (int j = 0; j < option.num_covariates; ++j) {
    const auto at = static_cast<std::size_t>(j);
    // Only covariates whose main effect is marked on the diagonal of effect_table are checked; an
    // empty table is skipped, since covariates(0, j) would not exist.
    if (option.effect_table[at][at] == 0 || phenotypes.num_subjects == 0) continue;
    const double first = phenotypes.covariates(0, j);
    bool varies = false;
    // Stops at the first subject whose value differs from subject 0's.
    for (int i = 1; i < phenotypes.num_subjects && !varies; ++i) {
      const double x = phenotypes.covariates(i, j);
      // Categorical levels match within 1e-6, as the model set-up matches them.
      varies = option.is_categorical[at] != 0 ? !(first - 0.000001 < x && x < first + 0.000001)
                                              : x != first;
    }
    if (!varies) {
      std::printf("\nError: Covariate '%s' of the disease model has the value %g for every "
                  "subject of '%s', so its effect cannot be told apart from the intercept; "
                  "leave it out of EFFECT.\n",
                  option.variable_names[at].c_str(), first, option.phenotype_file.c_str());
      kill_Quillmark();
    }
  }
}

long find_first_probe_row(const std::string& raw_info_path, const std::string& cn_info_path,
                          const std::string& name) {
  // An exact match returns at once; everything below only shapes the error message, and the
  // function ends in kill_Quillmark.
  const long row = find_raw_info_row(raw_info_path, name);
  if (row >= 0) return row;
  // The nearest match: a row named the same but for the case of its letters.
  const auto lower = [](std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  };
  const std::string wanted = lower(name);
  LineReader reader(kProgramInput);
  open_or_stop(reader, raw_info_path);
  std::string_view line;
  std::string_view token;
  std::string nearest;
  long nearest_line = 0;
  // Only the first match that ignores case is named; nearest stays empty when none is found, which
  // drops that clause from the message.
  while (reader.next_nonblank_line(line)) {
    std::size_t pos = 0;
    next_token(line, pos, token);
    if (lower(token) == wanted) {
      nearest = shown_token(token);
      nearest_line = reader.line_number();
      break;
    }
  }
  std::printf("\nError: The first probe '%s' of '%s' is not named in '%s', so its intensities "
              "cannot be found%s.\n",
              shown_token(name).c_str(), cn_info_path.c_str(), raw_info_path.c_str(),
              nearest.empty()
                  ? ""
                  : ("; line " + std::to_string(nearest_line) + " names '" + nearest +
                     "', which differs in the case of its letters")
                        .c_str());
  kill_Quillmark();
}

long find_raw_info_row(const std::string& path, const std::string& name) {
  LineReader reader(kProgramInput);
  open_or_stop(reader, path);
  // row counts only non-blank lines, so it lines up with the data file as read by
  // next_nonblank_line, not with physical lines.
  long row = 0;
  std::string_view line;
  std::string_view token;
  while (reader.next_nonblank_line(line)) {
    std::size_t pos = 0;
    next_token(line, pos, token);
    // Only the first token is compared, exactly and with case; the first matching row wins.
    if (token == name) return row;
    ++row;
  }
  return -1;
}

void check_data_line_counts(const OPTION& option, long num_probes, long raw_rows,
                            std::size_t max_line_length) {
  // The called-CN file is checked first, so when both counts differ only its message is printed.
  const long called_cn_lines = count_nonblank_lines(option.called_cn_dat_file, max_line_length);
  if (called_cn_lines != num_probes) {
    std::printf("\nError: '%s' has %ld lines but '%s' has %ld probes.\n",
                option.called_cn_dat_file.c_str(), called_cn_lines,
                option.called_cn_info_file.c_str(), num_probes);
    kill_Quillmark();
  }
  const long raw_lines = count_nonblank_lines(option.raw_intensity_dat_file, max_line_length);
  if (raw_lines != raw_rows) {
    std::printf("\nError: '%s' has %ld lines but '%s' has %ld rows.\n",
                option.raw_intensity_dat_file.c_str(), raw_lines,
                option.raw_intensity_info_file.c_str(), raw_rows);
    kill_Quillmark();
  }
}

ProbeTableSummary scan_called_cn_info(const std::string& path) {
  LineReader reader(kProgramInput);
  open_or_stop(reader, path);
  ProbeTableSummary summary;
  ProbeInfo info;
  std::string_view line;
  // Each row is fully parsed so a bad row stops the run here, before analysis; info is reused and
  // only the first name is kept.
  while (reader.next_nonblank_line(line)) {
    parse_probe_info(reader, line, info);
    if (summary.num_probes == 0) summary.first_name = info.name;
    ++summary.num_probes;
  }
  return summary;
}

void open_probe_source(ProbeSource& source, const OPTION& option, int num_subjects,
                       long first_probe_row, const std::string& first_probe,
                       int decompression_threads) {
  // source.extra_columns is not set here; it must be set before the call, because limit_data_lines
  // below reads it.
  source.snp = option.probe_type == ProbeType::kSnp;
  source.num_subjects = num_subjects;
  open_or_stop(source.info, option.called_cn_info_file);
  source.phenotype_path = option.phenotype_file;
  open_or_stop(source.called_cn, option.called_cn_dat_file, decompression_threads);
  open_or_stop(source.raw, option.raw_intensity_dat_file, decompression_threads);
  limit_data_lines(source.called_cn, num_subjects, source.extra_columns);
  limit_data_lines(source.raw, num_subjects, source.extra_columns);
  // A row of -1 from find_raw_info_row turns off name checks and leaves raw_info unopened; the
  // data file then starts at its first line.
  source.check_row_names = first_probe_row >= 0;
  source.raw_first_row = first_probe_row >= 0 ? first_probe_row : 0;
  if (source.check_row_names) open_or_stop(source.raw_info, option.raw_intensity_info_file);
  std::string_view line;
  // Moves the raw data file and its information file forward together by first_probe_row rows, so
  // 5 puts both on row 5 counted from 0; for -1 the loop does not run.
  for (long r = 0; r < first_probe_row; ++r) {
    if (!source.raw.next_nonblank_line(line)) ends_early(source.raw, first_probe);
    source.raw_info.next_nonblank_line(line);
  }
}

void skip_probes(ProbeSource& source, long probes) {
  std::string_view line;
  // Information rows are passed over without parsing; the data lines are only counted in
  // data_to_skip, so several skips add up and are passed over once, at the next read_probe_data.
  for (long p = 0; p < probes && source.info.next_nonblank_line(line); ++p) {
  }
  source.data_to_skip += probes;
}

bool next_probe_info(ProbeSource& source, ProbeInfo& info) { return next_probe_info(source.info, info); }

// Blank lines are skipped; a malformed row stops the run through parse_probe_info instead of
// returning false.
bool next_probe_info(LineReader& info_file, ProbeInfo& info) {
  std::string_view line;
  if (!info_file.next_nonblank_line(line)) return false;
  parse_probe_info(info_file, line, info);
  return true;
}

namespace {
// The next row of the raw-intensity information file must name the probe whose
// intensities are read next: a missing or extra data row would otherwise shift every
// later probe's intensities onto the wrong probe.
// `second_row`: the B allele frequency row of a SNP probe.
void check_raw_row(ProbeSource& source, const ProbeInfo& info, bool second_row) {
  // Without a first-probe row, rows cannot be paired with probes, so nothing is checked.
  if (!source.check_row_names) return;
  std::string_view line;
  if (!source.raw_info.next_nonblank_line(line)) {
    std::printf("\nError: '%s' ends before the row of probe '%s'.\n", source.raw_info.path().c_str(),
                shown_token(info.name).c_str());
    kill_Quillmark();
  }
  std::size_t pos = 0;
  std::string_view token;
  next_token(line, pos, token);
  // The comparison is exact, as in find_raw_info_row.
  if (token != info.name) {
    // Rows out of step by one row per probe are the probe type's doing, not the files'.
    if (!source.snp) {
      note_error_hint("If the data have two rows per probe (log R ratio, then B allele "
                      "frequency), set PROBE_TYPE = SNP in the specification file.");
    } else if (second_row) {
      note_error_hint("If the data have one row per probe (log R ratio only), set "
                      "PROBE_TYPE = CN in the specification file (SNP is the default).");
    }
    std::printf("\nError: '%s', line %ld: the row is named '%s' where the intensities of probe "
                "'%s' are expected.\n",
                source.raw_info.path().c_str(), source.raw_info.line_number(),
                shown_token(token).c_str(), shown_token(info.name).c_str());
    kill_Quillmark();
  }
}
}  // namespace

namespace {
// Passes over the called-CN lines and intensity rows of the probes skipped before `info`.
void skip_probe_data(ProbeSource& source, const ProbeInfo& info) {
  // A SNP probe takes an R row and a B row of the raw file, so skipping k probes passes 2k raw
  // rows.
  const long rows_per_probe = source.snp ? 2 : 1;
  std::string_view line;
  // Before the first probe's values, the indexes take each data file to its line.
  if (!source.data_started && source.called_cn_index != nullptr && source.raw_index != nullptr &&
      seek_to_line(source.called_cn, *source.called_cn_index, source.data_to_skip) &&
      seek_to_line(source.raw, *source.raw_index,
                   source.raw_first_row + source.data_to_skip * rows_per_probe)) {
    // raw_info is read rather than sought, so it moves forward by the same number of rows to stay
    // beside the raw file.
    for (long r = 0; source.check_row_names && r < source.data_to_skip * rows_per_probe; ++r)
      source.raw_info.next_nonblank_line(line);
    source.data_to_skip = 0;
    return;
  }
  // Called-CN lines and raw rows are taken without parsing, so a malformed value in a skipped
  // probe is never reported.
  for (long p = 0; p < source.data_to_skip; ++p) {
    if (!source.called_cn.next_nonblank_line(line)) ends_early(source.called_cn, info.name);
  }
  for (long r = 0; r < source.data_to_skip * rows_per_probe; ++r) {
    if (!source.raw.next_nonblank_line(line)) ends_early(source.raw, info.name);
    // A short information file shows at the next row check, which names the probe.
    if (source.check_row_names) source.raw_info.next_nonblank_line(line);
  }
  // Cleared so the next read_probe_data does not skip again.
  source.data_to_skip = 0;
}
}  // namespace

void read_probe_data(ProbeSource& source, const ProbeInfo& info, DATA& data) {
  if (source.data_to_skip > 0) skip_probe_data(source, info);
  // Set after the skip, so only skips before the first probe read can use the indexes.
  source.data_started = true;
  // Order matters: first the called-CN line, then for each intensity row a name check on raw_info
  // before that line is parsed, R first and, for SNP probes, B second.
  read_called_cn_line(source, source.called_cn, info, source.num_subjects, data.called_cn);
  check_raw_row(source, info, false);
  read_intensity_line(source, source.raw, info, source.num_subjects, "R", data.intensity_r);
  if (source.snp) {
    check_raw_row(source, info, true);
    read_intensity_line(source, source.raw, info, source.num_subjects, "B", data.intensity_b);
  }
}

}  // namespace quillmark
