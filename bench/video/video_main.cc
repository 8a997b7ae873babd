// SPDX-License-Identifier: BSD-3-Clause
// Video chroma denoising quality and speed: the frame helper's filters
// frame by frame beside FFmpeg's spatial and temporal denoisers, on clips
// made from photographs (clips.h) with fresh noise in every frame.
//
//   uvdenoise_video [--csv FILE] [--frames N] [--speed-frames N] [--quick]
//                   [--methods LIST] [--threads N] PHOTO.png|PHOTO.jpg ...
//
// Each clip is 1920x1080 NV12 (BT.601 limited range, as the uvdenoise tool
// converts by default). Each noise kind is one of the still bench's cases
// (noise_cases.h), made for every frame with its own seed: camera noise at
// the indoor level with a Bayer mosaic (whose clean reference is the same
// development without noise), white chroma noise of sigma 6 and 3x3
// blotchy chroma noise of sigma 10. A chroma sample moves in a frame where
// its clean value differs from the previous frame's, or where the clip
// moves it (the camera of the pan and zoom, the object and the ground it
// uncovers, a tile that jumps, the cut); the rest is still. Measured
// against the clean clip, per frame, as output minus noisy: chroma PSNR
// over every U and V sample, and over the still and the moving samples
// alone (frames where they are at least 2% of the samples), averaged over
// the frames; and the PSNR gain on the first frame after the cut. Speed:
// frames per second of a whole 1920x1080 clip (the frame helper per frame,
// on the calling thread and on a uv_frame_pool of one thread per core;
// FFmpeg with -threads 1 and with its defaults, its start-up and the pipes
// included). Prints markdown tables and writes one CSV row per method,
// noise kind and clip ("all": the means over the clips).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_error.h"
#include "clips.h"
#include "frame.h"
#include "image_io.h"
#include "method_list.h"
#include "noise.h"
#include "noise_cases.h"
#include "uv_denoise_frame.h"
#include "video_methods.h"
#include "yuv_convert.h"

