// Tests of the data simulator: the library's model (frequencies, effects,
// intensities, calls), the files it writes, and the command-line program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulate.h"

namespace quillmark {

namespace fs = std::filesystem;

namespace {

// Reads a text file into one string per line with the newline stripped. A file that cannot be
// opened yields an empty vector, which the size assertions of the tests then catch.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits a line on any run of whitespace, so the column counts below hold whether values are
// separated by spaces or by tabs.
std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// Reads a whole file as raw bytes, so comparisons of two written sets are byte for byte, line
// endings included. A missing file gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory under the system's temporary directory, removed afterwards.
struct TempDir {
  fs::path path;
  // The tag and the process id keep apart the directories of different tests and of test binaries
  // running at the same time. Any leftover from an earlier run with the same name is removed
  // first, so each test starts empty.
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() /
           ("quillmark_sim_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
  }
  // Removes the directory and everything written into it when the test ends, whether or not an
  // assertion failed.
  ~TempDir() { fs::remove_all(path); }
};

// Class counts [status][k] of the called copy numbers of a probe.
struct Counts {
  // Indexed [status][copy number], with status 1 for cases and 0 for controls as log_or_vs_two
  // reads them. The counts are doubles so the ratios below need no casts.
  double n[2][3] = {};
};
Counts called_counts(const SimProbe& p, const SimSubjects& subjects) {
  Counts c;
  for (std::size_t i = 0; i < p.called_cn.size(); ++i) c.n[subjects.status[i]][p.called_cn[i]] += 1;
  return c;
}

// Log odds ratio of k copies against 2 copies, cases against controls, from a 2x2 table.
double log_or_vs_two(const Counts& c, int k) {
  // Divides the case odds of k copies against two by the control odds. For example, cases 100 and
  // 400 with controls 200 and 2000 give 0.25 / 0.1 = 2.5, a log of about 0.92. Every cell used
  // must be non-zero, which the large subject counts of the tests provide.
  return std::log((c.n[1][k] / c.n[1][2]) / (c.n[0][k] / c.n[0][2]));
}

}  // namespace

// Two calls with equal settings must agree field by field. The probe index selects the probe's own
// draws.
TEST(SimulatorModel, SameSeedSameDataOtherSeedOtherData) {
  SimSettings s;
  s.num_subjects = 300;
  s.num_numeric_covariates = 1;
  s.miscall_rate = 0.05;
  const SimSubjects a = make_subjects(s);
  const SimSubjects b = make_subjects(s);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.covariates, b.covariates);
  const SimProbe p = make_probe(s, a, 7);
  const SimProbe q = make_probe(s, b, 7);
  EXPECT_EQ(p.true_k, q.true_k);
  EXPECT_EQ(p.true_l, q.true_l);
  EXPECT_EQ(p.called_cn, q.called_cn);
  EXPECT_EQ(p.r, q.r);
  EXPECT_EQ(p.b, q.b);
  EXPECT_EQ(p.pfb, q.pfb);

  // Reused storage gives the same probe; another index or seed gives other data.
  SimProbe reused = make_probe(s, a, 3);
  // fill_probe writes into a probe still holding the data of index 3. Matching p shows that it
  // replaces every compared vector rather than appending to it or leaving old values behind.
  fill_probe(reused, s, a, 7);
  EXPECT_EQ(reused.r, p.r);
  EXPECT_EQ(reused.called_cn, p.called_cn);
  // A different probe index must already change the intensities, and a new seed must change both
  // the subjects and a probe built on the same subjects.
  EXPECT_NE(make_probe(s, a, 8).r, p.r);
  SimSettings other = s;
  other.seed = 2;
  EXPECT_NE(make_subjects(other).covariates, a.covariates);
  EXPECT_NE(make_probe(other, a, 7).r, p.r);
}

TEST(SimulatorModel, StatusCountNullPatternNamesAndPositions) {
  SimSettings s;
  s.num_subjects = 101;
  s.case_fraction = 0.3;
  s.num_probes = 50;
  s.null_fraction = 0.7;
  const SimSubjects subjects = make_subjects(s);
  EXPECT_EQ(std::count(subjects.status.begin(), subjects.status.end(), 1), 30);  // round(30.3)
  // A set num_cases overrides case_fraction: 44 of the 101 subjects become cases, where the
  // fraction alone gave 30.
  s.num_cases = 44;
  const SimSubjects fixed = make_subjects(s);
  EXPECT_EQ(std::count(fixed.status.begin(), fixed.status.end(), 1), 44);

  int associated = 0;
  SimProbe previous;
  // Probes must come out ordered by chromosome and then by strictly increasing position, with no
  // chromosome above 22. Each probe's log odds ratio is exactly log(odds_ratio) when associated
  // and exactly zero when null.
  for (int i = 0; i < s.num_probes; ++i) {
    const SimProbe p = make_probe(s, subjects, i);
    associated += p.associated ? 1 : 0;
    EXPECT_EQ(p.log_or, p.associated ? std::log(s.odds_ratio) : 0.0);
    if (i > 0) {
      EXPECT_TRUE(p.chr > previous.chr || (p.chr == previous.chr && p.pos > previous.pos)) << p.name;
      EXPECT_LE(p.chr, 22);
    }
    previous = p;
  }
  // 50 probes with a null fraction of 0.7 leave 50 × 0.3 = 15 associated probes, an exact count
  // rather than a random one.
  EXPECT_EQ(associated, 15);
  // Names number probes from one with six digits, so index 0 is rs000001 for the default probe
  // type and index 41 is cnv_000042 once the type is CN.
  EXPECT_EQ(make_probe(s, subjects, 0).name, "rs000001");
  s.probe_type = "CN";
  EXPECT_EQ(make_probe(s, subjects, 41).name, "cnv_000042");
}

