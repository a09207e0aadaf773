// Preparing Quillmark input sets. The signal data arrive sample-major (a file per
// sample, a Final Report sample after sample) with the probes in any order, and
// Quillmark's files are probe-major: each sample's values are set into a column over the
// probes of the .pfb (joined by probe name), and the columns are turned into probe lines
// in a fixed memory budget (see column_transpose.h). VCF/BCF records are probes already
// and go straight to the writer. Everything is written into a staging folder of the
// output directory and moved into place when the run completes (output_directory.h).
#include "prepare/prepare.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "prepare/call_index.h"
#include "prepare/column_transpose.h"
#include "prepare/final_report.h"
#include "prepare/memory_budget.h"
#include "prepare/output_directory.h"
#include "prepare/penncnv_input.h"
#include "prepare/text_io.h"
#include "prepare/vcf_input.h"

namespace quillmark {

namespace fs = std::filesystem;

namespace {

// Turns a sample sheet, signal data, copy-number calls and an optional .pfb into one or two
// Quillmark input sets, all driven by run_prepare. It first settles the subjects and the calls:
// sheet rows without a missing value become candidates, and calls are matched to candidates and
// indexed. Signal columns are then read and passed through the transpose, or VCF records are used
// directly. For each probe kept, a CallLookup counts carriers and builds the called copy-number
// line, and a SetWriter appends the probe's lines. Phenotype, specification and outcome files and
// a text report follow, and only then is the staging folder committed.
bool is_missing_word(std::string_view token) {
  return token == "-9" || token == "NA" || token == "na" || token == "Na" || token == "nA";
}

// from_chars must take the whole token: "1e3" passes, while "+1", " 1" and "" fail. Infinities and
// NaN parse but are rejected by isfinite.
bool is_finite_number(std::string_view token) {
  double value = 0.0;
  const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  return result.ec == std::errc() && result.ptr == token.data() + token.size() && std::isfinite(value);
}

// The words are copied into owned strings because the views from split_blanks point into text.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string_view> t;
  split_blanks(text, t);
  return {t.begin(), t.end()};
}

// The files of one output set (SNP or CN probes), created with the first probe.
struct SetWriter {
  fs::path dir;
  // Is false for the CN set, whose raw.dat holds only an LRR row per probe and no BAF row.
  bool snp = true;
  bool bgzip = false;
  // Counts the probes added. A set left at 0 gets no phenotype or specification file and is
  // reported as not written.
  long probes = 0;
  OutputFile raw, raw_info, cn, cn_info;

  // The four files are created by the first add, so a set that never receives a probe leaves no
  // directory. Each call writes one LRR row, one BAF row for SNP sets, and the call line given;
  // the .info files name each row in the same order.
  void add(std::string_view name, const PfbProbe& probe, std::string_view lrr, std::string_view baf,
           std::string_view cn_line) {
    if (!raw.is_open()) {
      fs::create_directories(dir);
      const std::string gz = bgzip ? ".gz" : "";
      raw.create((dir / ("raw.dat" + gz)).string(), bgzip, true);
      raw_info.create((dir / "raw.info").string(), false);
      cn.create((dir / ("CN.dat" + gz)).string(), bgzip, true);
      cn_info.create((dir / "CN.info").string(), false);
    }
    ++probes;
    raw.write(lrr);
    raw.put('\n');
    raw_info.write(name);
    raw_info.write(" LRR\n");
    if (snp) {
      raw.write(baf);
      raw.put('\n');
      raw_info.write(name);
      raw_info.write(" BAF\n");
    }
    cn.write(cn_line);
    cn_info.write(name);
    char numbers[64];
    // Gives the CN.info line its form "name chromosome position pfb", with the chromosome code
    // written as a number.
    const int length = std::snprintf(numbers, sizeof numbers, " %d %lld ", probe.chromosome,
                                     static_cast<long long>(probe.position));
    cn_info.write(std::string_view(numbers, static_cast<std::size_t>(length)));
    cn_info.write(probe.pfb);
    cn_info.put('\n');
  }

  // Does nothing for a set that never received a probe, since its files were never created.
  void close() {
    if (!raw.is_open()) return;
    raw.close();
    raw_info.close();
    cn.close();
    cn_info.close();
  }
};

// Open files allowed at once: the soft limit raised to the hard one, less room for
// the program's other files.
int open_file_limit() {
  rlimit limit{};
  // If the limits cannot be read, the function assumes 1000 files.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1000;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Caps the count at 1,048,576 so that an unlimited hard limit still fits in an int.
  const rlim_t cap = 1 << 20;
  const rlim_t usable = std::min(limit.rlim_cur, cap);
  // Keeps 32 descriptors back for other files. For example, a soft limit of 1024 raised to a hard
  // limit of 4096 gives 4064. Any limit of 64 or less gives 16.
  return usable > 64 ? static_cast<int>(usable - 32) : 16;
}

// "s1.txt.gz" gives "s1", "s1.txt" gives "s1", and ".hidden" keeps its name because a dot at
// position 0 is not taken as an extension.
std::string strip_extension(std::string_view name) {
  if (name.ends_with(".gz")) name.remove_suffix(3);
  const std::size_t dot = name.find_last_of('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// A path in one spelling for every way of writing it: absolute, without "." and "..",
// symbolic links resolved where the file exists.
std::string path_key(const std::string& path) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists. If either step fails, the fallback
  // is the absolute path normalised as text only.
  fs::path p = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) p = fs::absolute(path, error).lexically_normal();
  return p.string();
}

// Which calls cover a probe: the carriers among the subjects and every candidate's
// called copy number. Calls are indexed by candidate (a sample of the sheet without a
// missing value); only those with signal data, the subjects, are counted and written.
class CallLookup {
 public:
  // is_subject_ marks which candidate slots are subjects. cn_ starts at 2 (copy neutral) for every
  // candidate, so a subject with no call over a probe writes 2.
  CallLookup(const CallIndex& index, const std::vector<std::size_t>& subject_slots, std::size_t candidates)
      : index_(index), slots_(subject_slots), is_subject_(candidates, 0), cn_(candidates, 2) {
    for (const std::size_t slot : slots_) is_subject_[slot] = 1;
  }

  // Number of subjects with a call over the probe; the copy numbers are held for cn_line.
  int carriers(const PfbProbe& probe) {
    // Only the entries set by the previous lookup are put back to 2. The cost of a lookup
    // therefore follows the number of covering calls, not the number of candidates.
    for (const std::int32_t s : touched_) cn_[static_cast<std::size_t>(s)] = 2;
    touched_.clear();
    int count = 0;
    index_.for_each_covering(probe.chromosome, probe.position, [&](const IndexedCall& call) {
      cn_[static_cast<std::size_t>(call.subject)] = call.cn;
      touched_.push_back(call.subject);
      // Calls of candidates that are not subjects still set cn_, but only subjects count as
      // carriers.
      count += is_subject_[static_cast<std::size_t>(call.subject)];
    });
    return count;
  }

  // The subjects' called copy numbers at the probe last looked up, one line.
  const std::string& cn_line() {
    // Must follow carriers() for the same probe, since it reads the copy numbers that call left in
    // cn_.
    line_.clear();
    char digits[16];
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (i > 0) line_ += ' ';
      const int v = cn_[slots_[i]];
      // Single digits are written directly. Other values, such as 12 or -1, go through to_chars.
      if (v >= 0 && v <= 9) {
        line_ += static_cast<char>('0' + v);
      } else {
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        line_.append(digits, r.ptr);
      }
    }
    line_ += '\n';
    return line_;
  }

 private:
  // Both members are references, so the index and the slot vector must outlive the lookup.
  const CallIndex& index_;
  // The order of this vector sets the column order of cn_line, matching the subject order of the
  // data lines.
  const std::vector<std::size_t>& slots_;
  std::vector<char> is_subject_;
  std::vector<int> cn_;
  std::vector<std::int32_t> touched_;
  std::string line_;
};

