// SPDX-License-Identifier: BSD-3-Clause
// The border-padded multi-scale entry as a host calls it: output fields,
// packed interior geometry, refusals, posts and log lines, guard pages and
// concurrent strips.
#include <gtest/gtest.h>

#include <thread>

#include "multiscale/multiscale_row.h"
#include "multiscale_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

constexpr char kLogText[] = "[UV_denoise] alg_0 called!8/26 add border version\n";

TEST(MultiscaleEntry, OutFieldsFollowStripPosition) {
  const struct {
    uint32_t strip_pos;
    uint32_t loss;
  } cases[] = {{0, 12}, {1, 12}, {2, 24}, {3, 24}, {4, 12}, {5, 12}, {0xFFFFFFFFu, 12}};
  for (const auto& c : cases) {
    for (uint32_t width : {64u, 65u, 131u}) {
      const MultiscaleGeometry g{width, 61};
      const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), width);
      const MultiscaleRun run = run_multiscale(src, g, {1, 1, 1}, c.strip_pos);
      EXPECT_EQ(run.rc, 0);
      EXPECT_EQ(run.param.out_width, width);
      EXPECT_EQ(run.param.out_height, 61 - c.loss) << "strip_pos " << c.strip_pos;
    }
  }
}

// Every output byte is the per-sample result of its interior sample, rows
// packed at a stride of rowbytes - 48, and nothing past them is written.
TEST(MultiscaleEntry, WritesThePackedInteriorAndNothingElse) {
  const MultiscaleGeometry geometries[] = {{64, 56},  {48, 60},  {49, 75},  {60, 48},
                                           {61, 49},  {50, 50},  {66, 52},  {80, 97},
                                           {130, 64}, {101, 75}, {96, 120}, {250, 50}};
  const Thresholds thresholds[] = {{0, 0, 0}, {2, 3, 5}, {20, 20, 20}};
  uint64_t seed = 1;
  for (const MultiscaleGeometry& g : geometries) {
    for (Content content : {Content::kFlatNoise, Content::kEdges, Content::kNoise}) {
      for (const Thresholds& t : thresholds) {
        const auto src = make_strip(content, g.rowbytes(), g.rows(), ++seed);
        const MultiscaleRun run = run_multiscale(src, g, t);
        ASSERT_EQ(run.rc, 0);
        const uvd::FlatnessMultipliers m{static_cast<uint16_t>(t.thr4),
                                         static_cast<uint16_t>(t.thr8),
                                         static_cast<uint16_t>(t.thr12)};
        const ptrdiff_t rowbytes = static_cast<ptrdiff_t>(g.rowbytes());
        for (size_t i = 0; i < g.interior_rows(); ++i) {
          const uint8_t* src_row = src.data() + (12 + i) * g.rowbytes() + 24;
          for (size_t j = 0; j < g.interior_rowbytes(); ++j) {
            ASSERT_EQ(run.dst[i * g.interior_rowbytes() + j],
                      uvd::multiscale_sample(src_row + j, rowbytes, m))
                << g.width << "x" << g.height << " " << content_name(content) << " row " << i
                << " byte " << j;
          }
        }
        for (size_t k = g.output_bytes(); k < run.dst.size(); ++k) {
          ASSERT_EQ(run.dst[k], kSentinel) << g.width << "x" << g.height << " byte " << k;
        }
      }
    }
  }
}

TEST(MultiscaleEntry, SmallestFrameWithInteriorWritesExactlyItsBytes) {
  const MultiscaleGeometry g{64, 56};  // 4 interior rows of one run of 8 pairs
  ASSERT_EQ(g.output_bytes(), 64u);
  const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), 3);
  const MultiscaleRun run = run_multiscale(src, g, {3, 3, 3});
  ASSERT_EQ(run.rc, 0);
  size_t written = 0;
  for (size_t k = 0; k < run.dst.size(); ++k) written += run.dst[k] != kSentinel;
  EXPECT_GT(written, 48u);  // noise seldom lands on the sentinel
  for (size_t k = 64; k < run.dst.size(); ++k) EXPECT_EQ(run.dst[k], kSentinel);
}

// Plain 3x3 same-channel range-weighted mean, stated independently.
uint8_t plain_range_mean_3x3(const uint8_t* p, ptrdiff_t rowbytes) {
  static const int kWeights[16] = {17, 15, 12, 10, 8, 7, 5, 4, 3, 2, 2, 1, 1, 0, 0, 0};
  int w_sum = 0, v_sum = 0;
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dp = -1; dp <= 1; ++dp) {
      const int x = p[dr * rowbytes + 2 * dp];
      const int d = x > p[0] ? x - p[0] : p[0] - x;
      const int w = d < 16 ? kWeights[d] : 0;
      w_sum += w;
      v_sum += w * x;
    }
  }
  return static_cast<uint8_t>(v_sum / w_sum);
}

