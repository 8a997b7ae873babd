// AVX2 multi-scale row: 16 pairs per run from one 32-byte load, split into
// an even and an odd channel of 16 16-bit lanes; classification in those
// lanes, then the dilated window for every step that some lane uses.
#include <immintrin.h>

#include "cpu/avx2_helpers.h"
#include "multiscale/multiscale_row.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kChannels = 2;
constexpr int kSteps[] = {1, 2, 4, 6};
constexpr int kRunPairs = 16;

struct Channels {
  __m256i ch[kChannels];
};

inline __m256i load_run(const uint8_t* p, ptrdiff_t rowbytes, int dr, int dp) {
  return _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(p + dr * rowbytes + kBytesPerPair * dp));
}

inline Channels split(__m256i v) { return {{even_bytes(v), odd_bytes(v)}}; }

inline Channels zero_channels() { return {{_mm256_setzero_si256(), _mm256_setzero_si256()}}; }

// Adds |x - c| to both channels' sums.
inline void add_abs_diff(Channels& sum, __m256i x, __m256i c) {
  const Channels d = split(abs_diff_u8(x, c));
  for (int ch = 0; ch < kChannels; ++ch) sum.ch[ch] = _mm256_add_epi16(sum.ch[ch], d.ch[ch]);
}

// Sets `bit` in the lanes of `code` that are flat at distance d.
inline void mark_flat(const uint8_t* p, ptrdiff_t rowbytes, int d, uint16_t multiplier,
                      uint16_t bit, __m256i c, const Channels& t, Channels& code) {
  Channels sad = zero_channels();
  add_abs_diff(sad, load_run(p, rowbytes, -d, -d), c);
  add_abs_diff(sad, load_run(p, rowbytes, -d, +d), c);
  add_abs_diff(sad, load_run(p, rowbytes, 0, -d), c);
  add_abs_diff(sad, load_run(p, rowbytes, 0, +d), c);
  add_abs_diff(sad, load_run(p, rowbytes, +d, -d), c);
  add_abs_diff(sad, load_run(p, rowbytes, +d, +d), c);
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(multiplier));
  for (int ch = 0; ch < kChannels; ++ch) {
    // _mm256_mullo_epi16 wraps to 16 bits, as the flatness test requires.
    const __m256i scaled = _mm256_mullo_epi16(t.ch[ch], m);
    // Unsigned scaled > sad, as scaled >= sad + 1 (sad is at most 1530).
    const __m256i above = _mm256_add_epi16(sad.ch[ch], _mm256_set1_epi16(1));
    const __m256i flat = _mm256_cmpeq_epi16(_mm256_max_epu16(scaled, above), scaled);
    code.ch[ch] = _mm256_or_si256(
        code.ch[ch], _mm256_and_si256(flat, _mm256_set1_epi16(static_cast<int16_t>(bit))));
  }
}

inline Channels classify_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                             __m256i c) {
  Channels activity = zero_channels();
  add_abs_diff(activity, load_run(p, rowbytes, -1, 0), c);
  add_abs_diff(activity, load_run(p, rowbytes, 0, -1), c);
  add_abs_diff(activity, load_run(p, rowbytes, 0, +1), c);
  add_abs_diff(activity, load_run(p, rowbytes, +1, 0), c);
  Channels t = zero_channels();
  Channels code = zero_channels();
  for (int ch = 0; ch < kChannels; ++ch) {
    const __m256i act =
        _mm256_srli_epi16(_mm256_add_epi16(activity.ch[ch], _mm256_set1_epi16(2)), 2);
    t.ch[ch] = _mm256_max_epu16(act, _mm256_set1_epi16(1));
  }
  mark_flat(p, rowbytes, 4, m.m4, 1, c, t, code);
  mark_flat(p, rowbytes, 8, m.m8, 2, c, t, code);
  mark_flat(p, rowbytes, 12, m.m12, 4, c, t, code);

  // The high byte of each lane becomes 0x80, which the shuffle turns to 0.
  const __m256i steps = broadcast_table8(step_table);
  Channels step;
  for (int ch = 0; ch < kChannels; ++ch) {
    step.ch[ch] = _mm256_shuffle_epi8(
        steps, _mm256_or_si256(code.ch[ch], _mm256_set1_epi16(static_cast<int16_t>(0x8000))));
  }
  return step;
}

// Weight and weighted sums of the 3x3 window at spacing s, both channels.
// They fit 16 bits: at most 9 * 17 and 9 * 17 * 255.
inline void window_sums(const uint8_t* p, ptrdiff_t rowbytes, int s, __m256i c, Avx2Table16 weights,
                        Channels& weight_sum, Channels& weighted_sum) {
  weight_sum = zero_channels();
  weighted_sum = zero_channels();
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      const __m256i x = load_run(p, rowbytes, a * s, b * s);
      const Channels w = split(lookup(weights, abs_diff_u8(x, c)));
      const Channels xs = split(x);
      for (int ch = 0; ch < kChannels; ++ch) {
        weight_sum.ch[ch] = _mm256_add_epi16(weight_sum.ch[ch], w.ch[ch]);
        weighted_sum.ch[ch] =
            _mm256_add_epi16(weighted_sum.ch[ch], _mm256_mullo_epi16(w.ch[ch], xs.ch[ch]));
      }
    }
  }
}

inline void filter_run(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m,
                       Avx2Table16 weights, uint8_t* dst) {
  const __m256i c = load_run(p, rowbytes, 0, 0);
  const Channels step = classify_run(p, rowbytes, m, c);

  Channels weight_sum = zero_channels();
  Channels weighted_sum = zero_channels();
  for (int s : kSteps) {
    const __m256i step_s = _mm256_set1_epi16(static_cast<int16_t>(s));
    const Channels uses{
        {_mm256_cmpeq_epi16(step.ch[0], step_s), _mm256_cmpeq_epi16(step.ch[1], step_s)}};
    const __m256i any = _mm256_or_si256(uses.ch[0], uses.ch[1]);
    if (_mm256_testz_si256(any, any)) continue;
    Channels ws, vs;
    window_sums(p, rowbytes, s, c, weights, ws, vs);
    for (int ch = 0; ch < kChannels; ++ch) {
      weight_sum.ch[ch] = _mm256_blendv_epi8(weight_sum.ch[ch], ws.ch[ch], uses.ch[ch]);
      weighted_sum.ch[ch] = _mm256_blendv_epi8(weighted_sum.ch[ch], vs.ch[ch], uses.ch[ch]);
    }
  }

  // Every lane has exactly one step and the centre weighs 17, so no weight
  // sum is 0 and the quotient never falls back to the centre.
  const __m256i even = divide_u16(weighted_sum.ch[0], weight_sum.ch[0]);
  const __m256i odd = divide_u16(weighted_sum.ch[1], weight_sum.ch[1]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
}

}  // namespace

void multiscale_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                         uint8_t* dst) {
  const Avx2Table16 weights = load_avx2_table16(range_weight16);
  int pair = 0;
  for (; pair + kRunPairs <= pairs; pair += kRunPairs) {
    const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
    filter_run(src + offset, rowbytes, m, weights, dst + offset);
  }
  // What is left, under 16 pairs, goes to the SSE4.1 row, which every AVX2
  // CPU runs.
  const ptrdiff_t offset = ptrdiff_t{kBytesPerPair} * pair;
  multiscale_row_SSE41(src + offset, rowbytes, pairs - pair, m, dst + offset);
}

}  // namespace uvd
