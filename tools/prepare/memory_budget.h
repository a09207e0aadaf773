// Keeping quillmark-prepare within --memory-budget. The budget is the whole run's: the
// program and its tables (the sample sheet, the .pfb, the calls), its read and write
// buffers, and the signal columns held before they go to disk. The parts that do not
// shrink are counted first, each under a name; what is left is the columns' share. A
// budget that leaves too little is refused with a message naming the parts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillmark {

// Heap bytes of a string beyond the object itself (none when held in place).
std::size_t heap_bytes(const std::string& text);
// Bytes of a vector of strings, the strings' own heap included.
std::size_t heap_bytes(const std::vector<std::string>& texts);
// Bytes a hash-table entry costs beside its key and value: node links, hash, allocation.
inline constexpr std::size_t HASH_ENTRY_BYTES = 48;

class MemoryBudget {
 public:
  // Bytes the program itself takes: code, libraries, stacks and the small tables of a run.
  static constexpr std::size_t PROGRAM_BYTES = std::size_t{8} << 20;

  explicit MemoryBudget(std::size_t budget);

  // Counts a part that is held while the signal data are read (`what` names it in messages).
  void hold(const std::string& what, std::size_t bytes);
  // Bytes counted so far.
  std::size_t held() const { return held_; }
  // Bytes of the budget not yet counted (0 when the parts fill it).
  std::size_t left() const { return held_ < budget_ ? budget_ - held_ : 0; }
  // Throws InputError when fewer than `needed` bytes are left for `purpose`: the message
  // names the budget, the parts counted and the smallest budget that would do.
  void require(std::size_t needed, const std::string& purpose) const;

 private:
  std::size_t budget_;
  std::size_t held_ = 0;
  std::vector<std::pair<std::string, std::size_t>> parts_;
};

// Makes large blocks (a column's arrays) pages of their own, so that freeing one gives its
// memory back to the system at once; call before the first column is made.
void give_large_blocks_own_pages();
// Returns freed memory that the allocator still holds to the system (after a run is written).
void return_freed_memory();
// "12.3 MB": a size for messages and reports.
std::string size_text(std::size_t bytes);

}  // namespace quillmark
