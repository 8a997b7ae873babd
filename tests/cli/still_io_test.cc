// SPDX-License-Identifier: BSD-3-Clause
// The still readers and writers on files other programs write: alpha,
// grey, palettes and 16 bits; ICC profiles, text chunks, EXIF and comments
// kept; CMYK refused by name; progressive JPEGs decoded within memory sized
// from their headers, and headers that claim more than their data refused.
#include <gtest/gtest.h>
#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

#include "cli_error.h"
#include "formats.h"
#include "image_io.h"
#include "still_fixtures.h"

namespace {

using uvd_test::EncodeJpegFixture;
using uvd_test::EncodePngFixture;
using uvd_test::JpegFixture;
using uvd_test::PngFixture;

// Checks the still readers and writers by round trip: a fixture is encoded with libpng or libjpeg,
// decoded by the tool, written back by the tool's writer and decoded again, with pixels or
// metadata compared along the way. Refusals are tested by turning the thrown CliError into a
// string and searching it for the expected phrase. Some JPEG inputs are pushed to limits through
// their scan count, their coefficient memory or a patched frame header. Format detection is tested
// separately on short byte strings.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The message of the CliError `f` throws, or "" when it throws none.
template <typename F>
std::string ErrorOf(F f) {
  // Only CliError is caught, so another exception type still fails the test. Since "" contains no
  // phrase, a search for an expected message also fails when nothing was thrown.
  try {
    f();
  } catch (const uvd::CliError& e) {
    return e.what();
  }
  return "";
}

// Writes a still to memory with the tool's writer.
std::vector<uint8_t> Encode(const uvd::Still& still, uvd::Format format) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  if (format == uvd::Format::kPng) {
    uvd::WritePngStill(file, "out", still);
  } else {
    uvd::WriteJpegStill(file, "out", still, 95);
  }
  // open_memstream guarantees the buffer and size only after a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the caller, who must free it.
  std::fclose(file);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// The grey and alpha flags state the expected result separately from the PNG colour type, and the
// channel count is computed from them.
struct PngCase {
  const char* name;
  int colour_type;
  int bit_depth;
  bool grey;
  bool alpha;
};

TEST(StillIo, PngAlphaGreyAndDepthsAreReadAsTheyAreAndWrittenBack) {
  constexpr uint32_t w = 13, h = 7;
  const PngCase cases[] = {
      {"RGB", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"RGBA", PNG_COLOR_TYPE_RGBA, 8, false, true},
      {"grey", PNG_COLOR_TYPE_GRAY, 8, true, false},
      {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, true},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, false, true},
      {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, true, false},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = (c.grey ? 1 : 3) + (c.alpha ? 1 : 0);
    const int bytes_per_sample = c.bit_depth / 8;
    PngFixture png;
    png.width = w;
    png.height = h;
    png.bit_depth = c.bit_depth;
    png.colour_type = c.colour_type;
    // Pattern is given bytes per pixel as its channel count, so the two bytes of a 16-bit sample
    // differ and taking the low byte instead of the high one would be noticed.
    png.pixels = uvd_test::Pattern(w, h, channels * bytes_per_sample, 3);
    const uvd::Still still = uvd::DecodePngStill(Bytes(EncodePngFixture(png)), "in.png");
    EXPECT_EQ(still.grey, c.grey);
    // The sizes are asserted, not merely expected, because the loop below indexes both vectors. An
    // image without alpha must leave the alpha vector empty.
    ASSERT_EQ(still.alpha.size(), c.alpha ? size_t{w} * h : 0u);
    ASSERT_EQ(still.image.rgb.size(), size_t{w} * h * 3);
    // Each sample's high byte (16-bit samples are big-endian), grey widened.
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      const uint8_t* p = &png.pixels[i * channels * bytes_per_sample];
      for (int rgb = 0; rgb < 3; ++rgb) {
        // For grey, all three output channels are compared with the single sample. For 16-bit
        // RGBA, a pixel takes 8 bytes: green's high byte is p[2] and alpha's is p[6].
        ASSERT_EQ(still.image.rgb[3 * i + rgb], p[(c.grey ? 0 : rgb) * bytes_per_sample]) << i;
      }
      if (c.alpha) {
        ASSERT_EQ(still.alpha[i], p[(channels - 1) * bytes_per_sample]) << i;
      }
    }
    // Written back: the same colour type at 8 bits and the same samples.
    const std::vector<uint8_t> written = Encode(still, uvd::Format::kPng);
    const uvd::Still again = uvd::DecodePngStill(written, "out.png");
    // The signature (8), chunk length (4), chunk type (4), width (4) and height (4) put the bit
    // depth at byte 24 and the colour type at 25. Grey with alpha is 0 | 4 = 4, and RGB with alpha
    // is 2 | 4 = 6.
    EXPECT_EQ(written[25], (c.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB) |
                               (c.alpha ? PNG_COLOR_MASK_ALPHA : 0));  // IHDR colour type
    EXPECT_EQ(written[24], 8);                                         // IHDR bit depth
    EXPECT_EQ(again.image.rgb, still.image.rgb);
    EXPECT_EQ(again.alpha, still.alpha);
    EXPECT_EQ(again.grey, still.grey);
  }
}

