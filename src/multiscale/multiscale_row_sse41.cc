// SSE4.1 multi-scale row: 8 pairs per run from one 16-byte load, split into
// an even and an odd channel of 8 16-bit lanes; classification in those
// lanes, then the dilated window for every step that some lane uses.
#include <smmintrin.h>

#include "cpu/sse41_helpers.h"
#include "multiscale/multiscale_row.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kChannels = 2;
constexpr int kSteps[] = {1, 2, 4, 6};

struct Channels {
  __m128i ch[kChannels];
};

inline __m128i load_run(const uint8_t* p, ptrdiff_t rowbytes, int dr, int dp) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + dr * rowbytes + kBytesPerPair * dp));
}

inline Channels split(__m128i v) { return {{even_bytes(v), odd_bytes(v)}}; }

// Adds |x - c| to both channels' sums.
inline void add_abs_diff(Channels& sum, __m128i x, __m128i c) {
  const Channels d = split(abs_diff_u8(x, c));
  for (int ch = 0; ch < kChannels; ++ch) sum.ch[ch] = _mm_add_epi16(sum.ch[ch], d.ch[ch]);
}

// Sets `bit` in the lanes of `code` that are flat at distance d.
inline void mark_flat(const uint8_t* p, ptrdiff_t rowbytes, int d, uint16_t multiplier,
                      uint16_t bit, __m128i c, const Channels& t, Channels& code) {
  Channels sad{{_mm_setzero_si128(), _mm_setzero_si128()}};
  add_abs_diff(sad, load_run(p, rowbytes, -d, -d), c);
  add_abs_diff(sad, load_run(p, rowbytes, -d, +d), c);
  add_abs_diff(sad, load_run(p, rowbytes, 0, -d), c);
  add_abs_diff(sad, load_run(p, rowbytes, 0, +d), c);
  add_abs_diff(sad, load_run(p, rowbytes, +d, -d), c);
  add_abs_diff(sad, load_run(p, rowbytes, +d, +d), c);
  const __m128i m = _mm_set1_epi16(static_cast<int16_t>(multiplier));
  for (int ch = 0; ch < kChannels; ++ch) {
    // _mm_mullo_epi16 wraps to 16 bits, as the flatness test requires.
    const __m128i scaled = _mm_mullo_epi16(t.ch[ch], m);
    // Unsigned scaled > sad, as scaled >= sad + 1 (sad is at most 1530).
    const __m128i above = _mm_add_epi16(sad.ch[ch], _mm_set1_epi16(1));
    const __m128i flat = _mm_cmpeq_epi16(_mm_max_epu16(scaled, above), scaled);
    code.ch[ch] =
        _mm_or_si128(code.ch[ch], _mm_and_si128(flat, _mm_set1_epi16(static_cast<int16_t>(bit))));
  }
}

inline Channels classify_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                             __m128i c) {
  Channels activity{{_mm_setzero_si128(), _mm_setzero_si128()}};
  add_abs_diff(activity, load_run(p, rowbytes, -1, 0), c);
  add_abs_diff(activity, load_run(p, rowbytes, 0, -1), c);
  add_abs_diff(activity, load_run(p, rowbytes, 0, +1), c);
  add_abs_diff(activity, load_run(p, rowbytes, +1, 0), c);
  Channels t, code;
  for (int ch = 0; ch < kChannels; ++ch) {
    const __m128i act = _mm_srli_epi16(_mm_add_epi16(activity.ch[ch], _mm_set1_epi16(2)), 2);
    t.ch[ch] = _mm_max_epu16(act, _mm_set1_epi16(1));
    code.ch[ch] = _mm_setzero_si128();
  }
  mark_flat(p, rowbytes, 4, m.m4, 1, c, t, code);
  mark_flat(p, rowbytes, 8, m.m8, 2, c, t, code);
  mark_flat(p, rowbytes, 12, m.m12, 4, c, t, code);

  // The high byte of each lane becomes 0x80, which the shuffle turns to 0.
  const __m128i steps = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(step_table));
  Channels step;
  for (int ch = 0; ch < kChannels; ++ch) {
    step.ch[ch] =
        _mm_shuffle_epi8(steps, _mm_or_si128(code.ch[ch], _mm_set1_epi16(int16_t(0x8000))));
  }
  return step;
}

// Weight and weighted sums of the 3x3 window at spacing s, both channels.
// They fit 16 bits: at most 9 * 17 and 9 * 17 * 255.
inline void window_sums(const uint8_t* p, ptrdiff_t rowbytes, int s, __m128i c,
                        Sse41Table16 weights, Channels& weight_sum, Channels& weighted_sum) {
  for (int ch = 0; ch < kChannels; ++ch) {
    weight_sum.ch[ch] = _mm_setzero_si128();
    weighted_sum.ch[ch] = _mm_setzero_si128();
  }
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      const __m128i x = load_run(p, rowbytes, a * s, b * s);
      const Channels w = split(lookup(weights, abs_diff_u8(x, c)));
      const Channels xs = split(x);
      for (int ch = 0; ch < kChannels; ++ch) {
        weight_sum.ch[ch] = _mm_add_epi16(weight_sum.ch[ch], w.ch[ch]);
        weighted_sum.ch[ch] =
            _mm_add_epi16(weighted_sum.ch[ch], _mm_mullo_epi16(w.ch[ch], xs.ch[ch]));
      }
    }
  }
}

inline void filter_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                       Sse41Table16 weights, uint8_t* dst) {
  const __m128i c = load_run(p, rowbytes, 0, 0);
  const Channels step = classify_run(p, rowbytes, m, c);

  Channels weight_sum{{_mm_setzero_si128(), _mm_setzero_si128()}};
  Channels weighted_sum{{_mm_setzero_si128(), _mm_setzero_si128()}};
  for (int s : kSteps) {
    const __m128i step_s = _mm_set1_epi16(static_cast<int16_t>(s));
    const Channels uses{{_mm_cmpeq_epi16(step.ch[0], step_s), _mm_cmpeq_epi16(step.ch[1], step_s)}};
    const __m128i any = _mm_or_si128(uses.ch[0], uses.ch[1]);
    if (_mm_testz_si128(any, any)) continue;
    Channels ws, vs;
    window_sums(p, rowbytes, s, c, weights, ws, vs);
    for (int ch = 0; ch < kChannels; ++ch) {
      weight_sum.ch[ch] = _mm_blendv_epi8(weight_sum.ch[ch], ws.ch[ch], uses.ch[ch]);
      weighted_sum.ch[ch] = _mm_blendv_epi8(weighted_sum.ch[ch], vs.ch[ch], uses.ch[ch]);
    }
  }

  // Every lane has exactly one step and the centre weighs 17, so no weight
  // sum is 0 and the quotient never falls back to the centre.
  const __m128i even = divide_u16(weighted_sum.ch[0], weight_sum.ch[0]);
  const __m128i odd = divide_u16(weighted_sum.ch[1], weight_sum.ch[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
}

}  // namespace

void multiscale_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                          uint8_t* dst) {
  const Sse41Table16 weights = load_sse41_table16(range_weight16);
  int pair = 0;
  for (; pair + kMultiscaleRunPairs <= pairs; pair += kMultiscaleRunPairs) {
    const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
    filter_run(src + offset, rowbytes, m, weights, dst + offset);
  }
  // The partial run goes to the reference, which is built for the baseline.
  const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
  multiscale_row_C(src + offset, rowbytes, pairs - pair, m, dst + offset);
}

}  // namespace uvd
