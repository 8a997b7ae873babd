// SPDX-License-Identifier: BSD-3-Clause
// NEON multi-resolution guided filter: the stages of guided_multires_strip_C
// with the same integers, each stage over both channels, so that the block
// sums and the output pass read and write the interleaved chroma once and
// (on AArch64) the guide's sums, variances and regularisers serve both
// channels' fits. The planes differ from the reference's to fit that in the
// same scratch: the coarse sums (at most 1020) and the slopes (at most 2^9,
// their coarse means at most 2^13) are 16-bit, B and cb 32-bit, and each
// coarse row's coefficients overwrite the first of the fit rows they come
// from, which no later row reads. ARMv7's 16 q registers take the loops in
// smaller pieces (see kChannelsTogether and kInterpolateInStep).
//
// The stages that fill planes run whole vectors and may run up to one
// vector past a row's width into its slack; no kept lane reads what lies
// there. The stages that read the strip or write dst end each row with a
// step that overlaps the one before it, so nothing outside the strip is read
// or written. Strips narrower than one output step, or whose planes would
// not fit the reference's scratch, go to the reference.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "guided/guided_multires.h"
#include "guided/guided_multires_stages.h"

namespace uvd {
namespace {

constexpr size_t kBlockStep = 8;   // coarse columns a step of the block sums
constexpr size_t kColumnStep = 4;  // columns a step of the column sums and fits
constexpr size_t kOutputStep = 8;  // pairs a step of the output
constexpr int kChannels = 2;

// Columns a plane row keeps beyond its width, and the alignment of every
// plane (in bytes).
constexpr size_t kSlack = 8;
constexpr size_t kAlign = 16;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// The fit planes of one channel, which then hold its coefficients: row k of
// a_luma, a_self and b is coefficient row k once the coefficients are made.
struct ChannelPlanes {
  int16_t* a_luma;
  int16_t* a_self;
  int32_t* b;
};

// Column sums over a window's rows, one row of each: the guide's I and I^2,
// then per channel p, I p and p^2.
constexpr int kColI = 0, kColII = 1, kColumnRows = 8;
constexpr int col_p(int c) { return 2 + 3 * c; }
constexpr int col_ip(int c) { return 3 + 3 * c; }
constexpr int col_pp(int c) { return 4 + 3 * c; }

// The scratch as this variant lays it out (see the file comment).
struct Layout {
  size_t coarse_stride, fit_stride, row_stride;  // entries
  uint16_t* coarse_i;
  uint16_t* coarse_p[kChannels];
  ChannelPlanes fit[kChannels];
  int32_t* rows[kColumnRows];  // row temporaries of row_stride entries
  // An output row's interpolated coefficients by pair (ARMv7):
  // pair_rows[3 c + q] of pair_stride entries.
  size_t pair_stride;
  int32_t* pair_rows[3 * kChannels];
  size_t bytes;  // what the layout takes
};

Layout carve(uint8_t* scratch, const MultiresGeometry& g) {
  Layout l{};
  l.coarse_stride = g.coarse_cols + kSlack;
  l.fit_stride = g.fit_cols + kSlack;
  l.row_stride = l.coarse_stride;
  size_t at = 0;
  auto take = [&](size_t bytes) {
    uint8_t* p = scratch + at;
    at += round_up(bytes, kAlign);
    return p;
  };
  const size_t coarse_bytes = g.coarse_rows * l.coarse_stride * sizeof(uint16_t);
  const size_t fit16_bytes = g.fit_rows * l.fit_stride * sizeof(int16_t);
  const size_t fit32_bytes = g.fit_rows * l.fit_stride * sizeof(int32_t);
  l.coarse_i = reinterpret_cast<uint16_t*>(take(coarse_bytes));
  for (uint16_t*& p : l.coarse_p) p = reinterpret_cast<uint16_t*>(take(coarse_bytes));
  for (ChannelPlanes& f : l.fit) {
    f.a_luma = reinterpret_cast<int16_t*>(take(fit16_bytes));
    f.a_self = reinterpret_cast<int16_t*>(take(fit16_bytes));
    f.b = reinterpret_cast<int32_t*>(take(fit32_bytes));
  }
  for (int32_t*& r : l.rows) r = reinterpret_cast<int32_t*>(take(l.row_stride * sizeof(int32_t)));
  // The pair rows serve the output, after the last fit has read the coarse
  // sums: they take the coarse planes' place where those are large enough.
  l.pair_stride = 2 * g.coef_cols + kSlack;
  const size_t pair_bytes = l.pair_stride * sizeof(int32_t);
  auto* pairs = reinterpret_cast<uint8_t*>(l.coarse_i);
  if (std::size(l.pair_rows) * pair_bytes > 3 * round_up(coarse_bytes, kAlign)) {
    pairs = take(std::size(l.pair_rows) * pair_bytes);
  }
  for (int32_t*& r : l.pair_rows) r = reinterpret_cast<int32_t*>(pairs), pairs += pair_bytes;
  l.bytes = at;
  return l;
}

template <int kRadius>
struct Window {
  static constexpr int kSide = 2 * kRadius + 1;
  static constexpr int kSamples = kSide * kSide;
  static constexpr int kShift = multires_variance_shift(kSamples);
};

// --- Stage 1: block sums ---------------------------------------------------

// Coarse row k of both channels (and of the guide) from kBlockStep blocks a
// step; the last step overlaps the one before.
void coarse_sums(const MultiresStrip& in, const MultiresGeometry& g, const Layout& l) {
  const ptrdiff_t first_block = -1 - 2 * g.radius;
  const size_t width = g.coarse_cols;
  for (size_t k = 0; k < g.coarse_rows; ++k) {
    const ptrdiff_t y = 2 * (first_block + static_cast<ptrdiff_t>(k)) - g.row_phase;
    const uint8_t* c0 = in.chroma + y * in.chroma_stride + 4 * first_block;
    const uint8_t* c1 = c0 + in.chroma_stride;
    const uint8_t* g0 = in.guide ? in.guide + y * in.guide_stride + 2 * first_block : nullptr;
    const uint8_t* g1 = g0 ? g0 + in.guide_stride : nullptr;
    uint16_t* out_u = l.coarse_p[0] + k * l.coarse_stride;
    uint16_t* out_v = l.coarse_p[1] + k * l.coarse_stride;
    uint16_t* out_i = l.coarse_i + k * l.coarse_stride;
    auto step = [&](size_t j) {
      // A block's four bytes: u0 v0 u1 v1, deinterleaved.
      const uint8x8x4_t top = vld4_u8(c0 + 4 * j), bottom = vld4_u8(c1 + 4 * j);
      vst1q_u16(out_u + j, vaddq_u16(vaddl_u8(top.val[0], top.val[2]),
                                     vaddl_u8(bottom.val[0], bottom.val[2])));
      vst1q_u16(out_v + j, vaddq_u16(vaddl_u8(top.val[1], top.val[3]),
                                     vaddl_u8(bottom.val[1], bottom.val[3])));
      if (g0 != nullptr) {
        const uint8x8x2_t i0 = vld2_u8(g0 + 2 * j), i1 = vld2_u8(g1 + 2 * j);
        vst1q_u16(out_i + j,
                  vaddq_u16(vaddl_u8(i0.val[0], i0.val[1]), vaddl_u8(i1.val[0], i1.val[1])));
      }
    };
    size_t j = 0;
    for (; j + kBlockStep <= width; j += kBlockStep) step(j);
    if (j < width) step(width - kBlockStep);
  }
}

// --- Stage 2: fits -----------------------------------------------------------

// The column sums over the window's rows from coarse row kf, kColumnStep
// columns a step across the coarse width (into the slack).
template <int kRadius, bool kLuma>
void column_sums(const Layout& l, const MultiresGeometry& g, size_t kf) {
  constexpr int kSide = Window<kRadius>::kSide;
  const size_t base = kf * l.coarse_stride;
  for (size_t j = 0; j < g.coarse_cols; j += kColumnStep) {
    uint32x4_t sum[kColumnRows];
    UVD_UNROLL_SMALL
    for (uint32x4_t& s : sum) s = vdupq_n_u32(0);
    UVD_UNROLL_SMALL
    for (int k = 0; k < kSide; ++k) {
      const size_t at = base + static_cast<size_t>(k) * l.coarse_stride + j;
      const uint16x4_t i = kLuma ? vld1_u16(l.coarse_i + at) : vdup_n_u16(0);
      if (kLuma) {
        sum[kColI] = vaddw_u16(sum[kColI], i);
        sum[kColII] = vmlal_u16(sum[kColII], i, i);
      }
      UVD_UNROLL_SMALL
      for (int c = 0; c < kChannels; ++c) {
        const uint16x4_t p = vld1_u16(l.coarse_p[c] + at);
        sum[col_p(c)] = vaddw_u16(sum[col_p(c)], p);
        sum[col_pp(c)] = vmlal_u16(sum[col_pp(c)], p, p);
        if (kLuma) sum[col_ip(c)] = vmlal_u16(sum[col_ip(c)], i, p);
      }
    }
    UVD_UNROLL_SMALL
    for (int m = 0; m < kColumnRows; ++m) {
      const bool kept = kLuma || m == col_p(0) || m == col_pp(0) || m == col_p(1) || m == col_pp(1);
      if (kept) vst1q_u32(reinterpret_cast<uint32_t*>(l.rows[m]) + j, sum[m]);
    }
  }
}

// The sum of kSide consecutive column sums from each of four lanes.
template <int kSide>
inline uint32x4_t window_sum(const int32_t* row) {
  const auto* r = reinterpret_cast<const uint32_t*>(row);
  uint32x4_t sum = vld1q_u32(r);
  UVD_UNROLL_SMALL
  for (int k = 1; k < kSide; ++k) sum = vaddq_u32(sum, vld1q_u32(r + k));
  return sum;
}

// The regularisers of four windows: by their table index, one load a lane,
// or the same for every window; and the self fit's from them.
struct EpsPair {
  uint32x4_t eps, self_eps;
};
inline uint32x4_t lookup_eps(const uint32_t* table, uint32x4_t index) {
  uint32x4_t eps = vdupq_n_u32(0);
  eps = vld1q_lane_u32(table + vgetq_lane_u32(index, 0), eps, 0);
  eps = vld1q_lane_u32(table + vgetq_lane_u32(index, 1), eps, 1);
  eps = vld1q_lane_u32(table + vgetq_lane_u32(index, 2), eps, 2);
  return vld1q_lane_u32(table + vgetq_lane_u32(index, 3), eps, 3);
}
// multires_self_eps on four lanes: the rounding shift adds half first.
inline uint32x4_t self_eps(uint32x4_t eps) {
  if constexpr (kMultiresSelfEpsShift == 0) return vmaxq_u32(eps, vdupq_n_u32(1));
  const uint32x4_t e = vrshrq_n_u32(eps, kMultiresSelfEpsShift > 0 ? kMultiresSelfEpsShift : 1);
  return vmaxq_u32(e, vdupq_n_u32(1));
}

// The row of the regulariser scale plane that fit row kf's windows are
// centred on (block kf - 1 - R of the strip, held at the plane's ends), and
// the column of fit column 0's block.
struct ScaleRow {
  const uint8_t* row;
  ptrdiff_t lead;  // fit column of the plane's column 0
  ptrdiff_t last;  // the plane's last column
};
inline ScaleRow scale_row(const MultiresEpsScale& scale, const MultiresGeometry& g,
                          size_t first_block_row, size_t kf) {
  const ptrdiff_t centre = -1 - g.radius;
  const ptrdiff_t wanted = static_cast<ptrdiff_t>(first_block_row + kf) + centre;
  const ptrdiff_t last_row = static_cast<ptrdiff_t>(scale.rows) - 1;
  const ptrdiff_t r = wanted < 0 ? 0 : wanted > last_row ? last_row : wanted;
  return {scale.scale + r * scale.stride, -centre, static_cast<ptrdiff_t>(scale.cols) - 1};
}
// multires_eps_factor of the windows at fit columns j to j + 3, each
// column's block held within the plane as the reference holds it.
inline uint32x4_t eps_factors(const ScaleRow& s, size_t j) {
  uint32_t f[4];
  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(j) + k - s.lead;
    f[k] = multires_eps_factor(s.row[c < 0 ? 0 : c > s.last ? s.last : c]);
  }
  return vld1q_u32(f);
}
// multires_scaled_eps on four lanes: eps at most 2^22 and the factor at
// most 256, so eps * factor + 128 stays below 2^31.
inline uint32x4_t scaled_eps(uint32x4_t eps, uint32x4_t factor) {
  const uint32x4_t e = vshrq_n_u32(vmlaq_u32(vdupq_n_u32(128), eps, factor), 8);
  return vmaxq_u32(e, vdupq_n_u32(kMultiresMinEps));
}

// min(kMultiresAMax + 1, (cs 2^A + den / 2) / den) for den = vs + eps: cs
// and vs below 2^15, eps at most 2^22, so the numerator stays below 2^24;
// clamped to (kMultiresAMax + 1) den (below 2^32), which keeps the
// quotients up to kMultiresAMax and makes larger ones kMultiresAMax + 1,
// within divide_u32_below_2048's reach. The fit reads no more of it.
inline uint32x4_t slope_quotient(uint32x4_t vs, uint32x4_t cs, uint32x4_t eps) {
  const uint32x4_t den = vaddq_u32(vs, eps);
  const uint32x4_t num = vsraq_n_u32(vshlq_n_u32(cs, kMultiresABits), den, 1);
  return divide_u32_below_2048(vminq_u32(num, vmulq_n_u32(den, kMultiresAMax + 1)), den);
}

// The same for the fit of p on itself, den = vp + eps > vp: at most 2^A.
inline uint32x4_t self_slope_quotient(uint32x4_t vp, uint32x4_t eps) {
  const uint32x4_t den = vaddq_u32(vp, eps);
  return divide_u32_below_2048(vsraq_n_u32(vshlq_n_u32(vp, kMultiresABits), den, 1), den);
}

// The guide's part of four windows' fits, shared by both channels.
struct GuideWindows {
  uint32x4_t s_i, vs;  // S_I and V >> t
  EpsPair eps;
};

// Four windows' fits of channel c (fit_window of the reference) into row
// `row` of its fit planes at column j.
template <int kRadius, bool kLuma>
__attribute__((always_inline)) inline void fit_channel(const Layout& l, const GuideWindows& gw,
                                                       int c, size_t row, size_t j) {
  using W = Window<kRadius>;
  const uint32x4_t a_max = vdupq_n_u32(kMultiresAMax);
  const uint32x4_t s_p = window_sum<W::kSide>(l.rows[col_p(c)] + j);
  const uint32x4_t s_pp = window_sum<W::kSide>(l.rows[col_pp(c)] + j);
  // N S_pp - S_p^2 lies in [0, 2^30): exact in 32 bits.
  const uint32x4_t vp = vshrq_n_u32(vmlsq_u32(vmulq_n_u32(s_pp, W::kSamples), s_p, s_p), W::kShift);
  const int32x4_t s_p_s = vreinterpretq_s32_u32(s_p);
  const int32x4_t one_p = vshlq_n_s32(s_p_s, kMultiresABits);
  const uint32x4_t a_self_u = vminq_u32(self_slope_quotient(vp, gw.eps.self_eps), a_max);
  const int32x4_t a_self = vreinterpretq_s32_u32(a_self_u);
  const int32x4_t b_self = vmlsq_s32(one_p, a_self, s_p_s);
  const ChannelPlanes& f = l.fit[c];
  const size_t at = row * l.fit_stride + j;
  if (!kLuma) {
    vst1_s16(f.a_self + at, vmovn_s32(a_self));
    vst1q_s32(f.b + at, b_self);
    return;
  }
  const uint32x4_t s_ip = window_sum<W::kSide>(l.rows[col_ip(c)] + j);
  // The covariance lies within +-2^30: its 32-bit wrap read as signed.
  const int32x4_t cov =
      vreinterpretq_s32_u32(vmlsq_u32(vmulq_n_u32(s_ip, W::kSamples), gw.s_i, s_p));
  const uint32x4_t cs = vshrq_n_u32(vreinterpretq_u32_s32(vabsq_s32(cov)), W::kShift);
  const uint32x4_t quotient = slope_quotient(gw.vs, cs, gw.eps.eps);
  const uint32x4_t fits = vcleq_u32(quotient, a_max);
  const int32x4_t magnitude = vreinterpretq_s32_u32(vminq_u32(quotient, a_max));
  const int32x4_t a_luma =
      vbslq_s32(vcltq_s32(cov, vdupq_n_s32(0)), vnegq_s32(magnitude), magnitude);
  const int32x4_t b_luma = vmlsq_s32(one_p, a_luma, vreinterpretq_s32_u32(gw.s_i));
  // What the luma leaves unexplained, vp 2^A - |a| cs, within +-2^26, against
  // eps 2^A at most 2^30: 32 bits suffice.
  int32x4_t unexplained = vmlsq_s32(vshlq_n_s32(vreinterpretq_s32_u32(vp), kMultiresABits),
                                    magnitude, vreinterpretq_s32_u32(cs));
  if constexpr (kMultiresUnexplainedPerEps != 1) {
    unexplained = vmulq_n_s32(unexplained, kMultiresUnexplainedPerEps);
  }
  const uint32x4_t take_luma = vandq_u32(
      fits, vcleq_s32(unexplained, vreinterpretq_s32_u32(vshlq_n_u32(gw.eps.eps, kMultiresABits))));
  const int32x4_t zero = vdupq_n_s32(0);
  vst1_s16(f.a_luma + at, vmovn_s32(vbslq_s32(take_luma, a_luma, zero)));
  vst1_s16(f.a_self + at, vmovn_s32(vbslq_s32(take_luma, zero, a_self)));
  vst1q_s32(f.b + at, vbslq_s32(take_luma, b_luma, b_self));
}

// kUniform: every window's regulariser is eps_by_luma[0].
// The guide's part of the four windows' fits from column j.
// kScaled: each window's regulariser is scaled by its block's byte of
// the scale plane (row `scale`).
template <int kRadius, bool kLuma, bool kUniform, bool kScaled>
__attribute__((always_inline)) inline GuideWindows guide_windows(const MultiresParams& params,
                                                                 const Layout& l,
                                                                 const EpsPair& fixed,
                                                                 const ScaleRow& scale, size_t j) {
  using W = Window<kRadius>;
  GuideWindows gw{vdupq_n_u32(0), vdupq_n_u32(0), fixed};
  if (!kLuma) {
    if (kScaled) {
      const uint32x4_t eps = scaled_eps(fixed.eps, eps_factors(scale, j));
      gw.eps = {eps, eps};
    }
    return gw;
  }
  gw.s_i = window_sum<W::kSide>(l.rows[kColI] + j);
  const uint32x4_t s_ii = window_sum<W::kSide>(l.rows[kColII] + j);
  gw.vs = vshrq_n_u32(vmlsq_u32(vmulq_n_u32(s_ii, W::kSamples), gw.s_i, gw.s_i), W::kShift);
  if (!kUniform) {
    // The window's mean luma, at most 255 for the windows of the strip;
    // the lanes past the row's width are held within the table.
    const uint32x4_t index =
        vminq_u32(vshrq_n_u32(vmulq_n_u32(gw.s_i, multires_luma_index_multiplier(W::kSamples)), 16),
                  vdupq_n_u32(kMultiresLumaLevels - 1));
    const uint32x4_t eps = lookup_eps(params.eps_by_luma, index);
    gw.eps = {eps, self_eps(eps)};
  }
  if (kScaled) {
    const uint32x4_t eps = scaled_eps(gw.eps.eps, eps_factors(scale, j));
    gw.eps = {eps, self_eps(eps)};
  }
  return gw;
}

// Where the q registers allow (AArch64), a step fits both channels' windows
// on one guide part; ARMv7's 16 hold one channel's fit, so each channel
// runs along the row in turn and takes the guide's part anew.
constexpr bool kChannelsTogether = kNeonQRegisters >= 32;

// kUniform: every window's regulariser is eps_by_luma[0] (or, without a
// luma, eps_without_luma).
// kScaled: the regulariser is scaled per block (params.eps_scale, whose
// row 0 is the strip's block row first_block_row).
template <int kRadius, bool kLuma, bool kUniform, bool kScaled>
void fits(const MultiresParams& params, const MultiresGeometry& g, const Layout& l,
          size_t first_block_row) {
  const uint32x4_t eps_fixed = vdupq_n_u32(kLuma ? params.eps_by_luma[0] : params.eps_without_luma);
  const EpsPair fixed{eps_fixed, kLuma ? self_eps(eps_fixed) : eps_fixed};
  const size_t rows = g.fit_rows, cols = g.fit_cols;
  for (size_t kf = 0; kf < rows; ++kf) {
    column_sums<kRadius, kLuma>(l, g, kf);
    const ScaleRow scale =
        kScaled ? scale_row(params.eps_scale, g, first_block_row, kf) : ScaleRow{nullptr, 0, 0};
    if (kChannelsTogether) {
      for (size_t j = 0; j < cols; j += kColumnStep) {
        const GuideWindows gw =
            guide_windows<kRadius, kLuma, kUniform, kScaled>(params, l, fixed, scale, j);
        UVD_UNROLL_SMALL
        for (int c = 0; c < kChannels; ++c) fit_channel<kRadius, kLuma>(l, gw, c, kf, j);
      }
    } else {
      for (int c = 0; c < kChannels; ++c) {
        for (size_t j = 0; j < cols; j += kColumnStep) {
          const GuideWindows gw =
              guide_windows<kRadius, kLuma, kUniform, kScaled>(params, l, fixed, scale, j);
          fit_channel<kRadius, kLuma>(l, gw, c, kf, j);
        }
      }
    }
  }
}

// --- Stage 3: coefficients ---------------------------------------------------

// multires_normalise_a and multires_normalise_b on four lanes: the rounding
// shifts add half before shifting, without overflow.
template <int kSamples>
inline int16x4_t normalise_a(int32x4_t sum) {
  return vmovn_s32(vrshrq_n_s32(vmulq_n_s32(sum, multires_a_multiplier(kSamples)), 16));
}
template <int kSamples>
inline int32x4_t normalise_b(int32x4_t sum) {
  constexpr int64_t kMultiplier = multires_b_multiplier(kSamples);
  static_assert(kMultiplier < (int64_t{1} << 31), "the multiplier takes a 32-bit lane");
  constexpr auto m = static_cast<int32_t>(kMultiplier);
  const int32x2_t lo = vrshrn_n_s64(vmull_n_s32(vget_low_s32(sum), m), 32);
  const int32x2_t hi = vrshrn_n_s64(vmull_n_s32(vget_high_s32(sum), m), 32);
  return vcombine_s32(lo, hi);
}

template <int kSide>
inline int32x4_t window_sum_s32(const int32_t* row) {
  int32x4_t sum = vld1q_s32(row);
  UVD_UNROLL_SMALL
  for (int k = 1; k < kSide; ++k) sum = vaddq_s32(sum, vld1q_s32(row + k));
  return sum;
}

// Sums of kSide rows `stride` apart across `cols` columns: of 16-bit slopes
// (their sums stay within 2^9 (2R + 1)^2 < 2^14) eight columns a step, of
// 32-bit B four.
template <int kSide>
void sum_rows(const int16_t* rows, size_t stride, size_t cols, int16_t* out) {
  for (size_t j = 0; j < cols; j += 2 * kColumnStep) {
    int16x8_t sum = vld1q_s16(rows + j);
    UVD_UNROLL_SMALL
    for (int r = 1; r < kSide; ++r) sum = vaddq_s16(sum, vld1q_s16(rows + r * stride + j));
    vst1q_s16(out + j, sum);
  }
}
template <int kSide>
void sum_rows(const int32_t* rows, size_t stride, size_t cols, int32_t* out) {
  for (size_t j = 0; j < cols; j += kColumnStep) {
    int32x4_t sum = vld1q_s32(rows + j);
    UVD_UNROLL_SMALL
    for (int r = 1; r < kSide; ++r) sum = vaddq_s32(sum, vld1q_s32(rows + r * stride + j));
    vst1q_s32(out + j, sum);
  }
}

// The coarse coefficients across `cols` columns from the column sums.
template <int kSide, int kSamples>
void normalise_row(const int16_t* col, size_t cols, int16_t* out) {
  for (size_t j = 0; j < cols; j += 2 * kColumnStep) {
    int16x8_t sum = vld1q_s16(col + j);
    UVD_UNROLL_SMALL
    for (int k = 1; k < kSide; ++k) sum = vaddq_s16(sum, vld1q_s16(col + j + k));
    const int16x4_t lo = normalise_a<kSamples>(vmovl_s16(vget_low_s16(sum)));
    const int16x4_t hi = normalise_a<kSamples>(vmovl_s16(vget_high_s16(sum)));
    vst1q_s16(out + j, vcombine_s16(lo, hi));
  }
}
template <int kSide, int kSamples>
void normalise_row(const int32_t* col, size_t cols, int32_t* out) {
  for (size_t j = 0; j < cols; j += kColumnStep) {
    vst1q_s32(out + j, normalise_b<kSamples>(window_sum_s32<kSide>(col + j)));
  }
}

// Coefficient row k of channel c from its fit rows k .. k + 2R, written over
// fit row k, one coefficient at a time.
template <int kRadius, bool kLuma>
void coefficients_row(const Layout& l, const MultiresGeometry& g, int c, size_t k) {
  using W = Window<kRadius>;
  const ChannelPlanes& f = l.fit[c];
  const size_t base = k * l.fit_stride, stride = l.fit_stride;
  const size_t fit_cols = g.fit_cols, coef_cols = g.coef_cols;
  auto* col_a = reinterpret_cast<int16_t*>(l.rows[0]);
  int32_t* col_b = l.rows[1];
  if (kLuma) {
    sum_rows<W::kSide>(f.a_luma + base, stride, fit_cols, col_a);
    normalise_row<W::kSide, W::kSamples>(col_a, coef_cols, f.a_luma + base);
  }
  sum_rows<W::kSide>(f.a_self + base, stride, fit_cols, col_a);
  normalise_row<W::kSide, W::kSamples>(col_a, coef_cols, f.a_self + base);
  sum_rows<W::kSide>(f.b + base, stride, fit_cols, col_b);
  normalise_row<W::kSide, W::kSamples>(col_b, coef_cols, f.b + base);
}

// --- Stage 4: output -----------------------------------------------------------

// 3 near + far of one coefficient across `cols` columns, 16-bit slopes or
// 32-bit b; each loop keeps its few pointers in registers.
void mix_rows(const int16_t* near, const int16_t* far, size_t cols, int32_t* out) {
  for (size_t j = 0; j < cols; j += kColumnStep) {
    vst1q_s32(out + j, vmlal_n_s16(vmovl_s16(vld1_s16(far + j)), vld1_s16(near + j), 3));
  }
}
void mix_rows(const int32_t* near, const int32_t* far, size_t cols, int32_t* out) {
  for (size_t j = 0; j < cols; j += kColumnStep) {
    vst1q_s32(out + j, vmlaq_n_s32(vld1q_s32(far + j), vld1q_s32(near + j), 3));
  }
}

// The three coefficients of each channel combined between two coefficient
// rows, 3 near + far, across the coefficient width: rows[3 c + q].
template <bool kLuma>
void vertical_mix(const Layout& l, const MultiresGeometry& g, size_t near_row, size_t far_row) {
  const size_t near = near_row * l.fit_stride, far = far_row * l.fit_stride, cols = g.coef_cols;
  for (int c = 0; c < kChannels; ++c) {
    const ChannelPlanes& f = l.fit[c];
    if (kLuma) mix_rows(f.a_luma + near, f.a_luma + far, cols, l.rows[3 * c]);
    mix_rows(f.a_self + near, f.a_self + far, cols, l.rows[3 * c + 1]);
    mix_rows(f.b + near, f.b + far, cols, l.rows[3 * c + 2]);
  }
}

// The mixed rows interpolated along the row into pair_rows: pair x lies in
// block x / 2 (coefficient column x / 2 + 1), its far neighbour on the side
// of its half of the block, so pairs 2m and 2m + 1 take 3 V[m + 1] + V[m]
// and 3 V[m + 1] + V[m + 2]. Four columns a step, eight pairs.
void interpolate_row(const int32_t* mix, size_t pairs, int32_t* out) {
  for (size_t m = 0; 2 * m < pairs; m += kColumnStep) {
    const int32x4_t far_even = vld1q_s32(mix + m), near = vld1q_s32(mix + m + 1);
    const int32x4_t far_odd = vld1q_s32(mix + m + 2);
    const int32x4x2_t both =
        vzipq_s32(vmlaq_n_s32(far_even, near, 3), vmlaq_n_s32(far_odd, near, 3));
    vst1q_s32(out + 2 * m, both.val[0]);
    vst1q_s32(out + 2 * m + 4, both.val[1]);
  }
}
template <bool kLuma>
void horizontal_mix(const Layout& l, size_t pairs) {
  for (int c = 0; c < kChannels; ++c) {
    for (int q = kLuma ? 0 : 1; q < 3; ++q) {
      interpolate_row(l.rows[3 * c + q], pairs, l.pair_rows[3 * c + q]);
    }
  }
}

// Where the q registers allow (AArch64), each output step interpolates
// along the row itself from the mixed rows; with ARMv7's 16 the
// interpolated coefficients go through the pair rows first, which keeps the
// step's live registers few enough not to spill.
constexpr bool kInterpolateInStep = kNeonQRegisters >= 32;

// A coefficient of the eight pairs from x interpolated along the row from
// its mixed row, as horizontal_mix does; an odd x starts with an odd pair,
// which takes 3 near + the next column.
template <bool kOddStart>
inline int32x4x2_t interpolate_pairs(const int32_t* mix, size_t x) {
  if (kOddStart) {
    const int32_t* m = mix + (x - 1) / 2;
    const int32x4_t near_odd = vld1q_s32(m + 1), near_even = vld1q_s32(m + 2);
    return vzipq_s32(vmlaq_n_s32(near_even, near_odd, 3), vmlaq_n_s32(near_odd, near_even, 3));
  }
  const int32_t* m = mix + x / 2;
  const int32x4_t far_even = vld1q_s32(m), near = vld1q_s32(m + 1), far_odd = vld1q_s32(m + 2);
  return vzipq_s32(vmlaq_n_s32(far_even, near, 3), vmlaq_n_s32(far_odd, near, 3));
}

// a_luma I + a_self p + b rounded and clamped to a byte, four samples.
template <bool kLuma>
inline uint16x4_t output_values(int32x4_t a_luma, int32x4_t a_self, int32x4_t b, uint16x4_t luma,
                                uint16x4_t p) {
  int32x4_t t = vmlaq_s32(b, a_self, vreinterpretq_s32_u32(vmovl_u16(p)));
  if (kLuma) t = vmlaq_s32(t, a_luma, vreinterpretq_s32_u32(vmovl_u16(luma)));
  return vqmovun_s32(vrshrq_n_s32(t, kMultiresOutBits));
}

// Eight output pairs of row y from x, both channels.
template <bool kLuma, bool kOddStart>
inline void output_step(const MultiresStrip& in, const Layout& l, size_t y, size_t x,
                        uint8_t* out) {
  const auto yy = static_cast<ptrdiff_t>(y);
  const uint8x8x2_t pp = vld2_u8(in.chroma + yy * in.chroma_stride + 2 * x);
  const uint16x8_t luma =
      kLuma ? vmovl_u8(vld1_u8(in.guide + yy * in.guide_stride + x)) : vdupq_n_u16(0);
  uint8x8x2_t q;
  for (int c = 0; c < kChannels; ++c) {
    const uint16x8_t p = vmovl_u8(pp.val[c]);
    const int32x4x2_t a_luma =
        kLuma ? interpolate_pairs<kOddStart>(l.rows[3 * c], x) : int32x4x2_t{};
    const int32x4x2_t a_self = interpolate_pairs<kOddStart>(l.rows[3 * c + 1], x);
    const int32x4x2_t b = interpolate_pairs<kOddStart>(l.rows[3 * c + 2], x);
    const uint16x4_t lo = output_values<kLuma>(a_luma.val[0], a_self.val[0], b.val[0],
                                               vget_low_u16(luma), vget_low_u16(p));
    const uint16x4_t hi = output_values<kLuma>(a_luma.val[1], a_self.val[1], b.val[1],
                                               vget_high_u16(luma), vget_high_u16(p));
    q.val[c] = vqmovn_u16(vcombine_u16(lo, hi));
  }
  vst2_u8(out + 2 * x, q);
}

// ARMv7: channel kChannel of a row from its pair rows into a byte row,
// eight pairs a step, the last overlapping the one before.
template <bool kLuma, int kChannel>
void output_channel_row(const uint8_t* chroma, const uint8_t* guide, const int32_t* a_luma,
                        const int32_t* a_self, const int32_t* b, size_t pairs, uint8_t* out) {
  auto step = [&](size_t x) {
    const uint16x8_t p = vmovl_u8(vld2_u8(chroma + 2 * x).val[kChannel]);
    const uint16x8_t luma = kLuma ? vmovl_u8(vld1_u8(guide + x)) : vdupq_n_u16(0);
    const uint16x4_t lo =
        output_values<kLuma>(kLuma ? vld1q_s32(a_luma + x) : vdupq_n_s32(0), vld1q_s32(a_self + x),
                             vld1q_s32(b + x), vget_low_u16(luma), vget_low_u16(p));
    const uint16x4_t hi = output_values<kLuma>(kLuma ? vld1q_s32(a_luma + x + 4) : vdupq_n_s32(0),
                                               vld1q_s32(a_self + x + 4), vld1q_s32(b + x + 4),
                                               vget_high_u16(luma), vget_high_u16(p));
    vst1_u8(out + x, vqmovn_u16(vcombine_u16(lo, hi)));
  };
  size_t x = 0;
  for (; x + kOutputStep <= pairs; x += kOutputStep) step(x);
  if (x < pairs) step(pairs - kOutputStep);
}

// The two channels' byte rows interleaved into the output row.
void interleave_row(const uint8_t* u, const uint8_t* v, size_t pairs, uint8_t* out) {
  auto step = [&](size_t x) {
    vst2_u8(out + 2 * x, (uint8x8x2_t{{vld1_u8(u + x), vld1_u8(v + x)}}));
  };
  size_t x = 0;
  for (; x + kOutputStep <= pairs; x += kOutputStep) step(x);
  if (x < pairs) step(pairs - kOutputStep);
}

template <bool kLuma>
void output_row_by_channel(const MultiresStrip& in, const Layout& l, size_t y, uint8_t* out) {
  const auto yy = static_cast<ptrdiff_t>(y);
  const uint8_t* chroma = in.chroma + yy * in.chroma_stride;
  const uint8_t* guide = kLuma ? in.guide + yy * in.guide_stride : nullptr;
  auto* u = reinterpret_cast<uint8_t*>(l.rows[6]);
  auto* v = reinterpret_cast<uint8_t*>(l.rows[7]);
  output_channel_row<kLuma, 0>(chroma, guide, l.pair_rows[0], l.pair_rows[1], l.pair_rows[2],
                               in.pairs, u);
  output_channel_row<kLuma, 1>(chroma, guide, l.pair_rows[3], l.pair_rows[4], l.pair_rows[5],
                               in.pairs, v);
  interleave_row(u, v, in.pairs, out);
}

template <bool kLuma>
void output(const MultiresStrip& in, const MultiresGeometry& g, const Layout& l, uint8_t* dst,
            ptrdiff_t dst_stride) {
  const size_t rows = in.rows, pairs = in.pairs;
  for (size_t y = 0; y < rows; ++y) {
    // The sample's block and the nearer neighbouring block, as coefficient
    // rows (row 0 is block -1).
    const size_t in_block = y + static_cast<size_t>(g.row_phase);
    const size_t near_row = in_block / 2 + 1;
    const size_t far_row = in_block % 2 ? near_row + 1 : near_row - 1;
    vertical_mix<kLuma>(l, g, near_row, far_row);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    if (!kInterpolateInStep) {
      horizontal_mix<kLuma>(l, pairs);
      output_row_by_channel<kLuma>(in, l, y, out);
      continue;
    }
    size_t x = 0;
    for (; x + kOutputStep <= pairs; x += kOutputStep) {
      output_step<kLuma, false>(in, l, y, x, out);
    }
    if (x < pairs) {
      // The last step ends the row; it starts with an odd pair or an even one.
      const size_t last = pairs - kOutputStep;
      if (last % 2 == 0) {
        output_step<kLuma, false>(in, l, y, last, out);
      } else {
        output_step<kLuma, true>(in, l, y, last, out);
      }
    }
  }
}

// --- The strip -------------------------------------------------------------------

template <int kRadius, bool kLuma>
void filter_strip(const MultiresStrip& in, const MultiresParams& params, const MultiresGeometry& g,
                  const Layout& l, uint8_t* dst, ptrdiff_t dst_stride) {
  coarse_sums(in, g, l);
  const bool scaled = params.eps_scale.scale != nullptr;
  const size_t block_row = in.first_block_row;
  if (kLuma && !params.uniform_eps) {
    if (scaled) {
      fits<kRadius, true, false, true>(params, g, l, block_row);
    } else {
      fits<kRadius, true, false, false>(params, g, l, block_row);
    }
  } else if (scaled) {
    fits<kRadius, kLuma, true, true>(params, g, l, block_row);
  } else {
    fits<kRadius, kLuma, true, false>(params, g, l, block_row);
  }
  for (size_t k = 0; k < g.coef_rows; ++k) {
    for (int c = 0; c < kChannels; ++c) coefficients_row<kRadius, kLuma>(l, g, c, k);
  }
  output<kLuma>(in, g, l, dst, dst_stride);
}

template <int kRadius>
void filter_strip(const MultiresStrip& in, const MultiresParams& params, const MultiresGeometry& g,
                  const Layout& l, uint8_t* dst, ptrdiff_t dst_stride) {
  if (in.guide != nullptr) {
    filter_strip<kRadius, true>(in, params, g, l, dst, dst_stride);
  } else {
    filter_strip<kRadius, false>(in, params, g, l, dst, dst_stride);
  }
}

}  // namespace

void guided_multires_strip_NEON(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                                ptrdiff_t dst_stride, uint8_t* scratch) {
  const MultiresGeometry g = multires_geometry(in.rows, in.pairs, params.radius, in.odd_first_row);
  const Layout l = carve(scratch, g);
  if (in.pairs < kOutputStep || l.bytes > guided_multires_scratch_bytes(in.rows, in.pairs)) {
    guided_multires_strip_C(in, params, dst, dst_stride, scratch);
    return;
  }
  if (params.radius == 1) {
    filter_strip<1>(in, params, g, l, dst, dst_stride);
  } else {
    filter_strip<2>(in, params, g, l, dst, dst_stride);
  }
}

}  // namespace uvd