// Twenty thousand subjects keep the sampling error inside the fixed tolerances.
TEST(SimulatorModel, FrequenciesAndLogOddsRatioRecoveredFromCalls) {
  SimSettings s;
  s.probe_type = "CN";
  s.num_subjects = 20000;
  s.null_fraction = 0.5;  // probe 0 null, probe 1 associated
  s.odds_ratio = 2.5;
  s.freq0 = 0.05;
  s.freq1 = 0.20;
  const SimSubjects subjects = make_subjects(s);

  // Probe 0 is null. Its control call frequencies must therefore match freq0 and freq1, and its
  // case-control log odds ratio must be near zero.
  const Counts null_probe = called_counts(make_probe(s, subjects, 0), subjects);
  const double controls = null_probe.n[0][0] + null_probe.n[0][1] + null_probe.n[0][2];
  EXPECT_NEAR(null_probe.n[0][0] / controls, 0.05, 0.01);
  EXPECT_NEAR(null_probe.n[0][1] / controls, 0.20, 0.02);
  EXPECT_NEAR(log_or_vs_two(null_probe, 1), 0.0, 0.15);

  // Cases follow the frequencies tilted by exp(log_or * k): the ratio against
  // two copies moves by -log_or per missing copy.
  const SimProbe p = make_probe(s, subjects, 1);
  ASSERT_TRUE(p.associated);
  const Counts c = called_counts(p, subjects);
  // With an odds ratio of 2.5 the log is about 0.916, so one copy against two should give about
  // −0.916 and zero copies about −1.833. The zero-copy tolerance is doubled because that class
  // holds only about 5 % of the subjects.
  EXPECT_NEAR(log_or_vs_two(c, 1), -std::log(2.5), 0.15);
  EXPECT_NEAR(log_or_vs_two(c, 0), -2.0 * std::log(2.5), 0.3);
}

// With odds_ratio 1 the copy number carries no effect, and odds_ratio_L 2 acts on the B allele
// count alone. Only subjects with two true copies are tallied; their genotypes AA, AB and BB are
// true_l 0, 1 and 2.
TEST(SimulatorModel, AlleleEffectAndBAlleleFrequencyOfSnpProbes) {
  SimSettings s;
  s.num_subjects = 20000;
  s.null_fraction = 0.0;
  s.odds_ratio = 1.0;
  s.odds_ratio_L = 2.0;
  const SimSubjects subjects = make_subjects(s);
  const SimProbe p = make_probe(s, subjects, 0);
  double n[2][3] = {};  // two-copy genotypes AA, AB, BB by status
  double b_alleles = 0, alleles = 0;
  for (std::size_t i = 0; i < p.true_k.size(); ++i) {
    if (p.true_k[i] != 2) continue;
    n[subjects.status[i]][p.true_l[i]] += 1;
    // The B allele frequency is measured on controls only, two alleles per subject, because the
    // allele effect shifts the genotypes of cases away from pfb.
    if (subjects.status[i] == 0) {
      b_alleles += p.true_l[i];
      alleles += 2;
    }
  }
  EXPECT_NEAR(b_alleles / alleles, p.pfb, 0.02);
  // eta(2, 0) - eta(2, 1) = 2 log_or_L.
  EXPECT_NEAR(std::log((n[1][0] / n[1][1]) / (n[0][0] / n[0][1])), 2.0 * std::log(2.0), 0.2);
  EXPECT_NEAR(std::log((n[1][2] / n[1][1]) / (n[0][2] / n[0][1])), -2.0 * std::log(2.0), 0.2);
}