TEST(StillIo, PaletteTransparencyBecomesAlpha) {
  PngFixture png;
  png.width = 4;
  png.height = 2;
  png.colour_type = PNG_COLOR_TYPE_PALETTE;
  png.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  png.transparency = {0, 128};  // the third entry is opaque
  // At the default depth of 8 each byte is one palette index, so these are two rows of four
  // pixels.
  png.pixels = {0, 1, 2, 0, 2, 2, 1, 0};
  const uvd::Still still = uvd::DecodePngStill(Bytes(EncodePngFixture(png)), "in.png");
  EXPECT_FALSE(still.grey);
  // Indices 0, 1 and 2 map to alpha 0, 128 and 255; the last comes from the entry that tRNS leaves
  // out.
  EXPECT_EQ(still.alpha, (std::vector<uint8_t>{0, 128, 255, 0, 255, 255, 128, 0}));
  // Bytes 3 to 5 are the second pixel, whose index 1 selects green.
  EXPECT_EQ(std::vector<uint8_t>(still.image.rgb.begin() + 3, still.image.rgb.begin() + 6),
            (std::vector<uint8_t>{0, 255, 0}));
}

TEST(StillIo, PngIccProfileAndTextChunksAreKept) {
  PngFixture png;
  png.width = 8;
  png.height = 8;
  png.colour_type = PNG_COLOR_TYPE_RGB;
  png.pixels = uvd_test::Pattern(8, 8, 3, 1);
  png.icc_profile = uvd_test::IccProfile(1024, "RGB ", 9);
  // The three compression values make libpng write a tEXt, a zTXt and an iTXt chunk in turn. The
  // last text is UTF-8 with non-ASCII letters.
  png.texts = {{"Title", "a test picture", PNG_TEXT_COMPRESSION_NONE},
               {"Comment", std::string(600, 'z'), PNG_TEXT_COMPRESSION_zTXt},
               {"Author", "\xc3\xa9l\xc3\xa8ve", PNG_ITXT_COMPRESSION_NONE}};
  const uvd::Still still = uvd::DecodePngStill(Bytes(EncodePngFixture(png)), "in.png");
  EXPECT_EQ(still.metadata.icc_profile, png.icc_profile);
  EXPECT_EQ(still.metadata.icc_name, "test profile");
  const std::vector<uint8_t> written = Encode(still, uvd::Format::kPng);
  const std::string text(written.begin(), written.end());
  for (const char* chunk : {"iCCP", "tEXt", "zTXt", "iTXt"}) {
    EXPECT_NE(text.find(chunk), std::string::npos) << chunk;
  }
  const uvd::Still again = uvd::DecodePngStill(written, "out.png");
  EXPECT_EQ(again.metadata.icc_profile, png.icc_profile);
  ASSERT_EQ(again.metadata.texts.size(), png.texts.size());
  // Texts are compared by position, so their order must survive as well as their content.
  // Comparing the compression value checks that each one keeps its chunk type.
  for (size_t i = 0; i < png.texts.size(); ++i) {
    EXPECT_EQ(again.metadata.texts[i].key, png.texts[i].key);
    EXPECT_EQ(again.metadata.texts[i].text, png.texts[i].text);
    EXPECT_EQ(again.metadata.texts[i].compression, png.texts[i].compression);
  }
  // A JPEG written from it carries the profile.
  const uvd::Still jpeg = uvd::DecodeJpegStill(Encode(still, uvd::Format::kJpeg), "out.jpg");
  EXPECT_EQ(jpeg.metadata.icc_profile, png.icc_profile);
}

// Leaves the fixture's other defaults in place, including 2x2 sampling of the first component and
// no metadata; tests adjust the returned struct before encoding it.
JpegFixture Jpeg(uint32_t w, uint32_t h, int components, int colour_space) {
  JpegFixture f;
  f.width = w;
  f.height = h;
  f.components = components;
  f.colour_space = colour_space;
  f.pixels = uvd_test::Pattern(w, h, components, 4);
  return f;
}

