/*
 * Accumulates per-probe counts through add, add_case_shift and add_unexplained_na, then renders
 * them as the run's closing text in lines(). Every probe is counted by outcome; only analysed
 * probes add their route, statistic, degrees of freedom, threshold hits and case-control shift
 * p-value. lambda_gc divides the median of the analysed statistics by the chi-square median of
 * their degrees of freedom, and it is defined only while all analysed probes share one df.
 */
#include "driver/output/run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "numeric/chi_square_tail.h"

namespace quillmark {

namespace {
// -log10 of the genome-wide and suggestive thresholds 5e-8 and 1e-5.
const double kGenomeWide = -std::log10(5e-8);
// -log10 of 1e-5; kGenomeWide is about 7.30.
constexpr double kSuggestive = 5.0;

// Takes a copy because nth_element reorders it; callers check for emptiness first. For an even
// count, the lower middle is the largest value left before position n/2. Example {4,1,3,2}: upper
// 3, lower 2, median 2.5.
double median(std::vector<double> values) {
  const std::size_t n = values.size();
  std::nth_element(values.begin(), values.begin() + n / 2, values.end());
  const double upper = values[n / 2];
  if (n % 2 == 1) return upper;
  return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + n / 2));
}

std::string format(const char* pattern, double value) {
  char text[64];
  // Output longer than the 64-character buffer is cut short by snprintf.
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}
}  // namespace

// Commas are inserted from the right every three digits. Example 1234567: "1234,567", then
// "1,234,567".
std::string with_thousands(long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return value < 0 ? "-" + digits : digits;
}

void RunSummary::add(Outcome outcome, double statistic, int degrees_of_freedom,
                     double minus_log10_p, FitPath path) {
  ++counts_[static_cast<int>(outcome)];
  // Failed outcomes are only counted; statistics and routes come from analysed probes.
  if (outcome != Outcome::kOk) return;
  ++by_path_[static_cast<std::size_t>(path)];
  statistics_.push_back(statistic);
  // The first analysed probe sets the df; any later different df marks them mixed. Example: dfs 1,
  // 1, 2 give 1, 1, then -1.
  if (degrees_of_freedom_ == 0) degrees_of_freedom_ = degrees_of_freedom;
  else if (degrees_of_freedom_ != degrees_of_freedom) degrees_of_freedom_ = -1;
  // A strict ">" on -log10 p means p strictly below 5e-8 (and below 1e-5 on the next line).
  if (minus_log10_p > kGenomeWide) ++below_5e8_;
  if (minus_log10_p > kSuggestive) ++below_1e5_;
}

void RunSummary::add_case_shift(double p_value) {
  if (std::isnan(p_value)) return;
  ++shifts_;
  if (p_value < 0.01) ++shifts_below_1e2_;
}

double RunSummary::lambda_gc() const {
  // NaN for no analysed probe or mixed dfs, since no single chi-square median applies then.
  if (statistics_.empty() || degrees_of_freedom_ < 1) return std::numeric_limits<double>::quiet_NaN();
  return median(statistics_) / chi_square_median(degrees_of_freedom_);
}

std::string RunSummary::lines(double wall_seconds, double cpu_seconds) const {
  long na = 0;
  std::vector<Outcome> failed;
  // Failed outcomes with a count are collected in kOutcomeDescriptions order, which the stable
  // sort keeps among ties.
  for (const OutcomeDescription& d : kOutcomeDescriptions) {
    if (d.outcome == Outcome::kOk || count(d.outcome) == 0) continue;
    na += count(d.outcome);
    failed.push_back(d.outcome);
  }
  // Most frequent reason first; ties in the order of the probe's road.
  std::stable_sort(failed.begin(), failed.end(),
                   [this](Outcome a, Outcome b) { return count(a) > count(b); });
  // Unexplained NA probes join the NA total but are listed after the reasons, under their own
  // wording.
  na += unexplained_na_;
  std::string text = with_thousands(count(Outcome::kOk)) + " probes analysed, " +
                     with_thousands(na) + " NA";
  for (std::size_t f = 0; f < failed.size(); ++f) {
    text += (f == 0 ? ": " : ", ") + with_thousands(count(failed[f])) + " " +
            std::string(describe(failed[f]).code);
  }
  if (unexplained_na_ > 0) {
    text += (failed.empty() ? ": " : ", ") + with_thousands(unexplained_na_) +
            " written before the run was resumed, without a table to give their reasons";
  }
  // The first route is joined with "; ", later ones with ", "; the stated route is never listed.
  const char* separator = "; ";
  for (const FitPath path : kFitPaths) {
    const long n = by_path_[static_cast<std::size_t>(path)];
    if (path == FitPath::kStated || n == 0) continue;
    text += separator + with_thousands(n) + " " + std::string(path_words(path));
    separator = ", ";
  }
  text += "\n";
  // Example: median statistic 0.4646 on 1 df over a chi-square median of about 0.4549 gives lambda
  // 1.0213.
  if (statistics_.empty()) {
    text += "Genomic control: lambda_GC = NA (no probe analysed)\n";
  } else if (degrees_of_freedom_ < 1) {
    text += "Genomic control: lambda_GC = NA (the probes were tested on different degrees of freedom)\n";
  } else {
    text += "Genomic control: lambda_GC = " + format("%.4f", lambda_gc()) +
            " (median chi-square " + format("%.4f", median(statistics_)) + " on " +
            std::to_string(degrees_of_freedom_) + " df)\n";
  }
  text += "Probes with p < 5e-8: " + with_thousands(below_5e8_) + "; with p < 1e-5: " +
          with_thousands(below_1e5_) + "\n";
  if (shifts_ > 0) {
    // Where cases and controls were genotyped and called together their clusters agree,
    // and about 1 % of probes fall below 0.01 by chance: the run could then have been
    // made with one measurement group, which costs fewer parameters.
    text += "Cases' and controls' two-copy clusters differ at p < 0.01 at " +
            with_thousands(shifts_below_1e2_) + " of " + with_thousands(shifts_) +
            " analysed probes (" +
            format("%.1f", 100.0 * static_cast<double>(shifts_below_1e2_) /
                               static_cast<double>(shifts_)) +
            " %; about 1 % where both are measured alike)\n";
  }
  text += "Wall time: " + format("%.1f", wall_seconds) + " s; CPU time: " +
          format("%.1f", cpu_seconds) + " s\n";
  return text;
}

}  // namespace quillmark
