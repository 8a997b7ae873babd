// The x86 guided filter strip, written once for SSE4.1 and AVX2: every
// stage of guided_strip_C vectorised across G::kLanes32 columns in 32-bit
// lanes, the same integers as the reference. G is an instruction set's
// helpers (Sse41, Avx2), whose 32-bit lane operations it uses. Include only from a file built for
// G's instruction set; everything here has internal linkage.
//
// Each stage walks its row in whole vectors; a row that is not a multiple
// of them ends with a vector that overlaps the one before, so nothing is
// read or written past the row, in the strip or in the scratch. Where that
// vector adds to running sums, the columns already done are masked off.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_FILTER_X86_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_FILTER_X86_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guided/guided_filter.h"

namespace uvd {
namespace {

template <typename G>
using GReg = typename G::Reg;

template <int kRadius>
struct GuidedWindow {
  static constexpr int kSide = 2 * kRadius + 1;
  static constexpr int kSamples = kSide * kSide;
  static constexpr int kShift = guided_variance_shift(kSamples);
};

// Scratch, laid out within guided_scratch_bytes: the five column sums of a
// channel, the fits of every stage-one window and the column sums of the
// fits; the rows of fits are w1 = pairs + 2r wide.
struct GuidedScratchX86 {
  size_t w1;
  int32_t* col[kGuidedSums];
  int32_t* fit[3];
  int32_t* col_fit[3];
};

inline GuidedScratchX86 carve_x86(uint8_t* scratch, size_t rows, size_t pairs, int radius) {
  GuidedScratchX86 s{};
  s.w1 = pairs + 2 * static_cast<size_t>(radius);
  const size_t in_w = s.w1 + 2 * static_cast<size_t>(radius);
  const size_t fits = (rows + 2 * static_cast<size_t>(radius)) * s.w1;
  auto* p = reinterpret_cast<int32_t*>(scratch);
  for (auto& c : s.col) c = p, p += in_w;
  for (auto& f : s.fit) f = p, p += fits;
  for (auto& c : s.col_fit) c = p, p += s.w1;
  return s;
}

// Calls step(j, done) for vectors of columns j.. covering [0, width), width at
// least one vector; `done` masks the lanes of columns an earlier step had.
template <typename G, typename Step>
void for_each_vector(size_t width, Step step) {
  constexpr size_t kLanes = G::kLanes32;
  size_t j = 0;
  for (; j + kLanes <= width; j += kLanes) step(j, G::zero());
  if (j < width) step(width - kLanes, G::lanes_below(static_cast<int>(j - (width - kLanes))));
}

template <typename G>
GReg<G> load_i32(const int32_t* p) {
  return G::load(reinterpret_cast<const uint8_t*>(p));
}
template <typename G>
void store_i32(int32_t* p, GReg<G> v) {
  G::store(reinterpret_cast<uint8_t*>(p), v);
}

// Sum of in[j .. j + n - 1] for the lanes' columns j.
template <typename G, int kSide>
GReg<G> window_sum(const int32_t* in) {
  GReg<G> sum = load_i32<G>(in);
  for (int k = 1; k < kSide; ++k) sum = G::add32(sum, load_i32<G>(in + k));
  return sum;
}

// One row's quantities at kLanes32 columns starting at x: I and p.
template <typename G>
struct GuidedSamples {
  GReg<G> i, p;
};

template <typename G, bool kLuma>
GuidedSamples<G> load_samples(const GuidedStrip& in, int channel, ptrdiff_t y, ptrdiff_t x) {
  const GReg<G> p = G::channel_u32(in.chroma + y * in.chroma_stride + 2 * x, channel);
  if (!kLuma) return {p, p};
  return {G::load_u8_to_u32(in.guide + y * in.guide_stride + x), p};
}

// Adds row `add` and, unless null, takes away row `drop` from the column sums
// of kLanes32 columns from k (input column x = k - 2r); lanes below `first`
// in `done` are left as they are.
template <typename G, bool kLuma, int kRadius>
void update_column_sums(const GuidedStrip& in, int channel, ptrdiff_t add, const ptrdiff_t* drop,
                        size_t k, GReg<G> done, const GuidedScratchX86& s) {
  const ptrdiff_t x = static_cast<ptrdiff_t>(k) - 2 * kRadius;
  const GuidedSamples<G> a = load_samples<G, kLuma>(in, channel, add, x);
  // Lanes hold bytes, so their products come from one 16-bit multiply-add.
  GReg<G> d[5] = {a.i, a.p, G::mul_small32(a.i, a.i), G::mul_small32(a.i, a.p),
                  G::mul_small32(a.p, a.p)};
  if (drop) {
    const GuidedSamples<G> o = load_samples<G, kLuma>(in, channel, *drop, x);
    d[0] = G::sub32(d[0], o.i);
    d[1] = G::sub32(d[1], o.p);
    d[2] = G::sub32(d[2], G::mul_small32(o.i, o.i));
    d[3] = G::sub32(d[3], G::mul_small32(o.i, o.p));
    d[4] = G::sub32(d[4], G::mul_small32(o.p, o.p));
  }
  // Without a guide I is p: only the sums of p and p^2 (1 and 4) are kept.
  for (int m = 0; m < 5; ++m) {
    if (!kLuma && m != 1 && m != 4) continue;
    const GReg<G> delta = G::andnot(done, d[m]);
    store_i32<G>(s.col[m] + k, G::add32(load_i32<G>(s.col[m] + k), delta));
  }
}

template <typename G, bool kLuma, int kRadius>
void update_column_sums_row(const GuidedStrip& in, int channel, ptrdiff_t add,
                            const ptrdiff_t* drop, const GuidedScratchX86& s) {
  for_each_vector<G>(in.pairs + 4 * kRadius, [&](size_t k, GReg<G> done) {
    update_column_sums<G, kLuma, kRadius>(in, channel, add, drop, k, done, s);
  });
}

// Slope, in units of 2^-A and clamped to 2^(A+1), for a covariance magnitude
// cs and variance vs already shifted to below 2^14, and the unclamped
// quotient. Operands of the division stay below 2^24, so it is exact.
template <typename G>
GReg<G> slope_quotient(GReg<G> cs, GReg<G> vs, GReg<G> eps) {
  const GReg<G> den = G::add32(vs, eps);
  const GReg<G> num =
      G::add32(G::template shift_left32<kGuidedABits>(cs), G::template shift_right32<1>(den));
  return G::divide_u32(num, den);
}

// The fits of kLanes32 stage-one windows at columns j of stage-one row i.
template <typename G, bool kLuma, int kRadius>
void fit_windows(size_t i, size_t j, GReg<G> eps, GReg<G> eps_a, const GuidedScratchX86& s) {
  using W = GuidedWindow<kRadius>;
  const GReg<G> n = G::splat32(W::kSamples);
  const GReg<G> a_max = G::splat32(kGuidedAMax);
  const GReg<G> s_p = window_sum<G, W::kSide>(s.col[1] + j);
  const GReg<G> s_pp = window_sum<G, W::kSide>(s.col[4] + j);
  // N S_x^2 and S_x^2 are below 2^28: the 32-bit differences are exact.
  const GReg<G> var_p = G::sub32(G::mullo32(n, s_pp), G::mul_small32(s_p, s_p));
  const GReg<G> vs_p = G::template shift_right32<W::kShift>(var_p);
  const GReg<G> a_self = G::min32(a_max, slope_quotient<G>(vs_p, vs_p, eps));
  const GReg<G> p_a = G::template shift_left32<kGuidedABits>(s_p);
  const GReg<G> b_self = G::sub32(p_a, G::mul_small32(a_self, s_p));
  const size_t at = i * s.w1 + j;
  if (!kLuma) {
    store_i32<G>(s.fit[1] + at, a_self);
    store_i32<G>(s.fit[2] + at, b_self);
    return;
  }
  const GReg<G> s_i = window_sum<G, W::kSide>(s.col[0] + j);
  const GReg<G> s_ii = window_sum<G, W::kSide>(s.col[2] + j);
  const GReg<G> s_ip = window_sum<G, W::kSide>(s.col[3] + j);
  const GReg<G> var_i = G::sub32(G::mullo32(n, s_ii), G::mul_small32(s_i, s_i));
  const GReg<G> cov = G::sub32(G::mullo32(n, s_ip), G::mul_small32(s_i, s_p));
  const GReg<G> cs = G::template shift_right32<W::kShift>(G::abs32(cov));
  const GReg<G> quotient = slope_quotient<G>(cs, G::template shift_right32<W::kShift>(var_i), eps);
  const GReg<G> magnitude = G::min32(a_max, quotient);
  // Where cov is 0 so is the quotient, so the sign operation's 0 there is right.
  const GReg<G> a_luma = G::sign32(magnitude, cov);
  const GReg<G> b_luma = G::sub32(p_a, G::sign32(G::mul_small32(magnitude, s_i), cov));
  // What the luma leaves unexplained, (Vs_p 2^A - |a| Cs), lies within
  // (-2^24, 2^23) and Es 2^A below 2^30: 32 bits hold the comparison.
  const GReg<G> unexplained =
      G::sub32(G::template shift_left32<kGuidedABits>(vs_p), G::mul_small32(magnitude, cs));
  const GReg<G> self =
      G::bit_or(G::cmpgt32(quotient, a_max), G::cmpgt32(G::add32(unexplained, unexplained), eps_a));
  store_i32<G>(s.fit[0] + at, G::andnot(self, a_luma));
  store_i32<G>(s.fit[1] + at, G::bit_and(self, a_self));
  store_i32<G>(s.fit[2] + at, G::select(self, b_self, b_luma));
}

// Adds fit row `add` and, unless negative, takes away fit row `drop` from the
// column sums of fits.
template <typename G, bool kLuma>
void update_fit_sums(size_t add, ptrdiff_t drop, const GuidedScratchX86& s) {
  for (int q = kLuma ? 0 : 1; q < 3; ++q) {
    const int32_t* added = s.fit[q] + add * s.w1;
    const int32_t* dropped = drop < 0 ? nullptr : s.fit[q] + static_cast<size_t>(drop) * s.w1;
    for_each_vector<G>(s.w1, [&](size_t j, GReg<G> done) {
      GReg<G> delta = load_i32<G>(added + j);
      if (dropped) delta = G::sub32(delta, load_i32<G>(dropped + j));
      delta = G::andnot(done, delta);
      store_i32<G>(s.col_fit[q] + j, G::add32(load_i32<G>(s.col_fit[q] + j), delta));
    });
  }
}

// Output samples at pairs x.. of row y. T = N (sum a_luma luma + sum a_self p)
// + sum B is at most 5 N^2 2^A 255 in magnitude (slopes up to 2^(A+1) on
// bytes, |B| up to 3 2^A 255 N a window), 1.57e9 for r = 3, so T + D / 2 is
// exact in 32 bits; shifted, it stays below 2^22 and its division by N^2 is
// exact in float.
template <typename G, bool kLuma, int kRadius>
void output_samples(const GuidedStrip& in, int channel, size_t y, size_t x, uint8_t* out_row,
                    const GuidedScratchX86& s) {
  using W = GuidedWindow<kRadius>;
  const GuidedSamples<G> v =
      load_samples<G, kLuma>(in, channel, static_cast<ptrdiff_t>(y), static_cast<ptrdiff_t>(x));
  GReg<G> weighted = G::mullo32(window_sum<G, W::kSide>(s.col_fit[1] + x), v.p);
  if (kLuma) {
    weighted = G::add32(weighted, G::mullo32(window_sum<G, W::kSide>(s.col_fit[0] + x), v.i));
  }
  const GReg<G> t = G::add32(G::mullo32(G::splat32(W::kSamples), weighted),
                             window_sum<G, W::kSide>(s.col_fit[2] + x));
  constexpr int32_t kD = W::kSamples * W::kSamples * kGuidedAOne;
  const GReg<G> rounded =
      G::template shift_right_signed32<kGuidedABits>(G::add32(t, G::splat32(kD / 2)));
  const GReg<G> q =
      G::divide_u32(G::max32(rounded, G::zero()), G::splat32(W::kSamples * W::kSamples));
  G::store_channel(out_row + 2 * x, G::min32(q, G::splat32(255)), channel);
}

template <typename G, bool kLuma, int kRadius>
void guided_channel_x86(const GuidedStrip& in, const GuidedParams& params, int channel,
                        uint8_t* dst, ptrdiff_t dst_stride, const GuidedScratchX86& s) {
  constexpr ptrdiff_t kR = kRadius;
  const size_t h1 = in.rows + 2 * kRadius;
  for (int32_t* c : s.col) std::fill(c, c + s.w1 + 2 * kRadius, 0);
  for (ptrdiff_t y = -2 * kR; y < 0; ++y) {
    update_column_sums_row<G, kLuma, kRadius>(in, channel, y, nullptr, s);
  }
  const auto eps_s = static_cast<int32_t>(params.eps_s);
  const GReg<G> eps = G::splat32(eps_s), eps_a = G::splat32(eps_s << kGuidedABits);
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i]: the windows of stage-one row i - r.
    const auto newest = static_cast<ptrdiff_t>(i), oldest = newest - 1 - 2 * kR;
    update_column_sums_row<G, kLuma, kRadius>(in, channel, newest, i == 0 ? nullptr : &oldest, s);
    // A fit depends on its window alone, so an overlapping vector rewrites
    // the same values.
    for_each_vector<G>(
        s.w1, [&](size_t j, GReg<G>) { fit_windows<G, kLuma, kRadius>(i, j, eps, eps_a, s); });
  }
  for (int32_t* c : s.col_fit) std::fill(c, c + s.w1, 0);
  for (size_t k = 0; k < 2 * kRadius; ++k) update_fit_sums<G, kLuma>(k, -1, s);
  for (size_t y = 0; y < in.rows; ++y) {
    update_fit_sums<G, kLuma>(y + 2 * kRadius, static_cast<ptrdiff_t>(y) - 1, s);
    uint8_t* out_row = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for_each_vector<G>(in.pairs, [&](size_t x, GReg<G>) {
      output_samples<G, kLuma, kRadius>(in, channel, y, x, out_row, s);
    });
  }
}

