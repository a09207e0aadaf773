// Tests of quillmark-prepare: a study simulated in both forms (Quillmark's own
// files and the PennCNV files a caller hands out) must give, once prepared, the
// very files and results of the direct run; mismatched samples are named and the
// rest still line up; faults in the inputs stop with a message naming the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/line_index.h"
#include "prepare/call_index.h"
#include "prepare/text_io.h"

namespace quillmark {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so CR characters and compressed data survive intact for the
// byte-for-byte comparisons. A file that cannot be opened yields an empty string rather than an
// error, so a missing output fails as a mismatch.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites the file in binary mode, so a "\r\n" that a test writes reaches the program
// unchanged. The write is not checked.
void spit(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Splits on '\n' with the delimiter dropped. A trailing newline adds no empty last line, and a CR
// stays at the end of its line: "a\r\nb\n" gives {"a\r", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Inverse of lines_of for texts that end in a newline: {"a", "b"} gives "a\nb\n", and an empty
// vector gives "". Every rebuilt file therefore ends with a newline, as the compared direct files
// are expected to.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Splits on any whitespace, so tab-separated .pfb and signal lines and space-separated data lines
// are both cut into fields.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Each test gets its own folder, keyed by a tag and the process id, so test binaries running at
// once do not share one. Any leftover folder from an earlier run is cleared first.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() / ("quillmark_prepare_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // The destructor removes the folder, so it also goes away when an ASSERT ends the test early.
  ~TempDir() { fs::remove_all(path); }
};

// status is the exit code, or -1 when the process did not exit normally (for example, when a
// signal ended it).
struct RunResult {
  int status;
  std::string out, err;
};

// Runs a command line in directory dir.
RunResult run_in(const fs::path& dir, const std::string& command) {
  // Output is captured in hidden files inside dir, and both are deleted before returning, so later
  // listings of output folders never see them.
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  // The command runs from dir, so the relative paths in every command line resolve against it.
  // Standard input comes from /dev/null so a program that tries to read input gets end of file at
  // once instead of waiting.
  const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + out.string() + "' 2>'" +
                           err.string() + "' </dev/null";
  const int raw = std::system(line.c_str());
  // std::system returns a wait status, and WEXITSTATUS extracts the program's own code, so the
  // tests compare against plain 0 and 1.
  RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

// A study simulated as Quillmark's files (direct/) and in PennCNV form (penn/).
struct Study {
  // root is the test folder; direct holds the files the simulator writes in Quillmark's own form,
  // and penn holds its PennCNV-form inputs for quillmark-prepare.
  fs::path root, direct, penn;
};

// Runs the simulator once for both forms. The check is an EXPECT, so a failed simulation is
// reported while the caller still gets the paths and the comparisons that follow fail on empty
// files.
Study simulate(const fs::path& root, const std::string& args) {
  Study s{root, root / "direct", root / "penn"};
  const RunResult r = run_in(root, std::string(QUILLMARK_SIM_BIN) + " --out direct --penncnv '" +
                                       s.penn.string() + "' " + args);
  EXPECT_EQ(r.status, 0) << r.err;
  return s;
}

// quillmark-prepare on a study's PennCNV files; `extra` adds or overrides inputs.
RunResult prepare(const Study& s, const std::string& out, const std::string& extra,
                  const std::string& calls = "calls.rawcnv") {
  // The input paths are relative to s.root because run_in changes into it. calls picks the call
  // file inside penn/; passing "calls.cnv" selects the PLINK form of the same calls.
  return run_in(s.root, std::string(QUILLMARK_PREPARE_BIN) + " --signal-list penn/signal.list --pfb penn/probes.pfb" +
                            " --calls penn/" + calls + " --samples penn/samples.txt --out " + out + " " + extra);
}

// Quillmark's output in dir with the two time lines left out, and its results file.
struct Analysis {
  // out is the program's standard output without the two timing lines, and results is the text of
  // results.out.
  std::string out, results;
};
// Filters out the start and completion lines before comparing outputs; all other output lines of
// two runs on equal data must match exactly.
Analysis analyse(const fs::path& dir) {
  const RunResult r = run_in(dir, std::string(QUILLMARK_BIN) + " --spec_file specification.txt");
  EXPECT_EQ(r.status, 0) << dir << r.out;
  std::vector<std::string> kept;
  for (const auto& line : lines_of(r.out))
    if (line.find("Quillmark started: ") == std::string::npos && line.find("Quillmark complete: ") == std::string::npos)
      kept.push_back(line);
  // results.out is read from the same folder as the specification, because the run starts there.
  return {join_lines(kept), slurp(dir / "results.out")};
}

// The six files of one prepared set. Each test compares them one by one against the set the
// simulator wrote directly.
const char* const SET_FILES[] = {"phenotype.dat", "raw.dat", "raw.info", "CN.dat", "CN.info", "specification.txt"};

// The smallest --memory-budget a run takes, as the refusal of a budget too small states it
// ("4321K"); the refused run leaves nothing behind.
std::string smallest_budget(const fs::path& dir, const std::string& command) {
  // 64K is small enough that every run in these tests is refused. Its --out folder "refused" lets
  // the test check that a refusal creates nothing.
  const RunResult r = run_in(dir, command + " --memory-budget 64K --out refused");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the memory budget of 64.0 kB (--memory-budget) is too small: the run holds "), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "refused"));
  const std::string give = "give --memory-budget ";
  const std::size_t at = r.err.find(give);
  // The EXPECTs above have already failed if the message is missing; returning "1G" keeps the
  // caller's run going so the rest of the test still reports.
  if (at == std::string::npos) return "1G";
  const std::size_t from = at + give.size();
  return r.err.substr(from, r.err.find(' ', from) - from);
}

// The text of a data file with the columns of the given subjects removed
// (phenotype files: their lines).
std::string without_subjects(const std::string& text, const std::set<std::size_t>& gone, bool phenotype) {
  // Subjects in gone are counted from 0 in file order. For example, gone {4} removes the fifth
  // column of each data line, or the sixth line of a phenotype file.
  std::vector<std::string> out;
  const auto lines = lines_of(text);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (phenotype) {
      if (l == 0 || !gone.count(l - 1)) out.push_back(lines[l]);
      continue;
    }
    // Every word of a data line is one subject's value. Kept words are rejoined with single
    // spaces, so the result matches files written with single spaces.
    const auto w = words(lines[l]);
    std::string kept;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (gone.count(i)) continue;
      if (!kept.empty()) kept += ' ';
      kept += w[i];
    }
    out.push_back(kept);
  }
  return join_lines(out);
}

}  // namespace

#if defined(QUILLMARK_PREPARE_BIN) && defined(QUILLMARK_SIM_BIN)

