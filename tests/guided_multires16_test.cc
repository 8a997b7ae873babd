// SPDX-License-Identifier: BSD-3-Clause
// The multi-resolution guided filter on 16-bit samples of 10, 12 and 16
// bits: the reference kernel held to the definitions of
// guided/guided_multires16.h taken in 64 bits on the padded strip, the
// same filter as the 8-bit one on samples that are 8-bit ones shifted up,
// and every vector variant giving the reference's samples on every
// geometry, content, depth and model.
#include "guided/guided_multires16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::kMultiresReach;
using uvd::MultiresParams;
using uvd::NoiseModel;

constexpr int kDepths[] = {10, 12, 16};

// A padded strip of 16-bit samples (kMultiresReach rows and pairs of border
// on every side, rows a few samples wider than that).
struct Padded16 {
  size_t rows, pairs;
  bool odd_first_row;
  int bits;
  std::vector<uint16_t> chroma, guide;  // guide empty: no guide plane
  static constexpr size_t kExtra = 3;

  size_t chroma_stride() const { return 2 * (pairs + 2 * kMultiresReach) + kExtra; }
  size_t guide_stride() const { return pairs + 2 * kMultiresReach + kExtra; }
  size_t padded_rows() const { return rows + 2 * kMultiresReach; }
  // Samples at output coordinates (negative ones reach into the border).
  long p_at(long y, long x, int c) const {
    return chroma[static_cast<size_t>(y + kMultiresReach) * chroma_stride() +
                  static_cast<size_t>(2 * (x + kMultiresReach) + c)];
  }
  long i_at(long y, long x) const {
    return guide[static_cast<size_t>(y + kMultiresReach) * guide_stride() +
                 static_cast<size_t>(x + kMultiresReach)];
  }
  uvd::MultiresStrip16 view() const {
    uvd::MultiresStrip16 s{};
    s.chroma = chroma.data() + kMultiresReach * chroma_stride() + 2 * kMultiresReach;
    s.chroma_stride = static_cast<ptrdiff_t>(chroma_stride());
    s.guide =
        guide.empty() ? nullptr : guide.data() + kMultiresReach * guide_stride() + kMultiresReach;
    s.guide_stride = static_cast<ptrdiff_t>(guide_stride());
    s.rows = rows;
    s.pairs = pairs;
    s.odd_first_row = odd_first_row;
    s.bits = bits;
    return s;
  }
};

enum class Guide { kNone, kOwn, kFollowsChroma };
constexpr Guide kAllGuides[] = {Guide::kNone, Guide::kOwn, Guide::kFollowsChroma};

// 8-bit content brought to `bits`, its low bits random (so that every block
// sum has a remainder below the working depth), or exactly shifted up.
std::vector<uint16_t> widen(const std::vector<uint8_t>& bytes, int bits, bool exact, Rng& rng) {
  const int d = bits - 8;
  std::vector<uint16_t> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int low = exact ? 0 : rng.uniform(0, (1 << d) - 1);
    out[i] = static_cast<uint16_t>((bytes[i] << d) | low);
  }
  return out;
}

Padded16 make_padded16(Content content, size_t rows, size_t pairs, Guide guide, bool odd, int bits,
                       uint64_t seed, bool exact = false) {
  Padded16 s{rows, pairs, odd, bits, {}, {}};
  Rng rng(seed + 31);
  s.chroma = widen(make_strip(content, s.chroma_stride(), s.padded_rows(), seed), bits, exact, rng);
  if (guide == Guide::kOwn) {
    s.guide = widen(make_strip(content, s.guide_stride(), s.padded_rows(), seed + 7919), bits,
                    exact, rng);
  } else if (guide == Guide::kFollowsChroma) {
    // The guide follows U with a slope of 3 / 2 and noise: windows take the
    // luma fit as well as the self fit.
    const long top = (1L << bits) - 1, unit = 1L << (bits - 8);
    s.guide.resize(s.guide_stride() * s.padded_rows());
    for (size_t y = 0; y < s.padded_rows(); ++y) {
      for (size_t x = 0; x < s.guide_stride(); ++x) {
        const long u = s.chroma[y * s.chroma_stride() + 2 * std::min(x, s.chroma_stride() / 2 - 1)];
        const long g = 3 * u / 2 - 60 * unit + rng.uniform(-3, 3) * unit;
        s.guide[y * s.guide_stride() + x] = static_cast<uint16_t>(std::clamp(g, 0L, top));
      }
    }
  }
  return s;
}

