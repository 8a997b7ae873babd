// SPDX-License-Identifier: BSD-3-Clause
// The stream of frames (uv_frame_stream): its refusals, a still clip whose
// gain grows with the frames, a pan that keeps the gain through motion,
// cuts and resets that start over, the same bytes for any strip height,
// thread count and pixel format, and the memory formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "test_support.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 96;
constexpr double kChromaSigma = 6.0;

// A clean picture of scene `scene` shifted by (sx, sy) luma samples, and a
// noisy copy of it: NV12 planes.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> y, uv;
  size_t chroma_row() const { return uv_frame_chroma_row_bytes(width); }
  size_t chroma_rows() const { return uv_frame_chroma_rows(height); }
};

uint8_t level(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

Picture scene_picture(int scene, double sx, double sy, uint32_t width = kWidth,
                      uint32_t height = kHeight) {
  Picture p{width, height, {}, {}};
  p.y.resize(size_t{width} * height);
  p.uv.resize(p.chroma_row() * p.chroma_rows());
  const double phase = 1.7 * scene;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const double x = c + sx, yy = r + sy;
      p.y[size_t{r} * width + c] =
          level(128 + 70 * std::sin(0.09 * x + phase) * std::cos(0.07 * yy - phase) +
                (static_cast<int>(x / 24 + yy / 40 + scene) % 2 ? 25 : -25));
    }
  }
  for (size_t r = 0; r < p.chroma_rows(); ++r) {
    for (size_t c = 0; c < p.chroma_row() / 2; ++c) {
      const double x = 2.0 * c + sx, yy = 2.0 * r + sy;
      p.uv[r * p.chroma_row() + 2 * c] = level(128 + 40 * std::sin(0.05 * x - phase) +
                                               (static_cast<int>(x / 32 + scene) % 2 ? 12 : -12));
      p.uv[r * p.chroma_row() + 2 * c + 1] =
          level(120 + 35 * std::cos(0.06 * yy + 0.02 * x + phase));
    }
  }
  return p;
}

Picture noisy(const Picture& clean, uint64_t seed, double sigma = kChromaSigma) {
  Picture p = clean;
  Rng rng(seed);
  // Gaussian from the sum of four uniforms (variance 4 / 12 of the range).
  auto gauss = [&rng](double s) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += rng.uniform(-1000, 1000) / 1000.0;
    return sum * s * std::sqrt(3.0 / 4.0);
  };
  for (uint8_t& b : p.uv) b = level(b + gauss(sigma));
  for (uint8_t& b : p.y) b = level(b + gauss(1.0));
  return p;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * a.size() / std::max(sum, 1e-9));
}

uv_frame_job job_for(const Picture& in, std::vector<uint8_t>* out) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  out->assign(in.uv.size(), kSentinel);
  job.src = in.uv.data();
  job.src_stride = static_cast<ptrdiff_t>(in.chroma_row());
  job.dst = out->data();
  job.dst_stride = job.src_stride;
  job.width = in.width;
  job.height = in.height;
  job.luma = in.y.data();
  job.luma_stride = static_cast<ptrdiff_t>(in.width);
  return job;
}

struct StreamDeleter {
  void operator()(uv_frame_stream* s) const { uv_frame_stream_destroy(s); }
};
using Stream = std::unique_ptr<uv_frame_stream, StreamDeleter>;
struct PoolDeleter {
  void operator()(uv_frame_pool* p) const { uv_frame_pool_destroy(p); }
};
using Pool = std::unique_ptr<uv_frame_pool, PoolDeleter>;

Stream make_stream(uv_frame_pool* pool = nullptr, uint32_t width = kWidth,
                   uint32_t height = kHeight) {
  uv_frame_stream* s = nullptr;
  EXPECT_EQ(uv_frame_stream_create(pool, UV_FRAME_FORMAT_NV12, width, height, &s), UV_FRAME_OK);
  return Stream(s);
}

// The clip's noisy frames: scene `scene` moving by (vx, vy) luma samples a
// frame, then from frame `cut_at` scene + 1.
struct Clip {
  std::vector<Picture> clean, frames;
};
Clip make_clip(int frames, double vx, double vy, int cut_at = -1) {
  Clip clip;
  for (int i = 0; i < frames; ++i) {
    const int scene = cut_at >= 0 && i >= cut_at ? 1 : 0;
    clip.clean.push_back(scene_picture(scene, vx * i, vy * i));
    clip.frames.push_back(noisy(clip.clean.back(), 1000 + static_cast<uint64_t>(i)));
  }
  return clip;
}

