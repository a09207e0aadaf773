/*
 * Builds, saves, loads and checks line indexes of data files. Each entry records a line holding a
 * non-blank character: the htslib virtual offset where that line starts and its 1-based line
 * number in the file. data_line_index first tries the saved ".qmidx" file. That file is accepted
 * only if its text and checksum parse and its stamp, line count and longest line fit. Otherwise
 * the index is rebuilt by reading the data through htslib and written out through a temporary file
 * and a rename. seek_to_line then places a LineReader at an indexed line; plain gzip files never
 * get an index.
 */
#include "io/line_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/kstring.h>

#include "io/tokens.h"

namespace quillmark {

namespace {

// The parser demands this exact first line, so changing it makes every saved index fail to parse
// and be rebuilt.
constexpr const char* kFirstLine = "quillmark data line index 2";
constexpr std::string_view kEndWord = "end ";

// An index is tied to its data file through this stamp; any change to the size or the modification
// time invalidates it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // The time is kept in nanoseconds; for example, 3 s and 5 ns gives 3000000005.
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return stamp;
}

// Lines holding only blanks get no index entry but still advance the line number.
bool has_token_text(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (!is_blank_char(text[i])) return true;
  return false;
}

// Plain gzip cannot seek; said once per file and run.
void say_gzip_reads_through(const std::string& path) {
  static std::vector<std::string> said;
  for (const std::string& p : said)
    if (p == path) return;
  said.push_back(path);
  std::fprintf(stderr,
               "Note: '%s' is compressed with gzip, which cannot seek: a chunk reads it from its "
               "start (compress it with bgzip to let chunks start at their first probe).\n",
               path.c_str());
}

bool write_whole(const std::string& path, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  // The process id plus a per-process counter gives each call its own temporary name. The rename
  // then swaps in the whole text at once, so a reader sees either the old file or the new one
  // complete.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid()) + "." +
                                std::to_string(counter.fetch_add(1));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is kept from the step that failed, so the warning in data_line_index reports that
    // cause rather than remove's result.
    const int reason = errno;
    std::remove(temporary.c_str());
    errno = reason;
    return false;
  }
  return true;
}

}  // namespace

std::string data_line_index_name(const std::string& data_path) { return data_path + ".qmidx"; }

std::uint64_t data_line_index_checksum(std::string_view body) {
  // 64-bit FNV-1a: no damage of a few bytes leaves it unchanged but by a 2^-64 chance.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : body) {
    hash ^= static_cast<unsigned char>(c);
    // Each byte is mixed in order, so reordered entry lines change the checksum as well.
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t plain_text_offset(std::uint64_t byte) {
  // htslib reads a file that is not compressed in blocks of 64 KiB from its start and
  // gives the block's file offset in the upper 48 bits, the place inside it in the lower 16.
  return ((byte & ~std::uint64_t{0xFFFF}) << 16) | (byte & 0xFFFF);
}

// The index is taken by value so its stamp can be overwritten with the data file's current one
// before it is written.
bool write_data_line_index(const std::string& data_path, DataLineIndex index) {
  const std::optional<FileStamp> stamp = stamp_of(data_path);
  if (!stamp) return false;
  index.file_size = stamp->size;
  index.modified_ns = stamp->modified_ns;
  return write_whole(data_line_index_name(data_path), data_line_index_text(index));
}

std::string data_line_index_text(const DataLineIndex& index) {
  std::string text = kFirstLine;
  text += "\n" + std::to_string(index.file_size) + " " + std::to_string(index.modified_ns) + " " +
          std::to_string(index.lines()) + " " + std::to_string(index.longest_line) + "\n";
  for (std::size_t i = 0; i < index.offsets.size(); ++i) {
    text += std::to_string(index.offsets[i]);
    text += ' ';
    text += std::to_string(index.line_numbers[i]);
    text += '\n';
  }
  char end[32];
  // The checksum covers every byte before the end line. Zero-padding to 16 hex digits makes the
  // end line always 21 bytes, which the parser requires.
  std::snprintf(end, sizeof end, "end %016llx\n",
                static_cast<unsigned long long>(data_line_index_checksum(text)));
  text += end;
  return text;
}

std::optional<DataLineIndex> parse_data_line_index(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // At most one leading space is skipped, matching the single spaces the writer puts between
  // fields; an empty or non-numeric field fails.
  const auto word = [&](auto& value) {
    if (p != end && *p == ' ') ++p;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || next == p) return false;
    p = next;
    return true;
  };
  const auto line_end = [&] {
    if (p == end || *p != '\n') return false;
    ++p;
    return true;
  };
  const std::size_t first = std::strlen(kFirstLine);
  if (text.compare(0, first, kFirstLine) != 0) return std::nullopt;
  p += first;
  DataLineIndex index;
  long lines = 0;
  // Each entry line needs at least 4 bytes (digit, space, digit, newline), so a larger count is
  // refused before resize can allocate for it.
  if (!line_end() || !word(index.file_size) || !word(index.modified_ns) || !word(lines) ||
      !word(index.longest_line) || !line_end() || lines < 0 ||
      static_cast<std::size_t>(lines) > text.size() / 4)
    return std::nullopt;
  index.offsets.resize(static_cast<std::size_t>(lines));
  index.line_numbers.resize(static_cast<std::size_t>(lines));
  for (long i = 0; i < lines; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!word(index.offsets[at]) || !word(index.line_numbers[at]) || !line_end())
      return std::nullopt;
    // Lines follow one another in the file.
    if (index.line_numbers[at] < 1 ||
        (i > 0 && (index.offsets[at] <= index.offsets[at - 1] ||
                   index.line_numbers[at] <= index.line_numbers[at - 1])))
      return std::nullopt;
  }
  // The end line and its checksum: any other damage to the text is refused here.
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const std::size_t body = static_cast<std::size_t>(p - text.data());
  if (rest.size() != kEndWord.size() + 17 || !rest.starts_with(kEndWord) || rest.back() != '\n')
    return std::nullopt;
  std::uint64_t checksum = 0;
  const char* digits = p + kEndWord.size();
  // Parsing must stop exactly at the final newline, so a short or non-hex checksum field is
  // refused.
  const auto [stop, error] = std::from_chars(digits, end - 1, checksum, 16);
  if (error != std::errc() || stop != end - 1 ||
      checksum != data_line_index_checksum(std::string_view(text.data(), body)))
    return std::nullopt;
  return index;
}

