// SPDX-License-Identifier: BSD-3-Clause
// PNG and JPEG files written straight through libpng and libjpeg, so the
// tool's readers meet what other programs write: alpha, grey, 16 bits,
// palettes, ICC profiles, text chunks, EXIF, CMYK, progressive scans.
#ifndef UVD_TESTS_CLI_STILL_FIXTURES_H_
#define UVD_TESTS_CLI_STILL_FIXTURES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace uvd_test {

struct PngFixture {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int colour_type = 0;                // PNG_COLOR_TYPE_*
  std::vector<uint8_t> pixels;        // rows packed as libpng takes them (16-bit big-endian)
  std::vector<uint8_t> palette;       // RGB triples, for palette images
  std::vector<uint8_t> transparency;  // tRNS alpha per palette entry
  std::vector<uint8_t> icc_profile;   // written as iCCP when not empty
  // (key, text, compression) with libpng's PNG_TEXT_COMPRESSION_* or
  // PNG_ITXT_COMPRESSION_* values.
  struct Text {
    std::string key, text;
    int compression;
  };
  std::vector<Text> texts;
};
std::string EncodePngFixture(const PngFixture& png);

struct JpegFixture {
  uint32_t width = 0, height = 0;
  int components = 3;    // 1 grey, 3 RGB in, 4 CMYK in
  int colour_space = 0;  // the stored colour space: J_COLOR_SPACE (JCS_YCbCr, JCS_YCCK...)
  int h_sampling = 2, v_sampling = 2;  // of the first component
  bool progressive = false;
  // When positive, a progressive scan script of one scan per AC
  // coefficient per component, each refined bit by bit this many times:
  // 1 + components * 63 * (1 + refinements) scans.
  int refinements = 0;
  std::vector<uint8_t> pixels;  // components bytes per pixel
  std::vector<uint8_t> exif;    // APP1 payload (after "Exif\0\0"), written when not empty
  std::vector<uint8_t> icc_profile;
  std::string comment;
};
std::string EncodeJpegFixture(const JpegFixture& jpeg);

// A structurally valid ICC profile header of `size` bytes (a multiple of
// 4, at least 132) for the colour space "RGB " or "GRAY", no tags, the
// remaining bytes a pattern of the seed.
std::vector<uint8_t> IccProfile(size_t size, const char* colour_space, uint8_t seed);

// Bytes of a smooth, coloured test pattern: `channels` per pixel.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, int channels, uint32_t seed);

}  // namespace uvd_test

#endif  // UVD_TESTS_CLI_STILL_FIXTURES_H_