// Numeric covariates come first, named cov1 and cov2. They are followed by one categorical
// covariate named cat, whose levels are stored as the numbers 1 to categorical_levels.
TEST(SimulatorModel, CovariatesAndDependentFrequencies) {
  SimSettings s;
  s.num_subjects = 20000;
  s.num_numeric_covariates = 2;
  s.categorical_levels = 3;
  s.covariate_log_or = 0.5;
  const SimSubjects subjects = make_subjects(s);
  ASSERT_EQ(subjects.covariate_names, (std::vector<std::string>{"cov1", "cov2", "cat"}));
  double sum[2] = {}, count[2] = {}, level3[2] = {}, level1[2] = {};
  for (std::size_t i = 0; i < subjects.status.size(); ++i) {
    const int y = subjects.status[i];
    // Column 1 is cov2. The test expects its control mean near 0 and its case mean shifted by
    // covariate_log_or, 0.5.
    sum[y] += subjects.covariates[i][1];
    count[y] += 1;
    level3[y] += subjects.covariates[i][2] == 3.0;
    level1[y] += subjects.covariates[i][2] == 1.0;
  }
  EXPECT_NEAR(sum[0] / count[0], 0.0, 0.05);
  EXPECT_NEAR(sum[1] / count[1], 0.5, 0.05);
  // Level 3 against level 1 should give a log odds ratio of 1.0, twice covariate_log_or, so the
  // effect adds 0.5 for each level step.
  EXPECT_NEAR(std::log((level3[1] / level1[1]) / (level3[0] / level1[0])), 1.0, 0.15);

  SimSettings d;
  d.probe_type = "CN";
  d.num_subjects = 20000;
  // The dependent covariate is the only covariate here and is named dep. null_fraction 1 keeps
  // case status out of the copy-number frequencies, so any change across levels comes from the
  // covariate alone.
  d.dependent_covariate = true;
  d.dependent_levels = 3;
  d.freq1 = 0.2;
  d.null_fraction = 1.0;
  const SimSubjects dep = make_subjects(d);
  ASSERT_EQ(dep.covariate_names, std::vector<std::string>{"dep"});
  const SimProbe p = make_probe(d, dep, 0);
  double ones[3] = {}, all[3] = {};
  for (std::size_t i = 0; i < p.true_k.size(); ++i) {
    const int z = dep.dependent_value[i];
    // The phenotype value is the level number itself, from 0 to dependent_levels − 1.
    ASSERT_EQ(dep.covariates[i][0], z);
    ones[z] += p.true_k[i] == 1;
    all[z] += 1;
  }
  // The one-copy frequency scales with the level: freq1 0.2 times 0.5, 1.0 and 1.5 gives 0.1, 0.2
  // and 0.3 for levels 0, 1 and 2.
  EXPECT_NEAR(ones[0] / all[0], 0.2 * 0.5, 0.02);
  EXPECT_NEAR(ones[1] / all[1], 0.2 * 1.0, 0.02);
  EXPECT_NEAR(ones[2] / all[2], 0.2 * 1.5, 0.02);
}

TEST(SimulatorModel, IntensitiesClippedRoundedAndPlausible) {
  // Runs once with the same error model in both groups, and once with differential errors that
  // alter only the case intensities.
  for (const bool differential : {false, true}) {
    SimSettings s;
    s.num_subjects = 20000;
    s.freq0 = 0.05;
    s.differential = differential;
    const SimSubjects subjects = make_subjects(s);
    const SimProbe p = make_probe(s, subjects, 0);
    int at_zero = 0, at_one = 0;
    double sum[2][3] = {}, sq[2][3] = {}, n[2][3] = {};
    for (std::size_t i = 0; i < p.r.size(); ++i) {
      ASSERT_GE(p.b[i], 0.0);
      ASSERT_LE(p.b[i], 1.0);
      // Counts B values lying exactly on a bound. freq0 0.05 keeps the zero-copy class populated
      // for the means below.
      at_zero += p.b[i] == 0.0;
      at_one += p.b[i] == 1.0;
      // Log R ratios must be rounded to four decimals: scaling by 1e4, rounding and scaling back
      // must return the stored value exactly.
      ASSERT_EQ(p.r[i], std::nearbyint(p.r[i] * 1e4) / 1e4);
      const int y = subjects.status[i], k = p.true_k[i];
      sum[y][k] += p.r[i];
      sq[y][k] += p.r[i] * p.r[i];
      n[y][k] += 1;
    }
    EXPECT_GT(at_zero, 100);  // homozygous classes lose half their mass to the bound
    EXPECT_GT(at_one, 100);
    for (int y = 0; y < 2; ++y) {
      double mean[3], sd[3];
      for (int k = 0; k < 3; ++k) {
        mean[k] = sum[y][k] / n[y][k];
        // Population standard deviation from the running sums, sqrt(E[r²] − mean²), taken per
        // status and true class.
        sd[k] = std::sqrt(sq[y][k] / n[y][k] - mean[k] * mean[k]);
      }
      // The plausibility limits of the program's cluster checks.
      EXPECT_LT(mean[0], -1.3);
      EXPECT_LT(sd[1], 0.4);
      EXPECT_LT(sd[2], 0.4);
      EXPECT_GE(mean[2] - sd[2], mean[1] + sd[1]);
      // Differential errors move the case one-copy mean from −0.5 to −0.44 and widen the case
      // two-copy spread by 15 %, from 0.15 to 0.1725. Controls keep the plain values in both runs.
      EXPECT_NEAR(mean[1], y == 1 && differential ? -0.44 : -0.5, 0.02);
      EXPECT_NEAR(sd[2], y == 1 && differential ? 0.15 * 1.15 : 0.15, 0.01);
    }
  }
}

