// SPDX-License-Identifier: BSD-3-Clause
#include "cli_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "demo.h"
#include "image_io.h"
#include "noise.h"
#include "raw_io.h"
#include "sources.h"
#include "y4m.h"

// Starts the command-line tool as a child process and makes and reads the files its tests use.
// RunTool and RunShell go through Spawn, which waits for the child and returns its status and
// captured output; the StartTool forms return at once with a process id that the caller has to
// wait for. All of them end in SpawnWith, so every child gets the same environment. The picture
// writers and ReadAllFrames use the tool's own library code, and the writers throw when a file
// cannot be opened.
extern char** environ;

namespace uvd_test {
namespace {

FILE* OpenOrThrow(const std::string& path, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  return file;
}

// The environment of the child: ours, with sanitizer options that turn any
// report into an abort.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited settings are dropped so that the ones added below are the only entries under these
    // names. With them a sanitizer report ends the child by a signal, which a test sees as exited
    // being false.
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0 || entry.rfind("UBSAN_OPTIONS=", 0) == 0 ||
        entry.rfind("TSAN_OPTIONS=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("ASAN_OPTIONS=abort_on_error=1");
  env.push_back("UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1");
  env.push_back("TSAN_OPTIONS=abort_on_error=1:halt_on_error=1");
  return env;
}

// posix_spawn with the child environment; the actions set up its
// standard streams.
pid_t SpawnWith(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  // The arrays hold pointers into argv and env, so both must stay alive and unchanged until
  // posix_spawn returns. Each ends with the null pointer that the call needs to find its end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // args[0] is used as a path, without a search of PATH. A failure to start gives -1 in place of a
  // process id.
  if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

RunResult Spawn(const std::vector<std::string>& argv, const std::string& stdin_path) {
  // Output goes to files and not pipes, so a child that prints a lot cannot block while this
  // process waits for it. The directory is removed on return, after both files have been read.
  TempDir capture;
  const std::string out_path = capture.File("out"), err_path = capture.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no path given the child reads from /dev/null and meets the end of its input at once.
  posix_spawn_file_actions_addopen(
      &actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  RunResult result;
  const pid_t pid = SpawnWith(argv, &actions);
  // Released before the check of pid, so the failing path frees the actions too.
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) {
    result.err = "posix_spawn failed";
    return result;
  }
  int status = 0;
  struct rusage usage {};
  // Repeats the wait when a signal interrupts it. wait4 also fills in the resource usage of this
  // one child, which gives its peak memory.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  result.peak_rss_kb = usage.ru_maxrss;
  result.exited = WIFEXITED(status);
  // A child killed by a signal has no exit code and gets -1, with the signal's number in its own
  // field; after a normal exit that field is 0.
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so afterwards
  // pattern holds the name of the directory it made.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/uvdenoise-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form reports a failure without throwing, since an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::set<std::string> TempDir::Entries() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& stdin_path) {
  std::vector<std::string> argv = {UVD_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, stdin_path);
}

// Does not wait: the caller owns the returned process id, or gets -1 when the start failed. The
// child receives a duplicate of stdin_fd; if that is a pipe, the child sees its end only after
// every write end is closed.
int StartTool(const std::vector<std::string>& args, int stdin_fd) {
  std::vector<std::string> argv = {UVD_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = SpawnWith(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// As the form above, but with output kept in files the caller names, which can be read while the
// child is still running.
int StartTool(const std::vector<std::string>& args, int stdin_fd, const std::string& out_path,
              const std::string& err_path) {
  std::vector<std::string> argv = {UVD_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const pid_t pid = SpawnWith(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

RunResult RunShell(const std::string& command) {
  // The command can use $UVDENOISE for the tool; the single quotes keep a path with spaces in one
  // piece. The result describes the shell, so its exit code is that of the command line as a
  // whole.
  return Spawn({"/bin/sh", "-c", "UVDENOISE='" UVD_CLI_PATH "'; " + command}, "");
}

// Does not report a file that cannot be opened: the result is then an empty string, the same as
// for an empty file. Binary mode keeps the bytes exact for comparisons.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uvd::Frame SceneFrame(uint32_t width, uint32_t height) {
  return uvd::RgbToFrame(uvd::MakeDemoScene(width, height), false);
}

// Adds noise over the frame SceneFrame gives for this size, so the two can serve as a noisy and
// clean pair.
uvd::Frame NoisyFrame(uint32_t width, uint32_t height, double sigma, uint64_t seed) {
  uvd::Frame frame = SceneFrame(width, height);
  uvd::AddChromaNoise(&frame, sigma, uvd::NoiseKind::kCorrelated, seed);
  return frame;
}

void WritePngFile(const std::string& path, const uvd::RgbImage& image) {
  FILE* file = OpenOrThrow(path, "wb");
  uvd::WritePng(file, path, image);
  std::fclose(file);
}

void WriteJpegFile(const std::string& path, const uvd::RgbImage& image) {
  FILE* file = OpenOrThrow(path, "wb");
  uvd::WriteJpeg(file, path, image, 95);
  std::fclose(file);
}

void WriteRawFile(const std::string& path, const std::vector<uvd::Frame>& frames,
                  uvd::ChromaOrder order) {
  FILE* file = OpenOrThrow(path, "wb");
  for (const uvd::Frame& frame : frames) uvd::WriteRawFrame(file, path, frame, order);
  std::fclose(file);
}

void WriteY4mFile(const std::string& path, const std::string& header_line,
                  const std::vector<uvd::Frame>& frames, const std::vector<std::string>& params) {
  std::string error;
  // The header is parsed before the file is opened, so a bad header line throws without creating a
  // file.
  const auto header = uvd::ParseY4mHeader(header_line, &error);
  if (!header) throw std::runtime_error("bad test header: " + error);
  FILE* file = OpenOrThrow(path, "wb");
  uvd::Y4mWriter writer(file, path, *header);
  for (size_t i = 0; i < frames.size(); ++i) {
    // params may be shorter than frames: with three frames and one entry, the second and third
    // frames get an empty string.
    writer.WriteFrame(frames[i], i < params.size() ? params[i] : "");
  }
  std::fclose(file);
}

std::string Describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + (r.exited ? "" : " (signal)") +
         "\nstderr: " + r.err;
}

std::vector<uvd::Frame> ReadAllFrames(const std::string& path, uvd::Format format, uint32_t width,
                                      uint32_t height, std::optional<bool> full_range) {
  auto source = uvd::OpenSource(path, format, {width, height}, full_range);
  std::vector<uvd::Frame> frames;
  uvd::Frame frame;
  std::string params;
  while (source->Next(&frame, &params)) {
    // Brings each frame to one chroma order, so frames from sources with different orders can be
    // compared directly.
    uvd::SetChromaOrder(&frame, uvd::ChromaOrder::kUV);
    // Stores a copy, because the next pass reads into the same frame again.
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace uvd_test
