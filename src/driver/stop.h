#pragma once
// How a run stops: after an error in the user's input, or at the fatal numerical stop.
//
// Every user-input error is written to standard output by the routine that finds it,
// as a message that starts with a line break and "Error: ". That routine then calls
// kill_Quillmark(), which throws InputError carrying the message as one line, with where
// and what to do when the routine noted them. The numerical toolkit throws NumericalStop
// where the stop happens, on whichever thread. Both travel to the run driver, which ends
// the run in end_stopped_run() while the run's log is still open: an input error as
//   quillmark: error: FILE:LINE: MESSAGE HINT
// on standard error and the stop message on standard output, the numerical stop as its
// three lines on standard error; the status is 1. Throwing instead of exiting lets tests
// and fuzzers drive the readers and the set-up in-process, and lets every file and array
// be released by its owner.

#include <functional>
#include <string>

#include "core/input_error.h"

namespace quillmark {

// Where the error about to be reported lies: `file` and its line, counted from 1 (0 for
// the file as a whole). Kept for the calling thread until kill_Quillmark() or
// clear_error_context().
void note_error_location(const std::string& file, long line);

// What the user can do about the error about to be reported, one or more sentences.
void note_error_hint(const std::string& hint);

// Forgets the location and hint noted on the calling thread.
void clear_error_context();

// The line kill_Quillmark() writes to standard error for `message` (the text printed on
// standard output, "Error: " and the line breaks around it included or not) with the
// location and hint noted on the calling thread.
std::string error_line(const std::string& message);

// Throws InputError whose message is error_line() of the last error printed on standard
// output, without its "quillmark: error: ", and forgets the noted location and hint.
[[noreturn]] void kill_Quillmark();

// Runs `body` and returns its status; an InputError or NumericalStop thrown from it ends
// the run here: the input error's line on standard error, then
// "\nQuillmark was stopped due to error(s) listed above.\n" and one more line break on
// standard output, or the numerical stop's three lines on standard error. Returns 1 then.
int end_stopped_run(const std::function<int()>& body);

}  // namespace quillmark
