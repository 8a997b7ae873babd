// SPDX-License-Identifier: BSD-3-Clause
// The strip row entries as a host calls them: the rows each strip position
// writes, margins, bands, refusals, posts and log lines, guard pages and
// concurrent strips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "strip_rows_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

// Puts each entry in kStripRowEntries through the same tests, with the entry and its traits as the
// test parameter. Most tests build a source with make_strip, call run_strip and compare the
// returned bytes with expected_strip_output or with the parameter's per-sample function; the
// refusal, guard-page and threaded tests call the entry directly because they supply their own
// buffers. Destinations from run_strip hold kSentinel wherever the entry wrote nothing, so stray
// writes show up as well. Posts are counted as growth over a value read before the call, since the
// count carries over between calls.
class StripRowsEntry : public ::testing::TestWithParam<StripEntry> {};

// Positions 0, 5 and 0xFFFFFFFF are accepted too: they return 0 and report the height as the edge
// positions do, but get no edge band.
constexpr uint32_t kStripPositions[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFFu};

TEST_P(StripRowsEntry, OutFieldsFollowStripPosition) {
  for (uint32_t strip_pos : kStripPositions) {
    // The odd size shows that the fields derive from the parameters as given: 65 comes back as 65
    // although a row holds 64 bytes, and 21 becomes 17 at positions 2 and 3 and 19 elsewhere.
    for (const StripGeometry& g : {StripGeometry{64, 20}, StripGeometry{65, 21}}) {
      const StripRun run = run_strip(
          GetParam(), make_strip(Content::kNoise, g.rowbytes(), g.rows(), 1), g, strip_pos);
      EXPECT_EQ(run.rc, 0);
      EXPECT_EQ(run.param.out_width, g.width);
      const bool inner = strip_pos == 2 || strip_pos == 3;
      EXPECT_EQ(run.param.out_height, g.height - (inner ? 4 : 2)) << "strip_pos " << strip_pos;
    }
  }
}

TEST_P(StripRowsEntry, WritesBandsMarginsAndFilteredRowsByStripPosition) {
  // With 24 bytes copied at each end of a row, these widths leave 0, 8, 16, 56, 72 or 984 bytes to
  // filter. Odd widths lose their last byte first, so 121 gives 120 - 48 = 72. Heights 8 and 9
  // both mean four rows, all of them taken by the bands; height 11 leaves a single filtered row.
  const StripGeometry geometries[] = {{48, 8},  {49, 9},  {48, 14},  {56, 8},   {56, 12},
                                      {57, 16}, {64, 10}, {104, 20}, {121, 11}, {1032, 14}};
  uint64_t seed = 40;
  for (const StripGeometry& g : geometries) {
    for (uint32_t strip_pos : kStripPositions) {
      // The seed grows with every run, so successive runs step through the kinds of content
      // instead of tying one kind to one geometry.
      const Content content = kAllContents[seed % std::size(kAllContents)];
      const auto src = make_strip(content, g.rowbytes(), g.rows(), ++seed);
      const StripRun run = run_strip(GetParam(), src, g, strip_pos);
      ASSERT_EQ(run.rc, 0);
      const long diff =
          first_difference(run.dst, expected_strip_output(GetParam(), src, g, strip_pos));
      ASSERT_EQ(diff, -1) << g.width << "x" << g.height << " strip_pos " << strip_pos << " "
                          << content_name(content) << ": byte " << diff;
    }
  }
}