// A random miscall only moves a call to a neighbouring class within 0 to 2. The share of wrong
// calls must match the set rate within 0.01, and a rate of 0 must leave the calls essentially
// true.
TEST(SimulatorModel, MiscallRateHonouredWithNeighbouringValues) {
  for (const double rate : {0.0, 0.1}) {
    SimSettings s;
    s.probe_type = "CN";
    s.num_subjects = 20000;
    s.miscall_rate = rate;
    const SimSubjects subjects = make_subjects(s);
    const SimProbe p = make_probe(s, subjects, 0);
    int wrong = 0;
    for (std::size_t i = 0; i < p.called_cn.size(); ++i) {
      ASSERT_GE(p.called_cn[i], 0);
      ASSERT_LE(p.called_cn[i], 2);
      ASSERT_LE(std::abs(p.called_cn[i] - p.true_k[i]), 1);
      wrong += p.called_cn[i] != p.true_k[i];
    }
    EXPECT_NEAR(wrong / 20000.0, rate, 0.01);
  }
}

// The caller profile: missed carriers (k < 2 called 2) and false deletions (k = 2 called 1)
// at the set rates, with every other call left true when the random miscall is off.
TEST(SimulatorModel, CallerProfileRatesHonoured) {
  struct Case {
    double missed, false_call;
  };
  // Each case sets one or both profile rates. Frequencies adding to 0.25, pooled over three
  // probes, give enough carriers and two-copy subjects for a tight bound.
  for (const Case c : {Case{0.3, 0.0}, Case{0.0, 0.02}, Case{0.25, 0.05}}) {
    SCOPED_TRACE(std::to_string(c.missed) + " " + std::to_string(c.false_call));
    SimSettings s;
    s.num_subjects = 20000;
    s.freq0 = 0.05;
    s.freq1 = 0.2;
    s.missed_carrier_rate = c.missed;
    s.false_call_rate = c.false_call;
    const SimSubjects subjects = make_subjects(s);
    double carriers = 0, missed = 0, twos = 0, false_calls = 0;
    for (int probe = 0; probe < 3; ++probe) {
      const SimProbe p = make_probe(s, subjects, probe);
      for (std::size_t i = 0; i < p.true_k.size(); ++i) {
        const int k = p.true_k[i], called = p.called_cn[i];
        if (k < 2) {
          carriers += 1;
          missed += called == 2;
          ASSERT_TRUE(called == k || called == 2);
        } else {
          twos += 1;
          false_calls += called == 1;
          ASSERT_TRUE(called == 2 || called == 1);
        }
      }
    }
    // Within four binomial standard deviations.
    EXPECT_NEAR(missed / carriers, c.missed, 4.0 * std::sqrt(c.missed * (1 - c.missed) / carriers) + 1e-12);
    EXPECT_NEAR(false_calls / twos, c.false_call,
                4.0 * std::sqrt(c.false_call * (1 - c.false_call) / twos) + 1e-12);
  }
}

// The profile ignores the intensities: among subjects of one true class, those called
// wrongly and those called rightly have the same intensity means.
TEST(SimulatorModel, CallerProfileIndependentOfIntensity) {
  SimSettings s;
  s.num_subjects = 20000;
  s.freq0 = 0.05;
  s.freq1 = 0.2;
  s.missed_carrier_rate = 0.3;
  s.false_call_rate = 0.1;
  const SimSubjects subjects = make_subjects(s);
  // [true k][called right or wrong]: count, sum and sum of squares of R, sum of B.
  double n[3][2] = {}, sum_r[3][2] = {}, sumsq_r[3][2] = {}, sum_b[3][2] = {};
  for (int probe = 0; probe < 2; ++probe) {
    const SimProbe p = make_probe(s, subjects, probe);
    for (std::size_t i = 0; i < p.true_k.size(); ++i) {
      const int k = p.true_k[i], wrong = p.called_cn[i] != k ? 1 : 0;
      n[k][wrong] += 1;
      sum_r[k][wrong] += p.r[i];
      sumsq_r[k][wrong] += p.r[i] * p.r[i];
      // |B − 0.5| is the distance from the heterozygous midpoint. Both homozygous groups count
      // alike, so the comparison does not depend on which allele a subject carries.
      sum_b[k][wrong] += std::fabs(p.b[i] - 0.5);
    }
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    // Each true class needs at least 100 wrong calls before its means can be compared. For k = 2
    // these are the false deletions; for k < 2 they are the missed carriers.
    ASSERT_GT(n[k][1], 100);
    double mean[2], var[2];
    for (int w = 0; w < 2; ++w) {
      mean[w] = sum_r[k][w] / n[k][w];
      var[w] = sumsq_r[k][w] / n[k][w] - mean[w] * mean[w];
    }
    // Standard error of the difference of two independent means. A gap of more than four of them
    // would mean the profile had picked subjects by their intensity.
    const double se = std::sqrt(var[0] / n[k][0] + var[1] / n[k][1]);
    EXPECT_NEAR(mean[1], mean[0], 4.0 * se);
    // |B - 0.5| is at most 0.5: its means differ by far less than 0.05 when unrelated.
    EXPECT_NEAR(sum_b[k][1] / n[k][1], sum_b[k][0] / n[k][0], 0.03);
  }
}