std::optional<DataLineIndex> build_data_line_index(const std::string& data_path,
                                                   std::size_t max_line_length) {
  const std::optional<FileStamp> stamp = stamp_of(data_path);
  if (!stamp) return std::nullopt;
  // The file of this name, as the line reader opens it: never a URL, never stdin for "-".
  const int descriptor = ::open(data_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  // Until hdopen succeeds the descriptor is still ours to close; after that, closing the stream
  // closes it.
  hFILE* stream = hdopen(descriptor, "r");
  if (stream == nullptr) {
    ::close(descriptor);
    return std::nullopt;
  }
  BGZF* file = bgzf_hopen(stream, "r");
  if (file == nullptr) {
    hclose_abruptly(stream);
    return std::nullopt;
  }
  // In htslib, 1 means plain gzip, as opposed to 0 (uncompressed) and 2 (BGZF).
  if (bgzf_compression(file) == 1) {
    bgzf_close(file);
    say_gzip_reads_through(data_path);
    return std::nullopt;
  }
  DataLineIndex index;
  index.file_size = stamp->size;
  index.modified_ns = stamp->modified_ns;
  kstring_t line = KS_INITIALIZE;
  long number = 0;
  bool whole = true;
  for (;;) {
    // The offset is taken before the read, so it marks the start of the line about to be read.
    const std::int64_t offset = bgzf_tell(file);
    const int got = bgzf_getline(file, '\n', &line);
    if (got == -1) break;
    // -1 is end of file and lower values are read errors. An error or an overlong line abandons
    // the whole index rather than returning a partial one.
    if (got < -1 || (max_line_length > 0 && line.l > max_line_length)) {
      whole = false;
      break;
    }
    // Every line is counted, blank ones included, so stored numbers are the file's own line
    // numbers.
    ++number;
    if (!has_token_text(line.s, line.l)) continue;
    index.offsets.push_back(static_cast<std::uint64_t>(offset));
    index.line_numbers.push_back(number);
    if (line.l > index.longest_line) index.longest_line = line.l;
  }
  ks_free(&line);
  bgzf_close(file);
  if (!whole) return std::nullopt;
  return index;
}

std::optional<DataLineIndex> existing_data_line_index(const std::string& data_path,
                                                      long expected_lines,
                                                      std::size_t max_line_length) {
  const std::optional<FileStamp> stamp = stamp_of(data_path);
  if (!stamp) return std::nullopt;
  std::ifstream in(data_line_index_name(data_path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::optional<DataLineIndex> index = parse_data_line_index(text.str());
  // The stamp must match exactly. expected_lines is compared with the number of indexed lines, not
  // the file's total line count.
  if (index && index->file_size == stamp->size && index->modified_ns == stamp->modified_ns &&
      index->lines() == expected_lines &&
      (max_line_length == 0 || index->longest_line <= max_line_length))
    return index;
  return std::nullopt;
}

std::optional<DataLineIndex> data_line_index(const std::string& data_path, long expected_lines,
                                             std::size_t max_line_length) {
  if (std::optional<DataLineIndex> existing =
          existing_data_line_index(data_path, expected_lines, max_line_length))
    return existing;
  const std::string index_path = data_line_index_name(data_path);
  std::optional<DataLineIndex> index = build_data_line_index(data_path, max_line_length);
  if (!index) return std::nullopt;
  // A failed write only costs the saved copy; the index built here is still used for this run.
  if (!write_whole(index_path, data_line_index_text(*index))) {
    std::fprintf(stderr,
                 "Warning: Cannot write the line index '%s' (%s); this run keeps it in memory "
                 "only.\n",
                 index_path.c_str(), std::strerror(errno));
  }
  // The index is saved before this check, so a file rejected for its count stays on disk. A later
  // call with the same expectation rejects it again and rebuilds.
  if (index->lines() != expected_lines) return std::nullopt;
  return index;
}

bool seek_to_line(LineReader& reader, const DataLineIndex& index, long line) {
  // line is a 0-based position among the indexed lines. The reader gets both the stored offset and
  // the file's line number for it.
  if (line < 0 || line >= index.lines()) return false;
  const auto at = static_cast<std::size_t>(line);
  return reader.seek(index.offsets[at], index.line_numbers[at]);
}

}  // namespace quillmark
