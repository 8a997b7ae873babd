// SPDX-License-Identifier: BSD-3-Clause
#include "video_methods.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "child_process.h"
#include "uv_denoise_frame.h"

namespace uvv {
namespace {

// ---- The frame helper ----

uv_frame_job JobFor(int filter, const uvd::Frame& noisy, float strength, uint8_t* out) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = noisy.uv.data();
  job.src_stride = static_cast<ptrdiff_t>(noisy.chroma_row_bytes());
  job.dst = out;
  job.dst_stride = job.src_stride;
  job.width = noisy.width;
  job.height = noisy.height;
  job.filter = static_cast<uint32_t>(filter);
  job.luma = noisy.y.data();
  job.luma_stride = static_cast<ptrdiff_t>(noisy.width);
  job.strength = strength;
  return job;
}

// Whether the filter takes a strength: the frame helper refuses an
// out-of-range strength only for the filters that use one.
bool TakesStrength(int filter) {
  uvd::Frame pixel;
  pixel.Resize(1, 1, uvd::ChromaOrder::kUV);
  const uv_frame_job job = JobFor(filter, pixel, 2 * UV_FRAME_MAX_STRENGTH, nullptr);
  float sigma = 0;
  return uv_frame_estimate_noise(nullptr, &job, &sigma) == UV_FRAME_ERR_STRENGTH;
}

int DefaultFilter() {
  uv_frame_job job;
  uv_frame_job_init(&job);
  return static_cast<int>(job.filter);
}

// Filters the clip's frames in turn on `pool` (null: the calling thread).
std::string FilterFrames(int filter, bool true_strength, const NoisyClip& clip, uv_frame_pool* pool,
                         const FrameSink& sink) {
  std::vector<uint8_t> out(clip.frames.empty() ? 0 : clip.frames.front().uv.size());
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    const float strength =
        true_strength ? static_cast<float>(clip.sigmas[i]) : UV_FRAME_STRENGTH_AUTO;
    const uv_frame_job job = JobFor(filter, clip.frames[i], strength, out.data());
    const int rc = uv_frame_denoise(pool, &job);
    if (rc != UV_FRAME_OK) return uv_frame_strerror(rc);
    sink(static_cast<int>(i), out.data());
  }
  return "";
}

// One thread runs the frames with a null pool; more (or 0, one per core)
// on a pool made for the clip.
std::string RunLibrary(int filter, bool true_strength, const NoisyClip& clip, int threads,
                       const FrameSink& sink) {
  uv_frame_pool* pool = nullptr;
  if (threads != 1) {
    const int rc = uv_frame_pool_create(threads, &pool);
    if (rc != UV_FRAME_OK) return uv_frame_strerror(rc);
  }
  const std::string failure = FilterFrames(filter, true_strength, clip, pool, sink);
  uv_frame_pool_destroy(pool);
  return failure;
}

VideoMethod LibraryMethod(int filter, bool takes_strength, bool true_strength) {
  VideoMethod method;
  method.name = uv_frame_filter_name(filter);
  method.family = "frame helper";
  method.settings = "defaults, frame by frame";
  method.true_strength = true_strength;
  if (takes_strength) {
    method.name += true_strength ? " (true sigma)" : " (auto)";
    method.settings = true_strength ? "strength = each frame's true sigma, frame by frame"
                                    : "strength auto, measured on each frame";
  }
  method.is_default = filter == DefaultFilter() && !true_strength;
  method.quick = true;
  method.run = [filter, true_strength](const NoisyClip& clip, int threads, const FrameSink& sink) {
    return RunLibrary(filter, true_strength, clip, threads, sink);
  };
  return method;
}

