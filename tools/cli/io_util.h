// SPDX-License-Identifier: BSD-3-Clause
// File helpers shared by the readers: opening inputs with a clear message,
// and reading a known number of bytes without trusting that number for the
// allocation.
#ifndef UVD_CLI_IO_UTIL_H_
#define UVD_CLI_IO_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace uvd {

// An input: a file opened for reading, or standard input for "-". The name
// is what messages call it.
class InputFile {
 public:
  // Throws CliError naming the path when it cannot be opened or is a
  // directory.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  FILE* get() const { return file_; }
  const std::string& name() const { return name_; }
  // Size in bytes for a regular file; -1 for a pipe or terminal.
  int64_t size() const { return size_; }

 private:
  FILE* file_ = nullptr;
  bool owned_ = false;
  std::string name_;
  int64_t size_ = -1;
};

// Reads up to `count` bytes into dst, which ends up holding what was read.
// The buffer grows with the data that actually arrives (reusing capacity it
// already has), so a count taken from a header never allocates more than
// about twice what the stream holds. Returns the bytes read; fewer than
// count means end of file or a read error (ferror tells).
size_t ReadGrowing(FILE* file, size_t count, std::vector<uint8_t>* dst);

}  // namespace uvd

#endif  // UVD_CLI_IO_UTIL_H_
