// AVX2 guided filter strip: eight columns per step; strips of fewer than
// eight pairs go to the SSE4.1 strip, which every AVX2 CPU runs.
#include "cpu/avx2_helpers.h"
#include "guided/guided_filter_x86.h"

namespace uvd {
namespace {

// Avx2 plus the 32-bit lane operations of guided_filter_x86.h.
struct GuidedAvx2 : Avx2 {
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

void guided_strip_AVX2(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                       ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_strip_x86<GuidedAvx2>(in, params, dst, dst_stride, scratch, guided_strip_SSE41);
}

}  // namespace uvd
