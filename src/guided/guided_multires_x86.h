// SPDX-License-Identifier: BSD-3-Clause
// The x86 multi-resolution guided filter strip, written once for SSE4.1 and
// AVX2: the stages of guided_multires_strip_C on the same planes, each
// vectorised across G::kLanes32 coarse columns (or blocks of output pairs)
// in 32-bit lanes, giving the same integers. G is an instruction set's
// helpers (Sse41, Avx2). Include only from a file built for G's instruction set;
// everything here has internal linkage.
//
// The stages that fill planes run whole vectors and may write up to one
// vector past a plane row's width, into the slack every row keeps
// (kMultiresPlaneSlack); lanes past the width hold values no stage reads
// back into a kept lane. The stages that read the strip or write dst end
// each row with a vector that overlaps the one before, so nothing outside
// the strip is read or written; the odd output pair a vector pair cannot
// reach is done by the per-sample code of the reference.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_X86_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_X86_H_

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "cpu/unroll.h"
#include "guided/guided_multires.h"
#include "guided/guided_multires_stages.h"

namespace uvd {
namespace {

template <typename G>
using MReg = typename G::Reg;

template <typename G>
__attribute__((always_inline)) inline MReg<G> load32(const int32_t* p) {
  return G::load(reinterpret_cast<const uint8_t*>(p));
}
template <typename G>
__attribute__((always_inline)) inline void store32(int32_t* p, MReg<G> v) {
  G::store(reinterpret_cast<uint8_t*>(p), v);
}

template <int kRadius>
struct MultiresWindow {
  static constexpr int kSide = 2 * kRadius + 1;
  static constexpr int kSamples = kSide * kSide;
  static constexpr int kShift = multires_variance_shift(kSamples);
};

// Strips narrower than this many pairs go to the reference: every row then
// holds at least two vectors of output pairs.
template <typename G>
constexpr size_t multires_x86_min_pairs() {
  return 2 * static_cast<size_t>(G::kLanes32);
}

// 3 v without a multiply.
template <typename G>
__attribute__((always_inline)) inline MReg<G> times3(MReg<G> v) {
  return G::add32(G::template shift_left32<1>(v), v);
}

// kFactor v for a small constant factor: shifts and adds where it has at
// most two bits set.
template <typename G, int32_t kFactor>
__attribute__((always_inline)) inline MReg<G> times(MReg<G> v) {
  constexpr int32_t kLow = kFactor & -kFactor, kHigh = kFactor - kLow;
  static_assert(kFactor > 0, "a positive factor");
  if constexpr (kHigh == 0) {
    return G::template shift_left32<__builtin_ctz(kLow)>(v);
  } else if constexpr ((kHigh & (kHigh - 1)) == 0) {
    return G::add32(G::template shift_left32<__builtin_ctz(kHigh)>(v),
                    G::template shift_left32<__builtin_ctz(kLow)>(v));
  } else {
    return G::mullo32(G::splat32(kFactor), v);
  }
}

// --- Stage 1: block sums -----------------------------------------------------

// The sum of channel kChannel over the two pairs of each block in 32-bit
// lanes holding a block's four bytes (u0 v0 u1 v1).
template <typename G, int kChannel>
__attribute__((always_inline)) inline MReg<G> block_pair_sum(MReg<G> w) {
  const MReg<G> mask = G::splat32(0xFF);
  return G::add32(G::bit_and(G::template shift_right32<8 * kChannel>(w), mask),
                  G::bit_and(G::template shift_right32<16 + 8 * kChannel>(w), mask));
}

// The guide's sums are the same for both channels: kGuideSums false leaves
// the coarse guide plane as the other channel's sums wrote it.
template <typename G, int kChannel, bool kGuideSums>
void coarse_sums_x86(const MultiresChannel& v, const MultiresGeometry& geometry,
                     const MultiresPlanes& shared_planes) {
  // Copies the vector stores cannot alias, so nothing is reloaded per step.
  const MultiresGeometry g = geometry;
  const MultiresPlanes planes = shared_planes;
  constexpr size_t kLanes = G::kLanes32;
  const ptrdiff_t first_block = -1 - 2 * g.radius;
  const size_t width = g.coarse_cols;
  for (size_t k = 0; k < g.coarse_rows; ++k) {
    const ptrdiff_t y = 2 * (first_block + static_cast<ptrdiff_t>(k)) - g.row_phase;
    const uint8_t* c0 = v.chroma + y * v.chroma_stride + 4 * first_block;
    const uint8_t* c1 = c0 + v.chroma_stride;
    const uint8_t* g0 =
        kGuideSums && v.guide ? v.guide + y * v.guide_stride + 2 * first_block : nullptr;
    const uint8_t* g1 = g0 ? g0 + v.guide_stride : nullptr;
    int32_t* out_p = planes.coarse_p + k * g.coarse_stride;
    int32_t* out_i = planes.coarse_guide + k * g.coarse_stride;
    auto step = [&](size_t j) {
      const MReg<G> p = G::add32(block_pair_sum<G, kChannel>(G::load(c0 + 4 * j)),
                                 block_pair_sum<G, kChannel>(G::load(c1 + 4 * j)));
      store32<G>(out_p + j, p);
      if (g0 != nullptr) {
        const MReg<G> i0 = G::add32(G::channel_u32(g0 + 2 * j, 0), G::channel_u32(g0 + 2 * j, 1));
        const MReg<G> i1 = G::add32(G::channel_u32(g1 + 2 * j, 0), G::channel_u32(g1 + 2 * j, 1));
        store32<G>(out_i + j, G::add32(i0, i1));
      }
    };
    size_t j = 0;
    for (; j + kLanes <= width; j += kLanes) step(j);
    if (j < width) step(width - kLanes);
  }
}

// --- Stage 2: fits -------------------------------------------------------------

// out[j] = sum of in[j .. j + kSide - 1] over kLanes columns from j.
template <typename G, int kSide>
__attribute__((always_inline)) inline MReg<G> window_sum(const int32_t* in) {
  MReg<G> sum = load32<G>(in);
  UVD_UNROLL_SMALL
  for (int k = 1; k < kSide; ++k) sum = G::add32(sum, load32<G>(in + k));
  return sum;
}

// A table entry per lane; the index is held within the table.
template <typename G>
__attribute__((always_inline)) inline MReg<G> lookup_eps(const uint32_t* table, MReg<G> index) {
  const MReg<G> held = G::min32(G::max32(index, G::zero()), G::splat32(kMultiresLumaLevels - 1));
  if constexpr (G::kLanes32 == 8) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), held, 4);
  } else {
    alignas(16) int32_t at[G::kLanes32];
    store32<G>(at, held);
    return _mm_setr_epi32(static_cast<int32_t>(table[at[0]]), static_cast<int32_t>(table[at[1]]),
                          static_cast<int32_t>(table[at[2]]), static_cast<int32_t>(table[at[3]]));
  }
}