// The clip through a uv_frame_stream (the temporal filter, then the
// default spatial one), on the calling thread or a pool as RunLibrary.
std::string RunStream(bool true_strength, const NoisyClip& clip, int threads,
                      const FrameSink& sink) {
  if (clip.frames.empty()) return "";
  uv_frame_pool* pool = nullptr;
  if (threads != 1) {
    const int rc = uv_frame_pool_create(threads, &pool);
    if (rc != UV_FRAME_OK) return uv_frame_strerror(rc);
  }
  const uvd::Frame& first = clip.frames.front();
  uv_frame_stream* stream = nullptr;
  int rc = uv_frame_stream_create(pool, UV_FRAME_FORMAT_NV12, first.width, first.height, &stream);
  std::vector<uint8_t> out(first.uv.size());
  for (size_t i = 0; rc == UV_FRAME_OK && i < clip.frames.size(); ++i) {
    const float strength =
        true_strength ? static_cast<float>(clip.sigmas[i]) : UV_FRAME_STRENGTH_AUTO;
    const uv_frame_job job = JobFor(DefaultFilter(), clip.frames[i], strength, out.data());
    rc = uv_frame_stream_denoise(stream, &job);
    if (rc == UV_FRAME_OK) sink(static_cast<int>(i), out.data());
  }
  uv_frame_stream_destroy(stream);
  uv_frame_pool_destroy(pool);
  return rc == UV_FRAME_OK ? "" : uv_frame_strerror(rc);
}

VideoMethod StreamMethod(bool true_strength) {
  VideoMethod method;
  method.name = true_strength ? "temporal (true sigma)" : "temporal (auto)";
  method.family = "frame helper";
  method.settings = std::string("uv_frame_stream: temporal, then the default filter; ") +
                    (true_strength ? "strength = each frame's true sigma" : "strength auto");
  method.true_strength = true_strength;
  method.quick = true;
  method.run = [true_strength](const NoisyClip& clip, int threads, const FrameSink& sink) {
    return RunStream(true_strength, clip, threads, sink);
  };
  return method;
}

// ---- FFmpeg ----

