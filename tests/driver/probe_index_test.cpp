// Line indexes of the data files: chunks and resumed runs start at their first probe by
// seeking, and their results are those of reading through, whatever state the index is in.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "io/line_index.h"
#include "run_harness.h"

namespace quillmark {

namespace {

namespace fs = std::filesystem;

const char* const kInputs[] = {"specification.txt", "phenotype.dat", "raw.dat",
                               "raw.info",          "CN.dat",        "CN.info"};

// The bundled example (40 CN probes of 600 subjects) in `dir`.
void copy_example(const FixtureDir& dir) {
  for (const char* name : kInputs)
    fs::copy_file(fs::path(QUILLMARK_SOURCE_DIR) / "examples" / name, fs::path(dir.path()) / name);
}

// Rewrites the data file `name` of `dir` as `form`: "plain", "bgzip" or "gzip".
void recompress(const FixtureDir& dir, const std::string& name, const std::string& form) {
  const std::string path = dir.path() + "/" + name;
  const std::string text = dir.read(name);
  if (form == "bgzip") {
    BGZF* out = bgzf_open(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(bgzf_close(out), 0);
  } else if (form == "gzip") {
    ASSERT_EQ(std::system(("gzip -c '" + path + "' > '" + path + ".gz' && mv '" + path + ".gz' '" +
                           path + "'").c_str()),
              0);
  }
}

// The lines after the two header lines.
std::string probe_lines(const std::string& results) {
  std::size_t at = 0;
  for (int line = 0; line < 2; ++line) at = results.find('\n', at) + 1;
  return results.substr(at);
}

// The results of `chunks` chunks of the run in `dir`, merged; each chunk's standard error
// is appended to `errors`.
std::string chunked_run(const FixtureDir& dir, int chunks, std::string& errors) {
  std::string merged;
  for (int i = 1; i <= chunks; ++i) {
    const std::string out = "chunk" + std::to_string(i) + ".out";
    const RunOutput run = dir.run({"--spec_file", "specification.txt", "--chunk",
                                   std::to_string(i) + "/" + std::to_string(chunks), "--out", out});
    EXPECT_EQ(run.status, 0) << i << "/" << chunks << "\n" << run.out;
    errors += run.err;
    const std::string results = dir.read(out);
    merged += i == 1 ? results : probe_lines(results);
  }
  return merged;
}

// `body`, an index's text before its end line, with the end line that seals it.
std::string sealed(const std::string& body) {
  char end[32];
  std::snprintf(end, sizeof end, "end %016llx\n",
                static_cast<unsigned long long>(data_line_index_checksum(body)));
  return body + end;
}

// Byte offset just after the `lines`-th line break of `text`.
std::size_t after_nth_line(const std::string& text, int lines) {
  std::size_t at = 0;
  for (int line = 0; line < lines; ++line) at = text.find('\n', at) + 1;
  return at;
}

}  // namespace

// Every data-file form with an index that is absent, fresh, stale (the data file changed
// under it: a blank line moves every later line) or corrupt: the chunks merge into the
// whole run's results.
TEST(DataLineIndex, ChunksEqualTheWholeRunWhateverTheIndex) {
  FixtureDir whole;
  copy_example(whole);
  const RunOutput reference = whole.run({"--spec_file", "specification.txt"});
  ASSERT_EQ(reference.status, 0) << reference.out;
  const std::string expected = whole.read("results.out");
  for (const std::string form : {"plain", "bgzip", "gzip"}) {
    FixtureDir dir;
    copy_example(dir);
    for (const char* name : {"CN.dat", "raw.dat"}) recompress(dir, name, form);
    std::string errors;
    EXPECT_EQ(chunked_run(dir, 4, errors), expected) << form << ", no index";
    if (form == "gzip") {
      // Read through, said once per file and run, and no index is written.
      EXPECT_FALSE(dir.exists("CN.dat.qmidx"));
      EXPECT_NE(errors.find("'CN.dat' is compressed with gzip, which cannot seek"),
                std::string::npos)
          << errors;
      continue;
    }
    ASSERT_TRUE(dir.exists("CN.dat.qmidx")) << form;
    ASSERT_TRUE(dir.exists("raw.dat.qmidx")) << form;
    EXPECT_EQ(errors.find("index"), std::string::npos) << form << errors;
    EXPECT_EQ(errors.find("gzip"), std::string::npos) << form << errors;
    EXPECT_EQ(chunked_run(dir, 3, errors), expected) << form << ", fresh index";

    // Stale: blank lines before the data move every line of both files.
    for (const char* name : {"CN.dat", "raw.dat"}) {
      fs::copy_file(fs::path(whole.path()) / name, fs::path(dir.path()) / name,
                    fs::copy_options::overwrite_existing);
      dir.write(name, "\n  \n" + dir.read(name));
      recompress(dir, name, form);
    }
    EXPECT_EQ(chunked_run(dir, 3, errors), expected) << form << ", stale index";

    // Corrupt: cut short, or its offsets out of order.
    const std::string index = dir.read("CN.dat.qmidx");
    dir.write("CN.dat.qmidx", index.substr(0, index.size() / 2));
    EXPECT_EQ(chunked_run(dir, 3, errors), expected) << form << ", index cut short";
    std::string swapped = dir.read("CN.dat.qmidx");
    ASSERT_EQ(swapped, index) << "rebuilt whole";
    const std::size_t third = after_nth_line(swapped, 4);
    swapped.insert(third, swapped.substr(after_nth_line(swapped, 2), third - after_nth_line(swapped, 2)));
    dir.write("CN.dat.qmidx", swapped);
    EXPECT_EQ(chunked_run(dir, 3, errors), expected) << form << ", index out of order";
    EXPECT_EQ(dir.read("CN.dat.qmidx"), index);
    EXPECT_EQ(errors.find("index"), std::string::npos) << form << errors;
  }
}

// When the index cannot be written (here its name is taken by a directory) the run warns
// and keeps it in memory: the results are unchanged.
TEST(DataLineIndex, UnwritableIndexWarnsAndKeepsTheResults) {
  FixtureDir dir;
  copy_example(dir);
  const RunOutput reference = dir.run({"--spec_file", "specification.txt"});
  ASSERT_EQ(reference.status, 0) << reference.out;
  const std::string expected = dir.read("results.out");
  fs::create_directory(fs::path(dir.path()) / "CN.dat.qmidx");
  std::string errors;
  EXPECT_EQ(chunked_run(dir, 2, errors), expected);
  EXPECT_NE(errors.find("Warning: Cannot write the line index 'CN.dat.qmidx'"), std::string::npos)
      << errors;
  EXPECT_TRUE(dir.exists("raw.dat.qmidx"));
}

// A bad value in a line reached by seeking is named by its line number, as when read through.
TEST(DataLineIndex, ErrorsAfterASeekNameTheLine) {
  FixtureDir dir;
  copy_example(dir);
  std::string cn = "\n" + dir.read("CN.dat");  // line numbers differ from probe numbers
  const std::size_t line = after_nth_line(cn, 36);  // probe 36, on line 37
  cn.replace(line, 1, "x");
  dir.write("CN.dat", cn);
  const RunOutput whole = dir.run({"--spec_file", "specification.txt"});
  ASSERT_EQ(whole.status, 1);
  const std::size_t at = whole.out.find("\nError: 'CN.dat', line 37");
  ASSERT_NE(at, std::string::npos) << whole.out;
  const std::string message = whole.out.substr(at);
  for (int run = 0; run < 2; ++run) {  // the index built, then read
    const RunOutput chunk =
        dir.run({"--spec_file", "specification.txt", "--chunk", "4/4", "--out", "c.out"});
    EXPECT_EQ(chunk.status, 1);
    EXPECT_NE(chunk.out.find(message), std::string::npos) << chunk.out;
  }
  EXPECT_TRUE(dir.exists("CN.dat.qmidx"));
}

// The index text reads back as written; anything but a whole, ordered index is refused.
TEST(DataLineIndex, TextRoundTripsAndDamageIsRefused) {
  DataLineIndex index;
  index.file_size = 123456789012;
  index.modified_ns = 1765400000123456789;
  index.longest_line = 4000;
  index.offsets = {0, 70000, 655360001};
  index.line_numbers = {1, 3, 4};
  const std::string text = data_line_index_text(index);
  const std::optional<DataLineIndex> back = parse_data_line_index(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(data_line_index_text(*back), text);
  EXPECT_EQ(back->lines(), 3);
  EXPECT_EQ(back->line_numbers[1], 3);

  // Damage that keeps the checksum right (the body sealed anew) is refused by the form
  // checks; any other damage by the checksum.
  const std::size_t entries = after_nth_line(text, 2);
  const std::string head = text.substr(0, entries);
  const std::string body = text.substr(0, text.rfind("end "));
  ASSERT_EQ(sealed(body), text);
  const std::vector<std::string> damaged = {
      "",
      text.substr(0, text.size() - 1),                     // cut inside the end line
      sealed(text.substr(0, after_nth_line(text, 4))),     // an entry short
      sealed("quillmark data line index 1" + body.substr(body.find('\n'))),
      sealed(head + "70000 1\n0 3\n655360001 4\n"),        // out of order
      sealed(head + "0 1\n70000 1\n655360001 4\n"),        // line repeated
      sealed(head + "0 0\n70000 3\n655360001 4\n"),        // line 0
      sealed(head + "0 1\n-5 3\n655360001 4\n"),
      text + "0 9\n",
      sealed("quillmark data line index 2\n1 2 999999999999 4\n"),  // a count past the text
      body + "end\n",                                     // no checksum
      head + "0 1\n70001 3\n655360001 4\n" + text.substr(text.rfind("end ")),  // a digit changed
      sealed(body) + "x",
  };
  for (const std::string& bad : damaged)
    EXPECT_FALSE(parse_data_line_index(bad).has_value()) << bad;
}

// A whole run takes the line counts from fresh indexes, with the results of a run without
// them; where the data or the information file no longer agrees with them the lines are
// counted and the difference named, as without an index.
TEST(DataLineIndex, WholeRunsCountByFreshIndexesOnly) {
  FixtureDir reference_dir;
  copy_example(reference_dir);
  ASSERT_EQ(reference_dir.run({"--spec_file", "specification.txt"}).status, 0);
  const std::string expected = reference_dir.read("results.out");
  struct Case {
    const char* name;
    std::function<void(FixtureDir&)> change;
    const char* error;  // nullptr: the run completes
  };
  const Case cases[] = {
      {"fresh", [](FixtureDir&) {}, nullptr},
      {"a data line added",
       [](FixtureDir& dir) {
         const std::string cn = dir.read("CN.dat");
         dir.write("CN.dat", cn + cn.substr(0, cn.find('\n') + 1));
       },
       "\nError: 'CN.dat' has 41 lines but 'CN.info' has 40 probes.\n"},
      {"a probe dropped from the information file",
       [](FixtureDir& dir) {
         const std::string info = dir.read("CN.info");
         dir.write("CN.info", info.substr(0, after_nth_line(info, 39)));
       },
       "\nError: 'CN.dat' has 40 lines but 'CN.info' has 39 probes.\n"},
  };
  for (const Case& c : cases) {
    FixtureDir dir;
    copy_example(dir);
    std::string errors;
    chunked_run(dir, 2, errors);  // writes the indexes
    ASSERT_TRUE(dir.exists("CN.dat.qmidx") && dir.exists("raw.dat.qmidx")) << c.name;
    const std::string index = dir.read("CN.dat.qmidx");
    c.change(dir);
    const RunOutput run = dir.run({"--spec_file", "specification.txt"});
    if (c.error == nullptr) {
      EXPECT_EQ(run.status, 0) << c.name << run.out;
      EXPECT_EQ(dir.read("results.out"), expected) << c.name;
    } else {
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_NE(run.out.find(c.error), std::string::npos) << c.name << run.out;
    }
    EXPECT_EQ(dir.read("CN.dat.qmidx"), index) << c.name << ": a whole run writes no index";
  }
}

}  // namespace quillmark
