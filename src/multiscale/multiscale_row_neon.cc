// SPDX-License-Identifier: BSD-3-Clause
// NEON multi-scale row: 8 pairs per run in one q register, each byte its own
// lane as in the strip kernels (a same-channel neighbour lies a multiple of
// two bytes away, so no de-interleaving is needed); classification in 16-bit
// lanes, two halves of 8; then one dilated window in which every lane takes
// its samples at its own step.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "multiscale/multiscale_row.h"
#include "multiscale/scale_classify.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kHalves = 2;
constexpr int kSteps[] = {1, 2, 4, 6};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

// step_table padded to the 16 bytes of a table lookup; codes are below 8.
struct StepLookup {
  uint8_t bytes[16] = {};
};
constexpr StepLookup padded_step_table() {
  static_assert(kStepTableSize <= 16);
  StepLookup s;
  for (int i = 0; i < kStepTableSize; ++i) s.bytes[i] = step_table[i];
  return s;
}
constexpr StepLookup kStepLookup = padded_step_table();

// The run's samples at (dr, dp), both channels interleaved as in memory.
inline uint8x16_t load_run(const uint8_t* p, ptrdiff_t rowbytes, int dr, int dp) {
  return vld1q_u8(p + dr * rowbytes + kBytesPerPair * dp);
}

// Sums of |x - c| over the given samples, in 16 bits per half of the lanes.
template <int kCount>
inline void abs_diff_sums(const uint8x16_t (&x)[kCount], uint8x16_t c, uint16x8_t sum[kHalves]) {
  sum[0] = vabdl_u8(vget_low_u8(x[0]), vget_low_u8(c));
  sum[1] = abdl_high_u8(x[0], c);
  for (int k = 1; k < kCount; ++k) {
    sum[0] = vabal_u8(sum[0], vget_low_u8(x[k]), vget_low_u8(c));
    sum[1] = abal_high_u8(sum[1], x[k], c);
  }
}

// All-ones in the bytes of the lanes that are flat at distance d.
inline uint8x16_t flat_at(const uint8_t* p, ptrdiff_t rowbytes, int d, uint16_t multiplier,
                          uint8x16_t c, const uint16x8_t t[kHalves]) {
  const uint8x16_t ring[6] = {load_run(p, rowbytes, -d, -d), load_run(p, rowbytes, -d, +d),
                              load_run(p, rowbytes, 0, -d),  load_run(p, rowbytes, 0, +d),
                              load_run(p, rowbytes, +d, -d), load_run(p, rowbytes, +d, +d)};
  uint16x8_t sad[kHalves];
  abs_diff_sums(ring, c, sad);
  uint8x8_t flat[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    // vmulq_n_u16 wraps to 16 bits, as the flatness test requires.
    flat[h] = vmovn_u16(vcgtq_u16(vmulq_n_u16(t[h], multiplier), sad[h]));
  }
  return vcombine_u8(flat[0], flat[1]);
}

// Each lane's window step, one per byte.
inline uint8x16_t classify_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                               uint8x16_t c) {
  const uint8x16_t adjacent[4] = {load_run(p, rowbytes, -1, 0), load_run(p, rowbytes, 0, -1),
                                  load_run(p, rowbytes, 0, +1), load_run(p, rowbytes, +1, 0)};
  uint16x8_t activity[kHalves];
  abs_diff_sums(adjacent, c, activity);
  uint16x8_t t[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    const uint16x8_t act = vrshrq_n_u16(activity[h], 2);  // (sum + 2) / 4
    t[h] = vmaxq_u16(act, vdupq_n_u16(1));
  }
  // Farthest first: when every lane is flat at 12 (or at 12 or 8) the nearer
  // tests cannot change a step, and the run skips them.
  static_assert(nearer_tests_moot(kFlatAt12) && nearer_tests_moot(kFlatAt8));
  const uint8x16_t flat12 = flat_at(p, rowbytes, 12, m.m12, c, t);
  uint8x16_t flat8 = vdupq_n_u8(0);
  uint8x16_t flat4 = vdupq_n_u8(0);
  if (!every_lane_set(flat12)) {
    flat8 = flat_at(p, rowbytes, 8, m.m8, c, t);
    if (!every_lane_set(vorrq_u8(flat12, flat8))) flat4 = flat_at(p, rowbytes, 4, m.m4, c, t);
  }
  const uint8x16_t code = vorrq_u8(
      vandq_u8(flat12, vdupq_n_u8(kFlatAt12)),
      vorrq_u8(vandq_u8(flat8, vdupq_n_u8(kFlatAt8)), vandq_u8(flat4, vdupq_n_u8(kFlatAt4))));
  return lookup(load_table16(kStepLookup.bytes), code);
}