// One source of signal data: a per-sample file or the multi-sample table.
struct SignalSource {
  std::string path;     // as listed
  // Parsed from the header when the sources were listed; it gives the name column, the field count
  // and each sample's LRR and BAF columns.
  SignalColumns columns;
};

// What the signal data held beyond the values: counted, and named in the report.
struct SignalFindings {
  long rows = 0;
  // Counts every row whose probe is unknown, while not_in_pfb keeps at most 10 distinct names,
  // with not_in_pfb_seen guarding against repeats.
  long rows_not_in_pfb = 0;
  std::vector<std::string> not_in_pfb;   // the first few names
  std::unordered_set<std::string> not_in_pfb_seen;
  long repeated = 0;                     // probes found twice in one sample's data
  std::vector<std::string> repeated_named;  // "file: probe", the first few

  void unknown(std::string_view probe) {
    ++rows_not_in_pfb;
    // The row is counted even when its name is already listed or the list is full.
    if (not_in_pfb.size() < 10 && not_in_pfb_seen.emplace(probe).second) not_in_pfb.emplace_back(probe);
  }
  void twice(const std::string& where, std::string_view probe) {
    ++repeated;
    if (repeated_named.size() < 10) repeated_named.push_back(where + ": " + std::string(probe));
  }
  // Used to fold one task's findings into the shared ones under a lock. Names are re-added through
  // unknown() so they stay distinct across tasks and the cap of 10 still holds.
  void merge(SignalFindings&& other) {
    rows += other.rows;
    for (const auto& name : other.not_in_pfb) unknown(name);
    // unknown() has already counted one row for each re-added name, so those are taken off. For
    // example, 7 rows over 3 names adds 3 + 4 = 7.
    rows_not_in_pfb += other.rows_not_in_pfb - static_cast<long>(other.not_in_pfb.size());
    repeated += other.repeated;
    for (auto& named : other.repeated_named)
      if (repeated_named.size() < 10) repeated_named.push_back(std::move(named));
  }
};

// The columns of some samples of one signal file (a per-sample file or the table):
// every row joined to the .pfb by probe name. A probe repeated in the file is missing
// for the samples of that file.
std::vector<SampleColumn> read_signal_columns(const SignalSource& source, const std::vector<std::size_t>& samples,
                                              const PfbTable& pfb, std::size_t text_bytes, SignalFindings& findings) {
  const std::size_t probes = pfb.names.size();
  std::vector<SampleColumn> columns;
  // Makes one column per requested sample, each sized to every .pfb probe with text_bytes of room
  // for tokens.
  for (std::size_t i = 0; i < samples.size(); ++i) columns.emplace_back(probes, text_bytes);
  const SignalColumns& c = source.columns;
  // A header line has already been read from this file, so its field count sets the line limit:
  // 600 bytes per field, or the default if that is larger.
  LineReader in = open_input(source.path, std::size_t{1} << 16,
                             std::max(DEFAULT_MAX_LINE, static_cast<std::size_t>(c.count) * 600));
  std::string_view line;
  in.next_line(line);  // the header, parsed when the sources were listed
  std::vector<std::string_view> fields;
  std::vector<std::size_t> repeated;
  while (next_nonblank(in, line)) {
    split_tabs(line, fields);
    // Extra trailing fields are allowed; only a short line is an error.
    if (static_cast<int>(fields.size()) < c.count)
      input_error(in.path(), in.line_number(),
                  "the line holds " + std::to_string(fields.size()) + " tab-separated fields where the header names " +
                      std::to_string(c.count));
    ++findings.rows;
    const std::string_view name = fields[static_cast<std::size_t>(c.name)];
    const long p = pfb.find(name);
    // A probe missing from the .pfb gets p = -1 and is never treated as a SNP.
    const bool snp = p >= 0 && !pfb.probes[static_cast<std::size_t>(p)].cn_probe;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const SignalSample& sample = c.samples[samples[i]];
      // Each sample's values are checked before the probe is looked at, so a malformed value stops
      // the run even on a row whose probe the .pfb lacks.
      const std::string_view lrr = checked_intensity(fields[static_cast<std::size_t>(sample.lrr)], in.path(),
                                                     in.line_number(), name, "log R ratio");
      const std::string_view baf = checked_intensity(fields[static_cast<std::size_t>(sample.baf)], in.path(),
                                                     in.line_number(), name, "B allele frequency");
      if (p < 0) continue;
      const auto probe = static_cast<std::size_t>(p);
      // Every sample of the file sees the same rows, so a repeat is noted once, through the first
      // sample, and the other columns simply skip it.
      if (columns[i].has(probe)) {
        if (i == 0) repeated.push_back(probe);
        continue;
      }
      // CN probes get an empty BAF so that their columns hold no BAF token.
      if (!columns[i].set(probe, lrr, snp ? baf : std::string_view()))
        input_error(in.path(), in.line_number(), "a value of probe '" + shown_value(name) + "' is longer than " +
                                                     std::to_string(SampleColumn::MAX_TOKEN) + " characters");
    }
    // Unknown names are recorded once per row, not once per sample.
    if (p < 0) findings.unknown(name);
  }
  std::sort(repeated.begin(), repeated.end());
  repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
  // Probes appearing twice are cleared from every column of this file and become missing values
  // for all of its samples. Other files' columns keep their values.
  for (const std::size_t probe : repeated) {
    findings.twice(source.path, pfb.names[probe]);
    for (auto& column : columns) column.unset(probe);
  }
  return columns;
}

// Runs task(i) for i in [0, count) on up to `threads` threads; the first exception
// thrown stops the others from starting new tasks and is rethrown here.
void run_parallel(std::size_t count, int threads, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto work = [&] {
    // failed is checked only before a task is taken. Tasks already running on other threads finish
    // before the join.
    while (!failed) {
      // Each index is handed out once. Indices at or past count end the worker.
      const std::size_t i = next++;
      if (i >= count) return;
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  // The calling thread is itself a worker, so one thread fewer is started. For example, count 5
  // and threads 4 start 3 helpers; count 0 starts none, and work() returns at once.
  const std::size_t helpers = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads))) - (count > 0);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  // Only the first exception is kept; later ones are dropped.
  if (error) std::rethrow_exception(error);
}