// --missed-nearest: the missed carriers are exactly those whose log R ratio lies in the upper
// tail of their class nearest two copies, at the set rate; the intensities are those of the
// random profile.
TEST(SimulatorModel, NearestMissedCarriersAreTheUpperTail) {
  // The two settings differ only in missed_nearest, so comparing their probes isolates how the
  // missed carriers are chosen.
  SimSettings s;
  s.num_subjects = 20000;
  s.freq0 = 0.05;
  s.freq1 = 0.2;
  s.missed_carrier_rate = 0.3;
  SimSettings nearest = s;
  nearest.missed_nearest = true;
  const SimSubjects subjects = make_subjects(s);
  const SimProbe random = make_probe(s, subjects, 0);
  const SimProbe p = make_probe(nearest, subjects, 0);
  // The choice of missed carriers changes calls only: the log R ratios equal those of the random
  // profile.
  EXPECT_EQ(p.r, random.r);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    double lowest_missed = 1e9, highest_kept = -1e9, carriers = 0, missed = 0;
    for (std::size_t i = 0; i < p.true_k.size(); ++i) {
      if (p.true_k[i] != k) continue;
      carriers += 1;
      if (p.called_cn[i] == 2) {
        missed += 1;
        lowest_missed = std::min(lowest_missed, p.r[i]);
      } else {
        ASSERT_EQ(p.called_cn[i], k);
        highest_kept = std::max(highest_kept, p.r[i]);
      }
    }
    // No kept carrier may have a higher log R ratio than any missed one, so within a class the
    // missed carriers are exactly its top values.
    EXPECT_LE(highest_kept, lowest_missed);
    EXPECT_NEAR(missed / carriers, 0.3, 4.0 * std::sqrt(0.3 * 0.7 / carriers));
  }
}

// The profile draws from a stream of its own: the classes, the intensities and the random
// miscalls of a probe are those made without it, and a call differs only where the
// profile struck a subject that the random miscall left alone.
TEST(SimulatorModel, CallerProfileLeavesTheRestOfTheProbe) {
  // Plain and profiled settings differ only in the two profile rates. The random miscall rate of
  // 0.1 is kept in both, so the way the profile and the random miscall combine is checked.
  SimSettings plain;
  plain.num_subjects = 3000;
  plain.miscall_rate = 0.1;
  plain.freq1 = 0.2;
  SimSettings profiled = plain;
  profiled.missed_carrier_rate = 0.4;
  profiled.false_call_rate = 0.1;
  const SimSubjects subjects = make_subjects(plain);
  int changed = 0;
  for (int probe = 0; probe < 3; ++probe) {
    const SimProbe a = make_probe(plain, subjects, probe);
    const SimProbe b = make_probe(profiled, subjects, probe);
    EXPECT_EQ(a.true_k, b.true_k);
    EXPECT_EQ(a.true_l, b.true_l);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(a.pfb, b.pfb);
    EXPECT_EQ(a.pos, b.pos);
    for (std::size_t i = 0; i < a.true_k.size(); ++i) {
      const int k = a.true_k[i];
      if (a.called_cn[i] != k) {
        ASSERT_EQ(b.called_cn[i], a.called_cn[i]) << i;  // the random miscall stands
      } else if (b.called_cn[i] != k) {
        ASSERT_EQ(b.called_cn[i], k < 2 ? 2 : 1) << i;
        ++changed;
      }
    }
  }
  // The changed count must be well above zero, so the comparison cannot pass with a profile that
  // did nothing; over 9000 subject-probes the threshold is modest.
  EXPECT_GT(changed, 300);
}

// Frequent CNVs: a one-copy frequency of 0.2 with 2 to 5 % zero copies, with or without
// the dependent covariate.
TEST(SimulatorModel, FrequentCnvsAccepted) {
  // An empty message means the settings are accepted. With three dependent levels the top level
  // raises the one-copy frequency to 0.2 × 1.5 = 0.3, and both zero-copy frequencies must still
  // pass.
  for (const double freq0 : {0.02, 0.05})
    for (const bool dependent : {false, true}) {
      SimSettings s;
      s.freq0 = freq0;
      s.freq1 = 0.2;
      s.dependent_covariate = dependent;
      s.dependent_levels = 3;
      EXPECT_EQ(validate_settings(s), "") << freq0 << " " << dependent;
    }
}

