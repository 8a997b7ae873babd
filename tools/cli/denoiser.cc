// SPDX-License-Identifier: BSD-3-Clause
#include "denoiser.h"

#include <cmath>
#include <string>

#include "cli_error.h"
#include "frame.h"
#include "yuv_convert.h"

namespace uvd {

// Filters the chroma of frames through one thread pool of the frame helper, held for the object's
// whole life. Run takes a frame through Prepare, SetDestination, the temporal stream or the plain
// spatial call, and CollectDestination, while the noise estimators stop after Prepare and only
// measure. An 8-bit frame is read in place; a deeper one may be laid out anew in scratch vectors
// that the job points into, so the next Prepare makes an earlier job stale. Scratch and stream are
// shared between calls without a lock, so an object serves one call at a time.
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

// The helper's format for frames deeper than 8 bits: planar where the
// helper has a low-end format of the depth (the frame's words as they are),
// else semi-planar with the value in the words' high end.
struct DeepFormat {
  ChromaSampling sampling;
  uint32_t bits;
  uv_frame_format format;
};
constexpr DeepFormat kDeepFormats[] = {
    {ChromaSampling::k420, 10, UV_FRAME_FORMAT_I010},
    {ChromaSampling::k422, 10, UV_FRAME_FORMAT_I210},
    {ChromaSampling::k444, 10, UV_FRAME_FORMAT_I410},
    {ChromaSampling::k420, 12, UV_FRAME_FORMAT_P012},
    {ChromaSampling::k420, 16, UV_FRAME_FORMAT_P016},
    {ChromaSampling::k444, 16, UV_FRAME_FORMAT_I416},
};

// The default branch takes 4:2:0 and also kMono, so a caller that must not see a monochrome frame
// as NV12 tests for it first, as Run does.
int ByteFormat(ChromaSampling sampling, bool vu) {
  switch (sampling) {
    case ChromaSampling::k422:
      return vu ? UV_FRAME_FORMAT_NV61 : UV_FRAME_FORMAT_NV16;
    case ChromaSampling::k444:
      return vu ? UV_FRAME_FORMAT_NV42 : UV_FRAME_FORMAT_NV24;
    default:
      return vu ? UV_FRAME_FORMAT_NV21 : UV_FRAME_FORMAT_NV12;
  }
}

// Bits a semi-planar deep format's words carry below the value.
int HighEndShift(const Frame& in, int format) {
  // A 12-bit value in P012 moves up by 16 - 12 = 4 bits. P016 gives 0, which callers read as
  // nothing to shift.
  return uv_frame_format_is_planar(format) ? 0 : static_cast<int>(kMaxSampleBits - in.bits);
}

}  // namespace

int HelperFormatOf(ChromaSampling sampling, uint32_t bits, bool v_first) {
  if (bits == kByteBits) return ByteFormat(sampling, v_first);
  // v_first plays no part for deep frames: one format serves both orders, because the channels are
  // put back in the order they were taken.
  for (const DeepFormat& d : kDeepFormats) {
    if (d.sampling == sampling && d.bits == bits) return d.format;
  }
  return -1;
}

double ToByteLevels(double level, uint32_t bits) {
  // The factor is a power of two, 2^(bits - 8): level 16 at 10 bits becomes 16 / 4 = 4, and at 8
  // bits the level is unchanged.
  return std::ldexp(level, -static_cast<int>(bits - kByteBits));
}
double FromByteLevels(double level, uint32_t bits) {
  return std::ldexp(level, static_cast<int>(bits - kByteBits));
}

int Denoiser::Prepare(const Frame& in, const DenoiseSettings& settings, uv_frame_job* job) {
  const int format = HelperFormatOf(in.sampling, in.bits, in.order == ChromaOrder::kVU);
  if (format < 0) return UV_FRAME_ERR_FORMAT;
  uv_frame_job_init(job);
  job->format = static_cast<uint32_t>(format);
  // The job borrows the frame's memory, so `in` must outlive every call made with the job.
  job->src = in.uv.data();
  job->src_stride = static_cast<ptrdiff_t>(in.chroma_row_bytes());
  job->dst_stride = job->src_stride;
  job->width = in.width;
  job->height = in.height;
  job->filter = settings.filter;
  job->thr12 = settings.thr12;
  job->thr8 = settings.thr8;
  job->thr4 = settings.thr4;
  // A negative strength is passed on unscaled, as it is no count of levels. Others are scaled to
  // the depth: 4 at 12 bits becomes 4 * 16 = 64.
  job->strength = settings.strength < 0
                      ? settings.strength
                      : static_cast<float>(FromByteLevels(settings.strength, in.bits));
  job->luma = in.y.data();
  job->luma_stride = static_cast<ptrdiff_t>(in.luma_row_bytes());
  if (in.bits == kByteBits) return UV_FRAME_OK;
  if (uv_frame_format_is_planar(format)) {
    // Either channel may come first: the filters treat U and V alike.
    src_u_.resize(in.uv.size() / 2);
    src_v_.resize(in.uv.size() / 2);
    DeinterleaveChroma(in.uv.data(), src_u_.data(), src_v_.data(), in.width, in.height, in.sampling,
                       in.sample_bytes());
    job->src = src_u_.data();
    job->src_v = src_v_.data();
    // A separate plane's row is half an interleaved one: 640 wide, 10-bit 4:2:0 has 1280 bytes of
    // pairs, so 640 per plane. The halving comes first because the three strides below copy its
    // result.
    job->src_stride = job->src_stride / 2;
    job->src_v_stride = job->src_stride;
    job->dst_stride = job->src_stride;
    job->dst_v_stride = job->src_stride;
  } else if (const int shift = HighEndShift(in, format)) {
    // Here src_u_ holds whole interleaved pairs, not one channel. Luma is shifted by the same
    // amount so both planes share a scale, and the strides stay as they were. With a shift of 0
    // the job keeps pointing at the frame itself.
    src_u_ = in.uv;
    ShiftWords(&src_u_, shift);
    luma_ = in.y;
    ShiftWords(&luma_, shift);
    job->src = src_u_.data();
    job->luma = luma_.data();
  }
  return UV_FRAME_OK;
}