// Each frame's output through one stream, and whether it reset there.
struct StreamRun {
  std::vector<std::vector<uint8_t>> out;
  std::vector<int> reset;
};
StreamRun run_stream(const Clip& clip, uv_frame_pool* pool = nullptr, uint32_t strip_rows = 0) {
  Stream s = make_stream(pool);
  StreamRun run;
  for (const Picture& f : clip.frames) {
    std::vector<uint8_t> out;
    uv_frame_job job = job_for(f, &out);
    job.strip_rows = strip_rows;
    EXPECT_EQ(uv_frame_stream_denoise(s.get(), &job), UV_FRAME_OK);
    run.out.push_back(out);
    run.reset.push_back(uv_frame_stream_last_reset(s.get()));
  }
  return run;
}

// The gain of each frame's output over its noisy input, in dB.
std::vector<double> gains(const Clip& clip, const std::vector<std::vector<uint8_t>>& out) {
  std::vector<double> g;
  for (size_t i = 0; i < out.size(); ++i) {
    g.push_back(psnr(out[i], clip.clean[i].uv) - psnr(clip.frames[i].uv, clip.clean[i].uv));
  }
  return g;
}

// The same frames through uv_frame_denoise alone (the spatial default).
std::vector<std::vector<uint8_t>> spatial_only(const Clip& clip) {
  std::vector<std::vector<uint8_t>> outs;
  for (const Picture& f : clip.frames) {
    std::vector<uint8_t> out;
    const uv_frame_job job = job_for(f, &out);
    EXPECT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
    outs.push_back(out);
  }
  return outs;
}

TEST(FrameStream, CreateRefusesBadArguments) {
  struct Case {
    const char* what;
    int format;
    uint32_t width, height;
    int expected;
  };
  const Case cases[] = {
      {"negative format", -1, kWidth, kHeight, UV_FRAME_ERR_FORMAT},
      {"unknown format", UV_FRAME_FORMAT_COUNT, kWidth, kHeight, UV_FRAME_ERR_FORMAT},
      {"zero width", UV_FRAME_FORMAT_NV12, 0, kHeight, UV_FRAME_ERR_SIZE},
      {"zero height", UV_FRAME_FORMAT_I420, kWidth, 0, UV_FRAME_ERR_SIZE},
      {"too wide", UV_FRAME_FORMAT_NV12, UV_FRAME_MAX_DIMENSION + 1, 2, UV_FRAME_ERR_SIZE},
  };
  for (const Case& c : cases) {
    uv_frame_stream* s = reinterpret_cast<uv_frame_stream*>(&s);
    EXPECT_EQ(uv_frame_stream_create(nullptr, c.format, c.width, c.height, &s), c.expected)
        << c.what;
    EXPECT_EQ(s, nullptr) << c.what;
    EXPECT_EQ(uv_frame_stream_memory_bytes(c.format, c.width, c.height), 0u) << c.what;
  }
  EXPECT_EQ(uv_frame_stream_create(nullptr, UV_FRAME_FORMAT_NV12, kWidth, kHeight, nullptr),
            UV_FRAME_ERR_NULL);
}

