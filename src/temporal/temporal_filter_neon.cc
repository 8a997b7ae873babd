// SPDX-License-Identifier: BSD-3-Clause
// The temporal row kernel on NEON (ARMv7 and AArch64): 8 pairs a step, one
// 16-bit lane a pair, giving the integers of temporal_pair; the pairs of a
// row past the last whole step go through temporal_pair itself.
#include <arm_neon.h>

#include "temporal/temporal_filter.h"

namespace uvd {
namespace {

// A step applies one TemporalBlock to all its pairs, so it must not cross a block boundary; steps
// start at pairs 0, 8, 16 and so on, two to a block.
constexpr size_t kStepPairs = 8;
static_assert(kTemporalBlock % kStepPairs == 0, "steps stay within a block");

// round(256 / k) by k - 1 (k = 1 reads 0, never used).
uint8x8_t weights_of(uint16x8_t frames) {
  static_assert(kTemporalWeightTable == 32, "the table holds 32 counts");
  alignas(16) static constexpr uint8_t kTable[32] = {0,
                                                     temporal_weight_entry(2),
                                                     temporal_weight_entry(3),
                                                     temporal_weight_entry(4),
                                                     temporal_weight_entry(5),
                                                     temporal_weight_entry(6),
                                                     temporal_weight_entry(7),
                                                     temporal_weight_entry(8),
                                                     temporal_weight_entry(9),
                                                     temporal_weight_entry(10),
                                                     temporal_weight_entry(11),
                                                     temporal_weight_entry(12),
                                                     temporal_weight_entry(13),
                                                     temporal_weight_entry(14),
                                                     temporal_weight_entry(15),
                                                     temporal_weight_entry(16),
                                                     temporal_weight_entry(17),
                                                     temporal_weight_entry(18),
                                                     temporal_weight_entry(19),
                                                     temporal_weight_entry(20),
                                                     temporal_weight_entry(21),
                                                     temporal_weight_entry(22),
                                                     temporal_weight_entry(23),
                                                     temporal_weight_entry(24),
                                                     temporal_weight_entry(25),
                                                     temporal_weight_entry(26),
                                                     temporal_weight_entry(27),
                                                     temporal_weight_entry(28),
                                                     temporal_weight_entry(29),
                                                     temporal_weight_entry(30),
                                                     temporal_weight_entry(31),
                                                     temporal_weight_entry(32)};
  // Counts are 1 to 16 here, so the indices are 0 to 15 and narrowing to bytes loses nothing.
  const uint8x8_t index = vmovn_u16(vsubq_u16(frames, vdupq_n_u16(1)));
#if defined(__aarch64__)
  // AArch64 looks up in two 16-byte registers, ARMv7 below in four 8-byte ones; both cover the
  // same 32 entries.
  const uint8x16x2_t table = {{vld1q_u8(kTable), vld1q_u8(kTable + 16)}};
  return vqtbl2_u8(table, index);
#else
  const uint8x8x4_t table = {
      {vld1_u8(kTable), vld1_u8(kTable + 8), vld1_u8(kTable + 16), vld1_u8(kTable + 24)}};
  return vtbl4_u8(table, index);
#endif
}

// d for 8 pairs.
inline uint16x8_t mismatch(const uint8_t* cur, const uint8_t* prev, const uint8_t* cur_y,
                           const uint8_t* prev_y) {
  static_assert(kTemporalLumaWeight == 2, "the luma's weight is one shift");
  // The byte differences of U and V are added in neighbouring pairs into 16-bit lanes, which
  // leaves one lane a pair, at most 510.
  const uint16x8_t uv = vpaddlq_u8(vabdq_u8(vld1q_u8(cur), vld1q_u8(prev)));
  // The luma difference is widened before it is doubled, since 2 x 255 does not fit a byte.
  const uint16x8_t y = vabdl_u8(vld1_u8(cur_y), vld1_u8(prev_y));
  return vaddq_u16(uv, vshlq_n_u16(y, 1));
}

// Filters the 8 pairs from x with one vector: the window sums give the trust, the trust and the
// old counts give the new counts, and these pick the weights that blend the states. All 8 pairs
// must lie in the block of b, and the borders must be filled, as the loads reach one pair past the
// step on each side and the vector moves them further.
void step(const TemporalPlanes& p, size_t y, size_t x, const TemporalBlock& b) {
  const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
  const ptrdiff_t py = yy + b.dy, px = xx + b.dx;
  // The 3-row sums of d one pair left and one right of the step; the
  // centre column sums are the left ones one lane on, and the right ones'
  // lane 6 for the last pair.
  uint16x8_t left = vdupq_n_u16(0), right = vdupq_n_u16(0);
  for (ptrdiff_t wy = -1; wy <= 1; ++wy) {
    const uint8_t* cur = p.cur_uv + (yy + wy) * p.uv_stride + 2 * xx;
    const uint8_t* prev = p.prev_uv + (py + wy) * p.uv_stride + 2 * px;
    const uint8_t* cur_y = p.cur_y + (yy + wy) * p.y_stride + xx;
    const uint8_t* prev_y = p.prev_y + (py + wy) * p.y_stride + px;
    // Lane i of left is column x - 1 + i and lane i of right is column x + 1 + i, so two sums of 8
    // lanes cover the 10 columns the windows need.
    left = vaddq_u16(left, mismatch(cur - 2, prev - 2, cur_y - 1, prev_y - 1));
    right = vaddq_u16(right, mismatch(cur + 2, prev + 2, cur_y + 1, prev_y + 1));
  }
  // The rotation brings lane 0 of left round into lane 7, where it would be the wrong column;
  // right's lane 6, column x + 7, replaces it.
  const uint16x8_t centre = vsetq_lane_u16(vgetq_lane_u16(right, 6), vextq_u16(left, left, 1), 7);
  // Nine pairs of at most 1020 make 9180, so the 16-bit lanes cannot overflow.
  const uint16x8_t window = vaddq_u16(vaddq_u16(left, right), centre);
  const uint16x4_t scale = vdup_n_u16(b.mismatch_scale);
  // The products need 32 bits; keeping their upper halves is the >> 16 of temporal_trust.
  const uint16x8_t scaled = vcombine_u16(vshrn_n_u32(vmull_u16(vget_low_u16(window), scale), 16),
                                         vshrn_n_u32(vmull_u16(vget_high_u16(window), scale), 16));
  const uint16x8_t reject = vdupq_n_u16(kTemporalReject);
  const uint16x8_t r = vminq_u16(scaled, reject);
  // The subtraction cannot wrap because r is already capped at kTemporalReject. For r = 8, 12 << 5
  // = 384 is cut to 256; for r = 15 the trust is 5 << 5 = 160.
  const uint16x8_t trust =
      vminq_u16(vshlq_n_u16(vsubq_u16(reject, r), kTemporalTrustShift), vdupq_n_u16(256));
  const uint16x8_t previous = vmovl_u8(vld1_u8(p.prev_count + py * p.count_stride + px));
  // At most 256 x 16 + 128 = 4224 is formed before the shift, which fits an unsigned 16-bit lane.
  const uint16x8_t frames = vminq_u16(
      vaddq_u16(vdupq_n_u16(1), vshrq_n_u16(vmlaq_u16(vdupq_n_u16(128), trust, previous), 8)),
      vdupq_n_u16(kTemporalMaxFrames));
  vst1_u8(p.count + yy * p.count_stride + xx, vmovn_u16(frames));
  // The largest weight, 128 for two frames, becomes 2^14, so w stays positive when it is read as
  // signed below.
  const uint16x8_t w = vshll_n_u8(weights_of(frames), 7);
  // States hold U and V side by side, so each pair's weight is doubled up: val[0] serves pairs 0
  // to 3 and val[1] pairs 4 to 7. The first-frame mask is spread in the same way.
  const uint16x8x2_t w2 = vzipq_u16(w, w);
  const uint16x8_t first = vceqq_u16(frames, vdupq_n_u16(1));
  const uint16x8x2_t first2 = vzipq_u16(first, first);
  const uint16_t* prev_state = p.prev_state + py * p.state_stride + 2 * px;
  const uint8_t* cur = p.cur_uv + yy * p.uv_stride + 2 * xx;
  uint16_t* state_out = p.state + yy * p.state_stride + 2 * xx;
  uint8x8_t bytes[2];
  for (int half = 0; half < 2; ++half) {
    // States stay below 2^14, so reading them as signed keeps their value and the difference from
    // the target fits 16 bits.
    const int16x8_t s = vreinterpretq_s16_u16(vld1q_u16(prev_state + 8 * half));
    const uint16x8_t target = vshll_n_u8(vld1_u8(cur + 8 * half), kTemporalStateBits);
    const int16x8_t diff = vsubq_s16(vreinterpretq_s16_u16(target), s);
    // vqrdmulhq_s16 doubles the product, rounds and keeps the upper half, which equals (diff w +
    // 2^14) >> 15 in temporal_state. With diff = 640 and w = 2^14 the state moves by 320.
    const int16x8_t blended =
        vaddq_s16(s, vqrdmulhq_s16(diff, vreinterpretq_s16_u16(w2.val[half])));
    // A count of 1 reads weight 0, which would keep the old average, so those lanes must take the
    // target instead.
    const uint16x8_t state = vbslq_u16(first2.val[half], target, vreinterpretq_u16_s16(blended));
    vst1q_u16(state_out + 8 * half, state);
    // The rounding shift adds 2^5 before shifting by 6, as temporal_byte does.
    bytes[half] = vrshrn_n_u16(state, kTemporalStateBits);
  }
  vst1q_u8(p.out_uv + yy * p.uv_stride + 2 * xx, vcombine_u8(bytes[0], bytes[1]));
}

}  // namespace

void temporal_row_NEON(const TemporalPlanes& p, size_t y, size_t pairs,
                       const TemporalBlock* blocks) {
  size_t x = 0;
  // With 20 pairs, steps run at 0 and 8 and the loop below takes pairs 16 to 19, so nothing is
  // written past the row's end.
  for (; x + kStepPairs <= pairs; x += kStepPairs) step(p, y, x, blocks[x / kTemporalBlock]);
  for (; x < pairs; ++x) temporal_pair(p, y, x, blocks[x / kTemporalBlock]);
}

}  // namespace uvd
