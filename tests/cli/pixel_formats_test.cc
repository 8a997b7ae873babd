// SPDX-License-Identifier: BSD-3-Clause
// The tool on every raw layout and Y4M sampling: files written here from
// one set of Y, U and V planes, each laid out as its format says, convert
// into each other unchanged at strength 0; Y4M streams of each sampling keep
// their header and luma and are filtered as the same raw frames are; an RGB
// picture comes back from strength 0 within the rounding of its 4:4:4 YUV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
// jpeglib.h needs stdio first.
#include <jpeglib.h>
#include <png.h>

#include "cli_test_support.h"
#include "demo.h"
#include "image_io.h"
#include "still_fixtures.h"
#include "uv_denoise_frame.h"

namespace {

using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::TempDir;

constexpr uint32_t kWidth = 37, kHeight = 23;  // odd: chroma rounded up
const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);

enum class Layout { kPairsUV, kPairsVU, kPlanesUV, kPlanesVU };

struct RawCase {
  const char* name;
  uint32_t across, down;  // luma samples per chroma sample
  Layout layout;
  uint32_t bits = 8;      // deeper: 16-bit little-endian words
  bool high_end = false;  // the value in the words' high bits
};
constexpr RawCase kRaw[] = {
    {"nv12", 2, 2, Layout::kPairsUV},           {"nv21", 2, 2, Layout::kPairsVU},
    {"i420", 2, 2, Layout::kPlanesUV},          {"yv12", 2, 2, Layout::kPlanesVU},
    {"nv16", 2, 1, Layout::kPairsUV},           {"nv61", 2, 1, Layout::kPairsVU},
    {"i422", 2, 1, Layout::kPlanesUV},          {"nv24", 1, 1, Layout::kPairsUV},
    {"nv42", 1, 1, Layout::kPairsVU},           {"i444", 1, 1, Layout::kPlanesUV},
    {"p010", 2, 2, Layout::kPairsUV, 10, true}, {"p012", 2, 2, Layout::kPairsUV, 12, true},
    {"p016", 2, 2, Layout::kPairsUV, 16, true}, {"i010", 2, 2, Layout::kPlanesUV, 10},
    {"i210", 2, 1, Layout::kPlanesUV, 10},      {"i410", 1, 1, Layout::kPlanesUV, 10},
    {"i416", 1, 1, Layout::kPlanesUV, 16},
};

// One frame as separate planes of sample values.
struct Planes {
  size_t chroma_width = 0, chroma_rows = 0;
  uint32_t bits = 8;
  std::vector<uint16_t> y, u, v;
};

// Luma and chroma with detail, each channel its own, at a sampling and
// depth: deeper samples are the 8-bit ones shifted up with detail in the
// bits below.
Planes MakePlanes(uint32_t across, uint32_t down, uint32_t seed, uint32_t bits = 8) {
  Planes p;
  p.bits = bits;
  p.chroma_width = (kWidth + across - 1) / across;
  p.chroma_rows = (kHeight + down - 1) / down;
  const uint32_t shift = bits - 8;
  const auto deepen = [&](uint32_t v8, size_t i) {
    return static_cast<uint16_t>((v8 << shift) | ((i * 5 + seed) & ((1u << shift) - 1)));
  };
  for (uint32_t i = 0; i < kWidth * kHeight; ++i)
    p.y.push_back(deepen(30 + (i * 7 + seed) % 190, i));
  for (size_t i = 0; i < p.chroma_width * p.chroma_rows; ++i) {
    p.u.push_back(deepen(60 + (i * 13 + seed) % 120, i));
    p.v.push_back(deepen(90 + (i * 5 + 3 * seed) % 110, i + 1));
  }
  return p;
}

