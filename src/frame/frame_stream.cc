// SPDX-License-Identifier: BSD-3-Clause
// The stream of frames: each frame's chroma through the temporal filter
// (src/temporal/) along block motion, then through the spatial filter at
// the noise the temporal average left, per 2 x 2 block. The stream keeps
// two sets of planes, the previous frame's and the one being made; a frame
// that completes makes its set the previous one, so a failed call leaves
// the stream as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "frame/checked_size.h"
#include "frame/frame_calls.h"
#include "frame/frame_strips.h"
#include "frame/pixel_format.h"
#include "guided/guided_multires.h"
#include "guided/noise_model.h"
#include "temporal/temporal_filter.h"
#include "temporal/temporal_motion.h"
#include "uv_denoise_frame.h"

namespace uvd {
namespace {

constexpr size_t kPad = kTemporalPad;
constexpr size_t kCoarsePad = kMotionCoarsePad;
// Rows of one task: a row of motion blocks (an even count, so that the
// 2 x 2 blocks of the regulariser scale never straddle two tasks).
constexpr size_t kBandRows = kTemporalBlock;
static_assert(kBandRows % 2 == 0, "bands hold whole 2 x 2 blocks");
// The stream's own bookkeeping, counted in the memory formula.
constexpr size_t kStreamObjectBytes = 512;

// A block is a bad match when its luma differs by more than kCutLevel
// levels a sample plus kCutLumaNoiseMultiplier times the luma's noise (the
// last frame's, luma_noise_of); a frame is a cut when more than
// kCutBlocksPer256 / 256 of its blocks are.
constexpr uint32_t kCutLevel = 12;
constexpr uint32_t kCutLumaNoiseMultiplier = 2;
constexpr uint32_t kCutBlocksPer256 = 128;

// The mismatch scale: chroma noise of sigma levels gives a window mismatch
// near kExpectedMismatchPerSigma sigma over its kWindowPairs pairs (noise
// below kMinSigmaQ4 sixteenths is taken as that much).
constexpr uint64_t kExpectedMismatchPerSigma = 16;
constexpr uint32_t kWindowPairs = 9;
constexpr uint32_t kMinSigmaQ4 = 8;

// The regulariser scale of a 2 x 2 block whose pairs averaged frames
// summing to n: kScaleFramesQ2 / 4 times the noise variance an average of
// n / 4 frames leaves, 1 / (n / 4), as the scale byte (factor (byte + 1) /
// 256), never below kMinScaleFactor / 256: the average's motion errors and
// the noise the counts miss stay the spatial filter's.
constexpr uint32_t kMinScaleFactor = 32;
constexpr uint32_t kScaleFramesQ2 = 4;
struct ScaleBySumOfCounts {
  uint8_t byte[4 * kTemporalMaxFrames + 1];
};
constexpr ScaleBySumOfCounts scale_by_sum_of_counts() {
  ScaleBySumOfCounts t{};
  for (uint32_t n = 1; n <= 4 * kTemporalMaxFrames; ++n) {
    const uint32_t factor = std::clamp((kScaleFramesQ2 * 256 + n / 2) / n, kMinScaleFactor, 256u);
    t.byte[n] = static_cast<uint8_t>(factor - 1);
  }
  return t;
}
constexpr ScaleBySumOfCounts kScaleBySumOfCounts = scale_by_sum_of_counts();

struct Geometry {
  size_t cols, rows;                // chroma samples a row per channel, chroma rows
  size_t padded_cols, padded_rows;  // with kPad on every side
  size_t coarse_cols, coarse_rows, coarse_padded_cols, coarse_padded_rows;
  size_t block_cols, block_rows;
  size_t scale_cols, scale_rows;  // 2 x 2 blocks
  bool planar;
};

Geometry geometry_of(const PixelFormat& f, uint32_t width, uint32_t height) {
  Geometry g{};
  g.cols = f.chroma_width(width);
  g.rows = f.chroma_height(height);
  g.padded_cols = g.cols + 2 * kPad;
  g.padded_rows = g.rows + 2 * kPad;
  g.coarse_cols = (g.cols + 1) / 2;
  g.coarse_rows = (g.rows + 1) / 2;
  g.coarse_padded_cols = g.coarse_cols + 2 * kCoarsePad;
  g.coarse_padded_rows = g.coarse_rows + 2 * kCoarsePad;
  g.block_cols = (g.cols + kTemporalBlock - 1) / kTemporalBlock;
  g.block_rows = (g.rows + kTemporalBlock - 1) / kTemporalBlock;
  g.scale_cols = g.coarse_cols;
  g.scale_rows = g.coarse_rows;
  g.planar = f.planar;
  return g;
}

// The memory formula of uv_denoise_frame.h, without the stream object.
uint64_t planes_bytes(const Geometry& g) {
  const uint64_t wh = uint64_t{g.padded_cols} * g.padded_rows;
  const uint64_t k = uint64_t{g.coarse_padded_cols} * g.coarse_padded_rows;
  const uint64_t b = uint64_t{g.block_cols} * g.block_rows;
  const uint64_t m = uint64_t{g.scale_cols} * g.scale_rows;
  const uint64_t split = g.planar ? 2 * uint64_t{g.cols} * g.rows : 0;
  return 18 * wh + 2 * k + (sizeof(TemporalBlock) + 1) * b + m + split;
}

const PixelFormat* stream_format(int format) {
  // The 8-bit formats.
  return format < 0 || format > UV_FRAME_FORMAT_I444
             ? nullptr
             : find_pixel_format(static_cast<uint32_t>(format));
}

bool size_is_valid(uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && width <= UV_FRAME_MAX_DIMENSION &&
         height <= UV_FRAME_MAX_DIMENSION;
}

// What one frame leaves for the next: the averages (bytes and 16-bit
// states, interleaved), the frame counts, the luma at chroma resolution
// and its coarse plane, each at its sample (0, 0).
struct FrameSet {
  uint8_t* avg;
  uint16_t* state;
  uint8_t* count;
  uint8_t* luma;
  uint8_t* coarse;
};

}  // namespace
}  // namespace uvd

