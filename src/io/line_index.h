#pragma once
// Line indexes of the data files: where each line with a token starts, so that a chunk
// (--chunk) or a resumed run (--resume) starts reading at its first probe instead of
// reading every line before it. An index stands beside its data file (DATA_FILE.qmidx),
// written whole under a temporary name and renamed, so two runs that write it at once
// leave one whole index. It records the data file's size and modification time and its
// number of lines; an index that disagrees with its data file, that cannot be parsed or
// whose line count is not the one the information file asks for is built anew, never
// trusted. A directory that cannot be written means a warning and an index kept in memory
// for this run only. Plain gzip cannot seek: such a data file is read from its start, as
// said once on standard error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"

namespace quillmark {

struct DataLineIndex {
  std::uint64_t file_size = 0;
  std::int64_t modified_ns = 0;
  std::size_t longest_line = 0;  // bytes, without the line break
  // Per line with a token, in order: where it starts and its number (from 1, blank lines
  // counted).
  std::vector<std::uint64_t> offsets;
  std::vector<long> line_numbers;
  long lines() const { return static_cast<long>(offsets.size()); }
};

// The name of the index of `data_path`.
std::string data_line_index_name(const std::string& data_path);

// The index's text, and its parse: nullopt when the text is not a whole index. The text
// ends with a checksum of all before it, so that damage of any kind is refused.
std::string data_line_index_text(const DataLineIndex& index);
std::optional<DataLineIndex> parse_data_line_index(const std::string& text);
// The checksum that ends the text, of `body`: the text before its end line.
std::uint64_t data_line_index_checksum(std::string_view body);

// The offset at which htslib's reader, reading a file that is not compressed from its start,
// places its byte `byte` (bgzf_tell's form), so that an index written beside a plain file as
// it is written equals the one built by reading it.
std::uint64_t plain_text_offset(std::uint64_t byte);

// Writes the index of `data_path`, whose offsets and lines were recorded as the file was
// written, beside it, stamped with the file's size and modification time as they are now:
// call it once the file is closed. False (errno set) when it cannot be written.
bool write_data_line_index(const std::string& data_path, DataLineIndex index);

// Reads `data_path` once and indexes its lines; nullopt when it is plain gzip, cannot be
// read whole, or holds a line longer than `max_line_length` (0: no limit) — the readers
// then say what is wrong as they always did.
std::optional<DataLineIndex> build_data_line_index(const std::string& data_path,
                                                   std::size_t max_line_length);

// The index beside `data_path` when it matches the data file, has `expected_lines` lines
// and no line longer than `max_line_length` (0: no limit); else nullopt, and nothing is
// built or written.
std::optional<DataLineIndex> existing_data_line_index(const std::string& data_path,
                                                      long expected_lines,
                                                      std::size_t max_line_length);

// The index of `data_path` with `expected_lines` lines: the one beside it when it matches
// the data file, else built and written beside it. nullopt when none can be had (see
// build_data_line_index) or its count is not `expected_lines` (the line-count check then
// reads the file and names the difference).
std::optional<DataLineIndex> data_line_index(const std::string& data_path, long expected_lines,
                                             std::size_t max_line_length);

// Moves `reader`, opened on the indexed file, to its line with a token number `line`
// (from 0); false when it cannot seek.
bool seek_to_line(LineReader& reader, const DataLineIndex& index, long line);

}  // namespace quillmark
