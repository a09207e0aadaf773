#pragma once
// The program's input files: the rules its line readers follow, whose faults stop the run
// with the program's messages, and the refusal of paths that are not regular files.

#include <string>

#include "io/line_reader.h"

namespace quillmark {

// The rules of every reader of the run: a fault prints its message on standard output and
// stops the run (kill_Quillmark); UTF-16 and binary files are refused at open; a UTF-8
// byte-order mark is named on standard error; lines are taken as they are ("\r" is white
// space to the tokenizer), at most 64 MiB unless a reader is told otherwise.
extern const ReadRules kProgramInput;

// Stops the run, naming what `path` is, when it exists and is neither a regular file nor
// a directory (a FIFO, a pipe, a device): nothing is opened, so a FIFO without a writer
// cannot hang the run.
void refuse_unless_regular(const std::string& path);

}  // namespace quillmark