// Writes every frame (luma, then chroma) to `fd`, then closes it; stops
// early when the reader has gone (ffmpeg failed, which its exit status
// reports).
void WriteFrames(int fd, const std::vector<uvd::Frame>& frames) {
  const auto write_all = [fd](const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  for (const uvd::Frame& frame : frames) {
    if (!write_all(frame.y) || !write_all(frame.uv)) break;
  }
  close(fd);
}

// Fills `buffer` from `fd`; false at the end of the stream before it is
// full.
bool ReadExactly(int fd, std::vector<uint8_t>* buffer) {
  size_t done = 0;
  while (done < buffer->size()) {
    const ssize_t n = read(fd, buffer->data() + done, buffer->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs `args` (args[0] = "ffmpeg", looked up on the PATH), writes the
// clip's frames to its standard input and hands each frame it writes back
// to the sink. Returns "" or why it failed.
std::string RunFfmpeg(const std::vector<std::string>& args, const NoisyClip& clip,
                      const FrameSink& sink) {
  uvq::PipedChild child;
  const std::string started = uvq::StartPiped(args, &child);
  if (!started.empty()) return started;
  std::thread writer(WriteFrames, child.to_child, std::cref(clip.frames));
  const uvd::Frame& first = clip.frames.front();
  std::vector<uint8_t> frame(first.y.size() + first.uv.size());
  size_t received = 0;
  while (ReadExactly(child.from_child, &frame)) {
    if (received < clip.frames.size())
      sink(static_cast<int>(received), frame.data() + first.y.size());
    ++received;
  }
  close(child.from_child);
  writer.join();
  const std::string waited = uvq::WaitForPiped(child);
  if (!waited.empty()) return waited;
  if (received != clip.frames.size()) {
    return "ffmpeg wrote " + std::to_string(received) + " frames, not " +
           std::to_string(clip.frames.size());
  }
  return "";
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3g", v);
  return text;
}

std::string Clamped(double v, double low, double high) {
  return Number(std::min(high, std::max(low, v)));
}

// The filter graph for a clip whose chroma noise has standard deviation
// sigma, on yuv420p (which every filter here takes).
using Graph = std::function<std::string(double sigma)>;

// `filter` on the U and V planes alone, the luma passed through.
std::string OnChroma(const std::string& filter) {
  return "extractplanes=y+u+v[y][u][v];[u]" + filter + "[fu];[v]" + filter +
         "[fv];[y][fu][fv]mergeplanes=0x001020:yuv420p";
}

// ffmpeg's options for a run on `threads` threads (0: its defaults).
std::vector<std::string> FfmpegArgs(const uvd::Frame& frame, int threads,
                                    const std::string& graph) {
  const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
  if (threads > 0) {
    for (const char* option : {"-threads", "-filter_threads", "-filter_complex_threads"}) {
      args.push_back(option);
      args.push_back(std::to_string(threads));
    }
  }
  for (const std::string& a :
       {std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"), std::string("nv12"),
        std::string("-s"), size, std::string("-r"), std::string("30"), std::string("-i"),
        std::string("pipe:0"), std::string("-filter_complex"),
        "[0:v]format=yuv420p," + graph + ",format=nv12", std::string("-fps_mode"),
        std::string("passthrough"), std::string("-f"), std::string("rawvideo"),
        std::string("-pix_fmt"), std::string("nv12"), std::string("pipe:1")}) {
    args.push_back(a);
  }
  return args;
}

VideoMethod FfmpegMethod(std::string peer, const std::string& setting, std::string settings,
                         Graph graph) {
  VideoMethod method;
  method.name = peer + ", " + setting;
  method.family = "FFmpeg";
  method.settings = std::move(settings);
  method.peer = std::move(peer);
  method.run = [graph](const NoisyClip& clip, int threads, const FrameSink& sink) {
    if (clip.frames.empty()) return std::string("no frames");
    return RunFfmpeg(FfmpegArgs(clip.frames.front(), threads, graph(clip.sigma)), clip, sink);
  };
  return method;
}

// Adds the rows of one peer; the middle setting's row is the one timed.
void AddPeer(std::vector<VideoMethod>* methods, std::vector<VideoMethod> rows, bool quick) {
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].quick = quick;
    rows[i].timed = i == rows.size() / 2;
    methods->push_back(std::move(rows[i]));
  }
}

// hqdn3d: chroma spatial k sigma and temporal 1.5 k sigma (its defaults'
// ratio), no luma smoothing.
constexpr double kHqdn3dOverSigma[] = {1, 2, 4, 8};
constexpr double kHqdn3dTemporalOverSpatial = 1.5;
// atadenoise on U and V: threshold A k sigma of the 0..1 range (clamped
// to its 0.3), threshold B twice A, its default 9 frames.
constexpr double kAtaOverSigma[] = {4, 8, 16};
constexpr double kAtaMaxA = 0.3, kAtaMaxB = 5, kLevels = 255;
// fftdnoiz on U and V with the previous and next frames: sigma k sigma
// (clamped to its 100), 32x32 blocks.
constexpr double kFftOverSigma[] = {1, 2, 4};
constexpr double kFftMaxSigma = 100;
// bm3d on U and V, its basic estimate: sigma k sigma.
constexpr double kBm3dOverSigma[] = {2, 4, 8};
// nlmeans on each chroma plane (spatial only): strength k sigma clamped to
// 1..30, 7x7 patches, 15x15 search, as the still bench runs it.
constexpr double kNlmeansOverSigma[] = {1, 2};
constexpr double kNlmeansMin = 1, kNlmeansMax = 30;
// tmix on U and V: the mean of this many frames (no sigma).
constexpr int kTmixFrames[] = {3, 5};

}  // namespace

std::vector<VideoMethod> LibraryMethods() {
  std::vector<VideoMethod> methods;
  for (int filter = 0; filter < uv_frame_filter_count(); ++filter) {
    if (uv_frame_filter_name(filter) == nullptr) continue;
    if (!TakesStrength(filter)) {
      methods.push_back(LibraryMethod(filter, false, false));
      continue;
    }
    for (bool true_strength : {false, true}) {
      methods.push_back(LibraryMethod(filter, true, true_strength));
    }
  }
  for (bool true_strength : {false, true}) methods.push_back(StreamMethod(true_strength));
  return methods;
}

std::vector<VideoMethod> FfmpegVideoMethods() {
  std::vector<VideoMethod> methods;
  std::vector<VideoMethod> rows;
  for (double k : kHqdn3dOverSigma) {
    rows.push_back(FfmpegMethod("ffmpeg hqdn3d", "chroma " + Number(k) + " sigma",
                                "luma 0, chroma spatial " + Number(k) + " sigma, chroma temporal " +
                                    Number(kHqdn3dTemporalOverSpatial * k) + " sigma",
                                [k](double sigma) {
                                  return "hqdn3d=0:" + Number(k * sigma) +
                                         ":0:" + Number(kHqdn3dTemporalOverSpatial * k * sigma);
                                }));
  }
  AddPeer(&methods, std::move(rows), true);
  rows.clear();
  for (double k : kAtaOverSigma) {
    rows.push_back(FfmpegMethod(
        "ffmpeg atadenoise", "A " + Number(k) + " sigma",
        "on U and V, threshold A " + Number(k) + " sigma (of 255, up to 0.3), B = 2 A, 9 frames",
        [k](double sigma) {
          const double a = k * sigma / kLevels;
          const std::string ta = Clamped(a, 0, kAtaMaxA), tb = Clamped(2 * a, 0, kAtaMaxB);
          return "atadenoise=1a=" + ta + ":1b=" + tb + ":2a=" + ta + ":2b=" + tb + ":p=6";
        }));
  }
  AddPeer(&methods, std::move(rows), true);
  rows.clear();
  for (double k : kFftOverSigma) {
    rows.push_back(FfmpegMethod(
        "ffmpeg fftdnoiz", "sigma " + Number(k) + " sigma",
        "on U and V, sigma " + Number(k) + " sigma, previous and next frames, 32x32 blocks",
        [k](double sigma) {
          return "fftdnoiz=sigma=" + Clamped(k * sigma, 0, kFftMaxSigma) +
                 ":prev=1:next=1:planes=6";
        }));
  }
  AddPeer(&methods, std::move(rows), false);
  rows.clear();
  for (double k : kBm3dOverSigma) {
    rows.push_back(FfmpegMethod(
        "ffmpeg bm3d", "sigma " + Number(k) + " sigma",
        "on U and V, sigma " + Number(k) + " sigma, basic estimate",
        [k](double sigma) { return "bm3d=sigma=" + Number(k * sigma) + ":planes=6"; }));
  }
  AddPeer(&methods, std::move(rows), false);
  rows.clear();
  for (double k : kNlmeansOverSigma) {
    rows.push_back(
        FfmpegMethod("ffmpeg nlmeans", "s " + Number(k) + " sigma",
                     "on U and V, s " + Number(k) + " sigma (1..30), p 7, r 15, spatial only",
                     [k](double sigma) {
                       return OnChroma("nlmeans=s=" + Clamped(k * sigma, kNlmeansMin, kNlmeansMax) +
                                       ":p=7:r=15");
                     }));
  }
  AddPeer(&methods, std::move(rows), false);
  rows.clear();
  for (int frames : kTmixFrames) {
    rows.push_back(FfmpegMethod(
        "ffmpeg tmix", std::to_string(frames) + " frames",
        "on U and V, the mean of " + std::to_string(frames) + " frames",
        [frames](double) { return OnChroma("tmix=frames=" + std::to_string(frames)); }));
  }
  AddPeer(&methods, std::move(rows), true);
  return methods;
}

}  // namespace uvv
