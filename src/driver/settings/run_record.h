#pragma once
// The record of a run's settings, written beside its results (RESULT_FILE.settings) so
// that --resume can tell whether it continues the same run: the settings that the
// specification file gave (as the run took them, so a change of layout alone is no
// difference), the options that change results, the program's version and the identity
// of every input file (its size and a hash of its content, or for a file above 64 MiB its
// size and modification time).
//
// The record is text, one "key: value" line per setting after the line
// "quillmark run record"; keys and values are single lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/settings/cluster_options.h"
#include "driver/settings/option.h"
#include "driver/settings/program_options.h"

namespace quillmark {

struct RunRecord {
  std::vector<std::pair<std::string, std::string>> entries;  // key, value, in order
};

// The record of the run with the settings `option` (as the specification file left them,
// before the model set-up reorders the covariates), `program` and `cluster`.
RunRecord make_run_record(const OPTION& option, const ProgramOptions& program,
                          const ClusterOptions& cluster);

// The identity of the file at `path`: "N bytes, content <16 hex digits>" (FNV-1a over its
// bytes) or, above 64 MiB, "N bytes, modified <seconds>.<nanoseconds>"; "missing" when it
// cannot be read.
std::string file_identity(const std::string& path);

// The record as the text of its file.
std::string record_text(const RunRecord& record);

// Reads the text of a record file; false when it is not one.
bool parse_record(std::string_view text, RunRecord& record);

// The first setting in which `now` differs from `then` (the interrupted run's), as a
// phrase for a message ("DIFFERENTIAL_MEASUREMENT_ERRORS is '0' in this run but was '1'
// in the interrupted run"); empty when the records agree.
std::string record_difference(const RunRecord& then, const RunRecord& now);

}  // namespace quillmark
