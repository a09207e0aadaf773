#include "prepare/text_io.h"

#include <htslib/bgzf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/probe_index.h"

[[noreturn]] void input_error(const std::string& path, long line, const std::string& what) {
  if (line > 0) throw InputError("'" + path + "', line " + std::to_string(line) + ": " + what);
  throw InputError("'" + path + "': " + what);
}

struct LineInput::State {
  std::FILE* plain = nullptr;
  BGZF* bgzf = nullptr;
  std::unique_ptr<char[]> buffer;  // bytes read and not yet returned: [begin, end)
  std::size_t capacity = 0;
  std::size_t begin = 0, end = 0;
  bool at_end = false;
  std::string line;  // a line that spans refills of the buffer

  ~State() {
    if (plain) std::fclose(plain);
    if (bgzf) bgzf_close(bgzf);
  }

  // Reads more bytes into the buffer after moving what is left to its start; 0 at the end.
  std::size_t refill(const std::string& path, long line_number) {
    if (at_end) return 0;
    begin = end = 0;
    std::size_t got = 0;
    if (plain) {
      got = std::fread(buffer.get(), 1, capacity, plain);
      if (got < capacity && std::ferror(plain)) input_error(path, line_number, "cannot be read");
    } else {
      const ssize_t n = bgzf_read(bgzf, buffer.get(), capacity);
      if (n < 0) input_error(path, line_number, "cannot be read (damaged compressed data)");
      got = static_cast<std::size_t>(n);
    }
    if (got == 0) at_end = true;
    end = got;
    return got;
  }
};

LineInput::LineInput() = default;
LineInput::~LineInput() = default;
LineInput::LineInput(LineInput&& other) noexcept = default;
LineInput& LineInput::operator=(LineInput&& other) noexcept = default;

bool LineInput::open(const std::string& path, std::size_t buffer_size, std::size_t max_line) {
  close();
  path_ = path;
  line_number_ = 0;
  max_line_ = max_line;
  auto state = std::make_unique<State>();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char magic[2] = {0, 0};
  const std::size_t got = std::fread(magic, 1, 2, f);
  if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
    std::fclose(f);
    // htslib reads standard input for the name "-"; fopen above opened the file of that name.
    state->bgzf = bgzf_open(path == "-" ? "./-" : path.c_str(), "r");
    if (!state->bgzf) return false;
    buffer_size = std::max<std::size_t>(buffer_size, std::size_t{1} << 16);
  } else {
    // A pipe cannot be rewound: its first bytes stay in the buffer instead.
    state->plain = f;
    state->capacity = std::max<std::size_t>(buffer_size, 16);
    state->buffer = std::make_unique<char[]>(state->capacity);
    std::memcpy(state->buffer.get(), magic, got);
    state->end = got;
  }
  if (!state->buffer) {
    state->capacity = buffer_size;
    state->buffer = std::make_unique<char[]>(state->capacity);
  }
  state_ = std::move(state);
  return true;
}

void LineInput::open_or_throw(const std::string& path, std::size_t buffer_size, std::size_t max_line) {
  if (!open(path, buffer_size, max_line)) input_error(path, 0, "cannot be opened");
}

bool LineInput::compressed() const { return state_ && state_->bgzf; }

bool LineInput::next(std::string_view& line) {
  if (!state_) return false;
  State& s = *state_;
  s.line.clear();
  bool spanned = false;  // the line is gathered in s.line
  const char* data = nullptr;
  std::size_t length = 0;
  while (true) {
    if (s.begin == s.end && s.refill(path_, line_number_ + 1) == 0) {
      if (!spanned) return false;
      data = s.line.data();
      length = s.line.size();
      break;
    }
    const char* from = s.buffer.get() + s.begin;
    const std::size_t available = s.end - s.begin;
    const void* found = std::memchr(from, '\n', available);
    const std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - from) : available;
    if ((spanned ? s.line.size() : 0) + take > max_line_)
      input_error(path_, line_number_ + 1, "the line is longer than " + std::to_string(max_line_) +
                                               " bytes (a line without end, or not a text file)");
    if (found && !spanned) {
      data = from;
      length = take;
      s.begin += take + 1;
      break;
    }
    s.line.append(from, take);
    spanned = true;
    s.begin += found ? take + 1 : take;
    if (found) {
      data = s.line.data();
      length = s.line.size();
      break;
    }
  }
  if (length > 0 && data[length - 1] == '\r') --length;
  ++line_number_;
  // A UTF-8 byte-order mark before the first line is not part of it.
  if (line_number_ == 1 && length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
    data += 3;
    length -= 3;
  }
  line = std::string_view(data, length);
  return true;
}

bool LineInput::next_nonblank(std::string_view& line) {
  while (next(line)) {
    if (line.find_first_not_of(" \t") != std::string_view::npos) return true;
  }
  return false;
}

void LineInput::close() { state_.reset(); }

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

void OutputFile::write_through(std::string_view text) {
  if (!index_lines_) return write_bytes(text);
  // Line by line, so that the offset of each line's start is the writer's own position
  // when it begins (for bgzip, the block being filled and the place in it).
  while (!text.empty()) {
    if (at_line_start_) {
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
      longest_line_ = std::max(longest_line_, static_cast<std::size_t>(written_ - 1 - line_start_));
      at_line_start_ = true;
    }
    text.remove_prefix(size);
  }
}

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
  plain_ = nullptr;
  bgzf_ = nullptr;
  if (!ok) input_error(path_, 0, "cannot be written");
  if (!index_lines_) return;
  // Every line prepare writes holds values, so the lines with a token are all of them.
  DataLineIndex index;
  index.offsets = std::move(line_offsets_);
  index.line_numbers.resize(index.offsets.size());
  for (std::size_t i = 0; i < index.line_numbers.size(); ++i) index.line_numbers[i] = static_cast<long>(i) + 1;
  index.longest_line = at_line_start_ ? longest_line_
                                      : std::max(longest_line_, static_cast<std::size_t>(written_ - line_start_));
  index_lines_ = false;
  if (!write_data_line_index(path_, std::move(index)))
    input_error(data_line_index_name(path_), 0, std::string("cannot be written (") + std::strerror(errno) + ")");
}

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

std::string name_list(const std::vector<std::string>& names, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > shown) out += " ... and " + std::to_string(names.size() - shown) + " more";
  return out;
}

std::string shown_value(std::string_view token) {
  constexpr std::size_t SHOWN = 40;
  if (token.size() <= SHOWN) return std::string(token);
  return std::string(token.substr(0, SHOWN)) + "... (" + std::to_string(token.size()) + " characters)";
}
