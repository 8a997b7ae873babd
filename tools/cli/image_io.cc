#include "image_io.h"

// clang-format off
#include <png.h>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <limits>

#include "cli_error.h"
#include "io_util.h"
#include "uv_denoise_frame.h"

namespace uvd {
namespace {

// Deflate expands data at most about 1032 times, so a PNG whose pixel rows
// need more than this many times its file size cannot be valid.
constexpr uint64_t kMaxDeflateRatio = 1040;

// Memory libjpeg may take for itself (whole-image coefficient buffers of
// progressive files); beyond it decoding fails instead of allocating.
constexpr long kJpegMemoryLimit = 512L << 20;

std::vector<uint8_t> ReadWholeFile(const std::string& path, std::string* name) {
  InputFile in(path);
  *name = in.name();
  std::vector<uint8_t> data;
  const size_t limit = std::numeric_limits<size_t>::max() / 2;
  ReadGrowing(in.get(), limit, &data);
  if (std::ferror(in.get())) FailFile(*name, std::string("read error: ") + std::strerror(errno));
  if (data.empty()) FailFile(*name, "is empty");
  return data;
}

// ---- PNG --------------------------------------------------------------

struct PngContext {
  const std::vector<uint8_t>* data;
  size_t offset;
  char message[256];
};

void PngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->data->size() - ctx->offset < length) png_error(png, "file is cut short");
  std::memcpy(out, ctx->data->data() + ctx->offset, length);
  ctx->offset += length;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  if (std::fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length) {
    png_error(png, std::strerror(errno));
  }
}

void PngFlush(png_structp) {}

// Decodes into *image; on a libpng error returns false with ctx->message
// set. Only trivially destructible locals live in this frame, so the
// longjmp out of libpng skips no destructor.
bool DecodePngInto(PngContext* ctx, RgbImage* image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(ctx->message, sizeof ctx->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, ctx, PngRead);
  png_set_user_limits(png, UV_FRAME_MAX_DIMENSION, UV_FRAME_MAX_DIMENSION);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const uint64_t packed_rows = static_cast<uint64_t>(png_get_rowbytes(png, info) + 1) * height;
  if (packed_rows > kMaxDeflateRatio * ctx->data->size() + 65536) {
    png_error(png, "declared size is larger than the file's data can hold");
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row layout");

  image->width = width;
  image->height = height;
  if (passes == 1) {
    // Rows are allocated as they decode, so a file cut short fails before
    // its declared size is ever allocated.
    for (png_uint_32 row = 0; row < height; ++row) {
      image->rgb.resize((static_cast<size_t>(row) + 1) * row_bytes);
      png_read_row(png, image->rgb.data() + row * row_bytes, nullptr);
    }
  } else {
    image->rgb.resize(row_bytes * height);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 row = 0; row < height; ++row) {
        png_read_row(png, image->rgb.data() + row * row_bytes, nullptr);
      }
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool EncodePng(FILE* file, const RgbImage* image, char* message, size_t message_size) {
  PngContext ctx{nullptr, 0, {0}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(message, message_size, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::snprintf(message, message_size, "%s", ctx.message);
    return false;
  }
  png_set_write_fn(png, file, PngWrite, PngFlush);
  png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row_bytes = static_cast<size_t>(image->width) * 3;
  for (uint32_t row = 0; row < image->height; ++row) {
    png_write_row(png, image->rgb.data() + row * row_bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- JPEG -------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (premature end of data, corrupt segments) mean a damaged file:
// they end decoding like errors instead of yielding a patched-up image.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegErrorExit(cinfo);
}

bool DecodeJpegInto(const std::vector<uint8_t>* data, RgbImage* image, JpegErrors* errors) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegErrorExit;
  errors->mgr.emit_message = JpegMessage;
  if (setjmp(errors->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  jpeg_mem_src(&cinfo, data->data(), static_cast<unsigned long>(data->size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > UV_FRAME_MAX_DIMENSION || cinfo.image_height > UV_FRAME_MAX_DIMENSION) {
    std::snprintf(errors->message, sizeof errors->message, "size %ux%u is larger than %u",
                  cinfo.image_width, cinfo.image_height, UV_FRAME_MAX_DIMENSION);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  image->width = cinfo.image_width;
  image->height = cinfo.image_height;
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * 3;
  image->width = cinfo.output_width;
  image->height = cinfo.output_height;
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t row = cinfo.output_scanline;
    image->rgb.resize((row + 1) * row_bytes);
    JSAMPROW rows[1] = {image->rgb.data() + row * row_bytes};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool EncodeJpeg(FILE* file, const RgbImage* image, int quality, JpegErrors* errors) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegErrorExit;
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = image->width;
  cinfo.image_height = image->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row_bytes = static_cast<size_t>(image->width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but does not write them.
    JSAMPROW rows[1] = {const_cast<uint8_t*>(image->rgb.data()) + cinfo.next_scanline * row_bytes};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (std::ferror(file)) {
    std::snprintf(errors->message, sizeof errors->message, "%s", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

RgbImage DecodePng(const std::vector<uint8_t>& data, const std::string& name) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < sizeof kSignature || std::memcmp(data.data(), kSignature, 8) != 0) {
    FailFile(name, "is not a PNG file (no PNG signature)");
  }
  PngContext ctx{&data, 0, {0}};
  RgbImage image;
  if (!DecodePngInto(&ctx, &image)) FailFile(name, std::string("corrupt PNG: ") + ctx.message);
  return image;
}

RgbImage DecodeJpeg(const std::vector<uint8_t>& data, const std::string& name) {
  if (data.size() < 3 || data[0] != 0xff || data[1] != 0xd8 || data[2] != 0xff) {
    FailFile(name, "is not a JPEG file (no JPEG start marker)");
  }
  JpegErrors errors{};
  RgbImage image;
  if (!DecodeJpegInto(&data, &image, &errors)) {
    if (errors.mgr.msg_code == JERR_NO_BACKING_STORE) {
      FailFile(name, "decoding needs more than " + std::to_string(kJpegMemoryLimit >> 20) +
                         " MiB (a progressive JPEG of " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + ")");
    }
    FailFile(name, std::string("corrupt JPEG: ") + errors.message);
  }
  return image;
}

void WritePng(FILE* file, const std::string& name, const RgbImage& image) {
  char message[256] = {0};
  if (!EncodePng(file, &image, message, sizeof message)) {
    FailFile(name, std::string("cannot write PNG: ") + message);
  }
}

void WriteJpeg(FILE* file, const std::string& name, const RgbImage& image, int quality) {
  JpegErrors errors{};
  if (!EncodeJpeg(file, &image, quality, &errors)) {
    FailFile(name, std::string("cannot write JPEG: ") + errors.message);
  }
}

RgbImage ReadPngFile(const std::string& path) {
  std::string name;
  const std::vector<uint8_t> data = ReadWholeFile(path, &name);
  return DecodePng(data, name);
}

RgbImage ReadJpegFile(const std::string& path) {
  std::string name;
  const std::vector<uint8_t> data = ReadWholeFile(path, &name);
  return DecodeJpeg(data, name);
}

}  // namespace uvd