// Each case prepares a simulated study and requires the prepared set to be byte-identical to the
// direct one and to give the same analysis.
TEST(PrepareRoundTrip, PreparedSetsEqualTheDirectFilesAndRun) {
  struct Case {
    const char* name;
    const char* sim;
    const char* prepare;
    const char* calls;
    const char* set;
  };
  // set names the subfolder the run writes ("snp" or "cn"), following the probe type the simulator
  // produced.
  const Case cases[] = {
      {"snp_covariates", "--probe-type SNP --numeric-covariates 1 --categorical-levels 3 --seed 3",
       "--differential 0 --categorical cat --effect 'K cov1 cat'", "calls.rawcnv", "snp"},
      {"snp_L_plink_calls", "--probe-type SNP --differential --effect-L --miscall-rate 0.05 --seed 4",
       "--differential 1 --effect 'K L' --test 'K L'", "calls.cnv", "snp"},
      // Seven files open at once: the signal files are read in groups through temporary files.
      {"cn_groups", "--probe-type CN --seed 5", "--differential 0 --effect K --max-open-files 7", "calls.rawcnv", "cn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(c.name);
    // The same 90 subjects and 24 probes in every case; only the simulator options and the model
    // vary.
    const Study s = simulate(dir.path, std::string("--subjects 90 --probes 24 ") + c.sim);
    // Every probe: the simulated calls are too sparse for the default minimum of carriers at some probes.
    const RunResult r = prepare(s, "prepared", std::string("--min-carriers 0 ") + c.prepare, c.calls);
    // ASSERT rather than EXPECT: without a prepared set, the file comparisons below would be
    // meaningless.
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path set = dir.path / "prepared" / c.set;
    for (const char* file : SET_FILES) EXPECT_EQ(slurp(set / file), slurp(s.direct / file)) << file;
    // Only the set of the simulated probe type may be written; a folder for the other type would
    // mean probes were sorted into the wrong set.
    EXPECT_FALSE(fs::exists(dir.path / "prepared" / (std::string(c.set) == "snp" ? "cn" : "snp")));
    std::vector<fs::path> left;
    // Only the top level of the prepared folder is searched for .tmp files; temporary files inside
    // a set folder would not be found here.
    for (const auto& e : fs::directory_iterator(dir.path / "prepared"))
      if (e.path().extension() == ".tmp") left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << "temporary files left behind";

    const Analysis direct = analyse(s.direct);
    const Analysis prepared = analyse(set);
    EXPECT_EQ(prepared.results, direct.results);
    EXPECT_EQ(prepared.out, direct.out);
    // Two header lines plus one line per probe: 2 + 24 = 26. This confirms that every probe
    // reached the results, as --min-carriers 0 requires.
    EXPECT_EQ(lines_of(direct.results).size(), 2u + 24u);
  }
}

TEST(PrepareRoundTrip, CompressedInputsTablesAndBgzipOutput) {
  TempDir dir("forms");
  const Study s = simulate(dir.path, "--subjects 40 --probes 12 --seed 8 --numeric-covariates 2");
  // The same model for both runs below, so their sets can be compared with the same direct files.
  const std::string model = "--min-carriers 0 --differential 0 --effect 'K cov1 cov2'";

  const auto listed = lines_of(slurp(s.penn / "signal.list"));
  // One multi-sample table of the same values: samples in reverse order, B allele frequency before the
  // log R ratio, a genotype column; the PLINK calls name samples by ID.
  std::vector<std::vector<std::string>> columns;  // per sample: its lines' fields
  std::vector<std::string> names;
  // The three probe columns come first, then three columns per sample, appended in the loop below.
  std::string table_header = "Name\tChr\tPosition";
  // The probe rows start as the .pfb rows without the header and without their last tab-separated
  // field. This leaves the name, chromosome and position columns for the samples' columns to
  // follow.
  std::vector<std::string> table = lines_of(slurp(s.penn / "probes.pfb"));
  table.erase(table.begin());
  for (auto& row : table) row = row.substr(0, row.rfind('\t'));
  // k-- > 0 tests the old value before decrementing, so k runs from size-1 down to 0 and the table
  // lists the samples in reverse. It also works for an empty list with an unsigned k.
  for (std::size_t k = listed.size(); k-- > 0;) {
    const auto sample_lines = lines_of(slurp(listed[k]));
    std::vector<std::string> head;
    std::stringstream hs(sample_lines[0]);
    for (std::string f; std::getline(hs, f, '\t');) head.push_back(f);
    // The fourth header field is the sample's log R ratio column. The text before the first '.' is
    // the sample ID, as in "sample000001.Log R Ratio".
    const std::string id = head[3].substr(0, head[3].find('.'));
    table_header += "\t" + id + ".GType\t" + id + ".B Allele Freq\t" + id + ".Log R Ratio";
    for (std::size_t l = 1; l < sample_lines.size(); ++l) {
      std::vector<std::string> f;
      std::stringstream ls(sample_lines[l]);
      for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
      // Row l of a sample file fills table row l-1, which assumes every sample file lists the
      // probes in the .pfb's order. Fields 4 (BAF) and 3 (LRR) are written in swapped order, after
      // a constant genotype.
      table[l - 1] += "\tAB\t" + f[4] + "\t" + f[3];
    }
  }
  table.insert(table.begin(), table_header);
  spit(s.penn / "table.txt", join_lines(table));
  // Half of the signal files gzip-compressed (plain gzip, not bgzip).
  std::vector<std::string> relisted;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Odd-indexed files are compressed. gzip -n leaves out the name and time stamp, and gzip
    // replaces the file with its .gz, so the list has to be rewritten to name the new files.
    if (i % 2 == 1) {
      ASSERT_EQ(std::system(("gzip -n '" + listed[i] + "'").c_str()), 0);
      relisted.push_back(listed[i] + ".gz");
    } else {
      relisted.push_back(listed[i]);
    }
  }
  spit(s.penn / "signal.list", join_lines(relisted));
  // The calls name the uncompressed files: they are matched by the file's name without .gz.
  RunResult r = prepare(s, "from_gzip", model);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : SET_FILES)
    EXPECT_EQ(slurp(dir.path / "from_gzip/snp" / file), slurp(s.direct / file)) << file;

  // This route takes one table in place of the signal list, with the PLINK calls, and asks for
  // bgzip output of the data files.
  r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) +
                           " --signal-table penn/table.txt --pfb penn/probes.pfb --calls penn/calls.cnv"
                           " --samples penn/samples.txt --out from_table --bgzip " + model);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path set = dir.path / "from_table/snp";
  // Only the two data files are compressed; the other files of the set stay plain text and must
  // equal the direct ones.
  for (const char* file : {"phenotype.dat", "raw.info", "CN.info"})
    EXPECT_EQ(slurp(set / file), slurp(s.direct / file)) << file;
  for (const char* file : {"raw.dat", "CN.dat"}) {
    // The decompressed text, rebuilt line by line with newlines, must equal the direct file.
    // compressed() confirms that the reader really decoded a compressed file.
    LineReader in = open_input((set / (std::string(file) + ".gz")).string());
    EXPECT_TRUE(in.compressed());
    std::string text;
    for (std::string_view line; in.next_line(line);) text += std::string(line) + "\n";
    EXPECT_EQ(text, slurp(s.direct / file)) << file;
  }
  // The specification has to name the .gz files, otherwise an analysis of this set would look for
  // files that do not exist.
  const std::string settings = slurp(set / "specification.txt");
  EXPECT_NE(settings.find("RAW_INTENSITY_DAT_FILE = raw.dat.gz\n"), std::string::npos);
  EXPECT_NE(settings.find("CALLED_CN_DAT_FILE = CN.dat.gz\n"), std::string::npos);
}

