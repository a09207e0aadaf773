/*
 * Loads each length class's calls and sorts them by start, then checks whether any subject has two
 * calls overlapping on one chromosome.
 */
#include "prepare/call_index.h"

namespace quillmark {

void CallIndex::finish() {
  for (auto& by_class : classes_)
    for (auto& calls : by_class) {
      calls.shrink_to_fit();
      // Ties on start are broken by subject only to make the order fixed; the binary search in
      // for_each_covering relies on start order alone.
      std::sort(calls.begin(), calls.end(), [](const IndexedCall& a, const IndexedCall& b) {
        return a.start < b.start || (a.start == b.start && a.subject < b.subject);
      });
    }
}

CallIndex::Overlap CallIndex::find_overlap() const {
  Overlap overlap;
  std::vector<IndexedCall> chromosome;
  for (const auto& by_class : classes_) {
    chromosome.clear();
    for (const auto& calls : by_class) chromosome.insert(chromosome.end(), calls.begin(), calls.end());
    std::sort(chromosome.begin(), chromosome.end(), [](const IndexedCall& a, const IndexedCall& b) {
      return a.subject < b.subject || (a.subject == b.subject && a.start < b.start);
    });
    for (std::size_t i = 1; i < chromosome.size(); ++i) {
      const IndexedCall& a = chromosome[i - 1];
      const IndexedCall& b = chromosome[i];
      // Checking neighbours is enough: if a call overlaps any later call of its subject, it
      // overlaps the next one, whose start lies between. Ends are inclusive, so [100,200] and
      // [200,300] overlap.
      if (a.subject == b.subject && b.start <= a.end) {
        overlap.found = true;
        overlap.first = a;
        overlap.second = b;
        return overlap;
      }
    }
  }
  return overlap;
}

}  // namespace quillmark
