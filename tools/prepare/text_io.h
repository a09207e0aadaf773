// Text files for quillmark-prepare: its rules for the line reader (plain, gzip or bgzip
// files), writing plain or bgzip-compressed files, and the error that names a file and
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_error.h"
#include "io/line_reader.h"

namespace quillmark {

// Throws InputError "'<path>', line <line>: <what>" (without the line when line <= 0).
[[noreturn]] void input_error(const std::string& path, long line, const std::string& what);

// The rules of quillmark-prepare's line readers (io/line_reader.h): a fault throws
// InputError "'<path>', line <line>: cannot be read" (or that a line is too long); a line
// ends at "\n" or "\r\n"; a UTF-8 byte-order mark before line 1 is dropped; a pipe is
// read like a file.
extern const ReadRules kPrepareInput;

// Lines longer than this are an error: memory stays bounded on a file without line ends.
inline constexpr std::size_t DEFAULT_MAX_LINE = std::size_t{16} << 20;

// `path` opened for reading through a buffer of `buffer_size` bytes, with lines of at most
// `max_line` bytes; throws InputError "'<path>': cannot be opened".
LineReader open_input(const std::string& path, std::size_t buffer_size = std::size_t{1} << 16,
                      std::size_t max_line = DEFAULT_MAX_LINE);
// The next line of `in` that holds more than blanks and tabs; false at the end of the file.
bool next_nonblank(LineReader& in, std::string_view& line);

// An output file, plain or bgzip-compressed, written through a large buffer.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates path (bgzip-compressed when bgzip is true); throws InputError on failure.
  // With index_lines, where each line starts is recorded as it is written, and close
  // writes the file's line index beside it (PATH.qmidx, the one quillmark's chunks seek
  // by), so that no run has to read the file through to build it.
  void create(const std::string& path, bool bgzip, bool index_lines = false);
  bool is_open() const { return plain_ != nullptr || bgzf_ != nullptr; }
  // Appends text. The buffer never grows past BUFFER_BYTES: what does not fit is
  // written first, and a text longer than the buffer goes straight to the file.
  void write(std::string_view text) {
    if (buffer_.size() + text.size() > BUFFER_BYTES) {
      flush();
      if (text.size() > BUFFER_BYTES) return write_through(text);
    }
    buffer_.append(text);
  }
  void put(char c) {
    if (buffer_.size() == BUFFER_BYTES) flush();
    buffer_.push_back(c);
  }
  // Writes what is buffered and closes; throws InputError when the file cannot be written.
  void close();
  const std::string& path() const { return path_; }

  // Bytes of the write buffer.
  static constexpr std::size_t BUFFER_BYTES = std::size_t{256} << 10;
  // Bytes an open file takes in all: the buffer, and the C library's or (compressed)
  // htslib's own buffers and compressor state.
  static std::size_t memory_bytes(bool bgzip) { return BUFFER_BYTES + (bgzip ? (std::size_t{640} << 10) : 8192); }

 private:
  void flush();
  void write_through(std::string_view text);
  void write_bytes(std::string_view text);

  // The line index: offsets of the lines' starts, in bgzf_tell's form.
  bool index_lines_ = false;
  bool at_line_start_ = true;
  std::uint64_t written_ = 0;     // bytes written so far, before compression
  std::uint64_t line_start_ = 0;  // byte where the current line starts
  std::size_t longest_line_ = 0;
  std::vector<std::uint64_t> line_offsets_;

  std::string path_;
  std::FILE* plain_ = nullptr;
  void* bgzf_ = nullptr;  // BGZF*
  std::string buffer_;
};

// Splits line at tabs into fields (empty fields kept).
void split_tabs(std::string_view line, std::vector<std::string_view>& fields);
// Splits line at spaces and tabs into tokens (no empty tokens).
void split_blanks(std::string_view line, std::vector<std::string_view>& tokens);
// The last component of a path ("dir/a.txt" -> "a.txt").
std::string_view base_name(std::string_view path);
// A value as shown in messages: long ones cut after 40 characters, with their length.
std::string shown_value(std::string_view token);
// Lists up to `shown` names as "a, b, c" and "... and N more" after them.
std::string name_list(const std::vector<std::string>& names, std::size_t shown = 10);

}  // namespace quillmark
