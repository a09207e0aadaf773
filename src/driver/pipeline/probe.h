#pragma once
// The work for one probe: starting values, the fit chosen by the probe type and the
// model, the acceptance checks and the Wald test. It depends only on the run's fixed
// set-up and the probe's own input; all per-probe state is owned by the caller.

#include <limits>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "driver/output/cluster_table.h"

#include "core/data.h"
#include "driver/settings/option.h"
#include "core/para.h"
#include "fit/fit.h"
#include "numeric/matrix.h"
#include "start/start.h"
#include "wald/calls_test.h"

namespace quillmark {

// Per-probe working storage and the analysis's settings, owned by whoever processes
// probes and reused from probe to probe.
struct ProbeWork {
  // The start of the attempt fitted last: its layout, vectors and working calls. Its
  // selection of subjects is moved into the probe's data (DATA::excluded), where the fits
  // read it; `start.selection.excluded` is left empty.
  StartResult start;
  double loglik = 0.0;  // of the last accepted fit
  int iterations = 0;   // of the last fit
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
  // True: every start carries the table of calling errors (--calls-as-measurement).
  bool calls_as_measurement = false;
};

// Who fits a probe's starts. A run fits them by fit_probe (this class as it is); a test
// can stand a fit of its own in for them, a benchmark count the work of each fit.
class ProbeFits {
 public:
  virtual ~ProbeFits() = default;
  // The fit of `start` in `layout`, with the subjects of `data`: fit_probe.
  virtual FitResult fit(bool snp, const double* start, const DATA& data, const PARA& layout,
                        FitIteration iteration, FitConvergence convergence) const;
  // True when `fit` stands in for the fit that the probe type and the model choose: each
  // attempt is fitted once, by it, with no retake by the other convergence and no fits
  // from the probe's other starts.
  virtual bool stands_in() const { return false; }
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
  std::vector<double> estimates;        // of an analysed probe: the fitted vector, as the fit
                                        // reports it, in the layout of its road's start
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
// maximum is reported (path kMultistart where another start reached it). `setup` carries
// the run's design; each start lays out its own vector. The starts' selections are moved
// into `data.excluded` in turn; the rest of `data` is only read. The fits are `fits`'.
ProbeResult analyse_probe(const OPTION& option, const PARA& setup, DATA& data, double pfb,
                          ProbeWork& work, const ProbeFits& fits = ProbeFits{});

}  // namespace quillmark
