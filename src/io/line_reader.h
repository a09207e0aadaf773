#pragma once
// The one line reader of the program and its tools: a text file read forward, line by
// line, through a large buffer, for lines of any length. The file may be plain text or
// compressed with gzip or bgzip, told apart by its first bytes; compressed files are read
// through htslib's BGZF layer (bgzip can be decompressed by several threads), plain ones
// straight from htslib's hFILE. A path is always a file of that name: "-" is the file
// "./-", never standard input.
//
// What a reader does when a file is wrong is its caller's: each reader is given the rules
// of its program, with the function that reports a fault in that program's words and
// throws. The reader never prints an error and never ends the process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

namespace quillmark {

// What is wrong with a file being read.
enum class ReadFault {
  kNotRegularFile,  // a FIFO, pipe, device or socket, where the file is read more than once
  kCannotRead,      // it opens but cannot be read (a directory), or a read fails
  kUtf16,           // it begins with a UTF-16 byte-order mark
  kNulBytes,        // NUL bytes among its first bytes: UTF-16 without a mark, or binary data
  kLineTooLong,     // a line longer than the reader's limit
};

// A fault and where it lies, for the caller's message.
struct ReadFailure {
  ReadFault fault = ReadFault::kCannotRead;
  std::string_view path;
  long line = 0;                  // the line being read, from 1
  bool compressed = false;        // kCannotRead: the file is gzip or bgzip
  bool fifo = false;              // kNotRegularFile: a pipe or FIFO (else a device or socket)
  std::size_t max_line_length = 0;     // kLineTooLong: the limit, in bytes
  std::string_view max_line_reason;    // kLineTooLong: what the limit follows from, or empty
};

// Reports a fault in the program's words and throws; it never returns.
using ReadFailureHandler = void (*)(const ReadFailure& failure);

// How one program's readers treat their files.
struct ReadRules {
  ReadFailureHandler fail = nullptr;
  // The longest line accepted unless a reader is told otherwise, in bytes without the
  // line break: a file without line breaks cannot take all memory.
  std::size_t max_line_length = std::size_t{64} << 20;
  // A file that begins as UTF-16 or binary data does is a fault at open.
  bool refuse_non_text = false;
  // A UTF-8 byte-order mark is named on standard error (once per path and process); it is
  // passed over either way.
  bool warn_byte_order_mark = false;
  // The '\r' of a "\r\n" line end is not part of the line.
  bool strip_carriage_return = false;
};

// Which kind of file `path` is when it exists and is neither a regular file nor a
// directory: "pipe or FIFO" or "device or socket"; nullptr otherwise. Nothing is opened,
// so a FIFO without a writer cannot hang the caller.
const char* non_regular_file_kind(const std::string& path);

class LineReader {
 public:
  // Large enough that a line of a few hundred thousand characters takes few refills.
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;
  // `buffer_size` is the size of each read (4 bytes at least); only tests and fuzzers
  // choose a tiny one, to make lines span many refills.
  explicit LineReader(const ReadRules& rules, std::size_t buffer_size = kDefaultBufferSize);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // Bytes an open reader takes beside the line it gathers: its buffer of `buffer_size`
  // bytes and htslib's buffers (for a compressed file its blocks and decompressor state).
  static std::size_t memory_bytes(std::size_t buffer_size) {
    return buffer_size + (std::size_t{256} << 10);
  }

  // Opens `path` for reading; false when it cannot be opened. A bgzip file is
  // decompressed by `threads` threads (1: on the calling thread). Unless `read_once`, a
  // path that is not a regular file is a fault, since the caller reads it again. The
  // first bytes are read here: the rules' text checks and a read error are faults.
  bool open(const std::string& path, int threads = 1, bool read_once = false);
  // The longest line accepted, in bytes (without its line break), and what the limit
  // follows from, for the message ("4,000 values of at most 256 characters").
  void set_max_line_length(std::size_t bytes, const std::string& reason);
  // The next line without its line break; false at the end of the file. The view stays
  // valid until the next call.
  bool next_line(std::string_view& line);
  // The next line that holds at least one token (is_blank_char); false at the end.
  bool next_nonblank_line(std::string_view& line);
  // Number of the line last returned, counted from 1 over all lines, blank ones included.
  long line_number() const { return line_number_; }
  // Moves to the line that starts at `offset` (a BGZF virtual offset, as bgzf_tell gives it
  // at a line's start; for a plain file, plain_text_offset's form) and whose number is
  // `line_number`; false when the file cannot seek (plain gzip).
  bool seek(std::uint64_t offset, long line_number);
  const std::string& path() const { return path_; }
  // True when the open file is gzip or bgzip.
  bool compressed() const { return bgzf_ != nullptr; }

 private:
  struct BgzfCloser {
    void operator()(BGZF* file) const { bgzf_close(file); }
  };
  struct HfileCloser {
    void operator()(hFILE* file) const { hclose_abruptly(file); }
  };
  bool refill();
  // Reads the first bytes: the rules' checks of plain text and the byte-order mark.
  void start();
  [[noreturn]] void fail(ReadFailure failure) const;

  ReadRules rules_;
  std::unique_ptr<hFILE, HfileCloser> plain_;
  std::unique_ptr<BGZF, BgzfCloser> bgzf_;
  std::string path_;
  std::size_t buffer_size_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_eof_ = false;
  std::string carry_;  // a line that spans buffer refills
  long line_number_ = 0;
  std::size_t max_line_length_;
  std::string max_line_reason_;
};

}  // namespace quillmark
