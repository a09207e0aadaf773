/*
 * Fuzzing targets that feed arbitrary bytes to the program's readers and driver. Each returns an
 * empty string when every expectation holds, or a sentence naming the first one that broke. Each
 * target writes its inputs through a ScratchDir, under the names the code being tested then opens,
 * and compares that code's output with results worked out independently. The specification reader
 * is checked against option invariants and a model set-up, LineReader against a plain split of the
 * file, and the number parsers against strtol and strtod. A whole run is checked against line
 * counts of its result files, resume preparation against the files it keeps, and the line index
 * against a freshly built index and seeks into the data. An InputError from the code under test
 * counts as a proper refusal.
 */
#include "entry_points.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <htslib/bgzf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/data.h"
#include "driver/input/program_input.h"
#include "io/tokens.h"
#include "driver/output/line_sinks.h"
#include "driver/output/results.h"
#include "driver/output/results_table.h"
#include "driver/settings/model_setup.h"
#include "io/line_index.h"
#include "driver/settings/option.h"
#include "core/para.h"
#include "driver/run.h"
#include "driver/settings/spec_file.h"
#include "driver/stop.h"
#include "numeric/matrix.h"
#include "scratch_dir.h"

namespace quillmark {

namespace {

namespace fs = std::filesystem;


std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  // For an empty input the view is built without touching data.
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// What must hold for the options once a specification file has been accepted.
std::string check_option_invariants(const OPTION& o) {
  const int nc = o.num_covariates;
  const int n = nc + o.num_genetic_names;
  // There must be one or two genetic names after any covariates, and no more than kMaxVariables
  // variables in all.
  if (nc < 0 || o.num_genetic_names < 1 || o.num_genetic_names > 2 || n > kMaxVariables)
    return "variable counts out of range";
  const auto variables = static_cast<std::size_t>(n);
  if (o.variable_names.size() != variables || o.is_categorical.size() != variables ||
      o.dependence.size() != variables || o.effect_table.size() != variables)
    return "variable tables not of the number of variables";
  for (const std::vector<int>& row : o.effect_table)
    if (row.size() != variables) return "effect table not square";
  // K sits at index nc, and L follows at nc + 1 when there are two genetic names.
  if (o.variable_names[static_cast<std::size_t>(nc)] != "K") return "K is not after the covariates";
  if (o.num_genetic_names == 2 && o.variable_names[static_cast<std::size_t>(nc + 1)] != "L")
    return "L is not after K";
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int e = o.effect_table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      // Every entry must be 0, 1 or 2, and must equal its mirror across the diagonal.
      if (e < 0 || e > 2) return "effect entry outside 0, 1, 2";
      if (e != o.effect_table[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)])
        return "effect table not symmetric";
    }
  }
  if (o.effect_table[static_cast<std::size_t>(nc)][static_cast<std::size_t>(nc)] != 2)
    return "the main effect of K is not tested";
  for (int j = 0; j < n; ++j) {
    const std::string& name = o.variable_names[static_cast<std::size_t>(j)];
    if (name.empty()) return "a variable name is empty";
  }
  return "";
}

// The model set-up on four subjects whose covariates take a few values each.
std::string set_up_model(OPTION& option) {
  // Statuses alternate 0, 1, 0, 1. The covariate in row i, column j is i*(j+1) mod 3, so column 0
  // holds 0, 1, 2, 0 and column 1 holds 0, 2, 1, 0, while any column with j+1 a multiple of 3 is
  // all zero.
  constexpr int kSubjects = 4;
  Matrix covariates = Matrix(kSubjects, option.num_covariates);
  for (int i = 0; i < kSubjects; ++i)
    for (int j = 0; j < option.num_covariates; ++j) covariates(i, j) = (i * (j + 1)) % 3;
  order_dependent_covariate_first(option, kSubjects, covariates);
  PARA para;
  DATA data;
  data.num_subjects = kSubjects;
  data.disease_status = {0, 1, 0, 1};
  translate_options_to_para_data(option, para, data, covariates);
  check_options(option, para);
  // The set-up must end in one of three model families and give at least one disease-model
  // coefficient.
  if (para.design().model_family != ModelFamily::kRetrospective &&
      para.design().model_family != ModelFamily::kRetrospectiveWithCovariates &&
      para.design().model_family != ModelFamily::kProspectiveSieve)
    return "model family out of range";
  if (para.design().num_disease_coefs < 1) return "no disease-model coefficient";
  return "";
}

// strtol skips leading blanks, so the is_blank_char test rejects them. The end test rejects
// trailing text, and errno catches overflow. The emptiness test comes before text[0] is read.
bool parse_long_whole(const std::string& text, long& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size() && !text.empty() &&
         !is_blank_char(text[0]);
}

