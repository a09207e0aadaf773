#pragma once
// The one error of the user's input, shared by the program and its tools.
//
// Whatever finds a fault in a file, a setting or the command line throws InputError; only
// the program entry of each program (or, in the main program, the run driver while the
// run's log is open) catches it, writes its message and ends the run with status 1.

#include <stdexcept>
#include <string>

namespace quillmark {

// An error in the user's input or files; what() is the message after "Error: ", naming
// the file and line where they are known.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quillmark