TEST_P(StripRowsEntry, HeightEightFiltersNothingAndCopiesOnlyTheEdgeBand) {
  const StripGeometry g{64, 8};
  const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), 2);
  const size_t band = 2 * g.rowbytes();
  for (uint32_t strip_pos : kStripPositions) {
    LogCapture log;
    const int before = done_sem_count();
    const StripRun run = run_strip(GetParam(), src, g, strip_pos);
    EXPECT_EQ(run.rc, 0);
    // The call still posts although no row was filtered; a host waiting for the post would
    // otherwise hang on so short a strip.
    EXPECT_EQ(done_sem_count(), before + 1);
    EXPECT_EQ(log.lines().size(), GetParam().log_text ? 1u : 0u);
    size_t copied_from = 0, copied = 0;
    if (strip_pos == UV_STRIP_TOP) copied = band;
    // With no filtered rows ahead of it, the bottom band lands at the start of dst, while its
    // source is rows 2 and 3 of the four.
    if (strip_pos == UV_STRIP_BOTTOM) copied_from = band, copied = band;
    for (size_t k = 0; k < run.dst.size(); ++k) {
      ASSERT_EQ(run.dst[k], k < copied ? src[copied_from + k] : kSentinel)
          << "strip_pos " << strip_pos << " byte " << k;
    }
  }
}

TEST_P(StripRowsEntry, WidthFortyEightCopiesEveryRow) {
  for (uint32_t width : {48u, 49u}) {  // 49 is handled as 48: rows of 48 at a stride of 48
    const StripGeometry g{width, 12};
    const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), 3);
    const StripRun run = run_strip(GetParam(), src, g, UV_STRIP_INNER);
    ASSERT_EQ(run.rc, 0);
    // The two 24-byte margins meet at this width, so no byte is filtered. An inner strip skips the
    // top band, which makes source row 2 the first output row; of the six rows, two are written.
    EXPECT_TRUE(std::equal(run.dst.begin(), run.dst.begin() + 2 * 48, src.begin() + 2 * 48));
    for (size_t k = 2 * 48; k < run.dst.size(); ++k) ASSERT_EQ(run.dst[k], kSentinel);
  }
}

TEST_P(StripRowsEntry, WidthFiftySixFiltersOneGroupPerRow) {
  const StripGeometry g{56, 12};  // two filtered rows
  const auto src = make_strip(Content::kFlatNoise, g.rowbytes(), g.rows(), 4);
  const StripRun run = run_strip(GetParam(), src, g, UV_STRIP_INNER);
  ASSERT_EQ(run.rc, 0);
  for (size_t r = 0; r < 2; ++r) {
    for (size_t i = 0; i < 56; ++i) {
      // Output row r belongs to source row r + 2. The expected value is computed from the source,
      // so a filter that read its own output would fail here.
      const uint8_t* s = &src[(r + 2) * 56 + i];
      EXPECT_EQ(run.dst[r * 56 + i], (i >= 24 && i < 32) ? GetParam().sample(s, 56) : *s);
    }
  }
  for (size_t k = 2 * 56; k < run.dst.size(); ++k) ASSERT_EQ(run.dst[k], kSentinel);
}

