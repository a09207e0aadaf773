#include "driver/output/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "driver/stop.h"

namespace quillmark {

std::string in_progress_name(const std::string& path) { return path + ".part"; }

std::string settings_record_name(const std::string& result_file) {
  return result_file + ".settings";
}

namespace {

// The process id written in a lock file, or "unknown".
std::string holder_of(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "unknown";
  char text[32] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string holder(text, got);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  return holder.empty() ? "unknown" : holder;
}

}  // namespace

void OutputLock::acquire(const std::string& result_file) {
  // The results are renamed onto their path when complete: a device or a pipe there
  // would be replaced, never written.
  struct stat target {};
  if (::stat(result_file.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    std::printf("\nError: Results file '%s' is not a regular file; the results are written "
                "under a temporary name and take this name when complete, so it must name a "
                "file.\n",
                result_file.c_str());
    kill_Quillmark();
  }
  path_ = result_file + ".lock";
  // The lock file is removed when its run ends; a run that opened it just before may hold
  // a lock on a file that no longer has the name, so the lock counts only when the name
  // still leads to the locked file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::printf("\nError: Results file '%s' cannot be created.\n", result_file.c_str());
      kill_Quillmark();
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        std::printf("\nError: Results file '%s' is being written by another run (process %s); "
                    "wait for it to end, or give this run another RESULT_FILE or --out.\n",
                    result_file.c_str(), holder_of(path_).c_str());
        kill_Quillmark();
      }
      std::fprintf(stderr,
                   "Warning: '%s' cannot be locked on this file system; a second run writing "
                   "'%s' at the same time would not be noticed\n",
                   path_.c_str(), result_file.c_str());
      path_.clear();
      return;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd_, pid.data(), pid.size());
      }
      return;
    }
    ::close(fd);
  }
  std::printf("\nError: Results file '%s' cannot be locked.\n", result_file.c_str());
  kill_Quillmark();
}

OutputLock::~OutputLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

void commit_output(const std::string& path) {
  if (std::rename(in_progress_name(path).c_str(), path.c_str()) != 0) {
    std::printf("\nError: Cannot write to results file '%s'.\n", path.c_str());
    kill_Quillmark();
  }
}

void write_file_whole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  bool ok = file != nullptr;
  if (ok) ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(temporary.c_str());
    std::printf("\nError: Cannot write '%s'.\n", path.c_str());
    kill_Quillmark();
  }
}

}  // namespace quillmark