namespace {

constexpr uint64_t kNoiseSeed = 20270103;
constexpr int kDefaultFrames = 120, kQuickFrames = 24;
constexpr int kDefaultSpeedFrames = 30, kQuickSpeedFrames = 0;
constexpr int kMaxThreads = 64;
constexpr int kQualityThreadsPerMethod = 2;
// The noise kinds, by the still bench's labels.
const char* const kNoiseLabels[] = {"indoor, mosaic", "white 6", "3x3 10"};
// A frame's still or moving samples count when they are at least this
// share of its samples.
constexpr double kMinRegionShare = 0.02;
// Speed: timed runs of a method until this many seconds have passed, at
// most kMaxSpeedRuns; the best run counts.
constexpr double kSpeedSeconds = 3;
constexpr int kMaxSpeedRuns = 3;
// The clip and noise kind of the speed runs.
constexpr const char* kSpeedClip = "pan";
constexpr const char* kSpeedNoise = "white 6";
const double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

// Squared errors of one frame's chroma against the clean one's: over every
// sample, the still ones and the moving ones.
struct FrameErrors {
  uint64_t all = 0, still = 0, moving = 0;
};

// Samples of one frame: all, still and moving (two per chroma position).
struct FrameCounts {
  uint64_t all = 0, still = 0, moving = 0;
};

struct PreparedClip {
  std::vector<uvd::Frame> clean;
  uvv::NoisyClip noisy;
  std::vector<std::vector<uint8_t>> moving;  // per frame, per chroma position
  std::vector<FrameCounts> counts;
};

// What one method did on one clip: gains in dB over the noisy input.
struct ClipScores {
  std::string failure;
  double overall = 0, still = kNotMeasured, moving = kNotMeasured, after_cut = kNotMeasured;
};

struct Row {
  uvv::VideoMethod method;
  std::string failure;
  std::vector<std::vector<ClipScores>> scores;  // per noise kind, per clip
  double fps_one = kNotMeasured, fps_all = kNotMeasured;
};

struct NoiseKind {
  uvq::NoiseCase noise_case;
  std::vector<double> noisy_psnr;  // per clip, mean over the frames
  std::vector<double> sigma;       // per clip
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

uvq::NoiseCase CaseLabelled(const std::string& label) {
  for (const uvq::NoiseCase& c : uvq::AllCases()) {
    if (c.Label() == label) return c;
  }
  throw uvd::CliError("no noise case " + label);
}

// FNV-1a of the text, so that a clip's noise depends on its name and
// noise kind alone.
uint64_t Hash(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Runs body(i) for i in 0..count-1 on `threads` threads.
template <typename Body>
void ParallelFor(size_t count, int threads, const Body& body) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::string error;
  const auto worker = [&] {
    try {
      for (size_t i = next++; i < count; i = next++) body(i);
    } catch (const std::exception& e) {
      const std::lock_guard<std::mutex> hold(lock);
      error = e.what();
      next = count;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  if (!error.empty()) throw uvd::CliError(error);
}

// Marks as moving the positions whose clean U or V differs from the
// previous frame's.
void MarkChanged(const uvd::Frame& previous, const uvd::Frame& current,
                 std::vector<uint8_t>* moving) {
  for (size_t p = 0; p < moving->size(); ++p) {
    if (current.uv[2 * p] != previous.uv[2 * p] || current.uv[2 * p + 1] != previous.uv[2 * p + 1])
      (*moving)[p] = 1;
  }
}

PreparedClip Prepare(const uvv::Clip& clip, const uvq::NoiseCase& noise_case, int threads) {
  PreparedClip prepared;
  const size_t frames = static_cast<size_t>(clip.frames);
  prepared.clean.resize(frames);
  prepared.noisy.frames.resize(frames);
  prepared.noisy.sigmas.resize(frames);
  prepared.moving.resize(frames);
  const uint64_t clip_seed = uvd::FrameSeed(kNoiseSeed, Hash(clip.name + "/" + noise_case.Label()));
  ParallelFor(frames, threads, [&](size_t i) {
    uvv::RenderedFrame rendered = clip.render(static_cast<int>(i));
    const uvd::Frame frame = uvd::RgbToFrame(rendered.rgb, false);
    uvq::CaseInput input =
        uvq::MakeInput(noise_case, rendered.rgb, frame, {}, uvd::FrameSeed(clip_seed, i));
    prepared.clean[i] = std::move(input.clean);
    prepared.noisy.frames[i] = std::move(input.noisy);
    prepared.noisy.sigmas[i] = input.sigma;
    prepared.moving[i] = std::move(rendered.moving);
  });
  double sigma_sum = 0;
  for (size_t i = 0; i < frames; ++i) {
    if (i > 0) MarkChanged(prepared.clean[i - 1], prepared.clean[i], &prepared.moving[i]);
    sigma_sum += prepared.noisy.sigmas[i];
    FrameCounts counts;
    for (uint8_t m : prepared.moving[i]) (m ? counts.moving : counts.still) += 2;
    counts.all = counts.moving + counts.still;
    prepared.counts.push_back(counts);
  }
  prepared.noisy.sigma = sigma_sum / static_cast<double>(frames);
  return prepared;
}

FrameErrors ErrorsOf(const PreparedClip& clip, size_t index, const uint8_t* uv) {
  const std::vector<uint8_t>& clean = clip.clean[index].uv;
  const std::vector<uint8_t>& moving = clip.moving[index];
  FrameErrors e;
  for (size_t p = 0; p < moving.size(); ++p) {
    const int du = static_cast<int>(uv[2 * p]) - clean[2 * p];
    const int dv = static_cast<int>(uv[2 * p + 1]) - clean[2 * p + 1];
    const uint64_t squared = static_cast<uint64_t>(du * du + dv * dv);
    (moving[p] ? e.moving : e.still) += squared;
  }
  e.all = e.still + e.moving;
  return e;
}

// libyuv's PSNR: 10 log10(255^2 n / SSE), 128 dB for equal data.
double Psnr(uint64_t squared_error, uint64_t samples) {
  if (squared_error == 0) return 128;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) /
                         static_cast<double>(squared_error));
}

// The mean over the frames where the region has enough samples of the
// output's PSNR minus the noisy input's there, or NaN for none.
template <typename Region>
double RegionGain(const PreparedClip& clip, const std::vector<FrameErrors>& out,
                  const std::vector<FrameErrors>& noisy, const Region& region) {
  double sum = 0;
  int frames = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const FrameCounts& counts = clip.counts[i];
    uint64_t n = 0, e_out = 0, e_noisy = 0;
    region(counts, out[i], noisy[i], &n, &e_out, &e_noisy);
    if (static_cast<double>(n) < kMinRegionShare * static_cast<double>(counts.all)) continue;
    sum += Psnr(e_out, n) - Psnr(e_noisy, n);
    ++frames;
  }
  return frames > 0 ? sum / frames : kNotMeasured;
}

ClipScores ScoresOf(const uvv::Clip& clip_plan, const PreparedClip& clip,
                    const std::vector<FrameErrors>& out, const std::vector<FrameErrors>& noisy) {
  ClipScores s;
  s.overall = RegionGain(clip, out, noisy,
                         [](const FrameCounts& c, const FrameErrors& o, const FrameErrors& n,
                            uint64_t* count, uint64_t* eo, uint64_t* en) {
                           *count = c.all;
                           *eo = o.all;
                           *en = n.all;
                         });
  s.still = RegionGain(clip, out, noisy,
                       [](const FrameCounts& c, const FrameErrors& o, const FrameErrors& n,
                          uint64_t* count, uint64_t* eo, uint64_t* en) {
                         *count = c.still;
                         *eo = o.still;
                         *en = n.still;
                       });
  s.moving = RegionGain(clip, out, noisy,
                        [](const FrameCounts& c, const FrameErrors& o, const FrameErrors& n,
                           uint64_t* count, uint64_t* eo, uint64_t* en) {
                          *count = c.moving;
                          *eo = o.moving;
                          *en = n.moving;
                        });
  if (clip_plan.cut_frame >= 0) {
    const size_t cut = static_cast<size_t>(clip_plan.cut_frame);
    const uint64_t n = clip.counts[cut].all;
    s.after_cut = Psnr(out[cut].all, n) - Psnr(noisy[cut].all, n);
  }
  return s;
}

double MeanNoisyPsnr(const PreparedClip& clip, const std::vector<FrameErrors>& noisy) {
  double sum = 0;
  for (size_t i = 0; i < noisy.size(); ++i) sum += Psnr(noisy[i].all, clip.counts[i].all);
  return sum / static_cast<double>(noisy.size());
}

// ---- Method selection ----

std::vector<uvv::VideoMethod> AllMethods() {
  std::vector<uvv::VideoMethod> all = uvv::LibraryMethods();
  for (uvv::VideoMethod& m : uvv::FfmpegVideoMethods()) all.push_back(std::move(m));
  return all;
}

// The default filter's label without its strength: "guided".
std::string DefaultFilterName(const std::vector<uvv::VideoMethod>& all) {
  for (const uvv::VideoMethod& m : all) {
    if (m.is_default) return m.name.substr(0, m.name.find(' '));
  }
  return "";
}

// Whether a --methods item names the method: its label, the label up to a
// space or comma ("guided" names both guided rows, not "guided_self ..."),
// its peer, "default" (the default filter's rows) or "peers" (every peer;
// with --quick, the quick ones).
bool Names(const std::string& item, const uvv::VideoMethod& m, const std::string& default_name,
           bool quick) {
  if (item == "peers") return !m.peer.empty() && (!quick || m.quick);
  if (item == "default") return Names(default_name, m, default_name, quick);
  return uvq::LabelNames(item, m.name, m.peer);
}

std::vector<uvv::VideoMethod> SelectMethods(const std::string& list, bool quick) {
  std::vector<uvv::VideoMethod> all = AllMethods();
  const std::string default_name = DefaultFilterName(all);
  std::vector<std::string> items = uvq::SplitList(list);
  if (items.empty()) items = {"default", "temporal", "peers"};
  for (const std::string& item : items) {
    const bool found = std::any_of(all.begin(), all.end(), [&](const uvv::VideoMethod& m) {
      return Names(item, m, default_name, quick);
    });
    if (!found) throw uvd::CliError("--methods: no method named " + item);
  }
  std::vector<uvv::VideoMethod> picked;
  for (uvv::VideoMethod& m : all) {
    if (std::any_of(items.begin(), items.end(),
                    [&](const std::string& item) { return Names(item, m, default_name, quick); })) {
      picked.push_back(std::move(m));
    }
  }
  return picked;
}

// ---- Runs ----

struct Options {
  std::string csv;
  int frames = 0;         // 0: the default for the mode
  int speed_frames = -1;  // -1: the default for the mode
  bool quick = false;
  std::string methods;
  int threads = 1;
  std::vector<std::string> paths;
};

// The rows' positions, the slow peers (those a quick run leaves out)
// first, so that the methods running at once finish together.
std::vector<size_t> SlowestFirst(const std::vector<Row>& rows) {
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](size_t i) { return !rows[i].method.quick; });
  return order;
}

