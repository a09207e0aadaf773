// Errors on both streams: the message on standard output as it always was, and the same
// error on standard error as one line "quillmark: error: ...", with the file and line
// where there is one and what to do where the program can tell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/stop.h"
#include "run_harness.h"

namespace quillmark {

namespace {

// Each case holds the specification text, an optional command line, the message expected on
// standard output and the exact text expected on standard error.
struct ErrorCase {
  const char* what;
  std::string spec;               // spec.txt, given by --spec_file unless `args` is set
  std::vector<std::string> args;  // the command line; empty: --spec_file spec.txt
  std::string on_stdout;          // the message on standard output
  std::string on_stderr;          // the whole of standard error
};

// One row per probe: CN data, where the standard set has SNP data (two rows per probe).
void write_cn_rows(const FixtureDir& dir) {
  // Writes one row per probe plus a leading 'ctrl' row whose line is not numeric, where the
  // standard set has two rows per probe.
  dir.write("raw.info", "ctrl\nrs1\nrs2\nrs3\n");
  dir.write("raw.dat",
            "ctrl-row not numeric at all\n0.01 -0.02 0.03 0.00\n-0.4 0.02 0.1 0.01\n"
            "0.0 1.0 0.5 0.5\n");
}

}  // namespace

TEST(ErrorMessages, EachClassOnBothStreams) {
  // Command-line errors end their standard-error line with this pointer to the help text.
  const std::string help = " See 'quillmark --help'.\n";
  // Each standard-error line names the file and line of the error where there is one, then adds a
  // hint where one applies; for 'EFFECT=K' the hint shows the setting with blanks around '='.
  const std::vector<ErrorCase> cases = {
      {"KEY=VALUE without blanks", "PROBE_TYPE = SNP\nEFFECT=K\n", {},
       "\nError: 'EFFECT=K' cannot be empty.\n",
       "quillmark: error: spec.txt:2: 'EFFECT=K' cannot be empty. Put blanks on both sides of "
       "'=': 'EFFECT = K'.\n"},
      {"value glued to '='", "\nEFFECT =K age\n", {}, "\nError: Unknown effect 'age' in EFFECT\n",
       "quillmark: error: spec.txt:2: Unknown effect 'age' in EFFECT. '=K' was taken for the "
       "separator: put blanks on both sides of '=': 'EFFECT = K age'.\n"},
      {"keyword without a value", "TEST =\n", {}, "\nError: 'TEST' cannot be empty.\n",
       "quillmark: error: spec.txt:1: 'TEST' cannot be empty. A setting is 'KEYWORD = value': "
       "the keyword, '=' and at least one value, separated by blanks.\n"},
      {"comment line", "PROBE_TYPE = SNP\n\n# the study of 2012\n", {},
       "\nError: Unknown KEYWORD '#'.\n",
       "quillmark: error: spec.txt:3: Unknown KEYWORD '#'. A specification file has no "
       "comments: delete the line or the '#'.\n"},
      {"short comment", "#done\n", {}, "\nError: '#done' cannot be empty.\n",
       "quillmark: error: spec.txt:1: '#done' cannot be empty. A specification file has no "
       "comments: delete the line or the '#'.\n"},
      {"keyword in lower case", "probe_type = CN\n", {}, "\nError: Unknown KEYWORD 'probe_type'.\n",
       "quillmark: error: spec.txt:1: Unknown KEYWORD 'probe_type'. Keywords are written in "
       "capitals: 'PROBE_TYPE'.\n"},
      {"missing input file", "PROBE_TYPE = SNP\nCALLED_CN_DAT_FILE = calls.dat\n", {},
       "\nError: 'calls.dat' does not exist.\n",
       "quillmark: error: spec.txt:2: 'calls.dat' does not exist. Relative paths are read from "
       "the directory quillmark runs in.\n"},
      {"wrong word", "DESIGN = cohort\n", {},
       "\nError: DESIGN must be 'case-control' for the current version.\n",
       "quillmark: error: spec.txt:1: DESIGN must be 'case-control' for the current version.\n"},
      {"array type T with SNP probes", "ARRAY_TYPE = T\nPROBE_TYPE = SNP\n", {},
       "\nError: Probe type 'SNP' not allowed when 'ARRAY_TYPE = T'",
       "quillmark: error: spec.txt:1: Probe type 'SNP' not allowed when 'ARRAY_TYPE = T'. Array "
       "type T has CN probes only: set PROBE_TYPE = CN (line 2) or another ARRAY_TYPE.\n"},
      {"header missing in the phenotype file", "PHENOTYPE_FILE = nohead.dat\n", {},
       "\nError: Header line is missing in 'nohead.dat'.\n",
       "quillmark: error: nohead.dat:1: Header line is missing in 'nohead.dat'. Its first line "
       "names the columns: the disease status, then the covariates.\n"},
      {"unknown option", "", {"--spce_file", "spec.txt"},
       "\nError: Unknown command line option '--spce_file'.\n",
       "quillmark: error: Unknown command line option '--spce_file'." + help},
      {"option without its value", "", {"--spec_file", "--quiet"},
       "\nError: Option '--spec_file' has no value: '--quiet' is an option.\n",
       "quillmark: error: Option '--spec_file' has no value: '--quiet' is an option." + help},
      {"option value at the end", "", {"--out"}, "\nError: Option '--out' needs a path.\n",
       "quillmark: error: Option '--out' needs a path." + help},
      {"no arguments and no specification file", "", {"--quiet"},
       "\nError: './specification.txt' does not exist.\n",
       "quillmark: error: './specification.txt' does not exist. Name the specification file "
       "with --spec_file PATH (see 'quillmark --help').\n"},
      {"CN probe type on SNP data", "PROBE_TYPE = CN\n", {},
       "\nError: './raw.info', line 3: the row is named 'rs1' where the intensities of probe "
       "'rs2' are expected.\n",
       "quillmark: error: './raw.info', line 3: the row is named 'rs1' where the intensities of "
       "probe 'rs2' are expected. If the data have two rows per probe (log R ratio, then B "
       "allele frequency), set PROBE_TYPE = SNP in the specification file.\n"},
      {"SNP probe type on CN data", "PROBE_TYPE = SNP\nRAW_INTENSITY_INFO_FILE = ./raw.info\n", {},
       "\nError: './raw.info', line 3: the row is named 'rs2' where the intensities of probe "
       "'rs1' are expected.\n",
       "quillmark: error: './raw.info', line 3: the row is named 'rs2' where the intensities of "
       "probe 'rs1' are expected. If the data have one row per probe (log R ratio only), set "
       "PROBE_TYPE = CN in the specification file (SNP is the default).\n"},
  };
  for (const ErrorCase& c : cases) {
    FixtureDir dir;
    write_standard_inputs(dir);
    // With specification.txt removed, a run that names no file fails on the default path, as the
    // 'no arguments' case expects.
    dir.remove("specification.txt");
    // Only this case replaces the intensities with one row per probe.
    if (c.what == std::string("SNP probe type on CN data")) write_cn_rows(dir);
    // This file is written for every case, but only the phenotype header case names it.
    dir.write("nohead.dat", "0 1.5\n1 2.5\n");
    dir.write("spec.txt", c.spec);
    // A case with its own command line replaces this default entirely, --quiet included.
    const std::vector<std::string> args =
        c.args.empty() ? std::vector<std::string>{"--quiet", "--spec_file", "spec.txt"} : c.args;
    const RunOutput run = dir.run(args);
    EXPECT_EQ(run.status, 1) << c.what;
    // Standard output must contain the message directly followed by the stop line; other output
    // may come before it.
    EXPECT_NE(run.out.find(c.on_stdout + "\nQuillmark was stopped due to error(s) listed above.\n"),
              std::string::npos)
        << c.what << "\n" << run.out;
    // Standard error must hold exactly the one expected line.
    EXPECT_EQ(run.err, c.on_stderr) << c.what;
  }
}

TEST(ErrorMessages, LineOnStandardErrorReachesTheLog) {
  FixtureDir dir;
  write_standard_inputs(dir);
  // PROBE_TYPE = CN on the standard SNP data stops the run, and RESULT_FILE r.out makes the log
  // r.out.log.
  dir.write("specification.txt", "RESULT_FILE = r.out\nPROBE_TYPE = CN\n");
  const RunOutput run = dir.run({"--quiet"});
  ASSERT_EQ(run.status, 1);
  ASSERT_TRUE(dir.exists("r.out.log"));
  // The log must contain the standard-error line unchanged.
  EXPECT_NE(dir.read("r.out.log").find(run.err), std::string::npos) << run.err;
}

TEST(ErrorMessages, ErrorLineWithoutContextOrMessage) {
  // The error context is shared state, so it is cleared before and after the checks to keep other
  // tests unaffected.
  clear_error_context();
  EXPECT_EQ(error_line("\nError: 'x' does not exist.\n"), "quillmark: error: 'x' does not exist.");
  // Line breaks inside the message become blanks and the leading 'Error: ' is dropped.
  EXPECT_EQ(error_line("Error: two\nlines\n"), "quillmark: error: two lines");
  // With no message, the line still says the run stopped and points to standard output.
  EXPECT_EQ(error_line(""),
            "quillmark: error: the run was stopped; the message is on standard output.");
  note_error_location("f.txt", 0);
  note_error_hint("Do this.");
  EXPECT_EQ(error_line("\nError: bad.\n"), "quillmark: error: f.txt: bad. Do this.");
  clear_error_context();
}

}  // namespace quillmark
