// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame_strips.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "guided/guided_filter.h"
#include "job/strip_geometry.h"
#include "uv_denoise_frame.h"

namespace uvd {
namespace {

// Without forming a + b - 1, which wraps for a strip height near SIZE_MAX.
size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }
size_t round_up(size_t a, size_t b) { return ceil_div(a, b) * b; }

// The widest vector any kernel variant fills at once (AVX2).
constexpr size_t kWidestVectorBytes = 32;
// Where a kernel's own scratch of wider integers starts.
constexpr size_t kScratchAlign = 64;
// The alignment of the vector stores that split or join planar rows.
constexpr size_t kStoreAlign = 16;

// What the frame helper does differently for each kind of filter: the one
// place that tells the kinds apart (kind_strips below).
struct KindStrips {
  // Bytes one kernel step covers: a group of a row kernel, a pair of the
  // others. A kernel call covers a whole number of them.
  size_t step_bytes;
  // Sets the kernel fields of `filter` for the row of `info`.
  void (*pick_kernel)(const FilterInfo& info, const StripSettings& settings, StripFilter* filter);
  // Runs the kernel on one row of `span` bytes (the row kinds), else null.
  void (*run_row)(const StripFilter& filter, const uint8_t* in, ptrdiff_t in_stride, size_t span,
                  uint8_t* out);
  void (*run_strip)(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
                    size_t strip, uint8_t* scratch);
  size_t (*scratch_bytes)(const FilterInfo& info, size_t row_bytes, size_t strip_rows);
};

const KindStrips& kind_strips(const FilterInfo& info);
size_t planar_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip);
size_t multires16_strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip);

size_t granule(const FilterInfo& info) { return kind_strips(info).step_bytes; }

// A padded copy in scratch: `border` rows above and below, `border` pairs
// either side of the `span` bytes that one kernel call covers.
struct PaddedLayout {
  size_t border_rows;
  size_t border_bytes;
  size_t span;
  size_t stride;
};

PaddedLayout padded_layout(const FilterInfo& info, size_t span) {
  const auto border = static_cast<size_t>(info.reach);
  const size_t border_bytes = border * kBytesPerPair;
  return {border, border_bytes, span, border_bytes + span + border_bytes};
}

const uint8_t* src_row(const FramePlanes& planes, size_t r) {
  return planes.src + static_cast<ptrdiff_t>(r) * planes.src_stride;
}
uint8_t* dst_row(const FramePlanes& planes, size_t r) {
  return planes.dst + static_cast<ptrdiff_t>(r) * planes.dst_stride;
}

// Whole pairs from `out` to the next kStoreAlign boundary (or as near to
// it as an odd `out` allows).
size_t pairs_to_alignment(const uint8_t* out) {
  const auto misalignment = reinterpret_cast<uintptr_t>(out) % kStoreAlign;
  return misalignment == 0 ? 0 : (kStoreAlign - misalignment) / kBytesPerPair;
}

}  // namespace

void gather_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                  uint8_t* out) {
  if (!planes.planar()) {
    std::memcpy(out, src_row(planes, r) + kBytesPerPair * first_pair, kBytesPerPair * pairs);
    return;
  }
  const uint8_t* u = src_row(planes, r) + first_pair;
  const uint8_t* v = planes.src_v + static_cast<ptrdiff_t>(r) * planes.src_v_stride + first_pair;
  auto gather_pair = [&](size_t p) {
    out[kBytesPerPair * p] = u[p];
    out[kBytesPerPair * p + 1] = v[p];
  };
  // The padded rows start anywhere; the pairs before the first aligned
  // vector go one by one, so that the (vectorised) loop after them never
  // stores across a cache line.
  const size_t head = std::min(pairs, pairs_to_alignment(out));
  for (size_t p = 0; p < head; ++p) gather_pair(p);
  for (size_t p = head; p < pairs; ++p) gather_pair(p);
}

