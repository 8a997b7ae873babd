// SPDX-License-Identifier: BSD-3-Clause
#include "denoiser.h"

#include <string>

#include "cli_error.h"
#include "frame.h"

namespace uvd {

Denoiser::Denoiser(int threads) {
  const int status = uv_frame_pool_create(threads, &pool_);
  if (status != UV_FRAME_OK) {
    throw CliError("cannot start " + std::to_string(threads) +
                   " threads: " + uv_frame_strerror(status));
  }
}

Denoiser::~Denoiser() { uv_frame_pool_destroy(pool_); }

int Denoiser::threads() const { return uv_frame_pool_threads(pool_); }

namespace {

// The helper's job for a frame; the destination is left unset.
uv_frame_job JobFor(const Frame& in, const DenoiseSettings& settings) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = in.uv.data();
  job.src_stride = static_cast<ptrdiff_t>(in.chroma_row_bytes());
  job.dst_stride = job.src_stride;
  job.width = in.width;
  job.height = in.height;
  job.filter = settings.filter;
  job.thr12 = settings.thr12;
  job.thr8 = settings.thr8;
  job.thr4 = settings.thr4;
  job.strength = settings.strength;
  job.luma = in.y.data();
  job.luma_stride = static_cast<ptrdiff_t>(in.width);
  return job;
}

}  // namespace

int Denoiser::Run(const Frame& in, const DenoiseSettings& settings, Frame* out) {
  out->width = in.width;
  out->height = in.height;
  out->order = in.order;
  out->y = in.y;
  out->uv.resize(in.uv.size());
  uv_frame_job job = JobFor(in, settings);
  job.dst = out->uv.data();
  return uv_frame_denoise(pool_, &job);
}

int Denoiser::EstimateNoise(const Frame& in, const DenoiseSettings& settings, float* sigma) {
  const uv_frame_job job = JobFor(in, settings);
  return uv_frame_estimate_noise(pool_, &job, sigma);
}

int Denoiser::EstimateNoiseModel(const Frame& in, const DenoiseSettings& settings,
                                 uv_frame_noise_model* model) {
  const uv_frame_job job = JobFor(in, settings);
  *model = uv_frame_noise_model{};
  model->struct_size = sizeof(uv_frame_noise_model);
  return uv_frame_estimate_noise_model(pool_, &job, model);
}

}  // namespace uvd
