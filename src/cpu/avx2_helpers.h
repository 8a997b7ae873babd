// SPDX-License-Identifier: BSD-3-Clause
// AVX2 operations for the x86 kernel templates (multiscale_row_x86.h,
// range_mean_x86.h, range_spatial_x86.h, guided_filter_x86.h). The struct lives in an anonymous
// namespace, so its functions, and every template instantiated with it, stay inside the one file
// that is built with -mavx2. Byte shuffles and packs work within each 128-bit half, so tables are
// repeated in both halves and every widening uses the unpack that the matching pack undoes.
#ifndef UVDENOISE_SRC_CPU_AVX2_HELPERS_H_
#define UVDENOISE_SRC_CPU_AVX2_HELPERS_H_

#include <immintrin.h>

#include <cstdint>

namespace uvd {
namespace {

struct Avx2 {
  using Reg = __m256i;
  static constexpr int kBytes = 32;

  static Reg load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
  static void store(uint8_t* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
  static Reg zero() { return _mm256_setzero_si256(); }
  static Reg splat16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

  static Reg abs_diff_u8(Reg a, Reg b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
  }
  static Reg splat8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static Reg adds_u8(Reg a, Reg b) { return _mm256_adds_epu8(a, b); }
  static Reg sub8(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
  static Reg add8(Reg a, Reg b) { return _mm256_add_epi8(a, b); }
  static Reg add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
  static Reg sub16(Reg a, Reg b) { return _mm256_sub_epi16(a, b); }
  static Reg subs_u16(Reg a, Reg b) { return _mm256_subs_epu16(a, b); }
  static Reg add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
  // Wraps to 16 bits.
  static Reg mullo16(Reg a, Reg b) { return _mm256_mullo_epi16(a, b); }
  // High 16 bits of the unsigned 32-bit product.
  static Reg mulhi_u16(Reg a, Reg b) { return _mm256_mulhi_epu16(a, b); }
  static Reg max_u16(Reg a, Reg b) { return _mm256_max_epu16(a, b); }
  static Reg cmpeq8(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
  static Reg cmpeq16(Reg a, Reg b) { return _mm256_cmpeq_epi16(a, b); }
  static Reg bit_and(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg bit_or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  template <int kBits>
  static Reg shift_right16(Reg v) {
    return _mm256_srli_epi16(v, kBits);
  }
  template <int kBits>
  static Reg shift_left16(Reg v) {
    return _mm256_slli_epi16(v, kBits);
  }
  // Lanes of b where mask is all ones, of a elsewhere.
  static Reg select(Reg mask, Reg b, Reg a) { return _mm256_blendv_epi8(a, b, mask); }
  static bool none_set(Reg mask) { return _mm256_testz_si256(mask, mask) != 0; }

  // Widening to the next lane size by the unpacks that the packs undo.
  static Reg widen_lo8(Reg v) { return _mm256_unpacklo_epi8(v, zero()); }
  static Reg widen_hi8(Reg v) { return _mm256_unpackhi_epi8(v, zero()); }
  // Bytes of a and b alternating, from the low or the high half (of each
  // 128-bit lane), so 16-bit lane i holds a[i], b[i] of widen_lo8/widen_hi8's lane i.
  static Reg interleave_lo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
  static Reg interleave_hi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
  // Per 16-bit lane: unsigned bytes of a times signed bytes of b, the two
  // products added, saturating to int16.
  static Reg madd_u8_s8(Reg a, Reg b) { return _mm256_maddubs_epi16(a, b); }
  static Reg widen_lo16(Reg v) { return _mm256_unpacklo_epi16(v, zero()); }
  static Reg widen_hi16(Reg v) { return _mm256_unpackhi_epi16(v, zero()); }
  // 32-bit lanes from low and high 16-bit halves, in the order of widen_lo16
  // and widen_hi16.
  static Reg join_lo16(Reg low, Reg high) { return _mm256_unpacklo_epi16(low, high); }
  static Reg join_hi16(Reg low, Reg high) { return _mm256_unpackhi_epi16(low, high); }
  static Reg pack_u32_to_u16(Reg lo, Reg hi) { return _mm256_packus_epi32(lo, hi); }
  static Reg pack_u16_to_u8(Reg lo, Reg hi) { return _mm256_packus_epi16(lo, hi); }

  // Byte tables, repeated in both halves; an index past the end gives 0.
  struct Table16 {
    Reg lo;
  };
  struct Table32 {
    Reg lo, hi;
  };
  static Reg load_table8(const uint8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)));
  }
  static Reg broadcast16(const uint8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
  }
  static Table16 load_table16(const uint8_t* t) { return {broadcast16(t)}; }
  static Table32 load_table32(const uint8_t* t) { return {broadcast16(t), broadcast16(t + 16)}; }
  static Reg shuffle(Reg table, Reg index) { return _mm256_shuffle_epi8(table, index); }

  // Truncating quotient per 32-bit lane, exact for v below 2^24 and w >= 1:
  // both convert exactly, the division is correctly rounded, and a quotient
  // of a mean of bytes is never within rounding of the next integer.
  static Reg divide_u32(Reg v, Reg w) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(v), _mm256_cvtepi32_ps(w)));
  }