constexpr size_t kDstSlack = 7;
constexpr uint16_t kSentinel16 = 0xA5A5;

size_t dst_stride(const Padded16& s) { return 2 * s.pairs + kDstSlack; }

std::vector<uint16_t> run16(uvd::Multires16StripFn fn, const Padded16& s,
                            const MultiresParams& params) {
  std::vector<uint16_t> dst(dst_stride(s) * s.rows, kSentinel16);
  std::vector<uint8_t> scratch(uvd::guided_multires16_scratch_bytes(s.rows, s.pairs), kSentinel);
  fn(s.view(), params, dst.data(), static_cast<ptrdiff_t>(dst_stride(s)), scratch.data());
  return dst;
}

// The filter straight from the definitions: every block sum, window sum and
// fit taken anew in 64 bits on the padded strip's own samples, slopes from
// the block sums shifted right by d, offsets from the whole sums.
std::vector<uint16_t> reference16(const Padded16& s, const MultiresParams& params) {
  const long r = params.radius, side = 2 * r + 1, n = side * side;
  const int shift = uvd::multires_variance_shift(static_cast<int>(n));
  const int d = s.bits - 8, phase = s.odd_first_row ? 1 : 0;
  constexpr int64_t kOne = int64_t{1} << uvd::kMultiresABits;
  const bool luma = !s.guide.empty();
  // Block (k, b) covers output rows 2k - phase, +1 and pairs 2b, 2b + 1.
  auto block_sum = [&](long k, long b, bool of_guide, int c) {
    int64_t sum = 0;
    for (long dy = 0; dy < 2; ++dy) {
      for (long dx = 0; dx < 2; ++dx) {
        const long y = 2 * k - phase + dy, x = 2 * b + dx;
        sum += of_guide ? s.i_at(y, x) : s.p_at(y, x, c);
      }
    }
    return sum;
  };
  auto slope = [&](int64_t var, int64_t cov, int64_t eps, bool* fits) {
    const int64_t vs = var >> shift, cs = std::llabs(cov) >> shift;
    const int64_t den = vs + eps, quotient = (cs * kOne + den / 2) / den;
    *fits = quotient <= 2 * kOne;
    const int64_t a = std::min<int64_t>(2 * kOne, quotient);
    return cov < 0 ? -a : a;
  };
  // The fit of the window centred on block (k, b): a_luma, a_self, B / 2^d.
  auto fit = [&](long k, long b, int c, int64_t out[3]) {
    int64_t si = 0, sp = 0, sii = 0, sip = 0, spp = 0, full_i = 0, full_p = 0;
    for (long dk = -r; dk <= r; ++dk) {
      for (long db = -r; db <= r; ++db) {
        const int64_t qp = block_sum(k + dk, b + db, false, c);
        const int64_t qi = luma ? block_sum(k + dk, b + db, true, c) : 0;
        const int64_t i = qi >> d, p = qp >> d;
        si += i, sp += p, sii += i * i, sip += i * p, spp += p * p;
        full_i += qi, full_p += qp;
      }
    }
    const int64_t var_p = n * spp - sp * sp;
    int64_t a_l = 0, a_s = 0;
    bool luma_fit = false, unused = false;
    if (luma) {
      const int64_t eps =
          params.eps_by_luma[(si * uvd::multires_luma_index_multiplier(static_cast<int>(n))) >> 16];
      const int64_t var_i = n * sii - si * si, cov = n * sip - si * sp;
      bool fits = false;
      const int64_t a = slope(var_i, cov, eps, &fits);
      const int64_t unexplained =
          (var_p >> shift) * kOne - std::llabs(a) * (std::llabs(cov) >> shift);
      luma_fit = fits && uvd::kMultiresUnexplainedPerEps * unexplained <= eps * kOne;
      if (luma_fit) a_l = a;
      if (!luma_fit)
        a_s = slope(var_p, var_p, uvd::multires_self_eps(static_cast<uint32_t>(eps)), &unused);
    } else {
      a_s = slope(var_p, var_p, params.eps_without_luma, &unused);
    }
    const int64_t b_full = (kOne - a_s) * full_p - a_l * full_i;
    out[0] = a_l, out[1] = a_s, out[2] = (b_full + (int64_t{1} << (d - 1))) >> d;
  };
  const int64_t a_mul = uvd::multires_a_multiplier(static_cast<int>(n));
  const int64_t b_mul = uvd::multires_b_multiplier(static_cast<int>(n));
  auto coefficients = [&](long k, long b, int c, int64_t coef[3]) {
    int64_t sum[3] = {0, 0, 0};
    for (long dk = -r; dk <= r; ++dk) {
      for (long db = -r; db <= r; ++db) {
        int64_t f[3];
        fit(k + dk, b + db, c, f);
        for (int q = 0; q < 3; ++q) sum[q] += f[q];
      }
    }
    coef[0] = (sum[0] * a_mul + (1 << 15)) >> 16;
    coef[1] = (sum[1] * a_mul + (1 << 15)) >> 16;
    coef[2] = (sum[2] * b_mul + (int64_t{1} << 31)) >> 32;
  };
  std::vector<uint16_t> out(dst_stride(s) * s.rows, kSentinel16);
  const int64_t top = (int64_t{1} << s.bits) - 1;
  for (int c = 0; c < 2; ++c) {
    for (long y = 0; y < static_cast<long>(s.rows); ++y) {
      for (long x = 0; x < static_cast<long>(s.pairs); ++x) {
        const long ky = (y + phase) / 2, kf = (y + phase) % 2 ? ky + 1 : ky - 1;
        const long bx = x / 2, bf = x % 2 ? bx + 1 : bx - 1;
        int64_t c00[3], c01[3], c10[3], c11[3];
        coefficients(ky, bx, c, c00), coefficients(ky, bf, c, c01);
        coefficients(kf, bx, c, c10), coefficients(kf, bf, c, c11);
        int64_t v[3];
        for (int q = 0; q < 3; ++q) v[q] = 9 * c00[q] + 3 * c01[q] + 3 * c10[q] + c11[q];
        const int64_t t =
            v[0] * (luma ? s.i_at(y, x) : 0) + v[1] * s.p_at(y, x, c) + v[2] * (1 << d);
        const int64_t q = (t + (1 << (uvd::kMultiresOutBits - 1))) >> uvd::kMultiresOutBits;
        out[static_cast<size_t>(y) * dst_stride(s) + 2 * static_cast<size_t>(x) + c] =
            static_cast<uint16_t>(std::clamp<int64_t>(q, 0, top));
      }
    }
  }
  return out;
}

