#include "prepare/memory_budget.h"

#include <malloc.h>

#include <cstdio>

#include "prepare/text_io.h"

namespace quillmark {

std::size_t heap_bytes(const std::string& text) {
  // Short strings live inside the object; longer ones take an allocation of capacity + 1
  // bytes, rounded up by the allocator.
  return text.capacity() > 15 ? (text.capacity() + 1 + 16 + 15) / 16 * 16 : 0;
}

std::size_t heap_bytes(const std::vector<std::string>& texts) {
  std::size_t bytes = texts.capacity() * sizeof(std::string);
  for (const std::string& text : texts) bytes += heap_bytes(text);
  return bytes;
}

MemoryBudget::MemoryBudget(std::size_t budget) : budget_(budget) { hold("the program", PROGRAM_BYTES); }

void MemoryBudget::hold(const std::string& what, std::size_t bytes) {
  held_ += bytes;
  parts_.emplace_back(what, bytes);
}

void MemoryBudget::require(std::size_t needed, const std::string& purpose) const {
  if (left() >= needed) return;
  std::string parts;
  for (const auto& [what, bytes] : parts_) parts += (parts.empty() ? "" : ", ") + what + " " + size_text(bytes);
  const std::size_t smallest_kb = (held_ + needed + 1023) / 1024;
  throw InputError("the memory budget of " + size_text(budget_) + " (--memory-budget) is too small: the run holds " +
                   size_text(held_) + " (" + parts + ") and " + purpose + " needs at least " + size_text(needed) +
                   " more; give --memory-budget " + std::to_string(smallest_kb) + "K or more");
}

void give_large_blocks_own_pages() {
  // A fixed threshold also stops glibc from raising it after the first large free, which
  // would move later columns into the heap, where freed memory may stay with the process.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

void return_freed_memory() { malloc_trim(0); }

std::string size_text(std::size_t bytes) {
  char text[32];
  if (bytes >= (std::size_t{1} << 30)) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
  else if (bytes >= (std::size_t{1} << 20)) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  else std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / (1 << 10));
  return text;
}

}  // namespace quillmark