struct uv_frame_stream {
  uv_frame_pool* pool = nullptr;
  int format = 0;
  uint32_t width = 0, height = 0;
  uvd::Geometry g{};
  std::unique_ptr<uint8_t[]> block;
  uvd::FrameSet sets[2]{};
  int previous = 0;  // the set of the last frame denoised
  bool has_previous = false;
  bool last_reset = false;
  uint8_t* cur_uv = nullptr;  // the input chroma, interleaved
  uvd::TemporalBlock* blocks = nullptr;
  uint8_t* blocks_matched = nullptr;               // per block: kBadBlock, or block_difference_q2
  uint8_t luma_noise_q2 = 0;                       // the last frame's luma noise (luma_noise_of)
  uint8_t* scale = nullptr;                        // per 2 x 2 block: the regulariser's scale
  uint8_t *split_u = nullptr, *split_v = nullptr;  // planar: the average split

  ptrdiff_t uv_stride() const { return static_cast<ptrdiff_t>(2 * g.padded_cols); }
  ptrdiff_t y_stride() const { return static_cast<ptrdiff_t>(g.padded_cols); }
  ptrdiff_t state_stride() const { return static_cast<ptrdiff_t>(2 * g.padded_cols); }
  ptrdiff_t coarse_stride() const { return static_cast<ptrdiff_t>(g.coarse_padded_cols); }
};
static_assert(sizeof(uv_frame_stream) <= uvd::kStreamObjectBytes, "update the Memory formula");

