// SPDX-License-Identifier: BSD-3-Clause
// Many strips of one frame, through all five entries at once, on many
// threads sharing one src, each with its own record and dst, repeated: the
// bytes of a single-threaded run, and exactly one post per accepted call
// (refused calls mixed in post nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "job/strip_geometry.h"
#include "multiscale_fixture.h"
#include "registry/filter_registry.h"
#include "strip_rows_fixture.h"
#include "test_support.h"
#include "uv_denoise.h"

namespace uvd_test {
namespace {

constexpr uint32_t kWidth = 264;       // luma width = chroma row bytes
constexpr uint32_t kStripOwnRows = 8;  // chroma rows each strip filters
constexpr uint32_t kStrips = 6;

struct Call {
  int (*entry)(uv_proc_param*);
  size_t src_offset;  // into the shared frame
  uint32_t width, height, strip_pos;
  size_t dst_bytes;
  int expected_rc;
};

std::vector<Call> calls_for_one_frame() {
  std::vector<Call> calls;
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    if (!f.has_entry()) continue;
    if (f.entry.strip == uvd::EntryStrip::kBorderPadded) {
      for (uint32_t s = 0; s < kStrips; ++s) {
        const uint32_t rows = kStripOwnRows + 2 * uvd::kMultiscaleBorder;
        calls.push_back({f.entry.run, s * kStripOwnRows * size_t{kWidth}, kWidth, 2 * rows,
                         UV_STRIP_INNER,
                         kStripOwnRows * size_t{kWidth - 2 * uvd::kMultiscaleBorderBytes}, 0});
      }
      continue;
    }
    for (uint32_t s = 0; s < kStrips; ++s) {
      const uint32_t pos = s == 0             ? UV_STRIP_TOP
                           : s + 1 == kStrips ? UV_STRIP_BOTTOM
                                              : UV_STRIP_INNER;
      const uint32_t rows = kStripOwnRows + 2 * uvd::kBandRows;
      const size_t written =
          (pos == UV_STRIP_INNER ? rows - 2 * uvd::kBandRows : rows - uvd::kBandRows) *
          size_t{kWidth};
      calls.push_back(
          {f.entry.run, s * kStripOwnRows * size_t{kWidth}, kWidth, 2 * rows, pos, written, 0});
    }
    // A width the driver refuses: no post.
    calls.push_back({f.entry.run, 0, kWidth - 6, 2 * (kStripOwnRows + 2 * uvd::kBandRows),
                     UV_STRIP_INNER, 0, 1});
  }
  return calls;
}

uv_proc_param param_for(const Call& c, const std::vector<uint8_t>& frame, uint8_t* dst) {
  return make_param(frame.data() + c.src_offset, dst, c.width, c.height, c.strip_pos, 3, 5, 7);
}

TEST(Concurrency, AllEntriesOnManyThreadsMatchOneThreadAndPostOncePerAcceptedCall) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  const size_t frame_rows = kStrips * kStripOwnRows + 2 * uvd::kMultiscaleBorder;
  const auto frame = make_strip(Content::kEdges, kWidth, frame_rows, 77);
  const std::vector<Call> calls = calls_for_one_frame();
  LogCapture log;

  std::vector<std::vector<uint8_t>> expected;
  int accepted_per_round = 0;
  for (const Call& c : calls) {
    expected.emplace_back(c.dst_bytes + kStripSlack, kSentinel);
    uv_proc_param p = param_for(c, frame, expected.back().data());
    ASSERT_EQ(c.entry(&p), c.expected_rc);
    accepted_per_round += c.expected_rc == 0;
  }

  const int before = done_sem_count();
  std::atomic<int> mismatches{0};
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread takes calls in turn from one shared list of
      // kRounds * calls, so the same strips run at once on different threads.
      for (size_t i = next++; i < kRounds * calls.size(); i = next++) {
        const Call& c = calls[i % calls.size()];
        std::vector<uint8_t> dst(c.dst_bytes + kStripSlack, kSentinel);
        uv_proc_param p = param_for(c, frame, dst.data());
        if (c.entry(&p) != c.expected_rc || dst != expected[i % calls.size()]) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(done_sem_count(), before + kRounds * accepted_per_round);
}

}  // namespace
}  // namespace uvd_test
