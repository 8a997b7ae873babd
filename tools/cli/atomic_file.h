// An output that is never left half-written: a file is written under a
// temporary name in its own directory and renamed over the path by
// Commit(); when the run fails first, or is ended by SIGINT, SIGTERM, SIGHUP
// or SIGPIPE, the temporary is removed. "-" writes straight to standard
// output instead (streams cannot be taken back).
#ifndef UVD_CLI_ATOMIC_FILE_H_
#define UVD_CLI_ATOMIC_FILE_H_

#include <cstdio>
#include <string>

namespace uvd {

class AtomicFile {
 public:
  // Creates the temporary file (or takes standard output for "-"); throws
  // CliError naming the path when it cannot.
  explicit AtomicFile(const std::string& path);
  // Removes the temporary unless Commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FILE* get() const { return file_; }
  // The name for messages: the path, or "standard output".
  const std::string& name() const { return name_; }
  bool is_stdout() const { return temp_path_.empty(); }

  // Flushes and closes the temporary and renames it to the path (standard
  // output is flushed). Throws CliError on failure, removing the temporary.
  void Commit();

 private:
  void Discard();

  std::string path_;
  std::string temp_path_;  // empty for standard output
  std::string name_;
  FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace uvd

#endif  // UVD_CLI_ATOMIC_FILE_H_