void scatter_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                   const uint8_t* in) {
  if (!planes.planar()) {
    std::memcpy(dst_row(planes, r) + kBytesPerPair * first_pair, in, kBytesPerPair * pairs);
    return;
  }
  uint8_t* u = dst_row(planes, r) + first_pair;
  uint8_t* v = planes.dst_v + static_cast<ptrdiff_t>(r) * planes.dst_v_stride + first_pair;
  for (size_t p = 0; p < pairs; ++p) {
    u[p] = in[kBytesPerPair * p];
    v[p] = in[kBytesPerPair * p + 1];
  }
}

namespace {

// A 16-bit little-endian word of a frame's plane, and one written.
uint16_t load_word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
void store_word(uint8_t* at, uint32_t word) {
  at[0] = static_cast<uint8_t>(word);
  at[1] = static_cast<uint8_t>(word >> 8);
}
constexpr size_t kWordBytes = 2;

}  // namespace

void gather_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                  uint16_t* out) {
  const int shift = planes.word_shift;
  const uint8_t* row = src_row(planes, r);
  if (!planes.planar()) {
    const uint8_t* in = row + kWordBytes * kBytesPerPair * first_pair;
    for (size_t i = 0; i < kBytesPerPair * pairs; ++i) {
      out[i] = static_cast<uint16_t>(load_word(in + kWordBytes * i) >> shift);
    }
    return;
  }
  const uint8_t* u = row + kWordBytes * first_pair;
  const uint8_t* v =
      planes.src_v + static_cast<ptrdiff_t>(r) * planes.src_v_stride + kWordBytes * first_pair;
  for (size_t p = 0; p < pairs; ++p) {
    out[kBytesPerPair * p] = static_cast<uint16_t>(load_word(u + kWordBytes * p) >> shift);
    out[kBytesPerPair * p + 1] = static_cast<uint16_t>(load_word(v + kWordBytes * p) >> shift);
  }
}

void scatter_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                   const uint16_t* in) {
  const int shift = planes.word_shift;
  uint8_t* row = dst_row(planes, r);
  if (!planes.planar()) {
    uint8_t* out = row + kWordBytes * kBytesPerPair * first_pair;
    for (size_t i = 0; i < kBytesPerPair * pairs; ++i) {
      store_word(out + kWordBytes * i, uint32_t{in[i]} << shift);
    }
    return;
  }
  uint8_t* u = row + kWordBytes * first_pair;
  uint8_t* v =
      planes.dst_v + static_cast<ptrdiff_t>(r) * planes.dst_v_stride + kWordBytes * first_pair;
  for (size_t p = 0; p < pairs; ++p) {
    store_word(u + kWordBytes * p, uint32_t{in[kBytesPerPair * p]} << shift);
    store_word(v + kWordBytes * p, uint32_t{in[kBytesPerPair * p + 1]} << shift);
  }
}

