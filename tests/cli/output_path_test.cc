// SPDX-License-Identifier: BSD-3-Clause
// What the tool does to whatever its output path names: devices, FIFOs
// and sockets are written through and stay what they are; symlinks are
// followed; a replaced file keeps its mode, owner and hard links; a
// read-only file needs --force; a failed write leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"

namespace {

using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunTool;
using uvd_test::TempDir;

const std::string kOldBytes = "the file as it was\n";

// in.y4m (two small frames) in a fresh directory, and the bytes the tool
// writes for it to a plain new file.
struct Fixture {
  TempDir dir;
  std::string expected;

  Fixture() {
    uvd_test::WriteY4mFile(
        dir.File("in.y4m"), "YUV4MPEG2 W48 H32 F25:1 Ip C420jpeg",
        {uvd_test::NoisyFrame(48, 32, 6, 1), uvd_test::NoisyFrame(48, 32, 6, 2)});
    const RunResult r = RunTool({"-q", dir.File("in.y4m"), dir.File("expected.y4m")});
    if (!r.exited || r.exit_code != 0) throw std::runtime_error(Describe(r));
    expected = uvd_test::ReadFile(dir.File("expected.y4m"));
    unlink(dir.File("expected.y4m").c_str());
  }
  // Runs the tool on in.y4m into the output, Y4M whatever its name says.
  RunResult Run(const std::string& output, std::vector<std::string> extra = {}) const {
    extra.insert(extra.end(), {"-q", "--output-format", "y4m", dir.File("in.y4m"), output});
    return RunTool(extra);
  }
};

struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST(OutputPath, AFifoIsWrittenThroughAndStaysAFifo) {
  Fixture f;
  const std::string fifo = f.dir.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto entries = f.dir.Entries();
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  const RunResult r = f.Run(fifo);
  reader.join();
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  EXPECT_TRUE(received == f.expected) << received.size() << " bytes of " << f.expected.size();
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_EQ(f.dir.Entries(), entries) << "a temporary or a replacement was left";
}

TEST(OutputPath, AUnixSocketIsWrittenThrough) {
  Fixture f;
  const std::string path = f.dir.File("out.sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) received.append(buffer, n);
    close(fd);
  });
  const RunResult r = f.Run(path);
  if (!r.exited || r.exit_code != 0) shutdown(listener, SHUT_RDWR);  // frees the reader
  reader.join();
  close(listener);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  EXPECT_TRUE(received == f.expected) << received.size() << " bytes of " << f.expected.size();
  EXPECT_TRUE(S_ISSOCK(Lstat(path).st_mode));
}

// Device nodes made here with the numbers of /dev/null and /dev/full (never
// the system's own nodes): still devices afterwards, and a device's write
// error is reported.
TEST(OutputPath, ACharacterDeviceIsWrittenThroughAndStaysADevice) {
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  Fixture f;
  const struct {
    const char* name;
    unsigned minor;
    int exit_code;
    const char* message;
  } cases[] = {
      {"null", 3, 0, ""},
      {"full", 7, 1, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string node = f.dir.File(c.name);
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0) {
      GTEST_SKIP() << "mknod refused here: " << std::strerror(errno);
    }
    const int probe = open(node.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (a nodev mount?)";
    close(probe);
    const auto entries = f.dir.Entries();
    const RunResult r = f.Run(node);
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const struct stat st = Lstat(node);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, c.minor));
    EXPECT_EQ(f.dir.Entries(), entries);
  }
}

// Regular files and links to them. `setup` makes the state in the
// directory; afterwards the output must be `out` (through any links) with
// the expected contents and mode, and `check` holds whatever else matters.
struct FileCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> extra;
  int exit_code;
  const char* message;  // a phrase of standard error, or empty
  bool replaced;        // the target holds the tool's output, else kOldBytes
  mode_t mode;          // of the target afterwards
  const char* target;   // the file that holds the bytes
  std::function<void(const TempDir&)> check;
};

void OldFile(const TempDir& dir, const char* name, mode_t mode) {
  uvd_test::WriteFile(dir.File(name), kOldBytes);
  ASSERT_EQ(chmod(dir.File(name).c_str(), mode), 0);
}

void Symlink(const TempDir& dir, const char* target, const char* link) {
  ASSERT_EQ(symlink(target, dir.File(link).c_str()), 0);
}

