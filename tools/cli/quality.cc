// SPDX-License-Identifier: BSD-3-Clause
#include "quality.h"

#include <vector>

#include "frame.h"
#include "libyuv/compare.h"
#include "yuv_convert.h"

namespace uvd {

// Accumulates chroma error over frame pairs and turns the totals into scores on request. Add pools
// squared error and sample counts across frames, while SSIM is computed per frame and summed. Psnr
// and Ssim only read those totals, so they can be called between Adds.
void ChromaQuality::Add(const Frame& reference, const Frame& test) {
  const int row_bytes = static_cast<int>(reference.chroma_row_bytes());
  const int rows = static_cast<int>(reference.chroma_rows());
  // U and V stay interleaved here, since a squared error sum does not depend on which channel a
  // sample belongs to. The reference's row size serves as stride for both frames.
  squared_error_ += libyuv::ComputeSumSquareErrorPlane(reference.uv.data(), row_bytes,
                                                       test.uv.data(), row_bytes, row_bytes, rows);
  samples_ += static_cast<uint64_t>(row_bytes) * rows;

  // SSIM windows must not straddle the two channels: compare plane by plane.
  const size_t plane = reference.uv.size() / 2;
  std::vector<uint8_t> ref_planes(2 * plane), test_planes(2 * plane);
  DeinterleaveChroma(reference.uv.data(), ref_planes.data(), ref_planes.data() + plane,
                     reference.width, reference.height, reference.sampling);
  DeinterleaveChroma(test.uv.data(), test_planes.data(), test_planes.data() + plane, test.width,
                     test.height, test.sampling);
  // Each pair holds one byte of each channel, so a plane's row is half the interleaved row.
  const int cols = row_bytes / 2;
  double ssim = 0;
  for (size_t channel = 0; channel < 2; ++channel) {
    ssim += libyuv::CalcFrameSsim(ref_planes.data() + channel * plane, cols,
                                  test_planes.data() + channel * plane, cols, cols, rows);
  }
  ssim_sum_ += ssim / 2;
  ++frames_;
}

double ChromaQuality::Psnr() const {
  // The PSNR comes from the pooled error, not from averaging the PSNR of each frame.
  return samples_ == 0 ? 0 : libyuv::SumSquareErrorToPsnr(squared_error_, samples_);
}

double ChromaQuality::Ssim() const { return frames_ == 0 ? 0 : ssim_sum_ / frames_; }

}  // namespace uvd
