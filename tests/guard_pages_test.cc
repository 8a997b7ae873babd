// SPDX-License-Identifier: BSD-3-Clause
// Every entry, on the reference and on every vector variant, and the frame
// helper and its strip scratch, with src and dst flush against inaccessible
// pages at their start and at their end, over the smallest accepted
// geometries and widths that are no multiple of any vector width: a read or
// write outside faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "frame/frame_strips.h"
#include "guided/noise_estimate.h"
#include "multiscale_fixture.h"
#include "registry/filter_registry.h"
#include "strip_rows_fixture.h"
#include "test_support.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

using Flush = GuardedBuffer::Flush;
// One placement watches one direction: flush at the end, the byte after the buffer faults; flush
// at the start, the byte before it does. Each check below therefore runs under both.
constexpr Flush kFlushes[] = {Flush::kAtEnd, Flush::kAtStart};

// The reference (no instruction set) and every vector variant.
std::vector<SimdVariant> all_variants() {
  // Feature 0 is the mask that leaves the reference selected, so one test body serves it and the
  // vector variants alike. It also keeps the list from being empty on a machine with no vector
  // variant.
  std::vector<SimdVariant> v{{"reference", 0}};
  for (const SimdVariant& s : available_simd_variants()) v.push_back(s);
  return v;
}

// The parameter names the variant: each test puts its feature into a ScopedCpuMask before calling
// any entry, and the mask stays in force until the test body returns.
class GuardPages : public ::testing::TestWithParam<SimdVariant> {
 protected:
  // The capture starts here rather than at construction, and lasts until the fixture is destroyed
  // after the test.
  void SetUp() override { log_.emplace(); }
  std::optional<LogCapture> log_;  // keeps the entries' lines off stderr
};

// For each entry, geometry and strip position, the expected bytes are worked out once, then the
// entry runs on exactly sized guarded buffers in all four placements of src and dst. An access
// outside faults, and a wrong byte inside fails the comparison.
TEST_P(GuardPages, StripRowEntriesStayInsideTheirBuffers) {
  const uint32_t widths[] = {48, 49, 56, 57, 64, 72, 88, 104, 120, 136, 200, 264};
  const uint32_t heights[] = {8, 9, 10, 13, 20};
  ScopedCpuMask mask(GetParam().feature);
  {
    for (const StripEntry& e : kStripRowEntries) {
      // The seed restarts for each entry, so all entries see the same run of contents: 12 widths
      // by 5 heights use seeds 71 to 130.
      uint64_t seed = 70;
      for (uint32_t width : widths) {
        for (uint32_t height : heights) {
          const StripGeometry g{width, height};
          ++seed;
          // The seed picks the kind of content as well as its values, so neighbouring geometries
          // get different kinds without a further loop.
          const auto content = make_strip(kAllContents[seed % std::size(kAllContents)],
                                          g.rowbytes(), g.rows(), seed);
          for (uint32_t strip_pos : {1u, 2u, 4u}) {
            const auto expected = expected_strip_output(e, content, g, strip_pos);
            // dst holds only the rows the entry writes, so one row too many runs off the buffer.
            // Position 2 writes two rows fewer than the others: with 12 rows, 8 against 10.
            const size_t written = (strip_pos == 2 ? g.rows() - 4 : g.rows() - 2) * g.rowbytes();
            for (Flush src_flush : kFlushes) {
              for (Flush dst_flush : kFlushes) {
                // Fresh buffers for each pair of placements keep bytes of an earlier run from
                // standing in for ones this run failed to write.
                GuardedBuffer src(content.size(), src_flush);
                GuardedBuffer dst(written, dst_flush);
                std::copy(content.begin(), content.end(), src.data());
                uv_proc_param p = make_param(src.data(), dst.data(), width, height, strip_pos);
                ASSERT_EQ(e.entry(&p), 0);
                // Only the first `written` bytes of the expected output are compared, which is all
                // that dst has room for.
                ASSERT_TRUE(std::equal(dst.data(), dst.data() + written, expected.begin()))
                    << e.name << " " << width << "x" << height << " strip_pos " << strip_pos;
              }
            }
          }
        }
      }
    }
  }
}

