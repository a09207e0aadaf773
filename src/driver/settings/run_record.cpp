/*
 * Builds, writes, reads and compares the record of a run's settings. make_run_record collects
 * ordered key-value pairs from the options, the program and cluster options and each input file's
 * identity. record_text turns these pairs into lines that parse_record reads back.
 * record_difference names the first key whose value differs between an interrupted run's record
 * and the current one. Every value passes through single_line, so each entry stays one line of the
 * file.
 */
#include "driver/settings/run_record.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

namespace quillmark {

namespace {

constexpr std::string_view kFirstLine = "quillmark run record";
// Files up to this size are told apart by their content; larger ones (the data files of
// a large study, read for hours) by size and modification time, so that recording them
// costs no second reading.
constexpr std::uintmax_t kHashedSize = std::uintmax_t{64} << 20;

// One line, whatever the value holds.
std::string single_line(const std::string& text) {
  std::string line;
  for (char c : text) {
    // A line break inside a value would split its entry in two for parse_record; "a", newline, "b"
    // is written as the four characters a\nb.
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  return line;
}

std::string names_where(const OPTION& o, bool (*marked)(const OPTION&, std::size_t)) {
  std::string text;
  // Only the first num_covariates names are looked at, so K and L never appear here; an empty
  // result is written as "none".
  for (int j = 0; j < o.num_covariates; ++j) {
    const auto at = static_cast<std::size_t>(j);
    if (!marked(o, at)) continue;
    if (!text.empty()) text += ' ';
    text += o.variable_names[at];
  }
  return text.empty() ? "none" : text;
}

// The disease model's terms in name-table order, each tested one marked.
std::string effect_terms(const OPTION& o) {
  // Only the upper triangle, j >= i, is read, so each product appears once. Example: with
  // covariates age and sex, the flags age 1, age*K 1 and K 2 give "age age*K K(tested)". No
  // flagged term gives the empty string.
  const int n = o.num_covariates + o.num_genetic_names;
  std::string text;
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const int flag = o.effect_table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      if (flag == 0) continue;
      if (!text.empty()) text += ' ';
      text += o.variable_names[static_cast<std::size_t>(i)];
      if (j != i) text += "*" + o.variable_names[static_cast<std::size_t>(j)];
      if (flag == 2) text += "(tested)";
    }
  }
  return text;
}

}  // namespace

std::string file_identity(const std::string& path) {
  struct stat status {};
  // A path that cannot be stat'ed is "missing", and so is a small file that then fails to open.
  if (::stat(path.c_str(), &status) != 0) return "missing";
  // Opening a FIFO would wait for a writer; the readers refuse it with a message.
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  char text[128];
  // Large files are identified without being read, by size and modification time to the
  // nanosecond; a file of exactly 64 MiB is still hashed.
  if (size > kHashedSize) {
    std::snprintf(text, sizeof text, "%ju bytes, modified %lld.%09ld", size,
                  static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec);
    return text;
  }
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return "missing";
  // Each byte is XORed into the hash, which is then multiplied by the 64-bit FNV prime modulo
  // 2^64.
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  std::uintmax_t read = 0;
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    for (std::size_t b = 0; b < got; ++b) {
      hash ^= buffer[b];
      hash *= 0x100000001b3ULL;
    }
    read += got;
    // The loop ends at the first short read, whether at end of file or on a read error. The size
    // written is the count of bytes read, not the size stat gave.
    if (got < buffer.size()) break;
  }
  std::snprintf(text, sizeof text, "%ju bytes, content %016" PRIx64, read, hash);
  return text;
}

