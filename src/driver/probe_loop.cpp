#include "driver/probe_loop.h"

#include <cstdio>
#include <span>
#include <vector>

#include "driver/probe_pipeline.h"
#include "driver/stop.h"
#include "numeric/nrerror.h"

namespace {

// Records a probe, writes its results line and warns of an unusable tested covariance.
void write_probe(ResultsFile& results, const ProbeRecorder& recorder, const ProbeInfo& info,
                 const ProbeResult& result) {
  if (result.outcome == Outcome::kTestCovariance) {
    std::fprintf(stderr,
                 "Warning: probe '%s': the covariance of the tested effects is not positive "
                 "definite; reported as NA\n",
                 info.name.c_str());
  }
  // The table row and the cluster rows first: a probe whose results line an interrupted
  // run wrote has them all, which --resume relies on.
  if (recorder) recorder(info, result);
  write_probe_line(results, info, result);
}

// One probe in flight: its own copy of the run's set-up and storage, its information and
// its result.
struct ProbeSlot {
  ProbeProcessor processor;
  ProbeInfo info;
  ProbeResult result;
};

// Probes in flight per thread: enough to keep every thread busy while the reader and the
// writer take their turns, few enough that memory stays small.
constexpr int kSlotsPerThread = 4;

// The probes through the pipeline; an input error ends them with RunStopped.
long pipe_probes(const OPTION& option, ProbeSource& source, const ProbeProcessor& setup,
                 ResultsFile& results, const ProbeRecorder& recorder, long count, int threads,
                 const std::function<bool()>& stop_requested) {
  std::vector<ProbeSlot> slots(static_cast<std::size_t>(threads > 1 ? threads * kSlotsPerThread : 1),
                               ProbeSlot{setup, {}, {}});
  long read = 0;
  long written = 0;
  bool input_error = false;
  run_probe_pipeline<ProbeSlot>(
      threads, slots,
      [&](ProbeSlot& slot) {
        if (read >= count || input_error || stop_requested()) return false;
        // An input error stops reading; the probes read before it are still written, as
        // on one thread, before the run stops.
        try {
          if (!next_probe_info(source, slot.info)) return false;
          read_probe_data(source, slot.info, slot.processor.data);
        } catch (const RunStopped&) {
          input_error = true;
          return false;
        }
        ++read;
        return true;
      },
      [&](ProbeSlot& slot) {
        slot.result = analyse_probe(option, slot.processor.para, slot.processor.data,
                                    slot.info.pfb, slot.processor.work);
        const DATA& data = slot.processor.data;
        const auto n = static_cast<std::size_t>(data.num_subjects);
        slot.result.calls = test_calls(std::span(data.called_cn).first(n),
                                       std::span(data.disease_status).first(n), data.covariates);
      },
      [&](ProbeSlot& slot) {
        write_probe(results, recorder, slot.info, slot.result);
        ++written;
      });
  if (input_error) throw RunStopped{};
  return written;
}

}  // namespace

long process_probes(const OPTION& option, ProbeSource& source, const ProbeProcessor& setup,
                    ResultsFile& results, const ProbeRecorder& recorder, long count, int threads,
                    const std::function<bool()>& stop_requested) {
  try {
    return pipe_probes(option, source, setup, results, recorder, count, threads, stop_requested);
  } catch (const NumericalStop& stop) {
    // Raised by a probe's analysis on whichever thread, it reaches here at that probe's
    // turn to be written, so the lines written before it are whole. Its lines are written
    // while the run's log is still open.
    write_numerical_stop(stop);
    throw RunStopped{};
  }
}
