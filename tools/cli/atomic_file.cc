#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli_error.h"

namespace uvd {
namespace {

// Temporaries in flight, for the signal handler: an interrupted run (Ctrl-C,
// kill, a closed pipe) removes them like a failed one.
constexpr int kMaxTemporaries = 8;
std::atomic<const char*> g_temporaries[kMaxTemporaries];

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  for (auto& slot : g_temporaries) {
    if (const char* path = slot.load()) unlink(path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void Track(const char* path) {
  static const bool installed = [] {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, RemoveTemporariesAndDie);
    return true;
  }();
  (void)installed;
  for (auto& slot : g_temporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, path)) return;
  }
}

void Untrack(const char* path) {
  for (auto& slot : g_temporaries) {
    const char* expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  if (path == "-") {
    name_ = "standard output";
    file_ = stdout;
    return;
  }
  name_ = path;
  // A hidden name beside the target, so the rename stays in one file system.
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) FailFile(name_, "is a directory, not a file name");
  // Tracked before it exists, so that no signal can come between its
  // creation and its tracking; mkstemp fills in the name in place.
  temp_path_ = dir + "." + base + ".uvdenoise-XXXXXX";
  Track(temp_path_.c_str());
  const int fd = mkstemp(temp_path_.data());
  if (fd < 0) {
    const int error = errno;
    Untrack(temp_path_.c_str());
    FailFile(name_, std::string("cannot create: ") + std::strerror(error));
  }
  // mkstemp makes the file 0600; give it the usual mode for a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temp_path_.c_str());
    Untrack(temp_path_.c_str());
    FailFile(name_, std::string("cannot create: ") + std::strerror(error));
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

void AtomicFile::Discard() {
  if (is_stdout()) return;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  unlink(temp_path_.c_str());
  Untrack(temp_path_.c_str());
}

void AtomicFile::Commit() {
  if (is_stdout()) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      FailFile(name_, std::string("write error: ") + std::strerror(errno));
    }
    committed_ = true;
    return;
  }
  const bool write_failed = std::ferror(file_) != 0;
  const int close_result = std::fclose(file_);
  file_ = nullptr;
  if (write_failed || close_result != 0) {
    const int error = errno;
    Discard();
    FailFile(name_, std::string("write error: ") + std::strerror(error));
  }
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    Discard();
    FailFile(name_, std::string("cannot replace: ") + std::strerror(error));
  }
  Untrack(temp_path_.c_str());
  committed_ = true;
}

}  // namespace uvd