// The slope (Cs 2^A + den / 2) / den, den = Vs + eps, and the fit's B for
// cs = |C| >> t and the window's sums; all below 2^24, so exact in floats.
template <typename G>
__attribute__((always_inline)) inline MReg<G> quotient(MReg<G> cs, MReg<G> den) {
  const MReg<G> num =
      G::add32(G::template shift_left32<kMultiresABits>(cs), G::template shift_right32<1>(den));
  return G::divide_u32(num, den);
}

// multires_scaled_eps per lane, for factors of at most 256.
template <typename G>
__attribute__((always_inline)) inline MReg<G> scaled_eps(MReg<G> eps, MReg<G> factor) {
  const MReg<G> e =
      G::template shift_right32<8>(G::add32(G::mullo32(eps, factor), G::splat32(128)));
  return G::max32(e, G::splat32(static_cast<int32_t>(kMultiresMinEps)));
}

template <typename G, int kRadius, bool kLuma>
void fits_x86(const MultiresGeometry& geometry, const MultiresParams& params,
              const MultiresPlanes& shared_planes, size_t first_block_row) {
  // Copies the vector stores cannot alias, so nothing is reloaded per step.
  const MultiresGeometry g = geometry;
  const MultiresPlanes planes = shared_planes;
  using W = MultiresWindow<kRadius>;
  constexpr size_t kLanes = G::kLanes32;
  int32_t* const* t = planes.rows;
  const MReg<G> a_max = G::splat32(kMultiresAMax);
  const MReg<G> index_mul = G::splat32(multires_luma_index_multiplier(W::kSamples));
  const MReg<G> eps_without = G::splat32(static_cast<int32_t>(params.eps_without_luma));
  const MReg<G> eps_uniform = G::splat32(static_cast<int32_t>(params.eps_by_luma[0]));
  for (size_t kf = 0; kf < g.fit_rows; ++kf) {
    const int32_t* i_rows = planes.coarse_guide + kf * g.coarse_stride;
    const int32_t* p_rows = planes.coarse_p + kf * g.coarse_stride;
    // Column sums over the window's rows: t[0..4] = I, p, I^2, I p, p^2,
    // in full for the first row of fits, then running: the row that enters
    // the window added, the row that leaves it taken away.
    for (size_t j = 0; j < g.coarse_cols; j += kLanes) {
      MReg<G> sum[5];
      // Adds (or takes away) coarse row `k` of the window's rows.
      auto add_row = [&](size_t k, bool take_away) {
        const size_t at = k * g.coarse_stride + j;
        const MReg<G> p = load32<G>(p_rows + at);
        auto add = [&](int m, MReg<G> v) {
          sum[m] = take_away ? G::sub32(sum[m], v) : G::add32(sum[m], v);
        };
        add(1, p);
        add(4, G::mul_small32(p, p));
        if (kLuma) {
          const MReg<G> i = load32<G>(i_rows + at);
          add(0, i);
          add(2, G::mul_small32(i, i));
          add(3, G::mul_small32(i, p));
        }
      };
      if (kf == 0) {
        for (MReg<G>& m : sum) m = G::zero();
        UVD_UNROLL_SMALL
        for (int k = 0; k < W::kSide; ++k) add_row(static_cast<size_t>(k), false);
      } else {
        for (int m = 0; m < 5; ++m)
          sum[m] = kLuma || m == 1 || m == 4 ? load32<G>(t[m] + j) : G::zero();
        add_row(W::kSide - 1, false);
        // The row before the window: one coarse row above i_rows / p_rows.
        const size_t at = j;
        const MReg<G> p = load32<G>(p_rows - g.coarse_stride + at);
        sum[1] = G::sub32(sum[1], p);
        sum[4] = G::sub32(sum[4], G::mul_small32(p, p));
        if (kLuma) {
          const MReg<G> i = load32<G>(i_rows - g.coarse_stride + at);
          sum[0] = G::sub32(sum[0], i);
          sum[2] = G::sub32(sum[2], G::mul_small32(i, i));
          sum[3] = G::sub32(sum[3], G::mul_small32(i, p));
        }
      }
      store32<G>(t[1] + j, sum[1]);
      store32<G>(t[4] + j, sum[4]);
      if (kLuma) {
        store32<G>(t[0] + j, sum[0]);
        store32<G>(t[2] + j, sum[2]);
        store32<G>(t[3] + j, sum[3]);
      }
    }
    int32_t* a_luma = planes.fit[0] + kf * g.fit_stride;
    int32_t* a_self = planes.fit[1] + kf * g.fit_stride;
    int32_t* b_out = planes.fit[2] + kf * g.fit_stride;
    const bool scaled = params.eps_scale.scale != nullptr;
    if (scaled) multires_eps_factor_row(g, params.eps_scale, first_block_row, kf, t[7]);
    for (size_t j = 0; j < g.fit_cols; j += kLanes) {
      const MReg<G> sp = window_sum<G, W::kSide>(t[1] + j);
      const MReg<G> spp = window_sum<G, W::kSide>(t[4] + j);
      const MReg<G> var_p = G::sub32(times<G, W::kSamples>(spp), G::mul_small32(sp, sp));
      const MReg<G> vp = G::template shift_right32<W::kShift>(var_p);
      MReg<G> eps_self = scaled ? scaled_eps<G>(eps_without, load32<G>(t[7] + j)) : eps_without;
      MReg<G> luma_mask = G::zero(), a_l = G::zero(), b_l = G::zero();
      if (kLuma) {
        const MReg<G> si = window_sum<G, W::kSide>(t[0] + j);
        const MReg<G> sii = window_sum<G, W::kSide>(t[2] + j);
        const MReg<G> sip = window_sum<G, W::kSide>(t[3] + j);
        MReg<G> eps =
            params.uniform_eps
                ? eps_uniform
                : lookup_eps<G>(params.eps_by_luma,
                                G::template shift_right32<16>(G::mul_small32(si, index_mul)));
        if (scaled) eps = scaled_eps<G>(eps, load32<G>(t[7] + j));
        eps_self = G::max32(G::template shift_right32<kMultiresSelfEpsShift>(
                                G::add32(eps, G::splat32(1 << (kMultiresSelfEpsShift - 1)))),
                            G::splat32(1));
        const MReg<G> var_i = G::sub32(times<G, W::kSamples>(sii), G::mul_small32(si, si));
        const MReg<G> cov = G::sub32(times<G, W::kSamples>(sip), G::mul_small32(si, sp));
        const MReg<G> vs = G::template shift_right32<W::kShift>(var_i);
        const MReg<G> cs = G::template shift_right32<W::kShift>(G::abs32(cov));
        const MReg<G> q = quotient<G>(cs, G::add32(vs, eps));
        const MReg<G> clamped = G::cmpgt32(q, a_max);
        const MReg<G> a_abs = G::min32(q, a_max);
        a_l = G::sign32(a_abs, cov);
        b_l = G::sub32(G::template shift_left32<kMultiresABits>(sp), G::mul_small32(a_l, si));
        const MReg<G> unexplained =
            G::sub32(G::template shift_left32<kMultiresABits>(vp), G::mul_small32(a_abs, cs));
        const MReg<G> too_much = G::cmpgt32(times<G, kMultiresUnexplainedPerEps>(unexplained),
                                            G::template shift_left32<kMultiresABits>(eps));
        luma_mask = G::andnot(G::bit_or(clamped, too_much), G::splat32(-1));
      }
      const MReg<G> a_s = G::min32(quotient<G>(vp, G::add32(vp, eps_self)), a_max);
      const MReg<G> b_s =
          G::sub32(G::template shift_left32<kMultiresABits>(sp), G::mul_small32(a_s, sp));
      store32<G>(a_luma + j, G::bit_and(luma_mask, a_l));
      store32<G>(a_self + j, G::andnot(luma_mask, a_s));
      store32<G>(b_out + j, G::select(luma_mask, b_l, b_s));
    }
  }
}

