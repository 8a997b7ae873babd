// SPDX-License-Identifier: BSD-3-Clause
// Chroma denoising quality and speed of every frame-helper filter and of
// OpenCV and FFmpeg peers on colour photographs with added chroma noise
// and with camera-like noise.
//
//   uvdenoise_quality [--csv FILE] [--speed-runs N] PHOTO.png|PHOTO.jpg ...
//
// Each photo is converted to NV12 (BT.601 limited range, libyuv, as the
// uvdenoise tool does by default) and gets seeded Gaussian noise on its
// chroma only (the tool's AddChromaNoise): "white", independent per sample,
// and "blotchy", white noise blurred by the 3x3 binomial kernel and rescaled
// to the same standard deviation; sigma 3, 6, 10 and 15. And camera noise
// (camera_noise.h): the photo developed through a simulated sensor with
// shot and read noise at three levels, with and without a Bayer mosaic,
// against the same development without noise; the methods told the sigma
// are told the measured standard deviation of its chroma noise. Every
// method filters the same noisy planes. Measured against the clean chroma,
// as the mean over the photos of output minus noisy: chroma PSNR (both
// channels), SSIM, and the PSNR on the 10% of chroma samples with the
// largest clean chroma gradient; for the camera noise also the least PSNR
// gain over the photos. Speed: single-thread MB/s of chroma plane on a 12 MP
// frame (4000 x 3000 luma, the first photo scaled up, blotchy noise of
// sigma 6), best of several runs. Prints a markdown table and writes one
// CSV row per method and noise case.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "camera_noise.h"
#include "cli_error.h"
#include "frame.h"
#include "image_io.h"
#include "measures.h"
#include "methods.h"
#include "noise.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace {

// A camera's noise level: the variance of a raw sample of value x (white
// level 1) is shot * x + read. Chosen so that the noisy chroma PSNR
// without the mosaic is near 41, 35 and 30 dB on the photos.
struct CameraLevel {
  const char* name;
  uvq::SensorNoise noise;
};
constexpr CameraLevel kCameraLevels[] = {
    {"mild", {0.0004, 0.000004}},
    {"indoor", {0.0018, 0.000018}},
    {"low light", {0.0064, 0.000064}},
};

struct NoiseCase {
  std::string kind;  // "white", "blotchy" or "camera <level>[ mosaic]"
  uvd::NoiseKind noise = uvd::NoiseKind::kIndependent;
  double sigma = 0;                     // added chroma noise; camera noise measures its own
  const CameraLevel* camera = nullptr;  // camera noise, or added noise when null
  bool mosaic = false;
};

std::vector<NoiseCase> NoiseCases() {
  std::vector<NoiseCase> cases;
  for (const auto& [kind, noise] : {std::pair{"white", uvd::NoiseKind::kIndependent},
                                    std::pair{"blotchy", uvd::NoiseKind::kCorrelated}}) {
    for (double sigma : {3.0, 6.0, 10.0, 15.0}) cases.push_back({kind, noise, sigma, nullptr});
  }
  for (bool mosaic : {false, true}) {
    for (const CameraLevel& level : kCameraLevels) {
      NoiseCase c;
      c.kind = std::string("camera ") + level.name + (mosaic ? " mosaic" : "");
      c.camera = &level;
      c.mosaic = mosaic;
      cases.push_back(c);
    }
  }
  return cases;
}

constexpr uint64_t kNoiseSeed = 20261231;
constexpr uint32_t kSpeedWidth = 4000, kSpeedHeight = 3000;
constexpr double kSpeedSigma = 6;
// Timed runs per method: at least kMinRuns, more until kMinSeconds have
// passed, at most the --speed-runs count.
constexpr int kMinRuns = 3;
constexpr double kMinSeconds = 1.0;

