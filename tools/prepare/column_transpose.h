// The turn from sample-major signal data (one sample after another, probes in any
// order) to the probe-major lines of Quillmark's files, in a fixed memory budget.
//
// Each sample's values arrive as a SampleColumn over the probe catalogue. Columns are
// held until they and the columns still being read fill the budget; then the block is
// written to disk as a run: one line per kept probe, in catalogue order, holding the
// block's values. At the end the runs
// are read side by side, one line of each per probe, and every probe's line is put
// together in subject order (runs beyond the open-file limit are first merged in groups
// into larger runs). With one block nothing goes to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// One sample's log R ratio and B allele frequency tokens over the probe catalogue;
// a probe without a value reads "NA".
class SampleColumn {
 public:
  // Longest token held; longer ones are refused by set().
  static constexpr std::size_t MAX_TOKEN = 255;

  // text_bytes: room made for the tokens at once (the size of an earlier column fits
  // most columns exactly, so that bytes() is not twice what is used).
  explicit SampleColumn(std::size_t probes, std::size_t text_bytes = 0)
      : start_(probes, UNSET), lrr_length_(probes, 0), baf_length_(probes, 0) {
    text_.reserve(text_bytes);
  }

  // Sets the values of probe; false when a token is longer than MAX_TOKEN.
  bool set(std::size_t probe, std::string_view lrr, std::string_view baf);
  // Forgets the values of probe (it reads "NA" again).
  void unset(std::size_t probe) { start_[probe] = UNSET; }
  bool has(std::size_t probe) const { return start_[probe] != UNSET; }
  std::string_view lrr(std::size_t probe) const {
    return has(probe) ? std::string_view(text_).substr(start_[probe], lrr_length_[probe]) : "NA";
  }
  std::string_view baf(std::size_t probe) const {
    return has(probe) ? std::string_view(text_).substr(start_[probe] + lrr_length_[probe], baf_length_[probe]) : "NA";
  }
  std::size_t probes() const { return start_.size(); }
  // Bytes held.
  std::size_t bytes() const { return text_.capacity() + start_.capacity() * 6; }
  // Bytes of the tokens.
  std::size_t text_bytes() const { return text_.size(); }
  // Bytes of a column of `probes` probes whose tokens take text_bytes.
  static std::size_t bytes_for(std::size_t probes, std::size_t text_bytes) { return text_bytes + probes * 6; }

 private:
  static constexpr std::uint32_t UNSET = 0xFFFFFFFFu;
  std::string text_;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint8_t> lrr_length_, baf_length_;
};

class ColumnTranspose {
 public:
  struct Settings {
    std::vector<char> kept;       // per catalogue probe: written at all
    std::vector<char> has_baf;    // per catalogue probe: a B allele frequency line follows the log R ratio
    std::size_t budget = 0;       // bytes of columns, held and being read, before a block goes to disk
    std::size_t in_flight = 1;    // columns being read at once outside the transpose
    std::size_t column_bytes = 0; // bytes of a column, until the first one added tells
    std::filesystem::path spill;  // directory for the runs (created when the first run is written)
    int max_open = 1000;          // runs read at once
  };
  explicit ColumnTranspose(Settings settings);
  ~ColumnTranspose();
  ColumnTranspose(const ColumnTranspose&) = delete;
  ColumnTranspose& operator=(const ColumnTranspose&) = delete;

  // Takes the column of slot (a sample's place among the candidate subjects; each slot once).
  // Throws InputError when a run cannot be written.
  void add(std::size_t slot, SampleColumn column);
  // True when some column added has a value at probe.
  bool seen(std::size_t probe) const { return seen_[probe] != 0; }

  // After the last add: for every kept probe that some column has, in catalogue order,
  // calls take(probe, lrr, baf) with the tokens of the slots in `order` joined by spaces
  // (baf empty where the probe has no B allele frequency line). Every slot in order must
  // have been added.
  void emit(const std::vector<std::size_t>& order,
            const std::function<void(std::size_t probe, const std::string& lrr, const std::string& baf)>& take);

  // Blocks of columns written to disk (merged runs not counted).
  int runs_spilled() const { return runs_spilled_; }
  // Largest number of column bytes held at once.
  std::size_t peak_bytes() const { return peak_bytes_; }
  // Bytes of the largest column added so far (the settings' estimate before the first).
  std::size_t column_bytes() const { return largest_; }
  // Bytes of tokens of the largest column added so far (room to make in the next).
  std::size_t text_bytes() const { return largest_text_; }
  // Bytes of runs on disk at their largest.
  std::uintmax_t peak_disk() const { return peak_disk_; }

 private:
  struct Run {
    std::filesystem::path path;
    std::vector<std::size_t> slots;  // the columns of each line, in order
    std::uintmax_t bytes = 0;
  };
  void spill();
  Run merge(const std::vector<Run>& group);
  // Read buffer of each of `inputs` runs read side by side: a share of the budget.
  std::size_t read_buffer(std::size_t inputs) const;

  Settings settings_;
  std::vector<std::pair<std::size_t, SampleColumn>> held_;
  std::size_t held_bytes_ = 0;
  std::size_t peak_bytes_ = 0;
  std::size_t largest_ = 0, largest_text_ = 0;
  std::size_t added_ = 0;
  std::vector<char> seen_;
  std::vector<Run> runs_;
  int runs_written_ = 0;  // names the run files
  int runs_spilled_ = 0;
  std::uintmax_t disk_ = 0, peak_disk_ = 0;
};

}  // namespace quillmark
