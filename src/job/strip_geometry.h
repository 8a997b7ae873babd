// SPDX-License-Identifier: BSD-3-Clause
// The strip frames the entries take, in chroma rows and bytes: one source
// for the entries, the frame helper, the tests and the benchmarks.
#ifndef UVDENOISE_SRC_JOB_STRIP_GEOMETRY_H_
#define UVDENOISE_SRC_JOB_STRIP_GEOMETRY_H_

#include "job/chroma_layout.h"

namespace uvd {

// Strip row filters (neon1, neon2, neon725, neon730): rows of whole 8-byte
// groups (8 lanes, 4 pairs), two-row edge bands shared with the
// neighbouring strips, and 24 bytes (12 pairs) at each row end copied
// unchanged.
inline constexpr int kGroupBytes = 8;
inline constexpr int kBandRows = 2;
inline constexpr int kSideMarginBytes = 24;

// Multi-scale filter (neon0): a border of 12 rows above and below and 12
// pairs left and right around the interior it writes.
inline constexpr int kMultiscaleBorder = 12;
inline constexpr int kMultiscaleBorderBytes = kMultiscaleBorder * kBytesPerPair;

}  // namespace uvd

#endif  // UVDENOISE_SRC_JOB_STRIP_GEOMETRY_H_