// Samples as a file holds them: bytes at 8 bits, else little-endian words
// with the value in their high or low bits.
std::string Encode(const std::vector<uint16_t>& samples, uint32_t bits, bool high_end) {
  std::string out;
  for (uint16_t v : samples) {
    if (bits == 8) {
      out += static_cast<char>(v);
      continue;
    }
    const uint32_t word = high_end ? uint32_t{v} << (16 - bits) : v;
    out += static_cast<char>(word & 0xff);
    out += static_cast<char>(word >> 8);
  }
  return out;
}

// The frame's bytes in a raw format, laid out as the format is defined.
std::string RawBytes(const Planes& p, Layout layout, bool high_end = false) {
  const auto encode = [&](const std::vector<uint16_t>& s) { return Encode(s, p.bits, high_end); };
  std::string out = encode(p.y);
  switch (layout) {
    case Layout::kPairsUV:
    case Layout::kPairsVU: {
      std::vector<uint16_t> pairs;
      for (size_t i = 0; i < p.u.size(); ++i) {
        pairs.push_back(layout == Layout::kPairsUV ? p.u[i] : p.v[i]);
        pairs.push_back(layout == Layout::kPairsUV ? p.v[i] : p.u[i]);
      }
      out += encode(pairs);
      break;
    }
    case Layout::kPlanesUV:
      out += encode(p.u) + encode(p.v);
      break;
    case Layout::kPlanesVU:
      out += encode(p.v) + encode(p.u);
      break;
  }
  return out;
}

RunResult RunQuietly(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-q"};
  all.insert(all.end(), args.begin(), args.end());
  return uvd_test::RunTool(all);
}