namespace uvd {
namespace {

// Carves the stream's block into its planes.
void carve(uv_frame_stream& s) {
  const Geometry& g = s.g;
  const size_t wh = g.padded_cols * g.padded_rows;
  const size_t k = g.coarse_padded_cols * g.coarse_padded_rows;
  const size_t b = g.block_cols * g.block_rows;
  uint8_t* p = s.block.get();
  auto take = [&p](size_t bytes) {
    uint8_t* at = p;
    p += bytes;
    return at;
  };
  const size_t uv_origin = kPad * 2 * g.padded_cols + 2 * kPad;
  const size_t y_origin = kPad * g.padded_cols + kPad;
  const size_t coarse_origin = kCoarsePad * g.coarse_padded_cols + kCoarsePad;
  // The 16-bit planes first, so that they are aligned.
  for (FrameSet& set : s.sets) set.state = reinterpret_cast<uint16_t*>(take(4 * wh)) + uv_origin;
  s.blocks = reinterpret_cast<TemporalBlock*>(take(sizeof(TemporalBlock) * b));
  for (FrameSet& set : s.sets) {
    set.avg = take(2 * wh) + uv_origin;
    set.count = take(wh) + y_origin;
    set.luma = take(wh) + y_origin;
    set.coarse = take(k) + coarse_origin;
  }
  s.cur_uv = take(2 * wh) + uv_origin;
  s.blocks_matched = take(b);
  s.scale = take(g.scale_cols * g.scale_rows);
  if (g.planar) {
    s.split_u = take(g.cols * g.rows);
    s.split_v = take(g.cols * g.rows);
  }
}

// The chroma noise at a luma level, linear between the bands' centres, in
// sixteenths of a level.
uint32_t sigma_q4_at(const NoiseModel& noise, int luma) {
  constexpr int kFirstCentre = kLumaPerNoiseBand / 2;
  const int below = std::clamp((luma - kFirstCentre) / kLumaPerNoiseBand, 0, kNoiseBands - 1);
  const int above = std::min(below + 1, kNoiseBands - 1);
  const int offset =
      std::clamp(luma - kFirstCentre - below * kLumaPerNoiseBand, 0, kLumaPerNoiseBand);
  const uint32_t sum = noise.sigma_q4[below] * static_cast<uint32_t>(kLumaPerNoiseBand - offset) +
                       noise.sigma_q4[above] * static_cast<uint32_t>(offset);
  return (sum + kLumaPerNoiseBand / 2) / kLumaPerNoiseBand;
}

// The scale that maps the window mismatch noise alone gives to
// kTemporalNoiseMismatch: the chroma's part, kExpectedMismatchPerSigma
// sigma, and the luma's, its weight times the frame's luma noise (the
// mean absolute luma difference of well matched blocks, in quarters of a
// level) over the window's pairs.
uint16_t mismatch_scale_for(uint32_t sigma_q4, uint32_t luma_noise_q2) {
  const uint64_t chroma_q4 = kExpectedMismatchPerSigma * std::max(sigma_q4, kMinSigmaQ4);
  const uint64_t luma_q4 = uint64_t{kWindowPairs} * kTemporalLumaWeight * 4 * luma_noise_q2;
  const uint64_t m = uint64_t{kTemporalNoiseMismatch} * 65536 * 16 / (chroma_q4 + luma_q4);
  return static_cast<uint16_t>(std::min<uint64_t>(m, 65535));
}

// A block's mean absolute luma difference in quarters of a level, held
// below kBadBlock, which marks a bad match.
constexpr uint8_t kBadBlock = 255;
uint8_t block_difference_q2(const BlockMotion& m) {
  return static_cast<uint8_t>(std::min<uint64_t>(uint64_t{m.sad} * 4 / m.samples, kBadBlock - 1));
}

// The luma noise of a frame: the kLumaNoiseQuantile / 256 quantile of its
// well matched blocks' differences (0 without any).
constexpr size_t kLumaNoiseQuantile = 64;
uint8_t luma_noise_of(const uint8_t* blocks, size_t count) {
  uint32_t histogram[kBadBlock] = {};
  size_t good = 0;
  for (size_t i = 0; i < count; ++i) {
    if (blocks[i] != kBadBlock) ++histogram[blocks[i]], ++good;
  }
  const size_t rank = good * kLumaNoiseQuantile / 256;
  size_t seen = 0;
  for (uint32_t v = 0; v < kBadBlock; ++v) {
    seen += histogram[v];
    if (seen > rank) return static_cast<uint8_t>(v);
  }
  return 0;
}

// One frame of a stream.
class StreamFrame final : public FrameCall {
 public:
  explicit StreamFrame(uv_frame_stream& s) : s_(s), g_(s.g) {}

