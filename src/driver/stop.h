#pragma once
// The fatal stop of the run after an error in the user's input.
//
// Every user-input error is written to standard output by the routine that finds it,
// as a message that starts with a line break and "Error: ". That routine then calls
// kill_Quillmark(), which repeats the message on standard error as one line,
//   quillmark: error: FILE:LINE: MESSAGE HINT
// (where and what to do, when the routine noted them), writes the stop message to standard
// output and ends the run with status 1.
//
// The run does not end inside kill_Quillmark(): it throws RunStopped, which only the
// program entry catches (it flushes standard output and returns 1). Nothing else may
// catch it. Throwing instead of exiting lets tests and fuzzers drive the readers and
// the set-up in-process, and lets every file and array be released by its owner.

#include <string>

// Thrown by kill_Quillmark(); carries nothing, the message has already been written.
struct RunStopped {};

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

// Writes error_line() of the last error printed on standard output to standard error,
// then "\nQuillmark was stopped due to error(s) listed above.\n" and one more line break
// to standard output, and throws RunStopped (status 1 at the program entry).
[[noreturn]] void kill_Quillmark();
