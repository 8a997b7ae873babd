#include "frame/frame_strips.h"

#include <algorithm>
#include <cstring>

#include "job/strip_geometry.h"

namespace uvd {
namespace {

// Without forming a + b - 1, which wraps for a strip height near SIZE_MAX.
size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }
size_t round_up(size_t a, size_t b) { return ceil_div(a, b) * b; }

// A strip's padded copy in scratch. Each row holds `border` pairs mirrored
// on the left, the frame row, and on the right the mirrored pairs that take
// it to `span` bytes (what one kernel call covers: whole groups for a row
// kernel) plus `border` pairs more.
struct PaddedLayout {
  size_t border_rows;
  size_t border_bytes;
  size_t span;
  size_t stride;
};

PaddedLayout padded_layout(const FilterInfo& info, size_t row_bytes) {
  const auto border = static_cast<size_t>(info.reach);
  const size_t span =
      info.kind == FilterKind::kRowKernel ? round_up(row_bytes, kGroupBytes) : row_bytes;
  const size_t border_bytes = border * kBytesPerPair;
  return {border, border_bytes, span, border_bytes + span + border_bytes};
}

const uint8_t* src_row(const FramePlanes& planes, size_t r) {
  return planes.src + static_cast<ptrdiff_t>(r) * planes.src_stride;
}
uint8_t* dst_row(const FramePlanes& planes, size_t r) {
  return planes.dst + static_cast<ptrdiff_t>(r) * planes.dst_stride;
}

void pad_rows(const FramePlanes& planes, const PaddedLayout& layout, size_t first, size_t rows,
              uint8_t* padded) {
  const size_t n = planes.row_bytes, pairs = n / kBytesPerPair;
  const size_t left_pairs = layout.border_bytes / kBytesPerPair;
  const size_t right_pairs = (layout.stride - layout.border_bytes - n) / kBytesPerPair;
  const auto border = static_cast<ptrdiff_t>(layout.border_rows);
  for (size_t pr = 0; pr < rows + 2 * layout.border_rows; ++pr) {
    const ptrdiff_t frame_row = static_cast<ptrdiff_t>(first + pr) - border;
    const uint8_t* in = src_row(planes, mirror_index(frame_row, planes.rows));
    uint8_t* out = padded + pr * layout.stride;
    uint8_t* row = out + layout.border_bytes;
    std::memcpy(row, in, n);
    for (size_t k = 1; k <= left_pairs; ++k) {
      const size_t from = mirror_index(-static_cast<ptrdiff_t>(k), pairs);
      std::memcpy(row - kBytesPerPair * k, in + kBytesPerPair * from, kBytesPerPair);
    }
    for (size_t k = 1; k <= right_pairs; ++k) {
      const size_t from = mirror_index(static_cast<ptrdiff_t>(pairs - 1 + k), pairs);
      std::memcpy(row + n + kBytesPerPair * (k - 1), in + kBytesPerPair * from, kBytesPerPair);
    }
  }
}

}  // namespace

StripFilter strip_filter(const FilterInfo& info, uint32_t thr12, uint32_t thr8, uint32_t thr4) {
  StripFilter f{};
  f.info = &info;
  if (info.kind == FilterKind::kRowKernel) {
    f.row_kernel = info.select_row_kernel();
  } else {
    f.multiscale_row = info.select_multiscale_row();
    // The thresholds are 16-bit multipliers; the entry reads the same bits.
    f.multipliers = {static_cast<uint16_t>(thr4), static_cast<uint16_t>(thr8),
                     static_cast<uint16_t>(thr12)};
  }
  return f;
}

size_t mirror_index(ptrdiff_t i, size_t n) {
  if (n <= 1) return 0;
  const auto period = static_cast<ptrdiff_t>(2 * (n - 1));
  ptrdiff_t k = i % period;
  if (k < 0) k += period;
  return static_cast<size_t>(k < static_cast<ptrdiff_t>(n) ? k : period - k);
}

size_t strip_count(size_t rows, size_t strip_rows) { return ceil_div(rows, strip_rows); }

size_t padded_stride(const FilterInfo& info, size_t row_bytes) {
  return padded_layout(info, row_bytes).stride;
}

void pad_strip(const FramePlanes& planes, const FilterInfo& info, size_t first, size_t rows,
               uint8_t* padded) {
  pad_rows(planes, padded_layout(info, planes.row_bytes), first, rows, padded);
}

// The padded strip, and one row of kernel output when the kernel writes
// more than the row holds.
size_t strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t rows,
                           size_t strip_rows) {
  const PaddedLayout layout = padded_layout(info, row_bytes);
  const size_t padded = (std::min(strip_rows, rows) + 2 * layout.border_rows) * layout.stride;
  return padded + (layout.span != row_bytes ? layout.span : 0);
}

void run_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
               size_t strip, uint8_t* scratch) {
  const FilterInfo& info = *filter.info;
  const PaddedLayout layout = padded_layout(info, planes.row_bytes);
  const size_t first = strip * strip_rows;
  const size_t rows = std::min(strip_rows, planes.rows - first);
  pad_rows(planes, layout, first, rows, scratch);

  const size_t n = planes.row_bytes;
  const auto stride = static_cast<ptrdiff_t>(layout.stride);
  uint8_t* row_buffer = scratch + (rows + 2 * layout.border_rows) * layout.stride;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* in = scratch + (r + layout.border_rows) * layout.stride + layout.border_bytes;
    uint8_t* out = dst_row(planes, first + r);
    if (info.kind == FilterKind::kMultiscale) {
      filter.multiscale_row(in, stride, static_cast<int>(n / kBytesPerPair), filter.multipliers,
                            out);
      continue;
    }
    const int groups = static_cast<int>(layout.span / kGroupBytes);
    if (layout.span == n) {
      filter.row_kernel(in, stride, groups, out);
    } else {
      filter.row_kernel(in, stride, groups, row_buffer);
      std::memcpy(out, row_buffer, n);
    }
  }
}

}  // namespace uvd