// Filters each clip with `threads` methods at once, each on
// kQualityThreadsPerMethod threads (their output does not depend on it).
void RunQuality(const std::vector<uvv::Clip>& clips, int threads, std::vector<NoiseKind>* kinds,
                std::vector<Row>* rows) {
  for (size_t k = 0; k < kinds->size(); ++k) {
    NoiseKind& kind = (*kinds)[k];
    for (size_t c = 0; c < clips.size(); ++c) {
      const uvv::Clip& clip_plan = clips[c];
      std::fprintf(stderr, "uvdenoise_video: %s, %s\n", kind.noise_case.Label().c_str(),
                   clip_plan.name.c_str());
      const PreparedClip clip = Prepare(clip_plan, kind.noise_case, threads);
      std::vector<FrameErrors> noisy(clip.clean.size());
      for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = ErrorsOf(clip, i, clip.noisy.frames[i].uv.data());
      kind.noisy_psnr.push_back(MeanNoisyPsnr(clip, noisy));
      kind.sigma.push_back(clip.noisy.sigma);
      const std::vector<size_t> order = SlowestFirst(*rows);
      ParallelFor(order.size(), threads, [&](size_t r) {
        Row& row = (*rows)[order[r]];
        std::vector<FrameErrors> out(clip.clean.size());
        ClipScores scores;
        scores.failure =
            row.method.run(clip.noisy, kQualityThreadsPerMethod, [&](int index, const uint8_t* uv) {
              out[static_cast<size_t>(index)] = ErrorsOf(clip, static_cast<size_t>(index), uv);
            });
        if (scores.failure.empty()) {
          scores = ScoresOf(clip_plan, clip, out, noisy);
        } else if (row.failure.empty()) {
          row.failure = scores.failure;
        }
        row.scores[k].push_back(scores);
      });
    }
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Frames per second of the method's best run on the clip, or NaN when it
// failed.
double FramesPerSecond(const uvv::VideoMethod& method, const uvv::NoisyClip& clip, int threads) {
  double best = 0, total = 0;
  for (int run = 0; run < kMaxSpeedRuns && (run == 0 || total < kSpeedSeconds); ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = method.run(clip, threads, [](int, const uint8_t*) {});
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!failure.empty()) return kNotMeasured;
    best = run == 0 ? seconds : std::min(best, seconds);
    total += seconds;
  }
  return static_cast<double>(clip.frames.size()) / best;
}

void RunSpeed(const std::vector<uvv::Clip>& clips, int speed_frames, int threads,
              std::vector<Row>* rows) {
  const auto clip_plan = std::find_if(clips.begin(), clips.end(),
                                      [](const uvv::Clip& c) { return c.name == kSpeedClip; });
  uvv::Clip shortened = *clip_plan;
  shortened.frames = std::min(clip_plan->frames, speed_frames);
  const PreparedClip clip = Prepare(shortened, CaseLabelled(kSpeedNoise), threads);
  for (Row& row : *rows) {
    if (!row.failure.empty() || !row.method.timed) continue;
    std::fprintf(stderr, "uvdenoise_video: timing %s\n", row.method.name.c_str());
    row.fps_one = FramesPerSecond(row.method, clip.noisy, 1);
    row.fps_all = FramesPerSecond(row.method, clip.noisy, 0);
  }
  // A peer's timed row stands for its other settings.
  for (Row& row : *rows) {
    if (row.method.timed) continue;
    for (const Row& timed : *rows) {
      if (timed.method.timed && timed.method.peer == row.method.peer) {
        row.fps_one = timed.fps_one;
        row.fps_all = timed.fps_all;
      }
    }
  }
}

// ---- Report ----

double MeanOf(const std::vector<ClipScores>& scores, double ClipScores::*field) {
  double sum = 0;
  int count = 0;
  for (const ClipScores& s : scores) {
    if (std::isnan(s.*field)) continue;
    sum += s.*field;
    ++count;
  }
  return count > 0 ? sum / count : kNotMeasured;
}

// A row's scores on one noise kind over every clip: the means of what
// each clip measured.
ClipScores Summary(const Row& row, size_t kind) {
  const std::vector<ClipScores>& s = row.scores[kind];
  return {"", MeanOf(s, &ClipScores::overall), MeanOf(s, &ClipScores::still),
          MeanOf(s, &ClipScores::moving), MeanOf(s, &ClipScores::after_cut)};
}

std::string Db(double v) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), "%+.2f", v);
  return text;
}

