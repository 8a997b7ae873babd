// SPDX-License-Identifier: BSD-3-Clause
#include "demo.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "atomic_file.h"
#include "cli_error.h"
#include "denoiser.h"
#include "frame.h"
#include "image_io.h"
#include "noise.h"
#include "quality.h"
#include "run.h"
#include "side_by_side.h"

namespace uvd {
namespace {

// The scene's shapes are laid out in fractions of its size, but the stripe width in SceneColour
// and the crop in RunDemo are worked out for 640x480 pixels, so a change here moves or rescales
// both.
constexpr uint32_t kSceneWidth = 640;
constexpr uint32_t kSceneHeight = 480;
constexpr double kDefaultSigma = 6.0;

// Components are fractions of full scale, nominally 0 to 1; MakeDemoScene rounds them to bytes.
struct Rgb {
  double r, g, b;
};

// Hue in [0, 1), saturation and value in [0, 1].
Rgb Hsv(double h, double s, double v) {
  // Only the fractional part of the hue counts, so it wraps. For h 0.25, s 1 and v 1, h6 is 1.5,
  // sector 1 and f 0.5, which gives {0.5, 1, 0}.
  const double h6 = (h - std::floor(h)) * 6.0;
  // The modulo catches a tiny negative hue whose wrapped value rounds up to 1.0: h6 is then 6,
  // which maps back to sector 0.
  const int sector = static_cast<int>(h6) % 6;
  const double f = h6 - std::floor(h6);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (sector) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

// Takes a position as fractions of the width and height. The bands are told apart by early
// returns, so the order of the tests matters: each one relies on those above having failed.
Rgb SceneColour(double x, double y) {
  // Top band: 8 x 2 patches of flat colour.
  if (y < 1.0 / 3) {
    static const Rgb kPatches[16] = {
        {0.85, 0.15, 0.15}, {0.95, 0.55, 0.10}, {0.90, 0.85, 0.20}, {0.30, 0.70, 0.25},
        {0.15, 0.55, 0.60}, {0.20, 0.30, 0.80}, {0.55, 0.25, 0.70}, {0.85, 0.40, 0.60},
        {0.75, 0.60, 0.50}, {0.40, 0.30, 0.25}, {0.55, 0.65, 0.45}, {0.60, 0.70, 0.85},
        {0.95, 0.80, 0.70}, {0.45, 0.50, 0.55}, {0.70, 0.75, 0.30}, {0.35, 0.20, 0.45},
    };
    // The min keeps x = 1.0 in the last column instead of reading a ninth one.
    const int col = std::min(7, static_cast<int>(x * 8));
    const int row = y < 1.0 / 6 ? 0 : 1;
    return kPatches[row * 8 + col];
  }
  // Middle band: hue across, saturation down.
  if (y < 1.0 / 2) {
    // Saturation runs from 0.25 at y = 1/3 to 1.0 at y = 1/2.
    const double s = 0.25 + 0.75 * (y - 1.0 / 3) * 6;
    return Hsv(x, s, 0.85);
  }
  // Bottom left: fine texture, a chroma zone plate and two-pixel stripes.
  if (x < 0.5) {
    const double dx = x - 0.25, dy = y - 0.75;
    const double ring = std::cos(260.0 * (dx * dx + dy * dy));
    // At a width of 640, pixels 0 and 1 get -0.05, pixels 2 and 3 get +0.05, and so on; at another
    // width the stripes scale with the picture.
    const double stripes = (static_cast<int>(x * kSceneWidth / 2) % 2) ? 0.05 : -0.05;
    const double a = 0.5 + 0.2 * ring;
    // Red and blue move in opposition around a constant green, so the detail is mainly in chroma.
    // With a in 0.3 to 0.7 and stripes of 0.05, both stay within 0.25 to 0.75 and never clip.
    return {a + stripes, 0.5, 1.0 - a - stripes};
  }
  // Bottom right: sharp-edged shapes on a muted background.
  const double dx = x - 0.68, dy = y - 0.75;
  // Distances are in fractions of each side, so at 640x480 the disc is an ellipse reaching about
  // 70 pixels sideways and 53 up and down.
  if (dx * dx + dy * dy < 0.012) return {0.90, 0.10, 0.10};
  const double ex = x - 0.86, ey = y - 0.70;
  if (std::abs(ex) + std::abs(ey) < 0.09) return {0.10, 0.25, 0.90};
  if (y > 0.90 && static_cast<int>(x * 40) % 2 == 0) return {0.10, 0.75, 0.20};
  return {0.55, 0.50, 0.40};
}

// Without the Commit the destructor discards the temporary, so an exception while encoding leaves
// an earlier picture of that name untouched.
void WritePngFile(const std::string& path, const RgbImage& image) {
  AtomicFile out(path);
  WritePng(out.get(), out.name(), image);
  out.Commit();
}

}  // namespace

RgbImage MakeDemoScene(uint32_t width, uint32_t height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Sampling at pixel centres keeps both coordinates strictly between 0 and 1.
      const Rgb c = SceneColour((x + 0.5) / width, (y + 0.5) / height);
      uint8_t* p = &image.rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(std::lround(c.r * 255), 0L, 255L));
      p[1] = static_cast<uint8_t>(std::clamp(std::lround(c.g * 255), 0L, 255L));
      p[2] = static_cast<uint8_t>(std::clamp(std::lround(c.b * 255), 0L, 255L));
    }
  }
  return image;
}

