// The start from the intensities alone: a normal mixture of the R intensities by total class
// and measurement group, from quantile centres, and the stated start from its classes.

#include "start/intensity_start.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "start/start.h"
#include "start/subject_screens.h"

namespace quillmark {

namespace {
constexpr int kClasses = 3;           // total copy number 0, 1, 2
constexpr int kMixtureSteps = 30;     // EM steps of the mixture
constexpr double kMinSd = 0.02;       // lowest spread a class starts with
constexpr double kMinVariance = 1e-6;
constexpr double kIqrToSd = 1.349;    // interquartile range to sd under normality

// On SNP probes the one-copy class is barred for a subject whose B intensity looks heterozygous.
// Every other class, and every subject on a CN probe, is allowed.
bool allowed(const DATA& data, int i, bool snp_probe, int k) {
  if (!snp_probe || k != 1) return true;
  const double b = data.intensity_b[i];
  return !heterozygous_looking(b);
}

// The value at share q (0..1) of the sorted `values`.
double quantile(const std::vector<double>& sorted, double q) {
  // Linear interpolation between neighbouring sorted values. For 5 values, q = 0.3 gives at = 1.2,
  // so the result is 0.8 × sorted[1] + 0.2 × sorted[2]. Callers pass a non-empty vector.
  const double at = std::clamp(q, 0.0, 1.0) * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(at));
  // At q = 1, hi is clamped to the last index and w is 0, so the last value is read.
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  const double w = at - static_cast<double>(lo);
  return (1.0 - w) * sorted[lo] + w * sorted[hi];
}
}  // namespace

