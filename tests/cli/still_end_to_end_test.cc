// SPDX-License-Identifier: BSD-3-Clause
// The built tool on stills and on colour range: the range a Y4M stream
// states is written and honoured, stills go through full range, alpha,
// greyness and metadata come out as they went in, inputs are told by their
// bytes, and CMYK or hostile JPEGs are refused with a clear message.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "demo.h"
#include "image_io.h"
#include "sources.h"
#include "still_fixtures.h"
#include "yuv_convert.h"

namespace {

using uvd::Format;
using uvd::Frame;
using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunShell;
using uvd_test::RunTool;
using uvd_test::TempDir;

// Runs the command-line tool on small generated images and streams, then decodes what it wrote and
// compares pixels, header tags, metadata, messages and exit codes with tables of expectations.
// Each test builds its inputs in a temporary directory, starts the tool through RunTool or a shell
// pipe, and reads the output back with the library's own decoders or with libjpeg directly. Output
// names are reused between the rows of a table, so a run has to be checked for success before its
// file is read; otherwise the result of an earlier row could be taken for the new one.
bool Succeeded(const RunResult& r) { return r.exited && r.exit_code == 0; }

// The decoder is picked by looking for ".png" anywhere in the path, directories included, and
// everything else goes to the JPEG decoder. Files read through here therefore need a name that
// matches their content.
uvd::Still ReadStill(const std::string& path) {
  const std::string bytes = uvd_test::ReadFile(path);
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  return path.find(".png") != std::string::npos ? uvd::DecodePngStill(data, path)
                                                : uvd::DecodeJpegStill(data, path);
}

// The newline is left out of the result. Without a newline find returns npos, and substr then
// gives the whole file.
std::string Y4mHeaderLine(const std::string& path) {
  const std::string bytes = uvd_test::ReadFile(path);
  return bytes.substr(0, bytes.find('\n'));
}

// The size is passed as 0x0 because a Y4M stream states its own. EXPECT_TRUE is used since the
// ASSERT macros cannot be used in a function that returns a value; after a failure the frame is
// still returned and the test goes on.
Frame FirstFrame(const std::string& path, Format format) {
  auto source = uvd::OpenSource(path, format, {0, 0}, std::nullopt);
  Frame frame;
  std::string params;
  EXPECT_TRUE(source->Next(&frame, &params));
  return frame;
}

// PSNR over all samples of the three channels together. Images that differ by exactly 1 in every
// sample have a mean squared error of 1 and score about 48.1 dB. Identical images would divide by
// zero, so they get 99. On a size mismatch the failure is recorded and the loop stops at the
// shorter image.
double RgbPsnr(const uvd::RgbImage& a, const uvd::RgbImage& b) {
  EXPECT_EQ(a.rgb.size(), b.rgb.size());
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Both are multiples of 16, so the picture fills whole 4:2:0 chroma samples and whole 16x16 JPEG
// blocks, with no edge padding to account for.
constexpr uint32_t kWidth = 160, kHeight = 96;

TEST(ColourRange, Y4mOutputsStateTheRangeOfTheirFrames) {
  TempDir dir;
  const Frame frame = uvd_test::SceneFrame(kWidth, kHeight);
  uvd_test::WritePngFile(dir.File("in.png"), uvd::MakeDemoScene(kWidth, kHeight));
  uvd_test::WriteRawFile(dir.File("in.nv12"), {frame}, uvd::ChromaOrder::kUV);
  const std::string size = "W" + std::to_string(kWidth) + " H" + std::to_string(kHeight);
  // The two streams differ in whether a range tag is present and where it stands. In full.y4m it
  // comes before F25:1, so the expected endings below show that an existing tag is rewritten in
  // place, while a stream without one gets it appended.
  uvd_test::WriteY4mFile(dir.File("plain.y4m"), "YUV4MPEG2 " + size + " F25:1", {frame});
  uvd_test::WriteY4mFile(dir.File("full.y4m"), "YUV4MPEG2 " + size + " XCOLORRANGE=FULL F25:1",
                         {frame});
  const struct {
    const char* input;
    std::vector<std::string> args;
    const char* header_end;  // what the output's header ends with
  } cases[] = {
      {"in.png", {}, "C444 XCOLORRANGE=FULL"},  // a PNG goes through 4:4:4
      {"in.png", {"--limited-range"}, "C444 XCOLORRANGE=LIMITED"},
      {"in.nv12",
       {"--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)},
       "C420jpeg XCOLORRANGE=LIMITED"},
      {"plain.y4m", {}, " F25:1"},  // untagged stays as it came
      {"plain.y4m", {"--full-range"}, " F25:1 XCOLORRANGE=FULL"},
      {"full.y4m", {}, " XCOLORRANGE=FULL F25:1"},
      {"full.y4m", {"--limited-range"}, " XCOLORRANGE=LIMITED F25:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + ::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back(dir.File(c.input));
    args.push_back(dir.File("out.y4m"));
    const RunResult r = RunTool(args);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    const std::string header = Y4mHeaderLine(dir.File("out.y4m"));
    const std::string end = c.header_end;
    // Only the end of the header is compared. The min keeps the start position from going below
    // zero: if the header is shorter than the expected ending, the whole header is compared and
    // the test fails with a readable message instead of substr throwing.
    EXPECT_EQ(header.substr(header.size() - std::min(header.size(), end.size())), end) << header;
  }
}

TEST(ColourRange, AStillMadeFromY4mConvertsWithTheRangeTheStreamStates) {
  // The same stream tagged three ways; the PNG the tool writes must be the
  // filtered frames converted with the stated range (untagged: limited,
  // unless the command line says full).
  TempDir dir;
  const Frame frame = uvd_test::NoisyFrame(kWidth, kHeight, 4, 7);
  const std::string size = "W" + std::to_string(kWidth) + " H" + std::to_string(kHeight);
  const struct {
    const char* tag;
    std::vector<std::string> args;
    bool full;
  } cases[] = {
      {"", {}, false},
      {" XCOLORRANGE=LIMITED", {}, false},
      {" XCOLORRANGE=FULL", {}, true},
      {"", {"--full-range"}, true},
      {" XCOLORRANGE=FULL", {"--limited-range"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + ::testing::PrintToString(c.args));
    uvd_test::WriteY4mFile(dir.File("in.y4m"), "YUV4MPEG2 " + size + c.tag, {frame});
    // The same input and options run twice, once to each kind of output. The Y4M gives the
    // filtered frame before any conversion to RGB, which is what the PNG has to be checked
    // against.
    for (const char* out : {"out.png", "out.y4m"}) {
      std::vector<std::string> args = c.args;
      args.push_back(dir.File("in.y4m"));
      args.push_back(dir.File(out));
      const RunResult r = RunTool(args);
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
    }
    const Frame filtered = FirstFrame(dir.File("out.y4m"), Format::kY4m);
    // The match is exact, with no PSNR tolerance, so the two runs must filter identically. The
    // range comes from the table and not from the tag in out.y4m, so a wrongly written tag cannot
    // hide a wrong conversion.
    EXPECT_EQ(uvd::ReadPngFile(dir.File("out.png")).rgb, uvd::FrameToRgb(filtered, c.full).rgb);
  }
}

// Smooth colours, which the filters barely change, so a round trip's loss
// is the conversions'.
uvd::RgbImage SmoothScene(uint32_t width, uint32_t height) {
  uvd::RgbImage image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Every channel stays between 8 and 248, so the cast cannot wrap. Red varies along x, green
      // along y and blue along a diagonal; the fastest wave, green, takes about 107 pixels for one
      // period.
      image.rgb.push_back(static_cast<uint8_t>(128 + 120 * std::sin(x / 23.0)));
      image.rgb.push_back(static_cast<uint8_t>(128 + 120 * std::cos(y / 17.0)));
      image.rgb.push_back(static_cast<uint8_t>(128 + 120 * std::sin((x + 2.0 * y) / 31.0)));
    }
  }
  return image;
}

TEST(ColourRange, RoundTripsThroughY4mKeepTheColours) {
  // PNG -> Y4M -> PNG through a pipe, and Y4M -> PNG -> Y4M: the range
  // travels in the stream's tag, so the second step converts back the way
  // the first converted. The last case forces the ranges apart, as an
  // untagged pipe did, to show what a mismatch costs.
  TempDir dir;
  const uvd::RgbImage scene = SmoothScene(kWidth, kHeight);
  uvd_test::WritePngFile(dir.File("in.png"), scene);
  const struct {
    const char* first;   // options of the first step
    const char* second;  // and of the second
    double min_psnr, max_psnr;
  } cases[] = {
      {"", "", 38.0, 99.0},
      {"--full-range", "", 38.0, 99.0},
      {"--limited-range", "", 37.0, 99.0},
      {"--full-range", "--limited-range", 0.0, 32.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    // The options are left unquoted so that an empty string adds no argument, whereas the paths
    // are in single quotes and must not contain one themselves. The lone dashes stand for standard
    // output in the first step and standard input in the second.
    const RunResult r =
        RunShell("\"$UVDENOISE\" -q " + std::string(c.first) + " '" + dir.File("in.png") +
                 "' - | \"$UVDENOISE\" -q " + c.second + " - '" + dir.File("out.png") + "'");
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    const double psnr = RgbPsnr(scene, uvd::ReadPngFile(dir.File("out.png")));
    std::printf("PNG -> Y4M -> PNG, '%s' | '%s': RGB PSNR %.2f dB\n", c.first, c.second, psnr);
    EXPECT_GT(psnr, c.min_psnr);
    // The bound is strict and 99 is what RgbPsnr gives for identical images, so those rows also
    // expect some loss. A single sample off by 1 among the 46080 of this picture already scores
    // below 95 dB.
    EXPECT_LT(psnr, c.max_psnr);
  }

  // Y4M (full range) -> PNG -> Y4M.
  const Frame frame = uvd::RgbToFrame(scene, true);
  uvd_test::WriteY4mFile(
      dir.File("in.y4m"),
      "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " XCOLORRANGE=FULL",
      {frame});
  ASSERT_TRUE(Succeeded(RunTool({"-q", dir.File("in.y4m"), dir.File("mid.png")})));
  ASSERT_TRUE(Succeeded(RunTool({"-q", dir.File("mid.png"), dir.File("out.y4m")})));
  EXPECT_NE(Y4mHeaderLine(dir.File("out.y4m")).find("XCOLORRANGE=FULL"), std::string::npos);
  // The reference is the converted frame and not the scene it was made from, so the loss of that
  // first RGB to YUV step is not counted against the tool.
  const uvd::RgbImage before = uvd::FrameToRgb(frame, true);
  const uvd::RgbImage after = uvd::FrameToRgb(FirstFrame(dir.File("out.y4m"), Format::kY4m), true);
  const double psnr = RgbPsnr(before, after);
  std::printf("Y4M (full) -> PNG -> Y4M: RGB PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 45.0);
}

// A fixture PNG of the scene's colours in the given colour type, 8-bit.
uvd_test::PngFixture ScenePng(int colour_type) {
  const uvd::RgbImage scene = uvd::MakeDemoScene(kWidth, kHeight);
  uvd_test::PngFixture png;
  png.width = kWidth;
  png.height = kHeight;
  png.colour_type = colour_type;
  // The PNG colour type is a set of bits: one says that colour is present, another that alpha is.
  // The samples pushed per pixel follow from them: 1 for grey, 2 for grey with alpha, 3 for RGB
  // and 4 for RGBA.
  const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
  const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0;
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    const uint8_t* p = &scene.rgb[3 * i];
    if (grey) {
      // The scene's green sample serves as the grey value. It is not the luma, which does not
      // matter because outputs are compared with this file and not with the scene.
      png.pixels.push_back(p[1]);
    } else {
      png.pixels.insert(png.pixels.end(), p, p + 3);
    }
    // Every seventh pixel is fully transparent and the others take the low byte of i * 13, so
    // pixel 20 gets 260 - 256 = 4. An alpha plane that was shifted, filtered or flattened would
    // not compare equal.
    if (alpha) png.pixels.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0 : i * 13));
  }
  return png;
}

TEST(Stills, AlphaGreynessAndMetadataComeThroughTheTool) {
  TempDir dir;
  const std::vector<uint8_t> icc = uvd_test::IccProfile(2048, "RGB ", 5);
  uvd_test::PngFixture rgba = ScenePng(PNG_COLOR_TYPE_RGBA);
  rgba.icc_profile = icc;
  rgba.texts = {{"Title", "logo", PNG_TEXT_COMPRESSION_NONE},
                {"Description", std::string(300, 'd'), PNG_TEXT_COMPRESSION_zTXt}};
  uvd_test::WriteFile(dir.File("rgba.png"), uvd_test::EncodePngFixture(rgba));
  uvd_test::WriteFile(dir.File("ga.png"),
                      uvd_test::EncodePngFixture(ScenePng(PNG_COLOR_TYPE_GRAY_ALPHA)));
  // The scene at 16 bits, each sample v as v * 257 (its high and low byte both v).
  uvd_test::PngFixture rgb16 = ScenePng(PNG_COLOR_TYPE_RGB);
  rgb16.bit_depth = 16;
  std::vector<uint8_t> wide;
  for (uint8_t v : rgb16.pixels) wide.insert(wide.end(), {v, v});
  rgb16.pixels = wide;
  uvd_test::WriteFile(dir.File("rgb16.png"), uvd_test::EncodePngFixture(rgb16));
  uvd_test::JpegFixture jpeg;
  jpeg.width = kWidth;
  jpeg.height = kHeight;
  jpeg.colour_space = JCS_YCbCr;
  jpeg.pixels = uvd::MakeDemoScene(kWidth, kHeight).rgb;
  jpeg.exif = std::vector<uint8_t>(200, 7);
  // The length is given explicitly because the header holds zero bytes, at which a string copy
  // would stop.
  std::memcpy(jpeg.exif.data(), "II*\0\x08\0\0\0", 8);  // a TIFF header; the rest padding
  // A JPEG segment holds less than 64 KiB, so a profile of 80000 bytes has to be split over
  // several segments and joined again on reading.
  jpeg.icc_profile = uvd_test::IccProfile(80000, "RGB ", 6);
  jpeg.comment = "camera";
  uvd_test::WriteFile(dir.File("exif.jpg"), uvd_test::EncodeJpegFixture(jpeg));
  uvd_test::JpegFixture grey_jpeg = jpeg;
  grey_jpeg.components = 1;
  grey_jpeg.colour_space = JCS_GRAYSCALE;
  grey_jpeg.pixels = ScenePng(PNG_COLOR_TYPE_GRAY).pixels;
  grey_jpeg.exif.clear();
  grey_jpeg.icc_profile.clear();
  uvd_test::WriteFile(dir.File("grey.jpg"), uvd_test::EncodeJpegFixture(grey_jpeg));

  const uvd::Still rgba_in = ReadStill(dir.File("rgba.png"));
  const uvd::Still ga_in = ReadStill(dir.File("ga.png"));
  const uvd::Still exif_in = ReadStill(dir.File("exif.jpg"));
  const struct {
    const char* input;
    const char* output;
    // Each check gets the decoded input, the decoded output and the run itself, whose standard
    // error holds the warnings. The lambdas capture locals such as icc and rgba by reference. A
    // failed ASSERT inside one returns from that lambda alone, and the loop goes on with the next
    // row.
    std::function<void(const uvd::Still& in, const uvd::Still& out, const RunResult& r)> check;
  } cases[] = {
      {"rgba.png", "out.png",
       [&](const uvd::Still& in, const uvd::Still& out, const RunResult&) {
         EXPECT_FALSE(out.grey);
         EXPECT_EQ(out.alpha, in.alpha);
         EXPECT_EQ(out.metadata.icc_profile, icc);
         // This has to be an ASSERT, since the next check indexes the second entry.
         ASSERT_EQ(out.metadata.texts.size(), 2u);
         EXPECT_EQ(out.metadata.texts[1].text, rgba.texts[1].text);
       }},
      {"rgba.png", "out.jpg",
       [&](const uvd::Still&, const uvd::Still& out, const RunResult& r) {
         // The tool is run with -q for every row here, so this also shows that the warning about
         // lost data is not silenced by it.
         EXPECT_NE(r.err.find("alpha channel of"), std::string::npos) << r.err;
         EXPECT_EQ(out.metadata.icc_profile, icc);
       }},
      {"rgba.png", "out.png",
       [&](const uvd::Still&, const uvd::Still&, const RunResult& r) {
         EXPECT_EQ(r.err.find("16-bit"), std::string::npos) << r.err;
       }},
      {"rgb16.png", "out.png",
       [&](const uvd::Still& in, const uvd::Still& out, const RunResult& r) {
         EXPECT_TRUE(in.sixteen_bit);
         EXPECT_TRUE(out.sixteen_bit);
         EXPECT_EQ(r.err.find("16-bit"), std::string::npos) << r.err;
         EXPECT_EQ(out.image.width, in.image.width);
       }},
      {"rgb16.png", "out.jpg",
       [&](const uvd::Still&, const uvd::Still&, const RunResult& r) {
         EXPECT_NE(r.err.find("16-bit samples of"), std::string::npos) << r.err;
         EXPECT_NE(r.err.find("written at 8 bits"), std::string::npos) << r.err;
       }},
      {"ga.png", "out.png",
       [&](const uvd::Still& in, const uvd::Still& out, const RunResult&) {
         // Grey through full range is its luma, which the filters keep.
         EXPECT_TRUE(out.grey);
         EXPECT_EQ(out.alpha, in.alpha);
         EXPECT_EQ(out.image.rgb, in.image.rgb);
       }},
      {"ga.png", "out.jpg",
       [&](const uvd::Still&, const uvd::Still& out, const RunResult&) { EXPECT_TRUE(out.grey); }},
      {"grey.jpg", "out.png",
       [&](const uvd::Still& in, const uvd::Still& out, const RunResult&) {
         EXPECT_TRUE(out.grey);
         EXPECT_TRUE(out.alpha.empty());
         // The input was decoded from the same JPEG the tool read, so the loss of JPEG coding is
         // on both sides, and the lossless PNG can be compared exactly.
         EXPECT_EQ(out.image.rgb, in.image.rgb);
       }},
      {"exif.jpg", "out.jpg",
       [&](const uvd::Still& in, const uvd::Still& out, const RunResult&) {
         EXPECT_FALSE(out.grey);
         EXPECT_EQ(out.metadata.exif, in.metadata.exif);
         EXPECT_EQ(out.metadata.icc_profile, in.metadata.icc_profile);
         ASSERT_EQ(out.metadata.segments.size(), in.metadata.segments.size());
         for (size_t i = 0; i < in.metadata.segments.size(); ++i) {
           EXPECT_EQ(out.metadata.segments[i].marker, in.metadata.segments[i].marker);
           EXPECT_EQ(out.metadata.segments[i].data, in.metadata.segments[i].data);
         }
       }},
      {"exif.jpg", "out.png",
       [&](const uvd::Still& in, const uvd::Still& out, const RunResult&) {
         EXPECT_EQ(out.metadata.exif, in.metadata.exif);
         EXPECT_EQ(out.metadata.icc_profile, in.metadata.icc_profile);
       }},
  };
  (void)rgba_in;
  (void)ga_in;
  (void)exif_in;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    const RunResult r = RunTool({"-q", dir.File(c.input), dir.File(c.output)});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    c.check(ReadStill(dir.File(c.input)), ReadStill(dir.File(c.output)), r);
  }
}

TEST(InputFormat, IsToldByTheFirstBytesWhenTheNameDoesNotSay) {
  TempDir dir;
  const uvd::RgbImage scene = uvd::MakeDemoScene(64, 48);
  uvd_test::WritePngFile(dir.File("real.png"), scene);
  uvd_test::WriteJpegFile(dir.File("real.jpg"), scene);
  const std::string png = uvd_test::ReadFile(dir.File("real.png"));
  const std::string jpeg = uvd_test::ReadFile(dir.File("real.jpg"));
  const struct {
    const char* name;
    // A std::string, because image data contains zero bytes that would cut a C string short.
    std::string bytes;
    bool on_stdin;
    // A file whose format can be told neither by name nor by bytes ends with 2, whereas one that
    // cannot be read, or that a .png name claims wrongly, ends with 1.
    int exit_code;
    const char* message;        // a phrase of standard error, or empty for none
    const char* made = "file";  // "file" of the bytes, "nothing" or a "directory"
  } cases[] = {
      {"x.png", jpeg, false, 0, "x.png holds JPEG data; reading it as JPEG"},
      {"x.jpg", png, false, 0, "x.jpg holds PNG data; reading it as PNG"},
      {"photo", png, false, 0, ""},
      {"photo", jpeg, false, 0, ""},
      {"-", png, true, 0, ""},
      {"-", jpeg, true, 0, ""},
      {"photo", "GIF89a......", false, 2, "cannot tell the format of"},
      {"x.png", "GIF89a......", false, 1, "is not a PNG file"},
      // An input that cannot be read says so, not that its format is unknown.
      {"missing", "", false, 1, "missing: cannot open: No such file or directory", "nothing"},
      {"folder", "", false, 1, "folder: cannot read: is a directory", "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.on_stdin ? " (standard input)" : ""));
    // For standard input the bytes go to a file of another name, which is handed to RunTool as the
    // stream to feed while the tool itself sees only a dash.
    const std::string file = dir.File(c.on_stdin ? "stdin.bin" : c.name);
    if (std::string(c.made) == "file") uvd_test::WriteFile(file, c.bytes);
    if (std::string(c.made) == "directory") {
      ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    }
    const RunResult r =
        RunTool({"-q", c.on_stdin ? "-" : file, dir.File("out.png")}, c.on_stdin ? file : "");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    if (c.exit_code == 0) {
      EXPECT_EQ(uvd::ReadPngFile(dir.File("out.png")).width, 64u);
    }
    // Removed after each row so that a later one cannot pass on an earlier picture. The result is
    // ignored because a refused input may have left no file.
    std::remove(dir.File("out.png").c_str());
  }
}

// The sampling factors (h, v of each component) and the first quantisation
// table of a JPEG file.
struct JpegHeader {
  std::vector<int> sampling;
  std::vector<unsigned> luma_table;
};

// Reads the header without decoding any pixels. The standard libjpeg error handler ends the
// process on a fatal error, so this is meant for well-formed files. The bytes must stay alive
// until the decompressor is destroyed, as jpeg_mem_src keeps a pointer to them and makes no copy.
JpegHeader ReadJpegHeader(const std::string& path) {
  const std::string bytes = uvd_test::ReadFile(path);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  JpegHeader header;
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      header.sampling.push_back(cinfo.comp_info[c].h_samp_factor);
      header.sampling.push_back(cinfo.comp_info[c].v_samp_factor);
    }
    const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[0];
    // The table belongs to the decompressor and is freed with it, so its 64 values are copied out
    // before the destroy call.
    header.luma_table.assign(table->quantval, table->quantval + DCTSIZE2);
  }
  jpeg_destroy_decompress(&cinfo);
  return header;
}

