// Split and continued runs end to end: --chunk I/N and --out, --resume after a run cut
// short, and data files that do not line up with their information files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_harness.h"

namespace quillmark {

namespace {

// Every run stopped by an error ends its standard output with this text, so error tests match
// their message followed by it.
const std::string kStop = "\nQuillmark was stopped due to error(s) listed above.\n\n";

// The size test comes first because text.size() - tail.size() would wrap around for a text shorter
// than the tail.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The bundled example (40 CN probes of 600 subjects) in `dir`.
void write_example_inputs(const FixtureDir& dir) {
  // QUILLMARK_SOURCE_DIR comes from the build. The six files are copied into the fixture, so a
  // test may change them without touching the examples.
  const std::filesystem::path examples = std::filesystem::path(QUILLMARK_SOURCE_DIR) / "examples";
  for (const char* name :
       {"phenotype.dat", "raw.dat", "raw.info", "CN.dat", "CN.info", "specification.txt"}) {
    std::filesystem::copy_file(examples / name, std::filesystem::path(dir.path()) / name);
  }
}

// The results file of a complete run of `dir` with `args`, or "" after a failed run.
std::string whole_run(const FixtureDir& dir, const std::vector<std::string>& args) {
  // A failed run is reported here and gives the empty string, so callers never compare against a
  // results file from an earlier run.
  const RunOutput run = dir.run(args);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.status == 0 ? dir.read("results.out") : "";
}

// The lines after the two header lines.
std::string probe_lines(const std::string& results) {
  // Walks past two line breaks. With fewer than two the result is empty, and for 'a\nb\nc\n' it is
  // 'c\n'.
  std::size_t at = 0;
  for (int line = 0; line < 2 && at != std::string::npos; ++line) {
    at = results.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : results.substr(at);
}

// Byte offset just after the `lines`-th line break of `text`.
std::size_t after_line(const std::string& text, int lines) {
  // Callers must pass a count no larger than the number of line breaks. Past the last one, find
  // returns npos, npos + 1 wraps to 0 and the search restarts at the beginning. For 'a\nbb\n' with
  // 2 lines the result is 5, the text's length.
  std::size_t at = 0;
  for (int line = 0; line < lines; ++line) at = text.find('\n', at) + 1;
  return at;
}

// Each set gives a label for messages, a function writing the files into a fixture, and extra
// arguments added to every run.
struct InputSet {
  const char* what;
  void (*write)(const FixtureDir& dir);
  std::vector<std::string> args;
};

// Built once on first call. The standard set has 3 probes and the example 40, so the chunk counts
// below produce both empty and uneven chunks.
const std::vector<InputSet>& input_sets() {
  static const std::vector<InputSet> sets = {
      {"SNP probes after a row of another probe", write_standard_inputs, {}},
      {"the bundled CN example", write_example_inputs, {"--spec_file", "specification.txt"}},
  };
  return sets;
}

}  // namespace

TEST(ChunkedRun, ChunksConcatenatedEqualTheWholeRun) {
  for (const InputSet& set : input_sets()) {
    FixtureDir dir;
    set.write(dir);
    // The whole run's results are the reference that each split must reproduce byte for byte.
    const std::string whole = whole_run(dir, set.args);
    const int probes = count_probe_lines(whole);
    ASSERT_GT(probes, 0) << set.what;
    // 5 chunks of 3 probes leave two chunks empty; 7 chunks of 40 mix sizes 5 and 6.
    for (int chunks : {1, 2, 5, 7}) {
      std::string merged;
      // The two bounds start at opposite extremes so the first chunk sets both.
      int largest = 0;
      int smallest = probes;
      // Chunks are numbered from 1, matching the accepted range 1 <= I <= N.
      for (int i = 1; i <= chunks; ++i) {
        const std::string out = "chunk" + std::to_string(i) + ".out";
        std::vector<std::string> args = set.args;
        args.insert(args.end(),
                    {"--chunk", std::to_string(i) + "/" + std::to_string(chunks), "--out", out});
        const RunOutput run = dir.run(args);
        ASSERT_EQ(run.status, 0) << set.what << " " << i << "/" << chunks << "\n" << run.out;
        const std::string results = dir.read(out);
        // Only the first chunk keeps its header and later chunks add just their probe lines, so
        // the concatenation has one header, as the whole run does.
        merged += i == 1 ? results : probe_lines(results);
        largest = std::max(largest, count_probe_lines(results));
        smallest = std::min(smallest, count_probe_lines(results));
        // Each chunk run must announce its number, the chunk count and how many probe lines it
        // wrote.
        EXPECT_NE(run.out.find("Chunk " + std::to_string(i) + " of " + std::to_string(chunks) +
                               ": " + std::to_string(count_probe_lines(results)) + " probes"),
                  std::string::npos)
            << run.out;
      }
      EXPECT_EQ(merged, whole) << set.what << ", " << chunks << " chunks";
      // Chunks are split as evenly as possible: 40 probes in 7 chunks give sizes 5 and 6, and 3
      // probes in 5 chunks give sizes 0 and 1.
      EXPECT_LE(largest - smallest, 1) << set.what << ", " << chunks << " chunks";
    }
  }
}

TEST(ChunkedRun, OutNamesTheResultsFile) {
  FixtureDir dir;
  write_standard_inputs(dir);
  // The specification names one results file and the command line another, so the test shows which
  // one is used.
  dir.write("specification.txt", "RESULT_FILE = ./named.out\n");
  const RunOutput run = dir.run({"--out", "./other.out"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string echo =
      "        -- '--out' Results outputed to './other.out', in place of RESULT_FILE\n";
  // rfind at position 0 returning 0 means run.out starts with the head followed by the --out echo.
  EXPECT_EQ(run.out.rfind(run_head() + echo, 0), 0u) << run.out;
  // The specification file's RESULT_FILE is echoed, then replaced; no default is in effect.
  EXPECT_NE(run.out.find("        -- Results outputed to './named.out'\n"), std::string::npos);
  // No line names the default file, so the default never took effect.
  EXPECT_EQ(run.out.find("'./results.out'"), std::string::npos) << run.out;
  EXPECT_EQ(compare_results(dir.read("other.out"), standard_probes()), "");
  // Neither the specification's file nor the default file is written.
  EXPECT_FALSE(dir.exists("named.out"));
  EXPECT_FALSE(dir.exists("results.out"));
}

TEST(ChunkedRun, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string echo_and_error;  // the output after the head, without the stop message
  };
  // This is the shared start of every --chunk error. A malformed value adds the rejected text; a
  // bare --chunk adds only a full stop.
  const std::string needs =
      "        -- '--chunk' \nError: Option '--chunk' needs I/N, chunk I of N chunks with 1 <= I "
      "<= N";
  std::vector<Case> cases = {
      {{"--chunk"}, needs + ".\n"},
      {{"--out"}, "        -- '--out' \nError: Option '--out' needs a path.\n"},
      {{"--out", ""}, "        -- '--out' \nError: Option '--out' needs a path.\n"},
  };
  for (const char* bad : {"0/3", "4/3", "3", "1/0", "-1/3", "+1/3", "1/3x", "a/b", "1/", "/3", "",
                          "1/99999999999"}) {
    cases.push_back({{"--chunk", bad}, needs + ", not '" + bad + "'.\n"});
  }
  for (const Case& c : cases) {
    FixtureDir dir;
    write_standard_inputs(dir);
    const RunOutput run = dir.run(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    // The whole standard output is matched: the head, the option's echo, the error and the stop
    // text, with nothing else.
    EXPECT_EQ(run.out, run_head() + c.echo_and_error + kStop);
    EXPECT_FALSE(dir.exists("results.out"));
  }
  // --out is checked against the inputs like RESULT_FILE.
  FixtureDir dir;
  write_standard_inputs(dir);
  // An --out path naming an input is refused as RESULT_FILE would be. The message keeps the path
  // as given and names the input as './CN.dat'.
  const RunOutput run = dir.run({"--out", "CN.dat"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ends_with(
      run.out, "\nError: Results file 'CN.dat' would overwrite the input file './CN.dat'.\n" + kStop))
      << run.out;
  // The standard CN.dat still has its three lines, so the refused run wrote nothing into it.
  EXPECT_EQ(dir.read("CN.dat"), "2 2 2 2\n2 1 2 3\n0 2 2 2\n");
}

TEST(ResumedRun, CompletesACutResultsFileToTheWholeRun) {
  FixtureDir dir;
  write_example_inputs(dir);
  const std::vector<std::string> spec = {"--spec_file", "specification.txt"};
  const std::string whole = whole_run(dir, spec);
  // The example has 40 probes, the count the resume messages below are checked against.
  ASSERT_EQ(count_probe_lines(whole), 40);
  struct Cut {
    const char* what;
    std::size_t keep;  // bytes of the whole file left in place
    int probes_kept;   // whole probe lines among them
  };
  // Each cut keeps `keep` bytes of the complete file. A probe line counts as kept only when it is
  // whole, so a cut 44 bytes into probe 18's line still keeps 17, and any cut up to the end of the
  // header keeps none.
  const std::vector<Cut> cuts = {
      {"empty file", 0, 0},
      {"inside the first header line", 10, 0},
      {"inside the second header line", after_line(whole, 1) + 5, 0},
      {"after the header", after_line(whole, 2), 0},
      {"inside the first probe line", after_line(whole, 2) + 20, 0},
      {"after 17 probes", after_line(whole, 19), 17},
      {"inside the line of probe 18", after_line(whole, 19) + 44, 17},
      {"complete", whole.size(), 40},
  };
  // The complete run's table and settings record are written beside each cut as its in-progress
  // table and record.
  const std::string whole_table = dir.read("results.out.tsv");
  const std::string record = dir.read("results.out.settings");
  for (const Cut& cut : cuts) {
    // An interrupted run leaves its files under their in-progress names; a complete one
    // (the last cut) under their own.
    const std::string results = cut.keep == whole.size() ? "results.out" : "results.out.part";
    // This overwrites the file left by the previous cut, so each case starts from its own prefix.
    dir.write(results, whole.substr(0, cut.keep));
    if (cut.keep != whole.size()) {
      dir.write("results.out.tsv.part", whole_table);
      dir.write("results.out.settings.part", record);
    }
    std::vector<std::string> args = spec;
    args.push_back("--resume");
    const RunOutput run = dir.run(args);
    EXPECT_EQ(run.status, 0) << cut.what << "\n" << run.out;
    EXPECT_NE(run.out.find("        -- '--resume' Interrupted run resumed\n"), std::string::npos);
    // The message counts the probes already written, out of the run's 40.
    EXPECT_NE(run.out.find("Resumed with " + std::to_string(cut.probes_kept) +
                           " of 40 probes already in 'results.out'\n"),
              std::string::npos)
        << cut.what << "\n" << run.out;
    // Resuming writes the missing part, so the final file equals the uninterrupted run's output.
    EXPECT_EQ(dir.read("results.out"), whole) << cut.what;
    EXPECT_EQ(dir.read("results.out.tsv"), whole_table) << cut.what;
    EXPECT_FALSE(dir.exists("results.out.part")) << cut.what;
    // The summary counts every probe of the file, not only those of the resumed part.
    EXPECT_NE(run.err.find("40 probes analysed"), std::string::npos) << cut.what << run.err;
  }

  // A chunk resumes within its own probes.
  ASSERT_EQ(dir.run({"--spec_file", "specification.txt", "--chunk", "2/3", "--out", "c.out"}).status,
            0);
  const std::string chunk = dir.read("c.out");
  ASSERT_EQ(count_probe_lines(chunk), 13);
  // Two header lines and five probes, then 30 bytes into the sixth: the resume must report 5 of
  // the chunk's 13.
  dir.write("c.out.part", chunk.substr(0, after_line(chunk, 7) + 30));
  dir.write("c.out.tsv.part", dir.read("c.out.tsv"));
  dir.write("c.out.settings.part", dir.read("c.out.settings"));
  const RunOutput run = dir.run(
      {"--spec_file", "specification.txt", "--chunk", "2/3", "--out", "c.out", "--resume"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Resumed with 5 of 13 probes already in 'c.out'\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(dir.read("c.out"), chunk);
}

TEST(ResumedRun, RefusesAFileOfAnotherRun) {
  FixtureDir dir;
  write_standard_inputs(dir);
  const std::string whole = whole_run(dir, {});
  // The standard results hold rs2 at position 2000 on chromosome 1. The two edits below change
  // only the first 'rs2 ' and the first '2000' in the file.
  const std::string rs2_line = "  1       2000  rs2              0.500  ";
  ASSERT_NE(whole.find(rs2_line), std::string::npos) << whole;
  std::string renamed = whole;
  renamed.replace(renamed.find("rs2 "), 4, "rs9 ");
  std::string moved = whole;
  moved.replace(moved.find("2000"), 4, "2001");
  struct Case {
    const char* what;
    const char* results;  // nullptr: no results file
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no results file", nullptr, "",
       "\nError: Cannot resume './results.out': the file does not exist.\n"},
      {"another header", "results.out", "Chr Position\n" + probe_lines(whole),
       "\nError: Cannot resume './results.out': line 1 is not the header line of this file.\n"},
      {"a probe of another name", "results.out", renamed,
       "\nError: Cannot resume './results.out': line 4 is not the line of probe 'rs2', probe 2 "
       "of './CN.info'.\n"},
      {"a probe at another position", "results.out", moved,
       "\nError: Cannot resume './results.out': line 4 is not the line of probe 'rs2', probe 2 "
       "of './CN.info'.\n"},
      {"more lines than probes", "results.out", whole + probe_lines(whole).substr(0, 40) + "\n",
       "\nError: Cannot resume './results.out': line 6 is beyond the 3 probes of this run.\n"},
      {"results over an input file", "CN.dat", "",
       "\nError: Results file './CN.dat' would overwrite the input file './CN.dat'.\n"},
  };
  for (const Case& c : cases) {
    // Only the results.out cases have a file to write; the others start without one, and the
    // CN.dat case names the input through --out.
    if (c.results != nullptr && std::string(c.results) == "results.out") {
      dir.write("results.out", c.text);
    } else {
      dir.remove("results.out");
    }
    std::vector<std::string> args = {"--resume"};
    if (c.results != nullptr && std::string(c.results) != "results.out")
      args.insert(args.end(), {"--out", std::string("./") + c.results});
    // CN.dat is read before the run so the test can show that a refused resume leaves the input
    // unchanged.
    const std::string cn_before = dir.read("CN.dat");
    const RunOutput run = dir.run(args);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(ends_with(run.out, c.error + kStop)) << c.what << "\n" << run.out;
    // The refused file is left as it was.
    if (c.results != nullptr && std::string(c.results) == "results.out") {
      EXPECT_EQ(dir.read("results.out"), c.text) << c.what;
    }
    EXPECT_EQ(dir.read("CN.dat"), cn_before) << c.what;
  }
}

TEST(ResumedRun, RefusesToMixTwoRunsNamingTheDifference) {
  FixtureDir dir;
  write_example_inputs(dir);
  const std::vector<std::string> spec = {"--spec_file", "specification.txt"};
  const std::string whole = whole_run(dir, spec);
  const std::string table = dir.read("results.out.tsv");
  const std::string record = dir.read("results.out.settings");
  const std::string spec_text = dir.read("specification.txt");
  const std::string phenotype = dir.read("phenotype.dat");
  // The interrupted run: 20 probe lines under the in-progress names.
  const std::string cut = whole.substr(0, after_line(whole, 22));
  // This is the offset of the fifth line, the third probe after the two header lines.
  const std::size_t line5 = after_line(whole, 4);
  // Each probe line begins with 40 characters: chromosome, position, name, pfb, blanks.
  const std::string line5_rest = whole.substr(line5 + 40, after_line(whole, 5) - line5 - 41);
  ASSERT_NE(line5_rest.find("e-"), std::string::npos) << line5_rest;  // an analysed probe
  const auto with_line5_rest = [&](const std::string& rest) {
    return cut.substr(0, line5 + 40) + rest + cut.substr(after_line(whole, 5) - 1);
  };
  // This is the start of the table's fifth line.
  const std::size_t chisq_row = after_line(table, 4);
  std::string edited_table = table;
  {
    // The CHISQ field of the fourth probe's row, a digit raised.
    std::size_t at = chisq_row;
    // Skipping eleven tabs lands on the row's twelfth field.
    for (int tab = 0; tab < 11; ++tab) at = edited_table.find('\t', at) + 1;
    // The field's first character goes up by one, with '9' set to '1' instead of past the digits.
    edited_table[at] = edited_table[at] == '9' ? '1' : static_cast<char>(edited_table[at] + 1);
  }
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> extra_args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the specification file changed",
       [&] {
         std::string changed = spec_text;
         // 35 is the length of 'DIFFERENTIAL_MEASUREMENT_ERRORS = 0', so exactly that setting is
         // replaced.
         changed.replace(changed.find("DIFFERENTIAL_MEASUREMENT_ERRORS = 0"), 35,
                         "DIFFERENTIAL_MEASUREMENT_ERRORS = 1");
         dir.write("specification.txt", changed);
       },
       {},
       "DIFFERENTIAL_MEASUREMENT_ERRORS is '1' in this run but was '0' in the interrupted run"},
      {"--newton-finish added", [] {}, {"--newton-finish"},
       "--newton-finish is 'given' in this run but was 'not given' in the interrupted run"},
      {"--calls-as-measurement added", [] {}, {"--calls-as-measurement"},
       "--calls-as-measurement is not in the record of the interrupted run"},
      {"the phenotype file changed",
       [&] {
         std::string changed = phenotype;
         // Flips the first character of the line after the header between '0' and '1', keeping the
         // file's size.
         const std::size_t first = changed.find('\n') + 1;
         changed[first] = changed[first] == '0' ? '1' : '0';
         dir.write("phenotype.dat", changed);
       },
       {},
       "the phenotype file is '1207 bytes, content "},
      {"a statistic edited by hand",
       [&] { dir.write("results.out.part", with_line5_rest("   9.9999  1.00e-09")); }, {},
       "Cannot resume 'results.out.part': line 5, of probe 'cnv_000003', was not written by a "
       "run: its p-value is not the one its statistic gives on 1 degree of freedom."},
      {"a line out of form",
       [&] { dir.write("results.out.part", with_line5_rest("0.17 0.68")); }, {},
       "line 5, of probe 'cnv_000003', was not written by a run: its statistic and p-value are "
       "not in the results file's formats."},
      {"a table row edited by hand",
       [&] { dir.write("results.out.tsv.part", edited_table); }, {},
       "Cannot resume 'results.out.tsv.part': line 5, of probe "},
      {"no record of the settings", [&] { dir.remove("results.out.settings.part"); }, {},
       "Cannot resume 'results.out': the record of its run's settings, "
       "'results.out.settings.part', does not exist"},
  };
  // Every case restores all five files first, so each refusal comes from its own change alone.
  for (const Case& c : cases) {
    dir.write("specification.txt", spec_text);
    dir.write("phenotype.dat", phenotype);
    dir.write("results.out.part", cut);
    dir.write("results.out.tsv.part", table);
    dir.write("results.out.settings.part", record);
    c.change();
    const std::string results_before = dir.read("results.out.part");
    std::vector<std::string> args = spec;
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.push_back("--resume");
    const RunOutput run = dir.run(args);
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << c.what << "\n" << run.out;
    // A refused resume leaves the in-progress results untouched.
    EXPECT_EQ(dir.read("results.out.part"), results_before) << c.what;
    // The complete file of the earlier run is left as it was.
    EXPECT_EQ(dir.read("results.out"), whole) << c.what;
  }
}

TEST(OutputFiles, ASecondRunOfTheSameResultsFileIsRefused) {
  FixtureDir dir;
  write_standard_inputs(dir);
  // The lock file sits beside the results file with '.lock' appended to its name.
  const std::string lock = dir.path() + "/results.out.lock";
  {
    // Another run holds the lock.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(fd, "4242\n", 5), 5);
    // The run happens while the lock is held; closing the descriptor afterwards releases it.
    const RunOutput run = dir.run();
    ::close(fd);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(ends_with(run.out, "\nError: Results file './results.out' is being written by "
                                   "another run (process 4242); wait for it to end, or give "
                                   "this run another RESULT_FILE or --out.\n" +
                                       kStop))
        << run.out;
    // Refused before starting, the run leaves neither a results file nor an in-progress file.
    EXPECT_FALSE(dir.exists("results.out"));
    EXPECT_FALSE(dir.exists("results.out.part"));
  }
  // Without it the run goes on, and its lock is gone when it ends.
  const RunOutput run = dir.run();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(compare_results(dir.read("results.out"), standard_probes()), "");
  // The finished run removes its lock and in-progress file but keeps its settings record.
  EXPECT_FALSE(dir.exists("results.out.lock"));
  EXPECT_FALSE(dir.exists("results.out.part"));
  EXPECT_TRUE(dir.exists("results.out.settings"));
}

TEST(MisalignedInput, StopsBeforeAnyProbe) {
  struct Case {
    const char* what;
    void (*write)(const FixtureDir& dir);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"called CNs with a line more",
       [](const FixtureDir& dir) {
         write_standard_inputs(dir);
         // The blank fourth line is not counted, so four data rows against three probes give '4
         // lines'.
         dir.write("CN.dat", "2 2 2 2\n2 1 2 3\n0 2 2 2\n\n2 2 2 2\n");
       },
       "\nError: './CN.dat' has 4 lines but './CN.info' has 3 probes.\n"},
      {"intensities with a line more",
       [](const FixtureDir& dir) {
         write_standard_inputs(dir);
         dir.write("raw.dat", dir.read("raw.dat") + "0.1 0.1 0.1 0.1\n");
       },
       "\nError: './raw.dat' has 8 lines but './raw.info' has 7 rows.\n"},
      {"the called CNs of every probe beside a subset of the probes",
       [](const FixtureDir& dir) {
         write_example_inputs(dir);
         const std::string info = dir.read("CN.info");
         // Keeping the first 20 lines leaves 20 probes against CN.dat's 40 lines.
         dir.write("CN.info", info.substr(0, after_line(info, 20)));
       },
       "\nError: 'CN.dat' has 40 lines but 'CN.info' has 20 probes.\n"},
      {"the intensities of every probe beside a subset of their rows",
       [](const FixtureDir& dir) {
         write_example_inputs(dir);
         const std::string info = dir.read("raw.info");
         // 39 rows remain against raw.dat's 40 lines.
         dir.write("raw.info", info.substr(0, after_line(info, 39)));
       },
       "\nError: 'raw.dat' has 40 lines but 'raw.info' has 39 rows.\n"},
  };
  for (const Case& c : cases) {
    FixtureDir dir;
    c.write(dir);
    const RunOutput run = dir.run({"--spec_file", "specification.txt"});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(ends_with(run.out, c.error + kStop)) << c.what << "\n" << run.out;
    // The mismatch is found before any probe, so no results file appears.
    EXPECT_FALSE(dir.exists("results.out")) << c.what;
  }
}

}  // namespace quillmark