std::string Fps(double v) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), v < 10 ? "%.2f" : "%.0f", v);
  return text;
}

// The rows the summary shows for a noise kind: the frame helper's, and
// each peer's best setting on it (by the overall gain).
std::vector<const Row*> SummaryRows(const std::vector<Row>& rows, size_t kind) {
  std::vector<const Row*> shown;
  for (const Row& row : rows) {
    if (!row.failure.empty()) continue;
    if (row.method.peer.empty()) {
      shown.push_back(&row);
      continue;
    }
    const auto same = std::find_if(shown.begin(), shown.end(),
                                   [&](const Row* r) { return r->method.peer == row.method.peer; });
    if (same == shown.end()) {
      shown.push_back(&row);
    } else if (Summary(row, kind).overall > Summary(**same, kind).overall) {
      *same = &row;
    }
  }
  return shown;
}

void PrintSummary(const std::vector<NoiseKind>& kinds, const std::vector<Row>& rows) {
  for (size_t k = 0; k < kinds.size(); ++k) {
    const NoiseKind& kind = kinds[k];
    double psnr = 0, sigma = 0;
    for (size_t c = 0; c < kind.noisy_psnr.size(); ++c) {
      psnr += kind.noisy_psnr[c] / static_cast<double>(kind.noisy_psnr.size());
      sigma += kind.sigma[c] / static_cast<double>(kind.sigma.size());
    }
    std::printf(
        "### %s (noisy chroma PSNR %.2f dB, sigma %.2f)\n\n"
        "PSNR gain in dB over the noisy clip, mean over the clips; peers at their best setting "
        "here.\n\n"
        "| method | overall | still | moving | after cut | fps, 1 thread | fps, all cores |\n"
        "|---|---:|---:|---:|---:|---:|---:|\n",
        kind.noise_case.Label().c_str(), psnr, sigma);
    for (const Row* row : SummaryRows(rows, k)) {
      const ClipScores s = Summary(*row, k);
      std::printf("| %s%s%s | %s | %s | %s | %s | %s | %s |\n", row->method.is_default ? "**" : "",
                  row->method.name.c_str(), row->method.is_default ? "**" : "",
                  Db(s.overall).c_str(), Db(s.still).c_str(), Db(s.moving).c_str(),
                  Db(s.after_cut).c_str(), Fps(row->fps_one).c_str(), Fps(row->fps_all).c_str());
    }
    std::printf("\n");
  }
}

