// SPDX-License-Identifier: BSD-3-Clause
#include "image_io.h"

// clang-format off
#include <png.h>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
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

// Huffman coding spends at least one bit on each 8x8 block's DC value, so a
// Huffman-coded JPEG holds at most this many blocks per byte of its data.
constexpr uint64_t kMaxHuffmanBlocksPerByte = 8;
// Coefficient memory allowed to an arithmetic-coded JPEG, which can spend
// less than a bit per block and so cannot be bounded by its data.
constexpr uint64_t kArithmeticCoefficientLimit = uint64_t{512} << 20;
// More scans than any encoder writes; each scan walks every coefficient, so
// a file of endless tiny scans would otherwise take unbounded time.
constexpr int kMaxJpegScans = 500;
// Components of a colour (YCbCr) JPEG.
constexpr int kJpegColourComponents = 3;
// Where a PNG's IHDR chunk puts its type and its width and height (after the
// 8-byte signature and the chunk's 4-byte length).
constexpr size_t kPngIhdrTypeOffset = 12;
constexpr size_t kPngIhdrWidthOffset = 16;
constexpr size_t kPngIhdrEnd = 24;

// Payload a JPEG marker segment can hold (its 16-bit length counts itself).
constexpr size_t kMaxSegmentBytes = 65533;

// The prefix of an EXIF APP1 segment's payload, before its TIFF data.
constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// Whether EXIF data starts with a TIFF header (big- or little-endian), as
// libpng requires of an eXIf chunk.
bool IsTiff(const std::vector<uint8_t>& exif) {
  static constexpr uint8_t kBig[4] = {'M', 'M', 0, 42}, kLittle[4] = {'I', 'I', 42, 0};
  return exif.size() >= 8 &&
         (std::memcmp(exif.data(), kBig, 4) == 0 || std::memcmp(exif.data(), kLittle, 4) == 0);
}

// ---- PNG --------------------------------------------------------------

struct PngContext {
  const std::vector<uint8_t>* data;
  size_t offset;
  char message[256];
  std::vector<uint8_t> pixels;  // decoded or to-be-encoded rows, several channels
  std::vector<png_text> texts;  // for writing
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

std::string TextOf(const char* text, size_t length) {
  return text == nullptr ? std::string() : std::string(text, length);
}

// The iCCP profile, the eXIf data and every text chunk libpng has read so
// far.
void CopyPngMetadata(png_structp png, png_infop info, StillMetadata* metadata) {
  png_uint_32 exif_length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_length, &exif) != 0 && exif != nullptr) {
    metadata->exif.assign(exif, exif + exif_length);
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr) {
    metadata->icc_name = name ? name : "";
    metadata->icc_profile.assign(profile, profile + length);
  }
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  metadata->texts.clear();
  for (int i = 0; i < count; ++i) {
    PngText text;
    text.compression = texts[i].compression;
    text.key = texts[i].key ? texts[i].key : "";
    const bool itxt = texts[i].compression == PNG_ITXT_COMPRESSION_NONE ||
                      texts[i].compression == PNG_ITXT_COMPRESSION_zTXt;
    text.text = TextOf(texts[i].text, itxt ? texts[i].itxt_length : texts[i].text_length);
    text.language = texts[i].lang ? texts[i].lang : "";
    text.translated_key = texts[i].lang_key ? texts[i].lang_key : "";
    metadata->texts.push_back(std::move(text));
  }
}

// Bytes of one sample of the still's image.
size_t SampleBytesOf(const Still& still) { return SampleBytes(still.image.bits); }

// Copies one sample of `bytes` bytes.
void CopySample(const uint8_t* from, uint8_t* to, size_t bytes) {
  for (size_t b = 0; b < bytes; ++b) to[b] = from[b];
}

// Splits rows of `channels` samples per pixel (grey or RGB, then alpha when
// there is one) into the still's RGB and alpha.
void SplitChannels(const uint8_t* pixels, size_t count, int channels, Still* still,
                   size_t first_pixel) {
  const bool alpha = channels == 2 || channels == 4;
  const bool grey = channels <= 2;
  const size_t s = SampleBytesOf(*still);
  uint8_t* rgb = still->image.rgb.data() + first_pixel * 3 * s;
  uint8_t* a = alpha ? still->alpha.data() + first_pixel * s : nullptr;
  for (size_t i = 0; i < count; ++i, pixels += channels * s) {
    CopySample(pixels, rgb + 3 * i * s, s);
    CopySample(pixels + (grey ? 0 : s), rgb + (3 * i + 1) * s, s);
    CopySample(pixels + (grey ? 0 : 2 * s), rgb + (3 * i + 2) * s, s);
    if (alpha) CopySample(pixels + (channels - 1) * s, a + i * s, s);
  }
}