// The data files come with the line index a run would build by reading them (plain text
// and bgzip, over several 64 KiB blocks), and a chunk seeks by it without writing it anew.
TEST(PrepareRoundTrip, DataFilesComeWithTheIndexThatChunksUse) {
  TempDir dir("index");
  // 400 subjects and 60 probes make raw.dat large enough to reach beyond the first 64 KiB block.
  const Study s = simulate(dir.path, "--probe-type SNP --subjects 400 --probes 60 --seed 6");
  for (const bool bgzip : {false, true}) {
    SCOPED_TRACE(bgzip ? "bgzip" : "plain");
    const std::string out = bgzip ? "bgzipped" : "plain";
    const RunResult r = prepare(s, out, bgzip ? "--min-carriers 0 --bgzip" : "--min-carriers 0");
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path set = dir.path / out / "snp";
    std::vector<std::pair<std::string, ino_t>> indexes;
    for (const std::string name : {"raw.dat", "CN.dat"}) {
      const std::string data = (set / (name + (bgzip ? ".gz" : ""))).string();
      // The index is built here from the data file itself, independently of the one
      // quillmark-prepare wrote.
      const std::optional<DataLineIndex> built = build_data_line_index(data, 0);
      ASSERT_TRUE(built.has_value()) << data;
      if (name == "raw.dat") {
        // Shifting right by 16 divides by 65536; a nonzero result means the last line's offset
        // lies past the first block, so the index covers more than one block.
        EXPECT_GT(built->offsets.back() >> 16, 0u) << "one block only";
      }
      // The index file written by quillmark-prepare must have exactly the text of one built from
      // the data.
      EXPECT_EQ(slurp(data_line_index_name(data)), data_line_index_text(*built)) << name;
      struct stat info {};
      ASSERT_EQ(::stat(data_line_index_name(data).c_str(), &info), 0);
      // The inode is recorded so a replaced index file can be detected after the chunked run: a
      // file created anew gets a new inode.
      indexes.emplace_back(data_line_index_name(data), info.st_ino);
    }
    const std::string whole = analyse(set).results;
    // The second of two chunks. It writes chunk.out in the set folder and reads the data through
    // the indexes recorded above.
    const RunResult chunk =
        run_in(set, std::string(QUILLMARK_BIN) + " --spec_file specification.txt --chunk 2/2 --out chunk.out");
    ASSERT_EQ(chunk.status, 0) << chunk.out << chunk.err;
    const std::vector<std::string> all = lines_of(whole), part = lines_of(slurp(set / "chunk.out"));
    ASSERT_GT(part.size(), 2u);
    // The chunk's probe lines, after its two header lines, must be the tail of the whole run's
    // results. For example, a 32-line chunk must match the last 30 lines of the whole.
    EXPECT_TRUE(std::equal(part.begin() + 2, part.end(), all.end() - static_cast<long>(part.size() - 2)));
    for (const auto& [index, inode] : indexes) {
      struct stat info {};
      ASSERT_EQ(::stat(index.c_str(), &info), 0);
      // The inode is unchanged after both runs, so neither the whole run nor the chunk replaced
      // the index file prepared alongside the data.
      EXPECT_EQ(info.st_ino, inode) << index << " was written anew";
    }
  }
}

// The same study through every input route: signal files in their own probe order
// (half gzip) turned in runs on disk, one gzip Final Report, one BCF. Each gives the
// direct run's results probe by probe.
TEST(PrepareRoundTrip, EveryInputRouteGivesTheDirectResults) {
  TempDir dir("routes");
  // --shuffled makes each signal file list the probes in its own order; --final-report and --bcf
  // add those two input forms of the same values.
  const Study s = simulate(dir.path, "--subjects 200 --probes 30 --seed 21 --freq1 0.25 --numeric-covariates 1 "
                                     "--shuffled --final-report --bcf");
  const std::string model = " --min-carriers 0 --differential 0 --effect 'K cov1'";
  auto listed = lines_of(slurp(s.penn / "signal.list"));
  // Every even-indexed signal file is compressed, and the list is updated to name the .gz files.
  for (std::size_t i = 0; i < listed.size(); i += 2) {
    ASSERT_EQ(std::system(("gzip -n '" + listed[i] + "'").c_str()), 0);
    listed[i] += ".gz";
  }
  spit(s.penn / "signal.list", join_lines(listed));
  // The Final Report is compressed in place, so its route below names final_report.txt.gz.
  ASSERT_EQ(std::system(("gzip -n '" + (s.penn / "final_report.txt").string() + "'").c_str()), 0);
  const Analysis direct = analyse(s.direct);
  ASSERT_NE(lines_of(direct.results)[2].find(" NA"), 2u);

  // same_text is false only for the BCF route: its raw.dat values differ in written form, so that
  // one file is not compared as text, while the results still must match.
  struct Route {
    const char* name;
    std::string inputs;
    bool same_text;  // the values keep their written form (a BCF holds floats)
  };
  const std::string rest = " --calls penn/calls.rawcnv --samples penn/samples.txt" + model;
  const Route routes[] = {
      // The smallest budget makes runs on disk (chosen below); three open at once, so they are merged in passes.
      {"signal_files", "--signal-list penn/signal.list --pfb penn/probes.pfb --max-open-files 3 --threads 2", true},
      {"final_report", "--final-report penn/final_report.txt.gz --pfb penn/probes.pfb", true},
      {"bcf", "--vcf penn/intensities.bcf --pfb penn/probes.pfb", false},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    std::string command = std::string(QUILLMARK_PREPARE_BIN) + " " + route.inputs + rest;
    // Only this route is run at its smallest budget. smallest_budget first makes a refused run of
    // the same command to learn that budget.
    if (std::string(route.name) == "signal_files") command += " --memory-budget " + smallest_budget(dir.path, command);
    const RunResult r = run_in(dir.path, command + " --out " + route.name);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path set = dir.path / route.name / "snp";
    for (const char* file : SET_FILES)
      if (route.same_text || std::string(file) != "raw.dat") {
        EXPECT_EQ(slurp(set / file), slurp(s.direct / file)) << file;
      }
    const Analysis prepared = analyse(set);
    EXPECT_EQ(prepared.results, direct.results);
    if (std::string(route.name) == "signal_files") {
      // The smallest budget forces the signal-file route to spill runs to disk, and its output
      // says so.
      EXPECT_NE(r.out.find("runs on disk"), std::string::npos) << r.out;
    }
  }
  // Without a .pfb the records place the probes and their mean BAF is the PFB.
  const RunResult r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) + " --vcf penn/intensities.bcf" + rest + " --out no_pfb");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto info = lines_of(slurp(dir.path / "no_pfb/snp/CN.info"));
  const auto expected = lines_of(slurp(s.direct / "CN.info"));
  // The first three columns of CN.info (name, chromosome, position) must match exactly. The fourth
  // only has to be within 0.1, since it is estimated from the samples' BAF here.
  ASSERT_EQ(info.size(), expected.size());
  for (std::size_t p = 0; p < info.size(); ++p) {
    const auto w = words(info[p]), e = words(expected[p]);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 3), std::vector<std::string>(e.begin(), e.begin() + 3));
    EXPECT_NEAR(std::stod(w[3]), std::stod(e[3]), 0.1);
  }
}

// The memory budget is the run's: a budget below what the tables and buffers take is
// refused, naming the smallest that works (and one kilobyte less is still refused); at
// that smallest budget every route writes the very sets of an unbounded run.
TEST(PrepareMemory, TheSmallestBudgetGivesTheUnboundedSets) {
  TempDir dir("budget");
  simulate(dir.path, "--subjects 60 --probes 40 --seed 12 --freq1 0.2 --shuffled --final-report --bcf");
  const std::string rest = " --calls penn/calls.rawcnv --samples penn/samples.txt --min-carriers 0";
  const std::pair<const char*, std::string> routes[] = {
      {"signal_files", "--signal-list penn/signal.list --pfb penn/probes.pfb --threads 2 --max-open-files 4"},
      {"final_report", "--final-report penn/final_report.txt --pfb penn/probes.pfb"},
      {"bcf", "--vcf penn/intensities.bcf"},
  };
  for (const auto& [name, inputs] : routes) {
    SCOPED_TRACE(name);
    const std::string command = std::string(QUILLMARK_PREPARE_BIN) + " " + inputs + rest;
    // An unbounded run gives the reference sets for this route.
    const RunResult full = run_in(dir.path, command + " --out full");
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string smallest = smallest_budget(dir.path, command);
    // std::stol reads the leading digits, so "4321K" gives 4321; the run below then asks for
    // "4320K", one kilobyte less, which must be refused too.
    const long kb = std::stol(smallest);
    const RunResult below = run_in(dir.path, command + " --memory-budget " + std::to_string(kb - 1) + "K --out below");
    EXPECT_EQ(below.status, 1);
    EXPECT_NE(below.err.find("give --memory-budget " + smallest + " or more"), std::string::npos) << below.err;
    const RunResult bounded = run_in(dir.path, command + " --memory-budget " + smallest + " --out bounded");
    ASSERT_EQ(bounded.status, 0) << bounded.err;
    // The BCF route is not required to spill runs to disk at its smallest budget; the other two
    // are.
    if (std::string(name) != "bcf") {
      EXPECT_NE(bounded.out.find("runs on disk"), std::string::npos) << bounded.out;
    }
    for (const char* file : SET_FILES)
      EXPECT_EQ(slurp(dir.path / "bounded/snp" / file), slurp(dir.path / "full/snp" / file)) << file;
    EXPECT_EQ(slurp(dir.path / "bounded/sample_outcomes.txt"), slurp(dir.path / "full/sample_outcomes.txt"));
    // Both folders are removed because the next route writes to the same --out names, and a
    // non-empty output folder is refused without --force.
    fs::remove_all(dir.path / "full");
    fs::remove_all(dir.path / "bounded");
  }
}

