// SPDX-License-Identifier: BSD-3-Clause
// The contract every entry shares: output fields, one post of the
// completion semaphore and one log line per accepted call.
#include "job/job_contract.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "job/log.h"
#include "multiscale_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

// Two pointers then eight 32-bit words, in declaration order: on a 32-bit
// target, ten consecutive 32-bit words.
TEST(JobContract, RecordLayoutIsTwoPointersThenEightWords) {
  constexpr size_t ptr = sizeof(void*);
  EXPECT_EQ(offsetof(uv_proc_param, dst), 0u);
  EXPECT_EQ(offsetof(uv_proc_param, src), ptr);
  const size_t words[] = {offsetof(uv_proc_param, width),     offsetof(uv_proc_param, height),
                          offsetof(uv_proc_param, out_width), offsetof(uv_proc_param, out_height),
                          offsetof(uv_proc_param, thr12),     offsetof(uv_proc_param, thr8),
                          offsetof(uv_proc_param, thr4),      offsetof(uv_proc_param, strip_pos)};
  for (size_t k = 0; k < std::size(words); ++k) EXPECT_EQ(words[k], 2 * ptr + 4 * k);
  if (ptr == 4) {
    EXPECT_EQ(sizeof(uv_proc_param), 40u);
  }
}

TEST(JobContract, OutHeightIsComputedInUnsigned32Bits) {
  const struct {
    uint32_t height, strip_pos, expected;
  } cases[] = {{100, 2, 76},         {100, 3, 76},        {100, 1, 88},
               {100, 4, 88},         {100, 0, 88},        {100, 5, 88},
               {10, 2, 0xFFFFFFF2u}, {0, 1, 0xFFFFFFF4u}, {0xFFFFFFFFu, 3, 0xFFFFFFE7u}};
  for (const auto& c : cases) {
    uv_proc_param p{};
    p.width = 77;
    p.height = c.height;
    p.strip_pos = c.strip_pos;
    uvd::set_out_fields(&p, uvd::kMultiscaleOutHeight);
    EXPECT_EQ(p.out_height, c.expected) << c.height << " at " << c.strip_pos;
    EXPECT_EQ(p.out_width, 77u);
  }
}

TEST(JobContract, AcceptedCallPostsOnceAndLogsOneErrorLineWithoutTag) {
  const MultiscaleGeometry g{64, 56};
  const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), 1);
  LogCapture log;
  for (int call = 1; call <= 3; ++call) {
    const int before = done_sem_count();
    ASSERT_EQ(run_multiscale(src, g, {1, 2, 3}).rc, 0);
    EXPECT_EQ(done_sem_count(), before + 1);
    ASSERT_EQ(log.lines().size(), static_cast<size_t>(call));
    const LogLine line = log.lines().back();
    EXPECT_EQ(line.priority, 6);
    EXPECT_TRUE(line.tag_is_null);
    EXPECT_EQ(line.text, "[UV_denoise] alg_0 called!8/26 add border version\n");
  }
}

// Each entry's own line, written out here rather than taken from the filter
// list, so that a changed text in the list fails: one line per accepted
// call, or none for the range-and-spatial entries.
TEST(JobContract, EachEntryLogsItsOwnLineOrNone) {
  const struct {
    const char* name;
    int (*entry)(uv_proc_param*);
    const char* text;  // null: no line
  } entries[] = {
      {"neon0", uv_proc_func_neon0, "[UV_denoise] alg_0 called!8/26 add border version\n"},
      {"neon1", uv_proc_func_neon1, "[UV_denoise] alg_1 called!\n"},
      {"neon2", uv_proc_func_neon2, "[UV_denoise] alg_2 called!\n"},
      {"neon725", uv_proc_func_neon725, nullptr},
      {"neon730", uv_proc_func_neon730, nullptr},
  };
  constexpr uint32_t kWidth = 64, kHeight = 56;  // a strip every entry takes
  const auto src = make_strip(Content::kNoise, kWidth, kHeight / 2, 3);
  std::vector<uint8_t> dst(size_t{kWidth} * kHeight, 0);
  for (const auto& e : entries) {
    LogCapture log;
    uv_proc_param p = make_param(src.data(), dst.data(), kWidth, kHeight, UV_STRIP_INNER, 1, 2, 3);
    ASSERT_EQ(e.entry(&p), 0) << e.name;
    if (e.text == nullptr) {
      EXPECT_TRUE(log.lines().empty()) << e.name;
      continue;
    }
    ASSERT_EQ(log.lines().size(), 1u) << e.name;
    EXPECT_EQ(log.lines()[0].text, e.text) << e.name;
    EXPECT_EQ(log.lines()[0].priority, uvd::kLogPriorityError) << e.name;
    EXPECT_TRUE(log.lines()[0].tag_is_null) << e.name;
  }
}

// Without a test sink the line reaches the platform log; off Android both
// the Debian liblog and the fallback write it to standard error.
TEST(JobContract, PlatformLogWritesTheLineToStandardError) {
  const MultiscaleGeometry g{64, 56};
  const auto src = make_strip(Content::kNoise, g.rowbytes(), g.rows(), 1);
  ::testing::internal::CaptureStderr();
  const int rc = run_multiscale(src, g, {1, 2, 3}).rc;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(err.find("E "), std::string::npos) << err;
  EXPECT_NE(err.find("[UV_denoise] alg_0 called!8/26 add border version\n"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace uvd_test