// The expected output comes from the reference under its own mask, then the variant runs on
// guarded buffers. When the parameter is the reference itself, both runs use the same code and the
// guard pages are the real check.
TEST_P(GuardPages, MultiscaleEntryStaysInsideItsBuffers) {
  // 48 is the smallest accepted size: a 48-wide or 48-high strip has no interior.
  const uint32_t widths[] = {48, 49, 50, 51, 52, 64, 66, 70, 80, 96, 130, 162};
  const uint32_t heights[] = {48, 49, 50, 51, 52, 60, 75};
  ScopedCpuMask mask(GetParam().feature);
  uint64_t seed = 90;
  for (uint32_t width : widths) {
    for (uint32_t height : heights) {
      const MultiscaleGeometry g{width, height};
      ++seed;
      const auto content =
          make_strip(kAllContents[seed % std::size(kAllContents)], g.rowbytes(), g.rows(), seed);
      std::vector<uint8_t> expected;
      {
        // This inner mask must end with its block: if it lasted into the loops below, the guarded
        // runs would use the reference whatever the parameter is.
        ScopedCpuMask reference(0);
        // The settings 2, 3 and 5 must be the same as the last three arguments of make_param
        // below, or the two outputs would differ for reasons unrelated to the variant.
        expected = run_multiscale(content, g, {2, 3, 5}).dst;
      }
      for (Flush src_flush : kFlushes) {
        for (Flush dst_flush : kFlushes) {
          GuardedBuffer src(content.size(), src_flush);
          // dst is sized by output_bytes() and not by the source's size, so the guard lies right
          // after the last output byte.
          GuardedBuffer dst(g.output_bytes(), dst_flush);
          std::copy(content.begin(), content.end(), src.data());
          uv_proc_param p = make_param(src.data(), dst.data(), width, height, 2, 2, 3, 5);
          ASSERT_EQ(uv_proc_func_neon0(&p), 0);
          ASSERT_TRUE(std::equal(dst.data(), dst.data() + g.output_bytes(), expected.begin()))
              << width << "x" << height;
        }
      }
    }
  }
}

// Planes of exactly (rows - 1) strides plus one row, so the last row ends at
// the guard page, for every filter, with tight and wider strides.
TEST_P(GuardPages, FrameHelperStaysInsideThePlanes) {
  // The frames include odd sizes and ones below the strip entries' minimum width of 48, down to a
  // single pixel, so the helper has to cope with planes smaller than a vector.
  const struct {
    uint32_t width, height;
  } frames[] = {{48, 8}, {47, 7}, {50, 9}, {66, 12}, {130, 37}, {1, 1}, {5, 3}, {27, 30}};
  ScopedCpuMask mask(GetParam().feature);
  uv_frame_pool* pool = nullptr;
  // One pool serves all the jobs of the test, so its workers and whatever they keep are reused
  // across frame sizes and filters.
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  uint64_t seed = 110;
  for (const auto& f : frames) {
    const size_t row = uv_frame_chroma_row_bytes(f.width), rows = uv_frame_chroma_rows(f.height);
    for (const uvd::FilterInfo& info : uvd::all_filters()) {
      const uint32_t filter = info.id;
      for (size_t extra : {size_t{0}, size_t{6}}) {
        // The last row has no padding after it. With rows of 10 bytes, 3 rows and 6 extra, the
        // plane is 2 * 16 + 10 = 42 bytes, not 48, so a helper that touches a whole last stride
        // faults.
        const size_t stride = row + extra, bytes = (rows - 1) * stride + row;
        const auto content = make_strip(Content::kNoise, stride, rows, ++seed);
        // Expected and guarded outputs both start as kSentinel, so the comparison over all `bytes`
        // covers the padding between rows too, not just the samples.
        std::vector<uint8_t> expected(bytes, kSentinel);
        uv_frame_job job;
        // Starting from a fresh job drops the guarded pointers and the strip_rows of 3 left by the
        // previous round.
        uv_frame_job_init(&job);
        job.src = content.data();
        job.src_stride = job.dst_stride = static_cast<ptrdiff_t>(stride);
        job.dst = expected.data();
        job.width = f.width;
        job.height = f.height;
        job.filter = filter;
        // The luma plane, as tight as the chroma: width bytes a row.
        const size_t luma_stride = f.width + extra,
                     luma_bytes = (f.height - 1) * luma_stride + f.width;
        const auto luma = make_strip(Content::kRamp, luma_stride, f.height, seed);
        job.luma = luma.data();
        job.luma_stride = static_cast<ptrdiff_t>(luma_stride);
        job.strength = 6.0f;
        // This run uses ordinary buffers, no pool and the initial strip_rows. The guarded runs use
        // the pool and strips of 3 rows, so equality also shows that the split into strips does
        // not change the result.
        ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
        for (Flush src_flush : kFlushes) {
          for (Flush dst_flush : kFlushes) {
            GuardedBuffer src(bytes, src_flush);
            GuardedBuffer dst(bytes, dst_flush);
            // The luma is an input, so it takes the source's placement instead of adding a third
            // loop.
            GuardedBuffer guarded_luma(luma_bytes, src_flush);
            // The content was made with full strides, so it is longer than the guarded plane by
            // the last row's padding; only the first `bytes` fit.
            std::copy(content.begin(), content.begin() + bytes, src.data());
            std::copy(luma.begin(), luma.begin() + luma_bytes, guarded_luma.data());
            std::fill(dst.data(), dst.data() + bytes, kSentinel);
            job.src = src.data();
            job.dst = dst.data();
            job.luma = guarded_luma.data();
            job.strip_rows = 3;
            ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
            ASSERT_TRUE(std::equal(dst.data(), dst.data() + bytes, expected.begin()))
                << f.width << "x" << f.height << " filter " << filter;
          }
        }
      }
    }
  }
  // The pool must outlive the last job that was handed to it, so it goes only after all the loops.
  uv_frame_pool_destroy(pool);
}

