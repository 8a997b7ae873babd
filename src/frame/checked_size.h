// SPDX-License-Identifier: BSD-3-Clause
// Size arithmetic that reports wrapping instead of wrapping: size_t is 32
// bits on ARMv7, where a frame's byte counts come close to it.
#ifndef UVDENOISE_SRC_FRAME_CHECKED_SIZE_H_
#define UVDENOISE_SRC_FRAME_CHECKED_SIZE_H_

#include <cstddef>

namespace uvd {

inline bool checked_mul(size_t a, size_t b, size_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}
inline bool checked_add(size_t a, size_t b, size_t* out) {
  return !__builtin_add_overflow(a, b, out);
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_CHECKED_SIZE_H_