// Decodes into *still; on a libpng error returns false with ctx->message
// set. Only trivially destructible locals live in this frame, so the
// longjmp out of libpng skips no destructor.
bool DecodePngInto(PngContext* ctx, bool keep_16_bits, Still* still) {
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
  const int colour_type = png_get_color_type(png, info);
  still->grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
  still->sixteen_bit = png_get_bit_depth(png, info) == 16;
  const bool alpha =
      (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Palettes and low depths expand to 8 bits, transparency to an alpha
  // channel; grey stays one channel here and is widened while splitting.
  png_set_expand(png);
  if (keep_16_bits && still->sixteen_bit) {
    still->image.bits = kMaxSampleBits;
    png_set_swap(png);  // little-endian words, as the frames hold them
  } else {
    png_set_strip_16(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t sample_bytes = SampleBytesOf(*still);
  const size_t row_bytes = static_cast<size_t>(width) * channels * sample_bytes;
  if (channels != (still->grey ? 1 : 3) + (alpha ? 1 : 0) ||
      png_get_rowbytes(png, info) != row_bytes) {
    png_error(png, "unexpected row layout");
  }

  still->image.width = width;
  still->image.height = height;
  if (passes == 1) {
    // Rows are allocated as they decode, so a file cut short fails before
    // its declared size is ever allocated.
    ctx->pixels.resize(row_bytes);
    for (png_uint_32 row = 0; row < height; ++row) {
      png_read_row(png, ctx->pixels.data(), nullptr);
      still->image.rgb.resize((static_cast<size_t>(row) + 1) * width * 3 * sample_bytes);
      if (alpha) still->alpha.resize((static_cast<size_t>(row) + 1) * width * sample_bytes);
      SplitChannels(ctx->pixels.data(), width, channels, still, static_cast<size_t>(row) * width);
    }
  } else {
    ctx->pixels.resize(row_bytes * height);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 row = 0; row < height; ++row) {
        png_read_row(png, ctx->pixels.data() + row * row_bytes, nullptr);
      }
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    still->image.rgb.resize(pixels * 3 * sample_bytes);
    if (alpha) still->alpha.resize(pixels * sample_bytes);
    SplitChannels(ctx->pixels.data(), pixels, channels, still, 0);
  }
  png_read_end(png, info);  // text chunks after the pixels land in info too
  CopyPngMetadata(png, info, &still->metadata);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Points ctx->texts at the still's text chunks (libpng copies them).
void PrepareTexts(const StillMetadata& metadata, PngContext* ctx) {
  ctx->texts.clear();
  for (const PngText& t : metadata.texts) {
    png_text text{};
    text.compression = t.compression;
    // libpng takes non-const strings but only reads them.
    text.key = const_cast<char*>(t.key.c_str());
    text.text = const_cast<char*>(t.text.c_str());
    text.text_length = t.text.size();
    text.lang = const_cast<char*>(t.language.c_str());
    text.lang_key = const_cast<char*>(t.translated_key.c_str());
    ctx->texts.push_back(text);
  }
}

// Interleaves one row of the still (grey from green, then alpha) into
// `channels` samples per pixel.
void JoinChannels(const Still& still, uint32_t row, int channels, uint8_t* out) {
  const uint32_t width = still.image.width;
  const size_t s = SampleBytesOf(still);
  const uint8_t* rgb = still.image.rgb.data() + static_cast<size_t>(row) * width * 3 * s;
  const uint8_t* a = still.alpha.empty() ? nullptr : still.alpha.data() + size_t{row} * width * s;
  const int colours = channels - (a ? 1 : 0);
  for (uint32_t x = 0; x < width; ++x, out += channels * s, rgb += 3 * s) {
    if (colours == 1) {
      CopySample(rgb + s, out, s);
    } else {
      CopySample(rgb, out, 3 * s);
    }
    if (a) CopySample(a + x * s, out + colours * s, s);
  }
}

bool EncodePng(FILE* file, const Still* still, PngContext* ctx) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(ctx->message, sizeof ctx->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // A profile libpng finds unfit for the picture is left out, not fatal.
  png_set_benign_errors(png, 1);
  png_set_write_fn(png, file, PngWrite, PngFlush);
  const bool alpha = !still->alpha.empty();
  const int colour_type =
      (still->grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB) | (alpha ? PNG_COLOR_MASK_ALPHA : 0);
  const int channels = (still->grey ? 1 : 3) + (alpha ? 1 : 0);
  const RgbImage& image = still->image;
  png_set_IHDR(png, info, image.width, image.height, static_cast<int>(image.bits), colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const StillMetadata& metadata = still->metadata;
  if (!metadata.icc_profile.empty()) {
    png_set_iCCP(png, info, metadata.icc_name.empty() ? "ICC profile" : metadata.icc_name.c_str(),
                 PNG_COMPRESSION_TYPE_BASE, metadata.icc_profile.data(),
                 static_cast<png_uint_32>(metadata.icc_profile.size()));
  }
  if (IsTiff(metadata.exif)) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                   const_cast<uint8_t*>(metadata.exif.data()));  // copied, not written to
  }
  if (!ctx->texts.empty()) {
    png_set_text(png, info, ctx->texts.data(), static_cast<int>(ctx->texts.size()));
  }
  png_write_info(png, info);
  if (image.bits > kByteBits) png_set_swap(png);  // the words are little-endian
  ctx->pixels.resize(static_cast<size_t>(image.width) * channels * SampleBytesOf(*still));
  for (uint32_t row = 0; row < image.height; ++row) {
    JoinChannels(*still, row, channels, ctx->pixels.data());
    png_write_row(png, ctx->pixels.data());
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
  bool not_corrupt;  // the message is the whole reason (unsupported, too large)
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

void JpegScanLimit(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > kMaxJpegScans) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "corrupt JPEG: more than %d scans",
                  kMaxJpegScans);
    errors->not_corrupt = true;
    std::longjmp(errors->jump, 1);
  }
}

// Bytes of the whole-image coefficient buffers libjpeg keeps for a file of
// several scans: one 8x8 block of 16-bit coefficients per block of each
// component, rows and columns rounded up to the component's sampling
// factors (as its coefficient controller allocates them). Valid after
// jpeg_read_header.
uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
  uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const uint64_t h = static_cast<uint64_t>(comp.h_samp_factor);
    const uint64_t v = static_cast<uint64_t>(comp.v_samp_factor);
    blocks += (comp.width_in_blocks + h - 1) / h * h * ((comp.height_in_blocks + v - 1) / v * v);
  }
  return blocks * sizeof(JBLOCK);
}