namespace {

// Output rows [r0, r1) and bytes [c0, c0 + span) of the frame; span is a
// whole number of granules and may run past the row's end, where the
// kernel's output is dropped.
struct Window {
  size_t r0, r1, c0, span;
};

// Copies the window and its border into `padded`: frame rows
// [r0 - border, r1 + border) and pairs [c0 / 2 - border, ...), mirrored at
// the frame's edges. T is the sample type, the layout in samples.
template <typename T>
void pad_window(const FramePlanes& planes, const PaddedLayout& layout, const Window& w, T* padded) {
  const size_t pairs = planes.row_bytes / kBytesPerPair;
  const auto first_pair = static_cast<ptrdiff_t>(w.c0 / kBytesPerPair) -
                          static_cast<ptrdiff_t>(layout.border_bytes / kBytesPerPair);
  const auto block_pairs = static_cast<ptrdiff_t>(layout.stride / kBytesPerPair);
  // The pairs inside the row are copied at once; those before and after
  // it, mirrored, one by one.
  const ptrdiff_t inside_begin = std::clamp<ptrdiff_t>(-first_pair, 0, block_pairs);
  const ptrdiff_t inside_end =
      std::clamp<ptrdiff_t>(static_cast<ptrdiff_t>(pairs) - first_pair, inside_begin, block_pairs);
  const auto border = static_cast<ptrdiff_t>(layout.border_rows);
  for (size_t pr = 0; pr < w.r1 - w.r0 + 2 * layout.border_rows; ++pr) {
    const ptrdiff_t frame_row = static_cast<ptrdiff_t>(w.r0 + pr) - border;
    const size_t in_row = mirror_index(frame_row, planes.rows);
    T* out = padded + pr * layout.stride;
    auto mirrored_pair = [&](ptrdiff_t k) {
      gather_pairs(planes, in_row, mirror_index(first_pair + k, pairs), 1, out + kBytesPerPair * k);
    };
    for (ptrdiff_t k = 0; k < inside_begin; ++k) mirrored_pair(k);
    gather_pairs(planes, in_row, static_cast<size_t>(first_pair + inside_begin),
                 static_cast<size_t>(inside_end - inside_begin),
                 out + kBytesPerPair * inside_begin);
    for (ptrdiff_t k = inside_end; k < block_pairs; ++k) mirrored_pair(k);
  }
}

// Runs the kernel on the rows of window `w` from `in`, `span` bytes each,
// and keeps the first `keep` bytes of each in dst. When span > keep, or the
// planes are planar, the kernel writes into `row_buffer` first.
void run_kernel_rows(const FramePlanes& planes, const StripFilter& filter, const uint8_t* in,
                     ptrdiff_t in_stride, const Window& w, size_t keep, uint8_t* row_buffer) {
  const auto run_row = kind_strips(*filter.info).run_row;
  const bool direct = keep == w.span && !planes.planar();
  for (size_t r = w.r0; r < w.r1; ++r, in += in_stride) {
    if (direct) {
      run_row(filter, in, in_stride, w.span, dst_row(planes, r) + w.c0);
    } else {
      run_row(filter, in, in_stride, w.span, row_buffer);
      scatter_pairs(planes, r, w.c0 / kBytesPerPair, keep / kBytesPerPair, row_buffer);
    }
  }
}

// A window filtered from a padded copy: for the rows and bytes near the
// frame's edges, where the kernel's window reaches past them.
void filter_padded(const FramePlanes& planes, const StripFilter& filter, const Window& w,
                   uint8_t* scratch) {
  const PaddedLayout layout = padded_layout(*filter.info, w.span);
  pad_window(planes, layout, w, scratch);
  uint8_t* row_buffer = scratch + (w.r1 - w.r0 + 2 * layout.border_rows) * layout.stride;
  run_kernel_rows(planes, filter,
                  scratch + layout.border_rows * layout.stride + layout.border_bytes,
                  static_cast<ptrdiff_t>(layout.stride), w,
                  std::min(w.span, planes.row_bytes - w.c0), row_buffer);
}

// A window whose kernel reads stay inside an interleaved frame, filtered in
// place.
void filter_direct(const FramePlanes& planes, const StripFilter& filter, const Window& w) {
  run_kernel_rows(planes, filter, src_row(planes, w.r0) + w.c0, planes.src_stride, w, w.span,
                  nullptr);
}

// The 2 x 2 means of four pairs' luma at once, from eight bytes of each of
// two rows (little-endian words), in the 16-bit lanes of a word: a lane's
// four bytes and the 2 that rounds them add up to at most 1022, so no lane
// carries into the next; after the shift a lane's mean is its low byte
// (the bits the shift brings down from the lane above are masked off).
constexpr size_t kPairsPerWord = 4;
uint32_t four_means(uint64_t top, uint64_t bottom) {
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFu;
  constexpr uint64_t kHalf = 0x0002000200020002u;
  const uint64_t sums = (top & kLowBytes) + ((top >> 8) & kLowBytes) + (bottom & kLowBytes) +
                        ((bottom >> 8) & kLowBytes) + kHalf;
  uint64_t means = (sums >> 2) & kLowBytes;
  means = (means | (means >> 8)) & 0x0000FFFF0000FFFFu;
  return static_cast<uint32_t>(means | (means >> 16));
}

// Pairs [0, pairs) of one row of the luma guide at chroma resolution from
// luma rows `top` and `bottom`: the rounded mean of the 2 x 2 luma samples
// over each chroma sample (of those that exist, at odd frame edges). With
// bottom the same row as top this is the rounded mean of the 2 samples
// across (4:2:2).
void mean_guide_row(const FramePlanes& planes, const uint8_t* top, const uint8_t* bottom,
                    size_t pairs, uint8_t* row) {
  auto mean_at = [&](size_t pair) {
    const size_t x0 = 2 * pair, x1 = std::min<size_t>(x0 + 1, planes.luma_width - 1);
    return static_cast<uint8_t>((top[x0] + top[x1] + bottom[x0] + bottom[x1] + 2) >> 2);
  };
  // Every pair but the last has both luma columns; the last may have one.
  size_t p = 0;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; p + kPairsPerWord < pairs; p += kPairsPerWord) {
    uint64_t t, b;
    std::memcpy(&t, top + 2 * p, sizeof t);
    std::memcpy(&b, bottom + 2 * p, sizeof b);
    const uint32_t means = four_means(t, b);
    std::memcpy(row + p, &means, sizeof means);
  }
#endif
  for (; p + 1 < pairs; ++p) {
    row[p] = static_cast<uint8_t>(
        (top[2 * p] + top[2 * p + 1] + bottom[2 * p] + bottom[2 * p + 1] + 2) >> 2);
  }
  row[pairs - 1] = mean_at(pairs - 1);
}