// A sample lacking a probe, a probe twice in one file, a probe the .pfb does not know and
// CRLF line ends: counted and named, the values NA where they are not known; NaN and an
// empty field are NA.
TEST(PrepareSignalData, MissingRepeatedAndUnknownProbesAreCountedAndNamed) {
  TempDir dir("rows");
  const Study s = simulate(dir.path, "--subjects 20 --probes 8 --seed 6");
  const auto listed = lines_of(slurp(s.penn / "signal.list"));
  // Rewrites a file through its lines. Files are rebuilt with join_lines, so each ends with a
  // newline.
  auto edit = [](const std::string& path, const std::function<void(std::vector<std::string>&)>& f) {
    auto lines = lines_of(slurp(path));
    f(lines);
    spit(path, join_lines(lines));
  };
  edit(listed[1], [](auto& l) { l.erase(l.begin() + 3); });              // rs000003 missing
  // The third sample's file repeats its rs000005 row at the end.
  edit(listed[2], [](auto& l) { l.push_back(l[5]); });                    // rs000005 twice
  edit(listed[3], [](auto& l) { l.push_back("rs999999\t1\t5\t0.1\t0.5"); });  // not in the .pfb
  // The fifth sample's file gets CR at every line end and its probe rows in reverse order. Its
  // values must still come out unchanged.
  edit(listed[4], [](auto& l) {
    for (auto& line : l) line += "\r";
    std::reverse(l.begin() + 1, l.end());
  });
  // In the sixth sample's first probe row, the first three fields are kept and followed by "NaN"
  // as the log R ratio and an empty B allele frequency.
  edit(listed[5], [](auto& l) { l[1] = l[1].substr(0, l[1].find('\t', l[1].find('\t', l[1].find('\t') + 1) + 1)) + "\tNaN\t"; });
  const RunResult r = prepare(s, "prepared", "--min-carriers 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 of them naming probes not in 'penn/probes.pfb' and left out: rs999999"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 subjects lack 2 values of probes the others have (written as NA): sample000002 (1), sample000003 (1)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 probes listed twice for one sample (written as NA for it): " + listed[2] + ": rs000005"),
            std::string::npos) << r.out;
  // Builds the expected raw.dat: each probe has two lines, at 2p and 2p+1. The subject's column is
  // set to NA in both. The pairs are (probe, subject): rs000003 for the second sample, rs000005
  // for the third, and rs000001 for the sixth.
  auto raw = lines_of(slurp(s.direct / "raw.dat"));
  for (const auto& [probe, subject] : {std::pair{2, 1}, std::pair{4, 2}, std::pair{0, 5}}) {
    for (std::size_t line : {2 * probe, 2 * probe + 1}) {
      auto w = words(raw[line]);
      w[subject] = "NA";
      raw[line].clear();
      for (const auto& x : w) raw[line] += (raw[line].empty() ? "" : " ") + x;
    }
  }
  EXPECT_EQ(slurp(dir.path / "prepared/snp/raw.dat"), join_lines(raw));
  // None of these edits touch the calls, so CN.dat stays as the direct one.
  EXPECT_EQ(slurp(dir.path / "prepared/snp/CN.dat"), slurp(s.direct / "CN.dat"));
}

// Values that are not numbers, and a line without end, stop the run naming the file, the
// line and the value (cut when long); nothing is left behind.
TEST(PrepareSignalData, ValuesThatAreNotNumbersStopTheRun) {
  TempDir dir("values");
  const Study s = simulate(dir.path, "--subjects 6 --probes 5 --seed 2");
  const std::string file = lines_of(slurp(s.penn / "signal.list"))[0];
  const std::string original = slurp(file);
  // 5000 digits plus an "x" make a 5001-character value. The message is expected to show its first
  // 40 characters and its length.
  const std::string long_token(5000, '7');
  const std::pair<std::string, std::string> cases[] = {
      {"-", "the log R ratio '-' of probe 'rs000002'"},
      {"abc", "the log R ratio 'abc'"},
      {"1e999", "the log R ratio '1e999'"},
      {"0x10", "the log R ratio '0x10'"},
      {"1,5", "the log R ratio '1,5'"},
      {long_token + "x", "the log R ratio '" + long_token.substr(0, 40) + "... (5001 characters)'"},
  };
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value.substr(0, 10));
    auto lines = lines_of(original);
    auto f = lines[2];
    const std::size_t third = f.find('\t', f.find('\t', f.find('\t') + 1) + 1);
    // The text after the replaced field resumes at the tab that ended it, so the other fields stay
    // as they were.
    lines[2] = f.substr(0, third + 1) + value + f.substr(f.find('\t', third + 1));
    spit(file, join_lines(lines));
    const RunResult r = prepare(s, "prepared", "--min-carriers 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sample000001.txt', line 3: " + message), std::string::npos) << r.err.substr(0, 300);
    // The message stays short even for a 5001-character value, because the value is cut.
    EXPECT_LT(r.err.size(), 400u);
    EXPECT_FALSE(fs::exists(dir.path / "prepared"));
  }
  // A line that never ends: 17 MB without a line break.
  spit(file, original + std::string(17u << 20, '1'));
  const RunResult r = prepare(s, "prepared", "--min-carriers 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 7: the line is longer than"), std::string::npos) << r.err.substr(0, 300);
}

// Final Reports that are damaged: each a clear error with the file and line.
TEST(PrepareErrors, DamagedFinalReportsStopWithTheFileAndLine) {
  TempDir dir("report");
  const Study s = simulate(dir.path, "--subjects 4 --probes 5 --seed 2 --final-report");
  const std::string original = slurp(s.penn / "final_report.txt");
  const auto lines = lines_of(original);  // 9 header lines, then 4 samples of 5 rows
  auto with = [&](const std::function<void(std::vector<std::string>&)>& f) {
    auto l = lines;
    f(l);
    return join_lines(l);
  };
  // Each case damages one copy of the original report; with counts lines from 0, so l[i] is file
  // line i+1.
  const std::pair<std::string, std::string> cases[] = {
      {with([](auto& l) { l.pop_back(); }), "line 29: sample 'sample000004' has 4 rows (from line 25) where the header states Num SNPs 5 (line 4)"},
      {with([](auto& l) { l[5] = "Num Samples\t3"; }), "line 6: the header states Num Samples 3 but the data hold 4 samples"},
      {with([](auto& l) { std::swap(l[14], l[20]); }), "line 16: sample 'sample000003' has 1 rows (from line 15)"},
      {with([](auto& l) {
         l.erase(l.begin() + 3);  // no Num SNPs
         std::swap(l[13], l[19]);
       }),
       "line 19: the rows of sample 'sample000003' go on after other samples"},
      {with([](auto& l) { l[8] = "Sample ID\tSNP Name\tChr\tPosition\tGType\tB Allele Freq"; }),
       "line 9: the data have no column 'Log R Ratio'"},
      {with([](auto& l) { l[12] = l[12].substr(0, l[12].rfind('\t')); }), "line 13: the row holds 6 fields where column 'Log R Ratio' needs 7"},
      {with([](auto& l) { l.erase(l.begin() + 7, l.end()); }), "line 7: the file ends before its '[Data]' section"},
      {with([](auto& l) { l[10] = l[10].substr(0, l[10].rfind('\t') + 1) + "-"; }), "line 11: the log R ratio '-' of probe"},
  };
  // Each case writes over the same report path and must stop with the file name and line before an
  // output folder exists.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    spit(s.penn / "final_report.txt", text);
    const RunResult r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) +
                                             " --final-report penn/final_report.txt --pfb penn/probes.pfb"
                                             " --calls penn/calls.cnv --samples penn/samples.txt --out prepared");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("final_report.txt', " + message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "prepared"));
  }
  // CRLF line ends are read as line ends.
  std::string crlf;
  // The undamaged report with CRLF ends must prepare into the direct raw.dat.
  for (const auto& l : lines) crlf += l + "\r\n";
  spit(s.penn / "final_report.txt", crlf);
  const RunResult r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) +
                                           " --final-report penn/final_report.txt --pfb penn/probes.pfb --min-carriers 0"
                                           " --calls penn/calls.cnv --samples penn/samples.txt --out prepared");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir.path / "prepared/snp/raw.dat"), slurp(s.direct / "raw.dat"));
}

