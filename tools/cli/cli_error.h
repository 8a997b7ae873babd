// Errors that end a run of the tool: a message for standard error and the
// exit code that goes with it.
#ifndef UVD_CLI_CLI_ERROR_H_
#define UVD_CLI_CLI_ERROR_H_

#include <stdexcept>
#include <string>

namespace uvd {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // bad input, or the work could not be done
constexpr int kExitUsage = 2;    // a bad command line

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

}  // namespace uvd

#endif  // UVD_CLI_CLI_ERROR_H_