TEST(SimulatorModel, InvalidSettingsAreNamed) {
  // Captureless lambdas convert to the plain function pointer, so each case pairs a label with one
  // change to otherwise default settings.
  struct Case {
    const char* what;
    void (*change)(SimSettings&);
  };
  const Case cases[] = {
      {"probe type", [](SimSettings& s) { s.probe_type = "XY"; }},
      {"array type", [](SimSettings& s) { s.array_type = 'T'; }},
      {"case", [](SimSettings& s) { s.case_fraction = 1.0; }},
      {"L needs SNP", [](SimSettings& s) { s.probe_type = "CN"; s.odds_ratio_L = 2.0; }},
      {"dependent alone", [](SimSettings& s) { s.dependent_covariate = true; s.num_numeric_covariates = 1; }},
      {"frequencies", [](SimSettings& s) { s.freq0 = 0.5; s.freq1 = 0.5; }},
      {"levels", [](SimSettings& s) { s.categorical_levels = 1; }},
      {"odds ratio", [](SimSettings& s) { s.odds_ratio = 0.0; }},
      {"missed-carrier rate", [](SimSettings& s) { s.missed_carrier_rate = 1.5; }},
      {"false-call rate", [](SimSettings& s) { s.false_call_rate = -0.1; }},
  };
  // The defaults must validate, so each failure below comes from its single change alone.
  EXPECT_EQ(validate_settings(SimSettings{}), "");
  for (const auto& c : cases) {
    SimSettings s;
    c.change(s);
    EXPECT_NE(validate_settings(s), "") << c.what;
    // The writer must reject the same settings by throwing std::invalid_argument.
    EXPECT_THROW(write_input_set(s, "unused"), std::invalid_argument) << c.what;
  }
}