// Noise models in levels of `bits`: none to the largest, white and
// correlated, uniform and by brightness.
std::vector<NoiseModel> test_models16(int bits) {
  const uint32_t unit = 1u << (bits - 8);
  std::vector<NoiseModel> models;
  for (uint32_t sigma_q4 : {0u, 8u, 40u, 150u, 400u, 1024u}) {
    models.push_back(uvd::uniform_noise_model(sigma_q4 * unit, false));
    models.push_back(
        uvd::uniform_noise_model(sigma_q4 * unit + unit / 2, true, uvd::kMaxCoarseRatioQ8));
  }
  NoiseModel shadows = uvd::uniform_noise_model(0, false);
  for (int band = 0; band < uvd::kNoiseBands; ++band) {
    shadows.sigma_q4[band] = (200 - 24 * static_cast<uint32_t>(band)) * unit + 1;
  }
  models.push_back(shadows);
  shadows.correlated = true;
  models.push_back(shadows);
  return models;
}

std::string describe(const Padded16& s, const MultiresParams& params) {
  return std::to_string(s.bits) + " bits, " + std::to_string(s.pairs) + " pairs x " +
         std::to_string(s.rows) + " rows" + (s.odd_first_row ? " from an odd row" : "") +
         ", radius " + std::to_string(params.radius) + (s.guide.empty() ? ", no guide" : "");
}