// A value of a VCF record as text: the shortest form that reads back as the same float.
void append_float(std::string& out, float v) {
  // A NaN value, which is how the records hold a missing value, is written as NA.
  if (std::isnan(v)) {
    out += "NA";
    return;
  }
  char buffer[64];
  // to_chars on a float gives the shortest decimal that reads back as the same float, with no
  // fixed number of digits.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

// The specification file of one set.
std::string specification_text(const PrepareSettings& s, bool snp) {
  // L (the allele-specific effect) exists at SNP probes only: CN sets leave its terms out.
  auto terms = [&](const std::string& text) {
    // Each term is split at '*' into factors, and a term is dropped for CN sets if any factor is
    // exactly L. For example, "K L K*L age" becomes " K age".
    std::string kept;
    for (const auto& term : split_words(text)) {
      bool has_l = false;
      std::size_t start = 0;
      // The condition is <= so that the last factor, found when no '*' remains, is also examined.
      // An empty term yields one empty factor.
      while (start <= term.size()) {
        const std::size_t star = std::min(term.find('*', start), term.size());
        if (term.substr(start, star - start) == "L") has_l = true;
        start = star + 1;
      }
      if (has_l && !snp) continue;
      kept += " " + term;
    }
    return kept;
  };
  const std::string gz = s.bgzip ? ".gz" : "";
  std::string t;
  t += "PHENOTYPE_FILE = phenotype.dat\n";
  t += "RAW_INTENSITY_DAT_FILE = raw.dat" + gz + "\n";
  t += "RAW_INTENSITY_INFO_FILE = raw.info\n";
  t += "CALLED_CN_DAT_FILE = CN.dat" + gz + "\n";
  t += "CALLED_CN_INFO_FILE = CN.info\n";
  t += "RESULT_FILE = results.out\n";
  // A CN set always gets array type I, whatever the SNP set's array type is.
  t += std::string("ARRAY_TYPE = ") + (snp ? s.array_type : 'I') + "\n";
  t += std::string("PROBE_TYPE = ") + (snp ? "SNP" : "CN") + "\n";
  // These three settings are copied as given, while EFFECT and TEST are filtered through terms().
  if (!s.differential.empty()) t += "DIFFERENTIAL_MEASUREMENT_ERRORS = " + s.differential + "\n";
  if (!s.categorical.empty()) t += "CATEGORICAL = " + s.categorical + "\n";
  if (!s.dependent.empty()) t += "DEPENDENT = " + s.dependent + "\n";
  if (const std::string e = terms(s.effect); !e.empty()) t += "EFFECT =" + e + "\n";
  if (const std::string e = terms(s.test); !e.empty()) t += "TEST =" + e + "\n";
  return t;
}

// Writes a whole small file as plain text, without bgzip.
void write_text_file(const fs::path& path, const std::string& text) {
  OutputFile f;
  f.create(path.string(), false);
  f.write(text);
  f.close();
}

void report_names(std::FILE* report, const char* what, const std::vector<std::string>& names) {
  // Prints the count, and the name list only when it is not empty.
  std::fprintf(report, "  %zu %s%s%s\n", names.size(), what, names.empty() ? "" : ": ",
               name_list(names).c_str());
}

}  // namespace

// Accepts "chromosome:from-to". Commas in the numbers are ignored, so "1:1,000-2,000" reads as
// chromosome 1, from 1000, to 2000.
bool parse_region(std::string_view text, Region& region) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  // The dash is searched for only after the colon, so a dash in the chromosome part does not end
  // the start position.
  const std::size_t dash = text.find('-', colon);
  if (dash == std::string_view::npos) return false;
  // A chromosome_code of 0 marks an unknown chromosome and makes the region invalid.
  region.chromosome = chromosome_code(text.substr(0, colon));
  auto number = [](std::string_view t, std::int64_t& v) {
    std::string digits;
    for (const char c : t)
      if (c != ',') digits += c;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The number must be non-empty, contain only digits and commas, and not be negative. A sign or
    // any trailing text fails.
    return !digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size() && v >= 0;
  };
  // The bounds are inclusive and must not be reversed, so "2:5-5" covers one position.
  return region.chromosome != 0 && number(text.substr(colon + 1, dash - colon - 1), region.from) &&
         number(text.substr(dash + 1), region.to) && region.from <= region.to;
}