// One row of the luma guide at chroma resolution, for pairs
// [-border, pairs + border) mirrored at the row's ends: the luma itself
// where the chroma is not subsampled (4:4:4), else the mean of the luma
// samples over each chroma sample.
void luma_guide_row(const FramePlanes& planes, size_t chroma_row, size_t pairs, size_t border,
                    uint8_t* out) {
  const size_t y0 = chroma_row << planes.luma_shift_y;
  const size_t y1 = planes.luma_shift_y ? std::min<size_t>(y0 + 1, planes.luma_height - 1) : y0;
  const uint8_t* top = planes.luma + static_cast<ptrdiff_t>(y0) * planes.luma_stride;
  const uint8_t* bottom = planes.luma + static_cast<ptrdiff_t>(y1) * planes.luma_stride;
  uint8_t* row = out + border;
  if (planes.luma_shift_x == 0) {
    std::memcpy(row, top, pairs);
  } else {
    mean_guide_row(planes, top, bottom, pairs, row);
  }
  for (size_t k = 1; k <= border; ++k) {
    row[-static_cast<ptrdiff_t>(k)] = row[mirror_index(-static_cast<ptrdiff_t>(k), pairs)];
    row[pairs - 1 + k] = row[mirror_index(static_cast<ptrdiff_t>(pairs - 1 + k), pairs)];
  }
}

// The same row for 16-bit luma words brought down to their bits.
void luma_guide_row(const FramePlanes& planes, size_t chroma_row, size_t pairs, size_t border,
                    uint16_t* out) {
  const size_t y0 = chroma_row << planes.luma_shift_y;
  const size_t y1 = planes.luma_shift_y ? std::min<size_t>(y0 + 1, planes.luma_height - 1) : y0;
  const uint8_t* top = planes.luma + static_cast<ptrdiff_t>(y0) * planes.luma_stride;
  const uint8_t* bottom = planes.luma + static_cast<ptrdiff_t>(y1) * planes.luma_stride;
  const int shift = planes.word_shift;
  auto luma_at = [&](const uint8_t* row, size_t x) {
    return static_cast<uint32_t>(load_word(row + kWordBytes * x) >> shift);
  };
  uint16_t* row = out + border;
  for (size_t p = 0; p < pairs; ++p) {
    if (planes.luma_shift_x == 0) {
      row[p] = static_cast<uint16_t>(luma_at(top, p));
      continue;
    }
    const size_t x0 = 2 * p, x1 = std::min<size_t>(x0 + 1, planes.luma_width - 1);
    row[p] = static_cast<uint16_t>(
        (luma_at(top, x0) + luma_at(top, x1) + luma_at(bottom, x0) + luma_at(bottom, x1) + 2) >> 2);
  }
  for (size_t k = 1; k <= border; ++k) {
    row[-static_cast<ptrdiff_t>(k)] = row[mirror_index(-static_cast<ptrdiff_t>(k), pairs)];
    row[pairs - 1 + k] = row[mirror_index(static_cast<ptrdiff_t>(pairs - 1 + k), pairs)];
  }
}

