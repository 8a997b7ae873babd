// SPDX-License-Identifier: BSD-3-Clause
// Chroma denoising quality and speed of every frame-helper filter and of
// OpenCV and FFmpeg peers on colour photographs with added chroma noise,
// with camera-like noise and without noise, and on a colour text picture
// whose colours all share the background's luma.
//
//   uvdenoise_quality [--csv FILE] [--speed-runs N] [--quick] [--methods LIST]
//                     [--threads N] PHOTO.png|PHOTO.jpg ...
//
// Each photo is converted to NV12 (BT.601 limited range, libyuv, as the
// uvdenoise tool does by default) and gets seeded Gaussian noise on its
// chroma only: "white", independent per sample (the tool's AddChromaNoise),
// and "blotchy", white noise blurred by the 3x3 (the tool's), 5x5 or 7x7
// binomial kernel and rescaled to the same standard deviation; sigma 3, 6,
// 10 and 15. And camera noise (camera_noise.h): the photo developed
// through a simulated sensor with shot and read noise at three levels,
// with and without a Bayer mosaic, against the same development without
// noise; the methods told the sigma are told the measured standard
// deviation of its chroma noise. The clean case filters the photos as they
// are (sigma 0). The text cases (text_picture.h) put the text picture
// through low-light camera noise and white noise of sigma 6. Every method
// filters the same noisy planes. Measured against the clean chroma, as the
// mean over the photos of output minus noisy: chroma PSNR (both channels),
// SSIM, and the PSNR on the 10% of chroma samples with the largest clean
// chroma gradient; the least PSNR gain of any photo; for the clean case
// the least PSNR of any output and the automatic strength's largest
// estimate; for the text picture the contrast kept and the background's
// PSNR gain. Speed: single-thread MB/s of chroma plane on a 12 MP frame
// (4000 x 3000 luma, the first photo scaled up, blotchy noise of sigma 6),
// best of several runs. Prints markdown tables and writes one CSV row per
// method and noise case.
//
// --quick runs the cases of QuickCases() with the frame helper's filters
// that take a strength and the strongest peers, for tuning; --methods
// keeps only the methods named (see Usage); --threads shares the inputs
// among threads (each method still runs on one thread; the speed runs run
// alone).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_error.h"
#include "frame.h"
#include "image_io.h"
#include "measures.h"
#include "method_list.h"
#include "methods.h"
#include "noise.h"
#include "noise_cases.h"
#include "report.h"
#include "text_picture.h"
#include "yuv_convert.h"

