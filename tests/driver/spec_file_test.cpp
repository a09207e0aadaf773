// The specification file: end-to-end cases of accepted and rejected files, and the
// option tables it leaves behind.
#include "driver/settings/spec_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data.h"
#include "driver/settings/model_setup.h"
#include "driver/settings/option.h"
#include "core/para.h"
#include "driver/stop.h"
#include "run_harness.h"

namespace quillmark {

namespace {

const std::string kStop = "\nQuillmark was stopped due to error(s) listed above.\n\n";
// This report line is printed when PHENOTYPE_FILE names the standard './phenotype.dat'. The cases
// that read that file share it.
const std::string kPheno = "        -- Phenotypes read from './phenotype.dat'\n";

// Each row of the end-to-end table is run once in its own fixture directory by the loop at 214.
struct SpecCase {
  // Streamed into every expectation of the row, so a failure names the case that broke.
  const char* what;
  // Written verbatim as specification.txt before the run.
  std::string spec;
  // A status of 0 means the run must finish and write a results.out that matches the standard
  // probes. Any other value means the output must equal the head plus expected exactly, and
  // results.out must not exist.
  int status;
  // For a stopped run: everything after "Options in effect:\n". For a complete run: the
  // report lines of the specification file, which must stand right after that head.
  std::string expected;
};

// The phenotype file of the standard set, with a column named "age*sex" for the
// two-"*" case.
const std::string kStarHeader =
    "status age sex age*sex\n0 31.5 1 0\n1 45 2 1\n0 52 1 0\n1 38 2 1\n";

// Builds a phenotype file with "status" followed by columns c0 to c(count-1), plus two identical
// data rows of status 0 followed by count ones. For example, count 2 gives "status c0 c1\n0 1 1\n0
// 1 1\n". With 20 it goes one column past the 19-covariate limit; with 19 it leaves no room for L.
std::string many_covariates(int count) {
  std::string header = "status";
  std::string row = "0";
  for (int j = 0; j < count; ++j) {
    header += " c" + std::to_string(j);
    row += " 1";
  }
  return header + "\n" + row + "\n" + row + "\n";
}

}  // namespace

// Shows that each accepted keyword prints its report line as it is read. So an error's expected
// text starts with the report lines of the keywords before it, and a file with no keywords prints
// only the defaults head.
TEST(SpecFile, CasesEndToEnd) {
  // The case naming this path reads a copy of whatever raw.dat holds in that case, written at 223.
  const std::string path300 = long_relative_path(300);
  // Most checks stop right after the offending line. The last case, DEPENDENT with independent
  // covariates, passes the specification file and is rejected only after the defaults report and
  // the data counts. That means that check runs after the input files are read.
  const std::vector<SpecCase> cases = {
      {"empty file", "", 0,
       "\nDefaults in effect:\n        -- Specifications read from './specification.txt'\n"},
      {"blank lines only", "\n   \n\t\t\n\r\n", 0,
       "\nDefaults in effect:\n        -- Specifications read from './specification.txt'\n"},
      {"keyword and separator only", "PROBE_TYPE = CN\nDESIGN = case-control\nEFFECT =\n", 1,
       "\nError: 'EFFECT' cannot be empty.\n" + kStop},
      {"keyword alone", "TEST\n", 1, "\nError: 'TEST' cannot be empty.\n" + kStop},
      {"unknown keyword", "PROBE_TYPE = CN\n# a comment\n", 1,
       "        -- Request analysis at probe 'CN'\n\nError: Unknown KEYWORD '#'.\n" + kStop},
      {"keywords are case-sensitive", "probe_type = CN\n", 1,
       "\nError: Unknown KEYWORD 'probe_type'.\n" + kStop},
      {"ARRAY_TYPE T with the default SNP", "ARRAY_TYPE = T\nDESIGN = case-control\n", 1,
       "        -- Raw intensities from array 'T'\n        -- Study design is 'case-control'\n"
       "\nError: Probe type 'SNP' not allowed when 'ARRAY_TYPE = T'" +
           kStop},
      {"ARRAY_TYPE T with CN", "PROBE_TYPE = CN\nARRAY_TYPE = T\n", 0,
       "        -- Request analysis at probe 'CN'\n        -- Raw intensities from array 'T'\n"},
      {"ARRAY_TYPE of two letters", "ARRAY_TYPE = II\n", 1,
       "\nError: ARRAY_TYPE must be 'I', 'A' or 'T'.\n" + kStop},
      {"ARRAY_TYPE lower case", "ARRAY_TYPE = a\n", 1,
       "\nError: ARRAY_TYPE must be 'I', 'A' or 'T'.\n" + kStop},
      {"ARRAY_TYPE A, extra values ignored", "ARRAY_TYPE = A T\n", 0,
       "        -- Raw intensities from array 'A'\n"},
      {"DESIGN", "DESIGN = cohort\n", 1,
       "\nError: DESIGN must be 'case-control' for the current version.\n" + kStop},
      {"PROBE_TYPE", "PROBE_TYPE = snp\n", 1,
       "\nError: PROBE_TYPE must be 'SNP' or 'CN'.\n" + kStop},
      {"EFFECT_MODE", "EFFECT_MODE = dominant\n", 1,
       "\nError: EFFECT_MODE must be 'additive' for this version.\n" + kStop},
      {"DIFFERENTIAL_MEASUREMENT_ERRORS 0", "DIFFERENTIAL_MEASUREMENT_ERRORS = 0\n", 0,
       "        -- DIFFERENTIAL_MEASUREMENT_ERRORS set to be '0'\n"},
      {"DIFFERENTIAL_MEASUREMENT_ERRORS 2", "DIFFERENTIAL_MEASUREMENT_ERRORS = 2\n", 1,
       "\nError: DIFFERENTIAL_MEASUREMENT_ERRORS must be '1' or '0'.\n" + kStop},
      {"missing input file",
       "RAW_INTENSITY_INFO_FILE = ./raw.info\nCALLED_CN_DAT_FILE = ./calls.dat\n", 1,
       "        -- Information on raw intensities read from './raw.info'\n"
       "\nError: './calls.dat' does not exist.\n" +
           kStop},
      {"300-character path", "RAW_INTENSITY_DAT_FILE = " + path300 + "\n", 0,
       "        -- Raw intensities read from '" + path300 + "'\n"},
      {"header-less phenotype file", "PHENOTYPE_FILE = ./nohead.dat\n", 1,
       "        -- Phenotypes read from './nohead.dat'\n\nError: Header line is missing in "
       "'./nohead.dat'.\n" +
           kStop},
      {"empty phenotype file", "PHENOTYPE_FILE = ./empty.dat\n", 1,
       "        -- Phenotypes read from './empty.dat'\n\nError: Header line is missing in "
       "'./empty.dat'.\n" +
           kStop},
      {"EFFECT with a product only", "PHENOTYPE_FILE = ./phenotype.dat\nEFFECT = K*age\n", 0,
       kPheno + "        -- Disease model includes effects: 'K*age'\n"},
      {"EFFECT term with two stars", "PHENOTYPE_FILE = ./phenotype.dat\nEFFECT = K K*age*sex\n", 1,
       kPheno +
           "        -- Disease model includes effects: 'K'\nError: Unknown effect 'age*sex' in "
           "EFFECT\n" +
           kStop},
      {"two stars naming a column", "PHENOTYPE_FILE = ./star.dat\nEFFECT = K*age*sex\n", 0,
       "        -- Phenotypes read from './star.dat'\n        -- Disease model includes effects: "
       "'K*age*sex'\n"},
      {"EFFECT of an unknown name", "EFFECT = K height\n", 1,
       "        -- Disease model includes effects: 'K'\nError: Unknown effect 'height' in "
       "EFFECT\n" +
           kStop},
      {"TEST of L without L in EFFECT", "EFFECT = K\nTEST = L\n", 1,
       "        -- Disease model includes effects: 'K'\n        -- Joint testing of effects:"
       "\nError: Unknown effect 'L' in TEST\n" +
           kStop},
      {"TEST of a covariate outside the model", "PHENOTYPE_FILE = ./phenotype.dat\nTEST = K age\n",
       1,
       kPheno +
           "        -- Joint testing of effects: 'K'\nError: 'age' in TEST is not in EFFECT.\n" +
           kStop},
      {"TEST of a product outside the model",
       "PHENOTYPE_FILE = ./phenotype.dat\nEFFECT = K age\nTEST = K*age\n", 1,
       kPheno +
           "        -- Disease model includes effects: 'K' 'age'\n        -- Joint testing of "
           "effects:"
           "\nError: 'K*age' in TEST is not in EFFECT.\n" +
           kStop},
      {"TEST of a product part unknown", "EFFECT = K\nTEST = K*height\n", 1,
       "        -- Disease model includes effects: 'K'\n        -- Joint testing of effects:"
       "\nError: Unknown effect 'height' in TEST\n" +
           kStop},
      {"L with CN probes", "PROBE_TYPE = CN\nEFFECT = K L\n", 1,
       "        -- Request analysis at probe 'CN'\n        -- Disease model includes effects: 'K' "
       "'L'"
       "\n\nError: Effect 'L' not allowed when 'PROBE_TYPE = CN'\n" +
           kStop},
      {"CATEGORICAL of an unknown name",
       "PHENOTYPE_FILE = ./phenotype.dat\nCATEGORICAL = sex height\n", 1,
       kPheno +
           "        -- Categorical covariates: 'sex'"
           "\nError: CATEGORICAL must take values among the column names of './phenotype.dat'.\n" +
           kStop},
      {"DEPENDENT of a genetic variable", "PHENOTYPE_FILE = ./phenotype.dat\nDEPENDENT = K\n", 1,
       kPheno +
           "        -- Covariates correlated with genetic effects:"
           "\nError: DEPENDENT must take values among the column names of './phenotype.dat'.\n" +
           kStop},
      {"PHENOTYPE_FILE after EFFECT", "EFFECT = K\nPHENOTYPE_FILE = ./phenotype.dat\n", 1,
       "        -- Disease model includes effects: 'K'\n"
       "\nError: PHENOTYPE_FILE must come before CATEGORICAL, DEPENDENT, EFFECT and TEST.\n" +
           kStop},
      {"PHENOTYPE_FILE twice", "PHENOTYPE_FILE = ./phenotype.dat\nPHENOTYPE_FILE = ./star.dat\n", 1,
       kPheno + "\nError: PHENOTYPE_FILE is given more than once.\n" + kStop},
      {"header name of 300 characters", "PHENOTYPE_FILE = ./longname.dat\nEFFECT = K " +
           std::string(300, 'n') + "\n", 0,
       "        -- Phenotypes read from './longname.dat'\n"
       "        -- Disease model includes effects: 'K' '" + std::string(300, 'n') + "'\n"},
      {"header naming K", "PHENOTYPE_FILE = ./k.dat\n", 1,
       "        -- Phenotypes read from './k.dat'\n"
       "\nError: Column name 'K' in './k.dat' is reserved for a genetic variable.\n" +
           kStop},
      {"header naming a column twice", "PHENOTYPE_FILE = ./twice.dat\n", 1,
       "        -- Phenotypes read from './twice.dat'\n"
       "\nError: Column name 'age' appears more than once in './twice.dat'.\n" +
           kStop},
      {"20 covariates", "PHENOTYPE_FILE = ./wide20.dat\n", 1,
       "        -- Phenotypes read from './wide20.dat'\n"
       "\nError: './wide20.dat' names 20 covariates; at most 19 are allowed (20 variables with the "
       "genetic "
       "variables).\n" +
           kStop},
      {"19 covariates and L", "PHENOTYPE_FILE = ./wide19.dat\nEFFECT = K L\n", 1,
       "        -- Phenotypes read from './wide19.dat'\n        -- Disease model includes effects: "
       "'K'"
       "\nError: No room for 'L' in EFFECT: at most 20 variables, covariates and genetic variables "
       "together.\n" +
           kStop},
      {"a line far longer than 99 characters",
       "PHENOTYPE_FILE = ./phenotype.dat\nEFFECT = K" + std::string(200, ' ') + "L" +
           std::string(200, '\t') + "L*age\n",
       0, kPheno + "        -- Disease model includes effects: 'K' 'L' 'L*age'\n"},
      {"dependent with independent covariates",
       "PHENOTYPE_FILE = ./phenotype.dat\nDEPENDENT = sex\nEFFECT = K age sex\n", 1,
       kPheno +
           "        -- Covariates correlated with genetic effects: 'sex'\n"
           "        -- Disease model includes effects: 'K' 'age' 'sex'\n"
           "\nDefaults in effect:\n"
           "        -- Specifications read from './specification.txt'\n"
           "        -- Raw intensities read from './raw.dat'\n"
           "        -- Information on raw intensities read from './raw.info'\n"
           "        -- Called CNs read from './CN.dat'\n"
           "        -- Information on called CNs read from './CN.info'\n"
           "        -- Results outputed to './results.out'\n"
           "        -- Study design is 'case-control'\n"
           "        -- Raw intensities from array 'I'\n"
           "        -- Request analysis at probe 'SNP'\n"
           "        -- Effect mode set to be 'additive'\n"
           "        -- DIFFERENTIAL_MEASUREMENT_ERRORS set to be '1'\n"
           "        -- No covariate is categorical\n"
           "        -- Joint testing of all genetic effects\n"
           "\n"
           "4 subjects, 1 disease variable and 2 covariates read from './phenotype.dat'\n"
           "7 rows read from './raw.dat'\n"
           "3 rows read from './CN.dat'\n"
           "\nError: Dependent and independent covariates are not allowed to co-exist in the "
           "current "
           "version\n" +
           kStop},
  };
  // A fresh FixtureDir per case keeps files written by one case from leaking into the next.
  for (const SpecCase& c : cases) {
    FixtureDir dir;
    // The standard inputs go first so that the case-specific writes below can overwrite them.
    write_standard_inputs(dir);
    dir.write("specification.txt", c.spec);
    // This is a plain substring test, so it only matches the exact spacing "PROBE_TYPE = CN".
    // Cases without it keep the standard raw files.
    if (c.spec.find("PROBE_TYPE = CN") != std::string::npos) {
      // A CN probe has one intensity row.
      dir.write("raw.info", "ctrl\nrs1\nrs2\nrs3\n");
      dir.write("raw.dat", "x\n0.01 -0.02 0.03 0.00\n-0.4 0.02 NA 0.01\n-inf 0.1 0.0 0.2\n");
    }
    // Copied after the possible CN overwrite, so the long path always holds the raw.dat used in
    // the same case.
    dir.write(path300, dir.read("raw.dat"));
    // The first line is numeric, so there is no header line to read.
    dir.write("nohead.dat", "0 31.5 1\n1 45 2\n");
    // Only blank lines, which yields the same missing-header error as nohead.dat.
    dir.write("empty.dat", "\n\n");
    dir.write("star.dat", kStarHeader);
    // One covariate whose name is 300 'n' characters, with four subjects.
    dir.write("longname.dat", "status " + std::string(300, 'n') + "\n0 1\n1 2\n0 3\n1 4\n");
    // The header uses K, the name reserved for a genetic variable.
    dir.write("k.dat", "status age K\n0 1 2\n");
    // The header names age twice.
    dir.write("twice.dat", "status age sex age\n0 1 2 3\n");
    dir.write("wide20.dat", many_covariates(20));
    dir.write("wide19.dat", many_covariates(19));
    const RunOutput run = dir.run();
    EXPECT_EQ(run.status, c.status) << c.what;
    // Only the first run_head().size() plus expected.size() characters are compared for complete
    // runs. Lines printed after the specification report, such as defaults and data counts, are
    // not checked here.
    if (c.status == 0) {
      EXPECT_EQ(run.out.substr(0, run_head().size() + c.expected.size()), run_head() + c.expected)
          << c.what;
      // An empty string from compare_results is taken as a match with the standard probes.
      EXPECT_EQ(compare_results(dir.read("results.out"), standard_probes()), "") << c.what;
    } else {
      EXPECT_EQ(run.out, run_head() + c.expected) << c.what;
      // A stopped run must not leave a results file behind.
      EXPECT_FALSE(dir.exists("results.out")) << c.what;
    }
  }
}

namespace {

// Reads a specification file in-process; the paths in it are relative to `dir`.
OPTION read_spec_in(const FixtureDir& dir, const std::string& spec) {
  // Rewrites each "./" that starts the text or follows a space into dir.path() + "/". For example,
  // "PHENOTYPE_FILE = ./phenotype.dat" becomes "PHENOTYPE_FILE = <dir>/phenotype.dat". A "./"
  // after a tab or inside a word is kept as is.
  std::string absolute;
  const std::string marker = "./";
  for (std::size_t i = 0; i < spec.size(); ++i) {
    if (spec.compare(i, marker.size(), marker) == 0 && (i == 0 || spec[i - 1] == ' ')) {
      absolute += dir.path() + "/";
      // This skips the '/' of the marker. The loop's own increment then moves past it, so both
      // characters of "./" are replaced together.
      ++i;
    } else {
      absolute += spec[i];
    }
  }
  dir.write("spec.txt", absolute);
  OPTION option;
  // Defaults are set before the file is read, so the returned OPTION holds them for anything the
  // specification leaves alone.
  set_default_options(option);
  option.spec_file = dir.path() + "/spec.txt";
  // Report lines go to the capture rather than the test log. They are shown only if the read
  // stops.
  testing::internal::CaptureStdout();
  bool stopped = false;
  // InputError is how a stopped read surfaces. Catching it keeps the test process running and
  // turns the stop into a failed expectation that carries the captured report.
  try {
    read_spec_file(option);
  } catch (const InputError&) {
    stopped = true;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(stopped) << out;
  // The option is returned even after a stop, so later checks still run and report on whatever was
  // filled in.
  return option;
}

}  // namespace

TEST(SpecFile, TablesLeftForTheModelSetUp) {
  FixtureDir dir;
  write_standard_inputs(dir);
  {
    // A product alone marks itself and K, not the covariate's main effect; the set-up
    // then leaves the covariate and the product out of the disease model.
    const OPTION o = read_spec_in(dir, "PHENOTYPE_FILE = ./phenotype.dat\nEFFECT = K*age\n");
    // The count is 2 because of the age and sex columns. The status column is the disease
    // variable, as the full run reports "1 disease variable and 2 covariates".
    EXPECT_EQ(o.num_covariates, 2);
    // Covariates take the first indices in header order, and genetic names follow them, which puts
    // K at index 2.
    EXPECT_EQ(o.variable_names[0], "age");
    EXPECT_EQ(o.variable_names[1], "sex");
    EXPECT_EQ(o.variable_names[2], "K");
    // The table is indexed by variable position, so [2][0] and [0][2] are the K*age product. Here
    // K's diagonal holds 2 and age's diagonal holds 0.
    EXPECT_EQ(o.effect_table[2][2], 2);
    EXPECT_EQ(o.effect_table[2][0], 1);
    EXPECT_EQ(o.effect_table[0][2], 1);
    EXPECT_EQ(o.effect_table[0][0], 0);
    // This is a minimal data set: one subject and a 1 by 2 matrix of ones, matching the two
    // covariates read.
    DATA data;
    data.num_subjects = 1;
    Matrix covariates = Matrix(1, 2);
    covariates.fill(1.0);
    PARA para;
    translate_options_to_para_data(o, para, data, covariates);
    EXPECT_EQ(para.design().model_family, ModelFamily::kRetrospective);
    EXPECT_EQ(para.design().num_covariate_columns, 0);
    EXPECT_EQ(para.design().num_disease_coefs, 1);
  }
  {
    // Setting 0 is a real change, since the full run reports '1' as the default for this keyword.
    const OPTION o = read_spec_in(dir, "DIFFERENTIAL_MEASUREMENT_ERRORS = 0\n");
    EXPECT_EQ(o.differential_measurement_errors, 0);
    // The given flags record which keywords appeared in the file, whatever their values.
    EXPECT_TRUE(o.given.has(Setting::kDifferentialMeasurementErrors));
    EXPECT_FALSE(o.given.has(Setting::kCategorical));
  }
  {
    // L is appended after K; TEST marks 2 on both halves of a product; the table is
    // symmetric and holds only what EFFECT named.
    const OPTION o = read_spec_in(dir,
                                  "PHENOTYPE_FILE = ./phenotype.dat\nCATEGORICAL = sex\n"
                                  "DEPENDENT = age\nEFFECT = K L sex L*sex\nTEST = L*sex\n");
    // K and L together make two genetic names.
    EXPECT_EQ(o.num_genetic_names, 2);
    EXPECT_EQ(o.variable_names[3], "L");
    // is_categorical is indexed by covariate position, so sex at index 1 is flagged.
    EXPECT_EQ(o.is_categorical[1], 1);
    // Each covariate gets 'D' if DEPENDENT named it, and 'I' otherwise. Mixing the two passes here
    // because the full run rejects that mix only after reading the data.
    EXPECT_EQ(o.dependence[0], 'D');
    EXPECT_EQ(o.dependence[1], 'I');
    // Rows and columns run age, sex, K, L. Sex and L diagonals are 1 from EFFECT, the L*sex pair
    // is 2 at [1][3] and [3][1], and K's diagonal is 2. Age stays all zeros because EFFECT omits
    // it, even though DEPENDENT names it.
    const int expected[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 2}, {0, 0, 2, 0}, {0, 2, 0, 1}};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_EQ(o.effect_table[i][j], expected[i][j]) << i << "," << j;
    // Each keyword present in the file sets its flag.
    for (const Setting given : {Setting::kPhenotypeFile, Setting::kCategorical, Setting::kDependent,
                                Setting::kEffect, Setting::kTest})
      EXPECT_TRUE(o.given.has(given)) << static_cast<int>(given);
    // A keyword absent from the file leaves its flag unset.
    EXPECT_FALSE(o.given.has(Setting::kDifferentialMeasurementErrors));
  }
  {
    // A later EFFECT line clears what an earlier TEST marked.
    const OPTION o = read_spec_in(
        dir, "PHENOTYPE_FILE = ./phenotype.dat\nEFFECT = K age\nTEST = age\nEFFECT = K age\n");
    // Age is back to 1 from the second EFFECT rather than the 2 that TEST set, while K's diagonal
    // remains 2.
    EXPECT_EQ(o.effect_table[0][0], 1);
    EXPECT_EQ(o.effect_table[2][2], 2);
  }
}

}  // namespace quillmark
