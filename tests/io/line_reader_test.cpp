// The one line reader, under the rules of the program and of quillmark-prepare: the same
// lines from plain, gzip and bgzip files, each fault reported as what it is and where, and
// seeks by a line index landing on the lines it names.
#include "io/line_reader.h"

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "io/line_index.h"

namespace quillmark {

namespace {

namespace fs = std::filesystem;

// A folder of its own, removed with the object.
class Scratch {
 public:
  Scratch()
      : path_(fs::temp_directory_path() /
              ("quillmark_io_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

enum class Form { kPlain, kGzip, kBgzip };
const char* const kFormNames[] = {"plain", "gzip", "bgzip"};

// Writes `text` to `path` as `form` (htslib's "wg" mode writes plain gzip).
void write_file(const std::string& path, const std::string& text, Form form) {
  if (form == Form::kPlain) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  BGZF* out = bgzf_open(path.c_str(), form == Form::kGzip ? "wg" : "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

// The fault a reader reported, caught as the exception the rules' handler throws.
struct Fault {
  ReadFailure failure;
  std::string path;
  std::string reason;
};
[[noreturn]] void throw_fault(const ReadFailure& failure) {
  throw Fault{failure, std::string(failure.path), std::string(failure.max_line_reason)};
}

// The two programs' rules with the handler above.
ReadRules program_rules() {
  return {.fail = throw_fault,
          .max_line_length = std::size_t{64} << 20,
          .refuse_non_text = true,
          .warn_byte_order_mark = true,
          .strip_carriage_return = false};
}
ReadRules prepare_rules() {
  return {.fail = throw_fault,
          .max_line_length = std::size_t{16} << 20,
          .refuse_non_text = false,
          .warn_byte_order_mark = false,
          .strip_carriage_return = true};
}

std::vector<std::string> all_lines(LineReader& reader) {
  std::vector<std::string> lines;
  for (std::string_view line; reader.next_line(line);) lines.emplace_back(line);
  return lines;
}

TEST(LineReader, EveryFormGivesTheSameLinesUnderEitherRules) {
  const Scratch scratch;
  const std::string long_line(100'000, 'x');
  // A byte-order mark, "\r\n" ends, a blank line, a line over many refills, no final break.
  const std::string text = "\xEF\xBB\xBF" "a b\r\n\n" + long_line + "\r\n \t\nlast";
  for (const Form form : {Form::kPlain, Form::kGzip, Form::kBgzip}) {
    const std::string path = scratch.file(std::string("text.") + kFormNames[int(form)]);
    write_file(path, text, form);
    for (const bool prepare : {false, true}) {
      SCOPED_TRACE(std::string(kFormNames[int(form)]) + (prepare ? ", prepare" : ", program"));
      const std::string end = prepare ? "" : "\r";
      for (const std::size_t buffer : {std::size_t{4}, std::size_t{4096}, LineReader::kDefaultBufferSize}) {
        LineReader reader(prepare ? prepare_rules() : program_rules(), buffer);
        ASSERT_TRUE(reader.open(path));
        EXPECT_EQ(reader.compressed(), form != Form::kPlain);
        EXPECT_EQ(all_lines(reader),
                  (std::vector<std::string>{"a b" + end, "", long_line + end, " \t", "last"}));
        EXPECT_EQ(reader.line_number(), 5);
        ASSERT_TRUE(reader.open(path));
        std::string_view line;
        ASSERT_TRUE(reader.next_line(line));
        ASSERT_TRUE(reader.next_nonblank_line(line));
        EXPECT_EQ(reader.line_number(), 3);
        ASSERT_TRUE(reader.next_nonblank_line(line));
        EXPECT_EQ(line, "last");
        EXPECT_EQ(reader.line_number(), 5);
      }
    }
  }
  LineReader reader(program_rules());
  EXPECT_FALSE(reader.open(scratch.file("absent")));
}

// A path is always a file of that name: "-" is the file "./-", never standard input.
TEST(LineReader, ADashIsTheFileOfThatName) {
  const Scratch scratch;
  const fs::path before = fs::current_path();
  fs::current_path(scratch.file(""));
  LineReader reader(program_rules());
  const bool opened_absent = reader.open("-");
  write_file("-", "dash\n", Form::kPlain);
  const bool opened = reader.open("-");
  const std::vector<std::string> lines = opened ? all_lines(reader) : std::vector<std::string>{};
  fs::current_path(before);
  EXPECT_FALSE(opened_absent);
  EXPECT_TRUE(opened);
  EXPECT_EQ(lines, std::vector<std::string>{"dash"});
}

TEST(LineReader, FaultsAreReportedAsWhatAndWhereTheyAre) {
  const Scratch scratch;
  std::string bgzip_text;
  for (int i = 0; i < 20000; ++i) bgzip_text += "line " + std::to_string(i * 7919) + "\n";
  write_file(scratch.file("cut.gz"), bgzip_text, Form::kBgzip);
  fs::resize_file(scratch.file("cut.gz"), fs::file_size(scratch.file("cut.gz")) / 2);
  write_file(scratch.file("utf16"), std::string("\xFF\xFE" "a\0b\0", 6), Form::kPlain);
  write_file(scratch.file("nul"), std::string("a b\n\0\0\n", 7), Form::kPlain);
  write_file(scratch.file("long"), "short\nshort\n" + std::string(200, 'y') + "\n", Form::kPlain);
  fs::create_directory(scratch.file("folder"));
  ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool prepare;
    std::optional<ReadFault> fault;  // none: the file is read through
    long line;
    bool compressed;
  };
  const Case cases[] = {
      {"folder", false, ReadFault::kCannotRead, 1, false},
      {"folder", true, ReadFault::kCannotRead, 1, false},
      {"cut.gz", false, ReadFault::kCannotRead, 0, true},  // line: wherever the data end
      {"cut.gz", true, ReadFault::kCannotRead, 0, true},
      {"utf16", false, ReadFault::kUtf16, 1, false},
      {"utf16", true, std::nullopt, 0, false},
      {"nul", false, ReadFault::kNulBytes, 1, false},
      {"nul", true, std::nullopt, 0, false},
      {"long", false, ReadFault::kLineTooLong, 3, false},
      {"long", true, ReadFault::kLineTooLong, 3, false},
      {"fifo", false, ReadFault::kNotRegularFile, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.prepare ? ", prepare" : ", program"));
    LineReader reader(c.prepare ? prepare_rules() : program_rules(), 4096);
    reader.set_max_line_length(100, "a hundred at most");
    try {
      ASSERT_TRUE(reader.open(scratch.file(c.name)));
      all_lines(reader);
      EXPECT_FALSE(c.fault.has_value()) << "no fault reported";
    } catch (const Fault& fault) {
      ASSERT_TRUE(c.fault.has_value()) << "fault " << int(fault.failure.fault);
      EXPECT_EQ(fault.failure.fault, *c.fault);
      EXPECT_EQ(fault.path, scratch.file(c.name));
      if (c.line > 0) {
        EXPECT_EQ(fault.failure.line, c.line);
      }
      EXPECT_EQ(fault.failure.compressed, c.compressed);
      if (*c.fault == ReadFault::kNotRegularFile) {
        EXPECT_TRUE(fault.failure.fifo);
      }
      if (*c.fault == ReadFault::kLineTooLong) {
        EXPECT_EQ(fault.failure.max_line_length, 100u);
        EXPECT_EQ(fault.reason, "a hundred at most");
      }
    }
  }
}

// A pipe is refused unless the reader is told the file is read once; then it is read
// like a file, gzip included.
TEST(LineReader, APipeIsReadOnceWhenAllowed) {
  const Scratch scratch;
  for (const Form form : {Form::kPlain, Form::kGzip}) {
    SCOPED_TRACE(kFormNames[int(form)]);
    write_file(scratch.file("source"), "one\ntwo\n", form);
    std::ifstream source(scratch.file("source"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    LineReader refusing(program_rules());
    EXPECT_THROW(refusing.open(path), Fault);
    LineReader reader(prepare_rules());
    ASSERT_TRUE(reader.open(path, 1, true));
    EXPECT_EQ(all_lines(reader), (std::vector<std::string>{"one", "two"}));
    ::close(ends[0]);
  }
}

// A seek by the line index lands on the line it names, in a plain file and in a bgzip
// file of several 64 KiB blocks; plain gzip has no index and cannot seek.
TEST(LineReader, SeeksByTheLineIndexReachTheLinesItNames) {
  const Scratch scratch;
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    lines.push_back("probe" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'v'));
    text += lines.back() + (i % 500 == 0 ? "\n\n" : "\n");
  }
  for (const Form form : {Form::kPlain, Form::kBgzip, Form::kGzip}) {
    SCOPED_TRACE(kFormNames[int(form)]);
    const std::string path = scratch.file(std::string("data.") + kFormNames[int(form)]);
    write_file(path, text, form);
    const std::optional<DataLineIndex> index = build_data_line_index(path, 0);
    if (form == Form::kGzip) {
      EXPECT_FALSE(index.has_value());
      LineReader reader(program_rules());
      ASSERT_TRUE(reader.open(path));
      EXPECT_FALSE(reader.seek(0, 1));
      continue;
    }
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->lines(), static_cast<long>(lines.size()));
    LineReader reader(program_rules(), 4096);
    ASSERT_TRUE(reader.open(path));
    for (const long at : {5999L, 0L, 1L, 501L, 2500L, 4321L, 1000L}) {
      ASSERT_TRUE(seek_to_line(reader, *index, at));
      std::string_view line;
      ASSERT_TRUE(reader.next_line(line));
      EXPECT_EQ(line, lines[static_cast<std::size_t>(at)]) << at;
      EXPECT_EQ(reader.line_number(), index->line_numbers[static_cast<std::size_t>(at)]);
    }
  }
}

}  // namespace

}  // namespace quillmark