MixtureCalls intensity_mixture_calls(const DATA& data, bool snp_probe,
                                     int differential_measurement_errors) {
  const int n = data.num_subjects;
  // There are two measurement groups, indexed by disease status, only when
  // differential_measurement_errors is 1. Otherwise every judged subject is in group 0.
  const int G = differential_measurement_errors == 1 ? 2 : 1;
  MixtureCalls out;
  // Unjudged subjects keep these calls. Judged subjects are overwritten by the final assignment
  // below.
  out.calls.assign(data.called_cn.begin(), data.called_cn.begin() + n);
  // The class shares of the calls: how large each class is, nothing about who is in it.
  double share[kClasses] = {};
  double judged_count = 0.0;
  // A group of -1 marks a subject that is not judged. It is skipped by the fit and by the
  // reassignment.
  std::vector<int> group(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    if (!judged_by_intensity(data, i, snp_probe)) continue;
    group[i] = G == 2 ? data.disease_status[i] : 0;
    // Calls above two copies count toward class 2.
    share[std::min(out.calls[i], 2)] += 1.0;
    judged_count += 1.0;
  }
  // With no judged subject, the calls come back unchanged and moved stays 0.
  if (judged_count == 0.0) return out;
  for (double& s : share) s /= judged_count;

  double mu[2][kClasses] = {}, var[2][kClasses] = {};
  for (int g = 0; g < G; ++g) {
    std::vector<double> values;
    for (int i = 0; i < n; ++i)
      if (group[i] == g) values.push_back(data.intensity_r[i]);
    // A group without judged subjects ends the fit, and every call is returned unchanged.
    if (values.empty()) return out;
    std::sort(values.begin(), values.end());
    double below = 0.0;
    // The classes take consecutive bands of the sorted intensities in the order 0, 1, 2. With
    // shares 0.1, 0.3 and 0.6, class 1's centre is the 0.25 quantile, and its interquartile range
    // runs from the 0.175 to the 0.325 quantile.
    for (int k = 0; k < kClasses; ++k) {
      mu[g][k] = quantile(values, below + 0.5 * share[k]);
      const double iqr = quantile(values, below + 0.75 * share[k]) -
                         quantile(values, below + 0.25 * share[k]);
      const double sd = std::max(iqr / kIqrToSd, kMinSd);
      var[g][k] = sd * sd;
      below += share[k];
    }
  }
  double pi[kClasses];
  std::copy(share, share + kClasses, pi);
  // Weights are built on the log scale, and the best is subtracted before exp so the largest
  // becomes 1. The normal constant is dropped because it cancels in the normalisation. The lambda
  // returns false when every class has a zero share or is barred.
  const auto posterior = [&](int i, double* w) {
    const int g = group[i];
    const double x = data.intensity_r[i];
    double best = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < kClasses; ++k) {
      w[k] = -std::numeric_limits<double>::infinity();
      // A class that starts with share 0 stays excluded for the whole fit, because its share is
      // never updated.
      if (!(pi[k] > 0.0) || !allowed(data, i, snp_probe, k)) continue;
      const double z = x - mu[g][k];
      w[k] = std::log(pi[k]) - 0.5 * std::log(var[g][k]) - 0.5 * z * z / var[g][k];
      best = std::max(best, w[k]);
    }
    if (!std::isfinite(best)) return false;
    double total = 0.0;
    for (int k = 0; k < kClasses; ++k) {
      w[k] = std::isfinite(w[k]) ? std::exp(w[k] - best) : 0.0;
      total += w[k];
    }
    for (int k = 0; k < kClasses; ++k) w[k] /= total;
    return true;
  };
  for (int step = 0; step < kMixtureSteps; ++step) {
    // These are the per-group, per-class sums of responsibility (W), of responsibility times x (S)
    // and of responsibility times x² (Q). They give mean S/W and variance Q/W − mean².
    double W[2][kClasses] = {}, S[2][kClasses] = {}, Q[2][kClasses] = {};
    double weight[kClasses] = {};
    for (int i = 0; i < n; ++i) {
      double w[kClasses];
      if (group[i] < 0 || !posterior(i, w)) continue;
      const double x = data.intensity_r[i];
      for (int k = 0; k < kClasses; ++k) {
        W[group[i]][k] += w[k];
        S[group[i]][k] += w[k] * x;
        Q[group[i]][k] += w[k] * x * x;
        weight[k] += w[k];
      }
    }
    double total = 0.0;
    for (double w : weight) total += w;
    // If no subject carried weight, the loop stops and the last parameters are kept.
    if (!(total > 0.0)) break;
    for (int k = 0; k < kClasses; ++k) {
      if (!(pi[k] > 0.0)) continue;
      // The shares are pooled over both groups, giving one set of class frequencies for cases and
      // controls.
      pi[k] = weight[k] / total;
      for (int g = 0; g < G; ++g) {
        if (W[g][k] < 1.0) continue;  // a cell without weight keeps its values
        mu[g][k] = S[g][k] / W[g][k];
        var[g][k] = std::max(Q[g][k] / W[g][k] - mu[g][k] * mu[g][k], kMinVariance);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    double w[kClasses];
    if (group[i] < 0 || !posterior(i, w)) continue;
    // On a tie, max_element takes the first maximum, so the lower class wins.
    const int k = static_cast<int>(std::max_element(w, w + kClasses) - w);
    if (k != std::min(out.calls[i], 2)) ++out.moved;
    out.calls[i] = k;
  }
  return out;
}

StartResult get_intensity_initial(const std::shared_ptr<const RunDesign>& design,
                                  const DATA& data, double pfb, bool snp_probe,
                                  ArrayType array_type, int differential_measurement_errors,
                                  bool pooled_zero_window) {
  const MixtureCalls mixture =
      intensity_mixture_calls(data, snp_probe, differential_measurement_errors);
  // Only the SNP start receives pooled_zero_window.
  return snp_probe ? get_SNP_initial_Illumina(design, data, mixture.calls, pfb, array_type,
                                              differential_measurement_errors, pooled_zero_window)
                   : get_CN_initial(design, data, mixture.calls, pfb, array_type,
                                    differential_measurement_errors);
}

}  // namespace quillmark