  // 32-bit lanes (the guided filter).
  static constexpr int kLanes32 = 8;

  static Reg splat32(int32_t v) { return _mm256_set1_epi32(v); }
  static Reg sub32(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
  static Reg mullo32(Reg a, Reg b) { return _mm256_mullo_epi32(a, b); }
  // Product of lanes from 0 to 2^15 - 1, one 16-bit multiply-add.
  static Reg mul_small32(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
  // Bits of b where a is clear.
  static Reg andnot(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
  static Reg min32(Reg a, Reg b) { return _mm256_min_epi32(a, b); }
  static Reg max32(Reg a, Reg b) { return _mm256_max_epi32(a, b); }
  static Reg abs32(Reg v) { return _mm256_abs_epi32(v); }
  // v negated where s < 0, 0 where s is 0.
  static Reg sign32(Reg v, Reg s) { return _mm256_sign_epi32(v, s); }
  static Reg cmpgt32(Reg a, Reg b) { return _mm256_cmpgt_epi32(a, b); }
  template <int kBits>
  static Reg shift_left32(Reg v) {
    return _mm256_slli_epi32(v, kBits);
  }
  template <int kBits>
  static Reg shift_right32(Reg v) {
    return _mm256_srli_epi32(v, kBits);
  }
  template <int kBits>
  static Reg shift_right_signed32(Reg v) {
    return _mm256_srai_epi32(v, kBits);
  }
  // All ones in the lanes below `count`.
  static Reg lanes_below(int count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static Reg load_u8_to_u32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  // One channel of eight interleaved pairs.
  static Reg channel_u32(const uint8_t* pairs, int channel) {
    const Reg v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)));
    return _mm256_and_si256(_mm256_srl_epi32(v, _mm_cvtsi32_si128(8 * channel)),
                            _mm256_set1_epi32(0xFF));
  }
  // Writes lanes 0..255 to one channel of eight pairs, keeping the other.
  // The pack works within 128-bit halves; the permute joins their low words.
  static void store_channel(uint8_t* pairs, Reg v, int channel) {
    const __m128i shift = _mm_cvtsi32_si128(8 * channel);
    const __m128i words = _mm256_castsi256_si128(
        _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128i mine = _mm_sll_epi16(words, shift);
    const __m128i keep = _mm_sll_epi16(_mm_set1_epi16(0xFF), shift);
    auto* at = reinterpret_cast<__m128i*>(pairs);
    const __m128i old = _mm_loadu_si128(at);
    _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(keep, old), mine));
  }
};

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_AVX2_HELPERS_H_
