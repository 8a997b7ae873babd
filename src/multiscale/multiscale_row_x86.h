// SPDX-License-Identifier: BSD-3-Clause
// The x86 multi-scale row, written once for SSE4.1 and AVX2: V::kBytes / 2
// pairs per run from one load, split into an even and an odd channel of
// 16-bit lanes; classification in those lanes, then one dilated window in
// which every lane takes its samples at its own step. Include only from a file built
// for V's instruction set, after V's helpers; everything here has internal
// linkage.
#ifndef UVDENOISE_SRC_MULTISCALE_MULTISCALE_ROW_X86_H_
#define UVDENOISE_SRC_MULTISCALE_MULTISCALE_ROW_X86_H_

#include <cstddef>
#include <cstdint>

#include "cpu/unroll.h"
#include "cpu/x86_ops.h"
#include "multiscale/multiscale_row.h"
#include "multiscale/scale_classify.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kMultiscaleChannels = 2;
constexpr int kMultiscaleSteps[] = {1, 2, 4, 6};

template <typename V>
struct Channels {
  Reg<V> ch[kMultiscaleChannels];
};

template <typename V>
Channels<V> zero_channels() {
  return {{V::zero(), V::zero()}};
}

template <typename V>
Channels<V> split(Reg<V> v) {
  return {{even_bytes<V>(v), odd_bytes<V>(v)}};
}

// The run's samples at (dr, dp), both channels interleaved as in memory.
template <typename V>
Reg<V> load_run(const uint8_t* p, ptrdiff_t rowbytes, int dr, int dp) {
  return V::load(p + dr * rowbytes + kBytesPerPair * dp);
}

// Adds |x - c| to both channels' sums.
template <typename V>
void add_abs_diff(Channels<V>& sum, Reg<V> x, Reg<V> c) {
  const Channels<V> d = split<V>(V::abs_diff_u8(x, c));
  for (int ch = 0; ch < kMultiscaleChannels; ++ch) sum.ch[ch] = V::add16(sum.ch[ch], d.ch[ch]);
}

// Sets `bit` in the lanes of `code` that are flat at distance d.
template <typename V>
__attribute__((always_inline)) inline void mark_flat(const uint8_t* p, ptrdiff_t rowbytes, int d,
                                                     uint16_t multiplier, int bit, Reg<V> c,
                                                     const Channels<V>& t, Channels<V>& code) {
  Channels<V> sad = zero_channels<V>();
  add_abs_diff<V>(sad, load_run<V>(p, rowbytes, -d, -d), c);
  add_abs_diff<V>(sad, load_run<V>(p, rowbytes, -d, +d), c);
  add_abs_diff<V>(sad, load_run<V>(p, rowbytes, 0, -d), c);
  add_abs_diff<V>(sad, load_run<V>(p, rowbytes, 0, +d), c);
  add_abs_diff<V>(sad, load_run<V>(p, rowbytes, +d, -d), c);
  add_abs_diff<V>(sad, load_run<V>(p, rowbytes, +d, +d), c);
  const Reg<V> m = V::splat16(multiplier);
  for (int ch = 0; ch < kMultiscaleChannels; ++ch) {
    // The product wraps to 16 bits, as the flatness test requires.
    const Reg<V> scaled = V::mullo16(t.ch[ch], m);
    // Unsigned scaled > sad, as scaled >= sad + 1 (sad is at most 1530).
    const Reg<V> above = V::add16(sad.ch[ch], V::splat16(1));
    const Reg<V> flat = V::cmpeq16(V::max_u16(scaled, above), scaled);
    code.ch[ch] = V::bit_or(code.ch[ch], V::bit_and(flat, V::splat16(bit)));
  }
}

// True when every lane of both channels has one of `bits` set in `code`.
template <typename V>
bool every_lane_has(const Channels<V>& code, int bits) {
  const Reg<V> b = V::splat16(bits);
  const Reg<V> zero = V::zero();
  return V::none_set(V::bit_or(V::cmpeq16(V::bit_and(code.ch[0], b), zero),
                               V::cmpeq16(V::bit_and(code.ch[1], b), zero)));
}

template <typename V>
Channels<V> classify_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m, Reg<V> c) {
  Channels<V> activity = zero_channels<V>();
  add_abs_diff<V>(activity, load_run<V>(p, rowbytes, -1, 0), c);
  add_abs_diff<V>(activity, load_run<V>(p, rowbytes, 0, -1), c);
  add_abs_diff<V>(activity, load_run<V>(p, rowbytes, 0, +1), c);
  add_abs_diff<V>(activity, load_run<V>(p, rowbytes, +1, 0), c);
  Channels<V> t = zero_channels<V>();
  Channels<V> code = zero_channels<V>();
  for (int ch = 0; ch < kMultiscaleChannels; ++ch) {
    // (sum + 2) / 4, and 1 where that is 0.
    const Reg<V> act = V::template shift_right16<2>(V::add16(activity.ch[ch], V::splat16(2)));
    t.ch[ch] = V::max_u16(act, V::splat16(1));
  }
  // Farthest first: when every lane is flat at 12 (or at 12 or 8) the nearer
  // tests cannot change a step, and the run skips them.
  static_assert(nearer_tests_moot(kFlatAt12) && nearer_tests_moot(kFlatAt8));
  mark_flat<V>(p, rowbytes, 12, m.m12, kFlatAt12, c, t, code);
  if (!every_lane_has<V>(code, kFlatAt12)) {
    mark_flat<V>(p, rowbytes, 8, m.m8, kFlatAt8, c, t, code);
    if (!every_lane_has<V>(code, kFlatAt12 | kFlatAt8)) {
      mark_flat<V>(p, rowbytes, 4, m.m4, kFlatAt4, c, t, code);
    }
  }

  const Reg<V> steps = V::load_table8(step_table);
  Channels<V> step;
  for (int ch = 0; ch < kMultiscaleChannels; ++ch) {
    step.ch[ch] = lookup_u16_lanes<V>(steps, code.ch[ch]);
  }
  return step;
}

