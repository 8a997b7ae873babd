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

Denoiser::~Denoiser() {
  uv_frame_stream_destroy(stream_);  // before the pool it runs on
  uv_frame_pool_destroy(pool_);
}

int Denoiser::threads() const { return uv_frame_pool_threads(pool_); }

namespace {

// The helper's format for a frame's interleaved chroma.
uint32_t HelperFormat(const Frame& in) {
  const bool vu = in.order == ChromaOrder::kVU;
  switch (in.sampling) {
    case ChromaSampling::k422:
      return vu ? UV_FRAME_FORMAT_NV61 : UV_FRAME_FORMAT_NV16;
    case ChromaSampling::k444:
      return vu ? UV_FRAME_FORMAT_NV42 : UV_FRAME_FORMAT_NV24;
    default:
      return vu ? UV_FRAME_FORMAT_NV21 : UV_FRAME_FORMAT_NV12;
  }
}

// The helper's job for a frame; the destination is left unset.
uv_frame_job JobFor(const Frame& in, const DenoiseSettings& settings) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = HelperFormat(in);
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

int Denoiser::EnsureStream(uint32_t format, uint32_t width, uint32_t height) {
  stream_made_for_last_frame_ = false;
  if (stream_ != nullptr && stream_format_ == format && stream_width_ == width &&
      stream_height_ == height) {
    return UV_FRAME_OK;
  }
  stream_made_for_last_frame_ = true;
  uv_frame_stream_destroy(stream_);
  stream_ = nullptr;
  const int status =
      uv_frame_stream_create(pool_, static_cast<int>(format), width, height, &stream_);
  if (status != UV_FRAME_OK) return status;
  stream_format_ = format;
  stream_width_ = width;
  stream_height_ = height;
  return UV_FRAME_OK;
}

bool Denoiser::last_frame_was_cut() const {
  return stream_ != nullptr && !stream_made_for_last_frame_ &&
         uv_frame_stream_last_reset(stream_) != 0;
}

int Denoiser::Run(const Frame& in, const DenoiseSettings& settings, Frame* out) {
  out->width = in.width;
  out->height = in.height;
  out->order = in.order;
  out->sampling = in.sampling;
  out->y = in.y;
  out->uv.resize(in.uv.size());
  // A monochrome frame has no chroma to filter.
  if (in.sampling == ChromaSampling::kMono) return UV_FRAME_OK;
  uv_frame_job job = JobFor(in, settings);
  job.dst = out->uv.data();
  if (settings.temporal && temporal_refusal_ == UV_FRAME_OK) {
    int status = EnsureStream(job.format, job.width, job.height);
    if (status == UV_FRAME_OK) status = uv_frame_stream_denoise(stream_, &job);
    if (status != UV_FRAME_ERR_FILTER && status != UV_FRAME_ERR_FORMAT) return status;
    temporal_refusal_ = status;
  }
  return uv_frame_denoise(pool_, &job);
}

int Denoiser::EstimateNoise(const Frame& in, const DenoiseSettings& settings, float* sigma) {
  if (in.sampling == ChromaSampling::kMono) {
    *sigma = 0.0f;
    return UV_FRAME_OK;
  }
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
