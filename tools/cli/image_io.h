// SPDX-License-Identifier: BSD-3-Clause
// PNG (libpng) and JPEG (libjpeg) stills to and from 8-bit RGB, with what
// they carry besides their colours: alpha, greyness and metadata.
#ifndef UVD_CLI_IMAGE_IO_H_
#define UVD_CLI_IMAGE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "yuv_convert.h"

namespace uvd {

// A PNG text chunk (tEXt, zTXt or iTXt) as libpng hands it out.
struct PngText {
  int compression = 0;  // libpng's PNG_TEXT_COMPRESSION_* or PNG_ITXT_COMPRESSION_*
  std::string key, text, language, translated_key;
};

// A JPEG marker segment: its code (0xE1 for APP1, 0xFE for COM) and payload.
struct JpegSegment {
  int marker = 0;
  std::vector<uint8_t> data;
};

// Metadata a still carries, written back to an output of either kind
// where that kind can hold it.
struct StillMetadata {
  std::vector<uint8_t> icc_profile;   // PNG iCCP or JPEG APP2 ICC_PROFILE; empty: none
  std::string icc_name;               // the iCCP profile name (PNG only)
  std::vector<uint8_t> exif;          // EXIF (TIFF) data: JPEG APP1 "Exif" or PNG eXIf
  std::vector<PngText> texts;         // PNG text chunks
  std::vector<JpegSegment> segments;  // other JPEG APP1 (XMP) and COM, in file order
  bool jfif = false;                  // a JPEG with a JFIF header, and its density:
  uint8_t density_unit = 0;
  uint16_t x_density = 1, y_density = 1;
};

// A decoded still: RGB (8 bits, or 16 for a 16-bit PNG decoded as such),
// its alpha and what else it carries.
struct Still {
  RgbImage image;
  std::vector<uint8_t> alpha;  // a sample of the image's depth per pixel, rows packed; empty
                               // when opaque
  bool grey = false;           // the file holds grey (with or without alpha)
  bool sixteen_bit = false;    // the file holds 16 bits per sample
  // A YCbCr JPEG's sampling factors, horizontal then vertical, of Y, Cb and
  // Cr (2, 2, 1, 1, 1, 1 for 4:2:0); empty for anything else.
  std::vector<uint8_t> jpeg_sampling;
  StillMetadata metadata;
};

// Memory libjpeg may take beyond a picture's own coefficient buffers (its
// row buffers and tables).
constexpr size_t kJpegWorkingMemory = size_t{64} << 20;

// Decode a whole PNG or JPEG file held in memory. Palette and grey PNGs
// become RGB (Still::grey tells), 16-bit PNGs 16-bit RGB with
// `keep_16_bits` and 8 bits per channel without, alpha and transparency
// become Still::alpha; grey JPEGs become RGB.
// Throws CliError naming `name` when the data is not a valid image of its
// kind, is cut short, is CMYK, or declares a size beyond
// UV_FRAME_MAX_DIMENSION or beyond what its data can hold.
Still DecodePngStill(const std::vector<uint8_t>& data, const std::string& name,
                     bool keep_16_bits = false);
// `working_memory`: libjpeg's allowance on top of the coefficient buffers a
// multi-scan (progressive) file needs, which are sized from its header.
Still DecodeJpegStill(const std::vector<uint8_t>& data, const std::string& name,
                      size_t working_memory = kJpegWorkingMemory);
// The same, keeping the RGB only.
RgbImage DecodePng(const std::vector<uint8_t>& data, const std::string& name);
RgbImage DecodeJpeg(const std::vector<uint8_t>& data, const std::string& name);

// Write a still to a stream: grey when still.grey (its grey taken from the
// image's green), with its alpha (PNG) and the metadata the format holds,
// a PNG at the image's depth (8 or 16 bits) and a JPEG of an 8-bit image; a
// colour JPEG with still.jpeg_sampling's factors when it has them, else
// 4:2:0.
// Throw CliError naming `name` on failure.
void WritePngStill(FILE* file, const std::string& name, const Still& still);
void WriteJpegStill(FILE* file, const std::string& name, const Still& still, int quality);
// An opaque colour image without metadata.
void WritePng(FILE* file, const std::string& name, const RgbImage& image);
void WriteJpeg(FILE* file, const std::string& name, const RgbImage& image, int quality);

// Reads a whole file (or standard input for "-"); `name` is set to what
// messages call it. Throws CliError.
std::vector<uint8_t> ReadWholeFile(const std::string& path, std::string* name);

// Reads a PNG or JPEG file (or standard input for "-").
RgbImage ReadPngFile(const std::string& path);
RgbImage ReadJpegFile(const std::string& path);

}  // namespace uvd

#endif  // UVD_CLI_IMAGE_IO_H_