// A row's even byte count must be a multiple of 8, so 50, 58, 62 and 1030 are refused and 51 is
// refused as 50. This refusal comes after the top band is copied: position 1 leaves two rows in
// dst, such as 2 * 50 = 100 bytes, and the other positions tested leave nothing.
TEST_P(StripRowsEntry, RefusesWidthsThatAreNotWholeGroups) {
  const struct {
    uint32_t width, height, strip_pos;
    size_t band_bytes;  // dst bytes holding the top band after the refusal
  } cases[] = {
      {50, 20, 1, 100},
      {50, 20, 2, 0},
      {50, 20, 4, 0},
      {51, 20, 1, 100},
      {58, 9, 1, 116},
      {1030, 12, 1, 2060},
      {62, 8, 0, 0},
      // Too small for margins or bands: refused before anything is written.
      {47, 20, 1, 0},
      {40, 20, 1, 0},
      {8, 20, 1, 0},
      {0, 20, 1, 0},
      {46, 20, 1, 0},
      {64, 7, 1, 0},
      {64, 0, 4, 0},
      {64, 6, 2, 0},
  };
  for (const auto& c : cases) {
    // One source size serves every case. The entry takes its stride from the width it is given, so
    // the band is compared from byte 0 on, whatever row length the content was made with.
    const auto src = make_strip(Content::kNoise, 1100, 24, c.width);
    std::vector<uint8_t> dst(src.size(), kSentinel);
    uv_proc_param p = make_param(src.data(), dst.data(), c.width, c.height, c.strip_pos);
    LogCapture log;
    const int before = done_sem_count();
    EXPECT_EQ(GetParam().entry(&p), 1) << c.width << "x" << c.height;
    EXPECT_EQ(done_sem_count(), before);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(p.out_width, c.width);
    // The output fields are filled in even when the call is refused. The arithmetic is unsigned,
    // so height 0 at position 4 expects 0 - 2 to wrap to 4294967294.
    EXPECT_EQ(p.out_height, c.height - ((c.strip_pos == 2 || c.strip_pos == 3) ? 4u : 2u));
    for (size_t k = 0; k < dst.size(); ++k) {
      ASSERT_EQ(dst[k], k < c.band_bytes ? src[k] : kSentinel)
          << c.width << "x" << c.height << " strip_pos " << c.strip_pos << " byte " << k;
    }
  }
}

TEST_P(StripRowsEntry, AcceptedCallPostsOnceAndLogsItsLine) {
  const StripGeometry g{72, 16};
  const auto src = make_strip(Content::kRamp, g.rowbytes(), g.rows(), 5);
  LogCapture log;
  const int before = done_sem_count();
  for (uint32_t strip_pos : {1u, 2u, 4u}) ASSERT_EQ(run_strip(GetParam(), src, g, strip_pos).rc, 0);
  EXPECT_EQ(done_sem_count(), before + 3);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), GetParam().log_text ? 3u : 0u);
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.priority, 6);
    EXPECT_TRUE(line.tag_is_null);
    EXPECT_EQ(line.text, GetParam().log_text);
  }
}

TEST_P(StripRowsEntry, ConstantStripComesOutConstant) {
  for (int value : {0, 17, 128, 255}) {
    const StripGeometry g{200, 18};
    const std::vector<uint8_t> src(g.bytes(), static_cast<uint8_t>(value));
    for (uint32_t strip_pos : {1u, 3u, 4u}) {
      // With all samples equal, V is W times the value and the division leaves no remainder, so
      // rounding and truncating entries must both return the value exactly.
      const StripRun run = run_strip(GetParam(), src, g, strip_pos);
      // An inner strip omits both bands, an edge strip only one: of the 9 rows here, 5 are written
      // at position 3 and 7 at positions 1 and 4.
      const size_t written = (strip_pos == 3 ? g.rows() - 4 : g.rows() - 2) * g.rowbytes();
      for (size_t k = 0; k < written; ++k) ASSERT_EQ(run.dst[k], value);
    }
  }
}

