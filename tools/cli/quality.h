// SPDX-License-Identifier: BSD-3-Clause
// Chroma PSNR and SSIM of frames against a clean reference, through
// libyuv's compare functions, accumulated over the frames of a run.
#ifndef UVD_CLI_QUALITY_H_
#define UVD_CLI_QUALITY_H_

#include <cstdint>

namespace uvd {

struct Frame;

class ChromaQuality {
 public:
  // Adds one frame pair (same size and chroma order). The PSNR counts the
  // squared error of every U and V sample; the SSIM is the mean of the U
  // and V planes' SSIM.
  void Add(const Frame& reference, const Frame& test);

  // PSNR in dB over every frame added (libyuv's cap of 128 dB for equal
  // data), and the mean SSIM per frame. Both 0 before the first Add.
  double Psnr() const;
  double Ssim() const;
  uint64_t frames() const { return frames_; }
  // Whether every sample added equals its reference (the PSNR is infinite).
  bool Identical() const { return frames_ > 0 && squared_error_ == 0; }

 private:
  uint64_t squared_error_ = 0;
  uint64_t samples_ = 0;
  double ssim_sum_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace uvd

#endif  // UVD_CLI_QUALITY_H_
