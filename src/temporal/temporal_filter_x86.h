// SPDX-License-Identifier: BSD-3-Clause
// The temporal filter's row kernel for SSE4.1 and AVX2, written once: T is
// an instruction set's registers of 16-bit lanes, one lane a pair
// (T::kPairs pairs a step, at most one block). Every step gives the
// integers of temporal_pair; the pairs of a block that a whole step does
// not reach go through temporal_pair itself. Include only from a file
// built for T's instruction set; everything here has internal linkage.
#ifndef UVDENOISE_SRC_TEMPORAL_TEMPORAL_FILTER_X86_H_
#define UVDENOISE_SRC_TEMPORAL_TEMPORAL_FILTER_X86_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "temporal/temporal_filter.h"

namespace uvd {
namespace {

// The weights for pshufb by k - 1: half 0 holds k = 1 .. 16, half 1
// k = 17 .. 32 (k = 1 is never read).
inline __m128i weight_table(int half) {
  static_assert(kTemporalWeightTable == 32, "two tables of 16 counts");
  alignas(16) uint8_t t[16];
  for (int i = 0; i < 16; ++i) t[i] = temporal_weight_entry(16 * half + i + 1);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

// The lanes' operations the kernel needs, on whole registers.
template <typename T>
struct TemporalStep {
  using R = typename T::R;

  // d for the T::kPairs pairs from `cur` / `prev` (chroma) and `cur_y` /
  // `prev_y` (luma).
  static R mismatch(const uint8_t* cur, const uint8_t* prev, const uint8_t* cur_y,
                    const uint8_t* prev_y) {
    const R uv = T::pair_sums(T::abs_diff_u8(T::load_uv(cur), T::load_uv(prev)));
    const R y = T::widen(T::abs_diff_u8(T::load_y(cur_y), T::load_y(prev_y)));
    static_assert(kTemporalLumaWeight == 1 || kTemporalLumaWeight == 2,
                  "the luma weight is a shift");
    return T::add16(uv, kTemporalLumaWeight == 2 ? T::template shift_left16<1>(y) : y);
  }

  static void run(const TemporalPlanes& p, size_t y, size_t x, const TemporalBlock& b) {
    const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
    const ptrdiff_t py = yy + b.dy, px = xx + b.dx;
    // The 3-row sums of d one pair left (columns x - 1 ..) and one right
    // (x + 1 ..) of the step; the centre column sums are the left ones one
    // lane on, and the right ones' last but one lane for the last pair.
    R left = T::zero(), right = T::zero();
    for (ptrdiff_t wy = -1; wy <= 1; ++wy) {
      const uint8_t* cur = p.cur_uv + (yy + wy) * p.uv_stride + 2 * xx;
      const uint8_t* prev = p.prev_uv + (py + wy) * p.uv_stride + 2 * px;
      const uint8_t* cur_y = p.cur_y + (yy + wy) * p.y_stride + xx;
      const uint8_t* prev_y = p.prev_y + (py + wy) * p.y_stride + px;
      left = T::add16(left, mismatch(cur - 2, prev - 2, cur_y - 1, prev_y - 1));
      right = T::add16(right, mismatch(cur + 2, prev + 2, cur_y + 1, prev_y + 1));
    }
    const R window = T::add16(T::add16(left, right), T::centre(left, right));
    const R reject = T::splat16(kTemporalReject);
    const R r =
        T::min16(T::mulhi_u16(window, T::splat16(static_cast<int16_t>(b.mismatch_scale))), reject);
    const R trust = T::min16(T::template shift_left16<kTemporalTrustShift>(T::sub16(reject, r)),
                             T::splat16(256));
    const R previous = T::widen(T::load_y(p.prev_count + py * p.count_stride + px));
    const R frames =
        T::min16(T::add16(T::splat16(1), T::template shift_right16<8>(T::add16(
                                             T::mullo16(trust, previous), T::splat16(128)))),
                 T::splat16(kTemporalMaxFrames));
    T::store_count(p.count + yy * p.count_stride + xx, frames);
    // round(256 / k) by table, times 2^7.
    const R w = T::template shift_left16<7>(T::lookup(T::sub16(frames, T::splat16(1))));
    const R first = T::cmpeq16(frames, T::splat16(1));
    const uint16_t* prev_state = p.prev_state + py * p.state_stride + 2 * px;
    const uint8_t* cur = p.cur_uv + yy * p.uv_stride + 2 * xx;
    R state[2];
    for (int half = 0; half < 2; ++half) {
      const R s = T::load_state(prev_state, half);
      const R target = T::template shift_left16<kTemporalStateBits>(T::widen_cur(cur, half));
      const R blended = T::add16(s, T::mulhrs16(T::sub16(target, s), T::duplicate(w, half)));
      state[half] = T::select(T::duplicate(first, half), target, blended);
      T::store_state(p.state + yy * p.state_stride + 2 * xx, half, state[half]);
    }
    const R half_level = T::splat16(1 << (kTemporalStateBits - 1));
    T::store_bytes(p.out_uv + yy * p.uv_stride + 2 * xx,
                   T::template shift_right16<kTemporalStateBits>(T::add16(state[0], half_level)),
                   T::template shift_right16<kTemporalStateBits>(T::add16(state[1], half_level)));
  }
};

template <typename T>
void temporal_row_x86(const TemporalPlanes& p, size_t y, size_t pairs,
                      const TemporalBlock* blocks) {
  static_assert(kTemporalBlock % T::kPairs == 0, "steps stay within a block");
  size_t x = 0;
  for (; x + T::kPairs <= pairs; x += T::kPairs) {
    TemporalStep<T>::run(p, y, x, blocks[x / kTemporalBlock]);
  }
  for (; x < pairs; ++x) temporal_pair(p, y, x, blocks[x / kTemporalBlock]);
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_TEMPORAL_TEMPORAL_FILTER_X86_H_
