// An estimate of a frame's chroma noise, for the guided filters' automatic
// strength: the standard deviation, in sixteenths of a level, of what a
// high-pass leaves in the flattest blocks of the chroma.
#ifndef UVDENOISE_SRC_GUIDED_NOISE_ESTIMATE_H_
#define UVDENOISE_SRC_GUIDED_NOISE_ESTIMATE_H_

#include <cstddef>
#include <cstdint>

namespace uvd {

// Noise assumed of a frame too small to hold a block.
inline constexpr uint32_t kNoiseOfTinyFramesQ4 = 2 * 16;

struct NoiseEstimate {
  uint32_t sigma_q4;  // the noise's standard deviation, in sixteenths of a level
  // Whether neighbouring samples' noise is alike (blotches, as a sensor's
  // noise after demosaicing): the same measure taken between neighbours
  // comes out well below sigma.
  bool correlated;
};

// rows of row_bytes bytes (interleaved pairs) at `stride`. Integer
// arithmetic only: the same estimate on every target. Allocates nothing.
NoiseEstimate estimate_chroma_noise(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                    size_t rows);

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_NOISE_ESTIMATE_H_
