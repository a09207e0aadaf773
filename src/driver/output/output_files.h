#pragma once
// The files a run writes whole or not at all. While a run works, its results file, its
// extended table and the record of its settings stand under their names followed by
// ".part"; they take their own names only when the run completes, so a results file
// under its own name is always the whole output of one run. A run stopped by a signal or
// an error leaves the ".part" files, which --resume continues.
//
// Two runs writing the same results file at once would mix their lines: a run holds a
// lock on RESULT_FILE.lock from before it writes anything until it ends, and a second run
// finding it held stops with an error naming the process that holds it.

#include <string>

namespace quillmark {

// The name a file of the run has until the run completes.
std::string in_progress_name(const std::string& path);

// The record of the settings of the run whose results file is `result_file`.
std::string settings_record_name(const std::string& result_file);

// The lock of the run whose results file is `result_file`, held for its lifetime.
class OutputLock {
 public:
  OutputLock() = default;
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Takes the lock RESULT_FILE.lock; a `result_file` that exists and is not a regular file
  // stops the run first. When another run holds it, stops the run with
  // "\nError: Results file '%s' is being written by another run (process %s); wait for it
  // to end, or give this run another RESULT_FILE or --out.\n" (kill_Quillmark). Where the
  // file system cannot lock, the run goes on with a warning on standard error.
  void acquire(const std::string& result_file);

 private:
  int fd_ = -1;
  std::string path_;
};

// Gives the file `path`, complete, its own name: renames in_progress_name(path) to
// `path`, replacing any earlier file; stops the run when it cannot.
void commit_output(const std::string& path);

// Writes `text` as the file `path`, whole: under a temporary name renamed to `path` once
// written. Stops the run with "\nError: Cannot write '%s'.\n" when it cannot.
void write_file_whole(const std::string& path, const std::string& text);

}  // namespace quillmark