TEST(StillIo, JpegExifIccAndCommentAreKeptAndCmykIsRefusedByName) {
  JpegFixture f = Jpeg(40, 24, 3, JCS_YCbCr);
  f.exif = std::vector<uint8_t>(300, 0);
  // The explicit length is needed because the literal contains NUL bytes. It spells a big-endian
  // TIFF header whose first directory is at offset 8.
  std::memcpy(f.exif.data(), "MM\0*\0\0\0\x08", 8);  // a TIFF header; the rest padding
  // A nonzero last byte makes the end of the padding distinguishable, so the comparison covers
  // more than a run of zeros.
  f.exif[299] = 0x5a;
  // A segment's 16-bit length counts itself (2 bytes) and the ICC header (14), leaving 65519 bytes
  // for data. The profile is therefore split into 65519 + 4481 bytes and has to be joined again by
  // the reader.
  f.icc_profile = uvd_test::IccProfile(70000, "RGB ", 3);  // two APP2 segments
  f.comment = "made by the test";
  const uvd::Still still = uvd::DecodeJpegStill(Bytes(EncodeJpegFixture(f)), "in.jpg");
  EXPECT_FALSE(still.grey);
  EXPECT_EQ(still.metadata.exif, f.exif);
  EXPECT_EQ(still.metadata.icc_profile, f.icc_profile);
  // The comment is the only entry expected here, as EXIF and the profile have fields of their own
  // and must not be listed twice.
  ASSERT_EQ(still.metadata.segments.size(), 1u);
  EXPECT_EQ(still.metadata.segments[0].marker, JPEG_COM);

  const std::vector<uint8_t> written = Encode(still, uvd::Format::kJpeg);
  // EXIF comes first after SOI, with no JFIF header before it, as in the input.
  ASSERT_GT(written.size(), 12u);
  // SOI fills bytes 0 and 1, the APP1 marker 2 and 3, and its length 4 and 5, so the identifier
  // starts at byte 6. The literal's own terminator supplies the sixth byte compared.
  EXPECT_EQ(written[3], 0xe1);
  EXPECT_EQ(std::memcmp(&written[6], "Exif\0", 6), 0);
  const uvd::Still again = uvd::DecodeJpegStill(written, "out.jpg");
  EXPECT_EQ(again.metadata.exif, f.exif);
  EXPECT_EQ(again.metadata.icc_profile, f.icc_profile);
  ASSERT_EQ(again.metadata.segments.size(), 1u);
  EXPECT_EQ(again.metadata.segments[0].data, still.metadata.segments[0].data);
  // A PNG takes the EXIF data as its eXIf chunk, and the profile.
  const uvd::Still png = uvd::DecodePngStill(Encode(still, uvd::Format::kPng), "out.png");
  EXPECT_EQ(png.metadata.exif, f.exif);
  EXPECT_EQ(png.metadata.icc_profile, f.icc_profile);

  // Both ways of storing four components are tried: plain CMYK, and YCCK, which libjpeg converts
  // from the same CMYK input.
  for (int space : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(space);
    const std::vector<uint8_t> cmyk = Bytes(EncodeJpegFixture(Jpeg(16, 16, 4, space)));
    EXPECT_NE(
        ErrorOf([&] { uvd::DecodeJpegStill(cmyk, "cmyk.jpg"); }).find("CMYK is not supported"),
        std::string::npos);
  }
}

TEST(StillIo, GreyJpegIsReadAsGreyAndWrittenGrey) {
  const JpegFixture f = Jpeg(33, 17, 1, JCS_GRAYSCALE);
  const uvd::Still still = uvd::DecodeJpegStill(Bytes(EncodeJpegFixture(f)), "grey.jpg");
  EXPECT_TRUE(still.grey);
  const std::vector<uint8_t> written = Encode(still, uvd::Format::kJpeg);
  // The frame header's component count (SOF0: FF C0, length, precision,
  // height, width, components).
  const std::string text(written.begin(), written.end());
  const size_t sof = text.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // Marker (2), length (2), precision (1), height (2) and width (2) come to 9 bytes before the
  // component count.
  EXPECT_EQ(written[sof + 9], 1);
  EXPECT_TRUE(uvd::DecodeJpegStill(written, "out.jpg").grey);
}

struct ProgressiveCase {
  const char* name;
  uint32_t width, height;
  int components, colour_space, h_sampling, v_sampling;
};

