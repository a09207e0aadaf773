/*
 * Turns the line reader's read faults into the run's own error messages and holds the rules that
 * every input reader shares. stop_reading is the fail hook of kProgramInput, so any reader built
 * with those rules prints on standard output and stops the run through kill_Quillmark.
 * refuse_unless_regular gives the same non-regular-file message for a path before anything opens
 * it.
 */
#include "driver/input/program_input.h"

#include <cstdio>

#include "driver/stop.h"
#include "io/tokens.h"

namespace quillmark {

namespace {

// Shared by the read-fault path and refuse_unless_regular, so both name the file kind the same
// way; it never returns.
[[noreturn]] void not_regular(const std::string& path, const char* kind) {
  std::printf("\nError: '%s' is not a regular file (it is a %s); the run reads each input file "
              "more than once, so write it to a file first.\n",
              path.c_str(), kind);
  kill_Quillmark();
}

[[noreturn]] void stop_reading(const ReadFailure& failure) {
  const std::string path(failure.path);
  switch (failure.fault) {
    case ReadFault::kNotRegularFile:
      // not_regular does not return, so this case needs no break.
      not_regular(path, failure.fifo ? "pipe or FIFO" : "device or socket");
    case ReadFault::kCannotRead:
      if (failure.compressed)
        std::printf("\nError: Cannot read '%s': the compressed data end early or are corrupt.\n",
                    path.c_str());
      else
        std::printf("\nError: Cannot read '%s'.\n", path.c_str());
      break;
    case ReadFault::kUtf16:
      std::printf("\nError: '%s' is UTF-16 text (it begins with a UTF-16 byte-order mark); save it "
                  "as plain ASCII or UTF-8 text.\n",
                  path.c_str());
      break;
    case ReadFault::kNulBytes:
      std::printf("\nError: '%s' holds NUL bytes at its start, so it is not plain text (UTF-16 "
                  "text without a byte-order mark, or a binary file); save it as plain ASCII or "
                  "UTF-8 text.\n",
                  path.c_str());
      break;
    case ReadFault::kLineTooLong: {
      // An empty reason prints no parentheses; a reason "--extra-columns" ends the message with "
      // (--extra-columns)".
      const std::string reason(failure.max_line_reason);
      std::printf("\nError: '%s', line %ld is longer than %s bytes, the most a line of this file "
                  "may hold%s%s%s.\n",
                  path.c_str(), failure.line,
                  with_thousands_separators(failure.max_line_length).c_str(),
                  reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
      break;
    }
  }
  kill_Quillmark();
}

}  // namespace

// 64 shifted left 20 bits is 67108864 bytes (64 MiB), which is also the floor data_line_limit
// applies when extra columns are expected.
const ReadRules kProgramInput{.fail = stop_reading,
                              .max_line_length = std::size_t{64} << 20,
                              .refuse_non_text = true,
                              .warn_byte_order_mark = true,
                              .strip_carriage_return = false};

void refuse_unless_regular(const std::string& path) {
  if (const char* kind = non_regular_file_kind(path)) not_regular(path, kind);
}

}  // namespace quillmark
