#pragma once
// A fit of the test's own standing in for the one that the probe type and the model
// choose (analyse_probe's ProbeFits): tests give a probe a chosen fit outcome and follow
// it through acceptance, the Wald test and the results line. Each attempt is fitted once,
// by the stand-in, which is called with the attempt's start, data and layout.

#include <functional>
#include <utility>

#include "driver/pipeline/probe.h"

namespace quillmark {

using StandInFit = std::function<FitResult(const double* start, const DATA& data, const PARA& para)>;

class StandInFits : public ProbeFits {
 public:
  explicit StandInFits(StandInFit fit) : fit_(std::move(fit)) {}
  FitResult fit(bool /*snp*/, const double* start, const DATA& data, const PARA& layout,
                FitIteration /*iteration*/, FitConvergence /*convergence*/) const override {
    return fit_(start, data, layout);
  }
  bool stands_in() const override { return true; }

 private:
  StandInFit fit_;
};

}  // namespace quillmark