// A guided strip's padded copy and, for a luma-guided filter given a luma
// plane, its guide at chroma resolution, both with the filter's border, in
// samples of type T; and where the kernel's own scratch starts.
template <typename T>
struct PaddedInput {
  const T* chroma;
  ptrdiff_t chroma_stride;  // in samples
  const T* guide;           // null without a luma plane
  ptrdiff_t guide_stride;
  size_t first, rows;
  uint8_t* kernel_scratch;
};
using GuidedInput = PaddedInput<uint8_t>;

// guide_reach: the rows beyond the strip the kernel reads of the guide.
template <typename T>
PaddedInput<T> pad_guided_input(const FramePlanes& planes, const FilterInfo& info,
                                size_t strip_rows, size_t strip, size_t guide_reach,
                                uint8_t* scratch_bytes) {
  T* scratch = reinterpret_cast<T*>(scratch_bytes);
  const size_t n = planes.row_bytes, pairs = n / kBytesPerPair;
  const size_t first = strip * strip_rows, rows = std::min(strip_rows, planes.rows - first);
  const PaddedLayout layout = padded_layout(info, n);
  pad_window(planes, layout, {first, first + rows, 0, n}, scratch);
  const size_t padded_rows = rows + 2 * layout.border_rows;
  T* guide = scratch + padded_rows * layout.stride;
  const size_t guide_stride = pairs + 2 * layout.border_rows;
  PaddedInput<T> in{};
  if (planes.luma != nullptr) {
    const auto border = static_cast<ptrdiff_t>(layout.border_rows);
    // Only the rows within the kernel's reach of the strip are read.
    const size_t unread = layout.border_rows - guide_reach;
    for (size_t pr = unread; pr < padded_rows - unread; ++pr) {
      const size_t cr = mirror_index(static_cast<ptrdiff_t>(first + pr) - border, planes.rows);
      luma_guide_row(planes, cr, pairs, layout.border_rows, guide + pr * guide_stride);
    }
    in.guide = guide + layout.border_rows * guide_stride + layout.border_rows;
    in.guide_stride = static_cast<ptrdiff_t>(guide_stride);
  }
  const size_t guide_bytes = info.guided_by_luma() ? padded_rows * guide_stride : 0;
  in.kernel_scratch =
      scratch_bytes +
      round_up((padded_rows * layout.stride + guide_bytes) * sizeof(T), kScratchAlign);
  in.chroma = scratch + layout.border_rows * layout.stride + layout.border_bytes;
  in.chroma_stride = static_cast<ptrdiff_t>(layout.stride);
  in.first = first;
  in.rows = rows;
  return in;
}

// Runs a guided kind's kernel, `kernel(out, out_stride)`, into the frame's
// rows; for planar planes into interleaved rows after the kernel's own
// scratch (kernel_bytes), which are then split into the U and V planes.
template <typename Kernel>
void run_into_planes(const FramePlanes& planes, const GuidedInput& padded, size_t kernel_bytes,
                     Kernel kernel) {
  if (!planes.planar()) {
    kernel(dst_row(planes, padded.first), planes.dst_stride);
    return;
  }
  const size_t n = planes.row_bytes, pairs = n / kBytesPerPair;
  uint8_t* staged = padded.kernel_scratch + kernel_bytes;
  kernel(staged, static_cast<ptrdiff_t>(n));
  for (size_t r = 0; r < padded.rows; ++r) {
    scatter_pairs(planes, padded.first + r, 0, pairs, staged + r * n);
  }
}

void run_guided_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
                      size_t strip, uint8_t* scratch) {
  const size_t reach = 2 * static_cast<size_t>(filter.guided.radius);
  const size_t pairs = planes.row_bytes / kBytesPerPair;
  const GuidedInput padded =
      pad_guided_input<uint8_t>(planes, *filter.info, strip_rows, strip, reach, scratch);
  const GuidedStrip in{padded.chroma,       padded.chroma_stride, padded.guide,
                       padded.guide_stride, padded.rows,          pairs};
  run_into_planes(planes, padded, filter.info->guided.scratch_bytes(padded.rows, pairs),
                  [&](uint8_t* out, ptrdiff_t out_stride) {
                    filter.guided_strip(in, filter.guided, out, out_stride, padded.kernel_scratch);
                  });
}

