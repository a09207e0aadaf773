#pragma once
// The subjects a start selects at one probe, and the working calls it selected them by.
// A start fills one of these from the calls it is given and never rewrites those; the
// driver moves `excluded` where the fits read it (DATA::excluded of the probe's data).

#include <algorithm>
#include <vector>

namespace quillmark {

struct ProbeSelection {
  std::vector<int> calls;     // the start's own copy of the calls: capped at two copies on
                              // CN probes, reassigned by the SNP cleaning
  std::vector<int> excluded;  // per subject: 1 when left out of the probe's fit, else 0

  // Starts from the first `n` of `given`, every subject included; subjects beyond a
  // shorter `given` get the call -1, outside the data model.
  void begin(const std::vector<int>& given, int n) {
    const auto size = static_cast<std::size_t>(std::max(n, 0));
    const auto copied = std::min(size, given.size());
    calls.assign(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(copied));
    calls.resize(size, -1);
    excluded.assign(size, 0);
  }
  bool retained(int i) const { return excluded[static_cast<std::size_t>(i)] != 1; }
};

}  // namespace quillmark