// multires_normalise_b per lane: the 64-bit products of the even lanes and
// of the odd ones, rounded, and their high halves put back in place.
template <typename G>
__attribute__((always_inline)) inline MReg<G> normalise_b(MReg<G> sum, int64_t multiplier) {
  const auto m = static_cast<int32_t>(multiplier);  // below 2^28
  if constexpr (G::kLanes32 == 8) {
    const __m256i mul = _mm256_set1_epi32(m), half = _mm256_set1_epi64x(int64_t{1} << 31);
    const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(sum, mul), half);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(sum, 32), mul), half);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  } else {
    const __m128i mul = _mm_set1_epi32(m), half = _mm_set1_epi64x(int64_t{1} << 31);
    const __m128i even = _mm_add_epi64(_mm_mul_epi32(sum, mul), half);
    const __m128i odd = _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(sum, 32), mul), half);
    return _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
  }
}

// --- Stage 3: coefficients -------------------------------------------------

template <typename G, int kRadius>
void coefficients_x86(const MultiresGeometry& geometry, const MultiresPlanes& shared_planes) {
  // Copies the vector stores cannot alias, so nothing is reloaded per step.
  const MultiresGeometry g = geometry;
  const MultiresPlanes planes = shared_planes;
  using W = MultiresWindow<kRadius>;
  constexpr size_t kLanes = G::kLanes32;
  const MReg<G> a_mul = G::splat32(multires_a_multiplier(W::kSamples));
  const MReg<G> half = G::splat32(1 << 15);
  const int64_t b_mul = multires_b_multiplier(W::kSamples);
  int32_t* const* t = planes.rows;
  for (size_t k = 0; k < g.coef_rows; ++k) {
    for (int q = 0; q < 3; ++q) {
      // In full for the first row, then running: the fit row that enters
      // the window added, the one that leaves it taken away.
      const int32_t* rows = planes.fit[q] + k * g.fit_stride;
      const size_t last = static_cast<size_t>(W::kSide - 1) * g.fit_stride;
      for (size_t j = 0; j < g.fit_cols; j += kLanes) {
        MReg<G> sum;
        if (k == 0) {
          sum = load32<G>(rows + j);
          UVD_UNROLL_SMALL
          for (int r = 1; r < W::kSide; ++r) {
            sum = G::add32(sum, load32<G>(rows + static_cast<size_t>(r) * g.fit_stride + j));
          }
        } else {
          sum = G::add32(load32<G>(t[q] + j), load32<G>(rows + last + j));
          sum = G::sub32(sum, load32<G>(rows - g.fit_stride + j));
        }
        store32<G>(t[q] + j, sum);
      }
    }
    int32_t* ca_luma = planes.coef[0] + k * g.coef_stride;
    int32_t* ca_self = planes.coef[1] + k * g.coef_stride;
    int32_t* cb = planes.coef[2] + k * g.coef_stride;
    for (size_t j = 0; j < g.coef_cols; j += kLanes) {
      const MReg<G> sl = window_sum<G, W::kSide>(t[0] + j);
      const MReg<G> ss = window_sum<G, W::kSide>(t[1] + j);
      store32<G>(ca_luma + j,
                 G::template shift_right_signed32<16>(G::add32(G::mullo32(sl, a_mul), half)));
      store32<G>(ca_self + j,
                 G::template shift_right_signed32<16>(G::add32(G::mullo32(ss, a_mul), half)));
      store32<G>(cb + j, normalise_b<G>(window_sum<G, W::kSide>(t[2] + j), b_mul));
    }
  }
}