// The 16-bit kernel writes the strip's samples at their bits into rows
// after its own scratch, which are then written to the frame's words.
void run_multires16_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
                          size_t strip, uint8_t* scratch) {
  const auto reach = static_cast<size_t>(multires_reach(filter.multires.radius));
  const size_t n = planes.row_bytes, pairs = n / kBytesPerPair;
  const PaddedInput<uint16_t> padded =
      pad_guided_input<uint16_t>(planes, *filter.info, strip_rows, strip, reach, scratch);
  const MultiresStrip16 in{padded.chroma,         padded.chroma_stride, padded.guide,
                           padded.guide_stride,   padded.rows,          pairs,
                           padded.first % 2 != 0, planes.bits};
  auto* staged = reinterpret_cast<uint16_t*>(padded.kernel_scratch +
                                             guided_multires16_scratch_bytes(padded.rows, pairs));
  filter.multires16_strip(in, filter.multires, staged, static_cast<ptrdiff_t>(n),
                          padded.kernel_scratch);
  for (size_t r = 0; r < padded.rows; ++r) {
    scatter_pairs(planes, padded.first + r, 0, pairs, staged + r * n);
  }
}

// The multi-resolution kernel's blocks start at even frame rows: the strip
// tells it whether its first row is odd.
void run_multires_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
                        size_t strip, uint8_t* scratch) {
  if (planes.wide()) {
    run_multires16_strip(planes, filter, strip_rows, strip, scratch);
    return;
  }
  const auto reach = static_cast<size_t>(multires_reach(filter.multires.radius));
  const size_t pairs = planes.row_bytes / kBytesPerPair;
  const GuidedInput padded =
      pad_guided_input<uint8_t>(planes, *filter.info, strip_rows, strip, reach, scratch);
  const MultiresStrip in{padded.chroma,         padded.chroma_stride, padded.guide,
                         padded.guide_stride,   padded.rows,          pairs,
                         padded.first % 2 != 0, padded.first / 2};
  run_into_planes(planes, padded, filter.info->multires.scratch_bytes(padded.rows, pairs),
                  [&](uint8_t* out, ptrdiff_t out_stride) {
                    filter.multires_strip(in, filter.multires, out, out_stride,
                                          padded.kernel_scratch);
                  });
}

}  // namespace

StripFilter strip_filter(const FilterInfo& info, const StripSettings& settings) {
  StripFilter f{};
  f.info = &info;
  kind_strips(info).pick_kernel(info, settings, &f);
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

size_t default_strip_rows(size_t rows, size_t threads) {
  const size_t preferred = UV_FRAME_DEFAULT_STRIP_ROWS;
  if (threads <= 1) return std::min(preferred, rows);
  // Rounds of strips, one strip per thread each, to the nearest whole
  // number (half up) of what strips of the preferred height would take.
  const size_t rounds =
      std::max<size_t>(1, (2 * ceil_div(rows, preferred) + threads) / (2 * threads));
  const size_t strip_rows = std::max(ceil_div(rows, rounds * threads), kMinDefaultStripRows);
  return std::min(strip_rows, rows);
}

size_t padded_stride(const FilterInfo& info, size_t row_bytes) {
  return padded_layout(info, round_up(row_bytes, granule(info))).stride;
}

void pad_strip(const FramePlanes& planes, const FilterInfo& info, size_t first, size_t rows,
               uint8_t* padded) {
  const size_t span = round_up(planes.row_bytes, granule(info));
  pad_window(planes, padded_layout(info, span), {first, first + rows, 0, span}, padded);
}

size_t strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t rows, size_t strip_rows,
                           bool planar, size_t sample_bytes) {
  const size_t strip = std::min(strip_rows, rows);
  if (sample_bytes == 2) return multires16_strip_scratch_bytes(info, row_bytes, strip);
  return kind_strips(info).scratch_bytes(info, row_bytes, strip) +
         (planar ? planar_scratch_bytes(info, row_bytes, strip) : 0);
}

