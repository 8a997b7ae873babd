// How the frame helper cuts a chroma plane into the strips that the entries
// take, and runs one strip: the row filters on strips whose src overlaps the
// neighbours by the two-row edge bands, the multi-scale filter on strips
// copied into a border-padded scratch (rows and pairs from the frame,
// mirrored at its edges).
#ifndef UVDENOISE_SRC_FRAME_FRAME_STRIPS_H_
#define UVDENOISE_SRC_FRAME_FRAME_STRIPS_H_

#include <cstddef>
#include <cstdint>

#include "uv_denoise.h"

namespace uvd {

using StripEntryFn = int (*)(uv_proc_param*);

// A chroma plane pair: geometry and both buffers.
struct FramePlanes {
  const uint8_t* src;
  ptrdiff_t src_stride;
  uint8_t* dst;
  ptrdiff_t dst_stride;
  size_t row_bytes;  // even
  size_t rows;
};

struct MultiscaleThresholds {
  uint32_t thr12, thr8, thr4;
};

// Index i folded into [0, n) by mirroring about the first and last index
// without repeating them (-1 -> 1, n -> n - 2), as often as it takes.
size_t mirror_index(ptrdiff_t i, size_t n);

// Every strip_rows below is at least 1 and at most the plane's rows, which
// keeps every byte count here well inside a 32-bit size_t.

// Strip row filters: the plane's first and last two rows come back
// unchanged; each strip filters up to strip_rows of the rows between.
size_t row_filter_strip_count(size_t rows, size_t strip_rows);
size_t row_filter_scratch_bytes(const FramePlanes& planes, size_t strip_rows);
// Returns the entry's result (0 when it ran).
int run_row_filter_strip(const FramePlanes& planes, StripEntryFn entry, size_t strip_rows,
                         size_t strip, uint8_t* scratch);

// Multi-scale filter: every row is filtered; each strip covers strip_rows.
size_t multiscale_strip_count(size_t rows, size_t strip_rows);
size_t multiscale_scratch_bytes(const FramePlanes& planes, size_t strip_rows);
int run_multiscale_strip(const FramePlanes& planes, MultiscaleThresholds thresholds,
                         size_t strip_rows, size_t strip, uint8_t* scratch);

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_FRAME_STRIPS_H_