void StillALink(const TempDir& dir, const char* link, const char* target) {
  EXPECT_TRUE(S_ISLNK(Lstat(dir.File(link)).st_mode)) << link << " was replaced";
  char buffer[256] = {};
  ASSERT_GT(readlink(dir.File(link).c_str(), buffer, sizeof(buffer) - 1), 0);
  EXPECT_STREQ(buffer, target);
}

void Nothing(const TempDir&) {}

TEST(OutputPath, ARegularFileIsReplacedWholeKeepingItsModeLinksAndOwner) {
  const bool root = geteuid() == 0;
  const FileCase cases[] = {
      {"new file", Nothing, {}, 0, "", true, 0644, "out", Nothing},
      {"0640 file keeps its mode",
       [](const TempDir& d) { OldFile(d, "out", 0640); },
       {},
       0,
       "",
       true,
       0640,
       "out",
       Nothing},
      {"0444 file is refused",
       [](const TempDir& d) { OldFile(d, "out", 0444); },
       {},
       1,
       "is read-only; --force replaces it",
       false,
       0444,
       "out",
       Nothing},
      {"0444 file with --force",
       [](const TempDir& d) { OldFile(d, "out", 0444); },
       {"--force"},
       0,
       "",
       true,
       0444,
       "out",
       Nothing},
      {"symlink: its target is replaced",
       [](const TempDir& d) {
         OldFile(d, "real", 0600);
         Symlink(d, "real", "out");
       },
       {},
       0,
       "",
       true,
       0600,
       "real",
       [](const TempDir& d) { StillALink(d, "out", "real"); }},
      {"chain of symlinks into a subdirectory",
       [](const TempDir& d) {
         ASSERT_EQ(mkdir(d.File("sub").c_str(), 0755), 0);
         OldFile(d, "sub/real", 0640);
         Symlink(d, "real", "sub/link");
         Symlink(d, "sub/link", "out");
       },
       {},
       0,
       "",
       true,
       0640,
       "sub/real",
       [](const TempDir& d) {
         StillALink(d, "out", "sub/link");
         StillALink(d, "sub/link", "real");
         EXPECT_EQ(d.Entries(), (std::set<std::string>{"in.y4m", "out", "sub"}));
       }},
      {"dangling symlink: its target is created",
       [](const TempDir& d) { Symlink(d, "made", "out"); },
       {},
       0,
       "",
       true,
       0644,
       "made",
       [](const TempDir& d) { StillALink(d, "out", "made"); }},
      {"symlink to a read-only file is refused",
       [](const TempDir& d) {
         OldFile(d, "real", 0444);
         Symlink(d, "real", "out");
       },
       {},
       1,
       "read-only",
       false,
       0444,
       "real",
       Nothing},
      {"hard link: both names see the new contents",
       [](const TempDir& d) {
         OldFile(d, "out", 0640);
         ASSERT_EQ(link(d.File("out").c_str(), d.File("other").c_str()), 0);
       },
       {},
       0,
       "",
       true,
       0640,
       "other",
       [](const TempDir& d) {
         EXPECT_EQ(Lstat(d.File("out")).st_ino, Lstat(d.File("other")).st_ino);
         EXPECT_EQ(Lstat(d.File("out")).st_nlink, 2u);
       }},
      {"hard link, shorter output than the old file",
       [](const TempDir& d) {
         uvd_test::WriteFile(d.File("out"), std::string(1 << 16, 'o'));
         ASSERT_EQ(link(d.File("out").c_str(), d.File("other").c_str()), 0);
       },
       {},
       0,
       "",
       true,
       0644,
       "other",
       Nothing},
      {"owner and group kept (root)",
       [root](const TempDir& d) {
         OldFile(d, "out", 0640);
         if (root) {
           ASSERT_EQ(chown(d.File("out").c_str(), 1234, 5678), 0);
         }
       },
       {},
       0,
       "",
       true,
       0640,
       "out",
       [root](const TempDir& d) {
         if (!root) return;
         EXPECT_EQ(Lstat(d.File("out")).st_uid, 1234u);
         EXPECT_EQ(Lstat(d.File("out")).st_gid, 5678u);
       }},
  };
  const mode_t old_mask = umask(022);
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f.dir);
    const RunResult r = f.Run(f.dir.File("out"), c.extra);
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::string bytes = uvd_test::ReadFile(f.dir.File(c.target));
    EXPECT_TRUE(bytes == (c.replaced ? f.expected : kOldBytes))
        << bytes.size() << " bytes in " << c.target;
    EXPECT_EQ(Lstat(f.dir.File(c.target)).st_mode & 07777, c.mode);
    for (const std::string& name : f.dir.Entries()) {
      EXPECT_EQ(name.find(".uvdenoise-"), std::string::npos) << name << " left behind";
    }
    c.check(f.dir);
  }
  umask(old_mask);
}

