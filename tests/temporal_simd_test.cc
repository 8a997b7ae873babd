// SPDX-License-Identifier: BSD-3-Clause
// Every vector variant of the temporal row kernel gives temporal_row_C's
// states, counts and bytes: rows of every length around the vector widths
// and the block, vectors to the largest, mismatch scales and counts from
// the least to the largest, contents from matching to saturated, and
// planes flush against protected pages (the border is all a variant reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "temporal/temporal_filter.h"
#include "temporal/temporal_motion.h"
#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::kTemporalPad;
using uvd::TemporalBlock;
using uvd::TemporalPlanes;

constexpr size_t kRows = 5;

// How the previous frame relates to the current one.
enum class Past { kNoise, kMatching, kFarOff };

// One plane with its border: `elem` bytes an element, `per_pair` elements
// a pair, in a buffer of exactly its size (or a guarded one).
struct Padded {
  size_t pairs, rows, per_pair, elem;
  size_t stride_elems() const { return per_pair * (pairs + 2 * kTemporalPad); }
  size_t bytes() const { return stride_elems() * (rows + 2 * kTemporalPad) * elem; }
  size_t origin_elems() const { return kTemporalPad * stride_elems() + per_pair * kTemporalPad; }
};

struct Inputs {
  size_t pairs;
  std::vector<uint8_t> cur_uv, prev_uv, cur_y, prev_y, prev_count;
  std::vector<uint16_t> prev_state;
  std::vector<TemporalBlock> blocks;
};

Inputs make_inputs(size_t pairs, Past past, uint16_t scale, uint64_t seed) {
  Rng rng(seed);
  const Padded uv{pairs, kRows, 2, 1}, y{pairs, kRows, 1, 1};
  Inputs in{pairs, {}, {}, {}, {}, {}, {}, {}};
  auto bytes = [&rng](size_t n, int lo, int hi) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng.uniform(lo, hi));
    return v;
  };
  in.cur_uv = bytes(uv.bytes(), 0, 255);
  in.cur_y = bytes(y.bytes(), 0, 255);
  in.prev_count = bytes(y.bytes(), 1, uvd::kTemporalMaxFrames);
  in.prev_uv = in.cur_uv, in.prev_y = in.cur_y;
  for (size_t i = 0; i < in.prev_uv.size(); ++i) {
    const int c = in.cur_uv[i];
    in.prev_uv[i] =
        static_cast<uint8_t>(past == Past::kNoise      ? rng.uniform(0, 255)
                             : past == Past::kMatching ? std::clamp(c + rng.uniform(-2, 2), 0, 255)
                                                       : 255 - c);
  }
  if (past != Past::kMatching) in.prev_y = bytes(y.bytes(), 0, 255);
  in.prev_state.resize(uv.bytes());
  for (size_t i = 0; i < in.prev_state.size(); ++i) {
    const int s = in.prev_uv[i] * 64 + rng.uniform(-32, 31);
    in.prev_state[i] = static_cast<uint16_t>(std::clamp(s, 0, 255 * 64));
  }
  const size_t blocks = (pairs + uvd::kTemporalBlock - 1) / uvd::kTemporalBlock;
  const int v = uvd::kTemporalMaxVector;
  for (size_t b = 0; b < blocks; ++b) {
    // The largest vectors each way first, then any.
    const int dx = b == 0 ? v : b == 1 ? -v : rng.uniform(-v, v);
    const int dy = b == 0 ? -v : b == 1 ? v : rng.uniform(-v, v);
    in.blocks.push_back({static_cast<int8_t>(dx), static_cast<int8_t>(dy), scale});
  }
  return in;
}

struct Outputs {
  std::vector<uint8_t> out_uv, count;
  std::vector<uint16_t> state;
};