// A plain decimal number: sign, digits, point, exponent; no hexadecimal and no words.
bool plain_decimal(std::string_view token) {
  // For example, "1e5" and "-.5" pass, "+-." fails because it has no digit, and "inf" and "0x1"
  // fail because they hold other letters.
  if (token.empty()) return false;
  bool digit = false;
  for (char c : token) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  }
  return digit;
}

// Checks that parse_int agrees with strtol within the int range, and that a finite parse_double
// result matches strtod bit for bit. It also checks that parse_double accepts every plain decimal
// strtod reads whole and finite, and that each integer parses to the same double.
std::string check_number_parsing(std::string_view token) {
  const std::string text(token);
  int i = 0;
  long l = 0;
  const bool int_ok = parse_int(token, i);
  const bool strtol_ok = parse_long_whole(text, l) && l >= INT_MIN && l <= INT_MAX;
  if (int_ok != strtol_ok) return "parse_int and strtol disagree on '" + text + "'";
  if (int_ok && i != l) return "parse_int and strtol give different values for '" + text + "'";

  double d = 0.0;
  const bool double_ok = parse_double(token, d);
  errno = 0;
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  const bool strtod_whole = end == text.c_str() + text.size() && !text.empty();
  // Only finite results are compared. memcmp compares bits, so 0.0 and -0.0 count as different
  // values.
  if (double_ok && std::isfinite(d)) {
    if (!strtod_whole || std::memcmp(&d, &s, sizeof d) != 0)
      return "parse_double and strtod give different values for '" + text + "'";
  }
  if (plain_decimal(token) && strtod_whole && std::isfinite(s) && !double_ok)
    return "parse_double rejects the number '" + text + "'";
  if (int_ok && (!double_ok || d != static_cast<double>(i)))
    return "an integer is not read as the same double: '" + text + "'";
  return "";
}

// Empty parts are kept: "a\n" gives "a" and "", and "" gives one empty part, so the result always
// has at least one element.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Bit 0 picks the probe type, bits 1-2 the array letter, bit 3 the measurement-error setting and
// bits 4-6 the covariate lines. The values 0, 5, 6 and 7 of bits 4-6 add no covariate line.
std::string settings_for(std::uint8_t choice) {
  static constexpr const char* kArrays[] = {"I", "A", "T", "I"};
  std::string spec = "PHENOTYPE_FILE = phenotype.dat\n";
  spec += (choice & 1) != 0 ? "PROBE_TYPE = SNP\n" : "PROBE_TYPE = CN\n";
  spec += std::string("ARRAY_TYPE = ") + kArrays[(choice >> 1) & 3] + "\n";
  spec += (choice & 8) != 0 ? "DIFFERENTIAL_MEASUREMENT_ERRORS = 1\n"
                            : "DIFFERENTIAL_MEASUREMENT_ERRORS = 0\n";
  switch ((choice >> 4) & 7) {
    case 1: spec += "EFFECT = K x\n"; break;
    case 2: spec += "DEPENDENT = x\nEFFECT = K x\n"; break;
    case 3: spec += "EFFECT = K x K*x\nTEST = K K*x\n"; break;
    case 4: spec += "CATEGORICAL = x\nEFFECT = K x\n"; break;
    default: break;
  }
  return spec;
}

// Counts the lines holding at least one token, which is how fuzz_file_set counts the probes of a
// CN.info file.
int count_lines_with_tokens(std::string_view text) {
  int count = 0;
  for (std::string_view line : split_at(text, '\n'))
    if (has_token(line)) ++count;
  return count;
}

}  // namespace

std::string fuzz_spec_file(const std::uint8_t* data, std::size_t size) {
  const ScratchDir dir;
  // A fixed phenotype file of four subjects with columns status, age, sex and batch. One-line r
  // and c files are also written under the names listed here.
  dir.write("p.dat", "status age sex batch\n0 31.5 1 2\n1 40 0 1\n0 52 1 1\n1 47 0 3\n");
  for (const char* name : {"r.dat", "r.info", "c.dat", "c.info"}) dir.write(name, "x 0\n");
  dir.write("spec.txt", as_text(data, size));
  OPTION option;
  set_default_options(option);
  option.spec_file = "spec.txt";
  // Options are checked against the invariants before the model set-up, because set_up_model
  // indexes the variable tables by the counts the invariants bound.
  try {
    read_spec_file(option);
    const std::string broken = check_option_invariants(option);
    if (!broken.empty()) return broken;
    return set_up_model(option);
  } catch (const InputError&) {
    return "";
  }
}