RunRecord make_run_record(const OPTION& option, const ProgramOptions& program,
                          const ClusterOptions& cluster) {
  RunRecord record;
  auto add = [&record](const std::string& key, const std::string& value) {
    record.entries.emplace_back(key, single_line(value));
  };
  // The entries come in a fixed order, but record_difference looks keys up by name. RESULT_FILE,
  // the thread count, --quiet, --no-tsv and --clusters are not entered, so a change in any of them
  // is no difference on --resume.
  add("quillmark version", quillmark_version());
  add("chunk", std::to_string(cluster.chunk_index) + "/" + std::to_string(cluster.chunk_count));
  add("--newton-finish", program.newton_finish ? "given" : "not given");
  add("--extra-columns", program.extra_columns ? "given" : "not given");
  // Only when given, so that the record of a run without it reads as before.
  if (program.calls_as_measurement) add("--calls-as-measurement", "given");
  add("PHENOTYPE_FILE", option.phenotype_file);
  add("RAW_INTENSITY_DAT_FILE", option.raw_intensity_dat_file);
  add("RAW_INTENSITY_INFO_FILE", option.raw_intensity_info_file);
  add("CALLED_CN_DAT_FILE", option.called_cn_dat_file);
  add("CALLED_CN_INFO_FILE", option.called_cn_info_file);
  add("DESIGN", option.design);
  add("ARRAY_TYPE", std::string(1, letter_of(option.array_type)));
  add("PROBE_TYPE", probe_type_name(option.probe_type));
  add("EFFECT_MODE", option.effect_mode);
  add("DIFFERENTIAL_MEASUREMENT_ERRORS", std::to_string(option.differential_measurement_errors));
  // Every covariate passes this test, so the entry lists all covariate names in header order.
  add("covariates", names_where(option, [](const OPTION&, std::size_t) { return true; }));
  add("CATEGORICAL",
      names_where(option, [](const OPTION& o, std::size_t j) { return o.is_categorical[j] != 0; }));
  add("DEPENDENT",
      names_where(option, [](const OPTION& o, std::size_t j) { return o.dependence[j] == 'D'; }));
  add("EFFECT and TEST", effect_terms(option));
  const std::pair<const char*, const std::string*> files[] = {
      {"the phenotype file", &option.phenotype_file},
      {"the raw-intensity data file", &option.raw_intensity_dat_file},
      {"the raw-intensity information file", &option.raw_intensity_info_file},
      {"the called-CN data file", &option.called_cn_dat_file},
      {"the called-CN information file", &option.called_cn_info_file}};
  // Each input file is stat'ed, and hashed when small, at the moment the record is made.
  for (const auto& [what, path] : files) add(what, file_identity(*path));
  return record;
}

std::string record_text(const RunRecord& record) {
  std::string text(kFirstLine);
  text += '\n';
  for (const auto& [key, value] : record.entries) text += key + ": " + value + "\n";
  return text;
}

bool parse_record(std::string_view text, RunRecord& record) {
  record.entries.clear();
  std::size_t at = text.find('\n');
  // A text holding only the first line is a valid record with no entries.
  if (at == std::string_view::npos || text.substr(0, at) != kFirstLine) return false;
  ++at;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;  // a record always ends its lines
    const std::string_view line = text.substr(at, end - at);
    // The line is split at the first ": ", so a value may itself contain ": ". A line without it,
    // or with an empty key, makes the whole text invalid, and the entries read before it stay in
    // record.
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return false;
    record.entries.emplace_back(std::string(line.substr(0, colon)),
                                std::string(line.substr(colon + 2)));
    at = end + 1;
  }
  return true;
}

std::string record_difference(const RunRecord& then, const RunRecord& now) {
  const auto value_in = [](const RunRecord& record, const std::string& key) -> const std::string* {
    for (const auto& [k, v] : record.entries)
      if (k == key) return &v;
    return nullptr;
  };
  // Keys of `now` are checked first, so a changed setting is reported before one that only the
  // interrupted run had. Example: resuming with --calls-as-measurement a run made without it gives
  // "--calls-as-measurement is not in the record of the interrupted run".
  for (const auto& [key, value] : now.entries) {
    const std::string* before = value_in(then, key);
    if (before == nullptr) return key + " is not in the record of the interrupted run";
    if (*before != value) {
      return key + " is '" + value + "' in this run but was '" + *before +
             "' in the interrupted run";
    }
  }
  for (const auto& [key, value] : then.entries) {
    if (value_in(now, key) == nullptr)
      return key + " of the interrupted run ('" + value + "') is not a setting of this run";
  }
  return "";
}

}  // namespace quillmark
