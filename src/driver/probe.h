#pragma once
// The work for one probe: starting values, the fit chosen by the probe type and the
// model, the acceptance checks and the Wald test. It depends only on the run's fixed
// set-up and the probe's own input; all per-probe state is owned by the caller.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "driver/cluster_table.h"

#include "core/data.h"
#include "driver/option.h"
#include "core/para.h"
#include "fit/fit.h"
#include "numeric/matrix.h"
#include "start/probe_selection.h"
#include "wald/calls_test.h"

// Per-probe working storage, allocated once by whoever processes probes and reused.
struct ProbeWork {
  std::vector<double> start;       // start vector, kMaxParams entries
  std::vector<double> fitted;      // parameter vector, kMaxParams entries
  std::vector<double> std_errors;  // kMaxParams entries
  std::vector<double> reference;   // what the rescued fit is accepted against, kMaxParams entries
  ProbeSelection selection;        // the subjects and working calls of the last start
  Matrix cov;                      // covariance of the disease-model coefficients
  double loglik = 0.0;
  int iterations = 0;
  // Summed over every fit of the probes processed with this work (the stated, rescue and
  // multistart fits), never reset by the driver: the iterations taken (stated and rescue
  // steps) and subjects x classes x iterations, the count the E-step and the sums scale with.
  long long fit_steps = 0;
  double subject_class_steps = 0.0;
  // Empty in a run. When set, it is called in place of the fit that the probe type and
  // the model choose, with the same arguments; tests use it to give a probe a chosen
  // fit outcome and follow it through acceptance, the Wald test and the results line.
  std::function<FitResult(const double* start, const DATA& data, const PARA& para)> fit_override;
  // False: a probe the stated path leaves NA stays NA (tests compare the two roads).
  bool rescue = true;
  // False: a result is not compared with the fits from the probe's other starts, and a
  // stated start whose fit failed is not fitted by the other convergence (each road's own
  // fit only, as the checks of the maxima compare).
  bool multistart = true;
  // The layout and the subjects (DATA::excluded) of the last accepted fit of the road
  // that gave the probe's result; the other starts are fitted in them.
  PARA reported_para;
  std::vector<int> reported_excluded;
  // True: an analysed probe's result carries its fitted clusters (--clusters).
  bool keep_clusters = false;
  // How the fits converge: the run's --newton-finish asks for kNewtonFinish.
  FitConvergence convergence = FitConvergence::kStated;
  ProbeWork();
};

// One tested coefficient of the disease model at the fitted vector.
struct TestedEffect {
  std::string name;  // e.g. "K", "L", "K:age"
  double beta = 0.0;
  double se = 0.0;   // from the covariance handed to the Wald test
};

struct ProbeResult {
  Outcome outcome = Outcome::kOk;  // kOk: statistic and p-value are valid; else "NA"
  double statistic = 0.0;
  double p_value = 1.0;
  FitPath path = FitPath::kStated;
  Outcome stated_outcome = Outcome::kOk;   // of the stated attempt; not OK when rescued
  Outcome rescue_outcome = Outcome::kOk;   // of a rescue that failed too (its last attempt)
  int degrees_of_freedom = 0;        // number of tested coefficients
  std::vector<TestedEffect> tested;  // filled when the probe was fitted and accepted
  int iterations = 0;                // of the fit, when there was one
  double loglik = 0.0;               // of the fit, when it succeeded (without -n log sqrt(2 pi))
  int num_cases = 0;                 // subjects analysed at the probe
  int num_controls = 0;
  // Subjects left out of the probe, by reason: a missing intensity; a call (as the start
  // worked with it) in a class the probe's model leaves out; the start's cleaning.
  int left_missing = 0;
  int left_unmodelled = 0;
  int left_cleaned = 0;
  // Subjects called 0, 1 and 3 or more copies at the probe (the calls as read).
  int called_zero = 0;
  int called_one = 0;
  int called_more = 0;
  std::vector<FittedCluster> clusters;  // of an analysed probe, when ProbeWork::keep_clusters
  CallsTest calls;  // the calls-only test of the probe (every probe, whatever its outcome)
  // With differential measurement errors, of an analysed probe: the p-value of the
  // difference between the cases' and the controls' reference-class log R ratio means
  // (case_shift_p in cluster_table.h); NaN otherwise.
  double case_shift_p = std::numeric_limits<double>::quiet_NaN();
};

// Analyses one probe whose called copy numbers and intensities are in `data`: the stated
// start and fit first; when that start is rejected or its fit fails or is not accepted,
// again from the robust start (path kRobustStart). A result is then compared with the fits
// from the probe's other starts in its layout and subjects, and the highest accepted
// maximum is reported (path kMultistart where another start reached it). `para` holds the run's set-up fields; its
// per-probe fields are rewritten and released here.
ProbeResult analyse_probe(const OPTION& option, PARA& para, DATA& data, double pfb, ProbeWork& work);

