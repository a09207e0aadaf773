#pragma once
// The per-fit arrays over subjects (densities, posteriors, sums, intensity columns) keep
// their storage on the thread between fits. A probe's fits (stated, rescue, multistart)
// each build and drop arrays of the same sizes; allocated and freed every time, they would
// make the C library hand the heap back to the system after each fit and take it again,
// page by page, in the next. A ReusedDoubles is a std::vector<double> that takes its
// storage from the thread's free list when built and puts it back when dropped: only
// capacity passes from fit to fit, never values (every user sizes and fills its arrays),
// and each thread keeps its own list, so probes on other threads never share one.

#include <cstddef>
#include <utility>
#include <vector>

namespace quillmark {

namespace reused_doubles_detail {

// Set when the thread's free list has been destroyed (at the thread's or the program's
// exit), after which arrays are neither taken from it nor put back.
inline thread_local bool list_gone = false;

// The thread's free storage: the last put back is the first taken, so a fit that builds
// its arrays in the order the previous fit did gets the same storage back.
struct FreeList {
  std::vector<std::vector<double>> arrays;
  ~FreeList() { list_gone = true; }
};
inline std::vector<std::vector<double>>& free_list() {
  thread_local FreeList list;
  return list.arrays;
}
inline constexpr std::size_t kMaxKept = 64;

inline std::vector<double> take() {
  if (list_gone) return {};
  std::vector<std::vector<double>>& list = free_list();
  if (list.empty()) return {};
  std::vector<double> storage = std::move(list.back());
  list.pop_back();
  storage.clear();
  return storage;
}

inline void give(std::vector<double>&& storage) {
  if (list_gone || storage.capacity() == 0) return;
  std::vector<std::vector<double>>& list = free_list();
  if (list.size() >= kMaxKept) return;
  list.push_back(std::move(storage));
}

}  // namespace reused_doubles_detail

class ReusedDoubles : public std::vector<double> {
 public:
  ReusedDoubles() : std::vector<double>(reused_doubles_detail::take()) {}
  ReusedDoubles(const ReusedDoubles& other) : ReusedDoubles() { assign(other.begin(), other.end()); }
  ReusedDoubles(ReusedDoubles&& other) noexcept = default;
  ReusedDoubles& operator=(const ReusedDoubles& other) {
    assign(other.begin(), other.end());
    return *this;
  }
  ReusedDoubles& operator=(ReusedDoubles&& other) noexcept = default;
  using std::vector<double>::operator=;
  ~ReusedDoubles() { reused_doubles_detail::give(std::move(*this)); }
};

}  // namespace quillmark
