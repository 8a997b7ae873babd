// SPDX-License-Identifier: BSD-3-Clause
#include "still_fixtures.h"

// clang-format off
#include <png.h>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <stdexcept>

namespace uvd_test {
namespace {

// Builds small PNG and JPEG files in memory from plain structs of pixels and metadata, and makes
// the synthetic ICC profiles and pixel patterns that fill those structs. Each encoder follows its
// library's order: create, describe the image, write metadata, write rows, finish, destroy. PNG
// bytes are appended to a std::string by a callback, while JPEG bytes land in a buffer the library
// allocates, which is copied out and freed. A library error becomes a std::runtime_error. The
// pixel vectors are read without a size check, so they must hold height times the row size.
void PngFail(png_structp, png_const_charp message) { throw std::runtime_error(message); }

// The io pointer is the std::string given to png_set_write_fn. libpng hands over the file in many
// pieces, and appending keeps them in order.
void PngAppend(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// libjpeg requires that error_exit does not return to it, and the throw ensures that. The
// exception copies the text, so the stack buffer may go away.
void JpegFail(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  throw std::runtime_error(message);
}

// ICC fields are big-endian whatever the host order: 1024 is stored as 00 00 04 00.
void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// libpng and libjpeg report errors through the callbacks above, which
// throw: acceptable in a test writer whose failure ends the test.
std::string EncodePngFixture(const PngFixture& f) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngAppend, nullptr);
  png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // An incomplete triple at the end is dropped, and writing the bound as i + 2 avoids unsigned
  // underflow on an empty palette. Nine bytes give three entries.
  for (size_t i = 0; i + 2 < f.palette.size(); i += 3) {
    palette.push_back({f.palette[i], f.palette[i + 1], f.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!f.transparency.empty()) {
    png_set_tRNS(png, info, f.transparency.data(), static_cast<int>(f.transparency.size()),
                 nullptr);
  }
  if (!f.icc_profile.empty()) {
    png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, f.icc_profile.data(),
                 static_cast<png_uint_32>(f.icc_profile.size()));
  }
  std::vector<png_text> texts;
  for (const PngFixture::Text& t : f.texts) {
    // Zeroing leaves the language fields null, which libpng takes as empty for iTXt. The key and
    // text pointers borrow from the fixture until png_set_text copies them.
    png_text text{};
    text.compression = t.compression;
    text.key = const_cast<char*>(t.key.c_str());
    text.text = const_cast<char*>(t.text.c_str());
    text.text_length = t.text.size();
    texts.push_back(text);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  // The palette, transparency, profile and texts must all be set by now, because this call writes
  // the chunks that precede the image data.
  png_write_info(png, info);
  // libpng derives the row size from colour type and depth: 13 pixels of 16-bit RGBA take 104
  // bytes.
  const size_t row_bytes = png_get_rowbytes(png, info);
  for (uint32_t y = 0; y < f.height; ++y) {
    png_write_row(png, const_cast<uint8_t*>(f.pixels.data()) + y * row_bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string EncodeJpegFixture(const JpegFixture& f) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  // The error manager has to be in place before jpeg_create_compress, which can itself report an
  // error.
  cinfo.err = jpeg_std_error(&errors);
  errors.error_exit = JpegFail;
  jpeg_create_compress(&cinfo);
  // A null buffer of size 0 makes libjpeg allocate the output and grow it as needed; the caller
  // then owns it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = f.width;
  cinfo.image_height = f.height;
  cinfo.input_components = f.components;
  cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // This overrides the stored colour space that jpeg_set_defaults chose. It also resets the
  // sampling factors, so the fixture's own factors must be assigned after it.
  jpeg_set_colorspace(&cinfo, static_cast<J_COLOR_SPACE>(f.colour_space));
  cinfo.comp_info[0].h_samp_factor = f.h_sampling;
  cinfo.comp_info[0].v_samp_factor = f.v_sampling;
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (f.progressive) jpeg_simple_progression(&cinfo);
  std::vector<jpeg_scan_info> script;
  if (f.refinements > 0) {
    // The zeroed fields describe a full-precision DC scan (Ss, Se, Ah and Al all 0). It
    // interleaves the components and comes first, since a component's AC scans must follow its DC
    // scan.
    jpeg_scan_info dc{};
    dc.comps_in_scan = f.components;
    for (int c = 0; c < f.components; ++c) dc.component_index[c] = c;
    script.push_back(dc);
    for (int c = 0; c < f.components; ++c) {
      for (int k = 1; k < 64; ++k) {
        for (int bit = f.refinements; bit >= 0; --bit) {
          jpeg_scan_info scan{};
          scan.comps_in_scan = 1;
          scan.component_index[0] = c;
          scan.Ss = scan.Se = k;
          // Ah is the Al of the previous scan of the same coefficient, or 0 for the first. With
          // refinements = 2 the (Ah, Al) pairs are (0, 2), (2, 1), (1, 0).
          scan.Ah = bit == f.refinements ? 0 : bit + 1;
          scan.Al = bit;
          script.push_back(scan);
        }
      }
    }
    // libjpeg keeps this pointer, so the script is declared outside the block to live until
    // compression finishes.
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  // Without the JFIF header the EXIF segment directly follows SOI. Markers written by hand must
  // come after jpeg_start_compress and before the first scanline.
  if (!f.exif.empty()) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (!f.exif.empty()) {
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), f.exif.begin(), f.exif.end());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!f.icc_profile.empty()) {
    jpeg_write_icc_profile(&cinfo, f.icc_profile.data(),
                           static_cast<unsigned>(f.icc_profile.size()));
  }
  if (!f.comment.empty()) {
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(f.comment.data()),
                      static_cast<unsigned>(f.comment.size()));
  }
  const size_t row_bytes = static_cast<size_t>(f.width) * f.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(f.pixels.data()) + cinfo.next_scanline * row_bytes;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // The buffer pointer and size are final only after this call. Destroying the compressor does not
  // free the buffer.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::vector<uint8_t> IccProfile(size_t size, const char* colour_space, uint8_t seed) {
  std::vector<uint8_t> p(size);
  // Bytes before 132 stay zero unless set below. The product wraps modulo 256: with seed 9, byte
  // 132 is 933 mod 256 = 165.
  for (size_t i = 132; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
  PutBig32(&p[0], static_cast<uint32_t>(size));
  PutBig32(&p[8], 0x02100000);  // version 2.1
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], colour_space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  PutBig32(&p[68], 0x0000f6d6);  // the D50 illuminant
  PutBig32(&p[72], 0x00010000);
  PutBig32(&p[76], 0x0000d32d);
  p[100] = seed;  // in the profile ID's place, to tell profiles apart
  return p;       // tag count (bytes 128..131) 0
}

std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, int channels, uint32_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Only the low byte is kept, so values wrap: seed 3, x 1, y 2, c 1 gives 4 + 8 + 111 + 60
        // = 183. For c above 5 the factor 5 - c is negative, but the unsigned arithmetic still
        // gives a defined low byte.
        const uint32_t v = (x * (3 + c) + y * (5 - c) + seed * 37 + c * 60 + (x / 8 + y / 8) * 9);
        bytes[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return bytes;
}

}  // namespace uvd_test