std::string fuzz_line_reader(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  // The first byte sets a buffer size of 1 to 64 bytes, so lines cross buffer boundaries; the rest
  // of the input is the file.
  const std::size_t buffer_size = 1 + data[0] % 64;
  const std::string_view file = as_text(data + 1, size - 1);
  const ScratchDir dir;
  dir.write("lines.txt", file);

  // The lines of the file: split at every line break; the text after the last line
  // break is a line only when it is not empty. A UTF-8 byte-order mark is not part of them.
  const std::string_view text =
      file.substr(0, 3) == "\xEF\xBB\xBF" ? file.substr(3) : file;
  std::vector<std::string_view> expected = split_at(text, '\n');
  // A trailing empty part comes only from a final line break, so "a\nb\n" and "a\nb" both give the
  // lines a and b.
  if (expected.back().empty()) expected.pop_back();

  LineReader reader(kProgramInput, buffer_size);
  std::string_view line;
  std::size_t count = 0;
  try {
    // A file that is not plain text (NUL bytes, a UTF-16 mark) is refused at open.
    if (!reader.open("lines.txt")) return "the file does not open";
    while (reader.next_line(line)) {
      if (count >= expected.size()) return "more lines than the file holds";
      if (line != expected[count]) return "line " + std::to_string(count + 1) + " differs";
      ++count;
      // line_number must equal the count of lines read so far, starting from 1.
      if (reader.line_number() != static_cast<long>(count)) return "wrong line number";
      const std::vector<std::string_view> tokens = split_tokens(line);
      // has_token must be true exactly when split_tokens finds a token, and each token must be
      // non-empty and free of blanks.
      if (has_token(line) != !tokens.empty()) return "has_token and split_tokens disagree";
      for (std::string_view token : tokens) {
        if (token.empty()) return "empty token";
        for (char c : token)
          if (is_blank_char(c)) return "white space inside a token";
        const std::string broken = check_number_parsing(token);
        if (!broken.empty()) return broken;
      }
    }
  } catch (const InputError&) {
    return "";
  }
  // A reader that stops early is caught here, after the loop.
  if (count != expected.size()) return "fewer lines than the file holds";
  return "";
}

std::string fuzz_file_set(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  // Bytes after the first are split at '~' into the five files in kFiles order. Missing parts are
  // written empty, and parts beyond the fifth are ignored.
  const std::vector<std::string_view> parts = split_at(as_text(data + 1, size - 1), '~');
  static constexpr const char* kFiles[] = {"phenotype.dat", "raw.info", "raw.dat", "CN.info",
                                           "CN.dat"};
  const ScratchDir dir;
  for (std::size_t f = 0; f < 5; ++f)
    dir.write(kFiles[f], f < parts.size() ? parts[f] : std::string_view());
  dir.write("specification.txt", settings_for(data[0]));
  // The run ends a malformed input itself, with status 1.
  const int status = run_quillmark({});
  // Status 1 is accepted as the run's own refusal; any other nonzero status is a failure.
  if (status == 1) return "";
  if (status != 0) return "a completed run did not return 0";
  const std::string results = dir.read("results.out");
  // The expected count is two header lines plus one line per CN.info line with a token. For
  // example, CN.info holding "a 1 2 0.5", a blank line and "b 1 3 0.5" expects 4 lines.
  const int expected = 2 + count_lines_with_tokens(parts.size() > 3 ? parts[3] : std::string_view());
  int lines = 0;
  for (char c : results) lines += c == '\n' ? 1 : 0;
  // A non-empty results file must also end with a line break.
  if (lines != expected || (!results.empty() && results.back() != '\n'))
    return "the results file does not hold one line per probe";
  const std::string table = dir.read("results.out.tsv");
  int rows = 0;
  for (char c : table) rows += c == '\n' ? 1 : 0;
  // The table must hold one header line plus one row per probe, which is one line fewer than
  // results.out, and the header must begin with CHROM, POS and ID.
  if (rows != expected - 1 || table.rfind("CHROM\tPOS\tID\t", 0) != 0)
    return "the results table does not hold its header and one row per probe";
  return "";
}