TEST(SimulatorFiles, ShapesOfEveryFile) {
  // Each case gives the probe type, the covariate setup, the expected phenotype header and lines
  // that must appear verbatim in specification.txt.
  struct Case {
    std::string probe_type;
    int covariates;
    int levels;
    bool dependent;
    std::string header;
    std::vector<std::string> spec_lines;
  };
  const Case cases[] = {
      {"CN", 0, 0, false, "status", {"PROBE_TYPE = CN", "EFFECT = K", "DIFFERENTIAL_MEASUREMENT_ERRORS = 0"}},
      {"SNP", 2, 3, false, "status cov1 cov2 cat",
       {"PROBE_TYPE = SNP", "CATEGORICAL = cat", "EFFECT = K cov1 cov2 cat", "ARRAY_TYPE = I"}},
      {"SNP", 0, 0, true, "status dep", {"DEPENDENT = dep", "EFFECT = K dep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    TempDir dir("shapes");
    SimSettings s;
    s.probe_type = c.probe_type;
    s.num_subjects = 37;
    s.num_probes = 9;
    s.num_numeric_covariates = c.covariates;
    s.categorical_levels = c.levels;
    s.dependent_covariate = c.dependent;
    write_input_set(s, dir.path.string());
    const bool snp = c.probe_type == "SNP";
    // One column for status, one per numeric covariate, one for the categorical covariate when it
    // has levels, and one for the dependent covariate. For the second case that is 1 + 2 + 1 + 0 =
    // 4.
    const std::size_t columns = 1 + static_cast<std::size_t>(c.covariates + (c.levels > 0) + c.dependent);

    const auto pheno = read_lines(dir.path / "phenotype.dat");
    // A header plus one line per subject: 1 + 37.
    ASSERT_EQ(pheno.size(), 38u);
    EXPECT_EQ(pheno[0], c.header);
    for (std::size_t i = 1; i < pheno.size(); ++i) {
      const auto t = tokens(pheno[i]);
      ASSERT_EQ(t.size(), columns);
      EXPECT_TRUE(t[0] == "0" || t[0] == "1");
    }

    const auto raw = read_lines(dir.path / "raw.dat");
    const auto raw_info = read_lines(dir.path / "raw.info");
    const auto cn = read_lines(dir.path / "CN.dat");
    const auto cn_info = read_lines(dir.path / "CN.info");
    // SNP probes take two rows in raw.dat, log R ratio then B allele frequency, and CN probes take
    // one. raw.info has a row per raw.dat row; CN.dat and CN.info have one row per probe.
    ASSERT_EQ(raw.size(), snp ? 18u : 9u);
    ASSERT_EQ(raw_info.size(), raw.size());
    ASSERT_EQ(cn.size(), 9u);
    ASSERT_EQ(cn_info.size(), 9u);
    for (const auto& line : raw) EXPECT_EQ(tokens(line).size(), 37u);
    for (const auto& line : cn) EXPECT_EQ(tokens(line).size(), 37u);
    for (std::size_t p = 0; p < 9; ++p) {
      const auto info = tokens(cn_info[p]);
      ASSERT_EQ(info.size(), 4u);
      // Maps probe p to its first raw.dat row. Every raw row of a probe must carry the probe's
      // CN.info name, and the second row of a SNP probe holds B values within 0 to 1.
      const std::size_t row = snp ? 2 * p : p;
      EXPECT_EQ(tokens(raw_info[row])[0], info[0]);
      if (snp) {
        EXPECT_EQ(tokens(raw_info[row + 1])[0], info[0]);
        for (const auto& v : tokens(raw[row + 1])) {
          EXPECT_GE(std::stod(v), 0.0);
          EXPECT_LE(std::stod(v), 1.0);
        }
      }
    }

    auto truth = read_lines(dir.path / "truth.txt");
    // Lines starting with '#' are comments and are dropped before counting. What remains is a
    // header and one row per probe in CN.info order, with the null or associated label in the
    // seventh column.
    truth.erase(std::remove_if(truth.begin(), truth.end(), [](const std::string& l) { return l[0] == '#'; }),
                truth.end());
    ASSERT_EQ(truth.size(), 10u);
    const std::size_t truth_columns = snp ? 26u : 14u;
    EXPECT_EQ(tokens(truth[0]).size(), truth_columns);
    for (std::size_t p = 1; p < truth.size(); ++p) {
      const auto t = tokens(truth[p]);
      ASSERT_EQ(t.size(), truth_columns);
      EXPECT_EQ(t[0], tokens(cn_info[p - 1])[0]);
      EXPECT_TRUE(t[6] == "null" || t[6] == "associated");
    }

    const auto spec = read_lines(dir.path / "specification.txt");
    // The phenotype file reference must be the first line; the other expected lines may appear
    // anywhere.
    EXPECT_EQ(spec[0], "PHENOTYPE_FILE = phenotype.dat");
    for (const auto& expected : c.spec_lines)
      EXPECT_NE(std::find(spec.begin(), spec.end(), expected), spec.end()) << expected;
  }
}

// Two writes with the same settings must be byte-identical in every file. The files must also hold
// exactly what make_probe returns for the same subjects.
TEST(SimulatorFiles, FilesHoldTheLibrarysProbesAndRepeatExactly) {
  TempDir first("repeat_a"), second("repeat_b");
  SimSettings s;
  s.num_subjects = 25;
  s.num_probes = 4;
  s.miscall_rate = 0.2;
  s.differential = true;
  s.write_true_classes = true;
  write_input_set(s, first.path.string());
  write_input_set(s, second.path.string());
  for (const char* name : {"phenotype.dat", "raw.dat", "raw.info", "CN.dat", "CN.info", "truth.txt",
                           "specification.txt", "true_classes.dat"})
    EXPECT_EQ(slurp(first.path / name), slurp(second.path / name)) << name;

  const SimSubjects subjects = make_subjects(s);
  const auto raw = read_lines(first.path / "raw.dat");
  const auto cn = read_lines(first.path / "CN.dat");
  const auto true_classes = read_lines(first.path / "true_classes.dat");
  ASSERT_EQ(true_classes.size(), 4u);
  for (int p = 0; p < 4; ++p) {
    const SimProbe probe = make_probe(s, subjects, p);
    // The default probe type writes two raw.dat rows per probe: R at row 2p and B at row 2p + 1.
    const auto r = tokens(raw[static_cast<std::size_t>(2 * p)]);
    const auto b = tokens(raw[static_cast<std::size_t>(2 * p + 1)]);
    const auto calls = tokens(cn[static_cast<std::size_t>(p)]);
    const auto classes = tokens(true_classes[static_cast<std::size_t>(p)]);
    ASSERT_EQ(classes.size(), 25u);
    for (std::size_t i = 0; i < 25; ++i) {
      // Exact equality after std::stod requires the written text to parse back to the very double
      // the library holds.
      EXPECT_EQ(std::stod(r[i]), probe.r[i]);
      EXPECT_EQ(std::stod(b[i]), probe.b[i]);
      EXPECT_EQ(std::stoi(calls[i]), probe.called_cn[i]);
      // A true class is written as its copy number followed by its B allele count, for example
      // "21" for two copies with one B allele.
      EXPECT_EQ(classes[i], std::to_string(probe.true_k[i]) + std::to_string(probe.true_l[i]));
    }
  }
}

#ifdef QUILLMARK_SIM_BIN
namespace {

// The program's exit code, or −1 when it did not exit normally, together with its captured
// standard output and error.
struct RunResult {
  int status;
  std::string out, err;
};

// Runs the program through the shell, with output and error redirected to files in scratch and
// input from /dev/null so it cannot wait on the terminal. Each call overwrites the same capture
// files.
RunResult run_sim(const std::string& args, const fs::path& scratch) {
  fs::create_directories(scratch);
  const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  const std::string command = std::string(QUILLMARK_SIM_BIN) + " " + args + " >" + out.string() + " 2>" +
                              err.string() + " </dev/null";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status. WIFEXITED and WEXITSTATUS decode it, and a run ended any
  // other way reports −1.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace

// Help must go to standard output with exit status 0, and each option name must appear somewhere
// in it.
TEST(SimulatorProgram, HelpNamesEveryOption) {
  TempDir dir("help");
  const RunResult r = run_sim("--help", dir.path);
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--out", "--probe-type", "--array-type", "--subjects", "--cases", "--case-fraction", "--probes",
        "--null-fraction", "--odds-ratio", "--odds-ratio-L", "--effect-L", "--differential", "--miscall-rate",
        "--missed-carrier-rate", "--false-call-rate",
        "--numeric-covariates", "--categorical-levels", "--covariate-log-or", "--dependent-covariate",
        "--dependent-levels", "--freq0", "--freq1", "--pfb-min", "--pfb-max", "--decimals", "--seed"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Every bad invocation must exit with status 1, and its standard error must start with "Error: ".
TEST(SimulatorProgram, BadOptionsStopWithAnError) {
  TempDir dir("bad");
  const std::string out = " --out " + (dir.path / "set").string();
  const char* cases[] = {
      "--probes 3",  // no --out
      "--bogus",
      "--subjects",
      "--subjects twelve",
      "--subjects 12x",
      "--probe-type XY",
      "--array-type T",
      "--case-fraction 1.5",
      "--probe-type CN --odds-ratio-L 2",
      "--dependent-covariate --numeric-covariates 1",
      "--differential=1",
      "--missed-carrier-rate 1.2",
      "--false-call-rate x",
  };
  for (const char* args : cases) {
    // The output directory is appended to every case except "--probes 3", which checks that a
    // missing --out is itself an error.
    const RunResult r = run_sim(std::string(args) + (std::string(args) == "--probes 3" ? "" : out), dir.path);
    EXPECT_EQ(r.status, 1) << args;
    // rfind from position 0 matches only when the text starts with the prefix.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << args << ": " << r.err;
  }
  // None of the failed runs may have written raw.dat into the set directory.
  EXPECT_FALSE(fs::exists(dir.path / "set" / "raw.dat"));

  // An output directory that cannot be made is reported the same way.
  std::ofstream(dir.path / "plain_file") << "x";
  // A plain file in the path makes the directory impossible to create. This must fail with the
  // same status and message prefix.
  const RunResult r = run_sim("--probes 2 --out " + (dir.path / "plain_file" / "set").string(), dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

// The program and write_input_set, given the same settings, must produce byte-identical files, so
// each flag must set the matching settings field.
TEST(SimulatorProgram, WritesTheSameSetAsTheLibrary) {
  TempDir dir("program");
  const RunResult r = run_sim("--out " + (dir.path / "cli").string() +
                                  " --probe-type CN --subjects 40 --cases 15 --probes 6 --null-fraction 0.5"
                                  " --odds-ratio 2 --miscall-rate 0.1 --numeric-covariates 1 --seed 9"
                                  " --missed-carrier-rate 0.3 --false-call-rate 0.05",
                              dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  SimSettings s;
  s.probe_type = "CN";
  s.num_subjects = 40;
  s.num_cases = 15;
  s.num_probes = 6;
  s.odds_ratio = 2.0;
  s.miscall_rate = 0.1;
  s.num_numeric_covariates = 1;
  s.seed = 9;
  s.missed_carrier_rate = 0.3;
  s.false_call_rate = 0.05;
  write_input_set(s, (dir.path / "lib").string());
  for (const char* name : {"phenotype.dat", "raw.dat", "CN.dat", "CN.info", "truth.txt", "specification.txt"})
    EXPECT_EQ(slurp(dir.path / "cli" / name), slurp(dir.path / "lib" / name)) << name;
}
#endif

// The bundled example is what its README's command makes with this simulator.
TEST(SimulatorFiles, BundledExampleMatchesItsCommand) {
  // These settings and this seed must reproduce the bundled example. Any change to the draws or to
  // the written format fails this test until the files under examples are regenerated with the
  // same settings.
  SimSettings s;
  s.probe_type = "CN";
  s.num_subjects = 600;
  s.num_probes = 40;
  s.null_fraction = 0.5;
  s.odds_ratio = 0.5;
  s.freq0 = 0.03;
  s.freq1 = 0.12;
  s.miscall_rate = 0.02;
  s.seed = 2012;
  TempDir dir("example");
  write_input_set(s, dir.path.string());
  const fs::path example = fs::path(QUILLMARK_SOURCE_DIR) / "examples";
  for (const char* name : {"phenotype.dat", "raw.dat", "raw.info", "CN.dat", "CN.info", "truth.txt",
                           "specification.txt"})
    EXPECT_EQ(slurp(dir.path / name), slurp(example / name)) << name;
}

}  // namespace quillmark
