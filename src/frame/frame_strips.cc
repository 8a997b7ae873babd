#include "frame/frame_strips.h"

#include <algorithm>
#include <cstring>

namespace uvd {
namespace {

constexpr size_t kBandRows = 2;          // edge band of the row filters
constexpr size_t kSideMarginBytes = 24;  // unchanged bytes at each row end
constexpr size_t kGroupBytes = 8;        // the row filters take rows of whole groups
constexpr size_t kBorder = 12;           // multi-scale border, in rows and in pairs
constexpr size_t kBorderBytes = 2 * kBorder;

// Without forming a + b - 1, which wraps for a strip height near SIZE_MAX.
size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }
size_t round_up(size_t a, size_t b) { return ceil_div(a, b) * b; }

const uint8_t* src_row(const FramePlanes& planes, size_t r) {
  return planes.src + static_cast<ptrdiff_t>(r) * planes.src_stride;
}
uint8_t* dst_row(const FramePlanes& planes, size_t r) {
  return planes.dst + static_cast<ptrdiff_t>(r) * planes.dst_stride;
}

// The rows of one row filter strip.
struct RowStrip {
  size_t src_first;  // first src row handed to the entry
  size_t src_rows;   // rows handed to the entry
  size_t dst_first;  // first plane row the entry writes
  uint32_t strip_pos;
  bool copy_bottom_band;  // a lone strip: the entry copies the top band, we the bottom one
};

RowStrip row_strip(size_t rows, size_t strip_rows, size_t strip, size_t count) {
  const size_t first = kBandRows + strip * strip_rows;
  const size_t end = std::min(first + strip_rows, rows - kBandRows);
  const bool top = strip == 0, bottom = strip + 1 == count;
  RowStrip s{};
  s.src_first = top ? 0 : first - kBandRows;
  s.src_rows = (bottom ? rows : end + kBandRows) - s.src_first;
  s.dst_first = top ? 0 : first;
  s.strip_pos = top ? UV_STRIP_TOP : bottom ? UV_STRIP_BOTTOM : UV_STRIP_INNER;
  s.copy_bottom_band = top && bottom;
  return s;
}

// Rows the entry writes for a strip of src_rows rows at strip_pos.
size_t rows_written(size_t src_rows, uint32_t strip_pos) {
  const bool edge = strip_pos == UV_STRIP_TOP || strip_pos == UV_STRIP_BOTTOM;
  return src_rows - (edge ? kBandRows : 2 * kBandRows);
}

bool entry_reads_plane_directly(const FramePlanes& planes) {
  const auto row = static_cast<ptrdiff_t>(planes.row_bytes);
  return planes.src_stride == row && planes.dst_stride == row &&
         planes.row_bytes % kGroupBytes == 0;
}

uv_proc_param strip_param(const uint8_t* src, uint8_t* dst, size_t row_bytes, size_t rows,
                          uint32_t strip_pos) {
  uv_proc_param p{};
  p.src = src;
  p.dst = dst;
  p.width = static_cast<uint32_t>(row_bytes);
  p.height = static_cast<uint32_t>(2 * rows);
  p.strip_pos = strip_pos;
  return p;
}

}  // namespace

size_t mirror_index(ptrdiff_t i, size_t n) {
  if (n <= 1) return 0;
  const auto period = static_cast<ptrdiff_t>(2 * (n - 1));
  ptrdiff_t k = i % period;
  if (k < 0) k += period;
  return static_cast<size_t>(k < static_cast<ptrdiff_t>(n) ? k : period - k);
}

size_t row_filter_strip_count(size_t rows, size_t strip_rows) {
  return std::max<size_t>(1, ceil_div(rows - 2 * kBandRows, strip_rows));
}

// Scratch holds the strip's src and the entry's dst, both at a stride of
// the row rounded up to whole groups.
size_t row_filter_scratch_bytes(const FramePlanes& planes, size_t strip_rows) {
  if (entry_reads_plane_directly(planes)) return 0;
  const size_t largest_strip = std::min(planes.rows, strip_rows + 2 * kBandRows);
  return 2 * round_up(planes.row_bytes, kGroupBytes) * largest_strip;
}