  int check(const uv_frame_job& job) override {
    if (job.format != static_cast<uint32_t>(s_.format)) return UV_FRAME_ERR_FORMAT;
    if (job.width != s_.width || job.height != s_.height) return UV_FRAME_ERR_SIZE;
    if (job.luma == nullptr) return UV_FRAME_ERR_NULL;
    if (job.filter != UV_FRAME_FILTER_GUIDED_MULTIRES) return UV_FRAME_ERR_FILTER;
    return UV_FRAME_OK;
  }

  int run(const uv_frame_job& job, FrameWork& work) override {
    const AssumedNoise noise = work.noise_of(job);
    model_ = multires_capped_bands(noise.model);
    const FrameSet& prev = s_.sets[s_.previous];
    const FrameSet& cur = s_.sets[1 - s_.previous];
    take_input(job, cur, work);
    bool start = !s_.has_previous;
    if (start) {
      start_over(cur, work);
    } else {
      start = !filter_along_motion(prev, cur, work);
    }
    // The spatial filter takes the average as a 4:4:4 frame whose luma is
    // the luma at chroma resolution already made, which its guide would
    // otherwise make again: the same samples.
    uv_frame_job spatial = job;
    spatial.format = g_.planar ? UV_FRAME_FORMAT_I444 : UV_FRAME_FORMAT_NV24;
    spatial.width = static_cast<uint32_t>(g_.cols);
    spatial.height = static_cast<uint32_t>(g_.rows);
    spatial.luma = cur.luma;
    spatial.luma_stride = s_.y_stride();
    if (g_.planar) {
      spatial.src = s_.split_u;
      spatial.src_v = s_.split_v;
      spatial.src_stride = spatial.src_v_stride = static_cast<ptrdiff_t>(g_.cols);
    } else {
      spatial.src = cur.avg;
      spatial.src_stride = s_.uv_stride();
    }
    const MultiresEpsScale scale{s_.scale, static_cast<ptrdiff_t>(g_.scale_cols), g_.scale_rows,
                                 g_.scale_cols};
    const int status = work.denoise(spatial, noise, scale);
    if (status != UV_FRAME_OK) return status;
    s_.previous = 1 - s_.previous;
    s_.has_previous = true;
    // The luma noise the next frame's mismatch assumes: that of this frame's
    // blocks, none after a start.
    s_.luma_noise_q2 = start ? 0 : luma_noise_of(s_.blocks_matched, g_.block_cols * g_.block_rows);
    s_.last_reset = start;
    return UV_FRAME_OK;
  }

 private:
  // Runs fn(first, end) on row bands [first, end) of `rows` rows.
  template <typename Fn>
  void bands(FrameWork& work, size_t rows, size_t band_rows, Fn fn) {
    const auto count = static_cast<int>((rows + band_rows - 1) / band_rows);
    auto one = [&](int band, int) {
      const size_t first = static_cast<size_t>(band) * band_rows;
      fn(first, std::min(first + band_rows, rows));
    };
    work.run(count, strip_task(one));
  }

  FramePlanes input_planes(const uv_frame_job& job) const {
    const PixelFormat& f = *find_pixel_format(job.format);
    FramePlanes planes{job.src, job.src_stride, nullptr, 0, 2 * g_.cols, g_.rows};
    planes.luma = job.luma;
    planes.luma_stride = job.luma_stride;
    planes.luma_width = job.width;
    planes.luma_height = job.height;
    planes.luma_shift_x = f.shift_x;
    planes.luma_shift_y = f.shift_y;
    if (f.planar) {
      planes.src_v = job.src_v;
      planes.src_v_stride = job.src_v_stride;
    }
    return planes;
  }