void PrintByClip(const std::vector<uvv::Clip>& clips, const std::vector<NoiseKind>& kinds,
                 const std::vector<Row>& rows) {
  for (size_t k = 0; k < kinds.size(); ++k) {
    std::printf(
        "#### %s, every row by clip\n\nOverall PSNR gain in dB (still / moving); the noisy "
        "clip's PSNR under each name.\n\n| method |",
        kinds[k].noise_case.Label().c_str());
    for (size_t c = 0; c < clips.size(); ++c)
      std::printf(" %s (%.1f dB) |", clips[c].name.c_str(), kinds[k].noisy_psnr[c]);
    std::printf("\n|---|");
    for (size_t c = 0; c < clips.size(); ++c) std::printf("---:|");
    std::printf("\n");
    for (const Row& row : rows) {
      if (!row.failure.empty()) continue;
      std::printf("| %s |", row.method.name.c_str());
      for (const ClipScores& s : row.scores[k]) {
        std::printf(" %s (%s / %s) |", Db(s.overall).c_str(), Db(s.still).c_str(),
                    Db(s.moving).c_str());
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
}

void PrintHeader(const Options& options, const std::vector<uvv::Clip>& clips,
                 const std::vector<Row>& rows, int speed_frames, const std::string& load) {
  char date[32] = "unknown";
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::printf(
      "Run %s%s; library %s; OpenCV %s; %d frames per clip, %ux%u NV12 (BT.601 limited "
      "range)\n",
      date, options.quick ? " (--quick)" : "", uv_frame_version_string(), CV_VERSION,
      clips.front().frames, uvv::kClipWidth, uvv::kClipHeight);
  if (speed_frames > 0) {
    std::printf(
        "Speed: the %s clip's first %d frames with %s noise, best of up to %d runs; "
        "load average %s after the runs\n",
        kSpeedClip, std::min(speed_frames, clips.front().frames), kSpeedNoise, kMaxSpeedRuns,
        load.c_str());
  }
  std::printf("\nClips:\n");
  for (const uvv::Clip& clip : clips)
    std::printf("- %s: %s\n", clip.name.c_str(), clip.description.c_str());
  for (const Row& row : rows) {
    if (row.failure.empty()) continue;
    std::printf("\nSkipped %s: %s\n", row.method.name.c_str(), row.failure.c_str());
    std::fprintf(stderr, "uvdenoise_video: skipped %s: %s\n", row.method.name.c_str(),
                 row.failure.c_str());
  }
  std::printf("\n");
}

void PrintSettings(const std::vector<Row>& rows) {
  std::printf(
      "Settings (the FFmpeg peers are told the clip's true sigma, the mean over its frames; "
      "each peer is timed at its middle setting):\n");
  for (const Row& row : rows) {
    if (row.failure.empty()) {
      std::printf("- %s (%s): %s\n", row.method.name.c_str(), row.method.family.c_str(),
                  row.method.settings.c_str());
    }
  }
}

std::string CsvNumber(double v) {
  if (std::isnan(v)) return "";
  char text[32];
  std::snprintf(text, sizeof(text), "%.4f", v);
  return text;
}

// A CSV field: quoted, its quotes doubled.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void WriteCsv(const std::string& path, const std::vector<uvv::Clip>& clips,
              const std::vector<NoiseKind>& kinds, const std::vector<Row>& rows) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw uvd::CliError("cannot write " + path);
  std::fprintf(f,
               "noise,label,sigma,clip,family,method,peer,settings,psnr_gain_db,still_gain_db,"
               "moving_gain_db,after_cut_gain_db,noisy_psnr_db,fps_1_thread,fps_all_cores\n");
  for (size_t k = 0; k < kinds.size(); ++k) {
    const NoiseKind& kind = kinds[k];
    for (const Row& row : rows) {
      if (!row.failure.empty()) continue;
      for (size_t c = 0; c <= clips.size(); ++c) {
        const bool all = c == clips.size();
        const ClipScores s = all ? Summary(row, k) : row.scores[k][c];
        double noisy = 0, sigma = 0;
        for (size_t i = 0; i < clips.size(); ++i) {
          if (!all && i != c) continue;
          const double share = all ? 1.0 / static_cast<double>(clips.size()) : 1.0;
          noisy += share * kind.noisy_psnr[i];
          sigma += share * kind.sigma[i];
        }
        std::fprintf(f, "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n",
                     Quoted(kind.noise_case.kind).c_str(), Quoted(kind.noise_case.Label()).c_str(),
                     CsvNumber(sigma).c_str(), all ? "all" : clips[c].name.c_str(),
                     Quoted(row.method.family).c_str(), Quoted(row.method.name).c_str(),
                     Quoted(row.method.peer).c_str(), Quoted(row.method.settings).c_str(),
                     CsvNumber(s.overall).c_str(), CsvNumber(s.still).c_str(),
                     CsvNumber(s.moving).c_str(), CsvNumber(s.after_cut).c_str(),
                     CsvNumber(noisy).c_str(), CsvNumber(row.fps_one).c_str(),
                     CsvNumber(row.fps_all).c_str());
      }
    }
  }
  if (std::fclose(f) != 0) throw uvd::CliError("cannot write " + path);
}

std::string LoadAverage() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f, %.1f, %.1f", load[0], load[1], load[2]);
  return text;
}

