#include "driver/pipeline/probe_loop.h"

#include <cstdio>
#include <exception>
#include <span>
#include <vector>

#include "driver/pipeline/probe_pipeline.h"
#include "core/input_error.h"

namespace quillmark {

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

}  // namespace

long process_probes(const OPTION& option, ProbeSource& source, const ProbeProcessor& setup,
                    ResultsFile& results, const ProbeRecorder& recorder, long count, int threads,
                    const std::function<bool()>& stop_requested, const ProbeFits& fits) {
  std::vector<ProbeSlot> slots(static_cast<std::size_t>(threads > 1 ? threads * kSlotsPerThread : 1),
                               ProbeSlot{setup, {}, {}});
  long read = 0;
  long written = 0;
  std::exception_ptr input_error;
  run_probe_pipeline<ProbeSlot>(
      threads, slots,
      [&](ProbeSlot& slot) {
        if (read >= count || input_error || stop_requested()) return false;
        // An input error stops reading; the probes read before it are still written, as
        // on one thread, before the run stops.
        try {
          if (!next_probe_info(source, slot.info)) return false;
          read_probe_data(source, slot.info, slot.processor.data);
        } catch (const InputError&) {
          input_error = std::current_exception();
          return false;
        }
        ++read;
        return true;
      },
      [&](ProbeSlot& slot) {
        slot.result = analyse_probe(option, slot.processor.para, slot.processor.data,
                                    slot.info.pfb, slot.processor.work, fits);
        const DATA& data = slot.processor.data;
        const auto n = static_cast<std::size_t>(data.num_subjects);
        slot.result.calls = test_calls(std::span(data.called_cn).first(n),
                                       std::span(data.disease_status).first(n), data.covariates);
      },
      [&](ProbeSlot& slot) {
        write_probe(results, recorder, slot.info, slot.result);
        ++written;
      });
  if (input_error) std::rethrow_exception(input_error);
  return written;
}

}  // namespace quillmark