// Paths that cannot take a file are refused with their reason, and
// nothing in the directory changes.
TEST(OutputPath, PathsThatCannotTakeAFileAreRefused) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> setup;
    const char* output;
    const char* message;
  } cases[] = {
      {"symlink loop",
       [](const TempDir& d) {
         Symlink(d, "b", "a");
         Symlink(d, "a", "b");
       },
       "a", "cannot follow the symlink: Too many levels of symbolic links"},
      {"directory", [](const TempDir& d) { mkdir(d.File("dir").c_str(), 0755); }, "dir",
       "is a directory"},
      {"symlink to a directory",
       [](const TempDir& d) {
         mkdir(d.File("dir").c_str(), 0755);
         Symlink(d, "dir", "out");
       },
       "out", "is a directory"},
      {"dangling symlink into a missing directory",
       [](const TempDir& d) { Symlink(d, "none/out", "out"); }, "out", "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f.dir);
    const auto entries = f.dir.Entries();
    const RunResult r = f.Run(f.dir.File(c.output));
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(f.dir.Entries(), entries);
  }
}

// A write that fails part way (the file size limit of the shell's ulimit)
// leaves no output and no temporary; a file that was there stays as it was.
TEST(OutputPath, AFailedWriteLeavesNoOutputAndNoTemporary) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "new file");
    Fixture f;
    if (existing) OldFile(f.dir, "out.y4m", 0644);
    const auto entries = f.dir.Entries();
    const RunResult r =
        uvd_test::RunShell("ulimit -f 4 && exec \"$UVDENOISE\" -q '" + f.dir.File("in.y4m") +
                           "' '" + f.dir.File("out.y4m") + "'");
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("out.y4m: write error: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(f.dir.Entries(), entries);
    if (existing) {
      EXPECT_EQ(uvd_test::ReadFile(f.dir.File("out.y4m")), kOldBytes);
    }
  }
}

}  // namespace

// The side-by-side picture's path is opened with the output, before any
// frame: one that cannot take the picture fails the run before a stream
// output has taken frames that would then stand without it, and one that
// names the output itself is refused.
TEST(OutputPath, TheSideBySidePathIsCheckedBeforeTheFirstFrame) {
  const struct {
    const char* name;
    std::vector<std::string> extra;
    int exit_code;
    bool written;  // standard output holds the video and side.png the picture
  } cases[] = {
      {"read-only", {}, 1, false},
      {"read-only with --force", {"--force"}, 0, true},
  };
  // Both pictures cannot go to one file: refused before either is written.
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to the output" : "the output's own name");
    Fixture f;
    OldFile(f.dir, "out.y4m", 0644);
    if (link) Symlink(f.dir, "out.y4m", "side.png");
    const std::string side = f.dir.File(link ? "side.png" : "out.y4m");
    const RunResult r = f.Run(f.dir.File("out.y4m"), {"--side-by-side", side});
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(side + " is the output itself"), std::string::npos) << r.err;
    EXPECT_TRUE(uvd_test::ReadFile(f.dir.File("out.y4m")) == kOldBytes) << "out.y4m replaced";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    OldFile(f.dir, "side.png", 0444);
    std::vector<std::string> extra = c.extra;
    extra.insert(extra.end(), {"--side-by-side", f.dir.File("side.png")});
    const RunResult r = f.Run("-", extra);
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(r.out == (c.written ? f.expected : "")) << r.out.size() << " bytes of video";
    const std::string side = uvd_test::ReadFile(f.dir.File("side.png"));
    EXPECT_EQ(side.rfind("\x89PNG", 0) == 0, c.written) << side.size() << " bytes";
    if (!c.written) {
      EXPECT_NE(r.err.find("side.png: is read-only"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Lstat(f.dir.File("side.png")).st_mode & 07777, 0444u);
  }
}