// Each raw format converts at strength 0 into each format of its sampling
// and depth, itself included, as the bytes of the same planes in that
// layout (P010's high-end words and I010's low-end ones alike); a .yuv file
// is I420 both ways.
TEST(PixelFormats, RawLayoutsConvertIntoEachOtherUnchanged) {
  uint32_t seed = 0;
  for (const RawCase& from : kRaw) {
    TempDir dir;
    const Planes planes = MakePlanes(from.across, from.down, ++seed, from.bits);
    const std::string in = dir.File(std::string("in.") + from.name);
    uvd_test::WriteFile(in, RawBytes(planes, from.layout, from.high_end));
    for (const RawCase& to : kRaw) {
      if (to.across != from.across || to.down != from.down || to.bits != from.bits) continue;
      SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
      const std::string out = dir.File(std::string("out.") + to.name);
      const RunResult r = RunQuietly({"--strength", "0", "--size", kSize, in, out});
      ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
      EXPECT_TRUE(uvd_test::ReadFile(out) == RawBytes(planes, to.layout, to.high_end));
    }
  }
  TempDir dir;
  const Planes planes = MakePlanes(2, 2, 99);
  uvd_test::WriteFile(dir.File("in.yuv"), RawBytes(planes, Layout::kPlanesUV));
  RunResult r =
      RunQuietly({"--strength", "0", "--size", kSize, dir.File("in.yuv"), dir.File("out.nv21")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  EXPECT_TRUE(uvd_test::ReadFile(dir.File("out.nv21")) == RawBytes(planes, Layout::kPairsVU));
  r = RunQuietly({"--strength", "0", "--size", kSize, dir.File("out.nv21"), dir.File("back.yuv")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  EXPECT_TRUE(uvd_test::ReadFile(dir.File("back.yuv")) == RawBytes(planes, Layout::kPlanesUV));
}

// A Y4M stream of each sampling and depth keeps its header line, FRAME
// lines and luma; its chroma is filtered exactly as the same frames given
// as raw planar files are, and a monochrome stream comes out as it went in.
TEST(PixelFormats, Y4mOfEverySamplingKeepsItsHeaderAndIsFilteredAsRaw) {
  const struct {
    const char* colour_space;
    uint32_t across, down;
    const char* raw;  // the planar raw format of the sampling, or null (monochrome)
    uint32_t bits;
    const char* filter;
  } cases[] = {
      {"C420paldv", 2, 2, "i420", 8, "guided"},
      {"C422", 2, 1, "i422", 8, "guided"},
      {"C444", 1, 1, "i444", 8, "guided"},
      {"Cmono", 1, 1, nullptr, 8, "guided"},
      {"C420p10", 2, 2, "i010", 10, "guided_multires"},
      {"C422p10", 2, 1, "i210", 10, "guided_multires"},
      {"C444p10", 1, 1, "i410", 10, "guided_multires"},
      {"C444p16", 1, 1, "i416", 16, "guided_multires"},
      {"Cmono12", 1, 1, nullptr, 12, "guided_multires"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour_space);
    TempDir dir;
    const std::string header = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" +
                               std::to_string(kHeight) + " F30000:1001 It A1:1 " + c.colour_space +
                               " XYSCSS=KEEP";
    const Planes frames[] = {MakePlanes(c.across, c.down, 5, c.bits),
                             MakePlanes(c.across, c.down, 8, c.bits)};
    std::string y4m = header + "\n", raw;
    for (const Planes& p : frames) {
      const std::string bytes = c.raw ? RawBytes(p, Layout::kPlanesUV) : Encode(p.y, c.bits, false);
      y4m += "FRAME Ib\n" + bytes;
      raw += bytes;
    }
    uvd_test::WriteFile(dir.File("in.y4m"), y4m);
    const std::vector<std::string> filter = {"--filter", c.filter, "--strength", "9"};
    std::vector<std::string> args = filter;
    args.insert(args.end(), {dir.File("in.y4m"), dir.File("out.y4m")});
    RunResult r = RunQuietly(args);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::string out = uvd_test::ReadFile(dir.File("out.y4m"));
    ASSERT_EQ(out.size(), y4m.size());
    if (!c.raw) {
      EXPECT_TRUE(out == y4m) << "a monochrome stream changed";
      continue;
    }
    const std::string raw_in = dir.File(std::string("in.") + c.raw);
    const std::string raw_out = dir.File(std::string("out.") + c.raw);
    uvd_test::WriteFile(raw_in, raw);
    args = filter;
    args.insert(args.end(), {"--size", kSize, raw_in, raw_out});
    r = RunQuietly(args);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::string filtered = uvd_test::ReadFile(raw_out);
    std::string expected = header + "\n";
    for (size_t f = 0; f < 2; ++f) {
      expected += "FRAME Ib\n" + filtered.substr(f * (raw.size() / 2), raw.size() / 2);
    }
    EXPECT_TRUE(out == expected) << "the stream's frames differ from the raw ones";
    EXPECT_NE(filtered, raw) << "the chroma was not filtered";
    for (size_t f = 0; f < 2; ++f) {
      const std::string luma = Encode(frames[f].y, c.bits, false);
      EXPECT_EQ(filtered.substr(f * (raw.size() / 2), luma.size()), luma) << "luma changed";
    }
  }
}

// Uniform noise of up to `amplitude` levels on every sample but the luma,
// the same for the same seed.
void AddNoise(Planes* p, uint32_t amplitude, uint32_t seed) {
  const int max = (1 << p->bits) - 1;
  uint32_t state = seed * 2654435761u + 1;
  for (std::vector<uint16_t>* plane : {&p->u, &p->v}) {
    for (uint16_t& s : *plane) {
      state = state * 1664525u + 1013904223u;
      const int offset =
          static_cast<int>((state >> 8) % (2 * amplitude + 1)) - static_cast<int>(amplitude);
      s = static_cast<uint16_t>(std::clamp(s + offset, 0, max));
    }
  }
}

// Every deep raw format is filtered by the tool as the frame helper filters
// the file's own planes in that format (P010's high-end words included),
// the strength scaled from 8-bit levels to the format's depth; the luma
// stays as it was, and the chroma changes.
TEST(PixelFormats, DeepRawFramesAreFilteredAsTheHelperFiltersTheirPlanes) {
  constexpr double kStrength = 6;
  for (const RawCase& c : kRaw) {
    if (c.bits == 8) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    Planes planes = MakePlanes(c.across, c.down, 3, c.bits);
    AddNoise(&planes, 3u << (c.bits - 8), 11);
    const std::string bytes = RawBytes(planes, c.layout, c.high_end);
    const std::string in = dir.File(std::string("in.") + c.name);
    const std::string out = dir.File(std::string("out.") + c.name);
    uvd_test::WriteFile(in, bytes);
    const RunResult r = RunQuietly({"--strength", "6", "--size", kSize, in, out});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);

    const int format = uv_frame_format_from_name(c.name);
    ASSERT_GE(format, 0);
    const size_t luma_bytes = 2 * planes.y.size();
    const size_t chroma_bytes = bytes.size() - luma_bytes;
    const bool planar = uv_frame_format_is_planar(format) != 0;
    const size_t row = 2 * planes.chroma_width * (planar ? 1 : 2);
    std::string expected = bytes;
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.format = static_cast<uint32_t>(format);
    job.width = kWidth;
    job.height = kHeight;
    job.strength = static_cast<float>(std::ldexp(kStrength, static_cast<int>(c.bits) - 8));
    job.luma = reinterpret_cast<const uint8_t*>(bytes.data());
    job.luma_stride = 2 * kWidth;
    job.src = job.luma + luma_bytes;
    job.src_stride = static_cast<ptrdiff_t>(row);
    job.dst = reinterpret_cast<uint8_t*>(&expected[luma_bytes]);
    job.dst_stride = job.src_stride;
    if (planar) {
      job.src_v = job.src + chroma_bytes / 2;
      job.src_v_stride = job.src_stride;
      job.dst_v = job.dst + chroma_bytes / 2;
      job.dst_v_stride = job.src_stride;
    }
    ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
    const std::string got = uvd_test::ReadFile(out);
    EXPECT_TRUE(got == expected) << "the tool's bytes are not the helper's";
    EXPECT_EQ(got.substr(0, luma_bytes), bytes.substr(0, luma_bytes)) << "luma changed";
    EXPECT_NE(got, bytes) << "the chroma was not filtered";
  }
}

// A raw output of another depth than the input's gets its own: deeper by
// shifting up, shallower rounded to the nearest level.
TEST(PixelFormats, RawOutputsBringFramesToTheirOwnDepth) {
  const struct {
    RawCase from, to;
  } cases[] = {
      {{"i420", 2, 2, Layout::kPlanesUV}, {"p010", 2, 2, Layout::kPairsUV, 10, true}},
      {{"i010", 2, 2, Layout::kPlanesUV, 10}, {"nv12", 2, 2, Layout::kPairsUV}},
      {{"i410", 1, 1, Layout::kPlanesUV, 10}, {"i416", 1, 1, Layout::kPlanesUV, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from.name) + " -> " + c.to.name);
    TempDir dir;
    const Planes planes = MakePlanes(c.from.across, c.from.down, 7, c.from.bits);
    Planes converted = planes;
    converted.bits = c.to.bits;
    for (std::vector<uint16_t>* plane : {&converted.y, &converted.u, &converted.v}) {
      for (uint16_t& s : *plane) {
        if (c.to.bits > c.from.bits) {
          s = static_cast<uint16_t>(s << (c.to.bits - c.from.bits));
        } else {
          const uint32_t shift = c.from.bits - c.to.bits;
          s = static_cast<uint16_t>(
              std::min((s + (1u << (shift - 1))) >> shift, (1u << c.to.bits) - 1));
        }
      }
    }
    const std::string in = dir.File(std::string("in.") + c.from.name);
    const std::string out = dir.File(std::string("out.") + c.to.name);
    uvd_test::WriteFile(in, RawBytes(planes, c.from.layout, c.from.high_end));
    const RunResult r = RunQuietly({"--strength", "0", "--size", kSize, in, out});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    EXPECT_TRUE(uvd_test::ReadFile(out) == RawBytes(converted, c.to.layout, c.to.high_end));
  }
}

double RgbPsnr(const uvd::RgbImage& a, const uvd::RgbImage& b) {
  double squared = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    squared += d * d;
  }
  if (squared == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / squared);
}

// An RGB picture goes through 4:4:4 YUV, so strength 0 gives it back within
// the rounding of that conversion: 50 dB at least, saturated colours and
// single-pixel detail included. Through a Y4M it is stated as C444.
TEST(PixelFormats, RgbPictureAtStrengthZeroComesBackWithinRounding) {
  TempDir dir;
  uvd::RgbImage picture = uvd::MakeDemoScene(97, 61);
  for (size_t i = 0; i < picture.rgb.size(); ++i) {
    if ((i / 3) % 7 == 0) picture.rgb[i] = static_cast<uint8_t>((i * 37) % 256);  // fine detail
  }
  uvd_test::WritePngFile(dir.File("in.png"), picture);
  for (const char* range : {"--full-range", "--limited-range"}) {
    SCOPED_TRACE(range);
    const RunResult r =
        RunQuietly({"--strength", "0", range, dir.File("in.png"), dir.File("out.png")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const uvd::RgbImage back = uvd::ReadPngFile(dir.File("out.png"));
    ASSERT_EQ(back.rgb.size(), picture.rgb.size());
    EXPECT_GE(RgbPsnr(picture, back), std::string(range) == "--full-range" ? 50.0 : 40.0);
  }
  const RunResult r = RunQuietly({"--strength", "0", dir.File("in.png"), dir.File("out.y4m")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  const std::string y4m = uvd_test::ReadFile(dir.File("out.y4m"));
  EXPECT_NE(y4m.substr(0, y4m.find('\n')).find(" C444"), std::string::npos) << y4m.substr(0, 80);
}

// A 16-bit picture's RGB and alpha words, big-endian as a PNG holds them:
// the scene's 8-bit levels with detail in the low byte.
std::vector<uint8_t> SixteenBitPixels(const uvd::RgbImage& scene, bool grey, bool alpha) {
  std::vector<uint8_t> pixels;
  const size_t count = static_cast<size_t>(scene.width) * scene.height;
  const auto put = [&](uint32_t v8, size_t i) {
    const uint32_t word = (v8 << 8) | ((i * 97 + v8) & 0xff);
    pixels.push_back(static_cast<uint8_t>(word >> 8));
    pixels.push_back(static_cast<uint8_t>(word & 0xff));
  };
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rgb = &scene.rgb[3 * i];
    if (grey) {
      put(rgb[1], i);
    } else {
      for (int c = 0; c < 3; ++c) put(rgb[c], 3 * i + c);
    }
    if (alpha) put(static_cast<uint32_t>(i % 256), i);
  }
  return pixels;
}

// PSNR of two 16-bit images' RGB words.
double Rgb16Psnr(const uvd::RgbImage& a, const uvd::RgbImage& b) {
  double squared = 0;
  const size_t words = a.rgb.size() / 2;
  for (size_t i = 0; i < words; ++i) {
    const double d = static_cast<double>(uvd::Word(a.rgb.data(), i)) - uvd::Word(b.rgb.data(), i);
    squared += d * d;
  }
  if (squared == 0) return INFINITY;
  return 10 * std::log10(65535.0 * 65535.0 * static_cast<double>(words) / squared);
}

// A 16-bit PNG goes through 16-bit YUV 4:4:4 and comes back from strength 0
// as a 16-bit PNG within that conversion's rounding, finer than 8 bits
// could hold (which would stop near 59 dB); grey comes back exactly, alpha
// as it was. Through a Y4M it is stated as C444p16.
TEST(PixelFormats, SixteenBitPngComesBackAtSixteenBitsWithinRounding) {
  const uvd::RgbImage scene = uvd::MakeDemoScene(45, 29);
  const struct {
    const char* name;
    int colour_type;
    const char* range;
    double min_psnr;  // INFINITY: exact
  } cases[] = {
      {"RGB", PNG_COLOR_TYPE_RGB, "--full-range", 80.0},
      {"RGB limited", PNG_COLOR_TYPE_RGB, "--limited-range", 75.0},
      {"RGBA", PNG_COLOR_TYPE_RGBA, "--full-range", 80.0},
      {"grey", PNG_COLOR_TYPE_GRAY, "--full-range", INFINITY},
      {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, "--full-range", INFINITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    uvd_test::PngFixture png;
    png.width = scene.width;
    png.height = scene.height;
    png.bit_depth = 16;
    png.colour_type = c.colour_type;
    png.pixels = SixteenBitPixels(scene, (c.colour_type & PNG_COLOR_MASK_COLOR) == 0,
                                  (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0);
    const std::string encoded = uvd_test::EncodePngFixture(png);
    uvd_test::WriteFile(dir.File("in.png"), encoded);
    RunResult r = RunQuietly({"--strength", "0", c.range, dir.File("in.png"), dir.File("out.png")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::string out = uvd_test::ReadFile(dir.File("out.png"));
    const uvd::Still in_still = uvd::DecodePngStill({encoded.begin(), encoded.end()}, "in", true);
    const uvd::Still out_still = uvd::DecodePngStill({out.begin(), out.end()}, "out", true);
    ASSERT_EQ(out_still.image.bits, 16u);
    EXPECT_EQ(out_still.grey, in_still.grey);
    EXPECT_EQ(out_still.alpha, in_still.alpha);
    ASSERT_EQ(out_still.image.rgb.size(), in_still.image.rgb.size());
    const double psnr = Rgb16Psnr(in_still.image, out_still.image);
    if (std::isinf(c.min_psnr)) {
      EXPECT_TRUE(std::isinf(psnr)) << psnr << " dB";
    } else {
      EXPECT_GE(psnr, c.min_psnr);
    }
    r = RunQuietly({"--strength", "0", dir.File("in.png"), dir.File("out.y4m")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::string y4m = uvd_test::ReadFile(dir.File("out.y4m"));
    EXPECT_NE(y4m.substr(0, y4m.find('\n')).find(" C444p16"), std::string::npos)
        << y4m.substr(0, 80);
  }
}

// A JPEG goes through the filters at its own chroma sampling, and at 4:4:4
// when it is not subsampled or not YCbCr; a Y4M output states it.
TEST(PixelFormats, JpegKeepsItsChromaSampling) {
  const struct {
    int h, v;
    int colour_space;
    const char* stated;
  } cases[] = {
      {2, 2, JCS_YCbCr, " C420jpeg"},
      {2, 1, JCS_YCbCr, " C422"},
      {1, 1, JCS_YCbCr, " C444"},
      {2, 2, JCS_RGB, " C444"},
  };
  const uvd::RgbImage scene = uvd::MakeDemoScene(40, 24);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stated);
    TempDir dir;
    uvd_test::JpegFixture jpeg;
    jpeg.width = scene.width;
    jpeg.height = scene.height;
    jpeg.colour_space = c.colour_space;
    jpeg.h_sampling = c.h;
    jpeg.v_sampling = c.v;
    jpeg.pixels = scene.rgb;
    uvd_test::WriteFile(dir.File("in.jpg"), uvd_test::EncodeJpegFixture(jpeg));
    const RunResult r = RunQuietly({"--strength", "0", dir.File("in.jpg"), dir.File("out.y4m")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::string y4m = uvd_test::ReadFile(dir.File("out.y4m"));
    EXPECT_NE(y4m.substr(0, y4m.find('\n')).find(c.stated), std::string::npos) << y4m.substr(0, 80);
  }
}

}  // namespace
