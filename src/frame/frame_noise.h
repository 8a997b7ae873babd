// SPDX-License-Identifier: BSD-3-Clause
// The guided filters' noise estimates of a whole frame with its blocks
// shared among a pool's threads, the same estimates as the serial ones.
#ifndef UVDENOISE_SRC_FRAME_FRAME_NOISE_H_
#define UVDENOISE_SRC_FRAME_FRAME_NOISE_H_

#include <cstddef>
#include <cstdint>

#include "frame/strip_pool.h"
#include "guided/noise_estimate.h"
#include "guided/noise_model_estimate.h"

namespace uvd {

// The pool's threads (no more than the frame has block rows) take the
// frame's block rows one at a time, each summing those it takes into
// histograms on its own stack, which it then adds to *total under a lock.
// *total is the caller's (the pool's, so that no thread's stack holds two
// histograms); on return it holds the whole frame's. A frame of at most one
// block row is estimated on the calling thread alone. Allocates nothing.
NoiseEstimate estimate_chroma_noise_on_pool(StripPool& pool, const uint8_t* chroma,
                                            ptrdiff_t stride, size_t row_bytes, size_t rows,
                                            NoiseHistograms* total);

// The noise model by brightness alike (luma.plane null: one band for all).
NoiseModelEstimate estimate_noise_model_on_pool(StripPool& pool, const uint8_t* chroma,
                                                ptrdiff_t stride, size_t row_bytes, size_t rows,
                                                const NoiseLuma& luma, NoiseModelHistograms* total);

// The noise's shape alone (estimate_noise_shape) alike.
NoiseShape estimate_noise_shape_on_pool(StripPool& pool, const uint8_t* chroma, ptrdiff_t stride,
                                        size_t row_bytes, size_t rows, NoiseModelHistograms* total);

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_FRAME_NOISE_H_