namespace {

constexpr uint64_t kNoiseSeed = 20261231;
constexpr uint32_t kSpeedWidth = 4000, kSpeedHeight = 3000;
constexpr double kSpeedSigma = 6;
// Timed runs per method: at least kMinRuns, more until kMinSeconds have
// passed, at most the --speed-runs count (0: no speed runs).
constexpr int kMinRuns = 3;
constexpr double kMinSeconds = 1.0;
constexpr int kMaxThreads = 64;

// The peers a quick run keeps: those that come nearest the library's
// guided filters on camera noise.
const char* const kQuickPeers[] = {"cv guidedFilter, YUV guide", "cv fastNlMeansDenoising",
                                   "ffmpeg chromanr"};

// A clean picture: a photo or the text picture.
struct Picture {
  std::string name;
  uvd::RgbImage rgb;
  uvd::Frame frame;
  std::vector<size_t> edges;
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

Picture MakePicture(std::string name, uvd::RgbImage rgb) {
  Picture picture;
  picture.name = std::move(name);
  picture.rgb = std::move(rgb);
  picture.frame = uvd::RgbToFrame(picture.rgb, false);
  picture.edges = uvq::EdgePositions(picture.frame);
  return picture;
}

Picture LoadPhoto(const std::string& path) {
  return MakePicture(BaseName(path),
                     EndsWith(path, ".png") ? uvd::ReadPngFile(path) : uvd::ReadJpegFile(path));
}

// Every method the bench knows, in one order; each call makes a fresh set
// (an OpenCV method keeps its buffers, so a thread needs its own).
std::vector<uvq::Method> AllMethods() {
  std::vector<uvq::Method> all;
  for (auto methods : {uvq::FrameHelperMethods(), uvq::OpenCvMethods(), uvq::FfmpegMethods()}) {
    for (uvq::Method& m : methods) all.push_back(std::move(m));
  }
  return all;
}

bool IsQuickPeer(const uvq::Method& m) {
  return std::find(std::begin(kQuickPeers), std::end(kQuickPeers), m.peer) != std::end(kQuickPeers);
}

// Whether a --methods item names the method: its row label, the label up
// to a space or comma ("guided" names "guided (auto)" and "guided (true
// sigma)", not "guided_self ..."), its peer, "default" (the default
// filter's rows), or "peers" (every peer; in a quick run, the quick ones).
bool Names(const std::string& item, const uvq::Method& m, bool quick) {
  if (item == "peers") return !m.peer.empty() && (!quick || IsQuickPeer(m));
  if (item == "default") return m.is_default;
  return uvq::LabelNames(item, m.name, m.peer);
}

// The positions in AllMethods() of the methods the run keeps.
std::vector<size_t> SelectMethods(const std::vector<uvq::Method>& all, const std::string& list,
                                  bool quick) {
  std::vector<size_t> picked;
  const std::vector<std::string> items = uvq::SplitList(list);
  for (const std::string& item : items) {
    bool found = false;
    for (const uvq::Method& m : all) found = found || Names(item, m, quick);
    if (!found) throw uvd::CliError("--methods: no method named " + item);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const uvq::Method& m = all[i];
    bool keep;
    if (!items.empty()) {
      keep = std::any_of(items.begin(), items.end(),
                         [&](const std::string& item) { return Names(item, m, quick); });
    } else {
      keep = !quick || m.takes_strength || IsQuickPeer(m);
    }
    if (keep) picked.push_back(i);
  }
  return picked;
}

// Whether the row gets a summary: the default at its automatic strength,
// or another filter at its automatic strength that --methods names
// (by more than "peers" or "default").
bool Summarised(const uvq::Method& m, const std::string& list) {
  if (m.is_default) return true;
  if (!m.estimate) return false;
  for (const std::string& item : uvq::SplitList(list)) {
    if (item != "peers" && item != "default" && Names(item, m, false)) return true;
  }
  return false;
}

// One method on one input of one case.
struct InputScores {
  std::string failure;
  uvq::Scores after;
  double estimate = -1;
  uvq::TextScores text;
};

// One input of one case: the noisy input's scores, and each method's.
struct InputResult {
  uvq::Scores before;
  double sigma = 0;
  double estimate = -1;  // the default's automatic strength
  uvq::TextScores text_before;
  std::vector<InputScores> methods;
};

// FNV-1a of the text, so that an input's noise depends on its case and
// picture alone, not on which others the run has.
uint64_t Hash(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

struct Work {
  const uvq::NoiseCase* noise_case;
  const Picture* picture;
  InputResult* result;
};

void RunInput(const Work& work, std::vector<uvq::Method>& methods,
              const uvq::TextPicture& text_picture) {
  const uvq::NoiseCase& c = *work.noise_case;
  const Picture& picture = *work.picture;
  const uvq::CaseInput input = uvq::MakeInput(
      c, picture.rgb, picture.frame, picture.edges,
      uvd::FrameSeed(kNoiseSeed, Hash(c.kind + " " + c.Label() + "/" + picture.name)));
  InputResult& result = *work.result;
  result.before = uvq::Score(input.clean, input.noisy.uv.data(), input.edges);
  result.sigma = input.sigma;
  if (c.text) result.text_before = uvq::ScoreText(text_picture, input.clean, input.noisy.uv.data());
  result.methods.resize(methods.size());
  std::vector<uint8_t> out(input.noisy.uv.size());
  for (size_t m = 0; m < methods.size(); ++m) {
    InputScores& scores = result.methods[m];
    scores.failure = methods[m].run(input.noisy, input.sigma, out.data());
    if (!scores.failure.empty()) continue;
    scores.after = uvq::Score(input.clean, out.data(), input.edges);
    if (c.text) scores.text = uvq::ScoreText(text_picture, input.clean, out.data());
    if (methods[m].estimate) {
      float sigma = 0;
      scores.failure = methods[m].estimate(input.noisy, &sigma);
      scores.estimate = sigma;
      if (methods[m].is_default) result.estimate = sigma;
    }
  }
}

// Runs the work on `threads` threads, each with its own methods (the
// selected positions of AllMethods()).
void RunAll(const std::vector<Work>& work, const std::vector<size_t>& selected, int threads,
            const uvq::TextPicture& text_picture) {
  std::atomic<size_t> next{0};
  std::mutex error_lock;
  std::string error;
  const auto worker = [&] {
    try {
      std::vector<uvq::Method> all = AllMethods(), methods;
      for (size_t i : selected) methods.push_back(std::move(all[i]));
      for (size_t i = next++; i < work.size(); i = next++) RunInput(work[i], methods, text_picture);
    } catch (const std::exception& e) {
      const std::lock_guard<std::mutex> hold(error_lock);
      error = e.what();
      next = work.size();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  if (!error.empty()) throw uvd::CliError(error);
}

// Gathers the inputs of case c into the report's means and extremes.
void Summarise(const std::vector<InputResult>& inputs, size_t c, uvq::Report* report) {
  const double share = 1.0 / static_cast<double>(inputs.size());
  uvq::NoisyScores& noisy = report->noisy[c];
  for (const InputResult& in : inputs) {
    noisy.psnr += share * in.before.psnr;
    noisy.ssim += share * in.before.ssim;
    noisy.edge_psnr += share * in.before.edge_psnr;
    noisy.sigma += share * in.sigma;
    noisy.background_psnr += share * in.text_before.background_psnr;
    noisy.contrast_kept += share * in.text_before.contrast_kept;
    if (in.estimate >= 0) noisy.estimate = std::max(0.0, noisy.estimate) + share * in.estimate;
  }
  for (size_t m = 0; m < report->rows.size(); ++m) {
    uvq::Row& row = report->rows[m];
    uvq::CaseScores& g = row.cases[c];
    for (size_t i = 0; i < inputs.size(); ++i) {
      const InputResult& in = inputs[i];
      const InputScores& s = in.methods[m];
      if (!s.failure.empty()) {
        if (row.failure.empty()) row.failure = s.failure;
        continue;
      }
      const double gain = s.after.psnr - in.before.psnr;
      if (gain < g.worst_psnr) {
        g.worst_psnr = gain;
        g.worst_input = i;
      }
      if (s.after.psnr < g.worst_output_psnr) {
        g.worst_output_psnr = s.after.psnr;
        g.worst_output_input = i;
      }
      if (s.estimate > g.largest_estimate) {
        g.largest_estimate = s.estimate;
        g.largest_estimate_input = i;
      }
      g.psnr += share * gain;
      g.ssim += share * (s.after.ssim - in.before.ssim);
      g.edge_psnr += share * (s.after.edge_psnr - in.before.edge_psnr);
      g.contrast_kept += share * s.text.contrast_kept;
      g.background_gain += share * (s.text.background_psnr - in.text_before.background_psnr);
    }
  }
}

// The 12 MP speed frame: the photo scaled to 4000 x 3000, blotchy noise.
uvd::Frame SpeedFrame(const Picture& photo) {
  const cv::Mat rgb(static_cast<int>(photo.rgb.height), static_cast<int>(photo.rgb.width), CV_8UC3,
                    const_cast<uint8_t*>(photo.rgb.rgb.data()));
  cv::Mat large;
  cv::resize(rgb, large, cv::Size(kSpeedWidth, kSpeedHeight), 0, 0, cv::INTER_CUBIC);
  uvd::RgbImage image;
  image.width = kSpeedWidth;
  image.height = kSpeedHeight;
  image.rgb.assign(large.data, large.data + large.total() * large.elemSize());
  uvd::Frame frame = uvd::RgbToFrame(image, false);
  uvd::AddChromaNoise(&frame, kSpeedSigma, uvd::NoiseKind::kCorrelated, kNoiseSeed);
  return frame;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Best time of the method on the frame, in MB/s of chroma plane.
void MeasureSpeed(uvq::Row* row, const uvd::Frame& frame, int max_runs) {
  std::vector<uint8_t> out(frame.uv.size());
  double best = 0, total = 0;
  for (int run = 0; run < max_runs && (run < kMinRuns || total < kMinSeconds); ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = row->method.run(frame, kSpeedSigma, out.data());
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!failure.empty()) {
      row->failure = "12 MP frame: " + failure;
      return;
    }
    best = run == 0 ? seconds : std::min(best, seconds);
    total += seconds;
    row->speed_runs = run + 1;
  }
  row->mb_per_s = static_cast<double>(frame.uv.size()) / best / 1e6;
}

std::string LoadAverage() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f, %.1f, %.1f", load[0], load[1], load[2]);
  return text;
}

struct Options {
  std::string csv;
  int speed_runs = 10;
  bool quick = false;
  std::string methods;
  int threads = 1;
  std::vector<std::string> paths;
};

void PrintHeader(const Options& options, const std::vector<Picture>& photos,
                 const uvq::Report& report, const std::string& load_before,
                 const std::string& load_after) {
  char date[32] = "unknown";
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::printf("Run %s%s; ", date, options.quick ? " (--quick)" : "");
  if (options.speed_runs > 0) {
    std::printf("load average %s before the speed runs, %s after; ", load_before.c_str(),
                load_after.c_str());
  }
  std::printf("OpenCV %s\n", CV_VERSION);
  std::printf("Photos (NV12, BT.601 limited range):");
  for (size_t p = 0; p < photos.size(); ++p) {
    std::printf("%s %s %ux%u", p ? "," : "", photos[p].name.c_str(), photos[p].frame.width,
                photos[p].frame.height);
  }
  std::printf("\n");
  for (const uvq::Row& row : report.rows) {
    if (!row.failure.empty()) {
      std::printf("Skipped %s: %s\n", row.method.name.c_str(), row.failure.c_str());
      std::fprintf(stderr, "uvdenoise_quality: skipped %s: %s\n", row.method.name.c_str(),
                   row.failure.c_str());
    }
  }
  std::printf("\n");
}

void PrintSettings(const Options& options, const uvq::Report& report) {
  std::printf(
      "\nSettings (the OpenCV and FFmpeg peers are told the true sigma; FFmpeg's time includes "
      "starting ffmpeg and piping the frame through it).");
  if (options.speed_runs > 0) {
    std::printf(
        " Speed: blotchy noise of sigma %g, the best of %d or more runs per method, more until "
        "%g s have passed, at most %d.",
        kSpeedSigma, kMinRuns, kMinSeconds, options.speed_runs);
  }
  std::printf("\n");
  for (const uvq::Row& row : report.rows) {
    if (!row.failure.empty()) continue;
    std::printf("- %s (%s): %s", row.method.name.c_str(), row.method.family.c_str(),
                row.method.settings.c_str());
    if (row.speed_runs > 0) std::printf("; %d timed runs", row.speed_runs);
    std::printf("\n");
  }
}

void Run(const Options& options) {
  cv::setNumThreads(1);
  std::vector<Picture> photos;
  for (const std::string& path : options.paths) photos.push_back(LoadPhoto(path));
  const uvq::TextPicture text_picture = uvq::MakeTextPicture();
  const Picture text = MakePicture("text", text_picture.rgb);

  uvq::Report report;
  report.cases = options.quick ? uvq::QuickCases() : uvq::AllCases();
  const std::vector<size_t> selected = SelectMethods(AllMethods(), options.methods, options.quick);
  {
    std::vector<uvq::Method> all = AllMethods();
    for (size_t i : selected) {
      uvq::Row row;
      row.summarised = Summarised(all[i], options.methods);
      row.method = std::move(all[i]);
      report.rows.push_back(std::move(row));
    }
  }
  for (uvq::Row& row : report.rows) row.cases.assign(report.cases.size(), uvq::CaseScores{});
  report.noisy.assign(report.cases.size(), uvq::NoisyScores{});

  std::vector<std::vector<InputResult>> results(report.cases.size());
  std::vector<Work> work;
  for (size_t c = 0; c < report.cases.size(); ++c) {
    const bool on_text = report.cases[c].text;
    results[c].resize(on_text ? 1 : photos.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < results[c].size(); ++i) {
      const Picture* picture = on_text ? &text : &photos[i];
      names.push_back(picture->name);
      work.push_back({&report.cases[c], picture, &results[c][i]});
    }
    report.inputs.push_back(std::move(names));
  }
  // The slowest inputs first, so that the threads finish together.
  std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
    return a.picture->frame.uv.size() > b.picture->frame.uv.size();
  });
  RunAll(work, selected, options.threads, text_picture);
  for (size_t c = 0; c < report.cases.size(); ++c) Summarise(results[c], c, &report);

  std::string load_before, load_after;
  if (options.speed_runs > 0) {
    const uvd::Frame speed_frame = SpeedFrame(photos.front());
    load_before = LoadAverage();
    for (uvq::Row& row : report.rows) {
      if (row.failure.empty()) MeasureSpeed(&row, speed_frame, options.speed_runs);
    }
    load_after = LoadAverage();
  }
  PrintHeader(options, photos, report, load_before, load_after);
  uvq::PrintTables(report);
  PrintSettings(options, report);
  if (!options.csv.empty()) uvq::WriteCsv(options.csv, report);
}

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--csv FILE] [--speed-runs N] [--quick] [--methods LIST] [--threads N] "
               "PHOTO.png|PHOTO.jpg ...\n"
               "  --speed-runs N  at most N timed runs per method on a 12 MP frame (0: none; else "
               "at least %d)\n"
               "  --quick         the quick cases, the filters that take a strength and the "
               "strongest peers\n"
               "  --methods LIST  split at commas without a space after: a row's label or its "
               "start up to a space\n"
               "                  or comma (\"guided\" is both guided rows), a peer (\"ffmpeg "
               "chromanr\"),\n"
               "                  \"default\" or \"peers\"\n"
               "  --threads N     inputs filtered on N threads at once (1 to %d)\n",
               argv0, kMinRuns, kMaxThreads);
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
    } else if (arg == "--speed-runs" && has_value) {
      options.speed_runs = std::atoi(argv[++i]);
      if (options.speed_runs != 0 && options.speed_runs < kMinRuns) return Usage(argv[0]);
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
    std::fprintf(stderr, "uvdenoise_quality: %s\n", e.what());
    return 1;
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "uvdenoise_quality: OpenCV: %s\n", e.what());
    return 1;
  }
  return 0;
}