// Every refused frame leaves dst and the stream as they were: the frame
// after the refusals gives the bytes a stream that never saw them gives.
TEST(FrameStream, DenoiseRefusesBadJobsAndKeepsItsState) {
  const Clip clip = make_clip(2, 2, 1);
  const StreamRun expected = run_stream(clip);
  Stream s = make_stream();
  std::vector<uint8_t> out;
  uv_frame_job first = job_for(clip.frames[0], &out);
  ASSERT_EQ(uv_frame_stream_denoise(s.get(), &first), UV_FRAME_OK);

  const Picture other_size = noisy(scene_picture(0, 0, 0, kWidth, kHeight + 2), 5);
  struct Case {
    const char* what;
    void (*change)(uv_frame_job*, const Picture&);
    int expected;
  };
  const Case cases[] = {
      {"other format", [](uv_frame_job* j, const Picture&) { j->format = UV_FRAME_FORMAT_NV21; },
       UV_FRAME_ERR_FORMAT},
      {"other height",
       [](uv_frame_job* j, const Picture& o) {
         j->height = o.height;
         j->src = o.uv.data();
         j->luma = o.y.data();
       },
       UV_FRAME_ERR_SIZE},
      {"no luma", [](uv_frame_job* j, const Picture&) { j->luma = nullptr; }, UV_FRAME_ERR_NULL},
      {"multiscale",
       [](uv_frame_job* j, const Picture&) { j->filter = UV_FRAME_FILTER_MULTISCALE; },
       UV_FRAME_ERR_FILTER},
      {"guided", [](uv_frame_job* j, const Picture&) { j->filter = UV_FRAME_FILTER_GUIDED; },
       UV_FRAME_ERR_FILTER},
      {"unknown filter", [](uv_frame_job* j, const Picture&) { j->filter = 99; },
       UV_FRAME_ERR_FILTER},
      {"strength", [](uv_frame_job* j, const Picture&) { j->strength = 70; },
       UV_FRAME_ERR_STRENGTH},
      {"no dst", [](uv_frame_job* j, const Picture&) { j->dst = nullptr; }, UV_FRAME_ERR_NULL},
      {"version", [](uv_frame_job* j, const Picture&) { j->struct_size = 3; },
       UV_FRAME_ERR_VERSION},
  };
  for (const Case& c : cases) {
    uv_frame_job job = job_for(clip.frames[1], &out);
    c.change(&job, other_size);
    EXPECT_EQ(uv_frame_stream_denoise(s.get(), &job), c.expected) << c.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kSentinel; }))
        << c.what;
  }
  EXPECT_EQ(uv_frame_stream_denoise(s.get(), nullptr), UV_FRAME_ERR_NULL);
  EXPECT_EQ(uv_frame_stream_denoise(nullptr, &first), UV_FRAME_ERR_NULL);
  uv_frame_job second = job_for(clip.frames[1], &out);
  ASSERT_EQ(uv_frame_stream_denoise(s.get(), &second), UV_FRAME_OK);
  EXPECT_EQ(out, expected.out[1]);
}

// A still clip: the gain grows with the frames averaged, well above the
// spatial filter's, and only the first frame is a reset.
TEST(FrameStream, StillClipConverges) {
  const Clip clip = make_clip(12, 0, 0);
  const StreamRun run = run_stream(clip);
  const std::vector<double> g = gains(clip, run.out);
  const std::vector<double> spatial = gains(clip, spatial_only(clip));
  EXPECT_NEAR(g[0], spatial[0], 1e-9) << "a first frame is the spatial filter's";
  EXPECT_GT(g[3], g[0] + 2.0);
  EXPECT_GT(g[11], g[3] + 1.0);
  EXPECT_GT(g[11], spatial[11] + 5.0);
  EXPECT_EQ(run.reset[0], 1);
  EXPECT_EQ(std::count(run.reset.begin(), run.reset.end(), 1), 1);
}

// A pan of 3 chroma samples across and 2 down a frame: motion compensation
// keeps most of the still clip's gain.
TEST(FrameStream, PanKeepsTheGainThroughMotion) {
  const Clip clip = make_clip(10, 6, 4);
  const StreamRun run = run_stream(clip);
  const std::vector<double> g = gains(clip, run.out);
  const std::vector<double> spatial = gains(clip, spatial_only(clip));
  // Without the vectors this content falls back to the spatial filter.
  double gain = 0, spatial_gain = 0;
  for (size_t i = 5; i < g.size(); ++i) gain += g[i], spatial_gain += spatial[i];
  EXPECT_GT(gain / 5, spatial_gain / 5 + 1.5);
  EXPECT_EQ(std::count(run.reset.begin(), run.reset.end(), 1), 1);
}

// A cut, and an explicit reset, start over: that frame's bytes are those of
// a new stream's first frame, and last_reset says so.
TEST(FrameStream, CutAndResetStartOver) {
  const Clip clip = make_clip(6, 0, 0, 3);
  for (bool explicit_reset : {false, true}) {
    const Clip& c = clip;
    Stream s = make_stream();
    std::vector<uint8_t> out;
    for (int i = 0; i < 6; ++i) {
      if (explicit_reset && i == 5) uv_frame_stream_reset(s.get());
      uv_frame_job job = job_for(c.frames[static_cast<size_t>(i)], &out);
      ASSERT_EQ(uv_frame_stream_denoise(s.get(), &job), UV_FRAME_OK);
      const bool starts = i == 0 || i == 3 || (explicit_reset && i == 5);
      EXPECT_EQ(uv_frame_stream_last_reset(s.get()), starts ? 1 : 0) << "frame " << i;
      if (!starts) continue;
      Stream fresh = make_stream();
      std::vector<uint8_t> first;
      uv_frame_job fresh_job = job_for(c.frames[static_cast<size_t>(i)], &first);
      ASSERT_EQ(uv_frame_stream_denoise(fresh.get(), &fresh_job), UV_FRAME_OK);
      EXPECT_EQ(out, first) << "frame " << i;
    }
  }
  EXPECT_EQ(uv_frame_stream_last_reset(nullptr), 0);
}

