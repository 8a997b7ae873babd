// SPDX-License-Identifier: BSD-3-Clause
// The guided filters on a whole frame, straight from the definitions in
// guided/guided_filter.h: every window sum taken anew over the frame
// mirrored at its edges, no running sums, no strips. Slow and plain, so
// that the frame helper's strips and the kernels' running sums can be held
// to it.
#ifndef UVDENOISE_TESTS_GUIDED_REFERENCE_H_
#define UVDENOISE_TESTS_GUIDED_REFERENCE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "guided/guided_color.h"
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

// The luma at chroma sample (cy, cx): the rounded mean of its 2 x 2 luma
// samples, the last row or column repeated where the luma is odd-sized.
inline int64_t luma_mean_at(const GuidedFrame& f, size_t cy, size_t cx) {
  const size_t y0 = 2 * cy, x0 = 2 * cx;
  const size_t y1 = std::min<size_t>(y0 + 1, f.luma_height - 1);
  const size_t x1 = std::min<size_t>(x0 + 1, f.luma_width - 1);
  const uint8_t* a = f.luma + static_cast<ptrdiff_t>(y0) * f.luma_stride;
  const uint8_t* b = f.luma + static_cast<ptrdiff_t>(y1) * f.luma_stride;
  return (a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2;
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
    return luma_mean_at(f, cy, cx);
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

// The colour-guided filter on a whole frame, straight from the fixed point
// in guided/guided_color.h: window sums taken anew, the 3 x 3 solve by
// adjugate and determinant, the reciprocal by integer division. f.luma
// null: Y is 0.
inline std::vector<uint8_t> reference_color_frame(const GuidedFrame& f,
                                                  const uvd::GuidedParams& params) {
  const long rows = static_cast<long>(f.rows), pairs = static_cast<long>(f.row_bytes / 2);
  const long r = params.radius, n = 2 * r + 1, n_samples = n * n;
  int shift = -2;
  while ((1LL << (shift + 2)) < static_cast<long long>(n_samples) * n_samples) ++shift;
  constexpr int64_t kOne = 1 << uvd::kGuidedABits;
  const int64_t eps = params.eps_s;
  // Channel 0 Y, 1 U, 2 V at chroma coordinates, mirrored.
  auto at = [&](long y, long x, int c) -> int64_t {
    const size_t cy = guided_mirror(y, f.rows), cx = guided_mirror(x, pairs);
    if (c > 0) return (*f.chroma)[cy * f.row_bytes + 2 * cx + static_cast<size_t>(c - 1)];
    if (f.luma == nullptr) return 0;
    return luma_mean_at(f, cy, cx);
  };
  auto toward_zero = [](int64_t v, int s) { return v < 0 ? -((-v) >> s) : v >> s; };
  const long w1 = pairs + 2 * r, h1 = rows + 2 * r;
  // Per window: a_YU, a_YV, a_UU, a_UV, a_VV, B_U, B_V.
  std::vector<std::array<int64_t, 7>> fits(static_cast<size_t>(w1 * h1));
  for (long y = -r; y < rows + r; ++y) {
    for (long x = -r; x < pairs + r; ++x) {
      int64_t s1[3] = {0, 0, 0}, s2[3][3] = {};
      for (long dy = -r; dy <= r; ++dy) {
        for (long dx = -r; dx <= r; ++dx) {
          int64_t v[3];
          for (int c = 0; c < 3; ++c) v[c] = at(y + dy, x + dx, c), s1[c] += v[c];
          for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) s2[j][k] += v[j] * v[k];
          }
        }
      }
      int64_t m[3][3];
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          const int64_t reg = j != k  ? 0
                              : j > 0 ? eps
                                      : std::max<int64_t>(uvd::kColorMinEps, eps / 8);
          m[j][k] = toward_zero(n_samples * s2[j][k] - s1[j] * s1[k], shift) + reg;
        }
      }
      // adj M of the symmetric M, row by row; det M by the first row.
      auto cof = [&](int j, int k) {
        const int j1 = (j + 1) % 3, j2 = (j + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        return m[j1][k1] * m[j2][k2] - m[j1][k2] * m[j2][k1];
      };
      const int64_t det = m[0][0] * cof(0, 0) + m[0][1] * cof(0, 1) + m[0][2] * cof(0, 2);
      int bits = 0;
      while ((uint64_t{1} << bits) <= static_cast<uint64_t>(det)) ++bits;
      const int t = bits - 31;
      const uint64_t d =
          t >= 0 ? static_cast<uint64_t>(det) >> t : static_cast<uint64_t>(det) << -t;
      const uint64_t recip = (uint64_t{1} << 52) / d;
      // round(2^A eps adj_jk / det M), clamped to 2^A, with its sign.
      auto ratio = [&](int j, int k) -> int64_t {
        const int64_t x = eps * cof(j, k);
        const uint64_t mag = static_cast<uint64_t>(x < 0 ? -x : x);
        const uint64_t shifted = t >= 0 ? mag >> t : mag << -t;
        const uint64_t q = (shifted * recip + (uint64_t{1} << (51 - uvd::kGuidedABits))) >>
                           (52 - uvd::kGuidedABits);
        const auto c = static_cast<int64_t>(std::min<uint64_t>(q, kOne));
        return x < 0 ? -c : c;
      };
      const int64_t a_yu = -ratio(0, 1), a_yv = -ratio(0, 2), a_uu = kOne - ratio(1, 1),
                    a_uv = -ratio(1, 2), a_vv = kOne - ratio(2, 2);
      const int64_t b_u = kOne * s1[1] - (a_yu * s1[0] + a_uu * s1[1] + a_uv * s1[2]);
      const int64_t b_v = kOne * s1[2] - (a_yv * s1[0] + a_uv * s1[1] + a_vv * s1[2]);
      fits[static_cast<size_t>((y + r) * w1 + (x + r))] = {a_yu, a_yv, a_uu, a_uv, a_vv, b_u, b_v};
    }
  }
  std::vector<uint8_t> out(f.row_bytes * f.rows);
  const int64_t dd = n_samples * n_samples * kOne;
  for (long y = 0; y < rows; ++y) {
    for (long x = 0; x < pairs; ++x) {
      std::array<int64_t, 7> sum{};
      for (long dy = -r; dy <= r; ++dy) {
        for (long dx = -r; dx <= r; ++dx) {
          const auto& w = fits[static_cast<size_t>((y + dy + r) * w1 + (x + dx + r))];
          for (size_t q = 0; q < 7; ++q) sum[q] += w[q];
        }
      }
      const int64_t g = at(y, x, 0), u = at(y, x, 1), v = at(y, x, 2);
      const int64_t t_u = n_samples * (sum[0] * g + sum[2] * u + sum[3] * v) + sum[5] + dd / 2;
      const int64_t t_v = n_samples * (sum[1] * g + sum[3] * u + sum[4] * v) + sum[6] + dd / 2;
      const size_t o = static_cast<size_t>(y) * f.row_bytes + 2 * static_cast<size_t>(x);
      out[o] = static_cast<uint8_t>(t_u < 0 ? 0 : std::min<int64_t>(255, t_u / dd));
      out[o + 1] = static_cast<uint8_t>(t_v < 0 ? 0 : std::min<int64_t>(255, t_v / dd));
    }
  }
  return out;
}

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_GUIDED_REFERENCE_H_
