// SPDX-License-Identifier: BSD-3-Clause
// Padded strips for the guided filters' strip kernels, and the check that a
// vector variant writes the reference's bytes and nothing past the rows.
#ifndef UVDENOISE_TESTS_GUIDED_STRIP_FIXTURE_H_
#define UVDENOISE_TESTS_GUIDED_STRIP_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "guided/guided_filter.h"
#include "test_support.h"

namespace uvd_test {

// A strip with its border of kGuidedReach rows and pairs on every side;
// rows may carry extra bytes past the border (strides wider than the rows).
struct PaddedStrip {
  size_t rows, pairs;
  std::vector<uint8_t> chroma, guide;  // guide empty: no guide plane
  size_t chroma_extra = 0, guide_extra = 0;

  size_t chroma_stride() const { return 2 * (pairs + 2 * uvd::kGuidedReach) + chroma_extra; }
  size_t guide_stride() const { return pairs + 2 * uvd::kGuidedReach + guide_extra; }
  size_t padded_rows() const { return rows + 2 * uvd::kGuidedReach; }
  uvd::GuidedStrip view() const {
    uvd::GuidedStrip s{};
    s.chroma = chroma.data() + uvd::kGuidedReach * chroma_stride() + 2 * uvd::kGuidedReach;
    s.chroma_stride = static_cast<ptrdiff_t>(chroma_stride());
    s.guide = guide.empty() ? nullptr
                            : guide.data() + uvd::kGuidedReach * guide_stride() + uvd::kGuidedReach;
    s.guide_stride = static_cast<ptrdiff_t>(guide_stride());
    s.rows = rows;
    s.pairs = pairs;
    return s;
  }
};

// Output rows carry bytes past 2 * pairs that must keep the sentinel.
inline constexpr size_t kDstSlack = 16;

using GuidedScratchBytesFn = size_t (*)(size_t rows, size_t pairs);

// The kernel's output rows (2 * pairs + kDstSlack apart, sentinel-filled
// before), with scratch of the size the kernel asks for.
inline std::vector<uint8_t> run_guided_strip(uvd::GuidedStripFn fn,
                                             GuidedScratchBytesFn scratch_bytes,
                                             const PaddedStrip& s,
                                             const uvd::GuidedParams& params) {
  const size_t dst_stride = 2 * s.pairs + kDstSlack;
  std::vector<uint8_t> dst(dst_stride * s.rows, kSentinel);
  std::vector<uint8_t> scratch(scratch_bytes(s.rows, s.pairs), kSentinel);
  fn(s.view(), params, dst.data(), static_cast<ptrdiff_t>(dst_stride), scratch.data());
  return dst;
}

// The variant gives the reference's bytes and leaves the bytes past each
// output row alone.
inline void expect_same_strip_bytes(uvd::GuidedStripFn reference, uvd::GuidedStripFn variant,
                                    GuidedScratchBytesFn scratch_bytes, const PaddedStrip& s,
                                    const uvd::GuidedParams& params, const char* what) {
  const std::vector<uint8_t> expected = run_guided_strip(reference, scratch_bytes, s, params);
  const std::vector<uint8_t> actual = run_guided_strip(variant, scratch_bytes, s, params);
  const long diff = first_difference(expected, actual);
  ASSERT_EQ(diff, -1) << what << " " << s.pairs << " pairs x " << s.rows << " rows, radius "
                      << params.radius << ", eps " << params.eps_s << ", guide "
                      << (s.guide.empty() ? "none" : "given") << ": first difference at byte "
                      << diff;
  const size_t dst_stride = 2 * s.pairs + kDstSlack;
  for (size_t y = 0; y < s.rows; ++y) {
    for (size_t k = 2 * s.pairs; k < dst_stride; ++k) {
      ASSERT_EQ(actual[y * dst_stride + k], kSentinel) << what << " wrote past row " << y;
    }
  }
}

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_GUIDED_STRIP_FIXTURE_H_
