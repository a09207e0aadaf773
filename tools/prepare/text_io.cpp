/*
 * Carries out quillmark-prepare's text input and output. It builds error messages that name a file
 * and line, and turns each line-reader fault into one of them. It opens inputs under those rules.
 * Its OutputFile buffers writes to a plain or bgzip file: create, then write/put into the buffer,
 * flush through write_through, then close, which can also write a line index of the offsets
 * recorded while writing. Small helpers split lines and format names and values for messages.
 */
#include "prepare/text_io.h"

#include <htslib/bgzf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/line_index.h"

namespace quillmark {

// A line number of zero or less, as used for whole-file faults, leaves the line out of the
// message.
[[noreturn]] void input_error(const std::string& path, long line, const std::string& what) {
  if (line > 0) throw InputError("'" + path + "', line " + std::to_string(line) + ": " + what);
  throw InputError("'" + path + "': " + what);
}

namespace {

// Only unreadable data and overlong lines get their own message; the remaining faults share the
// generic "not a plain text file" message below the switch.
[[noreturn]] void throw_read_failure(const ReadFailure& failure) {
  const std::string path(failure.path);
  switch (failure.fault) {
    case ReadFault::kCannotRead:
      input_error(path, failure.line,
                  failure.compressed ? "cannot be read (damaged compressed data)" : "cannot be read");
    case ReadFault::kLineTooLong:
      input_error(path, failure.line,
                  "the line is longer than " + std::to_string(failure.max_line_length) +
                      " bytes (a line without end, or not a text file)");
    case ReadFault::kNotRegularFile:
    case ReadFault::kUtf16:
    case ReadFault::kNulBytes:
      break;
  }
  // Faults these rules do not ask for.
  input_error(path, failure.line, "is not a plain text file");
}

}  // namespace

// refuse_non_text is false, so UTF-16 or NUL bytes do not stop the reader; strip_carriage_return
// makes "\r\n" lines read like "\n" lines.
const ReadRules kPrepareInput{.fail = throw_read_failure,
                              .max_line_length = DEFAULT_MAX_LINE,
                              .refuse_non_text = false,
                              .warn_byte_order_mark = false,
                              .strip_carriage_return = true};

LineReader open_input(const std::string& path, std::size_t buffer_size, std::size_t max_line) {
  LineReader in(kPrepareInput, buffer_size);
  in.set_max_line_length(max_line, "");
  // Read once: an input may come from a pipe.
  if (!in.open(path, 1, true)) input_error(path, 0, "cannot be opened");
  return in;
}

// A line that is empty or made only of spaces and tabs is skipped, because find_first_not_of
// returns npos for it.
bool next_nonblank(LineReader& in, std::string_view& line) {
  while (in.next_line(line)) {
    if (line.find_first_not_of(" \t") != std::string_view::npos) return true;
  }
  return false;
}

// Closes without checking for errors; only close() reports a failed write.
OutputFile::~OutputFile() {
  if (plain_) std::fclose(plain_);
  if (bgzf_) bgzf_close(static_cast<BGZF*>(bgzf_));
}

void OutputFile::create(const std::string& path, bool bgzip, bool index_lines) {
  path_ = path;
  index_lines_ = index_lines;
  at_line_start_ = true;
  written_ = line_start_ = 0;
  longest_line_ = 0;
  line_offsets_.clear();
  if (bgzip) {
    bgzf_ = bgzf_open(path.c_str(), "w");
    if (!bgzf_) input_error(path, 0, "cannot be created");
  } else {
    plain_ = std::fopen(path.c_str(), "wb");
    if (!plain_) input_error(path, 0, "cannot be created");
  }
  buffer_.reserve(BUFFER_BYTES);
}

// Example with indexing on, starting a new file with "a\tb\nc": offset 0 is recorded, "a\tb\n" is
// written so written_ becomes 4 and longest_line_ 3, then offset 4 is recorded for "c", which
// stays an unfinished line.
void OutputFile::write_through(std::string_view text) {
  if (!index_lines_) return write_bytes(text);
  // Line by line, so that the offset of each line's start is the writer's own position
  // when it begins (for bgzip, the block being filled and the place in it).
  while (!text.empty()) {
    if (at_line_start_) {
      // Plain files record plain_text_offset of the byte count; bgzip files record bgzf_tell's
      // virtual offset at the line's start.
      line_offsets_.push_back(plain_ ? plain_text_offset(written_)
                                     : static_cast<std::uint64_t>(bgzf_tell(static_cast<BGZF*>(bgzf_))));
      line_start_ = written_;
      at_line_start_ = false;
    }
    const void* found = std::memchr(text.data(), '\n', text.size());
    const std::size_t size =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1 : text.size();
    write_bytes(text.substr(0, size));
    written_ += size;
    if (found) {
      // The newline itself is not counted in the line's length.
      longest_line_ = std::max(longest_line_, static_cast<std::size_t>(written_ - 1 - line_start_));
      at_line_start_ = true;
    }
    text.remove_prefix(size);
  }
}

// A short write, or no open file, throws.
void OutputFile::write_bytes(std::string_view text) {
  bool ok = false;
  if (plain_) ok = std::fwrite(text.data(), 1, text.size(), plain_) == text.size();
  else if (bgzf_) ok = bgzf_write(static_cast<BGZF*>(bgzf_), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) input_error(path_, 0, "cannot be written");
}

void OutputFile::flush() {
  if (buffer_.empty()) return;
  write_through(buffer_);
  buffer_.clear();
}

void OutputFile::close() {
  flush();
  bool ok = true;
  if (plain_) ok = std::fclose(plain_) == 0;
  if (bgzf_) ok = bgzf_close(static_cast<BGZF*>(bgzf_)) == 0;
  // The handles are cleared before any error is thrown, so the destructor cannot close them a
  // second time.
  plain_ = nullptr;
  bgzf_ = nullptr;
  if (!ok) input_error(path_, 0, "cannot be written");
  if (!index_lines_) return;
  // Every line prepare writes holds values, so the lines with a token are all of them.
  DataLineIndex index;
  index.offsets = std::move(line_offsets_);
  index.line_numbers.resize(index.offsets.size());
  // Lines are numbered 1 to n in file order.
  for (std::size_t i = 0; i < index.line_numbers.size(); ++i) index.line_numbers[i] = static_cast<long>(i) + 1;
  // A last line without a newline still counts, as written_ - line_start_.
  index.longest_line = at_line_start_ ? longest_line_
                                      : std::max(longest_line_, static_cast<std::size_t>(written_ - line_start_));
  // Turned off first, so a later close() does not write the index again.
  index_lines_ = false;
  if (!write_data_line_index(path_, std::move(index)))
    input_error(data_line_index_name(path_), 0, std::string("cannot be written (") + std::strerror(errno) + ")");
}

// "a\t\tb" gives "a", "", "b"; an empty line gives one empty field.
void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// "  a \tb " gives "a", "b"; a blank line gives no tokens.
void split_blanks(std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  std::size_t pos = 0;
  while (true) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return;
    std::size_t end = line.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = line.size();
    tokens.push_back(line.substr(pos, end - pos));
    pos = end;
  }
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// With 12 names and shown = 10, the first ten are listed, followed by " ... and 2 more".
std::string name_list(const std::vector<std::string>& names, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > shown) out += " ... and " + std::to_string(names.size() - shown) + " more";
  return out;
}

// A 50-character token becomes its first 40 characters followed by "... (50 characters)".
std::string shown_value(std::string_view token) {
  constexpr std::size_t SHOWN = 40;
  if (token.size() <= SHOWN) return std::string(token);
  return std::string(token.substr(0, SHOWN)) + "... (" + std::to_string(token.size()) + " characters)";
}

}  // namespace quillmark