  // The input chroma interleaved, the luma at chroma resolution and its
  // coarse plane, all with their borders.
  void take_input(const uv_frame_job& job, const FrameSet& cur, FrameWork& work) {
    const FramePlanes planes = input_planes(job);
    const LumaPlane fine{cur.luma, s_.y_stride(), g_.cols, g_.rows};
    // A band's coarse rows are made of its own rows (bands start at even
    // rows).
    bands(work, g_.rows, kBandRows, [&](size_t first, size_t end) {
      for (size_t r = first; r < end; ++r) {
        gather_pairs(planes, r, 0, g_.cols, s_.cur_uv + static_cast<ptrdiff_t>(r) * s_.uv_stride());
        luma_at_chroma_row(planes, r, g_.cols,
                           cur.luma + static_cast<ptrdiff_t>(r) * s_.y_stride());
      }
      pad_row_ends(s_.cur_uv, s_.uv_stride(), g_.cols, 2, kPad, first, end);
      pad_row_ends(cur.luma, s_.y_stride(), g_.cols, 1, kPad, first, end);
      const size_t coarse_first = first / 2, coarse_end = (end + 1) / 2;
      coarse_luma_rows(fine, cur.coarse, s_.coarse_stride(), coarse_first, coarse_end);
      pad_row_ends(cur.coarse, s_.coarse_stride(), g_.coarse_cols, 1, kCoarsePad, coarse_first,
                   coarse_end);
    });
    pad_top_bottom(s_.cur_uv, s_.uv_stride(), g_.cols, g_.rows, 2, kPad);
    pad_top_bottom(cur.luma, s_.y_stride(), g_.cols, g_.rows, 1, kPad);
    pad_top_bottom(cur.coarse, s_.coarse_stride(), g_.coarse_cols, g_.coarse_rows, 1, kCoarsePad);
  }

  // Block row by's vectors and mismatch scales, and which blocks match
  // badly.
  void measure_block_row(const FrameSet& prev, const FrameSet& cur, size_t by,
                         const MotionKernels& kernels) {
    const LumaPlane cur_coarse{cur.coarse, s_.coarse_stride(), g_.coarse_cols, g_.coarse_rows};
    const LumaPlane prev_coarse{prev.coarse, s_.coarse_stride(), g_.coarse_cols, g_.coarse_rows};
    const LumaPlane cur_fine{cur.luma, s_.y_stride(), g_.cols, g_.rows};
    const LumaPlane prev_fine{prev.luma, s_.y_stride(), g_.cols, g_.rows};
    for (size_t bx = 0; bx < g_.block_cols; ++bx) {
      const BlockMotion m =
          block_motion(cur_coarse, prev_coarse, cur_fine, prev_fine, bx, by, kernels);
      const uint32_t sigma_q4 = sigma_q4_at(model_, m.mean_luma);
      const size_t i = by * g_.block_cols + bx;
      s_.blocks[i] = {m.dx, m.dy, mismatch_scale_for(sigma_q4, s_.luma_noise_q2)};
      const uint64_t limit_q4 =
          uint64_t{m.samples} * (16 * kCutLevel + 4 * kCutLumaNoiseMultiplier * s_.luma_noise_q2);
      s_.blocks_matched[i] = uint64_t{m.sad} * 16 > limit_q4 ? kBadBlock : block_difference_q2(m);
    }
  }

  // Whether most blocks match badly.
  bool is_cut() const {
    const size_t blocks = g_.block_cols * g_.block_rows;
    size_t bad = 0;
    for (size_t i = 0; i < blocks; ++i) bad += s_.blocks_matched[i] == kBadBlock ? 1 : 0;
    return bad * 256 > blocks * kCutBlocksPer256;
  }

