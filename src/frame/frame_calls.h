// SPDX-License-Identifier: BSD-3-Clause
// What the frame helper lends calls built on it (the stream of frames):
// its job checks, the noise a job's filter assumes, the spatial filters
// with a given noise, and the threads of a call, on a pool (holding its
// turn) or on the calling thread.
#ifndef UVDENOISE_SRC_FRAME_FRAME_CALLS_H_
#define UVDENOISE_SRC_FRAME_FRAME_CALLS_H_

#include <cstdint>

#include "frame/strip_pool.h"
#include "guided/guided_multires.h"
#include "guided/noise_model.h"
#include "uv_denoise_frame.h"

namespace uvd {

// The noise the guided filters assume: its single level, whether it is
// blotchy, and the level by brightness.
struct AssumedNoise {
  uint32_t sigma_q4;
  bool correlated;
  NoiseModel model;
};

// The work of one call: on the pool's threads while the call holds the
// pool's turn, or on the calling thread.
class FrameWork {
 public:
  virtual int threads() const = 0;
  // Runs task for every index in [0, count), slot below
  // strips_in_flight(threads(), count); allocates nothing.
  virtual void run(int count, StripTask task) = 0;
  // The noise the job's filter assumes, measured on job.src for an
  // automatic strength. Throws std::bad_alloc.
  virtual AssumedNoise noise_of(const uv_frame_job& job) = 0;
  // job.src filtered into job.dst by job.filter, assuming `noise`, the
  // multi-resolution filter's regulariser scaled by `scale`. dst is left
  // untouched when it fails. Throws std::bad_alloc.
  virtual int denoise(const uv_frame_job& job, const AssumedNoise& noise,
                      const MultiresEpsScale& scale) = 0;

 protected:
  ~FrameWork() = default;
};

// A call built on the frame helper.
class FrameCall {
 public:
  // Its own checks of a job already checked as uv_frame_denoise checks it.
  virtual int check(const uv_frame_job& job) = 0;
  // The call's work. Throws std::bad_alloc.
  virtual int run(const uv_frame_job& job, FrameWork& work) = 0;

 protected:
  ~FrameCall() = default;
};

// Checks *job as uv_frame_denoise does (UV_FRAME_ERR_VERSION first), then
// by call.check, then the pool (UV_FRAME_ERR_FORKED), and runs call.run on
// the pool's threads or the calling thread. Exceptions become statuses.
int run_frame_call(uv_frame_pool* pool, const uv_frame_job* job, FrameCall& call);

// Whether the pool was created by another process.
bool pool_is_forked(const uv_frame_pool* pool);

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_FRAME_CALLS_H_
