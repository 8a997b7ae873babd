// SSE4.1 guided filter strip: four columns per step; strips of fewer than
// four pairs go to the reference, which is built for the baseline.
#include <cstring>

#include "cpu/sse41_helpers.h"
#include "guided/guided_filter_x86.h"

namespace uvd {
namespace {

// Sse41 plus the 32-bit lane operations of guided_filter_x86.h.
struct GuidedSse41 : Sse41 {
  static constexpr int kLanes32 = 4;

  static Reg splat32(int32_t v) { return _mm_set1_epi32(v); }
  static Reg sub32(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
  static Reg mullo32(Reg a, Reg b) { return _mm_mullo_epi32(a, b); }
  // Product of lanes from 0 to 2^15 - 1, one 16-bit multiply-add.
  static Reg mul_small32(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
  // Bits of b where a is clear.
  static Reg andnot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
  static Reg min32(Reg a, Reg b) { return _mm_min_epi32(a, b); }
  static Reg max32(Reg a, Reg b) { return _mm_max_epi32(a, b); }
  static Reg abs32(Reg v) { return _mm_abs_epi32(v); }
  // v negated where s < 0, 0 where s is 0.
  static Reg sign32(Reg v, Reg s) { return _mm_sign_epi32(v, s); }
  static Reg cmpgt32(Reg a, Reg b) { return _mm_cmpgt_epi32(a, b); }
  template <int kBits>
  static Reg shift_left32(Reg v) {
    return _mm_slli_epi32(v, kBits);
  }
  template <int kBits>
  static Reg shift_right32(Reg v) {
    return _mm_srli_epi32(v, kBits);
  }
  template <int kBits>
  static Reg shift_right_signed32(Reg v) {
    return _mm_srai_epi32(v, kBits);
  }
  // All ones in the lanes below `count`.
  static Reg lanes_below(int count) {
    return _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3));
  }
  static Reg load_u8_to_u32(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof(bytes));
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
  }
  // One channel of four interleaved pairs.
  static Reg channel_u32(const uint8_t* pairs, int channel) {
    const Reg v = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs)));
    return _mm_and_si128(_mm_srl_epi32(v, _mm_cvtsi32_si128(8 * channel)), _mm_set1_epi32(0xFF));
  }
  // Writes lanes 0..255 to one channel of four pairs, keeping the other.
  static void store_channel(uint8_t* pairs, Reg v, int channel) {
    const __m128i shift = _mm_cvtsi32_si128(8 * channel);
    const Reg mine = _mm_sll_epi16(_mm_packus_epi32(v, v), shift);
    const Reg keep = _mm_sll_epi16(_mm_set1_epi16(0xFF), shift);
    auto* at = reinterpret_cast<__m128i*>(pairs);
    const Reg old = _mm_loadl_epi64(at);
    _mm_storel_epi64(at, _mm_or_si128(_mm_andnot_si128(keep, old), mine));
  }
};

}  // namespace

void guided_strip_SSE41(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                        ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_strip_x86<GuidedSse41>(in, params, dst, dst_stride, scratch, guided_strip_C);
}

}  // namespace uvd