// The luma quantisation table libjpeg makes for a quality.
std::vector<unsigned> LumaTableOfQuality(int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  // The order matters: the defaults depend on the input colour space set above and install tables
  // of their own, so the quality has to be applied afterwards. Nothing is compressed; only the
  // table is wanted.
  jpeg_set_defaults(&cinfo);
  // TRUE limits the entries to 255, as baseline JPEG requires. At quality 1 they are scaled by 50,
  // so an entry of 16 would become 800 and is cut to 255.
  jpeg_set_quality(&cinfo, quality, TRUE);
  const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[0];
  std::vector<unsigned> values(table->quantval, table->quantval + DCTSIZE2);
  jpeg_destroy_compress(&cinfo);
  return values;
}

TEST(Stills, AJpegOutputHasTheQualityAskedAndAJpegInputsSubsampling) {
  const struct {
    const char* name;
    int h_sampling, v_sampling;  // of a JPEG input's luma; 0: a PNG input
    int quality;                 // 0: the default
    std::vector<int> sampling;   // of the output
  } cases[] = {
      {"4:2:0 JPEG", 2, 2, 0, {2, 2, 1, 1, 1, 1}},  {"4:2:2 JPEG", 2, 1, 50, {2, 1, 1, 1, 1, 1}},
      {"4:4:0 JPEG", 1, 2, 75, {1, 2, 1, 1, 1, 1}}, {"4:4:4 JPEG", 1, 1, 100, {1, 1, 1, 1, 1, 1}},
      {"PNG", 0, 0, 1, {2, 2, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop, so each case starts with an empty directory and no out.jpg from the
    // case before.
    TempDir dir;
    const std::string input = dir.File(c.h_sampling ? "in.jpg" : "in.png");
    if (c.h_sampling) {
      uvd_test::JpegFixture jpeg;
      jpeg.width = kWidth;
      jpeg.height = kHeight;
      jpeg.colour_space = JCS_YCbCr;
      jpeg.h_sampling = c.h_sampling;
      jpeg.v_sampling = c.v_sampling;
      jpeg.pixels = uvd_test::Pattern(kWidth, kHeight, 3, 5);
      uvd_test::WriteFile(input, uvd_test::EncodeJpegFixture(jpeg));
      // Checks the fixture itself: if it had not been written with the subsampling asked for, the
      // comparison of the output would prove nothing.
      ASSERT_EQ(ReadJpegHeader(input).sampling[0], c.h_sampling);
    } else {
      uvd_test::WritePngFile(input, uvd::FrameToRgb(uvd_test::SceneFrame(kWidth, kHeight), true));
    }
    std::vector<std::string> args = {"-q", input, dir.File("out.jpg")};
    // A quality of 0 leaves the option out, and the table is then compared with that of
    // kDefaultJpegQuality below.
    if (c.quality) args.insert(args.begin(), {"--jpeg-quality", std::to_string(c.quality)});
    const RunResult r = RunTool(args);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    const JpegHeader out = ReadJpegHeader(dir.File("out.jpg"));
    EXPECT_EQ(out.sampling, c.sampling);
    EXPECT_EQ(out.luma_table, LumaTableOfQuality(c.quality ? c.quality : uvd::kDefaultJpegQuality));
  }
}

TEST(Stills, CmykAndHostileJpegsAreRefusedWithAClearMessage) {
  TempDir dir;
  uvd_test::JpegFixture cmyk;
  cmyk.width = 32;
  cmyk.height = 32;
  cmyk.components = 4;
  cmyk.colour_space = JCS_CMYK;
  cmyk.pixels = uvd_test::Pattern(32, 32, 4, 1);
  uvd_test::WriteFile(dir.File("cmyk.jpg"), uvd_test::EncodeJpegFixture(cmyk));
  // A progressive JPEG whose frame header claims 32000x32000.
  uvd_test::JpegFixture small;
  small.width = 64;
  small.height = 64;
  small.colour_space = JCS_YCbCr;
  small.progressive = true;
  small.pixels = uvd_test::Pattern(64, 64, 3, 2);
  std::string hostile = uvd_test::EncodeJpegFixture(small);
  const size_t sof = hostile.find("\xff\xc2");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come two of segment length and one of precision, so the height is
  // at offsets 5 and 6 and the width at 7 and 8, high byte first. 32000 is 0x7D00, which gives the
  // bytes 125 and 0. The compressed data still covers only 64x64.
  hostile[sof + 5] = hostile[sof + 7] = static_cast<char>(32000 >> 8);
  hostile[sof + 6] = hostile[sof + 8] = static_cast<char>(32000 & 0xff);
  uvd_test::WriteFile(dir.File("hostile.jpg"), hostile);

  // The peak memory of a run that decodes nothing serves as the baseline, so the limit below
  // measures what handling the input adds.
  const long idle_rss_kb = RunTool({"--version"}).peak_rss_kb;
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"cmyk.jpg", "cmyk.jpg: CMYK is not supported"},
      {"hostile.jpg", "hostile.jpg: corrupt JPEG: declared size 32000x32000 is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const RunResult r = RunTool({dir.File(c.input), dir.File("out.png")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // At most 32 MiB above the baseline, so the refusal has to come before memory is set aside for
    // the declared size. A progressive decoder keeps the coefficients of the whole picture, and at
    // two bytes each the luma alone would take about 2 GB for 32000x32000.
    EXPECT_LE(r.peak_rss_kb, idle_rss_kb + 32 * 1024);
  }
}

}  // namespace