// The 3x3 window of every lane, with `sample_at(a, b)` giving the run's
// samples at window place (a, b), each lane's at its own step. The sums fit
// 16 bits: at most 9 * 17 and 9 * 17 * 255. The weights (at most 17) sum in
// bytes and split into channels once; each channel's products come from one
// multiply-add of the interleaved samples with the other channel's weights
// masked to 0. The centre differs from itself by 0, so it always weighs
// range_weight16[0]: its terms start the sums. Every lane has one step and
// the centre weighs 17, so no weight sum is 0.
template <typename V, typename SampleFn>
Reg<V> window_means(Reg<V> c, typename V::Table16 weights, SampleFn sample_at) {
  const int centre_weight = range_weight16[0];
  const Reg<V> even_bytes_mask = V::splat16(0x00FF);
  const Reg<V> odd_bytes_mask = V::splat16(0xFF00);
  Reg<V> weight_sum8 = V::splat8(centre_weight);
  Channels<V> weighted_sum = split<V>(c);
  for (int ch = 0; ch < kMultiscaleChannels; ++ch) {
    weighted_sum.ch[ch] = V::mullo16(weighted_sum.ch[ch], V::splat16(centre_weight));
  }
  UVD_UNROLL_WINDOW
  for (int a = -1; a <= 1; ++a) {
    UVD_UNROLL_WINDOW
    for (int b = -1; b <= 1; ++b) {
      if (a == 0 && b == 0) continue;
      const Reg<V> x = sample_at(a, b);
      const Reg<V> w = lookup<V>(weights, V::abs_diff_u8(x, c));
      weight_sum8 = V::add8(weight_sum8, w);
      weighted_sum.ch[0] =
          V::add16(weighted_sum.ch[0], V::madd_u8_s8(x, V::bit_and(w, even_bytes_mask)));
      weighted_sum.ch[1] =
          V::add16(weighted_sum.ch[1], V::madd_u8_s8(x, V::bit_and(w, odd_bytes_mask)));
    }
  }
  const Channels<V> weight_sum = split<V>(weight_sum8);
  const Reg<V> even = divide_u16<V>(weighted_sum.ch[0], weight_sum.ch[0]);
  const Reg<V> odd = divide_u16<V>(weighted_sum.ch[1], weight_sum.ch[1]);
  return V::bit_or(even, V::template shift_left16<8>(odd));
}

// A run whose lanes share one step takes its window directly. Otherwise, at
// each place of the window, the samples at every step are loaded (all
// within the strip's border, which the classification reaches past) and
// each lane keeps the one at its own step, so the weights and products are
// formed once whatever mix of steps the run holds.
template <typename V>
void filter_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                typename V::Table16 weights, uint8_t* dst) {
  constexpr int kSteps = sizeof(kMultiscaleSteps) / sizeof(kMultiscaleSteps[0]);
  const Reg<V> c = load_run<V>(p, rowbytes, 0, 0);
  const Channels<V> step = classify_run<V>(p, rowbytes, m, c);
  // Steps are below 256: one per byte, interleaved as the samples are.
  const Reg<V> step_bytes = V::bit_or(step.ch[0], V::template shift_left16<8>(step.ch[1]));
  Reg<V> at_step[kSteps];
  int steps_used = 0;
  int only_step = 0;
  for (int i = 0; i < kSteps; ++i) {
    at_step[i] = V::cmpeq8(step_bytes, V::splat8(kMultiscaleSteps[i]));
    if (V::none_set(at_step[i])) continue;
    ++steps_used;
    only_step = kMultiscaleSteps[i];
  }
  Reg<V> out;
  if (steps_used == 1) {
    out = window_means<V>(c, weights, [=](int a, int b) {
      return load_run<V>(p, rowbytes, a * only_step, b * only_step);
    });
  } else {
    out = window_means<V>(c, weights, [&](int a, int b) {
      Reg<V> x = load_run<V>(p, rowbytes, a * kMultiscaleSteps[0], b * kMultiscaleSteps[0]);
      for (int i = 1; i < kSteps; ++i) {
        const int s = kMultiscaleSteps[i];
        x = V::select(at_step[i], load_run<V>(p, rowbytes, a * s, b * s), x);
      }
      return x;
    });
  }
  V::store(dst, out);
}

// Filters whole runs and hands the remaining pairs to `narrower_row`, built
// for an instruction set that every CPU running V has.
template <typename V>
void multiscale_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                        uint8_t* dst, MultiscaleRowFn narrower_row) {
  constexpr int kRunPairs = V::kBytes / kBytesPerPair;
  const typename V::Table16 weights = V::load_table16(range_weight16);
  int pair = 0;
  for (; pair + kRunPairs <= pairs; pair += kRunPairs) {
    const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
    filter_run<V>(src + offset, rowbytes, m, weights, dst + offset);
  }
  const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
  narrower_row(src + offset, rowbytes, pairs - pair, m, dst + offset);
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_MULTISCALE_MULTISCALE_ROW_X86_H_
