/*
 * Reads text files forward, line by line, through htslib's BGZF layer, and provides the
 * white-space tokenizer and number parsers that work on the returned views. open() refuses
 * non-regular paths, opens the stream, resets the buffer state and lets check_text_start() inspect
 * the first read before any line is taken. next_line() scans the buffer for '\n' and returns a
 * view into the buffer when a line lies inside one read, or into carry_ when it spans refills.
 * seek() discards buffered bytes, so it may follow any read. read_numbers() and parse_double() try
 * parse_plain_decimal first and fall back to std::from_chars only for tokens it declines.
 */
#include "driver/line_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "driver/stop.h"

namespace {
// Only `a` is lowered, so `b` must be given in lower case: "NA", "Na" and "na" all match "na".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// std::from_chars takes neither a leading '+' nor white space; a sign after '+' is
// not a number.
std::string_view without_plus(std::string_view token) {
  // "+5" becomes "5", while "++5", "+-5" and a lone "+" are kept whole, so from_chars then fails
  // on the '+'.
  if (token.size() >= 2 && token[0] == '+' && token[1] != '+' && token[1] != '-') {
    token.remove_prefix(1);
  }
  return token;
}
}  // namespace

namespace {
// Each file's byte-order mark is named once, however often the run opens it.
void warn_byte_order_mark(const std::string& path) {
  // These statics are shared by every reader in the process, and the mutex keeps the check and the
  // insert together when several threads open files.
  static std::mutex guard;
  static std::set<std::string> warned;
  const std::lock_guard<std::mutex> lock(guard);
  // insert() reports false for a path already in the set, so a repeated open prints nothing.
  if (!warned.insert(path).second) return;
  std::fprintf(stderr, "Warning: '%s' begins with a UTF-8 byte-order mark; it is read without it\n",
               path.c_str());
}

std::string with_thousands_separators(std::size_t value) {
  std::string digits = std::to_string(value);
  // Separators are inserted from the right, so earlier positions do not move: "1234567" becomes
  // "1234,567" at 4, then "1,234,567" at 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}
}  // namespace

std::string shown_token(std::string_view token) {
  constexpr std::size_t kShown = 40;
  // A 100-character token is shown as its first 40 characters followed by "... (100 characters)".
  if (token.size() <= kShown) return std::string(token);
  return std::string(token.substr(0, kShown)) + "... (" + with_thousands_separators(token.size()) +
         " characters)";
}

void LineReader::set_max_line_length(std::size_t bytes, const std::string& reason) {
  max_line_length_ = bytes;
  max_line_reason_ = reason;
}

void refuse_unless_regular(const std::string& path) {
  // A failing stat returns without a message, so a missing path is reported by open() returning
  // false.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
    return;
  // A FIFO or pipe would be emptied by the first reading (and opening one waits for a
  // writer), and a device such as /dev/zero never ends.
  std::printf("\nError: '%s' is not a regular file (it is a %s); the run reads each input file "
              "more than once, so write it to a file first.\n",
              path.c_str(), S_ISFIFO(status.st_mode) ? "pipe or FIFO" : "device or socket");
  kill_Quillmark();
}

bool LineReader::open(const std::string& path, int threads, bool read_once) {
  path_ = path;
  if (!read_once) refuse_unless_regular(path);
  // htslib reads standard input for the name "-"; here it is the file of that name, like
  // any other, since every input is read more than once.
  file_.reset(bgzf_open(path == "-" ? "./-" : path.c_str(), "r"));
  if (!file_) {
    // A path that exists but is no readable stream (a directory) is a read error, as
    // with any other file that cannot be read.
    std::FILE* probe = std::fopen(path.c_str(), "r");
    // A path that fopen cannot open either is not this reader's error to report; the caller gets
    // false.
    if (probe == nullptr) return false;
    std::fclose(probe);
    std::printf("\nError: Cannot read '%s'.\n", path_.c_str());
    kill_Quillmark();
  }
  // htslib reports 0 for plain text, 1 for gzip and 2 for bgzip. The flag only chooses the wording
  // of a read error in refill().
  compressed_ = bgzf_compression(file_.get()) != 0;
  // Only bgzip's independent blocks can be decompressed in parallel; htslib reads plain
  // gzip on one thread whatever it is asked.
  if (threads > 1 && bgzf_compression(file_.get()) == 2) bgzf_mt(file_.get(), threads, 64);
  // At least four bytes, so that the first read can hold a three-byte UTF-8 mark or a two-byte
  // UTF-16 mark for check_text_start().
  buffer_.assign(std::max<std::size_t>(buffer_size_, 4), '\0');
  // The resets let one reader be opened again on another file; check_text_start() must come after
  // them, since it refills and may set begin_.
  begin_ = end_ = 0;
  at_eof_ = false;
  carry_.clear();
  line_number_ = 0;
  check_text_start();
  return true;
}

bool LineReader::seek(std::uint64_t offset, long line_number) {
  // Plain gzip (1) has no virtual offsets to seek to.
  if (!file_ || bgzf_compression(file_.get()) == 1) return false;
  if (bgzf_seek(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET) < 0) return false;
  begin_ = end_ = 0;
  at_eof_ = false;
  carry_.clear();
  // next_line() counts a line before returning it, so the first line after the seek gets
  // `line_number`.
  line_number_ = line_number - 1;
  return true;
}

void LineReader::check_text_start() {
  // The first bytes, as one read gives them (a short plain file may come in one piece).
  if (!refill()) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
  const std::size_t size = end_;
  const bool utf16 = size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                   (bytes[0] == 0xFE && bytes[1] == 0xFF));
  if (utf16) {
    std::printf("\nError: '%s' is UTF-16 text (it begins with a UTF-16 byte-order mark); save it "
                "as plain ASCII or UTF-8 text.\n",
                path_.c_str());
    kill_Quillmark();
  }
  // Only the first 4096 bytes of the first read are scanned for NUL, whatever the file's size.
  const std::size_t scanned = std::min<std::size_t>(size, 4096);
  if (std::memchr(bytes, '\0', scanned) != nullptr) {
    std::printf("\nError: '%s' holds NUL bytes at its start, so it is not plain text (UTF-16 "
                "text without a byte-order mark, or a binary file); save it as plain ASCII or "
                "UTF-8 text.\n",
                path_.c_str());
    kill_Quillmark();
  }
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    warn_byte_order_mark(path_);
    // The mark stays in the buffer; moving begin_ makes next_line() start after it.
    begin_ = 3;
  }
}