  // Each band measures its row of blocks and filters its rows along them
  // (a row reads only its own block row's vectors); false for a cut, whose
  // rows then start over.
  bool filter_along_motion(const FrameSet& prev, const FrameSet& cur, FrameWork& work) {
    const TemporalPlanes planes = temporal_planes(prev, cur);
    const TemporalRowFn row = select_temporal_row();
    const MotionKernels kernels = select_motion_kernels();
    static_assert(kBandRows == kTemporalBlock, "a band is a row of blocks");
    bands(work, g_.rows, kBandRows, [&](size_t first, size_t end) {
      measure_block_row(prev, cur, first / kTemporalBlock, kernels);
      const TemporalBlock* blocks = s_.blocks + (first / kTemporalBlock) * g_.block_cols;
      filter_band(cur, first, end, [&](size_t y) { row(planes, y, g_.cols, blocks); });
    });
    if (is_cut()) {
      start_over(cur, work);
      return false;
    }
    pad_top_bottom_of_averages(cur);
    return true;
  }

  TemporalPlanes temporal_planes(const FrameSet& prev, const FrameSet& cur) const {
    return {s_.cur_uv,  prev.avg,      cur.avg,      s_.uv_stride(), cur.luma,
            prev.luma,  s_.y_stride(), prev.state,   cur.state,      s_.state_stride(),
            prev.count, cur.count,     s_.y_stride()};
  }

  // A first frame: every pair's average starts from it.
  void start_row(const FrameSet& cur, size_t y) const {
    const uint8_t* in = s_.cur_uv + static_cast<ptrdiff_t>(y) * s_.uv_stride();
    uint16_t* state = cur.state + static_cast<ptrdiff_t>(y) * s_.state_stride();
    for (size_t i = 0; i < 2 * g_.cols; ++i)
      state[i] = static_cast<uint16_t>(in[i] << kTemporalStateBits);
    std::memcpy(cur.avg + static_cast<ptrdiff_t>(y) * s_.uv_stride(), in, 2 * g_.cols);
    std::memset(cur.count + static_cast<ptrdiff_t>(y) * s_.y_stride(), 1, g_.cols);
  }

  // The regulariser scale of 2 x 2 block row br from the frame counts.
  void scale_row(const FrameSet& cur, size_t br) const {
    const uint8_t* c0 = cur.count + static_cast<ptrdiff_t>(2 * br) * s_.y_stride();
    const uint8_t* c1 = 2 * br + 1 < g_.rows ? c0 + s_.y_stride() : c0;
    uint8_t* out = s_.scale + br * g_.scale_cols;
    // Every block but the last has both columns.
    for (size_t bc = 0; bc + 1 < g_.scale_cols; ++bc) {
      out[bc] = kScaleBySumOfCounts.byte[c0[2 * bc] + c0[2 * bc + 1] + c1[2 * bc] + c1[2 * bc + 1]];
    }
    const size_t x0 = 2 * (g_.scale_cols - 1), x1 = std::min(x0 + 1, g_.cols - 1);
    out[g_.scale_cols - 1] = kScaleBySumOfCounts.byte[c0[x0] + c0[x1] + c1[x0] + c1[x1]];
  }

  void split_row(const FrameSet& cur, size_t y) const {
    const uint8_t* in = cur.avg + static_cast<ptrdiff_t>(y) * s_.uv_stride();
    uint8_t* u = s_.split_u + y * g_.cols;
    uint8_t* v = s_.split_v + y * g_.cols;
    for (size_t x = 0; x < g_.cols; ++x) u[x] = in[2 * x], v[x] = in[2 * x + 1];
  }

  // Rows [first, end) by `filter_row`, their ends' borders, their split
  // for a planar format and their blocks' regulariser scale.
  template <typename FilterRow>
  void filter_band(const FrameSet& cur, size_t first, size_t end, FilterRow filter_row) {
    for (size_t y = first; y < end; ++y) {
      filter_row(y);
      if (g_.planar) split_row(cur, y);
    }
    pad_row_ends(cur.avg, s_.uv_stride(), g_.cols, 2, kPad, first, end);
    pad_row_ends(reinterpret_cast<uint8_t*>(cur.state), 2 * s_.state_stride(), g_.cols, 4, kPad,
                 first, end);
    pad_row_ends(cur.count, s_.y_stride(), g_.cols, 1, kPad, first, end);
    for (size_t br = first / 2; br < (end + 1) / 2; ++br) scale_row(cur, br);
  }

