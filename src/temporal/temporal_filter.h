// SPDX-License-Identifier: BSD-3-Clause
// The temporal chroma filter's per-sample kernel: a running average of
// every chroma pair over the frames where the motion-compensated previous
// average matches the current frame.
//
// Per pair (U, V) at row y, pair x, with the motion vector (dx, dy) of its
// block (kTemporalBlock pairs and rows):
//   d(y, x) = |U - U'| + |V - V'| + kTemporalLumaWeight |Y - Y'|, U, V, Y
//     the current chroma and luma at chroma resolution, U', V', Y' the
//     previous average (in bytes) and luma at (y + dy, x + dx);
//   D = the sum of d over the 3 x 3 pairs around (y, x), at most
//     9 (2 + kTemporalLumaWeight) 255 < 2^14;
//   r = min((D m) >> 16, kTemporalReject), m the block's mismatch scale
//     (16 bits), which puts the mismatch noise alone would give near
//     kTemporalNoiseMismatch;
//   trust = min(256, (kTemporalReject - r) << kTemporalTrustShift): 256 up
//     to kTemporalReject - 256 / 2^shift, falling to 0 at kTemporalReject;
//   k = min(kTemporalMaxFrames, 1 + ((trust k' + 128) >> 8)), k' the
//     previous pair's frame count (1 to kTemporalMaxFrames);
//   the running averages S in 2^-kTemporalStateBits levels (below 2^14):
//     S = c 2^6 for k = 1, else S' + ((c 2^6 - S') w + 2^14) >> 15 with
//     w = 2^7 round(256 / k) (below 2^15: products below 2^29), c the
//     current sample, S' the previous average at (y + dy, x + dx);
//   the output byte (S + 2^5) >> 6.
// Every variant gives these integers.
#ifndef UVDENOISE_SRC_TEMPORAL_TEMPORAL_FILTER_H_
#define UVDENOISE_SRC_TEMPORAL_TEMPORAL_FILTER_H_

#include <cstddef>
#include <cstdint>

namespace uvd {

// Fractional bits of the running averages.
inline constexpr int kTemporalStateBits = 6;
// Largest count of frames a sample averages: past it each new frame
// weighs 1 / kTemporalMaxFrames, so still regions keep averaging.
inline constexpr int kTemporalMaxFrames = 16;
// Side of a motion block, in chroma samples (rows and pairs).
inline constexpr int kTemporalBlock = 16;
// Largest motion vector component, in chroma samples.
inline constexpr int kTemporalMaxVector = 7;
// Samples of border around every plane the kernel reads: the vector and
// the 3 x 3 window.
inline constexpr int kTemporalPad = kTemporalMaxVector + 1;
// The luma's weight in the mismatch.
inline constexpr int kTemporalLumaWeight = 2;
// The mismatch scale puts noise alone near this r; trust falls from 256 to
// 0 between kTemporalReject - 256 >> kTemporalTrustShift and kTemporalReject.
inline constexpr int kTemporalNoiseMismatch = 8;
inline constexpr int kTemporalReject = 20;
inline constexpr int kTemporalTrustShift = 5;

// round(256 / k), the weight of a new frame in a k-frame average (k >= 2).
inline constexpr uint8_t kTemporalWeightQ8[kTemporalMaxFrames + 1] = {
    0, 0, 128, 85, 64, 51, 43, 37, 32, 28, 26, 23, 21, 20, 18, 17, 16};
// The vector variants look the weights up in tables of this many counts.
inline constexpr int kTemporalWeightTable = 32;
static_assert(kTemporalMaxFrames <= kTemporalWeightTable, "the weights fit the tables");
// The weight of k frames, 0 past kTemporalMaxFrames (entries never read).
constexpr uint8_t temporal_weight_entry(int k) {
  return k <= kTemporalMaxFrames ? kTemporalWeightQ8[k] : 0;
}

// The planes the kernel reads and writes, each pointing at frame row 0,
// pair 0, with kTemporalPad rows and samples of border that may be read.
// Chroma planes hold interleaved pairs (strides in bytes); luma and counts
// one byte a pair; states two 16-bit samples a pair (stride in samples).
struct TemporalPlanes {
  const uint8_t* cur_uv;   // the current frame's chroma
  const uint8_t* prev_uv;  // the previous average, in bytes
  uint8_t* out_uv;         // the new average, in bytes
  ptrdiff_t uv_stride;
  const uint8_t* cur_y;  // the luma at chroma resolution, current frame
  const uint8_t* prev_y;
  ptrdiff_t y_stride;
  const uint16_t* prev_state;
  uint16_t* state;
  ptrdiff_t state_stride;
  const uint8_t* prev_count;
  uint8_t* count;
  ptrdiff_t count_stride;
};

// A block's motion vector (dx, dy) in chroma samples, and its mismatch
// scale m.
struct TemporalBlock {
  int8_t dx, dy;
  uint16_t mismatch_scale;
};

// Filters `pairs` pairs of row y; blocks[b] holds the vector of pairs
// [16 b, 16 b + 16).
void temporal_row_C(const TemporalPlanes& p, size_t y, size_t pairs, const TemporalBlock* blocks);
#if defined(UVD_HAVE_SSE41)
void temporal_row_SSE41(const TemporalPlanes& p, size_t y, size_t pairs,
                        const TemporalBlock* blocks);
#endif
#if defined(UVD_HAVE_AVX2)
void temporal_row_AVX2(const TemporalPlanes& p, size_t y, size_t pairs,
                       const TemporalBlock* blocks);
#endif
#if defined(UVD_HAVE_NEON)
void temporal_row_NEON(const TemporalPlanes& p, size_t y, size_t pairs,
                       const TemporalBlock* blocks);
#endif

using TemporalRowFn = void (*)(const TemporalPlanes& p, size_t y, size_t pairs,
                               const TemporalBlock* blocks);
TemporalRowFn select_temporal_row();

// The per-pair steps, shared by the reference and the vector variants'
// row ends.
inline int32_t temporal_trust(uint32_t window_mismatch, uint32_t mismatch_scale) {
  uint32_t r = (window_mismatch * mismatch_scale) >> 16;
  if (r > static_cast<uint32_t>(kTemporalReject)) r = kTemporalReject;
  const int32_t trust = (kTemporalReject - static_cast<int32_t>(r)) << kTemporalTrustShift;
  return trust < 256 ? trust : 256;
}
inline int32_t temporal_frames(int32_t trust, int32_t previous_frames) {
  const int32_t k = 1 + ((trust * previous_frames + 128) >> 8);
  return k < kTemporalMaxFrames ? k : kTemporalMaxFrames;
}
inline int32_t temporal_state(int32_t sample, int32_t previous_state, int32_t frames) {
  const int32_t target = sample << kTemporalStateBits;
  if (frames == 1) return target;
  const int32_t w = int32_t{kTemporalWeightQ8[frames]} << 7;
  return previous_state + (((target - previous_state) * w + (1 << 14)) >> 15);
}
inline uint8_t temporal_byte(int32_t state) {
  return static_cast<uint8_t>((state + (1 << (kTemporalStateBits - 1))) >> kTemporalStateBits);
}

// One pair of row y at pair x through the vector (dx, dy).
void temporal_pair(const TemporalPlanes& p, size_t y, size_t x, const TemporalBlock& block);

}  // namespace uvd

#endif  // UVDENOISE_SRC_TEMPORAL_TEMPORAL_FILTER_H_
