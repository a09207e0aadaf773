/*
 * Takes an output directory for one run and makes its outputs appear all together or not at all.
 * The constructor creates or checks DIR, takes an exclusive non-blocking flock on a lock file
 * inside it, removes staging folders left there, refuses other contents unless replace is set, and
 * makes a fresh staging folder with mkdtemp. Outputs are written under staging(); commit() then
 * removes every listed output from DIR before renaming the staged ones in. The destructor removes
 * the staging folder and the lock file, and removes DIR when this object created it and commit()
 * did not finish.
 */
#include "prepare/output_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "prepare/text_io.h"

namespace quillmark {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOCK_NAME = ".quillmark-prepare.lock";
constexpr const char* STAGING_PREFIX = ".quillmark-prepare-";

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool is_staging(const std::string& name) { return name.rfind(STAGING_PREFIX, 0) == 0; }

}  // namespace

const std::vector<std::string>& OutputDirectory::output_names() {
  static const std::vector<std::string> names = {"snp", "cn", "sample_outcomes.txt"};
  return names;
}

OutputDirectory::OutputDirectory(const fs::path& dir, bool replace) : dir_(dir) {
  std::error_code error;
  // The error_code overloads report failures through error instead of throwing; create_directories
  // reports whether it made DIR, which the destructor needs.
  if (!fs::exists(dir_, error)) {
    made_dir_ = fs::create_directories(dir_, error);
    if (error) input_error(dir_.string(), 0, "cannot be created (" + error.message() + ")");
  } else if (!fs::is_directory(dir_, error)) {
    input_error(dir_.string(), 0, "is not a directory");
  }
  lock_path_ = dir_ / LOCK_NAME;
  // The lock is taken on the file the path names now: a lock on a file that an ending run
  // has just removed would lock nothing, so the path is checked again after locking.
  for (int attempt = 0;; ++attempt) {
    // O_CREAT lets the first run make the lock file; O_CLOEXEC keeps child processes from
    // inheriting the descriptor and with it the lock.
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0) input_error(lock_path_.string(), 0, "cannot be created");
    // LOCK_NB makes a lock held by another run fail at once rather than wait for it.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
      input_error(dir_.string(), 0, "another quillmark-prepare run is writing into this directory (it holds '" +
                                        lock_path_.string() + "'); wait for it to end, or choose another --out");
    }
    // If another run removed and recreated the lock file between open and flock, the inodes differ
    // and the loop opens the new file.
    struct stat held{}, named{};
    if (::fstat(lock_fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
    ::close(lock_fd_);
    lock_fd_ = -1;
    // Attempts 0 to 5 give six tries before giving up.
    if (attempt == 5) input_error(lock_path_.string(), 0, "cannot be locked");
  }

  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // Skipping the lock file lets a directory that holds only it count as empty.
    if (name == LOCK_NAME) continue;
    if (is_staging(name)) {
      fs::remove_all(entry.path(), error);  // left by a run that was killed: this run holds the lock
      continue;
    }
    found.push_back(name);
  }
  if (!found.empty() && !replace)
    input_error(dir_.string(), 0, "the output directory is not empty (it holds " + name_list(found, 5) +
                                      "); give --force to replace the sets of an earlier run, or choose another --out");

  // mkdtemp overwrites the XXXXXX in the buffer, hence a writable copy; the name keeps the staging
  // prefix so a later run's scan removes it if it is left behind.
  std::string pattern = (dir_ / (std::string(STAGING_PREFIX) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) input_error(dir_.string(), 0, "cannot hold a staging folder");
  staging_ = pattern;
}

OutputDirectory::~OutputDirectory() {
  std::error_code ignored;
  if (!staging_.empty()) fs::remove_all(staging_, ignored);
  if (lock_fd_ >= 0) {
    // The lock file is removed while still locked, so a run that opened it just before sees a
    // different inode after locking and retries.
    fs::remove(lock_path_, ignored);
    ::close(lock_fd_);
  }
  if (made_dir_ && !committed_) fs::remove(dir_, ignored);  // only when empty
}

void OutputDirectory::commit() {
  std::error_code error;
  for (const std::string& name : output_names()) {
    // All old outputs are removed before any rename, so no output of an earlier run stays beside
    // the new ones; a name absent from DIR is not an error.
    fs::remove_all(dir_ / name, error);
    if (error) input_error((dir_ / name).string(), 0, "cannot be replaced (" + error.message() + ")");
  }
  for (const std::string& name : output_names()) {
    // An output this run did not stage is only removed, not replaced.
    if (!fs::exists(staging_ / name)) continue;
    // The staging folder lies inside DIR, so each rename moves within one filesystem.
    fs::rename(staging_ / name, dir_ / name, error);
    if (error) input_error((dir_ / name).string(), 0, "cannot be written (" + error.message() + ")");
  }
  committed_ = true;
}

}  // namespace quillmark