  void pad_top_bottom_of_averages(const FrameSet& cur) const {
    pad_top_bottom(cur.avg, s_.uv_stride(), g_.cols, g_.rows, 2, kPad);
    pad_top_bottom(reinterpret_cast<uint8_t*>(cur.state), 2 * s_.state_stride(), g_.cols, g_.rows,
                   4, kPad);
    pad_top_bottom(cur.count, s_.y_stride(), g_.cols, g_.rows, 1, kPad);
  }

  // A first frame: every average starts from it.
  void start_over(const FrameSet& cur, FrameWork& work) {
    bands(work, g_.rows, kBandRows, [&](size_t first, size_t end) {
      filter_band(cur, first, end, [&](size_t y) { start_row(cur, y); });
    });
    pad_top_bottom_of_averages(cur);
  }

  uv_frame_stream& s_;
  const Geometry& g_;
  NoiseModel model_{};
};

int create_stream(uv_frame_pool* pool, int format, uint32_t width, uint32_t height,
                  uv_frame_stream** out) {
  const PixelFormat* f = stream_format(format);
  if (f == nullptr) return UV_FRAME_ERR_FORMAT;
  if (!size_is_valid(width, height)) return UV_FRAME_ERR_SIZE;
  if (pool_is_forked(pool)) return UV_FRAME_ERR_FORKED;
  const Geometry g = geometry_of(*f, width, height);
  const uint64_t bytes = planes_bytes(g);
  if (bytes > std::numeric_limits<size_t>::max()) return UV_FRAME_ERR_NO_MEMORY;
  std::unique_ptr<uv_frame_stream> s(new (std::nothrow) uv_frame_stream);
  if (s == nullptr) return UV_FRAME_ERR_NO_MEMORY;
  s->block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
  if (s->block == nullptr) return UV_FRAME_ERR_NO_MEMORY;
  s->pool = pool;
  s->format = format;
  s->width = width;
  s->height = height;
  s->g = g;
  carve(*s);
  *out = s.release();
  return UV_FRAME_OK;
}

}  // namespace
}  // namespace uvd

extern "C" {

UV_DENOISE_FRAME_API int uv_frame_stream_create(uv_frame_pool* pool, int format, uint32_t width,
                                                uint32_t height, uv_frame_stream** stream) {
  if (stream == nullptr) return UV_FRAME_ERR_NULL;
  *stream = nullptr;
  return uvd::create_stream(pool, format, width, height, stream);
}

UV_DENOISE_FRAME_API void uv_frame_stream_destroy(uv_frame_stream* stream) { delete stream; }

UV_DENOISE_FRAME_API int uv_frame_stream_denoise(uv_frame_stream* stream, const uv_frame_job* job) {
  if (stream == nullptr) return UV_FRAME_ERR_NULL;
  uvd::StreamFrame frame(*stream);
  return uvd::run_frame_call(stream->pool, job, frame);
}

UV_DENOISE_FRAME_API void uv_frame_stream_reset(uv_frame_stream* stream) {
  if (stream != nullptr) stream->has_previous = false;
}

UV_DENOISE_FRAME_API int uv_frame_stream_last_reset(const uv_frame_stream* stream) {
  return stream != nullptr && stream->last_reset ? 1 : 0;
}

UV_DENOISE_FRAME_API size_t uv_frame_stream_memory_bytes(int format, uint32_t width,
                                                         uint32_t height) {
  const uvd::PixelFormat* f = uvd::stream_format(format);
  if (f == nullptr || !uvd::size_is_valid(width, height)) return 0;
  const uint64_t bytes = uvd::planes_bytes(uvd::geometry_of(*f, width, height));
  if (bytes > std::numeric_limits<size_t>::max() - uvd::kStreamObjectBytes) return 0;
  return static_cast<size_t>(bytes) + uvd::kStreamObjectBytes;
}

}  // extern "C"
