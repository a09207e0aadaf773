// Subjects and probes of a simulated input set (model: simulate.h).
#include "sim/simulate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "sim/random.h"

namespace quillmark {

namespace {

// Stream ids: probes use their index, the subjects one id above every probe index, and
// the caller profile of probe i the id CALLER_STREAM + i, above both.
constexpr std::uint64_t SUBJECT_STREAM = 0xFFFFFFFFFFULL;
// CALLER_STREAM is SUBJECT_STREAM + 1, so the caller stream of probe i, CALLER_STREAM + i, lies
// above the subject stream and above every probe's own stream id as long as probe indices stay
// below SUBJECT_STREAM.
constexpr std::uint64_t CALLER_STREAM = 0x10000000000ULL;

// Intensity model, per measurement group (0 controls or everybody, 1 cases) and class.
constexpr double R_CASE_SHIFT[3] = {0.10, 0.06, 0.04};
// Applied to the R and the B standard deviations of cases when differential is set.
constexpr double CASE_SD_FACTOR = 1.15;
// B means and sds by allele class c = k(k+1)/2 + l: none, A, B, AA, AB, BB.
constexpr double B_MEAN[6] = {0.5, 0.0, 1.0, 0.0, 0.5, 1.0};
// Indexed by class c; class 0 (no copy) has a wide spread around 0.5.
constexpr double B_SD[6] = {0.25, 0.03, 0.03, 0.03, 0.045, 0.03};

// Probes are split evenly over this many chromosomes.
constexpr int NUM_CHROMOSOMES = 22;
constexpr int FIRST_POSITION = 100000;
constexpr int POSITION_SPACING = 2000;
// A slot's largest position, FIRST_POSITION + slot * 2000 + 999, is below the next slot's
// smallest, FIRST_POSITION + (slot + 1) * 2000.
constexpr int POSITION_JITTER = 1000;  // below the spacing: positions keep increasing

bool is_snp(const SimSettings& s) { return s.probe_type == "SNP"; }

// An explicit num_cases >= 0 wins; otherwise lround rounds halves away from zero, e.g. 0.5 * 2001
// = 1000.5 gives 1001 cases.
int case_count(const SimSettings& s) {
  if (s.num_cases >= 0) return s.num_cases;
  return static_cast<int>(std::lround(s.case_fraction * s.num_subjects));
}

// Scale of the 0- and 1-copy frequencies for value z of the dependent covariate.
double dependent_scale(const SimSettings& s, int z) {
  // m(z) runs from 0.5 at z = 0 to 1.5 at z = D - 1, e.g. D = 3 gives 0.5, 1.0, 1.5;
  // validate_settings keeps D >= 2, so the division is never by zero.
  if (!s.dependent_covariate) return 1.0;
  return 0.5 + static_cast<double>(z) / (s.dependent_levels - 1);
}

// Rounds to the grid 1 / scale, e.g. round_to(0.123456, 10000) = 1234.56 -> 1235 -> 0.1235.
double round_to(double x, double scale) {
  // Adding 0.0 turns -0.0 into +0.0, so no "-0.0000" is written.
  return std::nearbyint(x * scale) / scale + 0.0;
}

// With a = 0.5, index 0 gives floor(0.5) = 0, not above floor(0) = 0 (null), and index 1 gives
// floor(1.0) = 1 > floor(0.5) = 0 (associated), so odd indices are associated; a = 1 makes every
// probe associated and a = 0 none.
bool probe_is_associated(const SimSettings& s, int index) {
  const double a = 1.0 - s.null_fraction;
  return std::floor((index + 1.0) * a) > std::floor(index * a);
}

}  // namespace

// Checks run in order and the first failure is returned; the form !(x >= lo && x <= hi) also
// rejects NaN.
std::string validate_settings(const SimSettings& s) {
  if (s.probe_type != "CN" && s.probe_type != "SNP") return "probe type must be 'CN' or 'SNP'";
  if (s.array_type != 'I' && s.array_type != 'A') return "array type must be 'I' or 'A'";
  if (s.num_subjects < 2) return "the number of subjects must be at least 2";
  if (s.num_cases < 0 && !(s.case_fraction >= 0.0 && s.case_fraction <= 1.0))
    return "the case fraction must lie in [0, 1]";
  // Computed only after case_fraction is known to be in range; with an explicit num_cases this
  // requires 1 <= num_cases <= n - 1.
  const int cases = case_count(s);
  if (cases < 1 || cases >= s.num_subjects)
    return "there must be at least one case and at least one control";
  if (s.num_probes < 0) return "the number of probes must not be negative";
  if (!(s.null_fraction >= 0.0 && s.null_fraction <= 1.0))
    return "the null fraction must lie in [0, 1]";
  if (!(s.odds_ratio > 0.0) || !std::isfinite(s.odds_ratio)) return "the odds ratio must be positive";
  if (!(s.odds_ratio_L > 0.0) || !std::isfinite(s.odds_ratio_L))
    return "the odds ratio of L must be positive";
  if (!is_snp(s) && (s.odds_ratio_L != 1.0 || s.effect_L))
    return "the effect L needs SNP probes";
  if (!(s.miscall_rate >= 0.0 && s.miscall_rate <= 1.0))
    return "the miscall rate must lie in [0, 1]";
  if (!(s.missed_carrier_rate >= 0.0 && s.missed_carrier_rate <= 1.0))
    return "the missed-carrier rate must lie in [0, 1]";
  if (!(s.false_call_rate >= 0.0 && s.false_call_rate <= 1.0))
    return "the false-call rate must lie in [0, 1]";
  if (s.num_numeric_covariates < 0) return "the number of numeric covariates must not be negative";
  if (s.categorical_levels < 0 || s.categorical_levels == 1 || s.categorical_levels > 50)
    return "a categorical covariate needs 2 to 50 levels (0: none)";
  if (!std::isfinite(s.covariate_log_or)) return "the covariate log odds ratio must be finite";
  if (s.dependent_covariate && (s.num_numeric_covariates > 0 || s.categorical_levels > 0))
    return "the dependent covariate cannot be combined with other covariates "
           "(the program fits one dependent covariate alone)";
  if (s.dependent_covariate && (s.dependent_levels < 2 || s.dependent_levels > 20))
    return "the dependent covariate needs 2 to 20 values";
  // K always counts; L counts under the same condition that uses_L applies when writing EFFECT and
  // TEST.
  const int genetic = 1 + ((s.odds_ratio_L != 1.0 || s.effect_L) ? 1 : 0);
  const int columns = s.num_numeric_covariates + (s.categorical_levels > 0 ? 1 : 0) +
                      (s.dependent_covariate ? 1 : 0);
  if (columns + genetic > 20) return "at most 20 variables (covariates, K and L) are allowed";
  // dependent_scale reaches 1.5, so the check keeps the two-copy frequency 1 - (freq0 + freq1) * m
  // above 0 for every z.
  const double top = s.dependent_covariate ? 1.5 : 1.0;
  if (!(s.freq0 >= 0.0 && s.freq1 >= 0.0 && (s.freq0 + s.freq1) * top < 1.0))
    return s.dependent_covariate
               ? "the frequencies of 0 and 1 copies must be >= 0 with 1.5 * (freq0 + freq1) < 1"
               : "the frequencies of 0 and 1 copies must be >= 0 with a sum below 1";
  if (!(s.pfb_min > 0.0 && s.pfb_min <= s.pfb_max && s.pfb_max < 1.0))
    return "the B allele frequency range must satisfy 0 < min <= max < 1";
  if (s.decimals < 1 || s.decimals > 8) return "the number of decimals must be 1 to 8";
  if (!(s.r_mean[0] < s.r_mean[1] && s.r_mean[1] < s.r_mean[2]))
    return "the log R ratio means of 0, 1 and 2 copies must increase";
  if (!(s.r_sd[0] > 0.0 && s.r_sd[1] > 0.0 && s.r_sd[2] > 0.0))
    return "the log R ratio standard deviations must be above 0";
  return {};
}

// All draws come from one stream in a fixed order: the status shuffle, then per subject the
// numeric covariates, the categorical level and the dependent value; changing any step shifts
// every later value for the same seed.
SimSubjects make_subjects(const SimSettings& s) {
  sim_random::Stream rng(s.seed, SUBJECT_STREAM);
  const int n = s.num_subjects;
  // The clamp keeps the fill inside the vector when called without validate_settings.
  const int cases = std::clamp(case_count(s), 0, n);
  SimSubjects out;
  out.status.assign(static_cast<std::size_t>(n), 0);
  std::fill(out.status.begin(), out.status.begin() + cases, 1);
  // Shuffles the leading 1s: j is uniform in [0, i], so each arrangement of the case labels is
  // equally likely.
  for (int i = n - 1; i > 0; --i) {  // Fisher-Yates
    const auto j = static_cast<int>(rng.below(static_cast<std::uint64_t>(i) + 1));
    std::swap(out.status[static_cast<std::size_t>(i)], out.status[static_cast<std::size_t>(j)]);
  }

  // Names are pushed in the same order as the row columns below: numeric, cat, dep.
  for (int j = 1; j <= s.num_numeric_covariates; ++j) out.covariate_names.push_back("cov" + std::to_string(j));
  if (s.categorical_levels > 0) out.covariate_names.push_back("cat");
  if (s.dependent_covariate) out.covariate_names.push_back("dep");

  const double scale = std::pow(10.0, s.decimals);
  // Case weights of the categorical levels: exp(covariate_log_or * (level - 1)).
  std::vector<double> case_cumulative;
  double total = 0.0;
  // Example: covariate_log_or 0.3 and 3 levels give weights 1, 1.3499, 1.8221 and cumulative sums
  // 1, 2.3499, 4.1720.
  for (int level = 1; level <= s.categorical_levels; ++level) {
    total += std::exp(s.covariate_log_or * (level - 1));
    case_cumulative.push_back(total);
  }
  out.covariates.resize(static_cast<std::size_t>(n));
  out.dependent_value.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const int y = out.status[static_cast<std::size_t>(i)];
    auto& row = out.covariates[static_cast<std::size_t>(i)];
    for (int j = 0; j < s.num_numeric_covariates; ++j)
      row.push_back(round_to(rng.normal() + s.covariate_log_or * y, scale));
    if (s.categorical_levels > 0) {
      int level = 1;
      if (y == 0) {
        level = 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(s.categorical_levels)));
      } else {
        // The first level whose cumulative weight exceeds u is taken, e.g. u = 2.0 skips level 1
        // (2.0 >= 1) and stops at level 2 (2.0 < 2.3499); the level < m bound ends at the last
        // level.
        const double u = rng.uniform() * total;
        while (level < s.categorical_levels && u >= case_cumulative[static_cast<std::size_t>(level - 1)]) ++level;
      }
      row.push_back(level);
    }
    if (s.dependent_covariate) {
      // Drawn for cases and controls alike, so dep is independent of status.
      const int z = static_cast<int>(rng.below(static_cast<std::uint64_t>(s.dependent_levels)));
      out.dependent_value[static_cast<std::size_t>(i)] = z;
      row.push_back(z);
    }
  }
  return out;
}

