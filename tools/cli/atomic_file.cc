#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_error.h"

namespace uvd {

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
  std::string pattern = dir + "." + base + ".uvdenoise-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) FailFile(name_, std::string("cannot create: ") + std::strerror(errno));
  temp_path_ = buffer.data();
  // mkstemp makes the file 0600; give it the usual mode for a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temp_path_.c_str());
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
  committed_ = true;
}

}  // namespace uvd