TEST(StillIo, ProgressiveJpegDecodesWithinMemorySizedFromItsHeader) {
  // Each needs a few MiB of coefficients, more than the 1 MiB of working
  // memory on top, so decoding succeeds only when the coefficient buffers
  // are sized right for every sampling.
  const ProgressiveCase cases[] = {
      {"4:4:4", 900, 600, 3, JCS_YCbCr, 1, 1},
      {"4:2:0 odd size", 1201, 799, 3, JCS_YCbCr, 2, 2},
      {"4:2:2", 1003, 700, 3, JCS_YCbCr, 2, 1},
      {"grey", 1517, 900, 1, JCS_GRAYSCALE, 1, 1},
  };
  constexpr size_t kLittleWorkingMemory = size_t{1} << 20;
  for (const ProgressiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFixture f = Jpeg(c.width, c.height, c.components, c.colour_space);
    f.h_sampling = c.h_sampling;
    f.v_sampling = c.v_sampling;
    f.progressive = true;
    const std::vector<uint8_t> data = Bytes(EncodeJpegFixture(f));
    // A refusal for lack of memory would throw and fail the test. The checks after it cover only
    // the dimensions, not the pixels.
    const uvd::Still still = uvd::DecodeJpegStill(data, "p.jpg", kLittleWorkingMemory);
    EXPECT_EQ(still.image.width, c.width);
    EXPECT_EQ(still.image.height, c.height);
  }
}

// Rewrites the size in a JPEG's frame header (SOF0 or SOF2).
std::vector<uint8_t> WithSize(std::vector<uint8_t> data, uint16_t width, uint16_t height) {
  // Starts after SOI and scans raw bytes instead of walking segments, so the first matching pair
  // is taken as the frame header. The bound keeps the writes up to i + 8 inside the data.
  for (size_t i = 2; i + 9 < data.size(); ++i) {
    if (data[i] == 0xff && (data[i + 1] == 0xc0 || data[i + 1] == 0xc2)) {
      // The frame header stores height before width, both big-endian: 30000 is 0x7530, written as
      // 75 30.
      data[i + 5] = static_cast<uint8_t>(height >> 8);
      data[i + 6] = static_cast<uint8_t>(height);
      data[i + 7] = static_cast<uint8_t>(width >> 8);
      data[i + 8] = static_cast<uint8_t>(width);
      return data;
    }
  }
  // Records a failure but still returns the data unchanged, so the calling test runs on and is
  // reported as failed.
  ADD_FAILURE() << "no frame header";
  return data;
}

TEST(StillIo, JpegHeaderClaimingMoreThanItsDataCanHoldIsRefused) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    JpegFixture f = Jpeg(64, 64, 3, JCS_YCbCr);
    f.progressive = progressive;
    // Only the header changes: the scan data still describes 64x64 pixels while the header claims
    // 900 million. Running both modes covers the SOF0 and the SOF2 header.
    const std::vector<uint8_t> hostile = WithSize(Bytes(EncodeJpegFixture(f)), 30000, 30000);
    EXPECT_NE(ErrorOf([&] {
                uvd::DecodeJpegStill(hostile, "h.jpg");
              }).find("30000x30000 is larger than the file's data can hold"),
              std::string::npos);
  }
}

TEST(StillIo, JpegOfMoreScansThanAnyEncoderWritesIsRefused) {
  const struct {
    int refinements;  // 1 + 3 * 63 * (1 + refinements) scans
    bool refused;
  } cases[] = {{1, false}, {2, true}};
  // The two cases fall on either side of the limit in the message: one refinement gives 1 + 189 *
  // 2 = 379 scans, two give 1 + 189 * 3 = 568. The script alone makes the file progressive, so
  // that flag is not set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refinements);
    JpegFixture f = Jpeg(48, 32, 3, JCS_YCbCr);
    f.refinements = c.refinements;
    const std::vector<uint8_t> data = Bytes(EncodeJpegFixture(f));
    const std::string error = ErrorOf([&] { uvd::DecodeJpegStill(data, "scans.jpg"); });
    if (c.refused) {
      EXPECT_NE(error.find("more than 500 scans"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(FormatFromBytes, TellsPngJpegAndY4mBySignature) {
  // Each signature is paired with a prefix of it that must not match, so detection needs the whole
  // signature. The bytes after it are ignored, and empty input gives kNone.
  const struct {
    std::string bytes;
    uvd::Format format;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", uvd::Format::kPng},
      {"\xff\xd8\xff\xe0", uvd::Format::kJpeg},
      {"YUV4MPEG2 W2 H2", uvd::Format::kY4m},
      {"\x89PNG", uvd::Format::kNone},  // too short
      {"\xff\xd8", uvd::Format::kNone},
      {"YUV4MPEG", uvd::Format::kNone},
      {"GIF89a", uvd::Format::kNone},
      {"", uvd::Format::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(
        uvd::FormatFromBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
        c.format);
  }
}

}  // namespace
