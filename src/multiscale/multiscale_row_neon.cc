// NEON multi-scale row: 8 pairs per run, de-interleaved into an even and an
// odd channel of 8 lanes each; classification in 16-bit lanes, then the
// dilated window for every step that some lane of the run uses.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "multiscale/multiscale_row.h"
#include "multiscale/scale_classify.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kChannels = 2;
constexpr int kSteps[] = {1, 2, 4, 6};

// Both channels of the 8 pairs at (dr, dp) from the run's first pair.
inline uint8x8x2_t load_run(const uint8_t* p, ptrdiff_t rowbytes, int dr, int dp) {
  return vld2_u8(p + dr * rowbytes + kBytesPerPair * dp);
}

inline uint16x8_t add_abs_diff(uint16x8_t sum, uint8x8_t x, uint8x8_t c) {
  return vabal_u8(sum, x, c);
}

// Sets `bit` in the lanes of `code` that are flat at distance d.
inline void mark_flat(const uint8_t* p, ptrdiff_t rowbytes, int d, uint16_t multiplier, uint8_t bit,
                      const uint8x8x2_t& c, const uint16x8_t t[kChannels],
                      uint16x8_t code[kChannels]) {
  const uint8x8x2_t ring[6] = {load_run(p, rowbytes, -d, -d), load_run(p, rowbytes, -d, +d),
                               load_run(p, rowbytes, 0, -d),  load_run(p, rowbytes, 0, +d),
                               load_run(p, rowbytes, +d, -d), load_run(p, rowbytes, +d, +d)};
  for (int ch = 0; ch < kChannels; ++ch) {
    uint16x8_t sad = vabdl_u8(ring[0].val[ch], c.val[ch]);
    for (int k = 1; k < 6; ++k) sad = add_abs_diff(sad, ring[k].val[ch], c.val[ch]);
    // vmulq_u16 wraps to 16 bits, as the flatness test requires.
    const uint16x8_t scaled = vmulq_u16(t[ch], vdupq_n_u16(multiplier));
    const uint16x8_t flat = vcgtq_u16(scaled, sad);
    code[ch] = vorrq_u16(code[ch], vandq_u16(flat, vdupq_n_u16(bit)));
  }
}

// True when every lane of both channels has one of `bits` set in `code`.
inline bool every_lane_has(const uint16x8_t code[kChannels], uint16_t bits) {
  const uint16x8_t b = vdupq_n_u16(bits);
  const uint16x8_t missing = vorrq_u16(vceqq_u16(vandq_u16(code[0], b), vdupq_n_u16(0)),
                                       vceqq_u16(vandq_u16(code[1], b), vdupq_n_u16(0)));
  return !any_lane_set(vmovn_u16(missing));
}

inline uint8x8x2_t classify_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                                const uint8x8x2_t& c) {
  const uint8x8x2_t up = load_run(p, rowbytes, -1, 0);
  const uint8x8x2_t left = load_run(p, rowbytes, 0, -1);
  const uint8x8x2_t right = load_run(p, rowbytes, 0, +1);
  const uint8x8x2_t down = load_run(p, rowbytes, +1, 0);
  uint16x8_t t[kChannels];
  uint16x8_t code[kChannels];
  for (int ch = 0; ch < kChannels; ++ch) {
    uint16x8_t sum = vabdl_u8(up.val[ch], c.val[ch]);
    sum = add_abs_diff(sum, left.val[ch], c.val[ch]);
    sum = add_abs_diff(sum, right.val[ch], c.val[ch]);
    sum = add_abs_diff(sum, down.val[ch], c.val[ch]);
    const uint16x8_t act = vrshrq_n_u16(sum, 2);  // (sum + 2) / 4
    t[ch] = vmaxq_u16(act, vdupq_n_u16(1));
    code[ch] = vdupq_n_u16(0);
  }
  // Farthest first: when every lane is flat at 12 (or at 12 or 8) the nearer
  // tests cannot change a step, and the run skips them.
  static_assert(nearer_tests_moot(kFlatAt12) && nearer_tests_moot(kFlatAt8));
  mark_flat(p, rowbytes, 12, m.m12, kFlatAt12, c, t, code);
  if (!every_lane_has(code, kFlatAt12)) {
    mark_flat(p, rowbytes, 8, m.m8, kFlatAt8, c, t, code);
    if (!every_lane_has(code, kFlatAt12 | kFlatAt8)) {
      mark_flat(p, rowbytes, 4, m.m4, kFlatAt4, c, t, code);
    }
  }

  const uint8x8_t steps = vld1_u8(step_table);
  uint8x8x2_t step;
  for (int ch = 0; ch < kChannels; ++ch) {
    step.val[ch] = vtbl1_u8(steps, vmovn_u16(code[ch]));
  }
  return step;
}

// Weight and weighted sums of the 3x3 window at spacing s, both channels.
// They fit 16 bits: at most 9 * 17 and 9 * 17 * 255.
inline void window_sums(const uint8_t* p, ptrdiff_t rowbytes, int s, const uint8x8x2_t& c,
                        NeonTable16 weights, uint16x8_t weight_sum[kChannels],
                        uint16x8_t weighted_sum[kChannels]) {
  for (int ch = 0; ch < kChannels; ++ch) {
    weight_sum[ch] = vdupq_n_u16(0);
    weighted_sum[ch] = vdupq_n_u16(0);
  }
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      const uint8x8x2_t x = load_run(p, rowbytes, a * s, b * s);
      for (int ch = 0; ch < kChannels; ++ch) {
        const uint8x8_t w = lookup(weights, vabd_u8(x.val[ch], c.val[ch]));
        weight_sum[ch] = vaddw_u8(weight_sum[ch], w);
        weighted_sum[ch] = vmlal_u8(weighted_sum[ch], w, x.val[ch]);
      }
    }
  }
}

inline void filter_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                       NeonTable16 weights, uint8_t* dst) {
  const uint8x8x2_t c = vld2_u8(p);
  const uint8x8x2_t step = classify_run(p, rowbytes, m, c);

  uint16x8_t weight_sum[kChannels] = {vdupq_n_u16(0), vdupq_n_u16(0)};
  uint16x8_t weighted_sum[kChannels] = {vdupq_n_u16(0), vdupq_n_u16(0)};
  for (int s : kSteps) {
    const uint8x8_t uses_even = vceq_u8(step.val[0], vdup_n_u8(s));
    const uint8x8_t uses_odd = vceq_u8(step.val[1], vdup_n_u8(s));
    if (!any_lane_set(vorr_u8(uses_even, uses_odd))) continue;
    const uint16x8_t uses[kChannels] = {widen_mask(uses_even), widen_mask(uses_odd)};
    uint16x8_t ws[kChannels];
    uint16x8_t vs[kChannels];
    window_sums(p, rowbytes, s, c, weights, ws, vs);
    for (int ch = 0; ch < kChannels; ++ch) {
      weight_sum[ch] = vbslq_u16(uses[ch], ws[ch], weight_sum[ch]);
      weighted_sum[ch] = vbslq_u16(uses[ch], vs[ch], weighted_sum[ch]);
    }
  }

  // Every lane has exactly one step and the centre weighs 17, so no weight
  // sum is 0 and the quotient never falls back to the centre.
  uint8x8x2_t out;
  for (int ch = 0; ch < kChannels; ++ch) {
    out.val[ch] = divide_u16_to_u8(weighted_sum[ch], weight_sum[ch]);
  }
  vst2_u8(dst, out);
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
