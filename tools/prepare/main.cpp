// quillmark-prepare: Quillmark input sets from PennCNV signal files, a .pfb
// file, calls and a sample sheet.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <algorithm>

#include "cli/option_parsing.h"
#include "prepare/prepare.h"
#include "prepare/text_io.h"

using namespace quillmark;

namespace {

// Printed as is by --help; the option names it lists are the ones the loop in main matches.
constexpr const char* HELP = R"(Usage: quillmark-prepare --signal-list FILE | --signal-table FILE | --final-report FILE
         | --vcf FILE   --pfb FILE --calls FILE [--calls FILE ...] --samples FILE --out DIR [options]

Turns the files of an array user into ready-to-run Quillmark input sets:
  DIR/snp/   SNP probes       phenotype.dat, raw.dat, raw.info, CN.dat, CN.info,
  DIR/cn/    CN probes (PFB 2)  specification.txt; run: cd DIR/snp && quillmark
  DIR/sample_outcomes.txt    every sample: analysed (and its subject number),
                             no_signal_data, missing_value or not_in_sample_sheet

Inputs:
  --signal-list FILE       file listing one PennCNV signal file per line (plain or
                           gzip); each file is tab-separated with the columns Name,
                           <ID>.Log R Ratio, <ID>.B Allele Freq in any order
                           (others, such as Chr, Position, GType, are ignored); rows
                           in any order, joined to the .pfb by probe name
  --signal-table FILE      instead: one probe-major table with those columns for
                           every sample
  --final-report FILE      instead: a GenomeStudio Final Report (plain or gzip, tab
                           or comma; columns Sample ID, SNP Name, Log R Ratio,
                           B Allele Freq in any order), sample after sample
  --vcf FILE               instead: VCF or BCF with FORMAT/LRR and FORMAT/BAF; probes
                           and positions from its records, samples from its header
  --pfb FILE               Name Chr Position PFB; PFB 2 marks CN probes; positions
                           and the order of the probes come from here (optional with
                           --vcf: the PFB is then each record's mean BAF, and a
                           record without BAF values is a CN probe)
  --calls FILE             calls: PennCNV .rawcnv or PLINK .cnv (FID IID CHR BP1 BP2
                           TYPE ...); may be repeated. The called copy number is 2
                           outside a sample's calls and the call's copy number inside
  --samples FILE           sample sheet: a header line, then ID, status (0/1, or
                           PLINK's 1/2 with 0 missing) and covariates; a sample
                           with NA or -9 in a kept column is dropped

Options (defaults in brackets):
  --out DIR                output directory, created if missing (required); the sets
                           appear only when the run completes
  --force                  replace the sets of an earlier run in a non-empty DIR
  --min-carriers N         analyse probes with at least N subjects carrying a call
  --min-carrier-share F    ... or at least this share of the subjects; with both,
                           whichever is smaller [10 carriers or 1%, whichever is
                           smaller; no minimum with --probes or --region]
  --probes FILE            analyse the probes named in FILE (first word of a line)
  --region CHR:FROM-TO     analyse the probes in this stretch; may be repeated
  --covariates A,B,...     sample sheet columns to keep as covariates [all]
  --status-coding C        auto, 01 or 12 [auto: 12 when some status is 2]
  --array-type I|A         ARRAY_TYPE of the SNP set [I]; the CN set gets I
  --differential 0|1       write DIFFERENTIAL_MEASUREMENT_ERRORS [not written]
  --effect TERMS           write EFFECT (terms with L only in the SNP set)
  --test TERMS             write TEST
  --categorical NAMES      write CATEGORICAL
  --dependent NAMES        write DEPENDENT
  --bgzip                  write raw.dat.gz and CN.dat.gz, bgzip-compressed
  --memory-budget SIZE     memory the run may take in all (K, M or G) [1G]; signal
                           values beyond it go to disk in sorted runs
  --threads N              signal files read at once [the cores available]
  --max-open-files N       runs read at once when merging [what the system allows]
  --help                   show this text and exit
)";

// Every usage error names this program, and so does the pointer to --help.
[[noreturn]] void fail(const std::string& message) { fail_usage("quillmark-prepare", message); }

// "512M", "2G", "4096K" or a number of bytes.
std::size_t parse_size(std::string_view option, std::string_view text) {
  // A trailing K, M or G, in either case, sets a binary multiplier (1K is 1024 bytes); without
  // one, the text must be all digits.
  std::size_t unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    const char last = digits.back();
    if (last == 'K' || last == 'k') unit = std::size_t{1} << 10;
    else if (last == 'M' || last == 'm') unit = std::size_t{1} << 20;
    else if (last == 'G' || last == 'g') unit = std::size_t{1} << 30;
    // Only one suffix letter is taken: "2GB" ends in B, keeps unit 1 and fails to parse.
    if (unit > 1) digits.remove_suffix(1);
  }
  std::size_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Refuses empty or trailing text, zero, and any size above 2^50 bytes. Dividing the limit by the
  // unit keeps value * unit from overflowing: "512M" gives 512, within 2^30, and returns
  // 536870912.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || value == 0 || value > (std::size_t{1} << 50) / unit)
    fail("option '" + std::string(option) + "' needs a size such as 512M or 2G, got '" + std::string(text) + "'");
  return value * unit;
}