// The output directory: a second run does not write into the sets of a first one unless
// told to, replaces all of them when told (no stale set stays), leaves them whole when it
// fails, and stops while another run holds the directory.
TEST(PrepareOutputs, RunsRefuseReplaceWholeAndLock) {
  TempDir dir("outputs");
  const Study s = simulate(dir.path, "--subjects 20 --probes 6 --seed 4");
  // A first run where rs000001 is a CN probe: it writes both sets.
  const std::string pfb = slurp(s.penn / "probes.pfb");
  auto lines = lines_of(pfb);
  // Sets the PFB of the first probe to 2, which marks it as a CN probe, so this run writes both an
  // snp and a cn set.
  lines[1].replace(lines[1].rfind('\t') + 1, std::string::npos, "2");
  spit(s.penn / "cn.pfb", join_lines(lines));
  const fs::path out = dir.path / "prepared";
  RunResult r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) + " --signal-list penn/signal.list --pfb penn/cn.pfb"
                                      " --calls penn/calls.rawcnv --samples penn/samples.txt --out prepared --min-carriers 0");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(out / "cn/CN.info"));
  // Kept so that a failed run into the same folder can be shown to leave this set untouched.
  const std::string first_raw = slurp(out / "snp/raw.dat");

  // Same output folder without --force: refused, and the message points to --force.
  r = prepare(s, "prepared", "--min-carriers 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the output directory is not empty"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;

  // The good sheet is saved outside penn/ and restored below. The sheet is then spoiled with
  // status 7 so the forced run fails after reading its inputs.
  fs::copy_file(s.penn / "samples.txt", dir.path / "good_samples.txt");
  spit(s.penn / "samples.txt", "ID status\nsample000001 7\n");
  r = prepare(s, "prepared", "--min-carriers 0 --force");
  EXPECT_EQ(r.status, 1);
  // The failed forced run must leave the earlier sets whole, including the cn set.
  EXPECT_EQ(slurp(out / "snp/raw.dat"), first_raw) << "a failed run changed the sets";
  EXPECT_TRUE(fs::exists(out / "cn/CN.info"));
  fs::copy_file(dir.path / "good_samples.txt", s.penn / "samples.txt", fs::copy_options::overwrite_existing);

  {
    // Another run holds the directory.
    const int fd = ::open((out / ".quillmark-prepare.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once if the lock is taken instead of waiting. The lock is
    // held through the whole child run, since std::system returns only after the child exits.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    r = prepare(s, "prepared", "--min-carriers 0 --force");
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another quillmark-prepare run is writing into this directory"), std::string::npos) << r.err;
  }

  // The forced run after the lock is released replaces everything. The plain .pfb has no CN probe,
  // so the old cn set must be gone.
  r = prepare(s, "prepared", "--min-carriers 0 --force");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(out / "cn")) << "the CN set of the earlier run was left";
  EXPECT_EQ(slurp(out / "snp/raw.dat"), slurp(s.direct / "raw.dat"));
  // The directory iterator also lists hidden files, so the expected names allow no lock file or
  // other leftover in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sample_outcomes.txt", "snp"}));
}

// Calls name signal files by path: two files with one bare name in different folders
// keep their calls, however the calls spell the paths.
TEST(PrepareSamples, SignalFilesAreMatchedByTheirFullPath) {
  TempDir dir("paths");
  const Study s = simulate(dir.path, "--subjects 30 --probes 10 --seed 5 --freq1 0.3");
  auto listed = lines_of(slurp(s.penn / "signal.list"));
  std::string calls = slurp(s.penn / "calls.rawcnv");
  for (std::size_t i : {0u, 1u}) {
    const fs::path folder = dir.path / ("folder" + std::to_string(i));
    fs::create_directories(folder);
    // Both files get the same bare name signal.txt, so only their folders tell them apart.
    fs::rename(listed[i], folder / "signal.txt");
    // The list names the file relatively, the calls by its absolute path with a detour.
    const std::string spelled = (dir.path / ("folder" + std::to_string(i)) / ".." / ("folder" + std::to_string(i)) / "signal.txt").string();
    // Each pass replaces one occurrence of the old path followed by a space. Only the path's
    // length is replaced, so the space stays, and the loop ends once no old path remains.
    for (std::size_t at; (at = calls.find(listed[i] + " ")) != std::string::npos;)
      calls.replace(at, listed[i].size(), spelled);
    // The list names the file relative to dir.path, where the prepare run starts.
    listed[i] = "folder" + std::to_string(i) + "/signal.txt";
  }
  spit(s.penn / "calls.rawcnv", calls);
  spit(s.penn / "signal.list", join_lines(listed));
  const RunResult r = prepare(s, "prepared", "--min-carriers 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("name no known sample"), std::string::npos) << r.out;
  // CN.dat is built from the calls, so equality shows that every call found its own file.
  EXPECT_EQ(slurp(dir.path / "prepared/snp/CN.dat"), slurp(s.direct / "CN.dat"));
}

TEST(PrepareSamples, MismatchesAreNamedAndTheRestLineUp) {
  TempDir dir("samples");
  const Study s = simulate(dir.path, "--subjects 30 --probes 10 --seed 9 --numeric-covariates 1");
  // Subject 4 has no signal file; subject 9 a missing covariate (-9); subject 14
  // a missing status (0 in PLINK's 1/2 coding); a signal file of a sample outside
  // the sheet is listed.
  auto listed = lines_of(slurp(s.penn / "signal.list"));
  const std::string stranger = (s.penn / "stranger.txt").string();
  std::string signal = slurp(listed[0]);
  // Both replacements swap 12 characters for 12, turning the first sample's column names into
  // those of an unknown sample.
  signal.replace(signal.find("sample000001.Log"), 12, "stranger0001");
  signal.replace(signal.find("sample000001.B"), 12, "stranger0001");
  spit(stranger, signal);
  // Removes sample000005's signal file from the list (index 4 counting from 0), and the stranger's
  // file is added at the end.
  listed.erase(listed.begin() + 4);
  listed.push_back(stranger);
  spit(s.penn / "signal.list", join_lines(listed));
  auto sheet = lines_of(slurp(s.penn / "samples.txt"));
  for (std::size_t l = 1; l < sheet.size(); ++l) {
    auto w = words(sheet[l]);
    // Statuses are moved from 0/1 to PLINK's 1/2 coding, which the run must detect and report.
    w[1] = w[1] == "1" ? "2" : "1";
    if (l == 10) w[2] = "-9";
    if (l == 15) w[1] = "0";
    // The sheet is rewritten as three columns: ID, status and the one covariate the simulation
    // made.
    sheet[l] = w[0] + " " + w[1] + " " + w[2];
  }
  spit(s.penn / "samples.txt", join_lines(sheet));

  const RunResult r = prepare(s, "prepared", "--min-carriers 0 --differential 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("status coded 1/2"), std::string::npos) << r.out;
  // 30 subjects in the sheet, less sample000005, sample000010 and sample000015: 27.
  EXPECT_NE(r.out.find("Subjects: 27 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 in the sample sheet without signal data: sample000005\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 with signal data but not in the sample sheet: stranger0001\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 dropped for a missing value (NA or -9): sample000010, sample000015\n"), std::string::npos)
      << r.out;
  const auto outcomes = lines_of(slurp(dir.path / "prepared/sample_outcomes.txt"));
  // One header line, one line per sheet sample, and one for the stranger: 1 + 30 + 1.
  ASSERT_EQ(outcomes.size(), 1u + 30u + 1u);
  // The third column numbers the analysed subjects: sample000006 is the fifth, because
  // sample000005 is dropped.
  EXPECT_EQ(outcomes[4], "sample000004\tanalysed\t4");
  EXPECT_EQ(outcomes[5], "sample000005\tno_signal_data\t-");
  EXPECT_EQ(outcomes[6], "sample000006\tanalysed\t5");
  EXPECT_EQ(outcomes[10], "sample000010\tmissing_value\t-");
  EXPECT_EQ(outcomes[31], "stranger0001\tnot_in_sample_sheet\t-");

  // The prepared files are the direct ones without those three subjects; the
  // calls of the dropped subjects are left out, and the stranger's values are not used.
  const std::set<std::size_t> gone = {4, 9, 14};
  const fs::path set = dir.path / "prepared/snp";
  EXPECT_EQ(slurp(set / "phenotype.dat"), without_subjects(slurp(s.direct / "phenotype.dat"), gone, true));
  EXPECT_EQ(slurp(set / "raw.dat"), without_subjects(slurp(s.direct / "raw.dat"), gone, false));
  EXPECT_EQ(slurp(set / "CN.dat"), without_subjects(slurp(s.direct / "CN.dat"), gone, false));
  // raw.info describes probes only, so dropping subjects leaves it unchanged.
  EXPECT_EQ(slurp(set / "raw.info"), slurp(s.direct / "raw.info"));
}

TEST(PrepareSelection, CarriersListsAndRegionsChooseTheProbes) {
  TempDir dir("selection");
  // Low copy-number frequencies make carrier counts differ from probe to probe, so each threshold
  // keeps some probes and drops others.
  const Study s = simulate(dir.path, "--subjects 150 --probes 110 --seed 12 --freq0 0.01 --freq1 0.03 --probe-type CN");
  // Carriers counted independently: subjects whose called copy number is not 2.
  const auto info = lines_of(slurp(s.direct / "CN.info"));
  const auto called = lines_of(slurp(s.direct / "CN.dat"));
  const auto results = lines_of((analyse(s.direct)).results);
  std::vector<int> carriers;
  for (const auto& line : called) {
    int c = 0;
    // Each CN.dat line is one probe, and each word is one subject's called copy number; every
    // value other than "2" counts as a carrier.
    for (const auto& w : words(line)) c += w != "2";
    carriers.push_back(c);
  }
  struct Case {
    const char* name;
    const char* options;
    std::function<bool(std::size_t)> chosen;  // by probe index
  };
  // The default keeps probes with at least 2 carriers. One percent of 150 is 1.5, below 10, and a
  // count of at least 1.5 means at least 2.
  const std::vector<Case> cases = {
      {"default", "", [&](std::size_t p) { return carriers[p] >= 2; }},  // min(10, 1% of 150)
      {"carriers", "--min-carriers 6", [&](std::size_t p) { return carriers[p] >= 6; }},
      {"share", "--min-carrier-share 0.05", [&](std::size_t p) { return carriers[p] >= 8; }},
      {"region_and_list", "--region chr2:1-999999999 --probes chosen.txt",
       [&](std::size_t p) { return words(info[p])[1] == "2" || p == 0 || p == 40; }},
      {"regions_with_carriers", "--region 2:1-999999999 --region chr3:1-999999999 --min-carriers 6",
       [&](std::size_t p) { return (words(info[p])[1] == "2" || words(info[p])[1] == "3") && carriers[p] >= 6; }},
  };
  // chosen.txt holds the names of probes 0 and 40, one per line.
  spit(dir.path / "chosen.txt", words(info[0])[0] + "\n" + words(info[40])[0] + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("set_") + c.name;
    const RunResult r = prepare(s, out, std::string("--differential 0 --effect K ") + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The two header lines of the direct results, then, in order, the line results[p+2] of each
    // chosen probe p.
    std::vector<std::string> expected_info, expected_results = {results[0], results[1]};
    for (std::size_t p = 0; p < info.size(); ++p) {
      if (!c.chosen(p)) continue;
      expected_info.push_back(info[p]);
      expected_results.push_back(results[p + 2]);
    }
    // Guards that the case chooses some probes but not all, otherwise the comparison would not
    // show any selection.
    ASSERT_GT(expected_info.size(), 2u);
    ASSERT_LT(expected_info.size(), info.size());
    const fs::path set = dir.path / out / "cn";
    EXPECT_EQ(slurp(set / "CN.info"), join_lines(expected_info));
    // Each probe's result depends on its own lines only.
    EXPECT_EQ(lines_of(analyse(set).results), expected_results);
  }
}

// Compressed inputs cut short (a gzip signal file, a gzip Final Report, a BCF) stop the
// run naming the file; nothing is left behind.
TEST(PrepareErrors, CompressedInputsCutShortStopNamingTheFile) {
  TempDir dir("cut");
  const Study s = simulate(dir.path, "--subjects 30 --probes 40 --seed 3 --final-report --bcf");
  // Keeps the first share of the file's bytes. Writing onto the same path works because the whole
  // text is read first.
  auto cut = [](const fs::path& from, const fs::path& to, double share) {
    const std::string text = slurp(from);
    spit(to, text.substr(0, static_cast<std::size_t>(static_cast<double>(text.size()) * share)));
  };
  auto listed = lines_of(slurp(s.penn / "signal.list"));
  // The fifth signal file (sample000005) is compressed and then cut to half its size, and the new
  // list names it.
  ASSERT_EQ(std::system(("gzip -n '" + listed[4] + "'").c_str()), 0);
  cut(listed[4] + ".gz", listed[4] + ".gz", 0.5);
  listed[4] += ".gz";
  spit(s.penn / "cut.list", join_lines(listed));
  ASSERT_EQ(std::system(("gzip -n '" + (s.penn / "final_report.txt").string() + "'").c_str()), 0);
  cut(s.penn / "final_report.txt.gz", s.penn / "final_report.txt.gz", 0.5);
  // The BCF is cut to 60% into a new file, and the original stays for other uses.
  cut(s.penn / "intensities.bcf", s.penn / "cut.bcf", 0.6);
  const std::pair<std::string, std::string> cases[] = {
      {"--signal-list penn/cut.list --pfb penn/probes.pfb", "sample000005.txt.gz', line "},
      {"--final-report penn/final_report.txt.gz --pfb penn/probes.pfb", "final_report.txt.gz', line "},
      {"--vcf penn/cut.bcf", "cut.bcf': "},
  };
  for (const auto& [inputs, message] : cases) {
    SCOPED_TRACE(inputs);
    const RunResult r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) + " " + inputs +
                                             " --calls penn/calls.rawcnv --samples penn/samples.txt --out prepared");
    EXPECT_EQ(r.status, 1);
    // Every message names the file; the signal and report cases also name a line, while the BCF
    // case only names the file.
    EXPECT_NE(r.err.find("Error: '"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "prepared"));
  }
}

// A text VCF of the study: CRLF line ends read as LF; '.' and NaN become NA; a record that
// repeats a probe is left out, counted and named; a record cut short or a sample named
// twice in the header stops the run. A Final Report without Num SNPs that lists a probe
// twice for a sample has NA there, counted and named.
TEST(PrepareSignalData, VcfRecordsAndReportRowsThatRepeatOrLackValues) {
  TempDir dir("vcf_text");
  const Study s = simulate(dir.path, "--subjects 10 --probes 6 --seed 2 --final-report --bcf");
  std::vector<std::string> ids;
  for (const auto& line : lines_of(slurp(s.penn / "samples.txt"))) ids.push_back(words(line)[0]);
  // The sheet's first word of each line is the sample ID; the header line is dropped.
  ids.erase(ids.begin());
  std::string header = "##fileformat=VCFv4.2\n";
  // Declares contigs 1 to 22 and the two FORMAT fields used by every record.
  for (int c = 1; c <= 22; ++c) header += "##contig=<ID=" + std::to_string(c) + ">\n";
  header += "##FORMAT=<ID=LRR,Number=1,Type=Float,Description=\"Log R Ratio\">\n"
            "##FORMAT=<ID=BAF,Number=1,Type=Float,Description=\"B Allele Freq\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const auto& id : ids) header += "\t" + id;
  const auto info = lines_of(slurp(s.direct / "CN.info"));
  const auto raw = lines_of(slurp(s.direct / "raw.dat"));
  std::vector<std::string> records;
  for (std::size_t p = 0; p < info.size(); ++p) {
    const auto where = words(info[p]), lrr = words(raw[2 * p]), baf = words(raw[2 * p + 1]);
    std::string record = where[1] + "\t" + where[2] + "\t" + where[0] + "\tA\tC\t.\t.\t.\tLRR:BAF";
    for (std::size_t i = 0; i < ids.size(); ++i) record += "\t" + lrr[i] + ":" + baf[i];
    records.push_back(record);
  }
  auto vcf = [&](const std::string& name, std::vector<std::string> lines, const std::string& end = "\n") {
    lines.insert(lines.begin(), header);
    std::string text;
    for (const auto& l : lines) text += l + end;
    spit(s.penn / name, text);
  };
  vcf("lf.vcf", records);
  vcf("crlf.vcf", records, "\r\n");
  auto repeated = records;
  // A copy of the third record (rs000003) is inserted right after it.
  repeated.insert(repeated.begin() + 3, records[2]);
  vcf("repeated.vcf", repeated);
  auto lacking = records;
  // Two passes: the first writes ".:NaN" into the third record's first sample and swaps records 2
  // and 4 (counting from 0). The second writes "nan:." into the record now at 2 and swaps back, so
  // records 2 and 4 both lack their first sample's values.
  for (const char* value : {".:NaN", "nan:."}) {
    std::string& record = lacking[2];
    const std::size_t tenth = [&] {
      std::size_t at = 0;
      // After nine tabs, at points to the tenth field, the first sample's values after the nine
      // fixed VCF columns.
      for (int t = 0; t < 9; ++t) at = record.find('\t', at) + 1;
      return at;
    }();
    record.replace(tenth, record.find('\t', tenth) - tenth, value);  // the first sample's values
    std::swap(lacking[2], lacking[4]);
  }
  vcf("lacking.vcf", lacking);
  auto cut = records;
  // The fifth record is cut in half, so the run must stop at record 5.
  cut[4].resize(cut[4].size() / 2);
  vcf("cut.vcf", cut);
  const std::string twice_header = header;
  // The second sample's ID is replaced by the first's, so one sample is named twice. The header is
  // restored after writing.
  header.replace(header.find(ids[1]), ids[1].size(), ids[0]);
  vcf("named_twice.vcf", records);
  header = twice_header;

  auto run = [&](const std::string& inputs, const std::string& out) {
    return run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) + " " + inputs +
                                " --calls penn/calls.rawcnv --samples penn/samples.txt --min-carriers 0 --out " + out);
  };
  RunResult r = run("--vcf penn/lf.vcf", "lf");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run("--vcf penn/intensities.bcf", "bcf").status, 0);
  // The text VCFs are compared with the raw.dat of the BCF route, not with the direct file.
  const std::string expected = slurp(dir.path / "bcf/snp/raw.dat");
  EXPECT_EQ(slurp(dir.path / "lf/snp/raw.dat"), expected);
  r = run("--vcf penn/crlf.vcf", "crlf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir.path / "crlf/snp/raw.dat"), expected);
  r = run("--vcf penn/repeated.vcf", "repeated");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 records repeat the probe of an earlier record (left out): penn/repeated.vcf: rs000003"),
            std::string::npos) << r.out;
  EXPECT_EQ(slurp(dir.path / "repeated/snp/raw.dat"), expected);
  r = run("--vcf penn/lacking.vcf", "lacking");
  ASSERT_EQ(r.status, 0) << r.err;
  auto with_na = lines_of(expected);
  for (const std::size_t line : {4u, 5u, 8u, 9u}) {  // probes 3 and 5, the first subject
    with_na[line].replace(0, with_na[line].find(' '), "NA");
  }
  EXPECT_EQ(slurp(dir.path / "lacking/snp/raw.dat"), join_lines(with_na));
  for (const auto& [name, message] : {std::pair<std::string, std::string>{"cut", "cut.vcf': record 5"},
                                      {"named_twice", "named_twice.vcf': "}}) {
    r = run("--vcf penn/" + name + ".vcf", name);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / name));
  }

  auto report = lines_of(slurp(s.penn / "final_report.txt"));  // 9 header lines, then 10 samples of 6 rows
  // With the Num SNPs line removed, the header has 8 lines and sample k's rows start at index 8 +
  // 6(k-1).
  report.erase(report.begin() + 3);                            // no Num SNPs
  // The second sample's rows are indices 14 to 19. Its fifth row (index 18) is copied in as index
  // 16, so that sample lists that probe twice.
  report.insert(report.begin() + 8 + 6 + 2, report[8 + 6 + 4]);  // the second sample lists a probe twice
  spit(s.penn / "twice.txt", join_lines(report));
  r = run("--final-report penn/twice.txt --pfb penn/probes.pfb", "twice");
  ASSERT_EQ(r.status, 0) << r.err;
  // The copied row's second field is the SNP name, after the sample ID.
  const std::string probe = words(report[8 + 6 + 2])[1];
  EXPECT_NE(r.out.find("1 probes listed twice for one sample (written as NA for it): penn/twice.txt (sample sample000002): " + probe),
            std::string::npos) << r.out;
  // The probe number follows the two-letter prefix: "rs000005" gives 5, and so index 4.
  const std::size_t p = static_cast<std::size_t>(std::stoi(probe.substr(2))) - 1;
  auto direct_raw = lines_of(slurp(s.direct / "raw.dat"));
  for (const std::size_t line : {2 * p, 2 * p + 1}) {
    auto w = words(direct_raw[line]);
    // Column 1 is the second subject, the sample with the repeated probe; both its values of that
    // probe become NA.
    w[1] = "NA";
    direct_raw[line].clear();
    for (const auto& x : w) direct_raw[line] += (direct_raw[line].empty() ? "" : " ") + x;
  }
  EXPECT_EQ(slurp(dir.path / "twice/snp/raw.dat"), join_lines(direct_raw));
}