namespace {

// Rows whose window lies inside the frame read the frame itself between
// their first and last granules; everything else goes through a padded
// copy of just what it needs, so each sample sees the same mirrored
// neighbourhood either way.
void run_windowed_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
                        size_t strip, uint8_t* scratch) {
  const FilterInfo& info = *filter.info;
  const size_t n = planes.row_bytes, rows = planes.rows, g = granule(info);
  const auto reach = static_cast<size_t>(info.reach);
  const size_t reach_bytes = reach * kBytesPerPair;
  const size_t first = strip * strip_rows, end = std::min(first + strip_rows, rows);
  if (planes.planar()) {
    // Planar planes have no interleaved rows to read in place.
    filter_padded(planes, filter, {first, end, 0, round_up(n, g)}, scratch);
    return;
  }

  // Interior rows have `reach` frame rows above and below.
  const size_t inner_first = std::max(first, reach);
  const size_t inner_end = rows > reach ? std::min(end, rows - reach) : 0;
  // Interior bytes: after a left edge covering the reach, before `reach`
  // bytes of the row's end. Both edges and the middle are whole vectors of
  // the widest kernels, so a row still leaves its kernel only one partial
  // vector (at the right edge) to finish on narrower code.
  const size_t left = round_up(reach_bytes, kWidestVectorBytes);
  const size_t middle = n >= left + reach_bytes
                            ? (n - left - reach_bytes) / kWidestVectorBytes * kWidestVectorBytes
                            : 0;
  if (inner_first >= inner_end || middle == 0) {
    filter_padded(planes, filter, {first, end, 0, round_up(n, g)}, scratch);
    return;
  }
  if (first < inner_first)
    filter_padded(planes, filter, {first, inner_first, 0, round_up(n, g)}, scratch);
  filter_padded(planes, filter, {inner_first, inner_end, 0, left}, scratch);
  filter_direct(planes, filter, {inner_first, inner_end, left, middle});
  const size_t right = left + middle;
  if (right < n) {
    filter_padded(planes, filter, {inner_first, inner_end, right, round_up(n - right, g)}, scratch);
  }
  if (inner_end < end) filter_padded(planes, filter, {inner_end, end, 0, round_up(n, g)}, scratch);
}

// The largest padded window: a whole strip, and the row buffer when the
// kernel covers more than the row.
size_t windowed_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip) {
  const size_t span = round_up(row_bytes, granule(info));
  const PaddedLayout layout = padded_layout(info, span);
  return (strip + 2 * layout.border_rows) * layout.stride + (span != row_bytes ? span : 0);
}

// A guided strip's padded copy, its padded guide (for a luma-guided filter)
// and the kernel's own scratch.
size_t padded_guided_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip,
                                   size_t (*kernel_bytes)(size_t rows, size_t pairs)) {
  const PaddedLayout layout = padded_layout(info, row_bytes);
  const size_t padded = (strip + 2 * layout.border_rows) * layout.stride;
  const size_t pairs = row_bytes / kBytesPerPair;
  const size_t guide = info.guided_by_luma()
                           ? (strip + 2 * layout.border_rows) * (pairs + 2 * layout.border_rows)
                           : 0;
  return round_up(padded + guide, kScratchAlign) + kernel_bytes(strip, pairs);
}

size_t guided_strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip) {
  return padded_guided_scratch_bytes(info, row_bytes, strip, info.guided.scratch_bytes);
}

size_t multires_strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip) {
  return padded_guided_scratch_bytes(info, row_bytes, strip, info.multires.scratch_bytes);
}

// The 16-bit multi-resolution strip: its padded copy and guide in 16-bit
// samples, the kernel's scratch, and the staged output rows.
size_t multires16_strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip) {
  const PaddedLayout layout = padded_layout(info, row_bytes);
  const size_t padded = (strip + 2 * layout.border_rows) * layout.stride;
  const size_t pairs = row_bytes / kBytesPerPair;
  const size_t guide = (strip + 2 * layout.border_rows) * (pairs + 2 * layout.border_rows);
  return round_up((padded + guide) * sizeof(uint16_t), kScratchAlign) +
         guided_multires16_scratch_bytes(strip, pairs) +
         round_up(strip * row_bytes * sizeof(uint16_t), kScratchAlign);
}

