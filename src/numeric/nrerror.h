#pragma once
// The fatal numerical stop: a failure inside the incomplete gamma routines, or an
// allocation failure.
//
// The numerical toolkit never ends the process. nrerror() throws NumericalStop, which the
// probe pipeline carries from whichever thread raised it to the writer, so that every
// results line written before it is whole; the program entry then writes the three lines
// of the stop to standard error and ends the run with status 1.

#include <stdexcept>
#include <string>

namespace quillmark {

// Thrown by nrerror(); what() is the message of the failing routine, e.g.
// "Invalid arguments in routine gammq".
struct NumericalStop : std::runtime_error {
  explicit NumericalStop(const std::string& message) : std::runtime_error(message) {}
};

// Throws NumericalStop carrying `error_text`.
[[noreturn]] void nrerror(const char* error_text);

// Writes the stop's three lines to standard error: "Numerical Recipes run-time error...",
// the message, "...now exiting to system...". Returns the run's exit status, 1.
int write_numerical_stop(const NumericalStop& stop);

}  // namespace quillmark
