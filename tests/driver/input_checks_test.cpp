// Inputs that would otherwise end with a wrong result, a misleading message, a hang or all
// memory: each stops the run before any probe with a message that names the cause, or is
// read correctly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "run_harness.h"

namespace quillmark {

namespace {

// The mark is prepended to the specification and information files in the second test, where each
// run must warn about it and still read the file.
const std::string kUtf8Mark = "\xEF\xBB\xBF";

// `text` as UTF-16 (little-endian) with its byte-order mark, as Windows editors save it.
std::string utf16(const std::string& text) {
  // Each character becomes its byte followed by a zero byte, which matches UTF-16 only for ASCII
  // text; the one caller passes "PROBE_TYPE = SNP\n".
  std::string bytes = "\xFF\xFE";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

}  // namespace

// Each case starts from the standard fixture, applies one change and expects exit status 1, its
// message on standard output, a short output and no results file.
TEST(InputChecks, StopBeforeAnyProbeNamingTheCause) {
  struct Case {
    const char* what;
    std::function<void(const FixtureDir&)> change;
    std::vector<std::string> args;
    std::string message;  // on standard output
  };
  const std::vector<Case> cases = {
      {"a phenotype file with a subject fewer than the data files' columns",
       [](const FixtureDir& dir) { dir.write("phenotype.dat", "status\n0\n1\n\n0\n"); },
       {},
       "Error: './CN.dat', line 1: the line of probe 'rs1' holds 4 values but './phenotype.dat' "
       "has 3 subjects"},
      {"an intensity line with a value beyond the subjects",
       [](const FixtureDir& dir) {
         // If the standard raw.dat held no "0.00\n", find would give npos and replace would throw
         // std::out_of_range, so the test fails there rather than at this check.
         dir.write("raw.dat", dir.read("raw.dat").replace(dir.read("raw.dat").find("0.00\n"), 5,
                                                          "0.00 0.7\n"));
       },
       {},
       "Error: './raw.dat', line 2: the line of probe 'rs1' holds 5 values but './phenotype.dat' "
       "has 4 subjects"},
      {"every subject a case",
       [](const FixtureDir& dir) { dir.write("phenotype.dat", "status\n1\n1\n1\n1\n"); },
       {},
       "Error: './phenotype.dat': all 4 subjects have disease status 1; a case-control analysis "
       "needs cases (1) and controls (0)."},
      {"a covariate of the disease model with one value",
       [](const FixtureDir& dir) {
         // Age is 40 on all four lines, so it cannot vary; the specification is replaced so that
         // age enters the disease model through EFFECT.
         dir.write("phenotype.dat", "status age\n0 40\n1 40\n0 40\n1 40\n");
         dir.write("specification.txt", "PHENOTYPE_FILE = phenotype.dat\nEFFECT = K age\n");
       },
       {},
       "Error: Covariate 'age' of the disease model has the value 40 for every subject of "
       "'phenotype.dat'"},
      {"a categorical covariate with one level",
       [](const FixtureDir& dir) {
         // The expected message counts 2.0000001 as the same level as 2, so the run must treat
         // values this close as one category.
         dir.write("phenotype.dat", "status batch\n0 2\n1 2.0000001\n0 2\n1 2\n");
         dir.write("specification.txt",
                   "PHENOTYPE_FILE = phenotype.dat\nCATEGORICAL = batch\nEFFECT = K batch\n");
       },
       {},
       "Error: Covariate 'batch' of the disease model has the value 2 for every subject"},
      {"a UTF-16 specification file",
       [](const FixtureDir& dir) { dir.write("specification.txt", utf16("PROBE_TYPE = SNP\n")); },
       {},
       "Error: './specification.txt' is UTF-16 text (it begins with a UTF-16 byte-order mark)"},
      {"a phenotype file with NUL bytes",
       [](const FixtureDir& dir) { dir.write("phenotype.dat", std::string("s\0t\0a\0t\0\n\0", 10)); },
       {},
       "Error: './phenotype.dat' holds NUL bytes at its start, so it is not plain text"},
      {"a FIFO as the intensity file",
       [](const FixtureDir& dir) {
         // The FIFO takes the place of the regular raw.dat, and no process ever opens it for
         // writing.
         dir.remove("raw.dat");
         // ASSERT_EQ inside the lambda returns only from the lambda, so a failed mkfifo still lets
         // the loop run the program.
         ASSERT_EQ(mkfifo((dir.path() + "/raw.dat").c_str(), 0600), 0);
       },
       {},
       "Error: './raw.dat' is not a regular file (it is a pipe or FIFO); the run reads each input "
       "file more than once, so write it to a file first."},
      {"an intensity line that never ends",
       [](const FixtureDir& dir) { dir.write("raw.dat", std::string(3 << 20, '7')); },
       {},
       "Error: './raw.dat', line 1 is longer than 1,049,600 bytes, the most a line of this file "
       "may hold."},
      {"a token of 100,000 characters, shown cut",
       [](const FixtureDir& dir) { dir.write("CN.dat", std::string(100000, 'x') + " 2 2 2\n2 1 2 3\n0 2 2 2\n"); },
       {},
       "called copy number 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (100,000 characters)' of "
       "probe 'rs1' is not an integer."},
  };
  // A fresh FixtureDir per case keeps each change from leaking into the next.
  for (const Case& c : cases) {
    FixtureDir dir;
    write_standard_inputs(dir);
    c.change(dir);
    // Every case here passes empty args, so each one runs with the standard command line.
    const RunOutput run = dir.run(c.args);
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << "\n" << run.out;
    // The 20,000-byte limit catches a message that echoes a huge input in full, such as the 3 MiB
    // line or the 100,000-character token.
    EXPECT_LT(run.out.size(), 20000u) << c.what;
    // The absence of results.out shows that the run stopped before any probe was written.
    EXPECT_FALSE(dir.exists("results.out")) << c.what;
  }
}

// A reference run on unchanged inputs gives the expected results; each changed input must
// reproduce them byte for byte and print its warning on standard error.
TEST(InputChecks, WhatIsReadCorrectlyIsNamedBeside) {
  FixtureDir reference;
  write_standard_inputs(reference);
  // Without a successful reference run, the later comparisons of results.out would mean nothing.
  ASSERT_EQ(reference.run().status, 0);
  const std::string expected = reference.read("results.out");
  struct Case {
    const char* what;
    std::function<void(const FixtureDir&)> change;
    std::vector<std::string> args;
    // An empty warning always matches, because find("") returns 0; such a case checks only the
    // status and the results.
    std::string warning;  // on standard error
  };
  const std::vector<Case> cases = {
      {"UTF-8 byte-order marks on the specification file and the information files",
       [](const FixtureDir& dir) {
         // The specification is replaced by a one-line file behind the mark, and the run must
         // still match the reference results.
         dir.write("specification.txt", kUtf8Mark + "PROBE_TYPE = SNP\n");
         dir.write("raw.info", kUtf8Mark + dir.read("raw.info"));
         dir.write("CN.info", kUtf8Mark + dir.read("CN.info"));
       },
       {},
       "Warning: './raw.info' begins with a UTF-8 byte-order mark; it is read without it\n"},
      {"extra columns, stated",
       [](const FixtureDir& dir) { dir.write("CN.dat", "2 2 2 2 9\n2 1 2 3\n0 2 2 2 7 7\n"); },
       {"--extra-columns"},
       ""},
      {"more threads than cores",
       [](const FixtureDir&) {},
       {"--threads", "1000000000"},
       "Warning: --threads 1000000000 is more than the "},
  };
  for (const Case& c : cases) {
    FixtureDir dir;
    write_standard_inputs(dir);
    c.change(dir);
    const RunOutput run = dir.run(c.args);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_EQ(dir.read("results.out"), expected) << c.what;
    // Only the raw.info warning is looked for in the first case, as a substring; the warnings for
    // the other two files are not checked.
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << c.what << "\n" << run.err;
  }
}

}  // namespace quillmark