TEST(MultiscaleEntry, ZeroThresholdsGiveThePlainThreeByThreeMean) {
  const MultiscaleGeometry g{146, 70};
  for (Content content : kAllContents) {
    const auto src = make_strip(content, g.rowbytes(), g.rows(), 11);
    // 2^16 and 2^17 behave as 0: only the low 16 bits count.
    for (const Thresholds& t : {Thresholds{0, 0, 0}, Thresholds{65536, 131072, 65536}}) {
      const MultiscaleRun run = run_multiscale(src, g, t);
      ASSERT_EQ(run.rc, 0);
      for (size_t i = 0; i < g.interior_rows(); ++i) {
        for (size_t j = 0; j < g.interior_rowbytes(); ++j) {
          const uint8_t* p = src.data() + (12 + i) * g.rowbytes() + 24 + j;
          ASSERT_EQ(run.dst[i * g.interior_rowbytes() + j],
                    plain_range_mean_3x3(p, static_cast<ptrdiff_t>(g.rowbytes())))
              << content_name(content) << " row " << i << " byte " << j;
        }
      }
    }
  }
}

TEST(MultiscaleEntry, ConstantStripStaysConstant) {
  const MultiscaleGeometry g{112, 64};
  for (int value : {0, 1, 128, 254, 255}) {
    const std::vector<uint8_t> src(g.rowbytes() * g.rows(), static_cast<uint8_t>(value));
    for (const Thresholds& t :
         {Thresholds{0, 0, 0}, Thresholds{1, 1, 1}, Thresholds{0, 5, 0}, Thresholds{9, 0, 70000}}) {
      const MultiscaleRun run = run_multiscale(src, g, t);
      for (size_t k = 0; k < g.output_bytes(); ++k) {
        ASSERT_EQ(run.dst[k], value) << "value " << value << " byte " << k;
      }
    }
  }
}

// With only 0 and 255 every sample of a window either equals the centre or
// differs by 255 and weighs nothing, so each sample keeps its value.
TEST(MultiscaleEntry, SamplesFarFromAllNeighboursKeepTheirValue) {
  const MultiscaleGeometry g{128, 60};
  const auto src = make_strip(Content::kExtremes, g.rowbytes(), g.rows(), 5);
  for (const Thresholds& t : {Thresholds{0, 0, 0}, Thresholds{1000, 1000, 1000}}) {
    const MultiscaleRun run = run_multiscale(src, g, t);
    for (size_t i = 0; i < g.interior_rows(); ++i) {
      for (size_t j = 0; j < g.interior_rowbytes(); ++j) {
        ASSERT_EQ(run.dst[i * g.interior_rowbytes() + j], src[(12 + i) * g.rowbytes() + 24 + j]);
      }
    }
  }
}

// A constant channel beside a noisy one of the same mean, each way round,
// on the reference and every variant, at thresholds that give the noisy
// channel steps of every size: the constant channel comes back exactly
// constant and the noisy one as the per-sample reference filters it. The
// channels lie within the weights' and the classification's reach of each
// other, so a sample taken from the wrong channel would show.
TEST(MultiscaleEntry, ChannelsNeverMix) {
  const MultiscaleGeometry g{200, 64};
  const ptrdiff_t rowbytes = static_cast<ptrdiff_t>(g.rowbytes());
  for (const SimdVariant& variant : reference_and_simd_variants()) {
    ScopedCpuMask only(variant.feature);
    for (const Thresholds& t : {Thresholds{2, 64, 64}, Thresholds{6, 6, 6}}) {
      const uvd::FlatnessMultipliers m{static_cast<uint16_t>(t.thr4), static_cast<uint16_t>(t.thr8),
                                       static_cast<uint16_t>(t.thr12)};
      for (int constant_channel : {0, 1}) {
        const auto src = make_constant_beside_noise(g.rowbytes(), g.rows(), constant_channel, 9);
        const MultiscaleRun run = run_multiscale(src, g, t);
        ASSERT_EQ(run.rc, 0);
        for (size_t i = 0; i < g.interior_rows(); ++i) {
          for (size_t j = 0; j < g.interior_rowbytes(); ++j) {
            const uint8_t* s = src.data() + (12 + i) * g.rowbytes() + 24 + j;
            const int expected = static_cast<int>(j % 2) == constant_channel
                                     ? kChannelLevel
                                     : uvd::multiscale_sample(s, rowbytes, m);
            ASSERT_EQ(run.dst[i * g.interior_rowbytes() + j], expected)
                << variant.name << ", thresholds " << t.thr12 << "/" << t.thr8 << "/" << t.thr4
                << ", constant channel " << constant_channel << ": row " << i << " byte " << j;
          }
        }
      }
    }
  }
}