struct Photo {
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

Photo LoadPhoto(const std::string& path) {
  Photo photo;
  photo.name = BaseName(path);
  photo.rgb = EndsWith(path, ".png") ? uvd::ReadPngFile(path) : uvd::ReadJpegFile(path);
  photo.frame = uvd::RgbToFrame(photo.rgb, false);
  photo.edges = uvq::EdgePositions(photo.frame);
  return photo;
}

// The gains of one method on one noise case, means over the photos, and
// the least PSNR gain of any photo.
struct Gain {
  double psnr = 0, ssim = 0, edge_psnr = 0;
  double worst_psnr = std::numeric_limits<double>::infinity();
  size_t worst_photo = 0;  // the photo of worst_psnr
};

// The noisy input of one noise case, means over the photos; sigma is the
// standard deviation of its chroma noise.
struct NoisyInput {
  double psnr = 0, ssim = 0, edge_psnr = 0, sigma = 0;
};

// One photo's input for one noise case: the clean frame, its edges, the
// noisy frame and the standard deviation of its chroma noise.
struct CaseInput {
  uvd::Frame clean;
  std::vector<size_t> edges;
  uvd::Frame noisy;
  double sigma = 0;
};

// The root mean square difference of the two frames' chroma samples.
double ChromaNoiseSigma(const uvd::Frame& clean, const uvd::Frame& noisy) {
  double sum = 0;
  for (size_t i = 0; i < clean.uv.size(); ++i) {
    const double d = static_cast<double>(noisy.uv[i]) - clean.uv[i];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(clean.uv.size()));
}

CaseInput MakeInput(const NoiseCase& noise_case, const Photo& photo, uint64_t seed) {
  CaseInput input;
  if (noise_case.camera == nullptr) {
    input.clean = photo.frame;
    input.edges = photo.edges;
    input.noisy = photo.frame;
    uvd::AddChromaNoise(&input.noisy, noise_case.sigma, noise_case.noise, seed);
    input.sigma = noise_case.sigma;
    return input;
  }
  uvq::CameraCapture capture =
      uvq::CaptureWithCamera(photo.rgb, noise_case.camera->noise, noise_case.mosaic, seed);
  input.clean = std::move(capture.clean);
  input.edges = uvq::EdgePositions(input.clean);
  input.noisy = std::move(capture.noisy);
  input.sigma = ChromaNoiseSigma(input.clean, input.noisy);
  return input;
}

struct Row {
  uvq::Method method;
  std::string failure;      // why it was dropped, or ""
  std::vector<Gain> gains;  // per noise case
  double mb_per_s = 0;
  int speed_runs = 0;
};

// The 12 MP speed frame: the photo scaled to 4000 x 3000, blotchy noise.
uvd::Frame SpeedFrame(const Photo& photo) {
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
void MeasureSpeed(Row* row, const uvd::Frame& frame, int max_runs) {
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

std::string CsvField(const std::string& s) {
  std::string quoted = "\"";
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Signed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.*f", digits, v);
  return text;
}

std::string Speed(double mb_per_s) {
  char text[32];
  std::snprintf(text, sizeof(text), mb_per_s < 100 ? "%.1f" : "%.0f", mb_per_s);
  return text;
}

size_t CaseIndex(const std::vector<NoiseCase>& cases, const char* kind, double sigma) {
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].kind == kind && cases[i].sigma == sigma) return i;
  }
  throw uvd::CliError("no noise case " + std::string(kind));
}

// The positions in `cases` of the added-noise cases, or of the camera ones.
std::vector<size_t> CasesOf(const std::vector<NoiseCase>& cases, bool camera) {
  std::vector<size_t> picked;
  for (size_t c = 0; c < cases.size(); ++c) {
    if ((cases[c].camera != nullptr) == camera) picked.push_back(c);
  }
  return picked;
}

std::string Label(const NoiseCase& c) {
  if (c.camera == nullptr) {
    char sigma[32];
    std::snprintf(sigma, sizeof(sigma), "%g", c.sigma);
    return c.kind + " " + sigma;
  }
  return std::string(c.camera->name) + (c.mosaic ? ", mosaic" : "");
}

// The table of the camera cases: mean PSNR gain and, in brackets, the
// least gain of any photo.
void PrintCameraTable(const std::vector<Row>& rows, const std::vector<NoiseCase>& cases,
                      const std::vector<NoisyInput>& noisy) {
  const std::vector<size_t> camera = CasesOf(cases, true);
  std::printf(
      "\nCamera noise, noisy input: mean chroma PSNR and sigma (the standard deviation "
      "of the chroma noise, told to the methods that take one):");
  for (size_t i = 0; i < camera.size(); ++i) {
    const size_t c = camera[i];
    std::printf("%s %s: %.2f dB, %.2f", i ? "," : "", Label(cases[c]).c_str(), noisy[c].psnr,
                noisy[c].sigma);
  }
  std::printf(
      "\n\nMean chroma PSNR gain in dB (output minus noisy) on camera noise, and in brackets "
      "the least gain of any photo; SSIM gain and edge gain (as above) at indoor, mosaic\n\n");
  const size_t indoor_mosaic = CaseIndex(cases, "camera indoor mosaic", 0);
  std::printf("| method |");
  for (size_t c : camera) std::printf(" %s |", Label(cases[c]).c_str());
  std::printf(" edges, indoor, mosaic | SSIM, indoor, mosaic | MB/s |\n|---|");
  for (size_t c = 0; c < camera.size() + 3; ++c) std::printf("---:|");
  std::printf("\n");
  for (const Row& row : rows) {
    if (!row.failure.empty()) continue;
    std::printf("| %s |", row.method.name.c_str());
    for (size_t c : camera) {
      std::printf(" %s (%s) |", Signed(row.gains[c].psnr, 2).c_str(),
                  Signed(row.gains[c].worst_psnr, 2).c_str());
    }
    std::printf(" %s | %s | %s |\n", Signed(row.gains[indoor_mosaic].edge_psnr, 2).c_str(),
                Signed(row.gains[indoor_mosaic].ssim, 3).c_str(), Speed(row.mb_per_s).c_str());
  }
}