// --- Stage 4: output -------------------------------------------------------

// The byte of channel kChannel of the even (kOdd false) or odd pair of
// each block, from 32-bit lanes holding a block's four bytes (u0 v0 u1 v1).
template <typename G, int kChannel, bool kOdd>
__attribute__((always_inline)) inline MReg<G> block_channel(MReg<G> w) {
  constexpr int kShift = 8 * kChannel + (kOdd ? 16 : 0);
  return G::bit_and(G::template shift_right32<kShift>(w), G::splat32(0xFF));
}

// The blocks' output bytes from the rounded, shifted sums of U and V for
// their even pairs (ue, ve) and odd pairs (uo, vo), each held within 0..255
// and put in place (u0 v0 u1 v1 in each block's 32-bit lane). The signed
// pack to 16 bits saturates within the int16 range, keeping a value's sign
// and its order against 0 and 255, so the unsigned pack to bytes then holds
// it within 0..255 as a clamp would. The packs work within 128-bit halves,
// so each half keeps its own blocks and one in-half shuffle puts their four
// bytes together.
template <typename G>
__attribute__((always_inline)) inline MReg<G> block_bytes(MReg<G> ue, MReg<G> ve, MReg<G> uo,
                                                          MReg<G> vo) {
  if constexpr (G::kLanes32 == 8) {
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(ue, ve), _mm256_packs_epi32(uo, vo));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(bytes, order);
  } else {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ue, ve), _mm_packs_epi32(uo, vo));
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm_shuffle_epi8(bytes, order);
  }
}