// Each strip's scratch flush against inaccessible pages: the padded copy
// holds every byte the filter's kernels read, and they write only dst.
TEST_P(GuardPages, FrameKernelsStayInsideTheStripScratch) {
  // Here the strips are run by hand, without the job interface, because the helper's caller cannot
  // place the scratch. The helper's own output is the expected one, so the planes and filter
  // settings below must repeat what it derives from the job.
  const struct {
    uint32_t width, height;
  } frames[] = {{1, 1}, {6, 3}, {47, 7}, {48, 8}, {50, 9}, {66, 12}, {130, 37}, {203, 30}};
  ScopedCpuMask mask(GetParam().feature);
  uint64_t seed = 210;
  for (const uvd::FilterInfo& info : uvd::all_filters()) {
    for (const auto& f : frames) {
      const size_t row = uv_frame_chroma_row_bytes(f.width), rows = uv_frame_chroma_rows(f.height);
      auto src = make_strip(Content::kNoise, row, rows, ++seed);
      std::vector<uint8_t> expected(src.size(), kSentinel);
      uv_frame_job job;
      uv_frame_job_init(&job);
      job.src = src.data();
      job.dst = expected.data();
      job.src_stride = job.dst_stride = static_cast<ptrdiff_t>(row);
      job.width = f.width;
      job.height = f.height;
      job.filter = info.id;
      const auto luma = make_strip(Content::kRamp, f.width, f.height, seed);
      job.luma = luma.data();
      job.luma_stride = static_cast<ptrdiff_t>(f.width);
      job.strength = 6.0f;
      ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);

      uvd::FramePlanes planes{
          src.data(), static_cast<ptrdiff_t>(row), nullptr, static_cast<ptrdiff_t>(row), row, rows};
      // The job always carries a luma plane, but the planes get one only when the filter is guided
      // by it; otherwise the luma fields keep their defaults.
      if (info.guided_by_luma()) {
        planes.luma = luma.data();
        planes.luma_stride = static_cast<ptrdiff_t>(f.width);
        planes.luma_width = f.width;
        planes.luma_height = f.height;
      }
      // The noise the helper assumed: strength 6, and the frame's estimate
      // of whether it is blotchy.
      const uvd::NoiseEstimate noise =
          uvd::estimate_chroma_noise(src.data(), static_cast<ptrdiff_t>(row), row, rows);
      // 6 * 16 = 96 is the job's strength of 6.0 in sixteenths. If it or the thresholds differed
      // from the job's, the bytes would differ even with every access in bounds.
      const uvd::StripFilter filter =
          uvd::strip_filter(info, {UV_FRAME_DEFAULT_THR12, UV_FRAME_DEFAULT_THR8,
                                   UV_FRAME_DEFAULT_THR4, 6 * 16, noise.correlated,
                                   uvd::uniform_noise_model(6 * 16, noise.correlated)});
      for (size_t strip_rows : {size_t{1}, size_t{4}, rows}) {
        // Small frames can have fewer rows than the strip asks for: with 2 rows, the sizes 1, 4
        // and 2 become 1, 2 and 2.
        strip_rows = std::min(strip_rows, rows);
        // The size is computed for this very strip height, so scratch that is too small for a
        // kernel's reads shows up as a fault.
        const size_t bytes = uvd::strip_scratch_bytes(info, row, rows, strip_rows);
        for (Flush flush : kFlushes) {
          GuardedBuffer scratch(bytes, flush);
          std::vector<uint8_t> dst(src.size(), kSentinel);
          uvd::FramePlanes p = planes;
          p.dst = dst.data();
          // All strips share one scratch that is not cleared between them, so each strip has to
          // fill what it reads.
          for (size_t s = 0; s < uvd::strip_count(rows, strip_rows); ++s) {
            uvd::run_strip(p, filter, strip_rows, s, scratch.data());
          }
          ASSERT_EQ(first_difference(dst, expected), -1)
              << info.name << " " << f.width << "x" << f.height << " strips of " << strip_rows;
        }
      }
    }
  }
}