void PrintTable(const std::vector<Row>& rows, const std::vector<NoiseCase>& cases,
                const std::vector<NoisyInput>& noisy) {
  const size_t white6 = CaseIndex(cases, "white", 6), blotchy6 = CaseIndex(cases, "blotchy", 6);
  const std::vector<size_t> added = CasesOf(cases, false);
  std::printf("Noisy input, mean chroma PSNR:");
  for (size_t i = 0; i < added.size(); ++i) {
    std::printf("%s %s: %.2f dB", i ? "," : "", Label(cases[added[i]]).c_str(),
                noisy[added[i]].psnr);
  }
  std::printf(
      "\n\nMean chroma PSNR gain in dB (output minus noisy) per noise kind and sigma; "
      "edge gain = PSNR gain on the 10%% of chroma samples with the largest clean "
      "gradient; SSIM gain = mean U/V SSIM, output minus noisy; MB/s = 10^6 chroma "
      "bytes per second, one thread, 12 MP\n\n");
  std::printf("| method |");
  for (size_t c : added) std::printf(" %s |", Label(cases[c]).c_str());
  std::printf(" edges, blotchy 6 | SSIM, white 6 | SSIM, blotchy 6 | MB/s |\n|---|");
  for (size_t c = 0; c < added.size() + 4; ++c) std::printf("---:|");
  std::printf("\n");
  for (const Row& row : rows) {
    if (!row.failure.empty()) continue;
    std::printf("| %s |", row.method.name.c_str());
    for (size_t c : added) std::printf(" %s |", Signed(row.gains[c].psnr, 2).c_str());
    std::printf(" %s | %s | %s | %s |\n", Signed(row.gains[blotchy6].edge_psnr, 2).c_str(),
                Signed(row.gains[white6].ssim, 3).c_str(),
                Signed(row.gains[blotchy6].ssim, 3).c_str(), Speed(row.mb_per_s).c_str());
  }
  PrintCameraTable(rows, cases, noisy);
}

void WriteCsv(const std::string& path, const std::vector<Photo>& photos,
              const std::vector<Row>& rows, const std::vector<NoiseCase>& cases,
              const std::vector<NoisyInput>& noisy) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw uvd::CliError(path + ": cannot write");
  std::fprintf(
      file,
      "method,family,settings,noise,sigma,psnr_gain_db,ssim_gain,edge_psnr_gain_db,"
      "noisy_psnr_db,noisy_ssim,noisy_edge_psnr_db,mb_per_s,worst_psnr_gain_db,worst_photo\n");
  for (const Row& row : rows) {
    if (!row.failure.empty()) continue;
    for (size_t c = 0; c < cases.size(); ++c) {
      const Gain& g = row.gains[c];
      std::fprintf(file, "%s,%s,%s,%s,%.4g,%.4f,%.5f,%.4f,%.4f,%.5f,%.4f,%.2f,%.4f,%s\n",
                   CsvField(row.method.name).c_str(), CsvField(row.method.family).c_str(),
                   CsvField(row.method.settings).c_str(), cases[c].kind.c_str(), noisy[c].sigma,
                   g.psnr, g.ssim, g.edge_psnr, noisy[c].psnr, noisy[c].ssim, noisy[c].edge_psnr,
                   row.mb_per_s, g.worst_psnr, CsvField(photos[g.worst_photo].name).c_str());
    }
  }
  if (std::fclose(file) != 0) throw uvd::CliError(path + ": cannot write");
}

int Usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--csv FILE] [--speed-runs N] PHOTO.png|PHOTO.jpg ...\n", argv0);
  return 2;
}