TEST(PrepareErrors, FaultsInTheInputsStopWithTheFileAndLine) {
  struct Case {
    const char* name;
    std::function<void(const Study&)> spoil;
    const char* extra;
    const char* message;
  };
  auto edit = [](const fs::path& path, const std::function<void(std::vector<std::string>&)>& f) {
    auto lines = lines_of(slurp(path));
    f(lines);
    spit(path, join_lines(lines));
  };
  // Reads the list each time, so it gives the path the list names at the moment the case spoils
  // the study.
  auto signal_file = [](const Study& s, std::size_t i) {
    return fs::path(lines_of(slurp(s.penn / "signal.list"))[i]);
  };
  const std::vector<Case> cases = {
      {"row_short", [&](const Study& s) { edit(signal_file(s, 1), [](auto& l) { l[3].resize(l[3].rfind('\t')); }); }, "",
       "sample000002.txt', line 4: the line holds 4 tab-separated fields where the header names 5"},
      {"pfb_out_of_range", [&](const Study& s) { edit(s.penn / "probes.pfb", [](auto& l) { l[2].replace(l[2].rfind('\t') + 1, std::string::npos, "1.7"); }); },
       "", "probes.pfb', line 3: the PFB '1.7' of probe 'rs000002' is not a number from 0 to 1, or 2"},
      {"pfb_without_probes", [&](const Study& s) { edit(s.penn / "probes.pfb", [](auto& l) { l.resize(1); }); },
       "", "probes.pfb': lists no probe"},
      {"overlapping_calls",
       [&](const Study& s) {
         edit(s.penn / "calls.rawcnv", [](auto& l) {
           const auto w = words(l[0]);
           // Appends a one-probe call at the region of the first call for the same sample field,
           // so it overlaps that call. Its line number is the file's last, checked at 1387.
           l.push_back(w[0] + " numsnp=1 length=1 state1,cn=0 " + w[4] + " startsnp=x endsnp=x");
         });
       },
       "", "calls.rawcnv', line 2"},  // the line number is checked below
      {"bad_status", [&](const Study& s) { edit(s.penn / "samples.txt", [](auto& l) { l[3] = "sample000003 3"; }); },
       "", "samples.txt', line 4: the status '3' of sample 'sample000003' is not 0 (control) or 1 (case)"},
      {"short_sheet_line",
       [&](const Study& s) { edit(s.penn / "samples.txt", [](auto& l) { l[2] = "sample000002"; }); }, "",
       "samples.txt', line 3: the line holds 1 values where the header names 2 columns"},
      {"no_baf_column",
       [&](const Study& s) {
         // Swaps the 13 characters "B Allele Freq" in the first file's header for "Genotype",
         // leaving a log R ratio column with no B allele frequency column.
         edit(signal_file(s, 0), [](auto& l) { l[0].replace(l[0].find("B Allele Freq"), 13, "Genotype"); });
       },
       "", "sample000001.txt', line 1: sample 'sample000001' has a column 'sample000001.Log R Ratio' but no column"},
      {"bad_region", [&](const Study& s) { edit(s.penn / "calls.rawcnv", [](auto& l) { l[0] = "chr1:100 numsnp=1 length=1 state1,cn=0 a"; }); },
       "", "calls.rawcnv', line 1: the region 'chr1:100' is not chr:start-end"},
      {"unknown_covariate", [](const Study&) {}, "--effect 'K age'",
       "the model names 'age', which is not a covariate"},
      {"listed_file_missing", [&](const Study& s) { fs::remove(signal_file(s, 3)); }, "",
       "signal.list', line 4: the signal file '"},
      {"two_files_one_sample",
       [&](const Study& s) {
         // The list's sixth line names the third sample's file again, so that sample has signal
         // data in two entries.
         edit(s.penn / "signal.list", [](auto& l) { l[5] = l[2]; });
       },
       "", "sample000003.txt', line 1: sample 'sample000003' also has signal data in '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(c.name);
    // Each case starts from a fresh small study in its own folder, so one spoiled input never
    // leaks into another case.
    const Study s = simulate(dir.path, "--subjects 12 --probes 6 --seed 2 --freq1 0.3");
    c.spoil(s);
    const RunResult r = prepare(s, "prepared", c.extra);
    EXPECT_EQ(r.status, 1);
    // Every error starts with "Error: ", and the message is searched for anywhere after it.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "prepared")) << "a failed run left its output directory";
    if (std::string(c.name) == "overlapping_calls") {
      // Counting the calls file's lines after spoiling gives the line of the appended call.
      const auto n = lines_of(slurp(s.penn / "calls.rawcnv")).size();
      EXPECT_NE(r.err.find("line " + std::to_string(n) + ": the call of sample"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("overlaps its call on line 1;"), std::string::npos) << r.err;
    }
  }
}

TEST(PrepareProgram, BadOptionsStopWithAnError) {
  TempDir dir("options");
  // The file names need not exist: each case must be refused for its options before any input is
  // read, otherwise the missing files would give a different error.
  const std::string inputs = " --signal-list l --pfb p --calls c --samples s";
  // Each case breaks one rule: no --out, an unknown option, a region without an end, an unknown
  // chromosome, a bad status coding, a share above 1, an option without its value, both signal
  // forms, no calls, and a value given to a flag.
  const std::string cases[] = {
      inputs,  // no --out
      inputs + " --out o --bogus",
      inputs + " --out o --region chr1:5",
      inputs + " --out o --region chr99:1-5",
      inputs + " --out o --status-coding 2",
      inputs + " --out o --min-carrier-share 1.5",
      inputs + " --out o --min-carriers",
      inputs + " --out o --signal-table t",  // both signal forms
      " --signal-list l --pfb p --samples s --out o",  // no calls
      inputs + " --out o --bgzip=1",
  };
  for (const auto& args : cases) {
    const RunResult r = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) + args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << args << ": " << r.err;
  }
  // No refused case may create the output folder.
  EXPECT_FALSE(fs::exists(dir.path / "o"));
  const RunResult help = run_in(dir.path, std::string(QUILLMARK_PREPARE_BIN) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-open-files"), std::string::npos);
}

#endif

// The index against a plain scan over every call, with queries in no particular order.
TEST(PrepareCallIndex, FindsExactlyTheCallsOverEachPosition) {
  std::mt19937_64 rng(17);
  CallIndex index;
  std::vector<std::pair<int, IndexedCall>> all;
  for (int i = 0; i < 3000; ++i) {
    IndexedCall call;
    // Calls lie on chromosomes 1 to 3, while queries also ask about chromosome 4, which must find
    // nothing.
    const int chr = 1 + static_cast<int>(rng() % 3);
    call.start = static_cast<std::int64_t>(rng() % 100000);
    // Mostly short calls, some very long ones.
    const std::int64_t length = rng() % 10 == 0 ? static_cast<std::int64_t>(rng() % 60000) : static_cast<std::int64_t>(rng() % 300);
    call.end = call.start + length;
    // Subjects are unique, so the found subjects identify calls, and no two calls can be one
    // subject's overlapping calls.
    call.subject = i;
    call.cn = static_cast<int>(rng() % 2);
    index.add(chr, call);
    all.emplace_back(chr, call);
  }
  // finish() comes after every add and before the first query.
  index.finish();
  for (int q = 0; q < 2000; ++q) {
    const int chr = 1 + static_cast<int>(rng() % 4);
    // Positions run from -5000 to 164999, beyond both ends of the calls: starts run from 0 to
    // 99999 and ends up to 159998.
    const std::int64_t pos = static_cast<std::int64_t>(rng() % 170000) - 5000;
    std::vector<int> found, expected;
    index.for_each_covering(chr, pos, [&](const IndexedCall& c) { found.push_back(c.subject); });
    // Both ends are inclusive: a call covers pos when start <= pos <= end.
    for (const auto& [c, call] : all)
      if (c == chr && call.start <= pos && pos <= call.end) expected.push_back(call.subject);
    // The callback order is not prescribed, so both lists are sorted before comparing.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(found, expected) << "chr " << chr << " position " << pos;
  }
  EXPECT_FALSE(index.find_overlap().found);  // every call has its own subject
}

}  // namespace quillmark