template <typename G, int kRadius>
void guided_strip_radius_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, const GuidedScratchX86& s) {
  for (int channel = 0; channel < 2; ++channel) {
    if (in.guide) {
      guided_channel_x86<G, true, kRadius>(in, params, channel, dst, dst_stride, s);
    } else {
      guided_channel_x86<G, false, kRadius>(in, params, channel, dst, dst_stride, s);
    }
  }
}

// Strips narrower than one vector go to `narrower`, built for an instruction
// set that every CPU running G has.
template <typename G>
void guided_strip_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                      ptrdiff_t dst_stride, uint8_t* scratch, GuidedStripFn narrower) {
  if (in.pairs < static_cast<size_t>(G::kLanes32)) {
    narrower(in, params, dst, dst_stride, scratch);
    return;
  }
  const GuidedScratchX86 s = carve_x86(scratch, in.rows, in.pairs, params.radius);
  switch (params.radius) {
    case 1:
      guided_strip_radius_x86<G, 1>(in, params, dst, dst_stride, s);
      break;
    case 2:
      guided_strip_radius_x86<G, 2>(in, params, dst, dst_stride, s);
      break;
    default:
      guided_strip_radius_x86<G, 3>(in, params, dst, dst_stride, s);
      break;
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_FILTER_X86_H_