void Run(const Options& options) {
  cv::setNumThreads(1);
  uvv::Photos photos;
  for (const std::string& path : options.paths) {
    photos[BaseName(path)] =
        EndsWith(path, ".png") ? uvd::ReadPngFile(path) : uvd::ReadJpegFile(path);
  }
  const int frames =
      options.frames > 0 ? options.frames : (options.quick ? kQuickFrames : kDefaultFrames);
  const int speed_frames = options.speed_frames >= 0
                               ? options.speed_frames
                               : (options.quick ? kQuickSpeedFrames : kDefaultSpeedFrames);
  const std::vector<uvv::Clip> clips = uvv::MakeClips(photos, frames);
  std::vector<NoiseKind> kinds;
  for (const char* label : kNoiseLabels) kinds.push_back({CaseLabelled(label), {}, {}});
  std::vector<Row> rows;
  for (uvv::VideoMethod& m : SelectMethods(options.methods, options.quick)) {
    Row row;
    row.method = std::move(m);
    row.scores.resize(kinds.size());
    rows.push_back(std::move(row));
  }
  RunQuality(clips, options.threads, &kinds, &rows);
  std::string load;
  if (speed_frames > 0) {
    RunSpeed(clips, speed_frames, options.threads, &rows);
    load = LoadAverage();
  }
  PrintHeader(options, clips, rows, speed_frames, load);
  PrintSummary(kinds, rows);
  PrintByClip(clips, kinds, rows);
  PrintSettings(rows);
  if (!options.csv.empty()) WriteCsv(options.csv, clips, kinds, rows);
}

