// SPDX-License-Identifier: BSD-3-Clause
// Calls the strip row entries the way a host does, and states what each
// strip position must leave in dst, row by row.
#ifndef UVDENOISE_TESTS_STRIP_ROWS_FIXTURE_H_
#define UVDENOISE_TESTS_STRIP_ROWS_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "registry/filter_registry.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/range_spatial.h"
#include "test_support.h"
#include "uv_denoise.h"

namespace uvd_test {

struct StripEntry {
  const char* name;
  int (*entry)(uv_proc_param*);
  const char* log_text;                                     // null: the entry writes no log line
  uint8_t (*sample)(const uint8_t* p, ptrdiff_t rowbytes);  // per-lane result
  uvd::StripRowKernelFn (*select)();                        // the entry's kernel family
  uvd::StripRowKernelFn reference;
  bool rounds;  // the weighted mean is rounded to nearest, not truncated
};
inline void PrintTo(const StripEntry& e, std::ostream* os) { *os << e.name; }

// The strip row entries, from the filter list.
inline std::vector<StripEntry> strip_row_entries() {
  constexpr size_t kPrefix = sizeof("uv_proc_func_") - 1;  // "uv_proc_func_neon1" -> "neon1"
  std::vector<StripEntry> entries;
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    if (f.entry.strip != uvd::EntryStrip::kBandsAndMargins) continue;
    entries.push_back({f.entry.name + kPrefix, f.entry.run, f.entry.log_text,
                       f.row_kernel.reference_sample, f.row_kernel.select,
                       selected_under_mask(0, f.row_kernel.select), f.rounds_to_nearest()});
  }
  return entries;
}
inline const std::vector<StripEntry> kStripRowEntries = strip_row_entries();

struct StripGeometry {
  uint32_t width, height;
  size_t rowbytes() const { return width & ~1u; }
  size_t rows() const { return height / 2; }
  size_t bytes() const { return rowbytes() * rows(); }
};

inline constexpr size_t kStripSlack = 128;

struct StripRun {
  int rc;
  uv_proc_param param;
  std::vector<uint8_t> dst;  // bytes() + kStripSlack, sentinel-filled before
};

inline StripRun run_strip(const StripEntry& e, const std::vector<uint8_t>& src, StripGeometry g,
                          uint32_t strip_pos) {
  StripRun run{};
  run.dst.assign(g.bytes() + kStripSlack, kSentinel);
  run.param = make_param(src.data(), run.dst.data(), g.width, g.height, strip_pos);
  run.rc = e.entry(&run.param);
  return run;
}

// What an accepted call leaves in a sentinel-filled dst: the top band for
// strip_pos 1, then every filtered row (margins copied, middle filtered),
// then the bottom band for strip_pos 4; nothing else.
inline std::vector<uint8_t> expected_strip_output(const StripEntry& e,
                                                  const std::vector<uint8_t>& src, StripGeometry g,
                                                  uint32_t strip_pos) {
  const size_t rb = g.rowbytes();
  std::vector<uint8_t> out(g.bytes() + kStripSlack, kSentinel);
  size_t dst_row = 0;
  auto copy_rows = [&](size_t first, size_t count) {
    std::memcpy(&out[dst_row * rb], &src[first * rb], count * rb);
    dst_row += count;
  };
  if (strip_pos == UV_STRIP_TOP) copy_rows(0, 2);
  for (size_t r = 2; r + 2 < g.rows(); ++r) {
    for (size_t i = 0; i < rb; ++i) {
      const bool margin = i < 24 || i >= rb - 24;
      out[dst_row * rb + i] =
          margin ? src[r * rb + i] : e.sample(&src[r * rb + i], static_cast<ptrdiff_t>(rb));
    }
    ++dst_row;
  }
  if (strip_pos == UV_STRIP_BOTTOM) copy_rows(g.rows() - 2, 2);
  return out;
}

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_STRIP_ROWS_FIXTURE_H_
