#include "driver/pipeline/probe.h"

#include <algorithm>
#include <cmath>

#include "checks/acceptance.h"
#include "fit/calls_measurement.h"
#include "fit/fit.h"
#include "start/intensity_start.h"
#include "start/robust_start.h"
#include "start/start.h"
#include "start/widened_start.h"
#include "wald/wald.h"

namespace quillmark {

FitResult ProbeFits::fit(bool snp, const double* start, const DATA& data, const PARA& layout,
                         FitIteration iteration, FitConvergence convergence) const {
  return fit_probe(snp, start, data, layout, iteration, convergence);
}

namespace {
// Cases and controls among the subjects the start kept, why the others were left out,
// and the called carriers.
void count_subjects(const DATA& data, const PARA& para, const ProbeSelection& selection, bool snp,
                    ProbeResult& result) {
  for (int i = 0; i < data.num_subjects; ++i) {
    const int call = data.called_cn[i];
    if (call == 0) ++result.called_zero;
    if (call == 1) ++result.called_one;
    if (call >= 3) ++result.called_more;
    if (data.excluded[i] != 1) {
      if (data.disease_status[i] == 1) ++result.num_cases;
      if (data.disease_status[i] == 0) ++result.num_controls;
      continue;
    }
    const bool missing =
        !std::isfinite(data.intensity_r[i]) || (snp && !std::isfinite(data.intensity_b[i]));
    const auto k = static_cast<std::size_t>(i) < selection.calls.size()
                       ? selection.calls[static_cast<std::size_t>(i)]
                       : call;
    const bool modelled = k >= 0 && static_cast<std::size_t>(k) < para.cn_class_present.size() &&
                          para.cn_class_present[static_cast<std::size_t>(k)] != 0;
    if (missing) ++result.left_missing;
    else if (!modelled) ++result.left_unmodelled;
    else ++result.left_cleaned;
  }
}

// Which start an attempt begins from: the stated start from the calls, the robust start
// from the calls that agree with the intensities, or the start from the intensities alone.
enum class StartKind { kStated, kRobust, kIntensity };

// The start of `kind` for the probe in `data`, laid out for the run's design in `setup`:
// its outcome is the start's (kOk or the code of a rejected start), or kTooManyParameters
// for a vector longer than the fits take (the model set-up keeps a run's designs within
// it).
StartResult run_start(const OPTION& option, const PARA& setup, const DATA& data, double pfb,
                      StartKind kind, bool calls_as_measurement) {
  const bool snp = option.probe_type == ProbeType::kSnp;
  const int dme = option.differential_measurement_errors;
  const auto start_of = [&](bool pooled) {
    return kind == StartKind::kRobust
               ? get_robust_initial(setup.run_design, data, pfb, snp, option.array_type, dme, pooled)
           : kind == StartKind::kIntensity
               ? get_intensity_initial(setup.run_design, data, pfb, snp, option.array_type, dme,
                                       pooled)
           : snp ? get_SNP_initial_Illumina(setup.run_design, data, data.called_cn, pfb,
                                            option.array_type, dme, pooled)
                 : get_CN_initial(setup.run_design, data, data.called_cn, pfb, option.array_type,
                                  dme);
  };
  StartResult started = start_of(false);
  // With the calls as a measurement, a SNP start turned down by the cluster check is made
  // again with the cleaning's zero-copy window from both statuses' called zero copies
  // (clean_SNP_subjects), and taken where that start stands: a status with a few called
  // zero copies, one in the cluster's upper tail, has a window of its own that reaches
  // into the one-copy cluster.
  if (snp && calls_as_measurement && started.outcome == Outcome::kStartClusterCheck) {
    StartResult pooled = start_of(true);
    if (pooled.ok()) started = std::move(pooled);
  }
  if (started.ok() && calls_as_measurement)
    add_call_table(started.layout, started.start, started.reference, data,
                   started.selection.excluded, snp);
  if (started.ok() && started.layout.num_params > kMaxParams)
    started.outcome = Outcome::kTooManyParameters;
  return started;
}

// The acceptance tests of a fit against `reference` and the Wald test, into `result`
// (outcome, log-likelihood, statistic, tested effects).
void judge_fit(const FitResult& fit, const double* reference, const PARA& para, bool snp,
               ProbeWork& work, ProbeResult& result) {
  result.iterations = fit.iterations;
  result.path = fit.path;
  work.iterations = fit.iterations;
  Outcome outcome = fit.outcome;
  const double* fitted = fit.estimates.data();
  const Matrix& cov = fit.disease_covariance;
  if (fit.ok()) {
    work.loglik = fit.loglik;
    outcome = accept_fit(fitted, reference, para, snp);
  }
  if (outcome == Outcome::kOk) {
    result.loglik = work.loglik;
    result.estimates = fit.estimates;
    const WaldTest test = wald_test(fitted, cov, para);
    result.statistic = test.statistic;
    result.p_value = test.p_value;
    outcome = test.outcome;
    if (outcome == Outcome::kOk) {
      const std::vector<DiseaseCoefficient>& coefficients = para.design().coefficients;
      for (std::size_t u = 0; u < coefficients.size(); ++u)
        if (coefficients[u].flag == EffectFlag::kTested)
          result.tested.push_back({coefficients[u].name, fitted[u],
                                   std::sqrt(cov(static_cast<int>(u), static_cast<int>(u)))});
      result.degrees_of_freedom = static_cast<int>(result.tested.size());
      if (work.keep_clusters) result.clusters = fitted_clusters(para, fitted, snp);
      if (para.differential_measurement_errors != 0)
        result.case_shift_p = case_shift_p(para, fitted, fit.std_errors.data());
    }
  }
  result.outcome = outcome;
}

// One attempt at the probe: starting values, the fit, the acceptance tests against the
// start's reference (the start itself on the stated path) and the Wald test.
ProbeResult attempt_probe(const OPTION& option, const PARA& setup, DATA& data, double pfb,
                          ProbeWork& work, const ProbeFits& fits, StartKind kind,
                          FitConvergence convergence,
                          FitIteration iteration = FitIteration::kStated) {
  ProbeResult result;
  const bool snp = option.probe_type == ProbeType::kSnp;
  work.iterations = 0;
  work.loglik = 0.0;
  work.start = run_start(option, setup, data, pfb, kind, work.calls_as_measurement);
  // The fits read the start's selection from the probe's data; the calls stay as they
  // were read.
  data.excluded = std::move(work.start.selection.excluded);
  const StartResult& started = work.start;
  count_subjects(data, started.layout, started.selection, snp, result);
  if (!started.ok()) {
    result.outcome = started.outcome;
    return result;
  }
  const FitResult fit =
      fits.fit(snp, started.start.data(), data, started.layout, iteration, convergence);
  judge_fit(fit, started.reference.data(), started.layout, snp, work, result);
  return result;
}

// A stated attempt that ended here may succeed from the robust start: its start was
// rejected, or its fit failed or was not accepted. Input outside the data model and a
// model too large for the vectors fail the same way from any start.
bool rescuable(Outcome outcome) {
  if (outcome == Outcome::kStartInvalidInput || outcome == Outcome::kTooManyParameters) return false;
  const OutcomeStage stage = describe(outcome).stage;
  return stage == OutcomeStage::kStart || stage == OutcomeStage::kFit ||
         stage == OutcomeStage::kAcceptance;
}

// Whether two layouts place the same parameters at the same positions, so that a start
// vector laid out for one is a start for the other.
bool same_layout(const PARA& a, const PARA& b) {
  return a.num_params == b.num_params && a.num_cn_classes == b.num_cn_classes &&
         a.num_allele_classes == b.num_allele_classes && a.cn_class_present == b.cn_class_present &&
         a.allele_class_present == b.allele_class_present && a.ref_cn_class == b.ref_cn_class &&
         a.ref_allele_class == b.ref_allele_class && a.freq_start == b.freq_start &&
         a.r_mean_start == b.r_mean_start && a.r_logvar_start == b.r_logvar_start &&
         a.b_mean_start == b.b_mean_start && a.b_logvar_start == b.b_logvar_start &&
         a.b_logvar_end == b.b_logvar_end && a.free_params == b.free_params &&
         a.call_table.enabled == b.call_table.enabled &&
         a.call_table.level_observed == b.call_table.level_observed;
}

// A maximum found from another start replaces the reported one only when it is higher
// by more than this. Two certified stops at one maximum lie within half the certificate's
// threshold (5e-4) of it, so they never differ by this much: the same maximum reached
// from another start leaves the reported result as it was.
constexpr double kHigherMaximum = 1e-3;

// A fit of the reported result's subjects from another start or by another convergence
// replaces `result` (path kMultistart) when it reaches a maximum higher by more than
// kHigherMaximum that the acceptance and the Wald tests accept.
// Returns whether it did.
bool take_if_higher(const FitResult& fit, const double* reference, const PARA& para, bool snp,
                    ProbeWork& work, ProbeResult& result) {
  if (!fit.ok() || !(fit.loglik > result.loglik + kHigherMaximum)) return false;
  ProbeResult candidate = result;  // the same subjects and calls
  candidate.tested.clear();
  judge_fit(fit, reference, para, snp, work, candidate);
  if (candidate.outcome != Outcome::kOk) return false;
  candidate.path = FitPath::kMultistart;
  result = std::move(candidate);
  return true;
}

// The other convergence of `convergence`.
FitConvergence other_convergence(FitConvergence convergence) {
  return convergence == FitConvergence::kStated ? FitConvergence::kNewtonFinish
                                                : FitConvergence::kStated;
}

// Where the result comes from the robust start, its maximum with the spreads of the smaller
// classes widened (widened_start, one start per step of kWidenings), in the result's layout
// and subjects; the highest accepted maximum replaces the result as take_if_higher says,
// judged against `reference`, what the result's own fit was judged against. Every step
// starts from the maximum the other starts left. Both routes fit these starts by the Newton
// finish: from a start that is not a maximum's neighbourhood it is the cheaper of the two,
// it reached every higher maximum these starts were built for, and the two routes' maxima
// differ by far less than the steps, so they fit the same starts the same way.
void fit_widened_starts(bool snp, const DATA& data, ProbeWork& work, const ProbeFits& fits,
                        FitIteration iteration, const std::vector<double>& reference,
                        ProbeResult& result) {
  const PARA& para = work.reported_para;
  // The two routes stop near the same maximum, a little apart (the stated iteration's stop
  // lies within its step tolerance); the Newton finish from either stop ends at that
  // maximum to within rounding, so both routes widen the same point.
  const std::vector<double> stop = widened_start(para, result.estimates, 0.0);
  std::vector<double> fitted = result.estimates;
  if (!stop.empty()) {
    const FitResult polished =
        fits.fit(snp, stop.data(), data, para, iteration, FitConvergence::kNewtonFinish);
    if (polished.ok() && std::fabs(polished.loglik - result.loglik) <= kHigherMaximum)
      fitted = polished.estimates;
  }
  for (const double widening : kWidenings) {
    const std::vector<double> start = widened_start(para, fitted, widening);
    if (start.empty()) continue;
    take_if_higher(
        fits.fit(snp, start.data(), data, para, iteration, FitConvergence::kNewtonFinish),
        reference.data(), para, snp, work, result);
  }
}

// The other starts of a probe whose fit from `reported` was accepted and tested: each
// start of another kind whose vector fits the reported fit's layout is fitted with the
// reported fit's subjects, and the highest certified maximum that the acceptance and the
// Wald tests accept replaces the result when it is higher (path kMultistart). The stated
// iteration can settle at a stationary point far below the likelihood's maximum when
// miscalled subjects pad a start cluster; a start built from other calls lies in another
// basin. A start whose vector equals the reported start's leads to the same fit and is
// skipped, so probes whose calls all agree with the intensities cost nothing more.
//
// Where the result comes from the robust start (the stated start was turned down), the
// start from the intensities alone is one more candidate, and every candidate is fitted by
// both convergences: the robust start's own fit was (analyse_probe_road), so a default run
// and --newton-finish fit the same starts the same ways and report the same maximum. Both
// the stated and the robust start can hold miscalled subjects in one basin there; the
// mixture's classes do not look at the calls. Last, the highest maximum found so far is
// fitted again with its smaller classes' spreads widened (fit_widened_starts): the robust
// start holds each carrier class's core only. Such probes are few, so the extra fits cost
// little.
void seek_higher_maximum(const OPTION& option, const PARA& setup, DATA& data, double pfb,
                         ProbeWork& work, const ProbeFits& fits, StartKind reported,
                         FitIteration iteration, FitConvergence convergence, ProbeResult& result) {
  const bool snp = option.probe_type == ProbeType::kSnp;
  const PARA& para = work.reported_para;
  const bool turned_down = reported == StartKind::kRobust;
  std::vector<FitConvergence> convergences = {convergence};
  if (turned_down) convergences.push_back(other_convergence(convergence));
  // What the result's fit is judged against: its start's reference.
  std::vector<double> reference = work.start.reference;
  for (const StartKind kind : {StartKind::kStated, StartKind::kRobust, StartKind::kIntensity}) {
    if (kind == reported || (kind == StartKind::kIntensity && !turned_down)) continue;
    const StartResult other = run_start(option, setup, data, pfb, kind, work.calls_as_measurement);
    const bool usable = other.ok() && same_layout(other.layout, para) &&
                        other.start != work.start.start;
    if (!usable) continue;
    for (const FitConvergence by : convergences)
      if (take_if_higher(fits.fit(snp, other.start.data(), data, para, iteration, by),
                         other.reference.data(), para, snp, work, result))
        reference = other.reference;
  }
  if (turned_down)
    fit_widened_starts(snp, data, work, fits, iteration, reference, result);
}

// A stated start whose fit by `convergence` was accepted and tested is fitted by the other
// convergence too: from one start the stated iteration's stop and the Newton finish can end
// at different maxima, and a default run and --newton-finish then fit the stated start both
// ways and report the higher accepted one (path kMultistart where it is the other
// convergence's); the road's own result stays exactly as it was where it is that maximum.
// Leaves the start's layout, subjects and start vector as the road's own attempt left them.
void fit_stated_other_way(const OPTION& option, const DATA& data, ProbeWork& work,
                          const ProbeFits& fits, FitConvergence convergence,
                          ProbeResult& result) {
  const bool snp = option.probe_type == ProbeType::kSnp;
  const StartResult& started = work.start;
  take_if_higher(fits.fit(snp, started.start.data(), data, started.layout, FitIteration::kStated,
                          other_convergence(convergence)),
                 started.reference.data(), started.layout, snp, work, result);
}

// The probe's road with the fits converging by `convergence`: the stated start, and when
// that attempt is turned down, the robust start; then, for a result, the other starts.
ProbeResult analyse_probe_road(const OPTION& option, const PARA& setup, DATA& data, double pfb,
                               ProbeWork& work, const ProbeFits& fits,
                               FitConvergence convergence) {
  ProbeResult result =
      attempt_probe(option, setup, data, pfb, work, fits, StartKind::kStated, convergence);
  const FitConvergence other = other_convergence(convergence);
  if (result.outcome == Outcome::kOk && work.multistart && !fits.stands_in())
    fit_stated_other_way(option, data, work, fits, convergence, result);
  StartKind reported = StartKind::kStated;
  FitIteration iteration = FitIteration::kStated;
  // A stated start whose fit failed or was not accepted is fitted by the other convergence
  // too before the robust start is tried: the stated iteration and the Newton finish take
  // different steps, and where either reaches an accepted maximum from the stated start,
  // both routes analyse the stated start's subjects and can report one answer.
  const OutcomeStage stage = describe(result.outcome).stage;
  if (work.rescue && work.multistart && !fits.stands_in() &&
      (stage == OutcomeStage::kFit || stage == OutcomeStage::kAcceptance)) {
    ProbeResult retaken =
        attempt_probe(option, setup, data, pfb, work, fits, StartKind::kStated, other);
    if (retaken.outcome == Outcome::kOk) {
      if (convergence == FitConvergence::kStated) retaken.path = FitPath::kNewtonRetry;
      retaken.stated_outcome = result.outcome;
      result = std::move(retaken);
    }
  }
  if (work.rescue && rescuable(result.outcome)) {
    // The robust start fitted by one convergence: its result, or, where a fit whose stated
    // iteration lets clusters trade places or wander off is turned down, a last attempt
    // with the guarded iteration, which keeps them where the cluster check accepts them on
    // every step (its result, or the code that turned the last attempt down).
    const auto attempt_robust = [&](FitConvergence by, FitIteration& used) {
      used = FitIteration::kStated;
      ProbeResult attempt =
          attempt_probe(option, setup, data, pfb, work, fits, StartKind::kRobust, by);
      if (attempt.outcome != Outcome::kOk &&
          has_guarded_iteration(option.probe_type == ProbeType::kSnp, work.start.layout)) {
        used = FitIteration::kGuarded;
        attempt = attempt_probe(option, setup, data, pfb, work, fits, StartKind::kRobust, by, used);
      }
      return attempt;
    };
    ProbeResult rescued = attempt_robust(convergence, iteration);
    // The robust start is fitted by the other convergence too, as the stated start is
    // above: the stated iteration and the Newton finish can end at different maxima from
    // it (the sieve fits above all), or one can fail where the other reaches a maximum.
    // The higher accepted maximum is the rescue's result on both routes, so that a default
    // run and --newton-finish report one answer. Its subjects are the robust start's on
    // both.
    // (The robust start, its layout and its subjects are the same on every attempt, so the
    // attempt leaves them as the kept fit had them.)
    if (work.multistart && !fits.stands_in()) {
      FitIteration retaken_iteration = FitIteration::kStated;
      ProbeResult retaken = attempt_robust(other, retaken_iteration);
      const bool higher = retaken.outcome == Outcome::kOk &&
                          (rescued.outcome != Outcome::kOk ||
                           retaken.loglik > rescued.loglik + kHigherMaximum);
      if (higher) {
        rescued = std::move(retaken);
        iteration = retaken_iteration;
      }
    }
    if (rescued.outcome == Outcome::kOk) {
      rescued.path = FitPath::kRobustStart;
      rescued.stated_outcome = result.outcome;
      result = std::move(rescued);
      reported = StartKind::kRobust;
    } else {
      // Both roads failed: the probe is reported as the stated path left it.
      result.rescue_outcome = rescued.outcome;
    }
  }
  if (result.outcome == Outcome::kOk) {
    work.reported_para = work.start.layout;
    work.reported_excluded.assign(data.excluded.begin(), data.excluded.begin() + data.num_subjects);
    if (work.multistart && !fits.stands_in())
      seek_higher_maximum(option, setup, data, pfb, work, fits, reported, iteration, convergence,
                          result);
  }
  return result;
}
}  // namespace

ProbeResult analyse_probe(const OPTION& option, const PARA& setup, DATA& data, double pfb,
                          ProbeWork& work, const ProbeFits& fits) {
  if (work.convergence == FitConvergence::kNewtonFinish) {
    ProbeResult finished =
        analyse_probe_road(option, setup, data, pfb, work, fits, FitConvergence::kNewtonFinish);
    if (finished.outcome == Outcome::kOk) return finished;
    // A probe the Newton finish leaves NA takes the stated road, so that such a run never
    // reports NA where a default run reports a result, and its NA are a default run's.
  }
  return analyse_probe_road(option, setup, data, pfb, work, fits, FitConvergence::kStated);
}

}  // namespace quillmark
