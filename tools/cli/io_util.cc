// SPDX-License-Identifier: BSD-3-Clause
#include "io_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli_error.h"

namespace uvd {

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    file_ = stdin;
    name_ = "standard input";
  } else {
    name_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) FailFile(name_, std::string("cannot open: ") + std::strerror(errno));
    owned_ = true;
  }
  // Only a regular file sets size_; a pipe or terminal, or a failed fstat, leaves it untouched.
  struct stat st;
  if (fstat(fileno(file_), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      // The destructor does not run when a constructor throws, so the file is closed here.
      if (owned_) std::fclose(file_);
      file_ = nullptr;
      FailFile(name_, "cannot read: is a directory");
    }
    if (S_ISREG(st.st_mode)) size_ = st.st_size;
  }
}

InputFile::~InputFile() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

// Memory follows the bytes that arrive, not count, so a huge count on a short stream stays cheap.
size_t ReadGrowing(FILE* file, size_t count, std::vector<uint8_t>* dst) {
  constexpr size_t kFirstChunk = size_t{1} << 16;
  dst->clear();
  size_t done = 0;
  while (done < count) {
    // Reuse capacity already there; beyond it, at most double what has
    // arrived so far.
    const size_t spare = dst->capacity() - done;
    // Without spare capacity the chunks run 64 KiB, 64 KiB, 128 KiB, 256 KiB.
    const size_t chunk = std::min(count - done, std::max({spare, kFirstChunk, done}));
    dst->resize(done + chunk);
    const size_t got = std::fread(dst->data() + done, 1, chunk, file);
    done += got;
    // A short fread means end of file or an error; the return value does not tell which.
    if (got < chunk) {
      dst->resize(done);
      break;
    }
  }
  return done;
}

}  // namespace uvd