// Runs `fn` on every row; the input planes may live in other buffers of
// the same layout (guarded ones).
Outputs run(uvd::TemporalRowFn fn, const Inputs& in, const uint8_t* cur_uv, const uint8_t* prev_uv,
            const uint8_t* cur_y, const uint8_t* prev_y, const uint8_t* prev_count,
            const uint16_t* prev_state) {
  const Padded uv{in.pairs, kRows, 2, 1}, y{in.pairs, kRows, 1, 1};
  Outputs out{std::vector<uint8_t>(uv.bytes(), kSentinel),
              std::vector<uint8_t>(y.bytes(), kSentinel),
              std::vector<uint16_t>(uv.bytes(), 0xA5A5)};
  const TemporalPlanes p{cur_uv + uv.origin_elems(),
                         prev_uv + uv.origin_elems(),
                         out.out_uv.data() + uv.origin_elems(),
                         static_cast<ptrdiff_t>(uv.stride_elems()),
                         cur_y + y.origin_elems(),
                         prev_y + y.origin_elems(),
                         static_cast<ptrdiff_t>(y.stride_elems()),
                         prev_state + uv.origin_elems(),
                         out.state.data() + uv.origin_elems(),
                         static_cast<ptrdiff_t>(uv.stride_elems()),
                         prev_count + y.origin_elems(),
                         out.count.data() + y.origin_elems(),
                         static_cast<ptrdiff_t>(y.stride_elems())};
  for (size_t r = 0; r < kRows; ++r) fn(p, r, in.pairs, in.blocks.data());
  return out;
}

Outputs run(uvd::TemporalRowFn fn, const Inputs& in) {
  return run(fn, in, in.cur_uv.data(), in.prev_uv.data(), in.cur_y.data(), in.prev_y.data(),
             in.prev_count.data(), in.prev_state.data());
}

void expect_same(const Outputs& a, const Outputs& b, const std::string& what) {
  EXPECT_EQ(first_difference(a.out_uv, b.out_uv), -1) << what << ": bytes";
  EXPECT_EQ(first_difference(a.count, b.count), -1) << what << ": counts";
  EXPECT_TRUE(a.state == b.state) << what << ": states";
}

class TemporalSimd : public ::testing::TestWithParam<SimdVariant> {
 protected:
  uvd::TemporalRowFn variant_fn() const {
    return selected_under_mask(GetParam().feature, uvd::select_temporal_row);
  }
};

TEST_P(TemporalSimd, MatchesReferenceOnEveryLengthPastAndScale) {
  const uvd::TemporalRowFn fn = variant_fn();
  const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 24, 31, 33, 48, 69};
  const uint16_t scales[] = {0, 1, 2500, 4194, 30000, 65535};
  uint64_t seed = 1;
  for (size_t pairs : lengths) {
    for (Past past : {Past::kNoise, Past::kMatching, Past::kFarOff}) {
      for (uint16_t scale : scales) {
        const Inputs in = make_inputs(pairs, past, scale, seed++);
        expect_same(run(fn, in), run(uvd::temporal_row_C, in),
                    std::to_string(pairs) + " pairs, past " +
                        std::to_string(static_cast<int>(past)) + ", scale " +
                        std::to_string(scale));
      }
    }
  }
}

// Every output is written: the reference's trust and weights reach every
// count from 1 to the largest on these inputs, and a variant that skipped a
// lane would leave the sentinel.
TEST_P(TemporalSimd, ReachesEveryFrameCount) {
  Inputs in = make_inputs(64, Past::kMatching, 4194, 99);
  for (TemporalBlock& b : in.blocks) b.dx = b.dy = 0;  // where the past matches
  const Outputs out = run(variant_fn(), in);
  const Padded y{64, kRows, 1, 1};
  std::vector<int> seen(uvd::kTemporalMaxFrames + 1, 0);
  for (size_t r = 0; r < kRows; ++r) {
    for (size_t x = 0; x < 64; ++x) {
      const uint8_t k = out.count[y.origin_elems() + r * y.stride_elems() + x];
      ASSERT_GE(k, 1);
      ASSERT_LE(k, uvd::kTemporalMaxFrames);
      seen[k] = 1;
    }
  }
  EXPECT_EQ(std::count(seen.begin() + 2, seen.end(), 1), uvd::kTemporalMaxFrames - 1);
}