template <typename T>
T parse_number(std::string_view option, std::string_view text) {
  // The whole text must be a number of type T, so "4x" or " 4" are refused.
  return parse_option_number<T>("quillmark-prepare", option, text);
}

}  // namespace

// Reads the options into PrepareSettings, checks the required inputs, then calls run_prepare. It
// returns 0 on success and 1 when run_prepare throws; usage errors exit with 1 from fail.
int main(int argc, char** argv) {
  PrepareSettings s;
  bool threads_given = false;
  for (int a = 1; a < argc; ++a) {
    std::string_view option = argv[a];
    std::string_view inline_value;
    bool has_inline = false;
    // Only arguments starting with "--" are split, at their first '=': "--out=a=b" gives the value
    // "a=b", while "-h=x" stays whole and is unknown.
    if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string_view::npos) {
      inline_value = option.substr(eq + 1);
      option = option.substr(0, eq);
      has_inline = true;
    }
    // Takes the inline value when there is one, or else the next argument even if it starts with
    // "--". Nothing left to take is a usage error.
    auto value = [&]() -> std::string {
      if (has_inline) return std::string(inline_value);
      if (a + 1 >= argc) fail("option '" + std::string(option) + "' needs a value");
      return argv[++a];
    };
    // A flag refuses an inline value; the argument after it is not taken and is read as the next
    // option.
    auto flag = [&]() {
      if (has_inline) fail("option '" + std::string(option) + "' takes no value");
    };

    // Help returns at once, so later options and the checks for required inputs are not looked at.
    if (option == "--help" || option == "-h") {
      flag();
      std::fputs(HELP, stdout);
      return 0;
    } else if (option == "--signal-list") {
      // A repeated option replaces the earlier value, except --calls and --region, which add to a
      // list.
      s.signal_list = value();
    } else if (option == "--signal-table") {
      s.signal_table = value();
    } else if (option == "--final-report") {
      s.final_report = value();
    } else if (option == "--vcf") {
      s.vcf = value();
    } else if (option == "--force") {
      flag();
      s.force = true;
    } else if (option == "--memory-budget") {
      s.memory_budget = parse_size(option, value());
    } else if (option == "--threads") {
      s.threads = parse_number<int>(option, value());
      if (s.threads < 1) fail("--threads must be at least 1");
      threads_given = true;
    } else if (option == "--pfb") {
      s.pfb = value();
    } else if (option == "--calls") {
      s.calls.push_back(value());
    } else if (option == "--samples") {
      s.samples = value();
    } else if (option == "--out") {
      s.out = value();
    } else if (option == "--min-carriers") {
      s.min_carriers = parse_number<int>(option, value());
      if (s.min_carriers < 0) fail("--min-carriers must not be negative");
    } else if (option == "--min-carrier-share") {
      s.min_carrier_share = parse_number<double>(option, value());
      // Written as a negation so that a NaN value fails too, since every comparison with NaN is
      // false.
      if (!(s.min_carrier_share >= 0.0 && s.min_carrier_share <= 1.0))
        fail("--min-carrier-share must be from 0 to 1");
    } else if (option == "--probes") {
      s.probe_list = value();
    } else if (option == "--region") {
      const std::string text = value();
      Region region;
      if (!parse_region(text, region)) fail("--region needs CHR:FROM-TO (such as chr1:1000000-2000000), got '" + text + "'");
      s.regions.push_back(region);
    } else if (option == "--covariates") {
      std::string text = value();
      s.covariates_given = true;
      // Commas become blanks, so "A,B" and "A B" give the same names. An empty value gives no
      // covariates, yet covariates_given is still set.
      for (char& c : text)
        if (c == ',') c = ' ';
      std::vector<std::string_view> names;
      split_blanks(text, names);
      s.covariates.assign(names.begin(), names.end());
    } else if (option == "--status-coding") {
      const std::string v = value();
      if (v == "auto") s.status_coding = StatusCoding::Auto;
      else if (v == "01") s.status_coding = StatusCoding::ZeroOne;
      else if (v == "12") s.status_coding = StatusCoding::OneTwo;
      else fail("--status-coding must be 'auto', '01' or '12'");
    } else if (option == "--array-type") {
      const std::string v = value();
      if (v != "I" && v != "A") fail("--array-type must be 'I' or 'A'");
      // Only "I" or "A" get here, so the first character is the whole value.
      s.array_type = v[0];
    } else if (option == "--differential") {
      s.differential = value();
      if (s.differential != "0" && s.differential != "1") fail("--differential must be 0 or 1");
    } else if (option == "--effect") {
      s.effect = value();
    } else if (option == "--test") {
      s.test = value();
    } else if (option == "--categorical") {
      s.categorical = value();
    } else if (option == "--dependent") {
      s.dependent = value();
    } else if (option == "--bgzip") {
      flag();
      s.bgzip = true;
    } else if (option == "--max-open-files") {
      s.max_open_files = parse_number<int>(option, value());
      if (s.max_open_files < 1) fail("--max-open-files must be at least 1");
    } else {
      // The option is reported as typed, including any "=value" part.
      fail("unknown option '" + std::string(argv[a]) + "'");
    }
  }
  // Each given source adds one to the sum, so anything other than exactly one signal source fails.
  if (!s.signal_list.empty() + !s.signal_table.empty() + !s.final_report.empty() + !s.vcf.empty() != 1)
    fail("give the signal data with one of --signal-list FILE, --signal-table FILE, --final-report FILE or --vcf FILE");
  // A .pfb is required except with --vcf, where it is optional.
  if (s.pfb.empty() && s.vcf.empty()) fail("the .pfb file is missing (--pfb FILE)");
  // hardware_concurrency may return 0 when the count is unknown; taking the maximum with 1 makes
  // at least one core.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!threads_given) {
    s.threads = cores;
  } else if (s.threads > cores) {
    std::fprintf(stderr, "Warning: --threads %d is more than the %d cores available; %d are used.\n", s.threads, cores, cores);
    s.threads = cores;
  }
  // These checks run after all options are read, so option order does not matter. They follow the
  // signal-source and .pfb checks, and only the first failure in this order is reported.
  if (s.calls.empty()) fail("the calls are missing (--calls FILE)");
  if (s.samples.empty()) fail("the sample sheet is missing (--samples FILE)");
  if (s.out.empty()) fail("the output directory is missing (--out DIR)");

  try {
    run_prepare(s, stdout);
  } catch (const InputError& e) {
    // stdout is flushed first so that progress already written appears before the error when both
    // streams go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s.\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s.\n", e.what());
    return 1;
  }
  return 0;
}