// A flat field with a few levels of noise comes out with much less of it,
// and a step of 80 levels between the halves stays sharp: no filtered sample
// leaves the noise band of its own side. A rounded quotient keeps the mean;
// a truncated one lowers it by less than a level.
TEST_P(StripRowsEntry, SmoothsNoiseOnFlatFieldsAndKeepsEdges) {
  const StripGeometry g{256, 40};
  const size_t rb = g.rowbytes();
  const int kLeft = 60, kRight = 140, kNoise = 4;
  Rng rng(12);
  std::vector<uint8_t> src(g.bytes());
  for (size_t r = 0; r < g.rows(); ++r) {
    for (size_t i = 0; i < rb; ++i) {
      // Samples on opposite sides of the step differ by at least 136 - 64 = 72 levels, and those
      // on one side by at most 8. Staying within the noise band therefore requires that samples
      // across the step carry next to no weight.
      const int level = i < rb / 2 ? kLeft : kRight;
      src[r * rb + i] = static_cast<uint8_t>(level + rng.uniform(-kNoise, kNoise));
    }
  }
  const StripRun run = run_strip(GetParam(), src, g, UV_STRIP_INNER);
  ASSERT_EQ(run.rc, 0);
  double noise_in = 0, noise_out = 0;
  long sum_in = 0, sum_out = 0;
  size_t count = 0;
  // Written as r + 4 < rows so that the unsigned subtraction rows - 4 is not needed, which would
  // wrap for a strip of fewer than four rows.
  for (size_t r = 0; r + 4 < g.rows(); ++r) {
    // The margins are left out because they are plain copies; counting them would hide part of the
    // noise reduction.
    for (size_t i = 24; i < rb - 24; ++i) {
      const int level = i < rb / 2 ? kLeft : kRight;
      const int in = src[(r + 2) * rb + i], out = run.dst[r * rb + i];
      ASSERT_LE(std::abs(out - level), kNoise) << "row " << r << " byte " << i;
      noise_in += (in - level) * (in - level);
      noise_out += (out - level) * (out - level);
      sum_in += in;
      sum_out += out;
      ++count;
    }
  }
  EXPECT_LT(noise_out, 0.5 * noise_in)
      << "mean square noise " << noise_in / count << " -> " << noise_out / count;
  const double shift = static_cast<double>(sum_out - sum_in) / static_cast<double>(count);
  if (GetParam().rounds) {
    EXPECT_LT(std::abs(shift), 0.1) << "mean moved by " << shift;
  } else {
    EXPECT_LT(shift, 0.0);
    EXPECT_GT(shift, -1.0);
  }
}

// A constant channel beside a noisy one of the same mean, each way round,
// on the reference and every variant: the constant channel comes back
// exactly constant and the noisy one as the per-lane reference filters it.
// The channels lie within the weights' reach of each other, so a sample
// taken from the wrong channel or at a wrong pair stride would show.
TEST_P(StripRowsEntry, ChannelsNeverMix) {
  const StripGeometry g{200, 16};
  const size_t rb = g.rowbytes();
  for (const SimdVariant& variant : reference_and_simd_variants()) {
    // The mask has to outlive the run_strip call below, and it ends with the loop body, so each
    // variant starts from an unrestricted CPU.
    ScopedCpuMask only(variant.feature);
    for (int constant_channel : {0, 1}) {
      const auto src = make_constant_beside_noise(rb, g.rows(), constant_channel, 8);
      const StripRun run = run_strip(GetParam(), src, g, UV_STRIP_INNER);
      ASSERT_EQ(run.rc, 0);
      for (size_t r = 0; r + 4 < g.rows(); ++r) {
        for (size_t i = 0; i < rb; ++i) {
          const uint8_t* s = &src[(r + 2) * rb + i];
          const bool filtered = i >= 24 && i < rb - 24;
          // The parity of the byte index selects the channel. The constant channel must hold its
          // level in margins and filtered bytes alike, while the noisy one is copied in the
          // margins and filtered between them.
          const int expected = static_cast<int>(i % 2) == constant_channel ? kChannelLevel
                               : filtered ? GetParam().sample(s, static_cast<ptrdiff_t>(rb))
                                          : *s;
          ASSERT_EQ(run.dst[r * rb + i], expected)
              << variant.name << ", constant channel " << constant_channel << ": row " << r
              << " byte " << i;
        }
      }
    }
  }
}