std::string fuzz_resume(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  // Bit 0 of the first byte decides whether a table file is written too. The rest splits at '~'
  // into the results text, then the table text.
  const bool with_table = (data[0] & 1) != 0;
  const std::vector<std::string_view> parts = split_at(as_text(data + 1, size - 1), '~');
  const std::string results(parts[0]);
  const std::string table(parts.size() > 1 ? parts[1] : std::string_view());
  const ScratchDir dir;
  // CN.info lists three probes, with a blank line between rs2 and rs3.
  dir.write("CN.info", "rs1 1 1000 0.25\nrs2 1 2000 0.5\n\nrs3 22 300 0.75\n");
  dir.write("r.out", results);
  if (with_table) dir.write("r.out.tsv", table);
  const std::vector<std::string> terms = {"K"};
  // Each sink gives its file, its header lines, a function writing a probe's line start, and a
  // check of the rest of that line.
  std::vector<LineSinkLayout> sinks = {
      {"r.out", results_header_lines(), results_line_start,
       [](std::string_view rest) { return results_line_rest_problem(rest, 1); }}};
  if (with_table) {
    sinks.push_back({"r.out.tsv", {results_table_header(terms)}, results_table_line_start,
                     [&terms](std::string_view rest) { return table_row_rest_problem(rest, terms); }});
  }
  long done = 0;
  try {
    // The range covers all three probes; done is the count prepare_resume reports as already
    // written.
    done = prepare_resume(sinks, "CN.info", ProbeRange{0, 3});
  } catch (const InputError&) {
    // A refused file is left as it was.
    if (dir.read("r.out") != results || (with_table && dir.read("r.out.tsv") != table))
      return "a refused file was changed";
    return "";
  }
  if (done < 0 || done > 3) return "a count of probes outside the run";
  // Each file now holds its header and `done` whole lines of probes rs1, rs2, rs3, each
  // of which passes its check, and nothing after them.
  const ProbeInfo probes[] = {{"rs1", 1, 1000, 0.25}, {"rs2", 1, 2000, 0.5}, {"rs3", 22, 300, 0.75}};
  for (const LineSinkLayout& sink : sinks) {
    const std::string kept = dir.read(sink.path);
    const std::string original = sink.path == "r.out" ? results : table;
    std::vector<std::string_view> lines = split_at(kept, '\n');
    // A file of whole lines splits into a trailing empty part, which is removed before counting.
    if (lines.back() != "") return "a kept file does not end with a whole line";
    lines.pop_back();
    const std::size_t headers = sink.header.size();
    if (lines.size() != headers + static_cast<std::size_t>(done))
      return "a kept file does not hold its header and the probes resumed";
    for (std::size_t h = 0; h < headers; ++h)
      if (lines[h] != sink.header[h]) return "a kept header differs";
    for (long p = 0; p < done; ++p) {
      const std::string_view line = lines[headers + static_cast<std::size_t>(p)];
      // Each kept probe line must begin with that probe's own line start, and its rest must pass
      // the sink's check.
      const std::string start = sink.line_start(probes[p]);
      if (line.substr(0, start.size()) != start) return "a kept line is not its probe's";
      if (!sink.check_rest(line.substr(start.size())).empty()) return "a kept line fails its check";
    }
    // Lines are kept from the file as it was, never made up (a header cut short is
    // written anew).
    if (done > 0 && original.compare(0, kept.size(), kept) != 0)
      return "a kept file is not the start of the file it was";
  }
  return "";
}

namespace {

// The line-index target's data file: lines of many lengths (up to 24 kB, so that the
// file spans more than one 64 KiB block), some blank, none the same.
std::string line_index_data() {
  // A fixed seed and update rule make the text identical on every call. fuzz_line_index relies on
  // this, because it compares its lines with the file it writes.
  std::string text;
  unsigned state = 12345;
  for (int line = 0; line < 40; ++line) {
    if (line % 7 == 3) {
      text += line % 2 ? "\n" : " \t \n";
      continue;
    }
    state = state * 1103515245u + 12345u;
    // Every fifth line holds 1 to 6000 values and the others 1 to 120. The leading line number
    // keeps all lines distinct.
    const unsigned values = 1 + (state >> 16) % (line % 5 == 0 ? 6000u : 120u);
    text += std::to_string(line);
    for (unsigned v = 0; v < values; ++v) text += " " + std::to_string((state >> (v % 13)) % 1000);
    text += '\n';
  }
  return text;
}

// Writes the target's data file in `form` (0 plain, 1 bgzip) as "d.dat", with a fixed
// modification time; false when it cannot.
bool write_line_index_data(const ScratchDir& dir, int form, const std::string& text) {
  // Form 0 writes plain text, and any other form writes through bgzf.
  if (form == 0) {
    dir.write("d.dat", text);
  } else {
    BGZF* out = bgzf_open("d.dat", "w");
    if (out == nullptr) return false;
    const bool written = bgzf_write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (bgzf_close(out) != 0 || !written) return false;
  }
  // Access and modification times are set to one fixed value, so fuzz_line_index can compare the
  // index's stamp with a known number.
  const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  return ::utimensat(AT_FDCWD, "d.dat", times, 0) == 0;
}

}  // namespace

