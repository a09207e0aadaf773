// End-to-end runs on simulated input sets: quillmark-sim writes a set whose effects are
// known, the program analyses it, and the results file is judged line by line against
// the probe information, the chi-square tail of each statistic and the simulated truth.
// Each set is a few hundred subjects and a few dozen probes, seeded, so the thresholds on
// power and calibration are loose but fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_harness.h"

namespace quillmark {

namespace {

// ---- Running the simulator and the program ----------------------------------------------

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Writes a simulated input set into `dir`; true when the simulator succeeded.
bool simulate(const FixtureDir& dir, const std::vector<std::string>& args) {
  std::string command = shell_quoted(QUILLMARK_SIM_BIN) + " --out " + shell_quoted(dir.path());
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  command += " > /dev/null";
  return std::system(command.c_str()) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> tokens_of(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ---- What the simulator says -------------------------------------------------------------

struct TruthRow {
  std::string name;
  bool associated = false;
};

// truth.txt: '#' settings lines, a header, then one row per probe in CN.info order.
std::vector<TruthRow> read_truth(const std::string& text) {
  std::vector<TruthRow> rows;
  bool header_seen = false;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    if (!header_seen) {
      header_seen = true;
      continue;
    }
    const std::vector<std::string> t = tokens_of(line);
    if (t.size() < 7) continue;
    rows.push_back({t[0], t[6] == "associated"});
  }
  return rows;
}

std::vector<ExpectedProbe> read_probe_info(const std::string& text) {
  std::vector<ExpectedProbe> probes;
  for (const std::string& line : lines_of(text)) {
    const std::vector<std::string> t = tokens_of(line);
    if (t.size() < 4) continue;
    probes.push_back({std::stoi(t[1]), std::stoi(t[2]), t[0], std::stod(t[3])});
  }
  return probes;
}

// ---- Reading and judging the results file ------------------------------------------------

struct ResultLine {
  bool na = true;
  double statistic = 0.0;
  double p_value = 0.0;
};

// Whether `line` has the shape of `pattern`, character by character: '#' a digit, '_' a
// digit, blank or minus sign (right-aligned numbers), 'S' any character but a blank, '*' any
// character (a padded name), '~' a plus or minus sign, anything else itself.
bool has_shape(const std::string& line, const std::string& pattern) {
  if (line.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool digit = c >= '0' && c <= '9';
    bool ok = false;
    switch (pattern[i]) {
      case '#':
        ok = digit;
        break;
      case '_':
        ok = digit || c == ' ' || c == '-';
        break;
      case 'S':
        ok = c != ' ';
        break;
      case '*':
        ok = true;
        break;
      case '~':
        ok = c == '+' || c == '-';
        break;
      default:
        ok = c == pattern[i];
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// The probe lines of a results file whose layout compare_results has accepted. Each line
// must have the fixed shape of its kind (probe names of the simulated sets fit the 15
// columns, and their statistics the 9) and be exactly what the program's format makes of
// the values it shows.
std::vector<ResultLine> parse_results(const std::string& results, std::string& problem) {
  const std::string numbers = "__#  ________#  S**************  #.###  ___#.####  #.##e~##";
  const std::string na = "__#  ________#  S**************  #.###     NA        NA    ";
  std::vector<ResultLine> parsed;
  const std::vector<std::string> lines = lines_of(results);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ResultLine r;
    r.na = has_shape(line, na);
    if (!r.na && !has_shape(line, numbers)) {
      problem = "line of unexpected shape: '" + line + "'";
      return {};
    }
    const std::vector<std::string> t = tokens_of(line);
    char again[256];
    if (r.na) {
      std::snprintf(again, sizeof again, "%3d  %9d  %-15s  %5.3lf     NA        NA    ",
                    std::stoi(t[0]), std::stoi(t[1]), t[2].c_str(), std::stod(t[3]));
    } else {
      r.statistic = std::stod(t[4]);
      r.p_value = std::stod(t[5]);
      std::snprintf(again, sizeof again, "%3d  %9d  %-15s  %5.3lf  %9.4lf  %.2e", std::stoi(t[0]),
                    std::stoi(t[1]), t[2].c_str(), std::stod(t[3]), r.statistic, r.p_value);
    }
    if (line != again) {
      problem = "line is not its format's output: '" + line + "' against '" + again + "'";
      return {};
    }
    parsed.push_back(r);
  }
  return parsed;
}

// P(chi-square with df degrees of freedom > w), written out for the degrees of freedom
// the runs here test.
double chi_square_tail(double w, int df) {
  if (w <= 0.0) return 1.0;
  if (df == 1) return std::erfc(std::sqrt(w / 2.0));
  if (df == 2) return std::exp(-w / 2.0);
  ADD_FAILURE() << "no tail for " << df << " degrees of freedom";
  return -1.0;
}

// Whether a printed p-value is the chi-square tail of the printed statistic: the statistic
// is shown to 4 decimals and the p-value to 3 significant digits.
bool p_value_matches(const ResultLine& r, int df) {
  const double high = chi_square_tail(r.statistic - 5e-5, df);
  const double low = chi_square_tail(r.statistic + 5e-5, df);
  return r.p_value >= 0.0 && r.p_value <= 1.0 && r.p_value >= low * (1.0 - 5.1e-3) &&
         r.p_value <= high * (1.0 + 5.1e-3);
}

struct Tally {
  int probes = 0, na = 0;
  int associated = 0, associated_small = 0,
      associated_below_05 = 0;  // analysed, p below 1e-3, 0.05
  int null = 0, null_below_05 = 0, null_small = 0;
  std::vector<double> null_p;
};

Tally tally(const std::vector<ResultLine>& lines, const std::vector<TruthRow>& truth) {
  Tally t;
  for (std::size_t i = 0; i < lines.size() && i < truth.size(); ++i) {
    ++t.probes;
    if (lines[i].na) {
      ++t.na;
    } else if (truth[i].associated) {
      ++t.associated;
      t.associated_small += lines[i].p_value < 1e-3 ? 1 : 0;
      t.associated_below_05 += lines[i].p_value < 0.05 ? 1 : 0;
    } else {
      ++t.null;
      t.null_below_05 += lines[i].p_value < 0.05 ? 1 : 0;
      t.null_small += lines[i].p_value < 1e-3 ? 1 : 0;
      t.null_p.push_back(lines[i].p_value);
    }
  }
  return t;
}

// One simulated study and what its analysis must show.
struct StudyCase {
  std::string label;
  std::vector<std::string> sim_args;
  std::string spec_tail;    // lines appended to the simulated specification file
  int df = 1;               // degrees of freedom of the test
  double power_cut = 1e-3;  // associated probes should mostly get p below this
  double min_power;         // least share of analysed associated probes below power_cut
  double max_na;            // largest share of "NA" lines
};

// Runs one study end to end and checks every line; returns the tally for the record.
Tally run_study(const StudyCase& study) {
  SCOPED_TRACE(study.label);
  FixtureDir dir;
  EXPECT_TRUE(simulate(dir, study.sim_args));
  if (!study.spec_tail.empty())
    dir.write("specification.txt", dir.read("specification.txt") + study.spec_tail);
  const RunOutput run = dir.run({"--spec_file", "specification.txt"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string results = dir.read("results.out");
  const std::vector<ExpectedProbe> probes = read_probe_info(dir.read("CN.info"));
  const std::vector<TruthRow> truth = read_truth(dir.read("truth.txt"));
  EXPECT_EQ(compare_results(results, probes), "");
  EXPECT_EQ(truth.size(), probes.size());
  std::string problem;
  const std::vector<ResultLine> lines = parse_results(results, problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(lines.size(), probes.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].na) {
      EXPECT_TRUE(p_value_matches(lines[i], study.df))
          << probes[i].name << ": W " << lines[i].statistic << ", p " << lines[i].p_value;
    }
  }
  const Tally t = tally(lines, truth);
  std::printf(
      "[ study  ] %-24s %2d probes, %2d NA (%4.1f%%); associated below 1e-3 %2d/%2d, "
      "below 0.05 %2d/%2d; null below 0.05 %2d/%2d\n",
      study.label.c_str(), t.probes, t.na, 100.0 * t.na / std::max(t.probes, 1), t.associated_small,
      t.associated, t.associated_below_05, t.associated, t.null_below_05, t.null);
  EXPECT_GT(t.probes, 0);
  EXPECT_LE(t.na, study.max_na * t.probes);
  EXPECT_GE(study.power_cut == 1e-3 ? t.associated_small : t.associated_below_05,
            study.min_power * t.associated);
  // Null probes: very small p-values are rare, and 0.05 is not crossed much more often than
  // one time in twenty (binomial upper tail of a sample of about twenty).
  EXPECT_LE(t.null_small, 1);
  EXPECT_LE(t.null_below_05, 2 + t.null / 10);
  return t;
}

// Over all studies of a kind, the null p-values look uniform: their shares below 0.1 and
// 0.5 lie within 3.5 binomial standard deviations of 0.1 and 0.5.
void expect_null_uniform(const std::vector<Tally>& tallies) {
  std::vector<double> p;
  for (const Tally& t : tallies) p.insert(p.end(), t.null_p.begin(), t.null_p.end());
  ASSERT_GE(p.size(), 50u);
  const double n = static_cast<double>(p.size());
  const double below_10 = std::count_if(p.begin(), p.end(), [](double x) { return x < 0.1; }) / n;
  const double below_50 = std::count_if(p.begin(), p.end(), [](double x) { return x < 0.5; }) / n;
  std::printf("[ null p ] %zu null probes: %.3f below 0.1, %.3f below 0.5\n", p.size(), below_10,
              below_50);
  EXPECT_LT(below_10, 0.1 + 3.5 * std::sqrt(0.09 / n));
  EXPECT_NEAR(below_50, 0.5, 3.5 * std::sqrt(0.25 / n));
}

// ---- Studies of every model ------------------------------------------------------------

// A study of 800 subjects and 40 probes, half of them associated with an odds ratio of 2.5
// per copy; deletions are common enough (5% zero, 20% one copy) that every class is
// populated in both statuses.
std::vector<std::string> study_args(const std::string& probe_type, char array_type, int model,
                                    bool differential, int seed) {
  std::vector<std::string> args = {
      "--probe-type", probe_type, "--array-type", std::string(1, array_type),
      "--subjects",   "800",      "--probes",     "40",
      "--freq0",      "0.05",     "--freq1",      "0.2",
      "--odds-ratio", "2.5",      "--seed",       std::to_string(seed)};
  if (model == 1) {
    for (const char* a : {"--numeric-covariates", "1", "--categorical-levels", "3"})
      args.push_back(a);
  }
  if (model == 2) args.push_back("--dependent-covariate");
  if (differential) args.push_back("--differential");
  return args;
}

StudyCase model_study(const std::string& probe_type, char array_type, int model, bool differential,
                      int seed) {
  StudyCase study;
  study.label = probe_type + (probe_type == "SNP" ? std::string(" ") + array_type : "") +
                " model " + std::to_string(model) + " DME " + (differential ? "1" : "0");
  study.sim_args = study_args(probe_type, array_type, model, differential, seed);
  // Separate intensity parameters for cases let the cases' one-copy cluster take in the
  // tail of the two-copy cluster, which costs much of the information on the effect; more
  // such probes also fail the driver's acceptance checks.
  study.power_cut = differential ? 0.05 : 1e-3;
  study.min_power = differential ? 0.4 : 0.6;
  study.max_na = differential ? 0.3 : 0.1;
  return study;
}

TEST(SimulatedRun, CnModelsWithAndWithoutDifferentialErrors) {
  std::vector<Tally> tallies;
  for (const int model : {0, 1, 2})
    for (const bool differential : {false, true})
      tallies.push_back(run_study(model_study("CN", 'I', model, differential, 20 + model)));
  expect_null_uniform(tallies);
}

TEST(SimulatedRun, SnpModelsOnBothArrayTypes) {
  std::vector<Tally> tallies;
  for (const char array_type : {'I', 'A'}) {
    for (const int model : {0, 1, 2})
      tallies.push_back(
          run_study(model_study("SNP", array_type, model, false, array_type + 30 + model)));
    tallies.push_back(run_study(model_study("SNP", array_type, 0, true, array_type + 33)));
  }
  expect_null_uniform(tallies);
}

// Joint tests of two effects: W against the two-degree tail exp(-W/2).
TEST(SimulatedRun, SnpJointTestsOfTwoEffects) {
  std::vector<Tally> tallies;
  for (const char array_type : {'I', 'A'}) {
    // L in the model: the simulator writes EFFECT = K L and TEST = K L.
    StudyCase with_l = model_study("SNP", array_type, 0, false, array_type + 40);
    with_l.label = std::string("SNP ") + array_type + " TEST K L";
    for (const char* a : {"--odds-ratio-L", "2"}) with_l.sim_args.push_back(a);
    with_l.df = 2;
    tallies.push_back(run_study(with_l));

    StudyCase product = model_study("SNP", array_type, 0, false, array_type + 41);
    product.label = std::string("SNP ") + array_type + " TEST K K*cov1";
    for (const char* a : {"--numeric-covariates", "1"}) product.sim_args.push_back(a);
    product.spec_tail = "EFFECT = K cov1 K*cov1\nTEST = K K*cov1\n";
    product.df = 2;
    tallies.push_back(run_study(product));
  }
  expect_null_uniform(tallies);
}

// Covariates independent of the copy number and without a product with it factor out of
// the retrospective likelihood: the intercept absorbs the mixture over the classes, so the
// estimate and information of K's effect, and so its statistic, are those of the model
// without covariates. Two runs of one set, with and without the covariates, must agree.
TEST(SimulatedRun, IndependentCovariatesLeaveTheStatisticOfKAlone) {
  for (const std::string probe_type : {"CN", "SNP"}) {
    SCOPED_TRACE(probe_type);
    FixtureDir dir;
    ASSERT_TRUE(simulate(dir, study_args(probe_type, 'I', 1, false, 50)));
    const std::string spec = dir.read("specification.txt");
    ASSERT_EQ(dir.run({"--spec_file", "specification.txt"}).status, 0);
    const std::string with_covariates = dir.read("results.out");
    dir.write("specification.txt", spec + "EFFECT = K\n");
    ASSERT_EQ(dir.run({"--spec_file", "specification.txt"}).status, 0);
    const std::string without = dir.read("results.out");
    std::string problem;
    const std::vector<ResultLine> a = parse_results(with_covariates, problem);
    const std::vector<ResultLine> b = parse_results(without, problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(a.size(), b.size());
    int compared = 0, na_differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].na != b[i].na) ++na_differs;
      if (a[i].na || b[i].na) continue;
      ++compared;
      EXPECT_NEAR(a[i].statistic, b[i].statistic, 2e-3 * std::max(1.0, b[i].statistic))
          << "probe " << i + 1;
    }
    EXPECT_GE(compared, 30);
    EXPECT_LE(na_differs, 1);
  }
}

// ---- Probes that end "NA" -----------------------------------------------------------

// A probe edited by hand inside a simulated set: its called copy numbers and intensities,
// with the subjects' statuses.
struct ProbeEdit {
  const std::vector<int>& status;
  std::vector<std::string>& calls;  // tokens of the probe's CN.dat line
  std::vector<std::string>& lrr;    // tokens of the probe's LRR line of raw.dat
  std::vector<std::string>& baf;    // tokens of its BAF line (SNP probes), else empty
};

std::string four_decimals(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", x);
  return text;
}

// Called copy number k becomes `to` for the subjects of status y after the first `keep`.
void recall(ProbeEdit& e, int y, int k, int keep, int to) {
  for (std::size_t i = 0; i < e.status.size(); ++i) {
    if (e.status[i] != y || std::stoi(e.calls[i]) != k) continue;
    if (keep > 0) {
      --keep;
    } else {
      e.calls[i] = std::to_string(to);
    }
  }
}

// LRR of the subjects called k becomes f(LRR).
template <class F>
void shift_lrr(ProbeEdit& e, int k, F f) {
  for (std::size_t i = 0; i < e.status.size(); ++i)
    if (std::stoi(e.calls[i]) == k) e.lrr[i] = four_decimals(f(std::stod(e.lrr[i])));
}

TEST(SimulatedRun, ProbesThatCannotBeAnalysedGiveNaLinesAndLeaveTheOthersAlone) {
  struct Edit {
    int probe;
    const char* what;
    bool na;  // whether the probe must end "NA"
    void (*apply)(ProbeEdit&);
  };
  const std::vector<Edit> edits = {
      {1, "one class left: two controls called 1, everybody else 2", true,
       [](ProbeEdit& e) {
         recall(e, 0, 0, 0, 2);
         recall(e, 1, 0, 0, 2);
         recall(e, 0, 1, 2, 2);
         recall(e, 1, 1, 0, 2);
       }},
      {2, "no class with three controls and three cases: controls 1, cases 2", true,
       [](ProbeEdit& e) {
         for (int k : {0, 2}) recall(e, 0, k, 0, 1);
         for (int k : {0, 1}) recall(e, 1, k, 0, 2);
       }},
      {4, "two cases called 0: the class is left out, the probe still analysed", false,
       [](ProbeEdit& e) {
         // The zero-copy cases after the first two become two-copy cases with two-copy
         // intensities: LRR spread around 0 and, on SNP probes, the BAF of AA.
         int kept = 0;
         for (std::size_t i = 0; i < e.status.size(); ++i) {
           if (e.status[i] != 1 || e.calls[i] != "0" || kept++ < 2) continue;
           e.calls[i] = "2";
           e.lrr[i] = four_decimals(0.05 * (static_cast<int>(i % 7) - 3));
           if (!e.baf.empty()) e.baf[i] = four_decimals(0.01 * static_cast<int>(i % 3));
         }
       }},
      {6, "zero-copy class above the one-copy class", true,
       [](ProbeEdit& e) { shift_lrr(e, 0, [](double x) { return -x; }); }},
      {0, "one-copy class above the two-copy class", true,
       [](ProbeEdit& e) { shift_lrr(e, 1, [](double x) { return x + 1.0; }); }},
  };
  for (const std::string probe_type : {"CN", "SNP"})
    for (const char* differential : {"0", "1"}) {
      SCOPED_TRACE(probe_type + " DIFFERENTIAL_MEASUREMENT_ERRORS " + differential);
      const bool snp = probe_type == "SNP";
      const int lines_per_probe = snp ? 2 : 1;
      FixtureDir dir;
      std::vector<std::string> args = {
          "--probe-type", probe_type, "--subjects", "300",          "--probes", "8",      "--freq0",
          "0.1",          "--freq1",  "0.2",        "--odds-ratio", "2",        "--seed", "4"};
      if (differential[0] == '1') args.push_back("--differential");
      ASSERT_TRUE(simulate(dir, args));
      ASSERT_EQ(dir.run({"--spec_file", "specification.txt"}).status, 0);
      const std::vector<std::string> before = lines_of(dir.read("results.out"));
      ASSERT_EQ(before.size(), 10u);

      std::vector<int> status;
      const std::vector<std::string> phenotype = lines_of(dir.read("phenotype.dat"));
      for (std::size_t i = 1; i < phenotype.size(); ++i) status.push_back(std::stoi(phenotype[i]));
      std::vector<std::string> cn_lines = lines_of(dir.read("CN.dat"));
      std::vector<std::string> raw_lines = lines_of(dir.read("raw.dat"));
      ASSERT_EQ(cn_lines.size(), 8u);
      ASSERT_EQ(raw_lines.size(), 8u * lines_per_probe);
      const auto line_of = [](const std::vector<std::string>& tokens) {
        std::string line = tokens.empty() ? "" : tokens[0];
        for (std::size_t i = 1; i < tokens.size(); ++i) line += " " + tokens[i];
        return line;
      };
      for (const Edit& edit : edits) {
        const int raw = edit.probe * lines_per_probe;
        std::vector<std::string> calls = tokens_of(cn_lines[edit.probe]);
        std::vector<std::string> lrr = tokens_of(raw_lines[raw]);
        std::vector<std::string> baf =
            snp ? tokens_of(raw_lines[raw + 1]) : std::vector<std::string>{};
        ASSERT_EQ(calls.size(), status.size());
        ProbeEdit e{status, calls, lrr, baf};
        edit.apply(e);
        cn_lines[edit.probe] = line_of(calls);
        raw_lines[raw] = line_of(lrr);
        if (snp) raw_lines[raw + 1] = line_of(baf);
      }
      dir.write("CN.dat", joined(cn_lines));
      dir.write("raw.dat", joined(raw_lines));
      const RunOutput run = dir.run({"--spec_file", "specification.txt"});
      EXPECT_EQ(run.status, 0);
      const std::string results = dir.read("results.out");
      EXPECT_EQ(compare_results(results, read_probe_info(dir.read("CN.info"))), "");
      std::string problem;
      const std::vector<ResultLine> parsed = parse_results(results, problem);
      EXPECT_EQ(problem, "");
      ASSERT_EQ(parsed.size(), 8u);
      const std::vector<std::string> after = lines_of(results);
      for (int p = 0; p < 8; ++p) {
        const auto edit =
            std::find_if(edits.begin(), edits.end(), [p](const Edit& e) { return e.probe == p; });
        if (edit == edits.end()) {
          EXPECT_EQ(after[p + 2], before[p + 2]) << "untouched probe " << p;
        } else {
          EXPECT_EQ(parsed[p].na, edit->na) << edit->what << ": " << after[p + 2];
          if (!parsed[p].na) {
            EXPECT_TRUE(p_value_matches(parsed[p], 1)) << after[p + 2];
          }
        }
      }
    }
}

// The manual (docs/outputs.md) shows an excerpt of the bundled example's results: it must be what the
// program writes for that example.
TEST(SimulatedRun, ReadmeExcerptIsTheExampleOutput) {
  const std::string source = QUILLMARK_SOURCE_DIR;
  FixtureDir dir;
  for (const char* name :
       {"phenotype.dat", "raw.dat", "raw.info", "CN.dat", "CN.info", "specification.txt"}) {
    std::ifstream in(source + "/examples/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    dir.write(name, text.str());
  }
  ASSERT_EQ(dir.run({"--spec_file", "specification.txt"}).status, 0);
  const std::string results = dir.read("results.out");

  std::ifstream readme(source + "/docs/outputs.md");
  std::vector<std::string> excerpt;
  bool in_section = false, in_block = false, after_intro = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Results file";
    if (!in_section) continue;
    if (line.find("bundled example") != std::string::npos) after_intro = true;
    if (line.rfind("```", 0) == 0) {
      if (in_block && after_intro) break;
      in_block = !in_block;
      continue;
    }
    if (in_block && after_intro) excerpt.push_back(line);
  }
  ASSERT_GE(excerpt.size(), 4u);
  for (const std::string& line : excerpt)
    EXPECT_NE(results.find(line + "\n"), std::string::npos) << "not in the results: " << line;
}

// The rows of a results table (RESULT_FILE.tsv), each a column name -> value map.
std::vector<std::map<std::string, std::string>> read_table(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> names = tokens_of(lines[0]);
  for (std::size_t l = 1; l < lines.size(); ++l) {
    const std::vector<std::string> values = tokens_of(lines[l]);
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < names.size() && c < values.size(); ++c) row[names[c]] = values[c];
    rows.push_back(std::move(row));
  }
  return rows;
}

// --newton-finish: the same probes analysed and NA as in a default run, every stated or
// continued fit finished by Newton steps (PATH "newton", counted on standard error), the
// statistics within the last printed digits of the default run's, the same results on one
// and three threads; for every model, the sieve fits (a dependent covariate) included. The
// sieve fits' stated stop lies further from the maximum (up to 0.005 log-likelihood units
// on these sets), so their statistics may move by up to 1.5 %.
TEST(SimulatedRun, NewtonFinishKeepsTheProbesAndMovesOnlyTheLastDigits) {
  struct Row {
    std::string probe_type;
    int model;
    double relative;  // of the statistic, allowed besides 0.01
  };
  for (const Row& row : {Row{"CN", 0, 0.005}, Row{"SNP", 1, 0.005}, Row{"CN", 2, 0.015},
                         Row{"SNP", 2, 0.015}}) {
    const std::string label = row.probe_type + " model " + std::to_string(row.model);
    FixtureDir dir;
    std::vector<std::string> sim = study_args(row.probe_type, 'I', row.model, false, 60 + row.model);
    sim.insert(sim.end(), {"--miscall-rate", "0.01"});
    ASSERT_TRUE(simulate(dir, sim)) << label;
    const std::vector<std::string> base = {"--spec_file", "specification.txt", "--quiet"};
    const auto run = [&](const std::string& out, std::vector<std::string> extra) {
      std::vector<std::string> args = base;
      args.insert(args.end(), {"--out", out});
      args.insert(args.end(), extra.begin(), extra.end());
      return dir.run(args);
    };
    const RunOutput stated = run("stated.out", {"--threads", "1"});
    const RunOutput newton = run("newton.out", {"--threads", "1", "--newton-finish"});
    const RunOutput newton3 = run("newton3.out", {"--threads", "3", "--newton-finish"});
    ASSERT_EQ(stated.status, 0) << label << stated.out;
    ASSERT_EQ(newton.status, 0) << label << newton.out;
    EXPECT_EQ(dir.read("newton3.out"), dir.read("newton.out")) << label;
    EXPECT_EQ(dir.read("newton3.out.tsv"), dir.read("newton.out.tsv")) << label;
    const auto a = read_table(dir.read("stated.out.tsv"));
    const auto b = read_table(dir.read("newton.out.tsv"));
    ASSERT_EQ(a.size(), b.size()) << label;
    int finished = 0;
    for (std::size_t p = 0; p < a.size(); ++p) {
      const std::string name = label + " " + a[p].at("ID");
      ASSERT_EQ(b[p].at("OUTCOME"), a[p].at("OUTCOME")) << name;
      if (a[p].at("OUTCOME") != "OK") continue;
      // A rescue of the stated path is a rescue under the Newton finish too, but for the
      // stated start finished by Newton steps, which is that run's own route.
      const std::string& path = a[p].at("PATH");
      if (path == "safeguarded" || path == "robust-start") {
        EXPECT_TRUE(b[p].at("PATH") == "safeguarded" || b[p].at("PATH") == "robust-start")
            << name << " " << b[p].at("PATH");
      } else {
        EXPECT_EQ(b[p].at("PATH"), "newton") << name << " " << path;
        ++finished;
      }
      const double x = std::stod(a[p].at("CHISQ"));
      const double y = std::stod(b[p].at("CHISQ"));
      EXPECT_NEAR(y, x, 0.01 + row.relative * x) << name;
      EXPECT_GE(std::stod(b[p].at("LOGLIK")), std::stod(a[p].at("LOGLIK")) - 1e-6) << name;
    }
    EXPECT_GT(finished, 0) << label;
    EXPECT_NE(newton.err.find(std::to_string(finished) + " finished by Newton"), std::string::npos)
        << label << newton.err;
    EXPECT_EQ(stated.err.find("finished by Newton"), std::string::npos) << label;
  }
}

}  // namespace

namespace {

// A rare CNV (one copy 5 %, zero copies 2 %) analysed with a dependent covariate and two
// measurement groups: the stated sieve iteration, which starts every class at a third in
// every stratum, fails from both starts on nearly every probe, and the guarded iteration
// of the last attempt starts the class probabilities at the strata's shares of the called
// classes. With that start it reports all but a few probes (with a third in every class it
// left 11 of these 60 NA), each a rescue of the stated path.
TEST(SimulatedRun, GuardedSieveFromTheCallsReportsRareCnvProbes) {
  FixtureDir dir;
  ASSERT_TRUE(simulate(dir, {"--probe-type", "CN", "--subjects", "2000", "--probes", "60",
                             "--null-fraction", "0.5", "--odds-ratio", "1.5", "--freq0", "0.02",
                             "--freq1", "0.05", "--seed", "4242", "--dependent-covariate",
                             "--differential"}));
  const RunOutput run = dir.run({"--spec_file", "specification.txt", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out;
  int na = 0;
  for (const auto& row : read_table(dir.read("results.out.tsv"))) {
    if (row.at("OUTCOME") != "OK") {
      ++na;
      continue;
    }
    const std::string& path = row.at("PATH");
    EXPECT_TRUE(path == "robust-start" || path == "newton-retry" || path == "safeguarded")
        << row.at("ID") << " " << path;
  }
  EXPECT_LE(na, 4);
}

}  // namespace

}  // namespace quillmark
