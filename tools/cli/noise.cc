// SPDX-License-Identifier: BSD-3-Clause
#include "noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame.h"
#include "gaussian_source.h"

namespace uvd {
namespace {

// Unit-variance noise for a cols x rows channel. The correlated kind blurs
// a field one sample larger on every side with the kernel [1 2 1]^T [1 2 1]
// / 16, whose squared weights sum to 36/256, and rescales by 16/6 so the
// variance is 1 again.
std::vector<double> NoiseField(size_t cols, size_t rows, NoiseKind kind, GaussianSource* rng) {
  std::vector<double> field(cols * rows);
  if (kind == NoiseKind::kIndependent) {
    for (double& v : field) v = rng->Next();
    return field;
  }
  // The extra sample on each side gives border outputs a full 3x3 neighbourhood, so the edges have
  // the same variance as the middle.
  const size_t wide = cols + 2;
  std::vector<double> white(wide * (rows + 2));
  for (double& v : white) v = rng->Next();
  static constexpr double kTap[3] = {1, 2, 1};
  // The taps are applied undivided, so this factor holds both the division by 16 and the
  // rescaling. It comes to 1/6, and the centre sample weighs 4/6.
  const double scale = (16.0 / 6.0) / 16.0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      double sum = 0;
      for (int dy = 0; dy < 3; ++dy) {
        // The white field starts one row and one column before the output, so line[1] at dy = 1 is
        // the sample centred on (r, c).
        const double* line = &white[(r + dy) * wide + c];
        sum += kTap[dy] * (line[0] + 2 * line[1] + line[2]);
      }
      field[r * cols + c] = sum * scale;
    }
  }
  return field;
}

}  // namespace

void AddChromaNoise(Frame* frame, double sigma, NoiseKind kind, uint64_t seed) {
  if (sigma <= 0) return;
  GaussianSource rng(seed);
  const bool wide = frame->bits > kByteBits;
  const double max = frame->max_level();
  const double scaled = std::ldexp(sigma, static_cast<int>(frame->bits - kByteBits));
  const size_t pairs = ChromaWidth(frame->width, frame->sampling);
  const size_t rows = frame->chroma_rows();
  for (size_t channel = 0; channel < 2; ++channel) {
    // Both channels draw from one generator in turn, so they get different noise; changing the
    // order of the draws would change what a seed produces.
    const std::vector<double> noise = NoiseField(pairs, rows, kind, &rng);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t p = 0; p < pairs; ++p) {
        const size_t i = (r * pairs + p) * 2 + channel;
        const double sample = wide ? Word(frame->uv.data(), i) : frame->uv[i];
        // Clamping comes before the integer casts below, which a negative or too large value would
        // not survive.
        const double value =
            std::clamp(std::round(sample + scaled * noise[r * pairs + p]), 0.0, max);
        if (wide) {
          SetWord(frame->uv.data(), i, static_cast<uint32_t>(value));
        } else {
          frame->uv[i] = static_cast<uint8_t>(value);
        }
      }
    }
  }
}

// Multiplying by an odd constant modulo 2^64 is one-to-one, so for one seed two indexes never give
// the same state.
uint64_t FrameSeed(uint64_t seed, uint64_t index) {
  uint64_t state = seed ^ (index * 0xd1b54a32d192ed03ull);
  return SplitMix64(&state);
}

}  // namespace uvd