// The 3x3 window of every lane, with `sample_at(a, b)` giving the run's
// samples at window place (a, b), each lane's at its own step. The weight
// sums fit bytes and the weighted sums 16 bits: at most 9 * 17 and
// 9 * 17 * 255. The centre differs from itself by 0, so it always weighs
// range_weight16[0]: its terms start the sums. Every lane has one step and
// the centre weighs 17, so no weight sum is 0 and the quotient never falls
// back to the centre.
template <typename SampleFn>
inline uint8x16_t window_means(uint8x16_t c, NeonTable16 weights, SampleFn sample_at) {
  const uint8x16_t centre_weight = vdupq_n_u8(range_weight16[0]);
  uint8x16_t weight_sum = centre_weight;
  uint16x8_t weighted_lo = vmull_u8(vget_low_u8(c), vget_low_u8(centre_weight));
  uint16x8_t weighted_hi = mull_high_u8(c, centre_weight);
  UVD_UNROLL_WINDOW
  for (int a = -1; a <= 1; ++a) {
    UVD_UNROLL_WINDOW
    for (int b = -1; b <= 1; ++b) {
      if (a == 0 && b == 0) continue;
      const uint8x16_t x = sample_at(a, b);
      const uint8x16_t w = lookup(weights, vabdq_u8(x, c));
      weight_sum = vaddq_u8(weight_sum, w);
      weighted_lo = vmlal_u8(weighted_lo, vget_low_u8(w), vget_low_u8(x));
      weighted_hi = mlal_high_u8(weighted_hi, w, x);
    }
  }
  return vcombine_u8(divide_u16_to_u8(weighted_lo, vmovl_u8(vget_low_u8(weight_sum))),
                     divide_u16_to_u8(weighted_hi, movl_high_u8(weight_sum)));
}

// A run whose lanes share one step takes its window directly. Otherwise, at
// each place of the window, the samples at every step are loaded (all
// within the strip's border, which the classification reaches past) and
// each lane keeps the one at its own step, so the weights and products are
// formed once whatever mix of steps the run holds.
inline void filter_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                       NeonTable16 weights, uint8_t* dst) {
  const uint8x16_t c = load_run(p, rowbytes, 0, 0);
  const uint8x16_t step = classify_run(p, rowbytes, m, c);
  uint8x16_t out;
  if (every_lane_equals_first(step)) {
    const int only_step = vgetq_lane_u8(step, 0);
    const ptrdiff_t row_step = only_step * rowbytes;
    const ptrdiff_t pair_step = only_step * kBytesPerPair;
    out = window_means(c, weights,
                       [=](int a, int b) { return vld1q_u8(p + a * row_step + b * pair_step); });
  } else {
    uint8x16_t at_step[kStepCount];
    for (int i = 1; i < kStepCount; ++i) at_step[i] = vceqq_u8(step, vdupq_n_u8(kSteps[i]));
    out = window_means(c, weights, [&](int a, int b) {
      uint8x16_t x = load_run(p, rowbytes, a * kSteps[0], b * kSteps[0]);
      for (int i = 1; i < kStepCount; ++i) {
        x = vbslq_u8(at_step[i], load_run(p, rowbytes, a * kSteps[i], b * kSteps[i]), x);
      }
      return x;
    });
  }
  vst1q_u8(dst, out);
}

}  // namespace

void multiscale_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                         uint8_t* dst) {
  const NeonTable16 weights = load_table16(range_weight16);
  int pair = 0;
  for (; pair + kMultiscaleRunPairs <= pairs; pair += kMultiscaleRunPairs) {
    const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
    filter_run(src + offset, rowbytes, m, weights, dst + offset);
  }
  const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
  multiscale_pairs(src + offset, rowbytes, pairs - pair, m, dst + offset);
}

}  // namespace uvd