void RunDemo(const Options& o, FILE* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An existing directory is not an error, so a repeated run replaces its pictures.
  fs::create_directories(o.demo_dir, ec);
  if (ec) FailFile(o.demo_dir, "cannot create the directory: " + ec.message());
  const std::string dir = o.demo_dir + "/";

  Denoiser denoiser(o.threads);
  const Frame clean = RgbToFrame(MakeDemoScene(kSceneWidth, kSceneHeight), o.full_range);
  Frame noisy = clean;
  const double sigma = o.noise_sigma > 0 ? o.noise_sigma : kDefaultSigma;
  AddChromaNoise(&noisy, sigma, o.noise_kind, o.seed);
  // Written from the converted frame, not the RGB scene, so it went through the same conversions
  // as the pictures it is compared with.
  WritePngFile(dir + "clean.png", FrameToRgb(clean, o.full_range));
  const RgbImage noisy_rgb = FrameToRgb(noisy, o.full_range);
  WritePngFile(dir + "noisy.png", noisy_rgb);
  // The crop: the red disc's edge, the blue diamond's tip and flat
  // background between them, where both smoothing and edges show.
  const Region region{368, 300, kSceneWidth / kZoom, kSceneHeight / kZoom};

  // Measured once, since every filter starts from the same noisy frame; each table row repeats it.
  ChromaQuality before;
  before.Add(clean, noisy);
  std::fprintf(out, "Scene %ux%u, %s chroma noise of sigma %.1f (seed %llu), %d threads\n\n",
               kSceneWidth, kSceneHeight,
               o.noise_kind == NoiseKind::kCorrelated ? "correlated" : "independent", sigma,
               static_cast<unsigned long long>(o.seed), denoiser.threads());
  std::fprintf(out, "%-12s %12s %12s %10s %10s\n", "filter", "PSNR before", "PSNR after",
               "SSIM bef.", "SSIM aft.");
  DenoiseSettings settings = SettingsFrom(o);
  // Filter ids are taken to run from 0 without gaps.
  for (int id = 0; id < uv_frame_filter_count(); ++id) {
    const auto filter = static_cast<uv_frame_filter>(id);
    settings.filter = filter;
    Frame filtered;
    const int status = denoiser.Run(noisy, settings, &filtered);
    if (status != UV_FRAME_OK) {
      // Ends the demo at the first failing filter; pictures already committed stay in the
      // directory.
      throw CliError(DenoiseFailure(noisy.width, noisy.height, filter, status));
    }
    ChromaQuality after;
    after.Add(clean, filtered);
    const RgbImage filtered_rgb = FrameToRgb(filtered, o.full_range);
    const std::string name = FilterName(filter);
    WritePngFile(dir + name + ".png", filtered_rgb);
    WritePngFile(dir + name + "_side_by_side.png", SideBySide(noisy_rgb, filtered_rgb, region));
    std::fprintf(out, "%-12s %9.2f dB %9.2f dB %10.4f %10.4f\n", name.c_str(), before.Psnr(),
                 after.Psnr(), before.Ssim(), after.Ssim());
  }
  std::fprintf(out,
               "\nPictures in %s: clean.png, noisy.png, and per filter FILTER.png and "
               "FILTER_side_by_side.png\n",
               o.demo_dir.c_str());
}

}  // namespace uvd