// What planar planes need besides: the row buffer the kernel writes into
// before the row is split into the U and V planes (the windowed kinds,
// where rows whose kernel covers just the row have none), or the strip's
// interleaved output (the guided kind).
size_t planar_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t strip) {
  // Rounded up so that the next slot's kernel scratch stays aligned.
  if (info.kind == FilterKind::kGuided || info.kind == FilterKind::kMultires) {
    return round_up(strip * row_bytes, kScratchAlign);
  }
  const size_t span = round_up(row_bytes, granule(info));
  return span != row_bytes ? 0 : span;
}

void pick_row_kernel(const FilterInfo& info, const StripSettings&, StripFilter* f) {
  f->row_kernel = info.row_kernel.select();
}

void pick_multiscale_kernel(const FilterInfo& info, const StripSettings& settings, StripFilter* f) {
  f->multiscale_row = info.multiscale.select();
  // The thresholds are 16-bit multipliers; the entry reads the same bits.
  f->multipliers = {static_cast<uint16_t>(settings.thr4), static_cast<uint16_t>(settings.thr8),
                    static_cast<uint16_t>(settings.thr12)};
}

void pick_guided_kernel(const FilterInfo& info, const StripSettings& settings, StripFilter* f) {
  f->guided_strip = info.guided.select();
  f->guided = info.guided.params(settings.sigma_q4, settings.correlated);
}

void pick_multires_kernel(const FilterInfo& info, const StripSettings& settings, StripFilter* f) {
  if (settings.bits > 8) {
    f->multires16_strip = select_guided_multires16_strip();
    f->multires = guided_multires16_params(settings.noise, settings.bits);
    return;
  }
  f->multires_strip = info.multires.select();
  f->multires = info.multires.params(settings.noise);
  f->multires.eps_scale = settings.eps_scale;
}

void run_row_kernel(const StripFilter& filter, const uint8_t* in, ptrdiff_t in_stride, size_t span,
                    uint8_t* out) {
  filter.row_kernel(in, in_stride, static_cast<int>(span / kGroupBytes), out);
}

void run_multiscale_row(const StripFilter& filter, const uint8_t* in, ptrdiff_t in_stride,
                        size_t span, uint8_t* out) {
  filter.multiscale_row(in, in_stride, static_cast<int>(span / kBytesPerPair), filter.multipliers,
                        out);
}

// In the order of FilterKind.
constexpr KindStrips kKindStrips[] = {
    {kGroupBytes, pick_row_kernel, run_row_kernel, run_windowed_strip, windowed_scratch_bytes},
    {kBytesPerPair, pick_multiscale_kernel, run_multiscale_row, run_windowed_strip,
     windowed_scratch_bytes},
    {kBytesPerPair, pick_guided_kernel, nullptr, run_guided_strip, guided_strip_scratch_bytes},
    {kBytesPerPair, pick_multires_kernel, nullptr, run_multires_strip,
     multires_strip_scratch_bytes},
};
static_assert(static_cast<size_t>(FilterKind::kRowKernel) == 0 &&
                  static_cast<size_t>(FilterKind::kMultiscale) == 1 &&
                  static_cast<size_t>(FilterKind::kGuided) == 2 &&
                  static_cast<size_t>(FilterKind::kMultires) == 3 && std::size(kKindStrips) == 4,
              "kKindStrips follows FilterKind");

const KindStrips& kind_strips(const FilterInfo& info) {
  return kKindStrips[static_cast<size_t>(info.kind)];
}

}  // namespace

void luma_at_chroma_row(const FramePlanes& planes, size_t chroma_row, size_t pairs, uint8_t* out) {
  luma_guide_row(planes, chroma_row, pairs, 0, out);
}

void run_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
               size_t strip, uint8_t* scratch) {
  kind_strips(*filter.info).run_strip(planes, filter, strip_rows, strip, scratch);
}

}  // namespace uvd