// The bytes of every frame of a moving clip do not depend on the strip
// height or the pool's threads.
TEST(FrameStream, SameBytesForAnyStripRowsAndThreads) {
  const Clip clip = make_clip(4, 6, -4);
  const StreamRun reference = run_stream(clip);
  for (int threads : {1, 2, 5}) {
    Pool pool;
    uv_frame_pool* p = nullptr;
    ASSERT_EQ(uv_frame_pool_create(threads, &p), UV_FRAME_OK);
    pool.reset(p);
    for (uint32_t strip_rows : {0u, 1u, 7u, 48u}) {
      const StreamRun run = run_stream(clip, pool.get(), strip_rows);
      EXPECT_EQ(run.out, reference.out) << threads << " threads, strip rows " << strip_rows;
    }
  }
}

// A planar 4:2:0 frame (I420, and YV12, taken alike) gives the bytes of
// the same frame given as NV12.
TEST(FrameStream, PlanarFramesGiveTheNv12Bytes) {
  const Clip clip = make_clip(3, 2, 2);
  const StreamRun nv12 = run_stream(clip);
  for (int format : {UV_FRAME_FORMAT_I420, UV_FRAME_FORMAT_YV12}) {
    uv_frame_stream* raw = nullptr;
    ASSERT_EQ(uv_frame_stream_create(nullptr, format, kWidth, kHeight, &raw), UV_FRAME_OK);
    Stream s(raw);
    const size_t cols = kWidth / 2, rows = kHeight / 2;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      const Picture& f = clip.frames[i];
      std::vector<uint8_t> u(cols * rows), v(cols * rows), du(cols * rows), dv(cols * rows);
      for (size_t k = 0; k < cols * rows; ++k) u[k] = f.uv[2 * k], v[k] = f.uv[2 * k + 1];
      std::vector<uint8_t> unused;
      uv_frame_job job = job_for(f, &unused);
      job.format = static_cast<uint32_t>(format);
      job.src = u.data(), job.src_v = v.data(), job.dst = du.data(), job.dst_v = dv.data();
      job.src_stride = job.src_v_stride = job.dst_stride = job.dst_v_stride =
          static_cast<ptrdiff_t>(cols);
      ASSERT_EQ(uv_frame_stream_denoise(s.get(), &job), UV_FRAME_OK);
      std::vector<uint8_t> merged(2 * cols * rows);
      for (size_t k = 0; k < cols * rows; ++k) merged[2 * k] = du[k], merged[2 * k + 1] = dv[k];
      EXPECT_EQ(merged, nv12.out[i]) << uv_frame_format_name(format) << " frame " << i;
    }
  }
}

// The formula of uv_denoise_frame.h, for sizes with odd and even chroma and
// each subsampling.
TEST(FrameStream, MemoryFollowsTheFormula) {
  struct Case {
    int format;
    uint32_t width, height;
  };
  const Case cases[] = {{UV_FRAME_FORMAT_NV12, 1920, 1080}, {UV_FRAME_FORMAT_NV21, 33, 17},
                        {UV_FRAME_FORMAT_I420, 1, 1},       {UV_FRAME_FORMAT_NV16, 100, 31},
                        {UV_FRAME_FORMAT_I422, 64, 64},     {UV_FRAME_FORMAT_I444, 47, 9}};
  for (const Case& c : cases) {
    const size_t cw = uv_frame_format_chroma_width(c.format, c.width);
    const size_t ch = uv_frame_format_chroma_height(c.format, c.height);
    const size_t w = cw + 16, h = ch + 16;
    const size_t b = ((cw + 15) / 16) * ((ch + 15) / 16);
    const size_t m = ((cw + 1) / 2) * ((ch + 1) / 2);
    const size_t k = ((cw + 1) / 2 + 16) * ((ch + 1) / 2 + 16);
    size_t expected = 18 * w * h + 2 * k + 5 * b + m + 512;
    if (uv_frame_format_is_planar(c.format)) expected += 2 * cw * ch;
    EXPECT_EQ(uv_frame_stream_memory_bytes(c.format, c.width, c.height), expected)
        << uv_frame_format_name(c.format) << " " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace uvd_test