TEST_P(TemporalSimd, StaysInsideThePaddedPlanes) {
  const uvd::TemporalRowFn fn = variant_fn();
  for (GuardedBuffer::Flush flush :
       {GuardedBuffer::Flush::kAtEnd, GuardedBuffer::Flush::kAtStart}) {
    for (size_t pairs : {size_t{16}, size_t{33}}) {
      const Inputs in = make_inputs(pairs, Past::kNoise, 4194, pairs);
      auto guarded = [flush](const auto& v) {
        const size_t bytes = v.size() * sizeof(v[0]);
        auto buffer = std::make_unique<GuardedBuffer>(bytes, flush);
        std::memcpy(buffer->data(), v.data(), bytes);
        return buffer;
      };
      const auto cur_uv = guarded(in.cur_uv), prev_uv = guarded(in.prev_uv);
      const auto cur_y = guarded(in.cur_y), prev_y = guarded(in.prev_y);
      const auto count = guarded(in.prev_count), state = guarded(in.prev_state);
      const Outputs out =
          run(fn, in, cur_uv->data(), prev_uv->data(), cur_y->data(), prev_y->data(), count->data(),
              reinterpret_cast<const uint16_t*>(state->data()));
      expect_same(out, run(uvd::temporal_row_C, in), std::to_string(pairs) + " pairs, guarded");
    }
  }
}

// The motion search's block sums of absolute differences, every width and
// height up to a block, on noise and on the largest differences.
TEST_P(TemporalSimd, BlockSadMatchesReference) {
  const uvd::BlockSadFn fn = selected_under_mask(GetParam().feature, uvd::select_block_sad);
  constexpr size_t kStride = 37;
  for (Content content : {Content::kNoise, Content::kExtremes}) {
    const std::vector<uint8_t> a = make_strip(content, kStride, 20, 3);
    const std::vector<uint8_t> b = make_strip(content, kStride, 20, 4);
    for (size_t w = 1; w <= uvd::kTemporalBlock; ++w) {
      for (size_t h = 1; h <= uvd::kTemporalBlock; ++h) {
        EXPECT_EQ(fn(a.data() + 1, kStride, b.data() + 2, kStride, w, h),
                  uvd::block_sad_C(a.data() + 1, kStride, b.data() + 2, kStride, w, h))
            << content_name(content) << " " << w << " x " << h;
      }
    }
  }
}

// The coarse search's table of sums for every vector, on whole and cut
// blocks of every height, inside a plane with the coarse border.
TEST_P(TemporalSimd, CoarseSadsMatchReference) {
  const uvd::CoarseSadsFn fn = selected_under_mask(GetParam().feature, uvd::select_coarse_sads);
  constexpr size_t kBorder = uvd::kMotionCoarsePad;
  constexpr size_t kStride = uvd::kMotionCoarseBlock + 2 * kBorder;
  for (Content content : {Content::kNoise, Content::kExtremes, Content::kRamp}) {
    const std::vector<uint8_t> cur = make_strip(content, kStride, kStride, 5);
    const std::vector<uint8_t> prev = make_strip(content, kStride, kStride, 6);
    const size_t origin = kBorder * kStride + kBorder;
    for (size_t w : {size_t{uvd::kMotionCoarseBlock}, size_t{5}}) {
      for (size_t h = 1; h <= uvd::kMotionCoarseBlock; ++h) {
        uint32_t got[uvd::kCoarseSearchVectors], want[uvd::kCoarseSearchVectors];
        fn(cur.data() + origin, prev.data() + origin, kStride, w, h, got);
        uvd::coarse_sads_C(cur.data() + origin, prev.data() + origin, kStride, w, h, want);
        EXPECT_TRUE(std::equal(got, got + uvd::kCoarseSearchVectors, want))
            << content_name(content) << " " << w << " x " << h;
      }
    }
  }
}

TEST_P(TemporalSimd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, uvd::select_temporal_row), uvd::temporal_row_C);
  const uvd::TemporalRowFn mine = variant_fn();
  EXPECT_NE(mine, uvd::temporal_row_C);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == GetParam().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, uvd::select_temporal_row)) << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, TemporalSimd, ::testing::ValuesIn(available_simd_variants()),
                         [](const ::testing::TestParamInfo<SimdVariant>& info) {
                           return std::string(info.param.name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TemporalSimd);

}  // namespace
}  // namespace uvd_test
