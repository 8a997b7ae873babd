// SPDX-License-Identifier: BSD-3-Clause
#include "camera_noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "gaussian_source.h"

namespace uvq {
namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

// A typical sensor's colour matrix, white-balanced camera RGB to linear
// sRGB: each row sums to 1, so white stays white, and the negative
// off-diagonals undo the overlap of the sensor's colour filters.
constexpr Matrix3 kCameraToSrgb = {{
    {1.60, -0.45, -0.15},
    {-0.25, 1.50, -0.25},
    {-0.05, -0.45, 1.50},
}};

// White balance gains (R, G, B) of daylight on such a sensor: its red and
// blue channels see less of a white light than its green does.
constexpr std::array<double, 3> kWhiteBalance = {2.0, 1.0, 1.6};

// Raw values are kept on a 12-bit scale below the white level 1.
constexpr double kRawLevels = 4095;

constexpr int kChannels = 3;
enum Channel { kRed = 0, kGreen = 1, kBlue = 2 };

Matrix3 Inverse(const Matrix3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix3 inv;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), the adjugate's (r, c).
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      inv[r][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  }
  return inv;
}

std::array<double, kChannels> Apply(const Matrix3& m, const std::array<double, kChannels>& v) {
  std::array<double, kChannels> out{};
  for (int r = 0; r < kChannels; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
  return out;
}

double SrgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

double Clip01(double v) { return std::min(1.0, std::max(0.0, v)); }

double QuantizeRaw(double v) { return std::round(Clip01(v) * kRawLevels) / kRawLevels; }

// Raw sensor values of one frame: kChannels per pixel, rows packed.
struct Raw {
  uint32_t width = 0, height = 0;
  std::vector<double> values;
  double& at(uint32_t row, uint32_t col, int channel) {
    return values[(static_cast<size_t>(row) * width + col) * kChannels + channel];
  }
  double at(uint32_t row, uint32_t col, int channel) const {
    return values[(static_cast<size_t>(row) * width + col) * kChannels + channel];
  }
};

Raw RawFromPhoto(const uvd::RgbImage& photo) {
  std::array<double, 256> linear{};
  for (int v = 0; v < 256; ++v) linear[v] = SrgbToLinear(v / 255.0);
  const Matrix3 srgb_to_camera = Inverse(kCameraToSrgb);
  Raw raw;
  raw.width = photo.width;
  raw.height = photo.height;
  raw.values.resize(photo.rgb.size());
  for (size_t p = 0; p < photo.rgb.size(); p += kChannels) {
    const std::array<double, kChannels> camera = Apply(
        srgb_to_camera, {linear[photo.rgb[p]], linear[photo.rgb[p + 1]], linear[photo.rgb[p + 2]]});
    for (int c = 0; c < kChannels; ++c)
      raw.values[p + c] = QuantizeRaw(camera[c] / kWhiteBalance[c]);
  }
  return raw;
}

void AddSensorNoise(Raw* raw, const SensorNoise& noise, uint64_t seed) {
  uvd::GaussianSource rng(seed);
  for (double& v : raw->values) {
    const double sigma = std::sqrt(noise.shot * v + noise.read);
    v = QuantizeRaw(v + sigma * rng.Next());
  }
}

// The colour an RGGB mosaic keeps at a pixel: red at even rows and columns,
// blue at odd rows and columns, green elsewhere.
int BayerChannel(uint32_t row, uint32_t col) {
  if ((row & 1) != (col & 1)) return kGreen;
  return (row & 1) == 0 ? kRed : kBlue;
}

// A neighbour's index mirrored into 0..size-1 without repeating the edge,
// which keeps the mosaic's colour at every mirrored position.
uint32_t Mirror(int64_t i, uint32_t size) {
  if (size == 1) return 0;
  if (i < 0) return static_cast<uint32_t>(-i);
  if (i >= size) return static_cast<uint32_t>(2 * static_cast<int64_t>(size) - 2 - i);
  return static_cast<uint32_t>(i);
}

// Keeps one colour per pixel and fills the other two with the mean of the
// pixels of that colour among the 3x3 neighbours: bilinear demosaicing
// (the four edge neighbours for green, the two or four nearest for red and
// blue).
Raw MosaicAndDemosaic(const Raw& raw) {
  Raw out = raw;
  for (uint32_t row = 0; row < raw.height; ++row) {
    for (uint32_t col = 0; col < raw.width; ++col) {
      const int kept = BayerChannel(row, col);
      std::array<double, kChannels> sum{};
      std::array<int, kChannels> count{};
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const uint32_t r = Mirror(static_cast<int64_t>(row) + dr, raw.height);
          const uint32_t c = Mirror(static_cast<int64_t>(col) + dc, raw.width);
          const int channel = BayerChannel(r, c);
          sum[channel] += raw.at(r, c, channel);
          ++count[channel];
        }
      }
      for (int channel = 0; channel < kChannels; ++channel) {
        if (channel != kept && count[channel] > 0) {
          out.at(row, col, channel) = sum[channel] / count[channel];
        }
      }
    }
  }
  return out;
}

uvd::Frame Develop(const Raw& raw) {
  uvd::RgbImage image;
  image.width = raw.width;
  image.height = raw.height;
  image.rgb.resize(raw.values.size());
  for (size_t p = 0; p < raw.values.size(); p += kChannels) {
    std::array<double, kChannels> camera{};
    for (int c = 0; c < kChannels; ++c) camera[c] = raw.values[p + c] * kWhiteBalance[c];
    const std::array<double, kChannels> linear = Apply(kCameraToSrgb, camera);
    for (int c = 0; c < kChannels; ++c) {
      image.rgb[p + c] = static_cast<uint8_t>(std::lround(255 * LinearToSrgb(Clip01(linear[c]))));
    }
  }
  return uvd::RgbToFrame(image, false);
}

}  // namespace

CameraCapture CaptureWithCamera(const uvd::RgbImage& photo, const SensorNoise& noise, bool mosaic,
                                uint64_t seed) {
  Raw clean = RawFromPhoto(photo);
  Raw noisy = clean;
  AddSensorNoise(&noisy, noise, seed);
  if (mosaic) {
    clean = MosaicAndDemosaic(clean);
    noisy = MosaicAndDemosaic(noisy);
  }
  return {Develop(clean), Develop(noisy)};
}

}  // namespace uvq