void LineReader::line_too_long() const {
  // The offending line has not been counted yet, hence the + 1; the reason appears in parentheses
  // only when one was set.
  std::printf("\nError: '%s', line %ld is longer than %s bytes, the most a line of this file "
              "may hold%s%s%s.\n",
              path_.c_str(), line_number_ + 1, with_thousands_separators(max_line_length_).c_str(),
              max_line_reason_.empty() ? "" : " (", max_line_reason_.c_str(),
              max_line_reason_.empty() ? "" : ")");
  kill_Quillmark();
}

bool LineReader::refill() {
  if (at_eof_ || !file_) return false;
  const ssize_t got = bgzf_read(file_.get(), buffer_.data(), buffer_.size());
  begin_ = 0;
  if (got < 0) {
    if (compressed_)
      std::printf("\nError: Cannot read '%s': the compressed data end early or are corrupt.\n",
                  path_.c_str());
    else
      std::printf("\nError: Cannot read '%s'.\n", path_.c_str());
    kill_Quillmark();
  }
  end_ = static_cast<std::size_t>(got);
  // Zero bytes mark the end, so later calls return false without reading again.
  if (end_ == 0) at_eof_ = true;
  return end_ > 0;
}

bool LineReader::next_line(std::string_view& line) {
  // Clearing carry_ here invalidates a view returned by the previous call, as does the refill that
  // overwrites the buffer.
  carry_.clear();
  bool have_text = false;
  for (;;) {
    // At the end of the file an unterminated last line is returned from carry_. A file that ends
    // with '\n' yields no extra empty line.
    if (begin_ == end_ && !refill()) {
      if (!have_text) return false;
      ++line_number_;
      line = carry_;
      return true;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline != nullptr) {
      const std::size_t length = static_cast<std::size_t>(newline - start);
      // The limit covers the carried part plus this piece, without the '\n': with a limit of 10, 8
      // carried bytes and 3 more give 11 and stop the run.
      if (carry_.size() + length > max_line_length_) line_too_long();
      begin_ += length + 1;
      ++line_number_;
      if (have_text) {
        carry_.append(start, length);
        line = carry_;
      } else {
        // The line lies within one read, so it is returned as a view into the buffer without a
        // copy. A '\r' before the break stays in the line, and the tokenizer treats it as blank.
        line = std::string_view(start, length);
      }
      return true;
    }
    // No line break is left in the buffer, so the rest is carried and the loop refills.
    if (carry_.size() + (end_ - begin_) > max_line_length_) line_too_long();
    carry_.append(start, end_ - begin_);
    begin_ = end_;
    have_text = true;
  }
}

