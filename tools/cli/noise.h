// SPDX-License-Identifier: BSD-3-Clause
// Seeded chroma noise, added to a frame before filtering to make a test
// input out of a clean one.
#ifndef UVD_CLI_NOISE_H_
#define UVD_CLI_NOISE_H_

#include <cstdint>

namespace uvd {

struct Frame;

enum class NoiseKind {
  kCorrelated,   // white Gaussian noise blurred by a 3x3 binomial kernel, as a sensor's
  kIndependent,  // white Gaussian noise, independent per sample
};

// Adds zero-mean Gaussian noise of standard deviation sigma (in levels of
// an 8-bit frame, scaled to a deeper frame's depth) to both chroma channels
// of the frame, rounding and clamping to the frame's levels (0..255 at 8
// bits). The luma plane is left alone. The same seed gives the same noise.
void AddChromaNoise(Frame* frame, double sigma, NoiseKind kind, uint64_t seed);

// The seed of frame number `index` (from 0) of a video run with `seed`, so
// that the frames get different noise.
uint64_t FrameSeed(uint64_t seed, uint64_t index);

}  // namespace uvd

#endif  // UVD_CLI_NOISE_H_