// Frames of 16-bit samples (P010, and I410's three planes) through the
// multi-resolution filter with every plane flush against inaccessible
// pages, tight strides and wider ones, and each strip's scratch flush
// against them too: the same samples as from ordinary buffers.
TEST_P(GuardPages, WideFramesStayInsideTheirPlanesAndScratch) {
  const struct {
    uint32_t width, height;
  } frames[] = {{1, 1}, {5, 3}, {47, 7}, {66, 12}, {130, 37}};
  ScopedCpuMask mask(GetParam().feature);
  // The jobs below leave `filter` as uv_frame_job_init sets it, while the strips run by hand use
  // this entry. Their outputs can agree only if both mean the same filter.
  const uvd::FilterInfo& info = *uvd::find_filter(UV_FRAME_FILTER_GUIDED_MULTIRES);
  uint64_t seed = 310;
  for (const uint32_t format : {UV_FRAME_FORMAT_P010, UV_FRAME_FORMAT_I410}) {
    const bool planar = uv_frame_format_is_planar(static_cast<int>(format)) != 0;
    for (const auto& f : frames) {
      const size_t samples =
          uv_frame_format_chroma_width(static_cast<int>(format), f.width) * (planar ? 1 : 2);
      const size_t rows = uv_frame_format_chroma_height(static_cast<int>(format), f.height);
      for (size_t extra : {size_t{0}, size_t{6}}) {
        // Sizes are in bytes, two for each sample. `samples` counts both U and V in an interleaved
        // row, but one channel in a planar row.
        const size_t row = 2 * samples, stride = row + extra, bytes = (rows - 1) * stride + row;
        // For a 5x3 frame with 6 extra bytes, a luma row is 10 bytes, the stride 16 and the plane
        // 2 * 16 + 10 = 42 bytes.
        const size_t luma_row = 2 * size_t{f.width}, luma_stride = luma_row + extra,
                     luma_bytes = (f.height - 1) * luma_stride + luma_row;
        // Words of 10-bit samples in the format's alignment (P010's high).
        auto words = [&](size_t count, uint64_t s) {
          std::vector<uint8_t> w = make_strip(Content::kNoise, count, 1, s);
          for (size_t i = 0; i + 1 < count; i += 2) {
            // Two noise bytes make one 10-bit value: 200 and 7 give 800 | 3 = 803. P010 stores it
            // shifted up by 6, as 51392; the planar format keeps 803.
            const uint32_t v = (w[i] << 2 | (w[i + 1] & 3)) << (planar ? 0 : 6);
            // The low byte goes first: 51392 is stored as 192, then 200. Strides are even, so
            // these words stay aligned with the samples in every row.
            w[i] = static_cast<uint8_t>(v), w[i + 1] = static_cast<uint8_t>(v >> 8);
          }
          return w;
        };
        const auto u = words(bytes, ++seed), v = words(bytes, ++seed);
        const auto luma = words(luma_bytes, ++seed);
        uv_frame_job job;
        uv_frame_job_init(&job);
        job.format = format;
        job.width = f.width, job.height = f.height;
        job.strength = 24.0f;
        job.src_stride = job.dst_stride = job.src_v_stride = job.dst_v_stride =
            static_cast<ptrdiff_t>(stride);
        job.luma_stride = static_cast<ptrdiff_t>(luma_stride);
        std::vector<uint8_t> expected_u(bytes, kSentinel), expected_v(bytes, kSentinel);
        // An interleaved format has V in the same plane as U, so its V pointers stay null and the
        // second set of words goes unused.
        job.src = u.data(), job.src_v = planar ? v.data() : nullptr, job.luma = luma.data();
        job.dst = expected_u.data(), job.dst_v = planar ? expected_v.data() : nullptr;
        ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
        for (Flush flush : kFlushes) {
          GuardedBuffer src(bytes, flush), src_v(bytes, flush), dst(bytes, flush),
              dst_v(bytes, flush), guarded_luma(luma_bytes, flush);
          std::copy(u.begin(), u.end(), src.data());
          std::copy(v.begin(), v.end(), src_v.data());
          std::copy(luma.begin(), luma.end(), guarded_luma.data());
          std::fill(dst.data(), dst.data() + bytes, kSentinel);
          std::fill(dst_v.data(), dst_v.data() + bytes, kSentinel);
          // The guarded run works on a copy, because `job` must go on pointing at the ordinary
          // buffers for the noise measurement further down.
          uv_frame_job guarded = job;
          guarded.src = src.data(), guarded.dst = dst.data(), guarded.luma = guarded_luma.data();
          if (planar) guarded.src_v = src_v.data(), guarded.dst_v = dst_v.data();
          guarded.strip_rows = 3;
          ASSERT_EQ(uv_frame_denoise(nullptr, &guarded), UV_FRAME_OK);
          ASSERT_TRUE(std::equal(dst.data(), dst.data() + bytes, expected_u.begin()))
              << f.width << "x" << f.height;
          if (planar) {
            ASSERT_TRUE(std::equal(dst_v.data(), dst_v.data() + bytes, expected_v.begin()));
          }
        }
        // The scratch check runs for P010 with tight strides only; I410 and the wider strides end
        // here, with their planes already checked.
        if (planar || extra != 0) continue;
        // The strips' scratch: P010's planes as the helper sets them up.
        uvd::FramePlanes planes{u.data(), static_cast<ptrdiff_t>(stride),
                                nullptr,  static_cast<ptrdiff_t>(stride),
                                samples,  rows};
        planes.luma = luma.data();
        planes.luma_stride = static_cast<ptrdiff_t>(luma_stride);
        // The luma's width counts samples while its stride counts bytes.
        planes.luma_width = f.width, planes.luma_height = f.height;
        // These repeat the layout that `words` produced: two-byte words, 10 significant bits,
        // shifted up by 6.
        planes.sample_bytes = 2, planes.bits = 10, planes.word_shift = 6;
        // The noise the helper assumed: the strength, with the frame's
        // measured blotchiness and coarse ratio.
        uv_frame_job measuring = job;
        // Estimating needs no output plane, so dst is cleared on a copy and the estimate reads the
        // same source and luma as the expected run.
        measuring.dst = nullptr;
        uv_frame_noise_model model{};
        ASSERT_EQ(uv_frame_estimate_noise_model(nullptr, &measuring, &model), UV_FRAME_OK);
        // The ratio becomes fixed point with 8 fraction bits, rounded to nearest: 1.5 gives 384.
        // Truncating could land one step lower and change the filter's output.
        const auto ratio_q8 = static_cast<uint32_t>(std::lround(model.coarse_ratio * 256.0f));
        const bool correlated = model.correlated != 0;
        // 24 * 16 = 384 is the job's strength of 24.0 in sixteenths, and the final 10 is the same
        // bit depth as in the planes.
        const uvd::StripFilter filter =
            uvd::strip_filter(info, {0, 0, 0, 24 * 16, correlated,
                                     uvd::uniform_noise_model(24 * 16, correlated, ratio_q8), 10});
        for (size_t strip_rows : {size_t{1}, size_t{4}, rows}) {
          strip_rows = std::min(strip_rows, rows);
          const size_t scratch_bytes =
              uvd::strip_scratch_bytes(info, samples, rows, strip_rows, false, 2);
          for (Flush flush : kFlushes) {
            GuardedBuffer scratch(scratch_bytes, flush);
            std::vector<uint8_t> out(bytes, kSentinel);
            uvd::FramePlanes p = planes;
            p.dst = out.data();
            for (size_t s = 0; s < uvd::strip_count(rows, strip_rows); ++s) {
              uvd::run_strip(p, filter, strip_rows, s, scratch.data());
            }
            // The strips' output is compared with the helper's whole plane, so a strip that was
            // skipped leaves sentinels behind and fails here.
            ASSERT_EQ(first_difference(out, expected_u), -1)
                << f.width << "x" << f.height << " strips of " << strip_rows;
          }
        }
      }
    }
  }
}

// GoogleTest appends this to each test's name, so variant names must be unique and made of
// letters, digits and underscores.
std::string variant_name(const ::testing::TestParamInfo<SimdVariant>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Variants, GuardPages, ::testing::ValuesIn(all_variants()), variant_name);

}  // namespace
}  // namespace uvd_test
