// SPDX-License-Identifier: BSD-3-Clause
// Errors that end a run of the tool: a message for standard error and the
// exit code that goes with it; and warnings, which let the run go on.
#ifndef UVD_CLI_CLI_ERROR_H_
#define UVD_CLI_CLI_ERROR_H_

#include <cstdio>
#include <stdexcept>
#include <string>

namespace uvd {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // bad input, or the work could not be done
constexpr int kExitUsage = 2;    // a bad command line (an OUTPUT that is the INPUT too)
constexpr int kExitExists = 3;   // -n and an output that exists
// A run stopped by Ctrl-C, as shells report a SIGINT (128 + its number).
constexpr int kExitInterrupted = 130;

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int exit_code = kExitFailure)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// Throws a CliError whose message is "NAME: PROBLEM".
[[noreturn]] inline void FailFile(const std::string& name, const std::string& problem) {
  throw CliError(name + ": " + problem);
}

// Says on standard error (never standard output, which may carry the video)
// that something given does nothing or is taken otherwise than named.
inline void Warn(const std::string& message) {
  std::fprintf(stderr, "uvdenoise: warning: %s\n", message.c_str());
}

}  // namespace uvd

#endif  // UVD_CLI_CLI_ERROR_H_