// Needs the format that Prepare put in the job. Semi-planar results are written straight into
// out_uv, which is resized before its address is taken because resizing can move it.
void Denoiser::SetDestination(const Frame& in, uv_frame_job* job, std::vector<uint8_t>* out_uv) {
  out_uv->resize(in.uv.size());
  job->dst = out_uv->data();
  if (in.bits == kByteBits || !uv_frame_format_is_planar(static_cast<int>(job->format))) return;
  dst_u_.resize(in.uv.size() / 2);
  dst_v_.resize(in.uv.size() / 2);
  job->dst = dst_u_.data();
  job->dst_v = dst_v_.data();
}

void Denoiser::CollectDestination(const Frame& in, std::vector<uint8_t>* out_uv) {
  if (in.bits == kByteBits) return;
  // The order is left out of this lookup, which is sound only because 8-bit frames, where it
  // matters, have already returned.
  const int format = HelperFormatOf(in.sampling, in.bits);
  if (uv_frame_format_is_planar(format)) {
    InterleaveChroma(dst_u_.data(), dst_v_.data(), out_uv->data(), in.width, in.height, in.sampling,
                     in.sample_bytes());
  } else if (const int shift = HighEndShift(in, format)) {
    // The negative shift brings the values back to the low end of their words, where a Frame keeps
    // them.
    ShiftWords(out_uv, -shift);
  }
}

int Denoiser::EnsureStream(uint32_t format, uint32_t width, uint32_t height) {
  stream_made_for_last_frame_ = false;
  if (stream_ != nullptr && stream_format_ == format && stream_width_ == width &&
      stream_height_ == height) {
    return UV_FRAME_OK;
  }
  stream_made_for_last_frame_ = true;
  // The old pointer is cleared before creation, and the new format and size are recorded only on
  // success, so a failed attempt is not taken for a matching stream at the next frame.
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

// Size, luma and chroma buffer are set up before anything can fail, so on an error status `out`
// looks complete but its chroma is not a filtered result.
int Denoiser::Run(const Frame& in, const DenoiseSettings& settings, Frame* out) {
  out->width = in.width;
  out->height = in.height;
  out->order = in.order;
  out->sampling = in.sampling;
  out->bits = in.bits;
  out->y = in.y;
  out->uv.resize(in.uv.size());
  // A monochrome frame has no chroma to filter.
  if (in.sampling == ChromaSampling::kMono) return UV_FRAME_OK;
  uv_frame_job job;
  const int prepared = Prepare(in, settings, &job);
  if (prepared != UV_FRAME_OK) return prepared;
  SetDestination(in, &job, &out->uv);
  int status = UV_FRAME_ERR_FILTER;
  bool streamed = false;
  if (settings.temporal && temporal_refusal_ == UV_FRAME_OK) {
    status = EnsureStream(job.format, job.width, job.height);
    if (status == UV_FRAME_OK) status = uv_frame_stream_denoise(stream_, &job);
    // Only a refused filter or format falls back to the spatial call below. Any other failure
    // counts as streamed, so it is returned and not hidden by a second try. The stored refusal
    // keeps later frames away from the stream.
    streamed = status != UV_FRAME_ERR_FILTER && status != UV_FRAME_ERR_FORMAT;
    if (!streamed) temporal_refusal_ = status;
  }
  if (!streamed) status = uv_frame_denoise(pool_, &job);
  if (status == UV_FRAME_OK) CollectDestination(in, &out->uv);
  return status;
}

int Denoiser::EstimateNoise(const Frame& in, const DenoiseSettings& settings, float* sigma) {
  if (in.sampling == ChromaSampling::kMono) {
    *sigma = 0.0f;
    return UV_FRAME_OK;
  }
  uv_frame_job job;
  const int prepared = Prepare(in, settings, &job);
  if (prepared != UV_FRAME_OK) return prepared;
  // No destination is set, since the job is only measured here.
  return uv_frame_estimate_noise(pool_, &job, sigma);
}

int Denoiser::EstimateNoiseModel(const Frame& in, const DenoiseSettings& settings,
                                 uv_frame_noise_model* model) {
  uv_frame_job job;
  const int prepared = Prepare(in, settings, &job);
  if (prepared != UV_FRAME_OK) return prepared;
  *model = uv_frame_noise_model{};
  // Set after the zeroing above, which would otherwise wipe it.
  model->struct_size = sizeof(uv_frame_noise_model);
  return uv_frame_estimate_noise_model(pool_, &job, model);
}

}  // namespace uvd
