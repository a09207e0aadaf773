// The output directory of a prepare run, written whole or not at all.
//
// A run holds a lock on DIR/.quillmark-prepare.lock for its whole length, so a second run
// into the same directory stops at once. Everything is written into a staging folder
// inside DIR under a unique name; only when the run completes do the staged outputs
// replace the old ones (every output of an earlier run is removed first, so none is left
// beside the new ones). A run that fails removes its staging folder, and DIR itself when
// it made it. Staging folders left by a killed run are removed by the next run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmark {

class OutputDirectory {
 public:
  // The names a prepare run writes in its output directory.
  static const std::vector<std::string>& output_names();

  // Takes DIR: creates it if missing, locks it, refuses a directory holding anything
  // but the lock unless replace is true, and makes the staging folder. Throws InputError.
  OutputDirectory(const std::filesystem::path& dir, bool replace);
  // Without commit(): removes the staging folder (and DIR when this run made it).
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  // Where the outputs are written until commit().
  const std::filesystem::path& staging() const { return staging_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Replaces the outputs in DIR by the staged ones. Throws InputError.
  void commit();

 private:
  std::filesystem::path dir_, staging_, lock_path_;
  int lock_fd_ = -1;
  bool made_dir_ = false;
  bool committed_ = false;
};

}  // namespace quillmark