// Both channels' output: the coefficients of U in `u`, of V in `v`.
template <typename G, bool kLuma>
void output_x86(const MultiresChannel& channel, const MultiresGeometry& geometry, size_t rows,
                size_t pairs, const MultiresPlanes& u, const MultiresPlanes& v, uint8_t* dst,
                ptrdiff_t dst_stride) {
  // Copies the vector stores cannot alias, so nothing is reloaded per step.
  const MultiresGeometry g = geometry;
  const MultiresPlanes planes[2] = {u, v};
  constexpr size_t kLanes = G::kLanes32;
  constexpr int32_t kRounding = 1 << (kMultiresOutBits - 1);
  const MReg<G> rounding = G::splat32(kRounding);
  // The three coefficients of each channel between two block rows.
  int32_t* column[2][3];
  for (int c = 0; c < 2; ++c) {
    for (int q = 0; q < 3; ++q) column[c][q] = planes[0].rows[3 * c + q];
  }
  for (size_t y = 0; y < rows; ++y) {
    const size_t in_block = y + static_cast<size_t>(g.row_phase);
    const size_t near_row = in_block / 2 + 1;
    const size_t far_row = in_block % 2 ? near_row + 1 : near_row - 1;
    for (int c = 0; c < 2; ++c) {
      for (int q = kLuma ? 0 : 1; q < 3; ++q) {
        const int32_t* near = planes[c].coef[q] + near_row * g.coef_stride;
        const int32_t* far = planes[c].coef[q] + far_row * g.coef_stride;
        int32_t* to = column[c][q];
        for (size_t j = 0; j < g.coef_cols; j += kLanes) {
          store32<G>(to + j, G::add32(times3<G>(load32<G>(near + j)), load32<G>(far + j)));
        }
      }
    }
    const auto yy = static_cast<ptrdiff_t>(y);
    const uint8_t* chroma = channel.chroma + yy * channel.chroma_stride;
    const uint8_t* guide = kLuma ? channel.guide + yy * channel.guide_stride : nullptr;
    uint8_t* out = dst + yy * dst_stride;
    // 2 kLanes pairs from x (even), in block order: lane k of every
    // vector is block m = x / 2 + k, whose even pair takes coefficient
    // columns m + 1 (near) and m (far), its odd pair m + 1 and m + 2. The
    // strip's bytes of a block fill one 32-bit lane, so the pairs are read
    // and written whole, with no shuffles across lanes.
    auto step = [&](size_t x) {
      const MReg<G> block = G::load(chroma + 2 * x);
      MReg<G> luma[2] = {G::zero(), G::zero()};
      if (kLuma) {
        luma[0] = G::channel_u32(guide + x, 0);
        luma[1] = G::channel_u32(guide + x, 1);
      }
      MReg<G> shifted[2][2];  // [channel][odd]
      auto channel_sums = [&](auto channel_tag) {
        constexpr int kChannel = decltype(channel_tag)::value;
        MReg<G> value[3][2];
        for (int q = kLuma ? 0 : 1; q < 3; ++q) {
          const int32_t* at = column[kChannel][q] + x / 2;
          const MReg<G> near = times3<G>(load32<G>(at + 1));
          value[q][0] = G::add32(near, load32<G>(at));
          value[q][1] = G::add32(near, load32<G>(at + 2));
        }
        auto rounded = [&](int odd, MReg<G> p) {
          MReg<G> sum = G::add32(G::mullo32(value[1][odd], p), value[2][odd]);
          if (kLuma) sum = G::add32(sum, G::mullo32(value[0][odd], luma[odd]));
          return G::template shift_right_signed32<kMultiresOutBits>(G::add32(sum, rounding));
        };
        shifted[kChannel][0] = rounded(0, block_channel<G, kChannel, false>(block));
        shifted[kChannel][1] = rounded(1, block_channel<G, kChannel, true>(block));
      };
      channel_sums(std::integral_constant<int, 0>{});
      channel_sums(std::integral_constant<int, 1>{});
      G::store(out + 2 * x,
               block_bytes<G>(shifted[0][0], shifted[1][0], shifted[0][1], shifted[1][1]));
    };
    size_t x = 0;
    for (; x + 2 * kLanes <= pairs; x += 2 * kLanes) step(x);
    if (x < pairs) {
      const size_t last = (pairs - 2 * kLanes) & ~size_t{1};
      step(last);
      if (last + 2 * kLanes < pairs) {
        for (int c = 0; c < 2; ++c) {
          const MultiresChannel one{channel.chroma, channel.chroma_stride, channel.guide,
                                    channel.guide_stride, c};
          multires_output_sample(one, g, planes[c], y, pairs - 1, dst, dst_stride);
        }
      }
    }
  }
}

