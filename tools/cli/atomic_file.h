// SPDX-License-Identifier: BSD-3-Clause
// An output that never harms what its path names and is never left
// half-written:
// - "-" is standard output, written straight through.
// - A path naming anything but a regular file or a directory (a character
//   or block device, a FIFO, a socket, a terminal) is opened and written
//   straight through, as a stream: such a thing cannot be replaced.
// - A symlink is followed (a chain of them too) and its target replaced; a
//   dangling one gets its target created.
// - A regular file (or a new one) is written under a temporary name beside
//   it, flushed to the disk and renamed over it by Commit(). A file it
//   replaces keeps its mode and, when run as root, its owner and group. A
//   file with more than one hard link is instead rewritten in place once the
//   whole output is ready in the temporary, so every link sees the new
//   contents. A read-only file is refused unless `force`.
// When the run fails first, or is ended by SIGINT, SIGTERM, SIGHUP or
// SIGPIPE, the temporary is removed.
#ifndef UVD_CLI_ATOMIC_FILE_H_
#define UVD_CLI_ATOMIC_FILE_H_

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace uvd {

// What an output may replace, checked before anything is written to it.
struct OutputRules {
  bool force = false;         // replace a read-only file
  bool no_overwrite = false;  // refuse a file that exists (exit status kExitExists)
  // Regular files the run reads (its input, the --psnr reference): an output
  // that is one of them by any name or link is refused (kExitUsage).
  struct Protected {
    dev_t device;
    ino_t inode;
    std::string what;  // "INPUT in.png", for the message
  };
  std::vector<Protected> protected_files;

  // Protects `path` when it names a regular file ("-": when standard input
  // is one); `role` is "INPUT" or the like.
  void Protect(const std::string& path, const std::string& role);
};

// Throws CliError when an output path breaks the rules: it is a protected
// file, or it exists (and is not a device, FIFO or socket) under -n.
// Standard output ("-") is refused only when it is a protected file.
void CheckOutputPath(const std::string& path, const OutputRules& rules);

class AtomicFile {
 public:
  // Opens the output as above; throws CliError naming the path when it
  // cannot (or when it is read-only and not `force`).
  explicit AtomicFile(const std::string& path, bool force = false);
  // The same, refusing what `rules` refuses (CheckOutputPath); under -n the
  // rename never replaces a file that appeared meanwhile.
  AtomicFile(const std::string& path, const OutputRules& rules);
  // Removes the temporary unless Commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FILE* get() const { return file_; }
  // The name for messages: the path, or "standard output".
  const std::string& name() const { return name_; }
  // Written straight through (standard output, a device, a FIFO...): what
  // is written cannot be taken back.
  bool is_stream() const { return temp_path_.empty(); }

  // Completes the output: a stream is flushed; a temporary is flushed,
  // synced and renamed over the target (or copied into it in place for a
  // hard-linked file). Throws CliError on failure, removing the temporary.
  void Commit();

 private:
  void Open(const std::string& path, bool force);
  void OpenStream(const std::string& path);
  void OpenTemporary(const std::string& target, bool force);
  void RewriteInPlace();
  void Discard();

  std::string target_;     // the file replaced (a symlink's target)
  std::string temp_path_;  // empty for a stream
  std::string name_;
  FILE* file_ = nullptr;
  bool owns_stream_ = false;  // a device or FIFO opened here (not stdout)
  bool in_place_ = false;     // the target has other hard links
  bool committed_ = false;
  bool no_overwrite_ = false;
};

// Ctrl-C during a video run: once this is called, the first SIGINT only
// asks the run to stop at the next frame (Interrupted() turns true and a
// read blocked on a pipe returns); a second one ends the process at once,
// removing temporaries. SIGINT is held off while a frame is being written
// (DeferInterrupt), so an output stream never gets half a frame.
void StopAtFrameOnInterrupt();
bool Interrupted();

class DeferInterrupt {
 public:
  DeferInterrupt();
  ~DeferInterrupt();
  DeferInterrupt(const DeferInterrupt&) = delete;
  DeferInterrupt& operator=(const DeferInterrupt&) = delete;
};

}  // namespace uvd

#endif  // UVD_CLI_ATOMIC_FILE_H_
