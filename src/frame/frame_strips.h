// SPDX-License-Identifier: BSD-3-Clause
// How the frame helper cuts a chroma plane into strips and filters one: the
// strip's rows are copied into scratch with the border the filter's window
// reaches, taken from the neighbouring rows and pairs of the frame and
// mirrored (without repeating the edge sample) where the frame ends, and the
// filter's row kernel writes every sample of every row straight to dst. So
// each sample sees the neighbourhood a whole-frame pass would give it, and
// the bytes do not depend on the strip height or the thread count.
#ifndef UVDENOISE_SRC_FRAME_FRAME_STRIPS_H_
#define UVDENOISE_SRC_FRAME_FRAME_STRIPS_H_

#include <cstddef>
#include <cstdint>

#include "guided/guided_multires.h"
#include "guided/guided_multires16.h"
#include "guided/noise_model.h"
#include "registry/filter_registry.h"

namespace uvd {

// A chroma plane pair: geometry and both buffers.
struct FramePlanes {
  const uint8_t* src;
  ptrdiff_t src_stride;
  uint8_t* dst;
  ptrdiff_t dst_stride;
  size_t row_bytes;  // even; samples of both channels a row (bytes for 8-bit samples)
  size_t rows;
  // The luma plane, for filters guided by it (else null: a luma-guided
  // filter then guides each chroma channel by itself).
  const uint8_t* luma = nullptr;
  ptrdiff_t luma_stride = 0;
  uint32_t luma_width = 0, luma_height = 0;
  // log2 of luma samples per chroma sample, across and down (1, 1 for
  // 4:2:0; 1, 0 for 4:2:2; 0, 0 for 4:4:4).
  uint8_t luma_shift_x = 1, luma_shift_y = 1;
  // Planar chroma: src and dst are then the U planes and these the V
  // planes, rows of row_bytes / 2 samples each. Null src_v: the channels
  // are interleaved in src and dst.
  const uint8_t* src_v = nullptr;
  ptrdiff_t src_v_stride = 0;
  uint8_t* dst_v = nullptr;
  ptrdiff_t dst_v_stride = 0;

  // Samples of more than 8 bits: 16-bit little-endian words of `bits`
  // bits, `word_shift` bits above the word's low end, in every plane (the
  // luma too). row_bytes then counts samples; strides stay in bytes.
  uint8_t sample_bytes = 1, bits = 8, word_shift = 0;

  bool planar() const { return src_v != nullptr; }
  bool wide() const { return sample_bytes == 2; }
};

// Copies pairs [first_pair, first_pair + pairs) of chroma row r of src into
// `out` as interleaved pairs, whatever the planes' layout.
void gather_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                  uint8_t* out);
// Writes `pairs` interleaved pairs from `in` to pairs [first_pair, ...) of
// chroma row r of dst, whatever the planes' layout.
void scatter_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                   const uint8_t* in);

// The same for 16-bit samples: words read from the frame are brought down
// to their `bits` (P01x shifted right), and written back shifted up.
void gather_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                  uint16_t* out);
void scatter_pairs(const FramePlanes& planes, size_t r, size_t first_pair, size_t pairs,
                   const uint16_t* in);

// What a strip runs: the filter's kernel, picked once per frame, and the
// multi-scale thresholds.
struct StripFilter {
  const FilterInfo* info;
  StripRowKernelFn row_kernel;         // kRowKernel
  MultiscaleRowFn multiscale_row;      // kMultiscale
  FlatnessMultipliers multipliers;     // kMultiscale
  GuidedStripFn guided_strip;          // kGuided
  GuidedParams guided;                 // kGuided
  MultiresStripFn multires_strip;      // kMultires
  MultiresParams multires;             // kMultires
  Multires16StripFn multires16_strip;  // kMultires on samples of more than 8 bits
};
// What a job sets of its filter: the multi-scale thresholds, and the noise
// the guided filters assume (sigma_q4: its standard deviation in sixteenths
// of a level; correlated: whether it is blotchy), and the same noise by
// brightness (noise: one level everywhere for an explicit strength). Each
// kind reads its own.
struct StripSettings {
  uint32_t thr12, thr8, thr4;
  uint32_t sigma_q4;
  bool correlated;
  NoiseModel noise;
  // Bits of the frame's samples, whose levels sigma_q4 and noise count.
  int bits = 8;
  MultiresEpsScale eps_scale{};  // kMultires: none unless a temporal stage set it
};
StripFilter strip_filter(const FilterInfo& info, const StripSettings& settings);

// Index i folded into [0, n) by mirroring about the first and last index
// without repeating them (-1 -> 1, n -> n - 2), as often as it takes.
size_t mirror_index(ptrdiff_t i, size_t n);

// strip_rows is at least 1 and at most the plane's rows, which keeps every
// byte count here well inside a 32-bit size_t.
size_t strip_count(size_t rows, size_t strip_rows);
// `planar`: the planes are planar, which the strips gather from and scatter
// to through scratch of their own.
// `sample_bytes` 2: samples of more than 8 bits (which planar or not go
// through the same scratch as planar planes).
size_t strip_scratch_bytes(const FilterInfo& info, size_t row_bytes, size_t rows, size_t strip_rows,
                           bool planar = false, size_t sample_bytes = 1);

// Strips never thinner than this by default: the guided filters' window
// sums run 12 rows beyond each strip, so at 16 rows a strip already sums
// 1.75 times its own rows.
inline constexpr size_t kMinDefaultStripRows = 16;

// The strip height of a frame of `rows` rows on `threads` threads when the
// job leaves it to the helper: UV_FRAME_DEFAULT_STRIP_ROWS on one thread;
// else near it, such that the strips fall into whole rounds of one per
// thread, so that no round runs on a few threads while the rest wait.
size_t default_strip_rows(size_t rows, size_t threads);

// Bytes per row of a strip padded for `info`: its reach in pairs either
// side of what one kernel call covers (the row, rounded up to whole groups
// for a row kernel). For the multi-scale filter this is the entry's
// border-padded strip: row_bytes + 2 * 24.
size_t padded_stride(const FilterInfo& info, size_t row_bytes);

// Copies frame rows [first - info.reach, first + rows + info.reach) into
// `padded`, rows of padded_stride() bytes, each with its border pairs, all
// mirrored at the frame's edges without repeating the edge sample.
void pad_strip(const FramePlanes& planes, const FilterInfo& info, size_t first, size_t rows,
               uint8_t* padded);

// Chroma row `chroma_row` of the luma at chroma resolution (pairs [0,
// pairs)), as the luma-guided filters take it: the rounded mean of the luma
// samples over each chroma sample. planes.luma must be set.
void luma_at_chroma_row(const FramePlanes& planes, size_t chroma_row, size_t pairs, uint8_t* out);

// Filters rows [strip * strip_rows, +strip_rows) of the plane into dst.
// scratch holds strip_scratch_bytes().
void run_strip(const FramePlanes& planes, const StripFilter& filter, size_t strip_rows,
               size_t strip, uint8_t* scratch);

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_FRAME_STRIPS_H_