// --- The strip -------------------------------------------------------------------

// Stages 1 to 3 of one channel, into the coefficient planes of `planes`.
template <typename G, int kRadius, int kChannel>
void coefficients_of_channel_x86(const MultiresChannel& v, const MultiresGeometry& g,
                                 const MultiresParams& params, const MultiresPlanes& planes,
                                 size_t first_block_row) {
  // U comes first and leaves its guide sums in place for V.
  coarse_sums_x86<G, kChannel, kChannel == 0>(v, g, planes);
  if (v.guide != nullptr) {
    fits_x86<G, kRadius, true>(g, params, planes, first_block_row);
  } else {
    fits_x86<G, kRadius, false>(g, params, planes, first_block_row);
  }
  coefficients_x86<G, kRadius>(g, planes);
}

template <typename G, int kRadius>
void strip_x86(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
               ptrdiff_t dst_stride, uint8_t* scratch) {
  const MultiresGeometry g = multires_geometry(in.rows, in.pairs, kRadius, in.odd_first_row);
  const MultiresPlanes u_planes = carve_multires_planes(scratch, in.rows, in.pairs);
  MultiresPlanes v_planes = u_planes;
  std::copy(std::begin(u_planes.second_coef), std::end(u_planes.second_coef), v_planes.coef);
  const MultiresChannel u{in.chroma, in.chroma_stride, in.guide, in.guide_stride, 0};
  const MultiresChannel v{in.chroma, in.chroma_stride, in.guide, in.guide_stride, 1};
  coefficients_of_channel_x86<G, kRadius, 0>(u, g, params, u_planes, in.first_block_row);
  coefficients_of_channel_x86<G, kRadius, 1>(v, g, params, v_planes, in.first_block_row);
  if (in.guide != nullptr) {
    output_x86<G, true>(u, g, in.rows, in.pairs, u_planes, v_planes, dst, dst_stride);
  } else {
    output_x86<G, false>(u, g, in.rows, in.pairs, u_planes, v_planes, dst, dst_stride);
  }
}

template <typename G>
void guided_multires_strip_x86(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                               ptrdiff_t dst_stride, uint8_t* scratch) {
  if (in.pairs < multires_x86_min_pairs<G>()) {
    guided_multires_strip_C(in, params, dst, dst_stride, scratch);
  } else if (params.radius == 1) {
    strip_x86<G, 1>(in, params, dst, dst_stride, scratch);
  } else {
    strip_x86<G, 2>(in, params, dst, dst_stride, scratch);
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_X86_H_