SimProbe make_probe(const SimSettings& s, const SimSubjects& subjects, int probe_index) {
  SimProbe p;
  fill_probe(p, s, subjects, probe_index);
  return p;
}

// The intensity stream depends only on (seed, index), so a probe is the same whether built alone
// or within a full run; the vectors are resized rather than rebuilt, so their storage is reused
// across calls.
void fill_probe(SimProbe& p, const SimSettings& s, const SimSubjects& subjects, int index) {
  sim_random::Stream rng(s.seed, static_cast<std::uint64_t>(index));
  const bool snp = is_snp(s);
  const std::size_t n = subjects.status.size();
  const double scale = std::pow(10.0, s.decimals);

  char name[32];
  std::snprintf(name, sizeof name, snp ? "rs%06d" : "cnv_%06d", index + 1);
  p.name = name;
  // Ceiling of num_probes / 22, at least 1: e.g. 100 probes give 5 per chromosome, so index 99
  // lands on chromosome 20.
  const int per_chromosome = std::max(1, (s.num_probes + NUM_CHROMOSOMES - 1) / NUM_CHROMOSOMES);
  p.chr = 1 + index / per_chromosome;
  // The jitter is the first draw of rng and the SNP pfb the second; CN probes skip the pfb draw,
  // so later draws differ between probe types.
  p.pos = FIRST_POSITION + (index % per_chromosome) * POSITION_SPACING +
          static_cast<int>(rng.below(POSITION_JITTER));
  p.pfb = snp ? round_to(s.pfb_min + (s.pfb_max - s.pfb_min) * rng.uniform(), 1000.0) : 2.0;
  p.associated = probe_is_associated(s, index);
  p.log_or = p.associated ? std::log(s.odds_ratio) : 0.0;
  // The L effect exists only for SNP probes and only on associated ones.
  p.log_or_L = (p.associated && snp) ? std::log(s.odds_ratio_L) : 0.0;

  // Cumulative class probabilities per status y and dependent value z, over the
  // allele classes c = k(k+1)/2 + l (CN probes: classes 0, 1, 3 stand for k = 0, 1, 2).
  const int levels = s.dependent_covariate ? s.dependent_levels : 1;
  // One row per (y, z), indexed y * levels + z.
  std::vector<std::array<double, 6>> cumulative(static_cast<std::size_t>(2 * levels));
  // These decode c = k(k+1)/2 + l into (k, l): 0 -> (0,0), 1 -> (1,0), 2 -> (1,1), 3 -> (2,0), 4
  // -> (2,1), 5 -> (2,2).
  static constexpr int K_OF[6] = {0, 1, 1, 2, 2, 2};
  static constexpr int L_OF[6] = {0, 0, 1, 0, 1, 2};
  for (int y = 0; y < 2; ++y) {
    for (int z = 0; z < levels; ++z) {
      const double m = dependent_scale(s, z);
      const double fk[3] = {s.freq0 * m, s.freq1 * m, 1.0 - (s.freq0 + s.freq1) * m};
      auto& cum = cumulative[static_cast<std::size_t>(y * levels + z)];
      double total = 0.0;
      for (int c = 0; c < 6; ++c) {
        const int k = K_OF[c], l = L_OF[c];
        double w = 0.0;
        if (snp) {
          // Only (k, l) = (2, 1) has binomial coefficient 2; e.g. pfb 0.3 gives class 4 the weight
          // fk[2] * 2 * 0.3 * 0.7 = 0.42 * fk[2].
          const double binom = (k == 2 && l == 1) ? 2.0 : 1.0;
          w = fk[k] * binom * std::pow(p.pfb, l) * std::pow(1.0 - p.pfb, k - l);
        } else if (l == 0) {
          // Classes with l > 0 keep weight 0, so their cumulative value equals the previous one
          // and a draw that passes the previous bound passes them too.
          w = fk[k];
        }
        // Controls (y = 0) keep the population weights; cases are tilted by exp(eta).
        w *= std::exp(y * (p.log_or * k + p.log_or_L * (k - 2 * l)));
        total += w;
        cum[static_cast<std::size_t>(c)] = total;
      }
      for (auto& v : cum) v /= total;
      // Forced to exactly 1 so rounding in the division cannot leave the table ending just below
      // 1.
      cum[5] = 1.0;
    }
  }

  p.true_k.resize(n);
  p.true_l.resize(n);
  p.called_cn.resize(n);
  p.r.resize(n);
  p.b.resize(snp ? n : 0);
  // The caller stream is drawn from only with a profile, and since it is separate from rng,
  // turning the profile on leaves the classes and intensities unchanged.
  const bool profile = s.missed_carrier_rate > 0.0 || s.false_call_rate > 0.0;
  // The standard normal quantile above which a share missed_carrier_rate lies.
  double missed_threshold = 0.0;
  if (s.missed_nearest) {
    // Bisection on the upper tail 0.5 * erfc(t / sqrt(2)): a tail above the rate moves the
    // threshold up. 200 halvings of [-40, 40] converge; e.g. rate 0.025 gives about 1.96.
    double low = -40.0, high = 40.0;
    for (int step = 0; step < 200; ++step) {
      const double mid = 0.5 * (low + high);
      (0.5 * std::erfc(mid / std::sqrt(2.0)) > s.missed_carrier_rate ? low : high) = mid;
    }
    missed_threshold = 0.5 * (low + high);
  }
  sim_random::Stream caller(s.seed, CALLER_STREAM + static_cast<std::uint64_t>(index));
  for (std::size_t i = 0; i < n; ++i) {
    const int y = subjects.status[i];
    const int z = s.dependent_covariate ? subjects.dependent_value[i] : 0;
    const auto& cum = cumulative[static_cast<std::size_t>(y * levels + z)];
    const double u = rng.uniform();
    int c = 0;
    while (c < 5 && u >= cum[static_cast<std::size_t>(c)]) ++c;
    const int k = K_OF[c], l = L_OF[c];
    p.true_k[i] = k;
    p.true_l[i] = l;

    int called = k;
    if (profile) {
      const double u_call = caller.uniform();
      // One draw serves both rates, since k < 2 and k == 2 are exclusive.
      if (k < 2 && !s.missed_nearest && u_call < s.missed_carrier_rate) called = 2;
      else if (k == 2 && u_call < s.false_call_rate) called = 1;
    }
    // The random miscall is based on the true k, so it overrides the profile; the rng draw happens
    // only when miscall_rate > 0, which shifts all later intensity draws of this probe.
    if (s.miscall_rate > 0.0 && rng.uniform() < s.miscall_rate) {
      if (k == 0) called = 1;
      else if (k == 2) called = 1;
      else called = (rng.uniform() < 0.5) ? 0 : 2;
    }
    p.called_cn[i] = called;

    const bool shifted = s.differential && y == 1;
    const double r_mean = s.r_mean[k] + (shifted ? R_CASE_SHIFT[k] : 0.0);
    const double r_sd = s.r_sd[k] * (shifted ? CASE_SD_FACTOR : 1.0);
    p.r[i] = round_to(r_mean + r_sd * rng.normal(), scale);
    // Standardizes the rounded R against the subject's own class mean and sd, shift included;
    // subjects already miscalled away from k are left as they are.
    if (s.missed_nearest && k < 2 && called == k && (p.r[i] - r_mean) / r_sd > missed_threshold)
      p.called_cn[i] = 2;
    if (snp) {
      const double b_sd = B_SD[c] * (shifted ? CASE_SD_FACTOR : 1.0);
      // Clamped to [0, 1] before rounding, so a rounded value stays in range.
      const double b = std::clamp(B_MEAN[c] + b_sd * rng.normal(), 0.0, 1.0);
      p.b[i] = round_to(b, scale);
    }
  }
}

}  // namespace quillmark
