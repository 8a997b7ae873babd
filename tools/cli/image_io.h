// PNG (libpng) and JPEG (libjpeg) stills to and from 8-bit RGB.
#ifndef UVD_CLI_IMAGE_IO_H_
#define UVD_CLI_IMAGE_IO_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "yuv_convert.h"

namespace uvd {

// Decode a whole PNG or JPEG file held in memory. Palette, grey and 16-bit
// PNGs become 8-bit RGB and alpha is dropped; grey JPEGs become RGB.
// Throws CliError naming `name` when the data is not a valid image of its
// kind, is cut short, or declares a size beyond UV_FRAME_MAX_DIMENSION or
// beyond what its data can hold.
RgbImage DecodePng(const std::vector<uint8_t>& data, const std::string& name);
RgbImage DecodeJpeg(const std::vector<uint8_t>& data, const std::string& name);

// Write an image to a stream; throw CliError naming `name` on failure.
void WritePng(FILE* file, const std::string& name, const RgbImage& image);
void WriteJpeg(FILE* file, const std::string& name, const RgbImage& image, int quality);

// Reads a PNG or JPEG file (or standard input for "-").
RgbImage ReadPngFile(const std::string& path);
RgbImage ReadJpegFile(const std::string& path);

}  // namespace uvd

#endif  // UVD_CLI_IMAGE_IO_H_