TEST(MultiscaleEntry, EmptyInteriorPostsAndLogsWithoutWriting) {
  for (const MultiscaleGeometry& g :
       {MultiscaleGeometry{48, 100}, MultiscaleGeometry{49, 60}, MultiscaleGeometry{100, 48},
        MultiscaleGeometry{100, 49}, MultiscaleGeometry{48, 48}}) {
    const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), 9);
    LogCapture log;
    const int before = done_sem_count();
    const MultiscaleRun run = run_multiscale(src, g, {1, 1, 1});
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(done_sem_count(), before + 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, kLogText);
    for (uint8_t b : run.dst) ASSERT_EQ(b, kSentinel) << g.width << "x" << g.height;
  }
}

TEST(MultiscaleEntry, RefusesFramesTooSmallForTheBorder) {
  const struct {
    uint32_t width, height, strip_pos;
  } cases[] = {{47, 100, 2}, {0, 100, 1}, {100, 47, 4}, {100, 0, 2},
               {46, 48, 3},  {8, 8, 0},   {1, 1, 2},    {100, 10, 2}};
  for (const auto& c : cases) {
    std::vector<uint8_t> src(4096, 7);
    std::vector<uint8_t> dst(4096, kSentinel);
    uv_proc_param p = make_param(src.data(), dst.data(), c.width, c.height, c.strip_pos, 1, 1, 1);
    LogCapture log;
    const int before = done_sem_count();
    EXPECT_EQ(uv_proc_func_neon0(&p), 1) << c.width << "x" << c.height;
    EXPECT_EQ(done_sem_count(), before);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(p.out_width, c.width);
    const uint32_t loss = (c.strip_pos == 2 || c.strip_pos == 3) ? 24u : 12u;
    EXPECT_EQ(p.out_height, c.height - loss);  // wraps as unsigned
    for (uint8_t b : dst) ASSERT_EQ(b, kSentinel);
  }
}

// src and dst each flush against an inaccessible page, at their end and at
// their start: any read or write outside them faults.
TEST(MultiscaleEntry, StaysInsideItsBuffers) {
  using Flush = GuardedBuffer::Flush;
  for (const MultiscaleGeometry& g : {MultiscaleGeometry{64, 56}, MultiscaleGeometry{130, 61},
                                      MultiscaleGeometry{338, 50}, MultiscaleGeometry{49, 49}}) {
    const auto content = make_strip(Content::kEdges, g.rowbytes(), g.rows(), 21);
    const MultiscaleRun expected = run_multiscale(content, g, {2, 2, 2});
    for (Flush src_flush : {Flush::kAtEnd, Flush::kAtStart}) {
      for (Flush dst_flush : {Flush::kAtEnd, Flush::kAtStart}) {
        GuardedBuffer src(content.size(), src_flush);
        GuardedBuffer dst(g.output_bytes(), dst_flush);
        std::copy(content.begin(), content.end(), src.data());
        uv_proc_param p = make_param(src.data(), dst.data(), g.width, g.height, 2, 2, 2, 2);
        ASSERT_EQ(uv_proc_func_neon0(&p), 0);
        ASSERT_TRUE(std::equal(dst.data(), dst.data() + g.output_bytes(), expected.dst.begin()));
      }
    }
  }
}

// The strips of one frame filtered at once on several threads, sharing src,
// give what one thread gives, and every call posts once.
TEST(MultiscaleEntry, StripsOfOneFrameRunConcurrently) {
  constexpr int kStrips = 8;
  constexpr int kRounds = 4;
  const MultiscaleGeometry g{200, 80};
  const auto src = make_strip(Content::kFlatNoise, g.rowbytes(), g.rows(), 31);
  const MultiscaleRun expected = run_multiscale(src, g, {4, 4, 4});
  std::vector<std::vector<uint8_t>> outputs(kStrips, std::vector<uint8_t>(g.output_bytes()));
  LogCapture log;
  const int before = done_sem_count();
  std::vector<std::thread> threads;
  for (int s = 0; s < kStrips; ++s) {
    threads.emplace_back([&, s] {
      for (int r = 0; r < kRounds; ++r) {
        uv_proc_param p = make_param(src.data(), outputs[s].data(), g.width, g.height, 2, 4, 4, 4);
        uv_proc_func_neon0(&p);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done_sem_count(), before + kStrips * kRounds);
  EXPECT_EQ(log.lines().size(), static_cast<size_t>(kStrips * kRounds));
  for (const auto& out : outputs) {
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.dst.begin()));
  }
}

}  // namespace
}  // namespace uvd_test
