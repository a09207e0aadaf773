/*
 * Holds sample columns in memory until they and the columns still being read would pass the
 * budget, then writes the held block to disk as a run file with one line per kept probe. emit then
 * either builds probe-major lines straight from the held columns, or merges runs in groups while
 * there are more than max_open, and reads the rest side by side in the requested slot order. The
 * destructor deletes any runs still on disk. emit must come after the last add.
 */
#include "prepare/column_transpose.h"

#include <algorithm>
#include <unordered_map>

#include "prepare/memory_budget.h"
#include "prepare/text_io.h"

namespace quillmark {

namespace fs = std::filesystem;

// Both tokens go into one shared text buffer. The probe keeps only an offset and two one-byte
// lengths, which is why tokens over MAX_TOKEN (255) are refused. Setting a probe again appends new
// text and leaves the old bytes in place.
bool SampleColumn::set(std::size_t probe, std::string_view lrr, std::string_view baf) {
  if (lrr.size() > MAX_TOKEN || baf.size() > MAX_TOKEN) return false;
  start_[probe] = static_cast<std::uint32_t>(text_.size());
  lrr_length_[probe] = static_cast<std::uint8_t>(lrr.size());
  baf_length_[probe] = static_cast<std::uint8_t>(baf.size());
  text_.append(lrr);
  text_.append(baf);
  return true;
}

ColumnTranspose::ColumnTranspose(Settings settings)
    : settings_(std::move(settings)), seen_(settings_.kept.size(), 0) {
  // With groups of one run, emit's merge loop would carry every run forward unchanged and never
  // finish, so each group must hold at least two runs.
  settings_.max_open = std::max(settings_.max_open, 2);
  // Until the first column arrives, the settings' estimate stands in for the largest column in
  // add's budget check.
  largest_ = settings_.column_bytes;
}

// Errors are ignored so that destruction never throws.
ColumnTranspose::~ColumnTranspose() {
  std::error_code ignored;
  for (const Run& run : runs_) fs::remove(run.path, ignored);
}

void ColumnTranspose::add(std::size_t slot, SampleColumn column) {
  // A probe counts as seen once any column has a value there; emit skips probes that no column
  // has.
  for (std::size_t p = 0; p < seen_.size(); ++p)
    if (column.has(p)) seen_[p] = 1;
  largest_ = added_++ == 0 ? column.bytes() : std::max(largest_, column.bytes());  // the first replaces the estimate
  largest_text_ = std::max(largest_text_, column.text_bytes());
  // Held bytes count capacity, not tokens. Example: with a budget of 1000 MB, in_flight 4 and
  // columns of 100 MB, a block spills once held columns pass 600 MB.
  held_bytes_ += column.bytes();
  held_.emplace_back(slot, std::move(column));
  peak_bytes_ = std::max(peak_bytes_, held_bytes_);
  // The columns being read (this one's successor among them) must fit beside those held.
  if (held_bytes_ + settings_.in_flight * largest_ > settings_.budget) spill();
}

void ColumnTranspose::spill() {
  // With nothing held no run is written, so emit's final spill adds a run only when columns
  // remain.
  if (held_.empty()) return;
  fs::create_directories(settings_.spill);
  ++runs_spilled_;
  Run run;
  // The counter is shared with merge so that no two run files ever get the same name.
  run.path = settings_.spill / ("run_" + std::to_string(++runs_written_) + ".txt");
  OutputFile out;
  out.create(run.path.string(), false);
  for (const auto& [slot, column] : held_) run.slots.push_back(slot);
  // Probes no column has are written too, as NA, so that every run has exactly one line per kept
  // probe and the lines of all runs stay aligned.
  for (std::size_t p = 0; p < settings_.kept.size(); ++p) {
    if (!settings_.kept[p]) continue;
    bool first = true;
    for (const auto& [slot, column] : held_) {
      if (!first) out.put(' ');
      first = false;
      out.write(column.lrr(p));
      if (settings_.has_baf[p]) {
        out.put(' ');
        out.write(column.baf(p));
      }
    }
    out.put('\n');
  }
  out.close();
  run.bytes = fs::file_size(run.path);
  disk_ += run.bytes;
  peak_disk_ = std::max(peak_disk_, disk_);
  runs_.push_back(std::move(run));
  held_.clear();
  // shrink_to_fit releases the storage of the emptied list as well as its elements.
  held_.shrink_to_fit();
  held_bytes_ = 0;
  return_freed_memory();
}

namespace {

// The longest line a run of `slots` columns can hold.
std::size_t run_line_bound(std::size_t slots) { return 64 + slots * 2 * (SampleColumn::MAX_TOKEN + 1); }

}  // namespace

std::size_t ColumnTranspose::read_buffer(std::size_t inputs) const {
  // Half the budget is shared among the inputs and then clamped. For example, 1 GiB over 1000 runs
  // is about 537 KB, which is cut to 64 KiB; a tiny budget still gets 4 KiB.
  const std::size_t share = settings_.budget / (2 * std::max<std::size_t>(inputs, 1));
  return std::clamp<std::size_t>(share, 4096, std::size_t{1} << 16);
}

// Line i of the merged run is line i of each run in the group joined by spaces. The slots are
// concatenated in the same order, so the column positions stay true. The caller removes the input
// runs.
ColumnTranspose::Run ColumnTranspose::merge(const std::vector<Run>& group) {
  Run merged;
  merged.path = settings_.spill / ("run_" + std::to_string(++runs_written_) + ".txt");
  std::vector<LineReader> inputs;
  inputs.reserve(group.size());
  for (std::size_t r = 0; r < group.size(); ++r) {
    inputs.push_back(open_input(group[r].path.string(), read_buffer(group.size()), run_line_bound(group[r].slots.size())));
    merged.slots.insert(merged.slots.end(), group[r].slots.begin(), group[r].slots.end());
  }
  OutputFile out;
  out.create(merged.path.string(), false);
  std::string_view line;
  // The first run drives the loop; a later run that ends sooner is reported as an input error.
  while (inputs[0].next_line(line)) {
    out.write(line);
    for (std::size_t r = 1; r < group.size(); ++r) {
      if (!inputs[r].next_line(line)) input_error(group[r].path.string(), inputs[r].line_number() + 1, "the run ended early");
      out.put(' ');
      out.write(line);
    }
    out.put('\n');
  }
  out.close();
  merged.bytes = fs::file_size(merged.path);
  disk_ += merged.bytes;
  peak_disk_ = std::max(peak_disk_, disk_);
  return merged;
}

void ColumnTranspose::emit(
    const std::vector<std::size_t>& order,
    const std::function<void(std::size_t probe, const std::string& lrr, const std::string& baf)>& take) {
  std::string lrr, baf;
  // at() throws for a slot in order that was never added.
  if (runs_.empty()) {
    // Everything is held: the lines are put together from the columns.
    std::unordered_map<std::size_t, const SampleColumn*> column_of;
    for (const auto& [slot, column] : held_) column_of.emplace(slot, &column);
    std::vector<const SampleColumn*> columns;
    for (const std::size_t slot : order) columns.push_back(column_of.at(slot));
    for (std::size_t p = 0; p < settings_.kept.size(); ++p) {
      if (!settings_.kept[p] || !seen_[p]) continue;
      lrr.clear();
      baf.clear();
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) lrr += ' ';
        lrr.append(columns[i]->lrr(p));
        if (settings_.has_baf[p]) {
          if (i > 0) baf += ' ';
          baf.append(columns[i]->baf(p));
        }
      }
      take(p, lrr, baf);
    }
    return;
  }

  // The last held block goes to disk so that every column is in some run.
  spill();
  // For example, 2500 runs with max_open 1000 become groups of 1000, 1000 and 500, giving 3 runs
  // in one pass. A group of a single run is carried over without copying.
  while (runs_.size() > static_cast<std::size_t>(settings_.max_open)) {
    std::vector<Run> next;
    for (std::size_t first = 0; first < runs_.size(); first += static_cast<std::size_t>(settings_.max_open)) {
      const std::size_t last = std::min(runs_.size(), first + static_cast<std::size_t>(settings_.max_open));
      if (last - first == 1) {
        next.push_back(runs_[first]);
        continue;
      }
      std::vector<Run> group(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                             runs_.begin() + static_cast<std::ptrdiff_t>(last));
      next.push_back(merge(group));
      std::error_code ignored;
      for (const Run& run : group) {
        fs::remove(run.path, ignored);
        disk_ -= run.bytes;
      }
    }
    runs_ = std::move(next);
  }

  // Where each slot's tokens stand: its run and its place in that run's lines.
  struct Place {
    std::size_t run = 0, column = 0;
  };
  std::unordered_map<std::size_t, Place> place_of;
  for (std::size_t r = 0; r < runs_.size(); ++r)
    for (std::size_t c = 0; c < runs_[r].slots.size(); ++c) place_of.emplace(runs_[r].slots[c], Place{r, c});
  std::vector<Place> places;
  for (const std::size_t slot : order) places.push_back(place_of.at(slot));

  std::vector<LineReader> inputs;
  inputs.reserve(runs_.size());
  for (std::size_t r = 0; r < runs_.size(); ++r)
    inputs.push_back(open_input(runs_[r].path.string(), read_buffer(runs_.size()), run_line_bound(runs_[r].slots.size())));
  std::vector<std::vector<std::string_view>> tokens(runs_.size());
  std::vector<std::string> lines(runs_.size());
  // Every run's line is read for each kept probe, even one no column has, so that all readers stay
  // on the same probe; unseen probes are skipped only afterwards.
  for (std::size_t p = 0; p < settings_.kept.size(); ++p) {
    if (!settings_.kept[p]) continue;
    const std::size_t per_column = settings_.has_baf[p] ? 2 : 1;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      std::string_view line;
      if (!inputs[r].next_line(line)) input_error(runs_[r].path.string(), inputs[r].line_number() + 1, "the run ended early");
      lines[r].assign(line);
      split_blanks(lines[r], tokens[r]);
      // Each slot holds one token, or two when the probe has a BAF line, so any other count means
      // the run does not match its slots.
      if (tokens[r].size() != runs_[r].slots.size() * per_column)
        input_error(runs_[r].path.string(), inputs[r].line_number(), "the run is damaged");
    }
    if (!seen_[p]) continue;
    lrr.clear();
    baf.clear();
    // Slot i's LRR token is at its column times per_column, and its BAF token follows it.
    for (std::size_t i = 0; i < places.size(); ++i) {
      const auto& t = tokens[places[i].run];
      if (i > 0) lrr += ' ';
      lrr.append(t[places[i].column * per_column]);
      if (per_column == 2) {
        if (i > 0) baf += ' ';
        baf.append(t[places[i].column * 2 + 1]);
      }
    }
    take(p, lrr, baf);
  }
}

}  // namespace quillmark
