#include "driver/stop.h"

#include <cstdio>

#include "driver/output/console.h"
#include "numeric/nrerror.h"

namespace quillmark {

namespace {

constexpr char kErrorPrefix[] = "quillmark: error: ";

struct ErrorContext {
  std::string file;
  long line = 0;
  std::string hint;
};

// Errors are found by the thread that reads the file concerned, which also stops the run.
thread_local ErrorContext error_context;

}  // namespace

void note_error_location(const std::string& file, long line) {
  error_context.file = file;
  error_context.line = line;
}

void note_error_hint(const std::string& hint) { error_context.hint = hint; }

void clear_error_context() { error_context = ErrorContext{}; }

namespace {

// error_line() without the program's name: what InputError carries.
std::string error_text(const std::string& message) {
  // One line: the message's line breaks become blanks, and "Error: " gives way to the
  // program's name.
  std::string text;
  for (const char c : message) {
    if (c == '\n' || c == '\r') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
  if (text.empty()) text = "the run was stopped; the message is on standard output.";
  std::string line;
  if (!error_context.file.empty()) {
    line += error_context.file;
    if (error_context.line > 0) line += ":" + std::to_string(error_context.line);
    line += ": ";
  }
  line += text;
  if (!error_context.hint.empty()) {
    // The hint is a sentence of its own.
    if (line.back() != '.') line += '.';
    line += " " + error_context.hint;
  }
  return line;
}

}  // namespace

std::string error_line(const std::string& message) { return kErrorPrefix + error_text(message); }

void kill_Quillmark() {
  std::string message = error_text(last_error_on_stdout());
  clear_error_context();
  throw InputError(message);
}

int end_stopped_run(const std::function<int()>& body) {
  try {
    return body();
  } catch (const InputError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s\n", kErrorPrefix, error.what());
    std::printf("\nQuillmark was stopped due to error(s) listed above.\n");
    std::puts("");
    return 1;
  } catch (const NumericalStop& stop) {
    std::fflush(stdout);
    return write_numerical_stop(stop);
  }
}

}  // namespace quillmark