int Usage(const char* argv0) {
  std::fprintf(
      stderr,
      "usage: %s [--csv FILE] [--frames N] [--speed-frames N] [--quick] [--methods LIST] "
      "[--threads N] PHOTO.png|PHOTO.jpg ...\n"
      "  --frames N        frames per clip (default %d, with --quick %d; at least 2)\n"
      "  --speed-frames N  frames of the speed runs (default %d, with --quick %d: none)\n"
      "  --quick           fewer frames, the frame helper and the fast peers, no speed\n"
      "  --methods LIST    split at commas without a space after: a row's label or its "
      "start up to a\n"
      "                    space or comma (\"guided\" is both guided rows), a peer "
      "(\"ffmpeg hqdn3d\"),\n"
      "                    \"default\", \"temporal\" (uv_frame_stream) or \"peers\" "
      "(default: default,temporal,peers)\n"
      "  --threads N       methods run at once on a clip, two threads each, and frames made "
      "at once (1 to %d)\n"
      "The photos must include motorcycle_left, aloeL, leuvenA, chelsea, fruits and "
      "baboon.\n",
      argv0, kDefaultFrames, kQuickFrames, kDefaultSpeedFrames, kQuickSpeedFrames, kMaxThreads);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--csv" && has_value) {
      options.csv = argv[++i];
    } else if (arg == "--frames" && has_value) {
      options.frames = std::atoi(argv[++i]);
      if (options.frames < 2) return Usage(argv[0]);
    } else if (arg == "--speed-frames" && has_value) {
      options.speed_frames = std::atoi(argv[++i]);
      if (options.speed_frames < 0) return Usage(argv[0]);
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--methods" && has_value) {
      options.methods = argv[++i];
    } else if (arg == "--threads" && has_value) {
      options.threads = std::atoi(argv[++i]);
      if (options.threads < 1 || options.threads > kMaxThreads) return Usage(argv[0]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(argv[0]);
    } else {
      options.paths.push_back(arg);
    }
  }
  if (options.paths.empty()) return Usage(argv[0]);
  try {
    Run(options);
  } catch (const uvd::CliError& e) {
    std::fprintf(stderr, "uvdenoise_video: %s\n", e.what());
    return 1;
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "uvdenoise_video: OpenCV: %s\n", e.what());
    return 1;
  }
  return 0;
}