int run_row_filter_strip(const FramePlanes& planes, StripEntryFn entry, size_t strip_rows,
                         size_t strip, uint8_t* scratch) {
  const RowStrip s =
      row_strip(planes.rows, strip_rows, strip, row_filter_strip_count(planes.rows, strip_rows));
  const size_t written = rows_written(s.src_rows, s.strip_pos);
  int rc;
  if (entry_reads_plane_directly(planes)) {
    uv_proc_param p = strip_param(src_row(planes, s.src_first), dst_row(planes, s.dst_first),
                                  planes.row_bytes, s.src_rows, s.strip_pos);
    rc = entry(&p);
  } else {
    // Rows padded to whole groups: the padding only feeds bytes of the
    // right margin, which come from src below.
    const size_t n = planes.row_bytes;
    const size_t stride = round_up(n, kGroupBytes);
    uint8_t* strip_src = scratch;
    uint8_t* strip_dst = scratch + stride * s.src_rows;
    for (size_t r = 0; r < s.src_rows; ++r) {
      uint8_t* row = strip_src + r * stride;
      std::memcpy(row, src_row(planes, s.src_first + r), n);
      for (size_t i = n; i < stride; ++i) row[i] = row[i - 2];
    }
    uv_proc_param p = strip_param(strip_src, strip_dst, stride, s.src_rows, s.strip_pos);
    rc = entry(&p);
    for (size_t r = 0; rc == 0 && r < written; ++r) {
      uint8_t* out = dst_row(planes, s.dst_first + r);
      const uint8_t* in = src_row(planes, s.dst_first + r);
      std::memcpy(out, strip_dst + r * stride, n - kSideMarginBytes);
      std::memcpy(out + n - kSideMarginBytes, in + n - kSideMarginBytes, kSideMarginBytes);
    }
  }
  if (rc == 0 && s.copy_bottom_band) {
    for (size_t r = planes.rows - kBandRows; r < planes.rows; ++r) {
      std::memcpy(dst_row(planes, r), src_row(planes, r), planes.row_bytes);
    }
  }
  return rc;
}

size_t multiscale_strip_count(size_t rows, size_t strip_rows) { return ceil_div(rows, strip_rows); }

// Scratch holds the padded strip, and the packed interior when it cannot go
// straight to the output rows.
size_t multiscale_scratch_bytes(const FramePlanes& planes, size_t strip_rows) {
  const size_t rows = std::min(strip_rows, planes.rows);
  const size_t padded = (rows + 2 * kBorder) * (planes.row_bytes + 2 * kBorderBytes);
  const bool packed_output = planes.dst_stride == static_cast<ptrdiff_t>(planes.row_bytes);
  return padded + (packed_output ? 0 : rows * planes.row_bytes);
}

int run_multiscale_strip(const FramePlanes& planes, MultiscaleThresholds thresholds,
                         size_t strip_rows, size_t strip, uint8_t* scratch) {
  const size_t first = strip * strip_rows;
  const size_t rows = std::min(strip_rows, planes.rows - first);
  const size_t n = planes.row_bytes, pairs = n / 2;
  const size_t padded_bytes = n + 2 * kBorderBytes;
  const size_t padded_rows = rows + 2 * kBorder;
  for (size_t pr = 0; pr < padded_rows; ++pr) {
    const uint8_t* in = src_row(
        planes, mirror_index(static_cast<ptrdiff_t>(first + pr) - static_cast<ptrdiff_t>(kBorder),
                             planes.rows));
    uint8_t* out = scratch + pr * padded_bytes;
    std::memcpy(out + kBorderBytes, in, n);
    for (size_t k = 1; k <= kBorder; ++k) {
      const size_t left = mirror_index(-static_cast<ptrdiff_t>(k), pairs);
      const size_t right = mirror_index(static_cast<ptrdiff_t>(pairs - 1 + k), pairs);
      std::memcpy(out + kBorderBytes - 2 * k, in + 2 * left, 2);
      std::memcpy(out + kBorderBytes + n + 2 * (k - 1), in + 2 * right, 2);
    }
  }
  const bool packed_output = planes.dst_stride == static_cast<ptrdiff_t>(n);
  uint8_t* interior = packed_output ? dst_row(planes, first) : scratch + padded_rows * padded_bytes;
  uv_proc_param p = strip_param(scratch, interior, padded_bytes, padded_rows, UV_STRIP_INNER);
  p.thr12 = thresholds.thr12;
  p.thr8 = thresholds.thr8;
  p.thr4 = thresholds.thr4;
  const int rc = uv_proc_func_neon0(&p);
  if (rc == 0 && !packed_output) {
    for (size_t r = 0; r < rows; ++r) std::memcpy(dst_row(planes, first + r), interior + r * n, n);
  }
  return rc;
}

}  // namespace uvd
