// The guided filters on a whole frame, straight from the definitions in
// guided/guided_filter.h: every window sum taken anew over the frame
// mirrored at its edges, no running sums, no strips. Slow and plain, so
// that the frame helper's strips and the kernels' running sums can be held
// to it.
#ifndef UVDENOISE_TESTS_GUIDED_REFERENCE_H_
#define UVDENOISE_TESTS_GUIDED_REFERENCE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "guided/guided_filter.h"

namespace uvd_test {

struct GuidedFrame {
  const std::vector<uint8_t>* chroma;  // packed rows of row_bytes
  size_t row_bytes, rows;
  const uint8_t* luma;  // null: each channel guides itself
  ptrdiff_t luma_stride;
  uint32_t luma_width, luma_height;
};

inline size_t guided_mirror(long i, size_t n) {
  if (n == 1) return 0;
  while (i < 0 || i >= static_cast<long>(n)) i = i < 0 ? -i : 2 * static_cast<long>(n - 1) - i;
  return static_cast<size_t>(i);
}

inline std::vector<uint8_t> reference_guided_frame(const GuidedFrame& f,
                                                   const uvd::GuidedParams& params) {
  const long rows = static_cast<long>(f.rows), pairs = static_cast<long>(f.row_bytes / 2);
  const long r = params.radius, n = 2 * r + 1, n_samples = n * n;
  int shift = 0;
  while ((1LL << shift) < static_cast<long long>(n_samples) * n_samples) ++shift;
  constexpr int32_t kOne = 1 << uvd::kGuidedABits;
  auto p_at = [&](long y, long x, int c) {
    return static_cast<int64_t>(
        (*f.chroma)[guided_mirror(y, f.rows) * f.row_bytes + 2 * guided_mirror(x, pairs) + c]);
  };
  auto i_at = [&](long y, long x, int c) -> int64_t {
    if (f.luma == nullptr) return p_at(y, x, c);
    const size_t cy = guided_mirror(y, f.rows), cx = guided_mirror(x, pairs);
    const size_t y0 = 2 * cy, x0 = 2 * cx;
    const size_t y1 = std::min<size_t>(y0 + 1, f.luma_height - 1);
    const size_t x1 = std::min<size_t>(x0 + 1, f.luma_width - 1);
    const uint8_t* a = f.luma + static_cast<ptrdiff_t>(y0) * f.luma_stride;
    const uint8_t* b = f.luma + static_cast<ptrdiff_t>(y1) * f.luma_stride;
    return (a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2;
  };
  std::vector<uint8_t> out(f.row_bytes * f.rows);
  const long w1 = pairs + 2 * r, h1 = rows + 2 * r;
  std::vector<int64_t> a_luma(static_cast<size_t>(w1 * h1)), a_self(a_luma.size()),
      b_of(a_luma.size());
  // a = sign(cov) min(2^(A+1), round(|cov_s| 2^A / (var_s + Es))), and
  // whether it needed no clamping.
  auto slope = [&](int64_t var, int64_t cov, bool* fits) {
    const int64_t vs = var >> shift, cs = (cov < 0 ? -cov : cov) >> shift;
    const int64_t den = vs + params.eps_s, quotient = (cs * kOne + den / 2) / den;
    *fits = quotient <= 2 * kOne;
    const int64_t a = std::min<int64_t>(2 * kOne, quotient);
    return cov < 0 ? -a : a;
  };
  for (int c = 0; c < 2; ++c) {
    // The fit of the window around every (y, x) in [-r, rows + r) x [-r, pairs + r).
    for (long y = -r; y < rows + r; ++y) {
      for (long x = -r; x < pairs + r; ++x) {
        int64_t si = 0, sp = 0, sii = 0, sip = 0, spp = 0;
        for (long dy = -r; dy <= r; ++dy) {
          for (long dx = -r; dx <= r; ++dx) {
            const int64_t i = i_at(y + dy, x + dx, c), p = p_at(y + dy, x + dx, c);
            si += i, sp += p, sii += i * i, sip += i * p, spp += p * p;
          }
        }
        const size_t at = static_cast<size_t>((y + r) * w1 + (x + r));
        const int64_t var_p = n_samples * spp - sp * sp;
        bool fits = false;
        if (f.luma != nullptr) {
          const int64_t var_i = n_samples * sii - si * si, cov = n_samples * sip - si * sp;
          const int64_t a = slope(var_i, cov, &fits);
          const int64_t cs = (cov < 0 ? -cov : cov) >> shift;
          const int64_t unexplained =
              ((var_p >> shift) << uvd::kGuidedABits) - (a < 0 ? -a : a) * cs;
          if (fits && 2 * unexplained <= (int64_t{params.eps_s} << uvd::kGuidedABits)) {
            a_luma[at] = a, a_self[at] = 0, b_of[at] = kOne * sp - a * si;
            continue;
          }
        }
        const int64_t a = slope(var_p, var_p, &fits);
        a_luma[at] = 0, a_self[at] = a, b_of[at] = kOne * sp - a * sp;
      }
    }
    const int64_t d = n_samples * n_samples * kOne;
    for (long y = 0; y < rows; ++y) {
      for (long x = 0; x < pairs; ++x) {
        int64_t sl = 0, ss = 0, sb = 0;
        for (long dy = -r; dy <= r; ++dy) {
          for (long dx = -r; dx <= r; ++dx) {
            const size_t at = static_cast<size_t>((y + dy + r) * w1 + (x + dx + r));
            sl += a_luma[at], ss += a_self[at], sb += b_of[at];
          }
        }
        const int64_t luma = f.luma != nullptr ? i_at(y, x, c) : 0;
        const int64_t t = n_samples * (sl * luma + ss * p_at(y, x, c)) + sb + d / 2;
        const int64_t q = t < 0 ? 0 : std::min<int64_t>(255, t / d);
        out[static_cast<size_t>(y) * f.row_bytes + 2 * static_cast<size_t>(x) + c] =
            static_cast<uint8_t>(q);
      }
    }
  }
  return out;
}

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_GUIDED_REFERENCE_H_