TEST_P(StripRowsEntry, StaysInsideItsBuffers) {
  using Flush = GuardedBuffer::Flush;
  for (const StripGeometry& g :
       {StripGeometry{48, 8}, StripGeometry{57, 10}, StripGeometry{136, 13}}) {
    for (uint32_t strip_pos : {1u, 2u, 4u}) {
      const auto content = make_strip(Content::kEdges, g.rowbytes(), g.rows(), 6);
      const auto expected = expected_strip_output(GetParam(), content, g, strip_pos);
      // The destination is exactly as long as the output. For 48x8 at position 2 that is zero
      // bytes, so even a single write would be out of bounds.
      const size_t written = (strip_pos == 2 ? g.rows() - 4 : g.rows() - 2) * g.rowbytes();
      // A buffer flush with its end exposes accesses past the last byte, one flush with its start
      // those before the first. All four pairings run because source and destination can go wrong
      // independently.
      for (Flush src_flush : {Flush::kAtEnd, Flush::kAtStart}) {
        for (Flush dst_flush : {Flush::kAtEnd, Flush::kAtStart}) {
          GuardedBuffer src(content.size(), src_flush);
          GuardedBuffer dst(written, dst_flush);
          std::copy(content.begin(), content.end(), src.data());
          uv_proc_param p = make_param(src.data(), dst.data(), g.width, g.height, strip_pos);
          ASSERT_EQ(GetParam().entry(&p), 0);
          ASSERT_TRUE(std::equal(dst.data(), dst.data() + written, expected.begin()));
        }
      }
    }
  }
}

// A frame cut into strips whose bands overlap their neighbours, all filtered
// at once; each strip's output matches a lone call.
TEST_P(StripRowsEntry, StripsOfOneFrameRunConcurrently) {
  constexpr int kStrips = 6;
  constexpr size_t kStripRows = 12;  // 8 own rows plus two bands each side
  const uint32_t width = 320;
  const auto frame = make_strip(Content::kFlatNoise, width, kStrips * 8 + 4, 7);
  std::vector<std::vector<uint8_t>> outputs(kStrips,
                                            std::vector<uint8_t>(width * kStripRows, kSentinel));
  std::vector<std::vector<uint8_t>> expected(kStrips);
  for (int s = 0; s < kStrips; ++s) {
    // Strip s covers rows 8s to 8s + 11 and shares four rows with the next; the last starts at row
    // 40 and ends with the frame's 52 rows. The expected output comes from a separate copy, before
    // any thread starts.
    const std::vector<uint8_t> strip(frame.begin() + s * 8 * width,
                                     frame.begin() + (s * 8 + kStripRows) * width);
    const uint32_t pos = s == 0 ? 1 : s == kStrips - 1 ? 4 : 2;
    expected[s] = expected_strip_output(GetParam(), strip, {width, 2 * kStripRows}, pos);
  }
  LogCapture log;
  const int before = done_sem_count();
  std::vector<std::thread> threads;
  for (int s = 0; s < kStrips; ++s) {
    // The index s is captured by value because the loop changes it while threads run. The threads
    // share the frame for reading only, and each writes to its own output vector, none of which is
    // resized meanwhile.
    threads.emplace_back([&, s] {
      const uint32_t pos = s == 0 ? 1 : s == kStrips - 1 ? 4 : 2;
      uv_proc_param p =
          make_param(frame.data() + s * 8 * width, outputs[s].data(), width, 2 * kStripRows, pos);
      // The return code is not read here; a refused call does not post, so the post count after
      // the joins shows whether all six were accepted.
      GetParam().entry(&p);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done_sem_count(), before + kStrips);
  EXPECT_EQ(log.lines().size(), GetParam().log_text ? size_t{kStrips} : 0u);
  for (int s = 0; s < kStrips; ++s) {
    // The whole buffer is compared, including the rows beyond a strip's output, so a strip that
    // wrote too far would be noticed.
    EXPECT_TRUE(std::equal(outputs[s].begin(), outputs[s].end(), expected[s].begin()))
        << "strip " << s;
  }
}

// GoogleTest builds the test names from this, so each entry's name must be unique and made of
// letters, digits and underscores.
std::string entry_name(const ::testing::TestParamInfo<StripEntry>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(RowFilters, StripRowsEntry, ::testing::ValuesIn(kStripRowEntries),
                         entry_name);

}  // namespace
}  // namespace uvd_test
