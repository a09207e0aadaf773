#pragma once
// The whole run of Quillmark, as the program entry starts it.

#include <string>
#include <vector>

namespace quillmark {

// Runs Quillmark with the command-line `command_line` (without the program name): banner,
// settings, input files, model set-up, the probe loop, the results file and what is
// written beside it (log, extended table, summary). --help and --version print and
// return 0 at once. Returns 0 after a complete run, 128 plus the signal's number after an
// interrupted one, and 1 after an error in the user's input or the fatal numerical stop,
// whose lines it writes (end_stopped_run) while the run's log is still open.
int run_quillmark(const std::vector<std::string>& command_line);

}  // namespace quillmark
