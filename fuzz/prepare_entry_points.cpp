/*
 * Runs the whole preparation once per fuzz input, with the input written as one chosen file and
 * fixed valid texts as all the others, then inspects what the run left behind. run makes a scratch
 * directory current, writes every file into it by relative name, fills PrepareSettings and calls
 * run_prepare. InputError counts as a refusal, and any other exception escapes to the fuzzer.
 * check_set then reads each written set back line by line and compares counts and names across its
 * files.
 */
#include "prepare_entry_points.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "prepare/prepare.h"
#include "prepare/text_io.h"
#include "scratch_dir.h"

namespace quillmark {

namespace {

namespace fs = std::filesystem;

// The valid inputs: two samples, five probes (the last a CN probe).
constexpr std::string_view PFB = "Name\tChr\tPosition\tPFB\nrs1\t1\t100\t0.5\nrs2\t1\t200\t0.3\nrs3\t2\t100\t0.6\n"
                                 "rs4\tX\t500\t0.1\ncn5\t2\t900\t2\n";
// Lists rs2 before rs1, unlike the pfb, and carries Chr and Position columns.
constexpr std::string_view SIGNAL_A = "Name\tChr\tPosition\tA.Log R Ratio\tA.B Allele Freq\nrs2\t1\t200\t0.1\t0.5\n"
                                      "rs1\t1\t100\t-0.2\t0.9\nrs3\t2\t100\t-1.5\t0.0\nrs4\tX\t500\t0.05\t1\ncn5\t2\t900\t0.3\t2\n";
// Has no Chr or Position columns and holds a NaN Log R Ratio for rs2.
constexpr std::string_view SIGNAL_B = "Name\tLog R Ratio\tB Allele Freq\nrs1\t0.2\t0.1\nrs2\tNaN\t0.4\nrs3\t0\t0.5\n"
                                      "rs4\t-0.7\t0.02\ncn5\t-0.1\t2\n";
// Names a third subject, C, whose age is NA.
constexpr std::string_view SHEET = "ID status age\nA 1 40\nB 0 51\nC 1 NA\n";
constexpr std::string_view RAWCNV = "chr1:50-250 numsnp=2 length=201 state2,cn=1 a.txt startsnp=rs1 endsnp=rs2\n";
// One valid call for sample B after the header; in the PLINK target the fuzzed bytes follow it.
constexpr std::string_view PLINK = "FID IID CHR BP1 BP2 TYPE\nB B 2 50 1000 0 1 2\n";
enum class Replaced { SignalFile, Pfb, Rawcnv, PlinkCnv, SampleSheet, FinalReport, Vcf };


// The path is relative, so the file lands in whatever directory is current; run calls this only
// while its ScratchDir is alive.
void write(const std::string& name, std::string_view text) {
  std::ofstream out(name, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A missing file reads as no lines, so check_set's size checks catch it.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts white-space-separated tokens; an empty line counts 0.
std::size_t words(const std::string& line) {
  std::istringstream in(line);
  std::size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// The consistency of one written set; empty when it holds.
std::string check_set(const fs::path& set) {
  const auto phenotype = lines_of(set / "phenotype.dat");
  const auto raw = lines_of(set / "raw.dat"), raw_info = lines_of(set / "raw.info");
  const auto cn = lines_of(set / "CN.dat"), cn_info = lines_of(set / "CN.info");
  if (phenotype.size() < 2) return set.string() + ": phenotype.dat has no subject";
  const std::size_t subjects = phenotype.size() - 1;
  // A set named snp holds two raw lines per probe, LRR first. With 3 probes in CN.info, raw.dat
  // needs 6 lines there and 3 in the cn set.
  const bool snp = set.filename() == "snp";
  if (cn.size() != cn_info.size() || cn.empty()) return set.string() + ": CN.dat and CN.info differ in length";
  if (raw.size() != raw_info.size()) return set.string() + ": raw.dat and raw.info differ in length";
  if (raw.size() != cn_info.size() * (snp ? 2 : 1)) return set.string() + ": raw.dat does not match CN.info";
  for (const auto* lines : {&raw, &cn})
    for (const auto& line : *lines)
      if (words(line) != subjects) return set.string() + ": a data line does not hold one value per subject";
  for (std::size_t p = 0; p < cn_info.size(); ++p) {
    // The probe name runs to the first space; with no space, find gives npos and the whole line is
    // the name.
    const std::string name = cn_info[p].substr(0, cn_info[p].find(' '));
    if (raw_info[p * (snp ? 2 : 1)] != name + " LRR") return set.string() + ": raw.info does not follow CN.info";
  }
  return {};
}

std::string run(Replaced replaced, const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Made current here and removed when run returns, so the output must be inspected before then.
  const ScratchDir scratch("quillmark-prepare-fuzz-XXXXXX");
  PrepareSettings s;
  write("a.txt", replaced == Replaced::SignalFile ? bytes : SIGNAL_A);
  write("B.txt", SIGNAL_B);
  write("signal.list", "a.txt\nB.txt\n");
  write("probes.pfb", replaced == Replaced::Pfb ? bytes : PFB);
  write("samples.txt", replaced == Replaced::SampleSheet ? bytes : SHEET);
  // The fuzzed bytes follow a valid line, so the parser meets them after one accepted record.
  write("calls.rawcnv", std::string(RAWCNV) + (replaced == Replaced::Rawcnv ? std::string(bytes) : ""));
  write("calls.cnv", std::string(PLINK) + (replaced == Replaced::PlinkCnv ? std::string(bytes) : ""));
  s.signal_list = "signal.list";
  if (replaced == Replaced::FinalReport) {
    write("report.txt", bytes);
    s.final_report = "report.txt";
    // Cleared so that the report, not signal.list, supplies the signals.
    s.signal_list.clear();
  } else if (replaced == Replaced::Vcf) {
    write("data.vcf", bytes);
    s.vcf = "data.vcf";
    s.signal_list.clear();
  }
  s.pfb = "probes.pfb";
  s.calls = {"calls.rawcnv", "calls.cnv"};
  s.samples = "samples.txt";
  s.out = "out";
  s.min_carriers = 0;
  s.column_budget = 64;  // every column goes to disk: the runs and their merge are fuzzed too
  s.max_open_files = 2;
  std::FILE* report = std::fopen("/dev/null", "w");
  bool completed = false;
  try {
    run_prepare(s, report);
    completed = true;
  } catch (const InputError&) {
  }
  std::fclose(report);
  // Only InputError counts as a refusal, and a refused run must also leave no out directory
  // behind.
  if (!completed) return fs::exists("out") ? "a failed run left its output directory" : "";
  // Only snp, cn and sample_outcomes.txt may appear; each set is checked, and the first broken one
  // is reported.
  for (const auto& entry : fs::directory_iterator("out")) {
    const std::string name = entry.path().filename().string();
    if (name == "snp" || name == "cn") {
      if (std::string broken = check_set(entry.path()); !broken.empty()) return broken;
    } else if (name != "sample_outcomes.txt") {
      return "the run left '" + name + "' in its output directory";
    }
  }
  return {};
}

}  // namespace

// Each target only chooses which file the bytes become.
std::string fuzz_prepare_signal_file(const std::uint8_t* data, std::size_t size) { return run(Replaced::SignalFile, data, size); }
std::string fuzz_prepare_pfb(const std::uint8_t* data, std::size_t size) { return run(Replaced::Pfb, data, size); }
std::string fuzz_prepare_rawcnv(const std::uint8_t* data, std::size_t size) { return run(Replaced::Rawcnv, data, size); }
std::string fuzz_prepare_plink_cnv(const std::uint8_t* data, std::size_t size) { return run(Replaced::PlinkCnv, data, size); }
std::string fuzz_prepare_sample_sheet(const std::uint8_t* data, std::size_t size) { return run(Replaced::SampleSheet, data, size); }
std::string fuzz_prepare_final_report(const std::uint8_t* data, std::size_t size) { return run(Replaced::FinalReport, data, size); }
std::string fuzz_prepare_vcf(const std::uint8_t* data, std::size_t size) { return run(Replaced::Vcf, data, size); }

}  // namespace quillmark