uint64_t BlockCount(const jpeg_decompress_struct& cinfo) {
  uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    blocks += static_cast<uint64_t>(cinfo.comp_info[c].width_in_blocks) *
              cinfo.comp_info[c].height_in_blocks;
  }
  return blocks;
}

// The EXIF data, other APP1 (XMP) and COM segments, the ICC profile and
// the JFIF density.
void CopyJpegMetadata(j_decompress_ptr cinfo, StillMetadata* metadata) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    const bool whole = m->data_length == m->original_length;
    const bool exif = m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExifPrefix &&
                      std::memcmp(m->data, kExifPrefix, sizeof kExifPrefix) == 0;
    if (whole && exif && metadata->exif.empty()) {
      metadata->exif.assign(m->data + sizeof kExifPrefix, m->data + m->data_length);
    } else if (whole && (m->marker == JPEG_APP0 + 1 || m->marker == JPEG_COM)) {
      metadata->segments.push_back(
          {static_cast<int>(m->marker), {m->data, m->data + m->data_length}});
    }
  }
  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  if (jpeg_read_icc_profile(cinfo, &icc, &icc_length)) {
    metadata->icc_profile.assign(icc, icc + icc_length);
    std::free(icc);
  }
  metadata->jfif = cinfo->saw_JFIF_marker;
  metadata->density_unit = cinfo->density_unit;
  metadata->x_density = cinfo->X_density;
  metadata->y_density = cinfo->Y_density;
}

bool Refuse(JpegErrors* errors, j_decompress_ptr cinfo, const std::string& message) {
  std::snprintf(errors->message, sizeof errors->message, "%s", message.c_str());
  errors->not_corrupt = true;
  jpeg_destroy_decompress(cinfo);
  return false;
}

