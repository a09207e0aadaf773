#pragma once
// The input files, shared by the program and quillmark-prepare: one line reader for plain,
// gzip and bgzip text whose faults are reported by the rules of the program that reads,
// the tokenizer and exact number parsing of the readers, and the data files' line
// indexes that chunks and resumed runs seek by.

#include "io/line_index.h"
#include "io/line_reader.h"
#include "io/tokens.h"

namespace quillmark {

}  // namespace quillmark
