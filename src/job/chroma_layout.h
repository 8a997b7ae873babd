// SPDX-License-Identifier: BSD-3-Clause
// Chroma plane layout: rows of `rowbytes` bytes, pairs of interleaved
// even/odd channel samples. Positions (dr, dp) count chroma rows down and
// pairs right from a sample, within that sample's own channel.
#ifndef UVDENOISE_SRC_JOB_CHROMA_LAYOUT_H_
#define UVDENOISE_SRC_JOB_CHROMA_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace uvd {

inline constexpr int kBytesPerPair = 2;

// rowbytes: the width rounded down to an even number of bytes.
inline uint32_t rowbytes_of(uint32_t width) { return width & ~1u; }

inline int sample_at(const uint8_t* sample, ptrdiff_t rowbytes, int dr, int dp) {
  return sample[dr * rowbytes + kBytesPerPair * dp];
}

inline int abs_diff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace uvd

#endif  // UVDENOISE_SRC_JOB_CHROMA_LAYOUT_H_
