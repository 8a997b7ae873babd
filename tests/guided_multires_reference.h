// SPDX-License-Identifier: BSD-3-Clause
// The multi-resolution guided filter on a whole frame, straight from the
// definitions in guided/guided_multires.h: blocks in frame coordinates over
// the frame mirrored at its edges, every window sum taken anew in 64 bits,
// no strips, no planes. Slow and plain, so that the frame helper's strips
// and the kernels can be held to it.
#ifndef UVDENOISE_TESTS_GUIDED_MULTIRES_REFERENCE_H_
#define UVDENOISE_TESTS_GUIDED_MULTIRES_REFERENCE_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "guided/guided_multires.h"
#include "guided_reference.h"

namespace uvd_test {

// For U and then V, sums the samples in blocks of 2 x 2, fits a line to the block sums in each
// window, and averages the overlapping fits into coefficients for each block. Every output sample
// blends the coefficients of four blocks and applies them to the full-resolution luma and chroma
// at its own place. The block and fit arrays are reused for the second channel, so one channel
// must run through to its output before the next starts. The result is packed at the frame's own
// row_bytes.
inline std::vector<uint8_t> reference_multires_frame(const GuidedFrame& f,
                                                     const uvd::MultiresParams& params) {
  const long rows = static_cast<long>(f.rows), pairs = static_cast<long>(f.row_bytes / 2);
  const long r = params.radius, side = 2 * r + 1, n = side * side;
  const int shift = uvd::multires_variance_shift(static_cast<int>(n));
  constexpr int64_t kOne = int64_t{1} << uvd::kMultiresABits;
  auto p_at = [&](long y, long x, int c) -> int64_t {
    return (*f.chroma)[guided_mirror(y, f.rows) * f.row_bytes + 2 * guided_mirror(x, pairs) + c];
  };
  auto i_at = [&](long y, long x) -> int64_t {
    return luma_mean_at(f, guided_mirror(y, f.rows), guided_mirror(x, pairs));
  };
  // Blocks [-1 - 2r, last + 1 + 2r] on each axis, stored from index 0.
  const long lo = -1 - 2 * r, rows_b = (rows - 1) / 2 + 3 + 4 * r,
             cols_b = (pairs - 1) / 2 + 3 + 4 * r;
  // Block coordinates start at the negative lo, so they are shifted before indexing. With r = 1
  // and 8 rows, lo is -3 and rows_b is 10: blocks -3 to 6, enough for the neighbour block, its
  // fits and their windows.
  auto at = [&](long k, long c) { return static_cast<size_t>((k - lo) * cols_b + (c - lo)); };
  std::vector<int64_t> qi(static_cast<size_t>(rows_b * cols_b)), qp(qi.size());
  std::vector<int64_t> fit_l(qi.size()), fit_s(qi.size()), fit_b(qi.size());
  std::vector<uint8_t> out(f.row_bytes * f.rows);
  // Works on magnitudes and restores the sign last, so that slopes of either sign round alike. The
  // test for fits looks at the quotient before it is capped at 2.
  auto slope = [&](int64_t var, int64_t cov, int64_t eps, bool* fits) {
    const int64_t vs = var >> shift, cs = (cov < 0 ? -cov : cov) >> shift;
    // A flat window has vs = 0, so eps must be positive to keep the divisor from zero.
    const int64_t den = vs + eps, quotient = (cs * kOne + den / 2) / den;
    *fits = quotient <= 2 * kOne;
    const int64_t a = std::min<int64_t>(2 * kOne, quotient);
    return cov < 0 ? -a : a;
  };
  const int64_t a_mul = uvd::multires_a_multiplier(static_cast<int>(n));
  const int64_t b_mul = uvd::multires_b_multiplier(static_cast<int>(n));
  for (int c = 0; c < 2; ++c) {
    for (long k = lo; k < lo + rows_b; ++k) {
      for (long b = lo; b < lo + cols_b; ++b) {
        int64_t si = 0, sp = 0;
        for (long d = 0; d < 4; ++d) {
          sp += p_at(2 * k + d / 2, 2 * b + d % 2, c);
          si += f.luma ? i_at(2 * k + d / 2, 2 * b + d % 2) : 0;
        }
        qi[at(k, b)] = si, qp[at(k, b)] = sp;
      }
    }
    // Fits of the windows centred on blocks [lo + r, lo + rows_b - r).
    for (long k = lo + r; k < lo + rows_b - r; ++k) {
      for (long b = lo + r; b < lo + cols_b - r; ++b) {
        int64_t si = 0, sp = 0, sii = 0, sip = 0, spp = 0;
        for (long dk = -r; dk <= r; ++dk) {
          for (long db = -r; db <= r; ++db) {
            const int64_t i = qi[at(k + dk, b + db)], p = qp[at(k + dk, b + db)];
            si += i, sp += p, sii += i * i, sip += i * p, spp += p * p;
          }
        }
        // This is n squared times the variance, kept whole by not dividing. One block of 8 among
        // nine that are otherwise 0 gives 9 * 64 - 64 = 512.
        const int64_t var_p = n * spp - sp * sp;
        int64_t a_l = 0, a_s = 0, bb = 0;
        bool luma_fit = false;
        if (f.luma) {
          const int64_t eps =
              params.eps_by_luma[(si * uvd::multires_luma_index_multiplier(static_cast<int>(n))) >>
                                 16];
          const int64_t var_i = n * sii - si * si, cov = n * sip - si * sp;
          bool fits = false;
          const int64_t a = slope(var_i, cov, eps, &fits);
          // The slope already carries the factor kOne, so the variance is multiplied by it before
          // the part the luma explains is subtracted.
          const int64_t unexplained =
              (var_p >> shift) * kOne - (a < 0 ? -a : a) * ((cov < 0 ? -cov : cov) >> shift);
          luma_fit = fits && uvd::kMultiresUnexplainedPerEps * unexplained <= eps * kOne;
          // The offset puts the line through the window's means, still multiplied by n and kOne.
          // a_s stays 0 here, so a window uses one slope or the other.
          if (luma_fit) a_l = a, bb = kOne * sp - a * si;
          if (!luma_fit) {
            bool unused = false;
            const int64_t self_eps = std::max<int64_t>(
                1, (eps + (1 << (uvd::kMultiresSelfEpsShift - 1))) >> uvd::kMultiresSelfEpsShift);
            // With the variance also passed as the covariance, the slope is var / (var + eps):
            // near 0 in flat windows, which gives their mean, and near one where the variance
            // dwarfs eps.
            a_s = slope(var_p, var_p, self_eps, &unused), bb = kOne * sp - a_s * sp;
          }
        } else {
          bool unused = false;
          a_s = slope(var_p, var_p, params.eps_without_luma, &unused);
          bb = kOne * sp - a_s * sp;
        }
        fit_l[at(k, b)] = a_l, fit_s[at(k, b)] = a_s, fit_b[at(k, b)] = bb;
      }
    }
    // The coefficients of a block: the fits around it, normalised.
    auto coefficients = [&](long k, long b, int64_t coef[3]) {
      int64_t sl = 0, ss = 0, sb = 0;
      for (long dk = -r; dk <= r; ++dk) {
        for (long db = -r; db <= r; ++db) {
          sl += fit_l[at(k + dk, b + db)], ss += fit_s[at(k + dk, b + db)];
          sb += fit_b[at(k + dk, b + db)];
        }
      }
      coef[0] = (sl * a_mul + (1 << 15)) >> 16;
      coef[1] = (ss * a_mul + (1 << 15)) >> 16;
      // Offsets add up n windows of n block sums, slopes just n windows, hence a separate
      // multiplier with 32 fractional bits.
      coef[2] = (sb * b_mul + (int64_t{1} << 31)) >> 32;
    };
    for (long y = 0; y < rows; ++y) {
      for (long x = 0; x < pairs; ++x) {
        // The second block is the one nearer to the sample: row 4 takes blocks 2 and 1, row 5
        // takes 2 and 3. Row 0 reaches block -1.
        const long ky = y / 2, kf = y % 2 ? ky + 1 : ky - 1;
        const long bx = x / 2, bf = x % 2 ? bx + 1 : bx - 1;
        int64_t c00[3], c01[3], c10[3], c11[3];
        coefficients(ky, bx, c00), coefficients(ky, bf, c01);
        coefficients(kf, bx, c10), coefficients(kf, bf, c11);
        int64_t v[3];
        // A sample lies a quarter block from its own block's centre, so the weights are 3 and 1 on
        // each axis. Their sum of 16 is left in and goes with the final shift.
        for (int q = 0; q < 3; ++q) v[q] = 9 * c00[q] + 3 * c01[q] + 3 * c10[q] + c11[q];
        const int64_t luma = f.luma ? i_at(y, x) : 0;
        const int64_t t = v[0] * luma + v[1] * p_at(y, x, c) + v[2];
        const int64_t q = (t + (1 << (uvd::kMultiresOutBits - 1))) >> uvd::kMultiresOutBits;
        // Slopes up to 2 and signed offsets can carry the result outside a byte, so it is clamped
        // before the cast.
        out[static_cast<size_t>(y) * f.row_bytes + 2 * static_cast<size_t>(x) + c] =
            static_cast<uint8_t>(std::clamp<int64_t>(q, 0, 255));
      }
    }
  }
  return out;
}

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_GUIDED_MULTIRES_REFERENCE_H_
