// SPDX-License-Identifier: BSD-3-Clause
// The tool on every raw layout and Y4M sampling: files written here from
// one set of Y, U and V planes, each laid out as its format says, convert
// into each other unchanged at strength 0; Y4M streams of each sampling keep
// their header and luma and are filtered as the same raw frames are; an RGB
// picture comes back from strength 0 within the rounding of its 4:4:4 YUV.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
// jpeglib.h needs stdio first.
#include <jpeglib.h>

#include "cli_test_support.h"
#include "demo.h"
#include "image_io.h"
#include "still_fixtures.h"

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
};
constexpr RawCase kRaw[] = {
    {"nv12", 2, 2, Layout::kPairsUV},  {"nv21", 2, 2, Layout::kPairsVU},
    {"i420", 2, 2, Layout::kPlanesUV}, {"yv12", 2, 2, Layout::kPlanesVU},
    {"nv16", 2, 1, Layout::kPairsUV},  {"nv61", 2, 1, Layout::kPairsVU},
    {"i422", 2, 1, Layout::kPlanesUV}, {"nv24", 1, 1, Layout::kPairsUV},
    {"nv42", 1, 1, Layout::kPairsVU},  {"i444", 1, 1, Layout::kPlanesUV},
};

// One frame as separate planes.
struct Planes {
  size_t chroma_width = 0, chroma_rows = 0;
  std::string y, u, v;
};

// Luma and chroma with detail, each channel its own, at a sampling.
Planes MakePlanes(uint32_t across, uint32_t down, uint32_t seed) {
  Planes p;
  p.chroma_width = (kWidth + across - 1) / across;
  p.chroma_rows = (kHeight + down - 1) / down;
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    p.y.push_back(static_cast<char>(30 + (i * 7 + seed) % 190));
  }
  for (size_t i = 0; i < p.chroma_width * p.chroma_rows; ++i) {
    p.u.push_back(static_cast<char>(60 + (i * 13 + seed) % 120));
    p.v.push_back(static_cast<char>(90 + (i * 5 + 3 * seed) % 110));
  }
  return p;
}

// The frame's bytes in a raw format, laid out as the format is defined.
std::string RawBytes(const Planes& p, Layout layout) {
  std::string out = p.y;
  switch (layout) {
    case Layout::kPairsUV:
    case Layout::kPairsVU:
      for (size_t i = 0; i < p.u.size(); ++i) {
        out += layout == Layout::kPairsUV ? p.u[i] : p.v[i];
        out += layout == Layout::kPairsUV ? p.v[i] : p.u[i];
      }
      break;
    case Layout::kPlanesUV:
      out += p.u + p.v;
      break;
    case Layout::kPlanesVU:
      out += p.v + p.u;
      break;
  }
  return out;
}

RunResult RunQuietly(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-q"};
  all.insert(all.end(), args.begin(), args.end());
  return uvd_test::RunTool(all);
}

// Each raw format converts at strength 0 into each format of its sampling,
// itself included, as the bytes of the same planes in that layout; a .yuv
// file is I420 both ways.
TEST(PixelFormats, RawLayoutsConvertIntoEachOtherUnchanged) {
  uint32_t seed = 0;
  for (const RawCase& from : kRaw) {
    TempDir dir;
    const Planes planes = MakePlanes(from.across, from.down, ++seed);
    const std::string in = dir.File(std::string("in.") + from.name);
    uvd_test::WriteFile(in, RawBytes(planes, from.layout));
    for (const RawCase& to : kRaw) {
      if (to.across != from.across || to.down != from.down) continue;
      SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
      const std::string out = dir.File(std::string("out.") + to.name);
      const RunResult r = RunQuietly({"--strength", "0", "--size", kSize, in, out});
      ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
      EXPECT_TRUE(uvd_test::ReadFile(out) == RawBytes(planes, to.layout));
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

// A Y4M stream of each sampling keeps its header line, FRAME lines and
// luma; its chroma is filtered exactly as the same frames given as raw
// planar files are, and a monochrome stream comes out as it went in.
TEST(PixelFormats, Y4mOfEverySamplingKeepsItsHeaderAndIsFilteredAsRaw) {
  const struct {
    const char* colour_space;
    uint32_t across, down;
    const char* raw;  // the planar raw format of the sampling, or null (monochrome)
  } cases[] = {
      {"C420paldv", 2, 2, "i420"},
      {"C422", 2, 1, "i422"},
      {"C444", 1, 1, "i444"},
      {"Cmono", 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour_space);
    TempDir dir;
    const std::string header = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" +
                               std::to_string(kHeight) + " F30000:1001 It A1:1 " + c.colour_space +
                               " XYSCSS=KEEP";
    const Planes frames[] = {MakePlanes(c.across, c.down, 5), MakePlanes(c.across, c.down, 8)};
    std::string y4m = header + "\n", raw;
    for (const Planes& p : frames) {
      const std::string bytes = c.raw ? RawBytes(p, Layout::kPlanesUV) : p.y;
      y4m += "FRAME Ib\n" + bytes;
      raw += bytes;
    }
    uvd_test::WriteFile(dir.File("in.y4m"), y4m);
    const std::vector<std::string> filter = {"--filter", "guided", "--strength", "9"};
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
      EXPECT_EQ(filtered.substr(f * (raw.size() / 2), frames[f].y.size()), frames[f].y)
          << "luma changed";
    }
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
