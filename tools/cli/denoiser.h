// SPDX-License-Identifier: BSD-3-Clause
// The frame helper's pool and job settings for a whole run: the pool is
// started once and every frame goes through it, and through one temporal
// stream when the run asks for it.
#ifndef UVD_CLI_DENOISER_H_
#define UVD_CLI_DENOISER_H_

#include <cstdint>
#include <vector>

#include "frame.h"
#include "uv_denoise_frame.h"

namespace uvd {

struct DenoiseSettings {
  uv_frame_filter filter = UV_FRAME_FILTER_DEFAULT;
  uint32_t thr12 = UV_FRAME_DEFAULT_THR12;
  uint32_t thr8 = UV_FRAME_DEFAULT_THR8;
  uint32_t thr4 = UV_FRAME_DEFAULT_THR4;
  // In levels of an 8-bit frame: a deeper frame is filtered at this
  // strength scaled to its depth (4 is 16 at 10 bits), so one strength
  // suits a picture at any depth.
  float strength = UV_FRAME_STRENGTH_AUTO;
  // The frames are a video's, in order: each goes through the run's
  // temporal stream before the spatial filter.
  bool temporal = false;
};

// The helper's format that filters frames of the sampling and depth (the
// interleaved one of the chroma order at 8 bits), or -1 when it has none
// (4:2:2 at 12 bits, say).
int HelperFormatOf(ChromaSampling sampling, uint32_t bits, bool v_first = false);

// A level of a frame of `bits` bits in levels of an 8-bit one, and back.
double ToByteLevels(double level, uint32_t bits);
double FromByteLevels(double level, uint32_t bits);

class Denoiser {
 public:
  // Starts a pool of `threads` threads (0: one per core); throws CliError
  // when it cannot.
  explicit Denoiser(int threads);
  ~Denoiser();
  Denoiser(const Denoiser&) = delete;
  Denoiser& operator=(const Denoiser&) = delete;

  int threads() const;

  // Filters the chroma of `in` into `out`, which gets the same size, order,
  // depth and luma. Returns the helper's status (UV_FRAME_OK on success;
  // UV_FRAME_ERR_FORMAT for a frame no format of the helper holds). With
  // settings.temporal the frame is the next of the run's stream, made at the
  // first frame and made anew (its history forgotten) when a frame's size,
  // sampling or order differs from the one before; a filter or format the
  // stream does not take runs alone, and temporal_refusal() then tells.
  int Run(const Frame& in, const DenoiseSettings& settings, Frame* out);

  // UV_FRAME_ERR_FILTER or UV_FRAME_ERR_FORMAT when the stream refused the
  // filter or format of a temporal Run, which then filtered the frame alone
  // (as it does every later one); else UV_FRAME_OK.
  int temporal_refusal() const { return temporal_refusal_; }
  // Whether the stream found a scene cut at the frame of the last temporal
  // Run and forgot the frames before it (not said of a stream's first frame).
  bool last_frame_was_cut() const;

  // Measures the chroma noise of `in` as the automatic strength does, in
  // the frame's own levels. Returns the helper's status; *sigma is set on
  // UV_FRAME_OK.
  int EstimateNoise(const Frame& in, const DenoiseSettings& settings, float* sigma);
  // The same noise by band of luma.
  int EstimateNoiseModel(const Frame& in, const DenoiseSettings& settings,
                         uv_frame_noise_model* model);

 private:
  // Sets *job up for `in` (the destination left unset), laying a deep
  // frame's planes out in scratch as its helper format wants them. Returns
  // UV_FRAME_OK, or UV_FRAME_ERR_FORMAT for a frame no format holds.
  int Prepare(const Frame& in, const DenoiseSettings& settings, uv_frame_job* job);
  // Points the job's destination at scratch for a deep frame, or at
  // out_uv, and after the call brings the result into out_uv.
  void SetDestination(const Frame& in, uv_frame_job* job, std::vector<uint8_t>* out_uv);
  void CollectDestination(const Frame& in, std::vector<uint8_t>* out_uv);

  uv_frame_pool* pool_ = nullptr;
  // A deep frame's planes as its helper format lays them out: the luma and
  // chroma with their words shifted to the high end (P012), or the U and V
  // planes apart (I010, I210, I410, I416), and the output's planes.
  std::vector<uint8_t> luma_, src_u_, src_v_, dst_u_, dst_v_;
  // The stream for frames of `format` and this size, made anew when the
  // last one was for others; returns the helper's status.
  int EnsureStream(uint32_t format, uint32_t width, uint32_t height);

  uv_frame_stream* stream_ = nullptr;
  uint32_t stream_format_ = 0, stream_width_ = 0, stream_height_ = 0;
  bool stream_made_for_last_frame_ = false;
  int temporal_refusal_ = UV_FRAME_OK;
};

}  // namespace uvd

#endif  // UVD_CLI_DENOISER_H_
