// SPDX-License-Identifier: BSD-3-Clause
// Scale classification: how far apart the samples of a sample's smoothing
// window may lie, from the flatness of its surroundings at distances 4, 8
// and 12 against its own local activity.
#ifndef UVDENOISE_SRC_MULTISCALE_SCALE_CLASSIFY_H_
#define UVDENOISE_SRC_MULTISCALE_SCALE_CLASSIFY_H_

#include <cstddef>
#include <cstdint>

#include "job/chroma_layout.h"
#include "tables/weight_tables.h"

namespace uvd {

// The low 16 bits of the record's thresholds.
struct FlatnessMultipliers {
  uint16_t m4;
  uint16_t m8;
  uint16_t m12;
};

// Mean absolute difference to the four adjacent samples, rounded half up.
inline uint16_t local_activity(const uint8_t* p, ptrdiff_t rowbytes) {
  const int c = p[0];
  const int sum =
      abs_diff(sample_at(p, rowbytes, -1, 0), c) + abs_diff(sample_at(p, rowbytes, 0, -1), c) +
      abs_diff(sample_at(p, rowbytes, 0, +1), c) + abs_diff(sample_at(p, rowbytes, +1, 0), c);
  return static_cast<uint16_t>((sum + 2) / 4);
}

// Sum of absolute differences to the six samples at distance d: the corners
// and the two sides, not the samples straight above and below.
inline uint16_t distance_sad(const uint8_t* p, ptrdiff_t rowbytes, int d) {
  const int c = p[0];
  const int sum =
      abs_diff(sample_at(p, rowbytes, -d, -d), c) + abs_diff(sample_at(p, rowbytes, -d, +d), c) +
      abs_diff(sample_at(p, rowbytes, 0, -d), c) + abs_diff(sample_at(p, rowbytes, 0, +d), c) +
      abs_diff(sample_at(p, rowbytes, +d, -d), c) + abs_diff(sample_at(p, rowbytes, +d, +d), c);
  return static_cast<uint16_t>(sum);
}

// Flat at a distance when t * m, wrapped to 16 bits, exceeds the SAD there.
inline bool is_flat(uint16_t t, uint16_t multiplier, uint16_t sad) {
  const uint16_t scaled = static_cast<uint16_t>(t * multiplier);
  return scaled > sad;
}

// Class code bits of the flatness tests.
inline constexpr int kFlatAt4 = 1;
inline constexpr int kFlatAt8 = 2;
inline constexpr int kFlatAt12 = 4;

// True when a code with `bit` set has the same step whatever its lower bits
// are, so a sample flat at that distance needs no test at a nearer one.
constexpr bool nearer_tests_moot(int bit) {
  for (int code = 0; code < kStepTableSize; ++code) {
    if ((code & bit) != 0 && step_table[code] != step_table[code & ~(bit - 1)]) return false;
  }
  return true;
}

// Window step (1, 2, 4 or 6) of the sample at p.
inline int classify_step(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m) {
  const uint16_t act = local_activity(p, rowbytes);
  const uint16_t t = act == 0 ? 1 : act;
  const int code = (is_flat(t, m.m4, distance_sad(p, rowbytes, 4)) ? kFlatAt4 : 0) +
                   (is_flat(t, m.m8, distance_sad(p, rowbytes, 8)) ? kFlatAt8 : 0) +
                   (is_flat(t, m.m12, distance_sad(p, rowbytes, 12)) ? kFlatAt12 : 0);
  return step_table[code];
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_MULTISCALE_SCALE_CLASSIFY_H_