PrepareSummary run_prepare(const PrepareSettings& s, std::FILE* report) {
  PrepareSummary summary;
  // Every file is written under the staging path. The output appears at s.out only through the
  // commit at the end, so an error thrown before it leaves no finished set.
  OutputDirectory out(s.out, s.force);
  const fs::path staging = out.staging();

  // The sample sheet: which columns to keep, how status is coded.
  const SampleSheet sheet = read_sample_sheet(s.samples);
  summary.sheet_samples = static_cast<int>(sheet.rows.size());
  // Row::values omits the ID column, so sheet column j sits at values[j - 1]. Covariates start at
  // sheet column 2, which is values[1].
  std::vector<std::size_t> kept;  // indices into Row::values (0 is the status)
  std::vector<std::string> covariate_names;
  if (s.covariates_given) {
    for (const auto& name : s.covariates) {
      // The search starts at column 2, so the ID and status columns can never be named as
      // covariates.
      const auto it = std::find(sheet.columns.begin() + 2, sheet.columns.end(), name);
      if (it == sheet.columns.end())
        input_error(s.samples, 1, "the sample sheet has no covariate column '" + name + "'");
      kept.push_back(static_cast<std::size_t>(it - sheet.columns.begin()) - 1);
      covariate_names.push_back(name);
    }
  } else {
    // Without a covariate list, every column after the status is kept, in sheet order.
    for (std::size_t j = 2; j < sheet.columns.size(); ++j) {
      kept.push_back(j - 1);
      covariate_names.push_back(sheet.columns[j]);
    }
  }
  // Every factor of the model settings other than K and L must name a kept covariate. For example,
  // "K*age" needs a column age, while "K*L" needs none.
  for (const std::string* setting : {&s.effect, &s.test, &s.categorical, &s.dependent}) {
    for (const auto& term : split_words(*setting)) {
      std::size_t start = 0;
      while (start <= term.size()) {
        const std::size_t star = std::min(term.find('*', start), term.size());
        const std::string factor = term.substr(start, star - start);
        start = star + 1;
        if (factor == "K" || factor == "L") continue;
        if (std::find(covariate_names.begin(), covariate_names.end(), factor) == covariate_names.end())
          throw InputError("the model names '" + factor + "', which is not a covariate column kept from '" +
                           s.samples + "'");
      }
    }
  }
  StatusCoding coding = s.status_coding;
  // Automatic coding picks 1/2 if any status is "2", and 0/1 otherwise. A sheet of only 0s and 1s
  // is therefore read as 0/1.
  if (coding == StatusCoding::Auto) {
    coding = StatusCoding::ZeroOne;
    for (const auto& row : sheet.rows)
      if (row.values[0] == "2") coding = StatusCoding::OneTwo;
  }

  // Candidates: samples of the sheet without a missing value; those with signal data
  // become the subjects.
  std::vector<std::size_t> candidate_row;                // per candidate: its sheet row
  // Maps an ID to its candidate number, which is its position in candidate_row.
  std::unordered_map<std::string, std::size_t> slot_of;  // ID -> candidate
  std::unordered_set<std::string> in_sheet;
  // Marks sheet rows dropped for a missing status or covariate, used later for their outcome.
  std::vector<char> missing(sheet.rows.size(), 0);
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto& row = sheet.rows[r];
    in_sheet.insert(row.id);
    const std::string& status = row.values[0];
    // Under 1/2 coding, a status of 0 counts as missing, as in PLINK.
    bool lacks = is_missing_word(status) || (coding == StatusCoding::OneTwo && status == "0");
    const bool valid = lacks || (coding == StatusCoding::ZeroOne ? status == "0" || status == "1"
                                                                 : status == "1" || status == "2");
    if (!valid)
      input_error(s.samples, row.line,
                  "the status '" + shown_value(status) + "' of sample '" + shown_value(row.id) + "' is not " +
                      (coding == StatusCoding::ZeroOne ? "0 (control) or 1 (case)" : "1 (control) or 2 (case)") +
                      ", nor NA or -9 for a missing value");
    // Covariates are checked on every row, including rows whose status is missing, so a malformed
    // number stops the run either way.
    for (const std::size_t j : kept) {
      const std::string& v = row.values[j];
      if (is_missing_word(v)) lacks = true;
      else if (!is_finite_number(v))
        input_error(s.samples, row.line, "the value '" + shown_value(v) + "' of column '" + sheet.columns[j + 1] +
                                             "' of sample '" + shown_value(row.id) + "' is not a number (NA or -9 mark a missing value)");
    }
    missing[r] = lacks;
    // Candidate numbers follow sheet order. Later, subjects are the candidates with signal data,
    // in that same order.
    if (!lacks) {
      slot_of.emplace(row.id, candidate_row.size());
      candidate_row.push_back(r);
    }
  }
  const std::size_t candidates = candidate_row.size();

  // The signal sources and the samples they hold (a Final Report names its samples as
  // it is read).
  enum class Route { SignalFiles, FinalReport, Vcf } route = Route::SignalFiles;
  // VCF input takes precedence over a Final Report, which takes precedence over signal files,
  // whichever of them are given.
  if (!s.final_report.empty()) route = Route::FinalReport;
  if (!s.vcf.empty()) route = Route::Vcf;
  std::vector<SignalSource> sources;
  std::vector<std::string> signal_order;  // sample IDs in the order of the signal data
  // Holds the source index and the sample index within that source. Its keys also decide which
  // sheet rows count as having signal data.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> signal_of;  // ID -> (source, sample)
  if (route == Route::SignalFiles) {
    if (!s.signal_table.empty()) {
      // The table header may be long (up to 64 MiB), since it names three columns per sample.
      LineReader in = open_input(s.signal_table, std::size_t{1} << 16, std::size_t{64} << 20);
      std::string_view header;
      if (!in.next_line(header)) input_error(s.signal_table, 0, "the file is empty");
      // The table's sample names come from its header alone, so an empty default name is passed.
      sources.push_back({s.signal_table, parse_signal_header(header, s.signal_table, "")});
    } else {
      LineReader list = open_input(s.signal_list);
      std::string_view line;
      std::vector<std::string_view> t;
      while (next_nonblank(list, line)) {
        split_blanks(line, t);
        // Only the first word of each list line is used as the path.
        const std::string path(t[0]);
        LineReader in(kPrepareInput, 4096);
        if (!in.open(path, 1, true))
          input_error(s.signal_list, list.line_number(), "the signal file '" + shown_value(path) + "' cannot be opened");
        std::string_view header;
        if (!in.next_line(header)) input_error(path, 0, "the file is empty");
        // For a per-sample file, the file name without its extensions is passed as the default
        // sample name, for example "s1" for "dir/s1.txt.gz".
        SignalColumns columns = parse_signal_header(header, path, strip_extension(base_name(path)));
        // A listed file must hold exactly one sample; many samples must be given as a table.
        if (columns.samples.size() != 1)
          input_error(path, 1, "the file holds " + std::to_string(columns.samples.size()) +
                                   " samples; list one file per sample, or give a multi-sample table with --signal-table");
        sources.push_back({path, std::move(columns)});
      }
    }
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const auto& samples = sources[k].columns.samples;
      for (std::size_t j = 0; j < samples.size(); ++j) {
        // A sample ID may have signal data in only one source; the second occurrence is an error
        // that names both files.
        const auto [it, fresh] = signal_of.emplace(samples[j].id, std::make_pair(k, j));
        if (!fresh)
          input_error(sources[k].path, 1, "sample '" + shown_value(samples[j].id) + "' also has signal data in '" +
                                              sources[it->second.first].path + "'");
        signal_order.push_back(samples[j].id);
      }
    }
  }

  // The probes: the .pfb (optional with VCF input, whose records place the probes).
  PfbTable pfb;
  if (!s.pfb.empty()) {
    pfb = read_pfb(s.pfb);
    // A .pfb that lists no probe is an error.
    if (pfb.names.empty()) input_error(s.pfb, 0, "lists no probe");
  }

  // The calls, matched to candidates: by the signal file they name (PennCNV; the file's
  // full path, however it is written), or by ID.
  std::unordered_map<std::string, std::string> id_of_path, id_of_key, id_of_base;
  std::unordered_set<std::string> ambiguous_bases;
  for (const auto& source : sources) {
    // Only per-sample files are keyed by path, since a call's path names a single file. The table
    // is skipped.
    if (source.columns.samples.size() != 1) continue;
    const std::string& id = source.columns.samples[0].id;
    id_of_path.emplace(source.path, id);
    id_of_key.emplace(path_key(source.path), id);
    const std::string base(base_name(source.path));
    // A file name shared by two listed paths is ambiguous and is removed below, so it cannot pick
    // either sample.
    if (!id_of_base.emplace(base, id).second) ambiguous_bases.insert(base);
  }
  for (const auto& base : ambiguous_bases) id_of_base.erase(base);
  std::unordered_set<std::string> vcf_samples;  // filled from the VCF header below
  // Before the signal data are read, signal_of is filled only for listed sources. For VCF and
  // Final Report input, this test then rests on the sheet alone.
  auto known = [&](const std::string& id) { return in_sheet.count(id) > 0 || signal_of.count(id) > 0; };
  // Tries, in order: the exact path as listed, the same file however its path is spelled, a file
  // name unique among listed files, the key as an ID, its file name as an ID, and that name
  // without extensions as an ID. An empty result means the call is unknown.
  auto resolve = [&](std::string_view key) -> std::string {
    const std::string k(key);
    if (const auto it = id_of_path.find(k); it != id_of_path.end()) return it->second;
    // Skipped when no per-sample file was listed, which avoids a filesystem lookup for every call.
    if (!id_of_key.empty())
      if (const auto it = id_of_key.find(path_key(k)); it != id_of_key.end()) return it->second;
    const std::string base(base_name(key));
    if (const auto it = id_of_base.find(base); it != id_of_base.end()) return it->second;
    if (known(k)) return k;
    if (known(base)) return base;
    if (const std::string stem = strip_extension(base); known(stem)) return stem;
    return {};
  };
  CallIndex index;
  std::unordered_set<std::string> unknown;
  std::vector<long> calls_of(candidates, 0);  // calls used, per candidate
  for (std::size_t f = 0; f < s.calls.size(); ++f) {
    read_calls(s.calls[f], [&](const CallLine& call) {
      ++summary.calls_read;
      // Each call lands in exactly one bucket: unknown, another sample, unplaced, copy neutral, or
      // indexed.
      const std::string id = resolve(call.sample);
      if (id.empty()) {
        ++summary.calls_unknown;
        // Every unknown call is counted, but each unknown sample name is listed once.
        if (unknown.insert(std::string(call.sample)).second) summary.unknown_call_samples.emplace_back(call.sample);
        return;
      }
      const auto slot = slot_of.find(id);
      if (slot == slot_of.end()) {
        ++summary.calls_other_samples;
      } else if (call.chromosome == 0) {
        ++summary.calls_unplaced;
      } else if (call.cn == 2) {
        // Calls of copy number 2 are never indexed, since the lookup already writes 2 where no
        // call covers a probe.
        ++summary.calls_copy_neutral;
      } else {
        ++calls_of[slot->second];
        // The call's subject field holds the candidate number. The file and line are kept so that
        // an overlap can be reported where it occurs.
        index.add(call.chromosome, IndexedCall{call.start, call.end, static_cast<std::int32_t>(slot->second), call.cn,
                                               static_cast<std::int32_t>(f), static_cast<std::int32_t>(call.line)});
      }
    });
  }
  // finish() must run before find_overlap and before any lookup.
  index.finish();
  if (const auto overlap = index.find_overlap(); overlap.found) {
    const auto& a = overlap.first;
    const auto& b = overlap.second;
    // The reported overlap lies within one candidate, so a's candidate number names the sample.
    const std::string& id = sheet.rows[candidate_row[static_cast<std::size_t>(a.subject)]].id;
    input_error(s.calls[static_cast<std::size_t>(b.file)], b.line,
                "the call of sample '" + id + "' overlaps its call on line " + std::to_string(a.line) +
                    (a.file == b.file ? std::string() : " of '" + s.calls[static_cast<std::size_t>(a.file)] + "'") +
                    "; a sample's calls must not overlap");
  }

  // Which probes to analyse.
  std::unordered_set<std::string> probe_list;
  if (!s.probe_list.empty()) {
    LineReader in = open_input(s.probe_list);
    std::string_view line;
    std::vector<std::string_view> t;
    while (next_nonblank(in, line)) {
      split_blanks(line, t);
      // Only the first word of each line is taken as a probe name; duplicate names collapse in the
      // set.
      probe_list.emplace(t[0]);
    }
  }
  // When neither a list nor a region is given, every probe is taken, and the default carrier
  // threshold below applies.
  const bool chosen = !s.probe_list.empty() || !s.regions.empty();
  auto in_choice = [&](std::string_view name, const PfbProbe& probe) {
    // A probe is kept if it is listed by name or lies in any region, with region ends inclusive.
    if (!chosen) return true;
    if (probe_list.count(std::string(name))) return true;
    for (const Region& r : s.regions)
      if (r.chromosome == probe.chromosome && probe.position >= r.from && probe.position <= r.to) return true;
    return false;
  };

  // The outputs.
  SetWriter snp_set, cn_set;
  // The two sets go to the folders snp and cn of the staging folder. set_line later reports them
  // under s.out by folder name.
  snp_set.dir = staging / "snp";
  cn_set.dir = staging / "cn";
  cn_set.snp = false;
  snp_set.bgzip = cn_set.bgzip = s.bgzip;
  const int threads = std::max(1, s.threads);

  // The memory budget: what is held while the signal data are read, counted before the
  // first column is made; the rest is the columns'.
  give_large_blocks_own_pages();
  return_freed_memory();
  // Each hold below takes held memory out of the budget before any column is made. budget.left()
  // is then what the columns may use.
  MemoryBudget budget(s.memory_budget);
  {
    // Estimates one hash-table entry keyed by a string, for the sizes counted below.
    const std::size_t entry = HASH_ENTRY_BYTES + sizeof(std::string) + sizeof(std::size_t);
    std::size_t sheet_bytes = heap_bytes(sheet.columns) + sheet.rows.capacity() * sizeof(SampleSheet::Row);
    for (const auto& row : sheet.rows)
      sheet_bytes += 2 * (heap_bytes(row.id) + entry) + heap_bytes(row.values) + sizeof(std::size_t);
    budget.hold("the sample sheet's " + std::to_string(sheet.rows.size()) + " samples", sheet_bytes);
    if (!s.pfb.empty()) {
      // Names are counted twice, for the name list and the index keys.
      std::size_t pfb_bytes = 2 * heap_bytes(pfb.names) + pfb.probes.capacity() * sizeof(PfbProbe) +
                              pfb.index.bucket_count() * sizeof(void*) + pfb.index.size() * entry +
                              heap_bytes(pfb.unplaced_names) + pfb.names.size() * 4;  // and a few flags a probe
      for (const auto& probe : pfb.probes) pfb_bytes += heap_bytes(probe.pfb);
      budget.hold("the .pfb's " + std::to_string(pfb.names.size()) + " probes", pfb_bytes);
    }
    // Also counts calls_of, one long per candidate.
    budget.hold(std::to_string(index.size()) + " calls", index.bytes() + candidates * sizeof(long));
    if (!sources.empty()) {
      std::size_t source_bytes = sources.capacity() * sizeof(SignalSource);
      for (const auto& source : sources) {
        // Each path is counted three times, for the source and the path and key maps. Each sample
        // ID is counted five times, for the maps that may hold it.
        source_bytes += 3 * (heap_bytes(source.path) + entry) + source.columns.samples.capacity() * sizeof(SignalSample);
        for (const auto& sample : source.columns.samples) source_bytes += 5 * (heap_bytes(sample.id) + entry);
      }
      budget.hold("the names of " + std::to_string(sources.size()) + " signal files", source_bytes);
    }
    if (!probe_list.empty()) {
      std::size_t list_bytes = probe_list.bucket_count() * sizeof(void*);
      for (const auto& name : probe_list) list_bytes += heap_bytes(name) + entry;
      budget.hold("the probe list", list_bytes);
    }
    // Eight set files, a run being written, the files being read, and one probe's lines.
    const std::size_t writing = 4 * OutputFile::memory_bytes(s.bgzip) + 5 * OutputFile::memory_bytes(false);
    const std::size_t reading = static_cast<std::size_t>(threads) * LineReader::memory_bytes(std::size_t{1} << 16);
    // Also counts 64 bytes per candidate for a probe's output lines.
    budget.hold("read and write buffers", writing + reading + candidates * 64);
    // Per probe at most three data lines (two intensity rows and a call line), each with
    // an offset while written and a line number besides when its index is written.
    if (!s.pfb.empty()) budget.hold("the data files' line indexes", pfb.names.size() * 3 * 16);
  }

  std::vector<char> has_signal(candidates, 0);
  // Sheet order here gives the column order of every data line, of CN.dat, and of the phenotype
  // rows, so all of them stay aligned.
  std::vector<std::size_t> subject_slots;  // the subjects' candidates, in sheet order
  auto find_subjects = [&] {
    for (std::size_t c = 0; c < candidates; ++c)
      if (has_signal[c]) subject_slots.push_back(c);
  };
  auto threshold_for = [&](int n) {
    // The subtraction of 1e-9 keeps float error from rounding up. For example, 0.1 × 30 gives 3,
    // not 4.
    const int by_share = s.min_carrier_share >= 0.0 ? static_cast<int>(std::ceil(s.min_carrier_share * n - 1e-9)) : 0;
    // When both settings are given, the smaller threshold applies.
    if (s.min_carriers >= 0 && s.min_carrier_share >= 0.0) return std::min(s.min_carriers, by_share);
    if (s.min_carriers >= 0) return s.min_carriers;
    if (s.min_carrier_share >= 0.0) return by_share;
    // With no settings and no probe choice, the threshold is 1% of subjects rounded up, capped at
    // 10. For example, 250 subjects give 3, and 2000 subjects give 10.
    if (!chosen) return std::min(10, static_cast<int>(std::ceil(0.01 * n - 1e-9)));
    // A probe choice with no threshold setting keeps every chosen probe regardless of carriers.
    return 0;
  };
  SignalFindings findings;
  // Counts .pfb probes that no signal data held.
  long probes_in_no_data = 0;
  // Lists subjects that lack values for probes seen in the data, as "ID (count)".
  std::vector<std::string> samples_lacking;  // "ID (k probes)"
  long lacking_values = 0;

  if (route == Route::Vcf) {
    // Maps a candidate to its sample index in the VCF, or -1 when the VCF lacks it.
    std::vector<long> column_of(candidates, -1);  // candidate -> VCF sample
    std::vector<std::string> vcf_names;
    std::unique_ptr<CallLookup> lookup;
    std::string lrr, baf, pfb_text;
    // Probes seen: by place in the .pfb, or by name (the names then grow with the records).
    std::vector<char> pfb_seen(pfb.names.size(), 0);
    std::unordered_set<std::string> names_seen;
    // Tracks the estimated bytes of names_seen and the value last checked, so the budget is
    // checked once per MiB of growth.
    std::size_t names_bytes = 0, names_checked = 0;
    // The header callback must run before any record, because records rely on lookup, column_of
    // and the carrier threshold that it sets up.
    read_vcf(
        s.vcf,
        [&](const std::vector<std::string>& names) {
          // htslib's record of every sample's fields and the header's sample names.
          budget.require(names.size() * 256 + (std::size_t{1} << 20),
                         "reading the records of " + std::to_string(names.size()) + " samples");
          budget.hold("the records of '" + s.vcf + "'", names.size() * 256 + (std::size_t{1} << 20));
          vcf_names = names;
          std::unordered_set<std::string> seen;
          for (std::size_t i = 0; i < names.size(); ++i) {
            // A sample named twice in the header would make its columns ambiguous, so it is an
            // error.
            if (!seen.insert(names[i]).second)
              input_error(s.vcf, 0, "sample '" + shown_value(names[i]) + "' is named twice in the header");
            signal_order.push_back(names[i]);
            // The source index is 0 and the sample index is the header position. Sheet IDs found
            // here are marked as having signal data.
            signal_of.emplace(names[i], std::make_pair(std::size_t{0}, i));
            if (const auto it = slot_of.find(names[i]); it != slot_of.end()) {
              has_signal[it->second] = 1;
              column_of[it->second] = static_cast<long>(i);
            }
          }
          // The subjects and threshold are final once the header is read, before any record is
          // written.
          find_subjects();
          summary.carrier_threshold = threshold_for(static_cast<int>(subject_slots.size()));
          lookup = std::make_unique<CallLookup>(index, subject_slots, candidates);
        },
        [&](const VcfProbe& record) {
          ++findings.rows;
          PfbProbe probe;
          bool twice = false;
          if (!s.pfb.empty()) {
            // With a .pfb, a record is placed by the .pfb entry of its name, and records of probes
            // the .pfb lacks are counted and skipped.
            const long p = pfb.find(record.name);
            if (p < 0) {
              findings.unknown(record.name);
              return;
            }
            probe = pfb.probes[static_cast<std::size_t>(p)];
            // The first record of a probe sees 0 and is kept. Any later record of the same probe
            // is a repeat.
            twice = pfb_seen[static_cast<std::size_t>(p)]++ != 0;
          } else {
            probe.chromosome = chromosome_code(record.chromosome);
            probe.position = record.position;
            // Without a .pfb, a record on an unknown chromosome is treated like a probe the .pfb
            // lacks.
            if (probe.chromosome == 0) {
              findings.unknown(record.name);
              return;
            }
            // Without a .pfb the PFB is the mean B allele frequency of the record, as
            // PennCNV compiles it; a record without B allele frequencies is a CN probe.
            double sum = 0.0;
            long count = 0;
            // Averages the BAF over every VCF sample, not only the subjects, skipping NaN values.
            for (std::size_t i = 0; record.baf && i < vcf_names.size(); ++i)
              if (!std::isnan(record.baf[i])) sum += record.baf[i], ++count;
            char text[32];
            if (count == 0) {
              probe.cn_probe = true;
              probe.pfb = "2";
            } else {
              // For example, BAFs of 0.2, 0.4 and NaN give 0.3000.
              std::snprintf(text, sizeof text, "%.4f", std::clamp(sum / static_cast<double>(count), 0.0, 1.0));
              probe.pfb = text;
            }
          }
          if (s.pfb.empty()) {
            // Without a .pfb, repeats are found by name, and this set grows with every distinct
            // record name.
            const auto [at, fresh] = names_seen.emplace(record.name);
            twice = !fresh;
            if (fresh) names_bytes += heap_bytes(*at) + HASH_ENTRY_BYTES + sizeof(std::string) + sizeof(void*);
            // Each MiB of growth in the estimated size of names_seen asks the budget again, so a
            // large VCF without a .pfb stops with a message rather than exceeding the budget.
            if (names_bytes > names_checked + (std::size_t{1} << 20)) {
              names_checked = names_bytes;
              budget.require(names_bytes, "finding a probe twice among " + std::to_string(names_seen.size()) +
                                              " records without a .pfb (--pfb FILE needs none)");
            }
          }
          // Only the first record of a probe is written. Later records are reported and left out.
          if (twice) {
            findings.twice(s.vcf, record.name);
            return;
          }
          // Repeats are found before the probe choice, so a repeat is reported even for a probe
          // that is not chosen.
          if (!in_choice(record.name, probe)) return;
          // carriers() also fills the copy numbers that cn_line() reads just below.
          if (lookup->carriers(probe) < summary.carrier_threshold) return;
          lrr.clear();
          baf.clear();
          for (std::size_t i = 0; i < subject_slots.size(); ++i) {
            // Every subject has a VCF index, since subjects are exactly the candidates found in
            // the header.
            const auto column = static_cast<std::size_t>(column_of[subject_slots[i]]);
            if (i > 0) lrr += ' ', baf += ' ';
            append_float(lrr, record.lrr[column]);
            if (!probe.cn_probe) {
              // A SNP probe from records without any BAF field gets NA for each subject. CN probes
              // get an empty BAF line, which add() never writes.
              if (record.baf) append_float(baf, record.baf[column]);
              else baf += "NA";
            }
          }
          (probe.cn_probe ? cn_set : snp_set).add(record.name, probe, lrr, baf, lookup->cn_line());
        });
    // If the header callback never ran, there is no lookup, and the file is reported as having no
    // header.
    if (!lookup) input_error(s.vcf, 0, "has no header");
  } else {
    // Signal files and a Final Report are joined to probes by name, so these routes need a .pfb.
    if (s.pfb.empty()) throw InputError("the .pfb file is missing (--pfb FILE)");
    const std::size_t probes = pfb.names.size();
    ColumnTranspose::Settings settings;
    settings.kept.assign(probes, 0);
    settings.has_baf.assign(probes, 0);
    for (std::size_t p = 0; p < probes; ++p) {
      // Probes outside the choice are marked as not kept.
      settings.kept[p] = in_choice(pfb.names[p], pfb.probes[p]);
      // has_baf tells the transpose which probes carry a BAF row.
      settings.has_baf[p] = !pfb.probes[p].cn_probe;
    }
    // Columns read at once outside the transpose: a group of a signal file's samples per
    // thread (a per-sample file's group is its one sample; the table's groups take at most
    // half of the columns' share), or the Final Report's one.
    const std::size_t column_estimate = SampleColumn::bytes_for(probes, probes * 16);  // > 0: the .pfb lists probes
    // An explicit column budget replaces whatever the memory budget has left.
    const std::size_t column_share = s.column_budget > 0 ? s.column_budget : budget.left();
    std::size_t per_group = 1;
    if (route == Route::SignalFiles) {
      std::size_t widest = 1;  // samples of one file, at most
      for (const auto& source : sources) widest = std::max(widest, source.columns.samples.size());
      // Columns in flight get at most half of the share, split among the threads. For example, an
      // 8 GiB share, 4 threads and a 64 MiB estimate give 16 samples per group.
      per_group = std::max<std::size_t>(1, column_share / (2 * static_cast<std::size_t>(threads)) / column_estimate);
      // A group cannot be wider than the widest file. Per-sample files thus always give groups of
      // one.
      per_group = std::min(per_group, widest);
    }
    // A Final Report holds one column at a time, since its rows come sample after sample.
    settings.in_flight = route == Route::SignalFiles ? static_cast<std::size_t>(threads) * per_group : 1;
    // Checked only when the columns' share comes from the memory budget. The check covers the
    // columns in flight plus one.
    if (s.column_budget == 0)
      budget.require((settings.in_flight + 1) * column_estimate,
                     "holding the signal columns of " + std::to_string(settings.in_flight + 1) + " samples");
    settings.budget = column_share;
    settings.column_bytes = column_estimate;
    settings.spill = staging / "runs";
    // An explicit limit on open files can only lower the limit the system allows.
    settings.max_open = s.max_open_files > 0 ? std::min(open_file_limit(), s.max_open_files) : open_file_limit();
    ColumnTranspose transpose(std::move(settings));
    // Room made for a column's tokens: those of the largest column so far, and a little.
    std::atomic<std::size_t> text_bytes{probes * 14};
    // Each new column gets room for the largest column's tokens so far plus 1/32, to reduce
    // regrowth.
    auto note_text_bytes = [&] { text_bytes = transpose.text_bytes() + transpose.text_bytes() / 32; };
    std::vector<long> values_of(candidates, 0);  // probes with a value, per candidate
    // Counts the probes with a value in a column, after repeated probes were cleared.
    auto count_values = [&](std::size_t slot, const SampleColumn& column) {
      long n = 0;
      for (std::size_t p = 0; p < probes; ++p) n += column.has(p);
      values_of[slot] = n;
    };

    if (route == Route::SignalFiles) {
      // Tasks: one per signal file; the table in groups of samples, each group a pass
      // over the table, so that a group's columns stay within a share of the budget.
      struct Task {
        std::size_t source;
        std::vector<std::size_t> samples, slots;
      };
      std::vector<Task> tasks;
      // Samples of the file that are not candidates are skipped. The rest are cut into groups of
      // per_group, and each group becomes one task.
      for (std::size_t k = 0; k < sources.size(); ++k) {
        Task task{k, {}, {}};
        for (std::size_t j = 0; j < sources[k].columns.samples.size(); ++j) {
          const auto it = slot_of.find(sources[k].columns.samples[j].id);
          if (it == slot_of.end()) continue;
          // has_signal is set when tasks are built, not when read, so find_subjects sees every
          // candidate with data, even if reading fails later.
          has_signal[it->second] = 1;
          task.samples.push_back(j);
          task.slots.push_back(it->second);
          if (task.samples.size() == per_group) {
            tasks.push_back(task);
            task.samples.clear();
            task.slots.clear();
          }
        }
        if (!task.samples.empty()) tasks.push_back(std::move(task));
      }
      // Merging findings and adding columns to the transpose happen under this lock. Only the file
      // reading runs in parallel.
      std::mutex mutex;
      run_parallel(tasks.size(), threads, [&](std::size_t t) {
        const Task& task = tasks[t];
        SignalFindings found;
        // Each task reads its file from the start, so a table split into several groups is read
        // once per group.
        std::vector<SampleColumn> columns =
            read_signal_columns(sources[task.source], task.samples, pfb, text_bytes.load(), found);
        std::lock_guard<std::mutex> lock(mutex);
        findings.merge(std::move(found));
        for (std::size_t i = 0; i < columns.size(); ++i) {
          count_values(task.slots[i], columns[i]);
          transpose.add(task.slots[i], std::move(columns[i]));
        }
        // Updated under the lock after each add, so later tasks size their columns from the
        // columns read so far.
        note_text_bytes();
      });
    } else {
      // A Final Report: sample after sample, each sample's rows making its column.
      std::string current;
      long current_slot = -1;
      std::unique_ptr<SampleColumn> column;
      std::vector<std::size_t> repeated;
      // Closes the current sample: repeated probes are cleared, values are counted, and the column
      // goes to the transpose. It does nothing when the sample is not a candidate.
      auto finish = [&] {
        if (!column) return;
        std::sort(repeated.begin(), repeated.end());
        repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
        for (const std::size_t p : repeated) {
          findings.twice(s.final_report + " (sample " + current + ")", pfb.names[p]);
          column->unset(p);
        }
        repeated.clear();
        count_values(static_cast<std::size_t>(current_slot), *column);
        transpose.add(static_cast<std::size_t>(current_slot), std::move(*column));
        column.reset();
        note_text_bytes();
      };
      // The values of every row are checked first, including rows of samples outside the sheet and
      // rows of unknown probes.
      read_final_report(s.final_report, [&](const FinalReportRow& row) {
        const std::string_view lrr = checked_intensity(row.lrr, s.final_report, row.line, row.probe, "log R ratio");
        const std::string_view baf =
            checked_intensity(row.baf, s.final_report, row.line, row.probe, "B allele frequency");
        if (row.sample != current) {
          finish();
          current.assign(row.sample);
          signal_order.push_back(current);
          // Keeps the first position of a sample; later entries of the same ID are ignored by
          // emplace.
          signal_of.emplace(current, std::make_pair(std::size_t{0}, signal_order.size() - 1));
          const auto it = slot_of.find(current);
          // A sample that is not a candidate gets slot -1 and no column, but its rows are still
          // counted and their probes checked.
          current_slot = it == slot_of.end() ? -1 : static_cast<long>(it->second);
          if (current_slot >= 0) {
            has_signal[static_cast<std::size_t>(current_slot)] = 1;
            column = std::make_unique<SampleColumn>(probes, text_bytes.load());
          }
        }
        // Rows are counted for every sample, so the report's row count covers the whole file.
        ++findings.rows;
        const long p = pfb.find(row.probe);
        if (p < 0) {
          findings.unknown(row.probe);
          return;
        }
        // Unknown probes are recorded even for samples that are not candidates. Here only a
        // candidate's rows go on.
        if (!column) return;
        const auto probe = static_cast<std::size_t>(p);
        // A repeated probe is recorded for each extra row and cleared in finish() for this sample
        // only.
        if (column->has(probe)) {
          repeated.push_back(probe);
          return;
        }
        if (!column->set(probe, lrr, pfb.probes[probe].cn_probe ? std::string_view() : baf))
          input_error(s.final_report, row.line, "a value of probe '" + shown_value(row.probe) + "' is longer than " +
                                                    std::to_string(SampleColumn::MAX_TOKEN) + " characters");
      });
      // The last sample has no following sample to close it, so it is closed here.
      finish();
    }

    // All has_signal marks are set by now, so the subjects and threshold are final.
    find_subjects();
    summary.carrier_threshold = threshold_for(static_cast<int>(subject_slots.size()));
    long seen_kept = 0;
    for (std::size_t p = 0; p < probes; ++p) {
      // Counts .pfb probes that no column had a value for, whether or not they were chosen.
      if (!transpose.seen(p)) ++probes_in_no_data;
      else seen_kept += 1;
    }
    for (const std::size_t slot : subject_slots) {
      // A subject lacks the probes seen in some column but absent from its own. For example, 1000
      // seen and 990 held gives 10 written as NA.
      const long lacking = seen_kept - values_of[slot];
      if (lacking <= 0) continue;
      lacking_values += lacking;
      samples_lacking.push_back(sheet.rows[candidate_row[slot]].id + " (" + std::to_string(lacking) + ")");
    }
    CallLookup lookup(index, subject_slots, candidates);
    const int threshold = summary.carrier_threshold;
    // Lines come in .pfb probe order with subjects in subject_slots order, the same order the
    // lookup uses for CN.dat.
    transpose.emit(subject_slots, [&](std::size_t p, const std::string& lrr, const std::string& baf) {
      const PfbProbe& probe = pfb.probes[p];
      // The same lookup serves every probe, so carriers() must precede cn_line() for each one.
      if (lookup.carriers(probe) < threshold) return;
      (probe.cn_probe ? cn_set : snp_set).add(pfb.names[p], probe, lrr, baf, lookup.cn_line());
    });
    summary.runs_on_disk = transpose.runs_spilled();
    summary.transpose_peak_bytes = transpose.peak_bytes();
    summary.column_budget = column_share;
    summary.spill_peak_bytes = transpose.peak_disk();
  }
  // Each set's files are closed before its phenotype and specification files are written and the
  // folder is committed.
  snp_set.close();
  cn_set.close();
  summary.snp_probes = snp_set.probes;
  summary.cn_probes = cn_set.probes;
  summary.rows = findings.rows;
  summary.rows_not_in_pfb = findings.rows_not_in_pfb;

  // The samples' outcomes.
  std::vector<std::string> outcome(sheet.rows.size());
  std::vector<int> subject_number(candidates, 0);
  // Subjects are numbered from 1 in sheet order, matching their column in the data files.
  for (std::size_t i = 0; i < subject_slots.size(); ++i) subject_number[subject_slots[i]] = static_cast<int>(i) + 1;
  std::vector<char> is_candidate_row(sheet.rows.size(), 0);
  for (std::size_t c = 0; c < candidates; ++c) {
    const std::size_t r = candidate_row[c];
    is_candidate_row[r] = 1;
    if (has_signal[c]) {
      outcome[r] = "analysed\t" + std::to_string(subject_number[c]);
      // Calls of candidates without signal data were indexed, but they are reported as calls of
      // samples that are not subjects.
      summary.calls_used += calls_of[c];
    } else {
      summary.calls_other_samples += calls_of[c];
    }
  }
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto& id = sheet.rows[r].id;
    // A row without signal data is reported as such even if it also had a missing value. A row
    // with data and a missing value is reported as dropped.
    if (!signal_of.count(id)) {
      summary.without_signal.push_back(id);
      outcome[r] = "no_signal_data\t-";
    } else if (missing[r]) {
      summary.missing_value.push_back(id);
      outcome[r] = "missing_value\t-";
    }
  }
  summary.signal_samples = static_cast<int>(signal_order.size());
  // Each signal sample outside the sheet is listed, and it gets an outcome line of its own below.
  for (const auto& id : signal_order)
    if (!in_sheet.count(id)) summary.without_sheet.push_back(id);
  summary.subjects = static_cast<int>(subject_slots.size());
  const int n = summary.subjects;
  {
    // Sheet rows come first in sheet order, then the signal samples missing from the sheet.
    std::string text = "ID\toutcome\tsubject\n";
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) text += sheet.rows[r].id + "\t" + outcome[r] + "\n";
    for (const auto& id : summary.without_sheet) text += id + "\tnot_in_sample_sheet\t-\n";
    write_text_file(staging / "sample_outcomes.txt", text);
  }
  const std::string signal_path = route == Route::Vcf ? s.vcf : route == Route::FinalReport ? s.final_report : "";
  std::fprintf(report, "Sample sheet '%s': %d samples, status coded %s\n", s.samples.c_str(), summary.sheet_samples,
               coding == StatusCoding::OneTwo ? "1/2 (PLINK)" : "0/1");
  if (route == Route::SignalFiles)
    std::fprintf(report, "Signal data: %d samples in %zu file%s\n", summary.signal_samples, sources.size(),
                 sources.size() == 1 ? "" : "s");
  else
    std::fprintf(report, "Signal data: %d samples in '%s'\n", summary.signal_samples, signal_path.c_str());
  std::fprintf(report, "Subjects: %d (samples of the sheet with signal data and no missing value)\n", n);
  report_names(report, "in the sample sheet without signal data", summary.without_signal);
  report_names(report, "with signal data but not in the sample sheet", summary.without_sheet);
  report_names(report, "dropped for a missing value (NA or -9)", summary.missing_value);
  // Thrown after the sample report lines but before the commit, so no set reaches the output
  // directory.
  if (n == 0) throw InputError("no sample has both a line in '" + s.samples + "' and signal data");

  // Calls of candidates without signal data were moved into the count of other samples above.
  std::fprintf(report, "Calls: %ld read; %ld of subjects used", summary.calls_read, summary.calls_used);
  if (summary.calls_copy_neutral > 0) std::fprintf(report, ", %ld with copy number 2 left out", summary.calls_copy_neutral);
  if (summary.calls_other_samples > 0) std::fprintf(report, ", %ld of samples that are not subjects", summary.calls_other_samples);
  if (summary.calls_unplaced > 0) std::fprintf(report, ", %ld on no known chromosome", summary.calls_unplaced);
  std::fprintf(report, "\n");
  if (summary.calls_unknown > 0)
    std::fprintf(report, "  %ld calls name no known sample: %s\n", summary.calls_unknown,
                 name_list(summary.unknown_call_samples).c_str());

  std::fprintf(report, "Probes analysed: ");
  // Describes the probe choice as listed, in regions, or both.
  if (chosen) std::fprintf(report, "those %s", !s.probe_list.empty() && !s.regions.empty() ? "listed or in the regions"
                                                : !s.probe_list.empty() ? "listed" : "in the regions");
  else std::fprintf(report, "all");
  const int threshold = summary.carrier_threshold;
  if (threshold > 0) std::fprintf(report, " with at least %d carrier%s of a call", threshold, threshold == 1 ? "" : "s");
  std::fprintf(report, "\n");
  std::fprintf(report, "Probes: %ld rows in the signal data", summary.rows);
  if (summary.rows_not_in_pfb > 0)
    std::fprintf(report, ", %ld of them naming probes not in %s and left out: %s", summary.rows_not_in_pfb,
                 s.pfb.empty() ? "a known chromosome" : ("'" + s.pfb + "'").c_str(), name_list(findings.not_in_pfb).c_str());
  if (pfb.unplaced > 0)
    std::fprintf(report, "; %ld probes of '%s' on no known chromosome left out", pfb.unplaced, s.pfb.c_str());
  std::fprintf(report, "\n");
  if (probes_in_no_data > 0)
    std::fprintf(report, "  %ld probes of '%s' in no signal data, left out\n", probes_in_no_data, s.pfb.c_str());
  if (!samples_lacking.empty())
    std::fprintf(report, "  %zu subjects lack %ld values of probes the others have (written as NA): %s\n",
                 samples_lacking.size(), lacking_values, name_list(samples_lacking).c_str());
  // In VCF input a repeat drops the whole record. In the other routes it clears the probe for the
  // samples of that file or sample.
  if (findings.repeated > 0 && route == Route::Vcf)
    std::fprintf(report, "  %ld records repeat the probe of an earlier record (left out): %s\n", findings.repeated,
                 name_list(findings.repeated_named).c_str());
  else if (findings.repeated > 0)
    std::fprintf(report, "  %ld probes listed twice for one sample (written as NA for it): %s\n", findings.repeated,
                 name_list(findings.repeated_named).c_str());
  // Printed only when the transpose spilled runs to disk.
  if (summary.runs_on_disk > 0)
    std::fprintf(report, "Signal data turned in %d runs on disk (memory budget %s, %s of it for columns, %s held at most, %s of runs)\n",
                 summary.runs_on_disk, size_text(s.memory_budget).c_str(), size_text(summary.column_budget).c_str(),
                 size_text(summary.transpose_peak_bytes).c_str(), size_text(summary.spill_peak_bytes).c_str());

  // Phenotype and specification files of the sets written.
  std::string phenotype = sheet.columns[1];
  // The header is the status column's name followed by the kept covariates, in the order used for
  // the values below.
  for (const auto& c : covariate_names) phenotype += " " + c;
  phenotype += "\n";
  // Rows follow subject order, so row i describes the subject in column i of the data files.
  for (const std::size_t slot : subject_slots) {
    const auto& row = sheet.rows[candidate_row[slot]];
    const std::string& status = row.values[0];
    // Status is written as 0/1 either way: under 1/2 coding, 2 becomes 1 and 1 becomes 0.
    phenotype += coding == StatusCoding::OneTwo ? (status == "2" ? "1" : "0") : status;
    for (const std::size_t j : kept) phenotype += " " + row.values[j];
    phenotype += "\n";
  }
  // Only sets that received probes get these files; an empty set has no folder.
  for (SetWriter* set : {&snp_set, &cn_set}) {
    if (set->probes == 0) continue;
    write_text_file(set->dir / "phenotype.dat", phenotype);
    // The SNP flag drops terms with L from a CN set's specification.
    write_text_file(set->dir / "specification.txt", specification_text(s, set->snp));
  }
  // Moves the staging folder into place. Paths printed after this point name the final location.
  out.commit();

  auto set_line = [&](const char* kind, const SetWriter& set) {
    // Reports the set under the output directory, using the staging folder's name.
    const fs::path dir = fs::path(s.out) / set.dir.filename();
    if (set.probes > 0)
      std::fprintf(report, "%s set: %ld probes in '%s' (run: cd %s && quillmark --spec_file specification.txt)\n", kind,
                   set.probes, dir.string().c_str(), dir.string().c_str());
    else
      std::fprintf(report, "%s set: no probes analysed, nothing written\n", kind);
  };
  set_line("SNP", snp_set);
  set_line("CN", cn_set);
  std::fprintf(report, "Sample outcomes: '%s'\n", (fs::path(s.out) / "sample_outcomes.txt").string().c_str());
  return summary;
}

}  // namespace quillmark