void Run(const std::vector<std::string>& paths, const std::string& csv, int speed_runs) {
  cv::setNumThreads(1);
  std::vector<Photo> photos;
  for (const std::string& path : paths) photos.push_back(LoadPhoto(path));
  const std::vector<NoiseCase> cases = NoiseCases();

  std::vector<Row> rows;
  for (auto methods : {uvq::FrameHelperMethods(), uvq::OpenCvMethods(), uvq::FfmpegMethods()}) {
    for (uvq::Method& m : methods) rows.push_back({std::move(m), "", {}, 0, 0});
  }
  for (Row& row : rows) row.gains.assign(cases.size(), Gain{});
  std::vector<NoisyInput> noisy(cases.size());

  const double share = 1.0 / static_cast<double>(photos.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    for (size_t p = 0; p < photos.size(); ++p) {
      const CaseInput input =
          MakeInput(cases[c], photos[p], uvd::FrameSeed(kNoiseSeed, c * photos.size() + p));
      const uvq::Scores before = uvq::Score(input.clean, input.noisy.uv.data(), input.edges);
      noisy[c].psnr += share * before.psnr;
      noisy[c].ssim += share * before.ssim;
      noisy[c].edge_psnr += share * before.edge_psnr;
      noisy[c].sigma += share * input.sigma;
      std::vector<uint8_t> out(input.noisy.uv.size());
      for (Row& row : rows) {
        if (!row.failure.empty()) continue;
        const std::string failure = row.method.run(input.noisy, input.sigma, out.data());
        if (!failure.empty()) {
          row.failure = failure;
          continue;
        }
        const uvq::Scores after = uvq::Score(input.clean, out.data(), input.edges);
        Gain& g = row.gains[c];
        if (after.psnr - before.psnr < g.worst_psnr) {
          g.worst_psnr = after.psnr - before.psnr;
          g.worst_photo = p;
        }
        g.psnr += share * (after.psnr - before.psnr);
        g.ssim += share * (after.ssim - before.ssim);
        g.edge_psnr += share * (after.edge_psnr - before.edge_psnr);
      }
    }
  }

  const uvd::Frame speed_frame = SpeedFrame(photos.front());
  const std::string load_before = LoadAverage();
  for (Row& row : rows) {
    if (row.failure.empty()) MeasureSpeed(&row, speed_frame, speed_runs);
  }
  const std::string load_after = LoadAverage();

  char date[32] = "unknown";
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::printf("Run %s; load average %s before the speed runs, %s after; OpenCV %s\n", date,
              load_before.c_str(), load_after.c_str(), CV_VERSION);
  std::printf("Photos (NV12, BT.601 limited range):");
  for (size_t p = 0; p < photos.size(); ++p) {
    std::printf("%s %s %ux%u", p ? "," : "", photos[p].name.c_str(), photos[p].frame.width,
                photos[p].frame.height);
  }
  std::printf("\n");
  for (const Row& row : rows) {
    if (!row.failure.empty()) {
      std::printf("Skipped %s: %s\n", row.method.name.c_str(), row.failure.c_str());
      std::fprintf(stderr, "uvdenoise_quality: skipped %s: %s\n", row.method.name.c_str(),
                   row.failure.c_str());
    }
  }
  std::printf("\n");
  PrintTable(rows, cases, noisy);
  std::printf(
      "\nSettings (the OpenCV and FFmpeg peers are told the true sigma; FFmpeg's time includes "
      "starting ffmpeg and piping the frame through it). Speed: blotchy noise of sigma "
      "%g, the best of %d or more runs per method, more until %g s have passed, at most "
      "%d:\n",
      kSpeedSigma, kMinRuns, kMinSeconds, speed_runs);
  for (const Row& row : rows) {
    if (row.failure.empty()) {
      std::printf("- %s (%s): %s; %d timed runs\n", row.method.name.c_str(),
                  row.method.family.c_str(), row.method.settings.c_str(), row.speed_runs);
    }
  }
  if (!csv.empty()) WriteCsv(csv, photos, rows, cases, noisy);
}

}  // namespace

int main(int argc, char** argv) {
  std::string csv;
  int speed_runs = 10;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--csv" && i + 1 < argc) {
      csv = argv[++i];
    } else if (arg == "--speed-runs" && i + 1 < argc) {
      speed_runs = std::atoi(argv[++i]);
      if (speed_runs < kMinRuns) return Usage(argv[0]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(argv[0]);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return Usage(argv[0]);
  try {
    Run(paths, csv, speed_runs);
  } catch (const uvd::CliError& e) {
    std::fprintf(stderr, "uvdenoise_quality: %s\n", e.what());
    return 1;
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "uvdenoise_quality: OpenCV: %s\n", e.what());
    return 1;
  }
  return 0;
}
