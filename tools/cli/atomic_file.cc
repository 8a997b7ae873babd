// SPDX-License-Identifier: BSD-3-Clause
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_error.h"

namespace uvd {
namespace {

// Temporaries in flight, for the signal handler: an interrupted run (Ctrl-C,
// kill, a closed pipe) removes them like a failed one.
constexpr int kMaxTemporaries = 8;
std::atomic<const char*> g_temporaries[kMaxTemporaries];

// Set by StopAtFrameOnInterrupt(): the first SIGINT then only raises
// g_interrupted. Both are lock-free atomics rather than a volatile
// sig_atomic_t because the handler may run on any thread (a worker of the
// frame pool as well as the main one), not only on the thread that reads them.
std::atomic<bool> g_stop_at_frame{false};
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// As the kernel's own limit on a path's symlinks.
constexpr int kMaxSymlinkHops = 40;

// While a file is rewritten in place, a fatal signal (whichever thread it
// reaches) is kept here and acted on once the copy is done.
std::atomic<bool> g_hold_fatal{false};
std::atomic<int> g_held_signal{0};

extern "C" void OnSignal(int signal_number) {
  bool was_interrupted = false;
  if (signal_number == SIGINT && g_stop_at_frame.load() &&
      g_interrupted.compare_exchange_strong(was_interrupted, true)) {
    return;
  }
  if (g_hold_fatal.load()) {
    g_held_signal.store(signal_number);
    return;
  }
  for (auto& slot : g_temporaries) {
    if (const char* path = slot.load()) unlink(path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// No SA_RESTART: a read blocked on a pipe returns on Ctrl-C, so that a run
// told to stop at the next frame is not held up by a silent producer.
void InstallHandler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

void InstallHandlersOnce() {
  static const bool installed = [] {
    for (int s : kFatalSignals) InstallHandler(s);
    // A write past the file size limit fails with EFBIG and takes the
    // ordinary error path (which removes the temporary) instead of killing.
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)installed;
}

void Track(const char* path) {
  InstallHandlersOnce();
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

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Problem(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The path a chain of symlinks ends at (the path itself when it is not a
// symlink); it need not exist.
std::string FollowSymlinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size());
    if (length < 0) FailFile(path, Problem("cannot follow the symlink", errno));
    if (static_cast<size_t>(length) == buffer.size()) {
      FailFile(path, "cannot follow the symlink: it changed while read");
    }
    const std::string target(buffer.data(), static_cast<size_t>(length));
    current = target[0] == '/' ? target : DirectoryOf(current) + target;
  }
  FailFile(path, "cannot follow the symlink: " + std::string(std::strerror(ELOOP)));
}

int ConnectToSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// True when the whole buffer reached fd.
bool WriteFully(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t done = pwrite(fd, data, size, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

// Holds off the signals that would end the process, for a step that must
// not be cut in the middle: blocked in this thread (so its calls are not
// interrupted), held by the handler in the others; one that came is acted
// on at the end.
class BlockFatalSignals {
 public:
  BlockFatalSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kFatalSignals) sigaddset(&set, s);
    g_hold_fatal.store(true);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockFatalSignals() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
    g_hold_fatal.store(false);
    if (const int held = g_held_signal.exchange(0)) OnSignal(held);
  }
  BlockFatalSignals(const BlockFatalSignals&) = delete;
  BlockFatalSignals& operator=(const BlockFatalSignals&) = delete;

 private:
  sigset_t saved_;
};

// Renames the temporary over the target; with `keep_existing` a target that
// exists by now is kept (the rename fails with EEXIST) where the file system
// can tell, else it is checked just before.
bool RenameIntoPlace(const std::string& from, const std::string& to, bool keep_existing) {
  if (keep_existing) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void OutputRules::Protect(const std::string& path, const std::string& role) {
  struct stat st;
  const bool standard_input = path == "-";
  if (standard_input ? fstat(STDIN_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) return;
  protected_files.push_back(
      {st.st_dev, st.st_ino, role + (standard_input ? " (standard input)" : " " + path)});
}

void CheckOutputPath(const std::string& path, const OutputRules& rules) {
  struct stat st;
  // Standard output may be redirected to a file: only the protected ones
  // are refused there (-n is about names, and it has none).
  const bool standard_output = path == "-";
  if (standard_output ? fstat(STDOUT_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    for (const OutputRules::Protected& file : rules.protected_files) {
      if (file.device == st.st_dev && file.inode == st.st_ino) {
        throw CliError((standard_output ? "standard output" : path) + " is the same file as " +
                           file.what + "; nothing is written",
                       kExitUsage);
      }
    }
  }
  if (standard_output) return;
  if (rules.no_overwrite && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    throw CliError(path + " exists and -n (--no-overwrite) keeps it; nothing is written",
                   kExitExists);
  }
}

AtomicFile::AtomicFile(const std::string& path, const OutputRules& rules)
    : no_overwrite_(rules.no_overwrite) {
  CheckOutputPath(path, rules);
  Open(path, rules.force);
}

AtomicFile::AtomicFile(const std::string& path, bool force) { Open(path, force); }

void AtomicFile::Open(const std::string& path, bool force) {
  if (path == "-") {
    name_ = "standard output";
    file_ = stdout;
    return;
  }
  name_ = path;
  target_ = FollowSymlinks(path);
  struct stat st;
  if (stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) FailFile(name_, "is a directory");
    if (!S_ISREG(st.st_mode)) {
      OpenStream(target_);
      return;
    }
  } else if (errno != ENOENT) {
    FailFile(name_, Problem("cannot write", errno));
  }
  OpenTemporary(target_, force);
}

void AtomicFile::OpenStream(const std::string& path) {
  struct stat st;
  const bool is_socket = stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  const int fd =
      is_socket ? ConnectToSocket(path) : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) FailFile(name_, Problem("cannot open for writing", errno));
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    FailFile(name_, Problem("cannot open for writing", error));
  }
  owns_stream_ = true;
}

void AtomicFile::OpenTemporary(const std::string& target, bool force) {
  const std::string dir = DirectoryOf(target);
  const std::string base = target.substr(dir.size());
  if (base.empty()) FailFile(name_, "is a directory, not a file name");
  struct stat old {};
  const bool replacing = stat(target.c_str(), &old) == 0;
  if (replacing && ((old.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) && !force) {
    FailFile(name_, "is read-only; --force replaces it");
  }
  in_place_ = replacing && old.st_nlink > 1;

  // A hidden name beside the target, so the rename stays in one file system.
  // Tracked before it exists, so that no signal can come between its
  // creation and its tracking; mkstemp fills in the name in place.
  temp_path_ = dir + "." + base + ".uvdenoise-XXXXXX";
  Track(temp_path_.c_str());
  const int fd = mkstemp(temp_path_.data());
  if (fd < 0) {
    const int error = errno;
    Untrack(temp_path_.c_str());
    FailFile(name_, Problem("cannot create", error));
  }
  if (replacing) {
    // Owner first: changing it clears set-id bits that the mode then
    // restores. Only root may give a file away; anyone may try the group.
    if (geteuid() == 0) {
      if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Kept as ours; the mode below still holds.
      }
    } else if (old.st_gid != getegid() && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not a member of the file's group: the new file has ours.
    }
    fchmod(fd, old.st_mode & 07777);
  } else {
    // mkstemp makes the file 0600; give it the usual mode for a new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    Discard();
    FailFile(name_, Problem("cannot create", error));
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

void AtomicFile::Discard() {
  if (is_stream()) {
    if (owns_stream_ && file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    return;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  unlink(temp_path_.c_str());
  Untrack(temp_path_.c_str());
}

void AtomicFile::Commit() {
  if (is_stream()) {
    const bool failed = std::fflush(file_) != 0 || std::ferror(file_);
    const int error = errno;
    if (owns_stream_) {
      const bool close_failed = std::fclose(file_) != 0;
      file_ = nullptr;
      if (failed || close_failed) FailFile(name_, Problem("write error", error));
    } else if (failed) {
      FailFile(name_, Problem("write error", error));
    }
    committed_ = true;
    return;
  }
  // Everything on the disk before the name points at it, so that a crash
  // leaves the old file or the new one, never a partly written one.
  const bool write_failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
  int error = errno;
  const bool sync_failed = !write_failed && fsync(fileno(file_)) != 0;
  if (sync_failed) error = errno;
  const int close_result = std::fclose(file_);
  file_ = nullptr;
  if (write_failed || sync_failed || close_result != 0) {
    if (!write_failed && !sync_failed) error = errno;
    Discard();
    FailFile(name_, Problem("write error", error));
  }
  if (in_place_) {
    RewriteInPlace();
  } else if (!RenameIntoPlace(temp_path_, target_, no_overwrite_)) {
    error = errno;
    Discard();
    FailFile(name_, Problem("cannot replace", error));
  }
  Untrack(temp_path_.c_str());
  // The rename itself is durable once the directory is synced.
  const std::string dir = DirectoryOf(target_);
  const int dir_fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  committed_ = true;
}

// Copies the finished temporary into the hard-linked target, so every link
// sees the new contents. The room is reserved first: when the disk is too
// full the target is left as it was. Fatal signals wait until the copy is
// done. Should a write still fail, the target is damaged and the complete
// output is kept in the temporary, which the message names.
void AtomicFile::RewriteInPlace() {
  BlockFatalSignals hold;
  const int src = open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC);
  const int dst = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat src_st {
  }, dst_st{};
  if (src < 0 || dst < 0 || fstat(src, &src_st) != 0 || fstat(dst, &dst_st) != 0) {
    const int error = errno;
    if (src >= 0) close(src);
    if (dst >= 0) close(dst);
    Discard();
    FailFile(name_, Problem("cannot rewrite in place (it has other hard links)", error));
  }
  const off_t size = src_st.st_size, old_size = dst_st.st_size;
  const int reserve_error = size > old_size ? posix_fallocate(dst, old_size, size - old_size) : 0;
  if (reserve_error != 0) {
    if (ftruncate(dst, old_size) != 0) {
      // The reservation is only zeros past the old end; the old bytes are intact.
    }
    close(src);
    close(dst);
    Discard();
    FailFile(name_, Problem("cannot rewrite in place", reserve_error));
  }
  std::vector<uint8_t> chunk(size_t{1} << 20);
  bool ok = true;
  for (off_t offset = 0; ok && offset < size;) {
    const ssize_t got = pread(src, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0 && WriteFully(dst, chunk.data(), static_cast<size_t>(got), offset);
    offset += got > 0 ? got : 0;
  }
  ok = ok && ftruncate(dst, size) == 0 && fsync(dst) == 0;
  const int error = errno;
  close(src);
  ok = close(dst) == 0 && ok;
  if (!ok) {
    // Kept: it is the only whole copy of the output now.
    const std::string kept = temp_path_;
    Untrack(temp_path_.c_str());
    temp_path_.clear();
    committed_ = true;
    FailFile(name_,
             Problem("rewriting in place failed", error) + "; the whole output is in " + kept);
  }
  unlink(temp_path_.c_str());
}

void StopAtFrameOnInterrupt() {
  InstallHandlersOnce();
  g_stop_at_frame.store(true);
}

bool Interrupted() { return g_interrupted.load(); }

namespace {
sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

DeferInterrupt::DeferInterrupt() {
  const sigset_t set = InterruptSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

DeferInterrupt::~DeferInterrupt() {
  const sigset_t set = InterruptSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace uvd