// The reference kernel gives the definitions' samples, and nothing past
// each row, over small geometries of every phase, guide, depth and model
// (small: the definitions' reference takes every sum anew).
TEST(Multires16, ReferenceKernelFollowsTheDefinitions) {
  const size_t heights[] = {1, 2, 3, 6, 9};
  uint64_t seed = 500;
  size_t k = 0;
  for (int bits : kDepths) {
    const std::vector<NoiseModel> models = test_models16(bits);
    for (size_t pairs : {1, 2, 3, 5, 8, 11}) {
      for (Guide guide : kAllGuides) {
        for (bool odd : {false, true}) {
          const Content content = kAllContents[k % std::size(kAllContents)];
          const size_t rows = heights[(k / 2) % std::size(heights)];
          const NoiseModel& noise = models[(k / 3) % models.size()];
          ++k;
          const Padded16 s = make_padded16(content, rows, pairs, guide, odd, bits, ++seed);
          const MultiresParams params = uvd::guided_multires16_params(noise, bits);
          ASSERT_EQ(run16(uvd::guided_multires16_strip_C, s, params), reference16(s, params))
              << content_name(content) << ", " << describe(s, params);
        }
      }
    }
  }
}

// 8-bit samples shifted up by d, with the noise shifted alike, are filtered
// as the 8-bit filter filters them: the same regulariser tables, and
// outputs that differ from the 8-bit ones shifted up only by what the
// finer rounding of a deeper sample gives (less than one 8-bit level).
TEST(Multires16, SamplesShiftedUpAreFilteredAsAt8Bits) {
  uint64_t seed = 900;
  for (int bits : kDepths) {
    const int d = bits - 8;
    for (const NoiseModel& noise8 : {uvd::uniform_noise_model(40, false),
                                     uvd::uniform_noise_model(220, true, uvd::kMaxCoarseRatioQ8)}) {
      NoiseModel noise = noise8;
      for (uint32_t& sigma : noise.sigma_q4) sigma <<= d;
      const MultiresParams params = uvd::guided_multires16_params(noise, bits);
      const MultiresParams params8 = uvd::guided_multires_params(noise8);
      ASSERT_EQ(params.radius, params8.radius);
      ASSERT_TRUE(std::equal(std::begin(params.eps_by_luma), std::end(params.eps_by_luma),
                             std::begin(params8.eps_by_luma)));
      ASSERT_EQ(params.eps_without_luma, params8.eps_without_luma);
      for (Guide guide : {Guide::kNone, Guide::kOwn}) {
        const Padded16 s = make_padded16(Content::kEdges, 14, 23, guide, true, bits, ++seed, true);
        // The same strip in bytes.
        uvd::MultiresStrip strip8{};
        const size_t cs = s.chroma_stride(), gs = s.guide_stride();
        std::vector<uint8_t> chroma8(s.chroma.size()), guide8(s.guide.size());
        for (size_t i = 0; i < chroma8.size(); ++i)
          chroma8[i] = static_cast<uint8_t>(s.chroma[i] >> d);
        for (size_t i = 0; i < guide8.size(); ++i)
          guide8[i] = static_cast<uint8_t>(s.guide[i] >> d);
        strip8.chroma = chroma8.data() + kMultiresReach * cs + 2 * kMultiresReach;
        strip8.chroma_stride = static_cast<ptrdiff_t>(cs);
        strip8.guide =
            guide8.empty() ? nullptr : guide8.data() + kMultiresReach * gs + kMultiresReach;
        strip8.guide_stride = static_cast<ptrdiff_t>(gs);
        strip8.rows = s.rows, strip8.pairs = s.pairs, strip8.odd_first_row = s.odd_first_row;
        std::vector<uint8_t> out8(dst_stride(s) * s.rows);
        std::vector<uint8_t> scratch(uvd::guided_multires_scratch_bytes(s.rows, s.pairs));
        uvd::guided_multires_strip_C(strip8, params8, out8.data(),
                                     static_cast<ptrdiff_t>(dst_stride(s)), scratch.data());
        const std::vector<uint16_t> out = run16(uvd::guided_multires16_strip_C, s, params);
        int changed = 0;
        for (size_t y = 0; y < s.rows; ++y) {
          for (size_t i = 0; i < 2 * s.pairs; ++i) {
            const size_t at = y * dst_stride(s) + i;
            const long scaled = long{out8[at]} << d;
            ASSERT_LE(std::labs(out[at] - scaled), (1L << d) - 1)
                << describe(s, params) << " at row " << y << " sample " << i;
            changed += out8[at] != chroma8[(y + kMultiresReach) * cs + 2 * kMultiresReach + i];
          }
        }
        EXPECT_GT(changed, 0) << "the 8-bit filter left the strip as it was";
      }
    }
  }
}

