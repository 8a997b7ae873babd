// SPDX-License-Identifier: BSD-3-Clause
// Seeded Gaussian numbers that are the same on every platform and standard
// library, for the tool's added noise and the quality bench's camera noise.
#ifndef UVD_CLI_GAUSSIAN_SOURCE_H_
#define UVD_CLI_GAUSSIAN_SOURCE_H_

#include <cmath>
#include <cstdint>

namespace uvd {

inline uint64_t SplitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// xoshiro256** with Box-Muller normals: the same numbers on every platform
// and standard library, unlike std::normal_distribution.
class GaussianSource {
 public:
  explicit GaussianSource(uint64_t seed) {
    for (uint64_t& word : s_) word = SplitMix64(&seed);
  }

  double Next() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    // u1 in (0, 1], u2 in [0, 1).
    const double u1 = (static_cast<double>(NextBits() >> 11) + 1.0) * 0x1.0p-53;
    const double u2 = static_cast<double>(NextBits() >> 11) * 0x1.0p-53;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * M_PI * u2;
    spare_ = radius * std::sin(angle);
    has_spare_ = true;
    return radius * std::cos(angle);
  }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t NextBits() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  uint64_t s_[4];
  double spare_ = 0;
  bool has_spare_ = false;
};

}  // namespace uvd

#endif  // UVD_CLI_GAUSSIAN_SOURCE_H_