bool DecodeJpegInto(const std::vector<uint8_t>* data, size_t working_memory, Still* still,
                    JpegErrors* errors) {
  jpeg_decompress_struct cinfo;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegScanLimit;
  cinfo.err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegErrorExit;
  errors->mgr.emit_message = JpegMessage;
  if (setjmp(errors->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data->data(), static_cast<unsigned long>(data->size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_save_markers(&cinfo, JPEG_COM, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  still->image.width = cinfo.image_width;
  still->image.height = cinfo.image_height;
  if (cinfo.image_width > UV_FRAME_MAX_DIMENSION || cinfo.image_height > UV_FRAME_MAX_DIMENSION) {
    return Refuse(errors, &cinfo,
                  "size " + std::to_string(cinfo.image_width) + "x" +
                      std::to_string(cinfo.image_height) + " is larger than " +
                      std::to_string(UV_FRAME_MAX_DIMENSION));
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    return Refuse(errors, &cinfo,
                  "CMYK is not supported (a CMYK or YCCK JPEG); convert it to RGB first");
  }
  if (!cinfo.arith_code && BlockCount(cinfo) > kMaxHuffmanBlocksPerByte * data->size()) {
    return Refuse(errors, &cinfo,
                  "corrupt JPEG: declared size " + std::to_string(cinfo.image_width) + "x" +
                      std::to_string(cinfo.image_height) +
                      " is larger than the file's data can hold");
  }
  // A file of one scan decodes a row of blocks at a time; one of several
  // scans (progressive) holds every coefficient, which its header sizes.
  const uint64_t coefficients = jpeg_has_multiple_scans(&cinfo) ? CoefficientBytes(cinfo) : 0;
  if (cinfo.arith_code && coefficients > kArithmeticCoefficientLimit) {
    return Refuse(errors, &cinfo,
                  "decoding needs more than " + std::to_string(kArithmeticCoefficientLimit >> 20) +
                      " MiB (an arithmetic-coded progressive JPEG of " +
                      std::to_string(cinfo.image_width) + "x" + std::to_string(cinfo.image_height) +
                      ")");
  }
  const uint64_t allowed = coefficients + working_memory;
  cinfo.mem->max_memory_to_use = static_cast<long>(
      std::min<uint64_t>(allowed, static_cast<uint64_t>(std::numeric_limits<long>::max())));
  CopyJpegMetadata(&cinfo, &still->metadata);
  still->grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == kJpegColourComponents) {
    for (int c = 0; c < kJpegColourComponents; ++c) {
      still->jpeg_sampling.push_back(static_cast<uint8_t>(cinfo.comp_info[c].h_samp_factor));
      still->jpeg_sampling.push_back(static_cast<uint8_t>(cinfo.comp_info[c].v_samp_factor));
    }
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * 3;
  still->image.width = cinfo.output_width;
  still->image.height = cinfo.output_height;
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t row = cinfo.output_scanline;
    still->image.rgb.resize((row + 1) * row_bytes);
    JSAMPROW rows[1] = {still->image.rgb.data() + row * row_bytes};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Metadata segments after the start of the image: EXIF first (it belongs
// right after SOI when there is no JFIF header), other APP1, the ICC
// profile, then comments.
void WriteJpegMetadata(j_compress_ptr cinfo, const StillMetadata& metadata,
                       std::vector<uint8_t>* scratch) {
  if (!metadata.exif.empty() && metadata.exif.size() + sizeof kExifPrefix <= kMaxSegmentBytes) {
    scratch->assign(kExifPrefix, kExifPrefix + sizeof kExifPrefix);
    scratch->insert(scratch->end(), metadata.exif.begin(), metadata.exif.end());
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, scratch->data(),
                      static_cast<unsigned>(scratch->size()));
  }
  for (const JpegSegment& s : metadata.segments) {
    if (s.marker != JPEG_COM) {
      jpeg_write_marker(cinfo, s.marker, s.data.data(), static_cast<unsigned>(s.data.size()));
    }
  }
  if (!metadata.icc_profile.empty()) {
    jpeg_write_icc_profile(cinfo, metadata.icc_profile.data(),
                           static_cast<unsigned>(metadata.icc_profile.size()));
  }
  for (const JpegSegment& s : metadata.segments) {
    if (s.marker == JPEG_COM) {
      jpeg_write_marker(cinfo, s.marker, s.data.data(), static_cast<unsigned>(s.data.size()));
    }
  }
}

bool EncodeJpeg(FILE* file, const Still* still, int quality, JpegErrors* errors,
                std::vector<uint8_t>* scratch) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegErrorExit;
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  const RgbImage& image = still->image;
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = still->grey ? 1 : 3;
  cinfo.in_color_space = still->grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (!still->grey && still->jpeg_sampling.size() == 2 * kJpegColourComponents) {
    for (int c = 0; c < kJpegColourComponents; ++c) {
      cinfo.comp_info[c].h_samp_factor = still->jpeg_sampling[2 * c];
      cinfo.comp_info[c].v_samp_factor = still->jpeg_sampling[2 * c + 1];
    }
  }
  const StillMetadata& metadata = still->metadata;
  if (metadata.jfif) {
    cinfo.density_unit = metadata.density_unit;
    cinfo.X_density = metadata.x_density;
    cinfo.Y_density = metadata.y_density;
  } else if (!metadata.exif.empty()) {
    cinfo.write_JFIF_header = FALSE;  // an EXIF file without JFIF stays so
  }
  jpeg_start_compress(&cinfo, TRUE);
  WriteJpegMetadata(&cinfo, metadata, scratch);
  const size_t row_bytes = static_cast<size_t>(image.width) * 3;
  scratch->resize(image.width);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but does not write them.
    uint8_t* rgb = const_cast<uint8_t*>(image.rgb.data()) + cinfo.next_scanline * row_bytes;
    if (still->grey) {
      for (uint32_t x = 0; x < image.width; ++x) (*scratch)[x] = rgb[3 * x + 1];
      rgb = scratch->data();
    }
    JSAMPROW rows[1] = {rgb};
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

Still OpaqueStill(const RgbImage& image) {
  Still still;
  still.image = image;
  return still;
}

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// A PNG whose header declares a size beyond the library's is refused in the
// JPEG reader's words (libpng would only call its header invalid).
void RefuseOversizedPng(const std::vector<uint8_t>& data, const std::string& name) {
  if (data.size() < kPngIhdrEnd || std::memcmp(&data[kPngIhdrTypeOffset], "IHDR", 4) != 0) return;
  const uint32_t width = BigEndian32(&data[kPngIhdrWidthOffset]);
  const uint32_t height = BigEndian32(&data[kPngIhdrWidthOffset + 4]);
  if (width > UV_FRAME_MAX_DIMENSION || height > UV_FRAME_MAX_DIMENSION) {
    FailFile(name, "size " + std::to_string(width) + "x" + std::to_string(height) +
                       " is larger than " + std::to_string(UV_FRAME_MAX_DIMENSION));
  }
}

}  // namespace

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

Still DecodePngStill(const std::vector<uint8_t>& data, const std::string& name, bool keep_16_bits) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < sizeof kSignature || std::memcmp(data.data(), kSignature, 8) != 0) {
    FailFile(name, "is not a PNG file (no PNG signature)");
  }
  RefuseOversizedPng(data, name);
  PngContext ctx{&data, 0, {0}, {}, {}};
  Still still;
  if (!DecodePngInto(&ctx, keep_16_bits, &still))
    FailFile(name, std::string("corrupt PNG: ") + ctx.message);
  return still;
}

Still DecodeJpegStill(const std::vector<uint8_t>& data, const std::string& name,
                      size_t working_memory) {
  if (data.size() < 3 || data[0] != 0xff || data[1] != 0xd8 || data[2] != 0xff) {
    FailFile(name, "is not a JPEG file (no JPEG start marker)");
  }
  JpegErrors errors{};
  Still still;
  if (!DecodeJpegInto(&data, working_memory, &still, &errors)) {
    if (errors.not_corrupt) FailFile(name, errors.message);
    if (errors.mgr.msg_code == JERR_NO_BACKING_STORE) {
      FailFile(name, "decoding needs more memory than its header accounts for (a JPEG of " +
                         std::to_string(still.image.width) + "x" +
                         std::to_string(still.image.height) + ")");
    }
    FailFile(name, std::string("corrupt JPEG: ") + errors.message);
  }
  return still;
}

RgbImage DecodePng(const std::vector<uint8_t>& data, const std::string& name) {
  return std::move(DecodePngStill(data, name).image);
}

RgbImage DecodeJpeg(const std::vector<uint8_t>& data, const std::string& name) {
  return std::move(DecodeJpegStill(data, name).image);
}

void WritePngStill(FILE* file, const std::string& name, const Still& still) {
  PngContext ctx{nullptr, 0, {0}, {}, {}};
  PrepareTexts(still.metadata, &ctx);
  if (!EncodePng(file, &still, &ctx))
    FailFile(name, std::string("cannot write PNG: ") + ctx.message);
}

void WriteJpegStill(FILE* file, const std::string& name, const Still& still, int quality) {
  JpegErrors errors{};
  std::vector<uint8_t> scratch;  // outside EncodeJpeg, whose frame libjpeg may longjmp out of
  if (!EncodeJpeg(file, &still, quality, &errors, &scratch)) {
    FailFile(name, std::string("cannot write JPEG: ") + errors.message);
  }
}

void WritePng(FILE* file, const std::string& name, const RgbImage& image) {
  WritePngStill(file, name, OpaqueStill(image));
}

void WriteJpeg(FILE* file, const std::string& name, const RgbImage& image, int quality) {
  WriteJpegStill(file, name, OpaqueStill(image), quality);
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
