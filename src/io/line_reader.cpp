#include "io/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/input_error.h"
#include "io/tokens.h"

namespace quillmark {

namespace {

// Each file's byte-order mark is named once, however often the process opens it.
void warn_byte_order_mark(const std::string& path) {
  static std::mutex guard;
  static std::set<std::string> warned;
  const std::lock_guard<std::mutex> lock(guard);
  if (!warned.insert(path).second) return;
  std::fprintf(stderr, "Warning: '%s' begins with a UTF-8 byte-order mark; it is read without it\n",
               path.c_str());
}

// gzip's first two bytes, as htslib tells compressed data: only in a file of at least a
// gzip header's 18 bytes.
constexpr std::size_t kGzipHeaderBytes = 18;
bool begins_compressed(const unsigned char* bytes, ssize_t size) {
  return size == static_cast<ssize_t>(kGzipHeaderBytes) && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

ReadFailure failure_at(ReadFault fault, long line) {
  ReadFailure failure;
  failure.fault = fault;
  failure.line = line;
  return failure;
}

// A BGZF virtual offset of a plain file (plain_text_offset's form) as a byte position.
std::uint64_t plain_byte(std::uint64_t offset) { return (offset >> 16) + (offset & 0xFFFF); }

}  // namespace

const char* non_regular_file_kind(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
    return nullptr;
  return S_ISFIFO(status.st_mode) ? "pipe or FIFO" : "device or socket";
}

LineReader::LineReader(const ReadRules& rules, std::size_t buffer_size)
    : rules_(rules),
      buffer_size_(std::max<std::size_t>(buffer_size, 4)),
      max_line_length_(rules.max_line_length) {}

void LineReader::fail(ReadFailure failure) const {
  failure.path = path_;
  if (rules_.fail != nullptr) rules_.fail(failure);
  // A handler must throw; should one return, the reader still cannot go on.
  throw InputError("'" + path_ + "' cannot be read");
}

void LineReader::set_max_line_length(std::size_t bytes, const std::string& reason) {
  max_line_length_ = bytes;
  max_line_reason_ = reason;
}

bool LineReader::open(const std::string& path, int threads, bool read_once) {
  bgzf_.reset();
  plain_.reset();
  begin_ = end_ = 0;
  at_eof_ = false;
  carry_.clear();
  path_ = path;
  line_number_ = 0;
  if (!read_once) {
    // A FIFO or pipe would be emptied by the first reading (and opening one waits for a
    // writer), and a device such as /dev/zero never ends.
    if (const char* kind = non_regular_file_kind(path)) {
      ReadFailure failure = failure_at(ReadFault::kNotRegularFile, 0);
      failure.fifo = std::strcmp(kind, "pipe or FIFO") == 0;
      fail(failure);
    }
  }
  // The file of this name, opened here so that htslib sees no URL and no "-" for stdin.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  hFILE* file = hdopen(descriptor, "r");
  if (file == nullptr) {
    ::close(descriptor);
    return false;
  }
  std::unique_ptr<hFILE, HfileCloser> hfile(file);
  unsigned char magic[kGzipHeaderBytes];
  const ssize_t peeked = hpeek(hfile.get(), magic, sizeof magic);
  // A path that opens but gives no bytes (a directory) is a read error, as with any other
  // file that cannot be read.
  if (peeked < 0) fail(failure_at(ReadFault::kCannotRead, 1));
  if (begins_compressed(magic, peeked)) {
    bgzf_.reset(bgzf_hopen(hfile.get(), "r"));
    if (!bgzf_) fail(failure_at(ReadFault::kCannotRead, 1));
    hfile.release();  // closed with the BGZF
    // Only bgzip's independent blocks can be decompressed in parallel; htslib reads plain
    // gzip on one thread whatever it is asked.
    if (threads > 1 && bgzf_compression(bgzf_.get()) == 2) bgzf_mt(bgzf_.get(), threads, 64);
  } else {
    plain_ = std::move(hfile);
  }
  buffer_.assign(buffer_size_, '\0');
  start();
  return true;
}

bool LineReader::seek(std::uint64_t offset, long line_number) {
  if (bgzf_) {
    if (bgzf_compression(bgzf_.get()) == 1) return false;
    if (bgzf_seek(bgzf_.get(), static_cast<std::int64_t>(offset), SEEK_SET) < 0) return false;
  } else {
    if (!plain_) return false;
    if (hseek(plain_.get(), static_cast<off_t>(plain_byte(offset)), SEEK_SET) < 0) return false;
  }
  begin_ = end_ = 0;
  at_eof_ = false;
  carry_.clear();
  line_number_ = line_number - 1;
  return true;
}

void LineReader::start() {
  // The first bytes, as one read gives them (a short plain file may come in one piece).
  if (!refill()) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
  const std::size_t size = end_;
  if (rules_.refuse_non_text) {
    const bool utf16 = size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                     (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (utf16) fail(failure_at(ReadFault::kUtf16, 1));
    if (std::memchr(bytes, '\0', std::min<std::size_t>(size, 4096)) != nullptr)
      fail(failure_at(ReadFault::kNulBytes, 1));
  }
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    if (rules_.warn_byte_order_mark) warn_byte_order_mark(path_);
    begin_ = 3;
  }
}

bool LineReader::refill() {
  if (at_eof_ || (!bgzf_ && !plain_)) return false;
  const ssize_t got = bgzf_ ? bgzf_read(bgzf_.get(), buffer_.data(), buffer_.size())
                            : hread(plain_.get(), buffer_.data(), buffer_.size());
  begin_ = 0;
  if (got < 0) {
    ReadFailure failure = failure_at(ReadFault::kCannotRead, line_number_ + 1);
    failure.compressed = compressed();
    fail(failure);
  }
  end_ = static_cast<std::size_t>(got);
  if (end_ == 0) at_eof_ = true;
  return end_ > 0;
}

bool LineReader::next_line(std::string_view& line) {
  carry_.clear();
  bool have_text = false;
  const auto too_long = [&] {
    ReadFailure failure = failure_at(ReadFault::kLineTooLong, line_number_ + 1);
    failure.max_line_length = max_line_length_;
    failure.max_line_reason = max_line_reason_;
    fail(failure);
  };
  for (;;) {
    if (begin_ == end_ && !refill()) {
      if (!have_text) return false;
      ++line_number_;
      line = carry_;
      break;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline != nullptr) {
      const std::size_t length = static_cast<std::size_t>(newline - start);
      if (carry_.size() + length > max_line_length_) too_long();
      begin_ += length + 1;
      ++line_number_;
      if (have_text) {
        carry_.append(start, length);
        line = carry_;
      } else {
        line = std::string_view(start, length);
      }
      break;
    }
    if (carry_.size() + (end_ - begin_) > max_line_length_) too_long();
    carry_.append(start, end_ - begin_);
    begin_ = end_;
    have_text = true;
  }
  if (rules_.strip_carriage_return && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

bool LineReader::next_nonblank_line(std::string_view& line) {
  while (next_line(line)) {
    if (has_token(line)) return true;
  }
  return false;
}

}  // namespace quillmark
