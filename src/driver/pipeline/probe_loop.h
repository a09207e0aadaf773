#pragma once
// The probe loop: every probe of the called-CN information file, in order, is read,
// analysed and written as one line of the results file.

#include <functional>

#include "core/data.h"
#include "driver/settings/option.h"
#include "core/para.h"
#include "driver/pipeline/probe.h"
#include "driver/input/readers.h"
#include "driver/output/results.h"

namespace quillmark {

// The state of whoever processes probes: the run's set-up (para's set-up fields, the
// subjects' statuses and design matrix in data) and the storage reused by every probe.
struct ProbeProcessor {
  ProbeWork work;
  PARA para;
  DATA data;
};

// Called with every probe's information and result after its results line is written.
using ProbeRecorder = std::function<void(const ProbeInfo& info, const ProbeResult& result)>;

// The probes of a run through the probe pipeline: read in file order, analysed on
// `threads` threads, each in its own copy of `setup`, written in file order. Stops after
// `count` probes, when the source ends, or once `stop_requested()` is true (checked before
// each read; probes already read are still analysed and written). Returns the number of
// probes written. The results file, the recorder's calls and everything printed are the
// same for every number of threads; an input error (InputError) stops the run after the
// probes read before it are written, as a run on one thread does. A fatal numerical stop
// (NumericalStop) in any probe's analysis, on whichever thread, stops the run after the
// probes before that probe are written. Both leave here for the caller to end the run
// (end_stopped_run). The probes' fits are `fits`' (called from every thread).
long process_probes(const OPTION& option, ProbeSource& source, const ProbeProcessor& setup,
                    ResultsFile& results, const ProbeRecorder& recorder, long count, int threads,
                    const std::function<bool()>& stop_requested,
                    const ProbeFits& fits = ProbeFits{});

}  // namespace quillmark
