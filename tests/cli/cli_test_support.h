// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the tool's tests: temporary directories, running the built
// executable, and small frames and files.
#ifndef UVD_TESTS_CLI_CLI_TEST_SUPPORT_H_
#define UVD_TESTS_CLI_CLI_TEST_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats.h"
#include "frame.h"
#include "yuv_convert.h"

namespace uvd_test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory (hidden ones included).
  std::set<std::string> Entries() const;

 private:
  std::string path_;
};

struct RunResult {
  bool exited = false;  // false: killed by a signal (or never started)
  int exit_code = -1;
  int signal = 0;
  std::string out;       // standard output
  std::string err;       // standard error
  long peak_rss_kb = 0;  // the child's peak resident memory
};

// How a run ended, for failure messages: its exit status and standard error.
std::string Describe(const RunResult& r);

// Runs the uvdenoise executable with the arguments, standard input from
// stdin_path (empty: /dev/null). Sanitizer reports abort the child, so they
// show as a signal, never as an ordinary exit code.
RunResult RunTool(const std::vector<std::string>& args, const std::string& stdin_path = "");

// Starts the executable with standard input from stdin_fd (and standard
// output and error to /dev/null); returns its pid, or -1.
int StartTool(const std::vector<std::string>& args, int stdin_fd);
// As above, standard output and error going to the given files.
int StartTool(const std::vector<std::string>& args, int stdin_fd, const std::string& out_path,
              const std::string& err_path);

// Runs a /bin/sh command line; "$UVDENOISE" in it is the executable.
RunResult RunShell(const std::string& command);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// A frame with luma and chroma detail: the demo scene at the given size.
uvd::Frame SceneFrame(uint32_t width, uint32_t height);
// SceneFrame with correlated chroma noise of the given sigma.
uvd::Frame NoisyFrame(uint32_t width, uint32_t height, double sigma, uint64_t seed);

// Every frame of a file as the tool reads it (raw frames of the given
// size; `full_range` as the command line's), chroma in NV12 order.
std::vector<uvd::Frame> ReadAllFrames(const std::string& path, uvd::Format format, uint32_t width,
                                      uint32_t height, std::optional<bool> full_range);

// Writers of test inputs.
void WritePngFile(const std::string& path, const uvd::RgbImage& image);
void WriteJpegFile(const std::string& path, const uvd::RgbImage& image);
void WriteRawFile(const std::string& path, const std::vector<uvd::Frame>& frames,
                  uvd::ChromaOrder order);
// A Y4M file with the given header line (without newline) and frames, each
// with its FRAME parameters.
void WriteY4mFile(const std::string& path, const std::string& header_line,
                  const std::vector<uvd::Frame>& frames,
                  const std::vector<std::string>& params = {});

}  // namespace uvd_test

#endif  // UVD_TESTS_CLI_CLI_TEST_SUPPORT_H_