// Returns the text of an index built for a freshly written data file, or an empty string if
// writing or building fails.
std::string fuzz_line_index_seed(int form) {
  const ScratchDir dir;
  if (!write_line_index_data(dir, form, line_index_data())) return "";
  const std::optional<DataLineIndex> index = build_data_line_index("d.dat", 0);
  return index ? data_line_index_text(*index) : "";
}

std::string fuzz_line_index(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  // Bit 0 picks the data form, bit 1 asks for one line more than the file holds, bit 2 sets a
  // length limit one below the longest line, and bit 3 seals the text.
  const int form = data[0] & 1;
  const bool one_more = (data[0] & 2) != 0;
  const bool too_long = (data[0] & 4) != 0;
  const bool seal = (data[0] & 8) != 0;
  std::string text(as_text(data + 1, size - 1));
  // Sealing cuts the text at its last "end " and appends an "end" line carrying the checksum of
  // what remains, so mutated text passes the checksum and reaches the later checks.
  if (seal) {
    const std::size_t end = text.rfind("end ");
    text = text.substr(0, end == std::string::npos ? text.size() : end);
    char line[32];
    std::snprintf(line, sizeof line, "end %016llx\n",
                  static_cast<unsigned long long>(data_line_index_checksum(text)));
    text += line;
  }
  const std::string file = line_index_data();
  const std::vector<std::string_view> all = split_at(file, '\n');
  std::vector<std::string_view> lines;  // the lines with a token, and their numbers
  std::vector<long> numbers;
  std::size_t longest = 0;
  // The last part after the final line break is skipped. numbers holds the 1-based file line
  // number of each line that has a token.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (!has_token(all[i])) continue;
    lines.push_back(all[i]);
    numbers.push_back(static_cast<long>(i) + 1);
    longest = std::max(longest, all[i].size());
  }
  const ScratchDir dir;
  if (!write_line_index_data(dir, form, file)) return "the data file cannot be written";
  struct stat stamp {};
  // The size from stat is the one the index's stamp must match.
  if (::stat("d.dat", &stamp) != 0) return "the data file cannot be read";
  // The fuzzed bytes become the index file beside d.dat.
  dir.write("d.dat.qmidx", text);

  std::optional<DataLineIndex> index;
  try {
    // The expected count is one too many with one_more, and the limit is one byte short with
    // too_long. Either one must make data_line_index return no index.
    index = data_line_index("d.dat", static_cast<long>(lines.size()) + (one_more ? 1 : 0),
                            too_long ? longest - 1 : 0);
  } catch (const InputError&) {
    return "the index stopped the run";
  }
  // A missing index is correct only for a wrong count or a wrong limit, and an index is never
  // correct for them.
  if (!index) return one_more || too_long ? "" : "no index for a readable file";
  if (one_more || too_long) return "an index for a count or a limit that is not the file's";
  if (index->file_size != static_cast<std::uint64_t>(stamp.st_size) ||
      index->modified_ns != std::int64_t{1700000000} * 1000000000 + 123456789)
    return "an index stamped for another file";
  // Without sealing, any index accepted must match an index built fresh from the file, text for
  // text.
  if (!seal) {
    const std::optional<DataLineIndex> truth = build_data_line_index("d.dat", 0);
    if (!truth || data_line_index_text(*index) != data_line_index_text(*truth))
      return "a damaged index was trusted";
  }
  if (index->lines() != static_cast<long>(lines.size())) return "an index of another count";
  // Seeks to a few of its lines (every seek would make the target slow). A sealed index
  // may point anywhere: reading there must only not crash, or stop the run as a damaged
  // data file does.
  for (const std::size_t at : {std::size_t{0}, lines.size() / 3, lines.size() - 1}) {
    LineReader reader(kProgramInput, 4096);
    if (!reader.open("d.dat")) return "the data file does not open";
    std::string_view line;
    bool read = false;
    try {
      read = seek_to_line(reader, *index, static_cast<long>(at)) && reader.next_line(line);
    } catch (const InputError&) {
      // For a sealed index, a refusal and a wrong line are both acceptable outcomes.
      if (seal) continue;
      return "reading after a seek stopped the run";
    }
    if (seal) continue;
    if (!read) return "a seek of the index fails";
    // Both the text and the 1-based file line number must be those of the requested line.
    if (line != lines[at] || reader.line_number() != numbers[at])
      return "a seek reaches another line";
  }
  return "";
}

}  // namespace quillmark