class Multires16Simd : public ::testing::TestWithParam<SimdVariant> {
 protected:
  uvd::Multires16StripFn variant_fn() const {
    return selected_under_mask(GetParam().feature, uvd::select_guided_multires16_strip);
  }

  void expect_same_samples(const Padded16& s, const NoiseModel& noise, const char* what) {
    const MultiresParams params = uvd::guided_multires16_params(noise, s.bits);
    const std::vector<uint16_t> expected = run16(uvd::guided_multires16_strip_C, s, params);
    const std::vector<uint16_t> actual = run16(variant_fn(), s, params);
    ASSERT_EQ(expected, actual) << what << ", " << describe(s, params);
  }
};

TEST_P(Multires16Simd, MatchesReferenceOnEveryGeometryAndDepth) {
  const size_t heights[] = {1, 2, 3, 5, 8, 13, 17, 24, 31, 40};
  uint64_t seed = 7000;
  size_t k = 0;
  for (int bits : kDepths) {
    const std::vector<NoiseModel> models = test_models16(bits);
    for (size_t pairs = 1; pairs <= 50; ++pairs) {
      for (Guide guide : kAllGuides) {
        for (bool odd : {false, true}) {
          const Content content = kAllContents[k % std::size(kAllContents)];
          const size_t rows = heights[(k / 2) % std::size(heights)];
          const NoiseModel& noise = models[(k / 3) % models.size()];
          ++k;
          expect_same_samples(make_padded16(content, rows, pairs, guide, odd, bits, ++seed), noise,
                              content_name(content));
        }
      }
    }
  }
}

// Checkerboards of 0 and the depth's largest sample in chroma and guide, in
// and out of phase, and blocks of them: every sum, variance and
// covariance at its largest, of either sign.
TEST_P(Multires16Simd, MatchesReferenceOnExtremes) {
  for (int bits : kDepths) {
    const auto top = static_cast<uint16_t>((1u << bits) - 1);
    for (int phase = 0; phase < 8; ++phase) {
      Padded16 s = make_padded16(Content::kConstant, 19, 37, Guide::kOwn, phase % 2 != 0, bits, 1);
      const size_t cell = phase < 4 ? 1 : 2;
      for (size_t y = 0; y < s.padded_rows(); ++y) {
        for (size_t x = 0; x < s.guide_stride(); ++x) {
          const bool on = ((x / cell + y / cell) & 1) != 0;
          if (2 * x + 1 < s.chroma_stride()) {
            s.chroma[y * s.chroma_stride() + 2 * x] = on ? top : 0;
            s.chroma[y * s.chroma_stride() + 2 * x + 1] = (phase & 1) == on ? top : 0;
          }
          s.guide[y * s.guide_stride() + x] = (phase & 2) == (on ? 2 : 0) ? top : 0;
        }
      }
      for (const NoiseModel& noise : test_models16(bits)) {
        expect_same_samples(s, noise, "checkerboard");
        Padded16 self = s;
        self.guide.clear();
        expect_same_samples(self, noise, "checkerboard");
      }
    }
  }
}

TEST_P(Multires16Simd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, uvd::select_guided_multires16_strip),
            uvd::guided_multires16_strip_C);
  const uvd::Multires16StripFn mine = variant_fn();
  EXPECT_NE(mine, uvd::guided_multires16_strip_C);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == GetParam().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, uvd::select_guided_multires16_strip))
        << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Multires16Simd, ::testing::ValuesIn(available_simd_variants()),
                         [](const ::testing::TestParamInfo<SimdVariant>& info) {
                           return std::string(info.param.name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Multires16Simd);

}  // namespace
}  // namespace uvd_test