bool LineReader::next_nonblank_line(std::string_view& line) {
  while (next_line(line)) {
    if (has_token(line)) return true;
  }
  return false;
}

bool next_token(std::string_view line, std::size_t& pos, std::string_view& token) {
  while (pos < line.size() && is_blank_char(line[pos])) ++pos;
  // On false, `pos` has been moved to the end of the line.
  if (pos >= line.size()) return false;
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank_char(line[pos])) ++pos;
  token = line.substr(start, pos - start);
  return true;
}

bool has_token(std::string_view line) {
  for (char c : line) {
    if (!is_blank_char(c)) return true;
  }
  return false;
}

std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::string_view token;
  while (next_token(line, pos, token)) tokens.push_back(token);
  return tokens;
}

NumbersRead read_numbers(std::string_view line, std::size_t& pos, std::span<double> values) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* p = begin + pos;
  NumbersRead read;
  std::size_t i = 0;
  for (; i < values.size(); ++i) {
    while (p != end && is_blank_char(*p)) ++p;
    if (p == end) {
      read.stop = NumberToken::kNone;
      break;
    }
    const char* stop = parse_plain_decimal(p, end, values[i]);
    // parse_plain_decimal returns the end of the number, or nullptr for a token it declines, such
    // as NA; the full token is then measured and parsed again.
    if (stop == nullptr) [[unlikely]] {
      std::size_t at = static_cast<std::size_t>(p - begin);
      std::string_view token;
      next_token(line, at, token);
      if (!parse_double(token, values[i])) {
        // `p` is left at the start of the bad token, so `pos` points at it for the caller.
        read.stop = NumberToken::kNotNumber;
        read.token = token;
        break;
      }
      // next_token left `at` just past the token.
      stop = begin + at;
    }
    p = stop;
  }
  read.count = i;
  pos = static_cast<std::size_t>(p - begin);
  return read;
}

bool parse_int(std::string_view token, int& value) {
  token = without_plus(token);
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value);
  // A range error fails here, as does a lone "+".
  return ec == std::errc() && ptr == end && !token.empty();
}

bool parse_double(std::string_view token, double& value) {
  const char* const token_end = token.data() + token.size();
  // The fast path must consume the whole token; "1.5x" falls through and then fails in from_chars.
  if (!token.empty() &&
      parse_plain_decimal(token.data(), token_end, value) == token_end)
    return true;
  if (equals_ignoring_case(token, "na")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  token = without_plus(token);
  const char* end = token.data() + token.size();
  // from_chars also accepts "nan", "inf" and "infinity" in any case, which gives the other
  // non-finite values.
  const auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
  if (ptr != end || token.empty()) return false;
  // from_chars reports overflow and underflow alike without setting `value`. strtod tells them
  // apart: "1e400" gives infinity and is refused, while "1e-400" is taken as the nearest double.
  // The copy supplies the terminating NUL that strtod needs.
  if (ec == std::errc::result_out_of_range) {
    // Overflow is not a value the run can use; underflow is taken as the nearest double.
    const std::string copy(token);
    const double rounded = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(rounded)) return false;
    value = rounded;
    return true;
  }
  return ec == std::errc();
}
