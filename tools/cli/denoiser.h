// SPDX-License-Identifier: BSD-3-Clause
// The frame helper's pool and job settings for a whole run: the pool is
// started once and every frame goes through it.
#ifndef UVD_CLI_DENOISER_H_
#define UVD_CLI_DENOISER_H_

#include <cstdint>

#include "uv_denoise_frame.h"

namespace uvd {

struct Frame;

struct DenoiseSettings {
  uv_frame_filter filter = UV_FRAME_FILTER_DEFAULT;
  uint32_t thr12 = UV_FRAME_DEFAULT_THR12;
  uint32_t thr8 = UV_FRAME_DEFAULT_THR8;
  uint32_t thr4 = UV_FRAME_DEFAULT_THR4;
  float strength = UV_FRAME_STRENGTH_AUTO;
};

class Denoiser {
 public:
  // Starts a pool of `threads` threads (0: one per core); throws CliError
  // when it cannot.
  explicit Denoiser(int threads);
  ~Denoiser();
  Denoiser(const Denoiser&) = delete;
  Denoiser& operator=(const Denoiser&) = delete;

  int threads() const;

  // Filters the chroma of `in` into `out`, which gets the same size, order
  // and luma. Returns the helper's status (UV_FRAME_OK on success).
  int Run(const Frame& in, const DenoiseSettings& settings, Frame* out);

  // Measures the chroma noise of `in` as the automatic strength does.
  // Returns the helper's status; *sigma is set on UV_FRAME_OK.
  int EstimateNoise(const Frame& in, const DenoiseSettings& settings, float* sigma);
  // The same noise by band of luma.
  int EstimateNoiseModel(const Frame& in, const DenoiseSettings& settings,
                         uv_frame_noise_model* model);

 private:
  uv_frame_pool* pool_ = nullptr;
};

}  // namespace uvd

#endif  // UVD_CLI_DENOISER_H_
