// SPDX-License-Identifier: BSD-3-Clause
// A small padded patch of a chroma plane around one centre sample, for
// stating worked cases position by position.
#ifndef UVDENOISE_TESTS_NEIGHBOURHOOD_H_
#define UVDENOISE_TESTS_NEIGHBOURHOOD_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uvd_test {

class Neighbourhood {
 public:
  // `reach` rows and pairs on every side of the centre, filled with `fill`.
  Neighbourhood(int reach, uint8_t fill)
      : reach_(reach), rowbytes_(2 * (2 * reach + 1)), bytes_(rowbytes_ * (2 * reach + 1), fill) {}

  // Sets the sample at (dr, dp) from the centre in channel `ch` (0 even).
  void set(int dr, int dp, uint8_t value, int ch = 0) { bytes_[offset(dr, dp) + ch] = value; }
  void set_channel(int ch, uint8_t value) {
    for (size_t i = ch; i < bytes_.size(); i += 2) bytes_[i] = value;
  }
  const uint8_t* centre(int ch = 0) const { return &bytes_[offset(0, 0) + ch]; }
  ptrdiff_t rowbytes() const { return static_cast<ptrdiff_t>(rowbytes_); }

 private:
  size_t offset(int dr, int dp) const {
    return static_cast<size_t>(reach_ + dr) * rowbytes_ + 2 * static_cast<size_t>(reach_ + dp);
  }
  int reach_;
  size_t rowbytes_;
  std::vector<uint8_t> bytes_;
};

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_NEIGHBOURHOOD_H_
