// SPDX-License-Identifier: BSD-3-Clause
#include "y4m.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "atomic_file.h"
#include "cli_error.h"
#include "io_util.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace uvd {
namespace {

// Turns a YUV4MPEG2 byte stream into frames and back, one frame at a time. The reader parses the
// header line first, and the sampling, depth and size found there fix how many bytes each later
// frame takes, so ReadHeader must succeed before ReadFrame is called. The header lives in two
// forms: decoded fields that drive sizes and conversion, and the raw tag list from which the
// output line is built. One table of colour spaces serves both directions, by name when parsing
// and by sampling and depth when making a header. Chroma is split into planes in the stream and
// interleaved in the frames, so reader and writer each keep a scratch buffer that is reused
// between frames.
constexpr std::string_view kSignature = "YUV4MPEG2";
constexpr std::string_view kFrameTag = "FRAME";
constexpr std::string_view kRangeTag = "XCOLORRANGE=";
constexpr std::string_view kFullRange = "FULL";
constexpr std::string_view kLimitedRange = "LIMITED";
constexpr const char* kSupported =
    "only 8-bit 4:2:0 (C420jpeg, C420paldv, C420mpeg2, C420), C422, C444 and Cmono, and "
    "C420p10, C422p10, C444p10, C420p12, C420p16, C444p16, Cmono10, Cmono12 and Cmono16";

// The colour spaces read and written, by the C tag's value. The first of
// each sampling and depth is the one a header made here states.
struct ColourSpace {
  const char* name;
  ChromaSampling sampling;
  uint32_t bits;
};
// Order matters: ColourSpaceOf keeps the first row of equal depth, so 8-bit 4:2:0 comes out as
// 420jpeg. The empty name is what a header without a C tag looks up. Each sampling needs at least
// one row here, because ColourSpaceOf falls back on the deepest one it finds.
constexpr ColourSpace kColourSpaces[] = {
    {"420jpeg", ChromaSampling::k420, 8},  {"420paldv", ChromaSampling::k420, 8},
    {"420mpeg2", ChromaSampling::k420, 8}, {"420", ChromaSampling::k420, 8},
    {"", ChromaSampling::k420, 8},         {"422", ChromaSampling::k422, 8},
    {"444", ChromaSampling::k444, 8},      {"mono", ChromaSampling::kMono, 8},
    {"420p10", ChromaSampling::k420, 10},  {"422p10", ChromaSampling::k422, 10},
    {"444p10", ChromaSampling::k444, 10},  {"420p12", ChromaSampling::k420, 12},
    {"420p16", ChromaSampling::k420, 16},  {"444p16", ChromaSampling::k444, 16},
    {"mono10", ChromaSampling::kMono, 10}, {"mono12", ChromaSampling::kMono, 12},
    {"mono16", ChromaSampling::kMono, 16},
};

const ColourSpace* FindColourSpace(std::string_view c) {
  for (const ColourSpace& space : kColourSpaces) {
    if (c == space.name) return &space;
  }
  return nullptr;
}

// The colour space a header made for frames of the sampling and depth
// states: that depth's, else the shallowest deeper one of the sampling,
// else its deepest.
const ColourSpace& ColourSpaceOf(ChromaSampling s, uint32_t bits) {
  const ColourSpace* deep_enough = nullptr;
  const ColourSpace* deepest = nullptr;
  for (const ColourSpace& space : kColourSpaces) {
    if (space.sampling != s) continue;
    if (deepest == nullptr || space.bits > deepest->bits) deepest = &space;
    // The strict comparison keeps the earlier row on a tie. For 4:4:4 at 12 bits, the 8 and 10 bit
    // rows are too shallow and 444p16 is chosen; for 4:2:2 at 12 bits no row is deep enough, so
    // the result is the deepest, 422p10.
    if (space.bits >= bits && (deep_enough == nullptr || space.bits < deep_enough->bits)) {
      deep_enough = &space;
    }
  }
  return deep_enough != nullptr ? *deep_enough : *deepest;
}

// Reads one dimension tag's value; "too large" for anything beyond the
// helper's limit, however many digits.
bool ParseDimension(std::string_view tag, const char* what, uint32_t* out, std::string* error) {
  const std::string_view digits = tag.substr(1);
  bool all_digits = !digits.empty();
  // Checked by hand because from_chars stops quietly at the first non-digit and would take "640x"
  // as 640. An empty value ("W" alone) fails here too.
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    *error = "bad " + std::string(what) + " tag '" + std::string(tag) + "'";
    return false;
  }
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This test has to come before the one for zero: on overflow from_chars leaves value at 0, and a
  // number of 30 digits would otherwise be reported as 0.
  if (ec == std::errc::result_out_of_range || value > UV_FRAME_MAX_DIMENSION) {
    *error = std::string(what) + " " + std::string(digits) + " is too large (at most " +
             std::to_string(UV_FRAME_MAX_DIMENSION) + ")";
    return false;
  }
  if (value == 0) {
    *error = std::string(what) + " 0 is not a frame size";
    return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// The colour space's message: its bit depth when it names one (420p10).
std::string UnsupportedColourSpace(const std::string& c) {
  const size_t p = c.find('p');
  // Only digits up to the end of the name count as a depth: "420p14" gives "14-bit", while the p
  // in a name such as "420pal" is followed by letters and gets the plain message.
  const bool deep = p != std::string::npos && p + 1 < c.size() &&
                    c.find_first_not_of("0123456789", p + 1) == std::string::npos;
  if (deep) {
    return "colour space C" + c + " (" + c.substr(p + 1) + "-bit) is not supported: " + kSupported;
  }
  return "colour space C" + c + " is not supported: " + kSupported;
}

// Reads a line without its newline. Returns false when the stream ends
// before its first byte; throws when the line is too long, has no newline,
// or the stream fails.
bool ReadLine(FILE* file, const std::string& name, const char* what, std::string* line) {
  line->clear();
  for (;;) {
    const int c = std::getc(file);
    if (c == EOF) {
      // An interrupted read looks like the end of the stream to the caller, not like an error. It
      // is tested first so that Ctrl-C does not produce a read error message.
      if (std::ferror(file) && Interrupted()) return false;  // Ctrl-C: stop here
      if (std::ferror(file)) FailFile(name, std::string("read error: ") + std::strerror(errno));
      // Ending before any byte is a normal end of stream; ending after some bytes means a line
      // without its newline, which is an error.
      if (line->empty()) return false;
      FailFile(name, std::string(what) + " is cut short (no end of line)");
    }
    if (c == '\n') return true;
    // Checked before the byte is added, so a line of exactly kY4mMaxLine bytes passes, and input
    // without newlines cannot grow the string without limit.
    if (line->size() >= kY4mMaxLine) {
      FailFile(name,
               std::string(what) + " is longer than " + std::to_string(kY4mMaxLine) + " bytes");
    }
    line->push_back(static_cast<char>(c));
  }
}

void WriteAll(FILE* file, const std::string& name, const void* data, size_t bytes) {
  // A plane may be empty, and an empty vector's data() may be null, so fwrite is not called for
  // zero bytes.
  if (bytes != 0 && std::fwrite(data, 1, bytes, file) != bytes) {
    FailFile(name, std::string("write error: ") + std::strerror(errno));
  }
}

}  // namespace

std::optional<Y4mHeader> ParseY4mHeader(std::string_view line, std::string* error) {
  // The signature must be the whole first word: "YUV4MPEG2X" is refused, while the bare signature
  // gets through and fails later for lack of a W tag.
  if (line.substr(0, kSignature.size()) != kSignature ||
      (line.size() > kSignature.size() && line[kSignature.size()] != ' ')) {
    *error = "is not a YUV4MPEG2 stream (no YUV4MPEG2 signature)";
    return std::nullopt;
  }
  Y4mHeader header;
  bool have_width = false, have_height = false;
  std::string_view rest = line.substr(kSignature.size());
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view tag = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // The space after the signature yields one empty tag, as do repeated spaces. These are not
    // stored, so a header copied to the output has single spaces between its tags.
    if (tag.empty()) continue;
    if (tag[0] == 'W') {
      if (!ParseDimension(tag, "width", &header.width, error)) return std::nullopt;
      have_width = true;
    } else if (tag[0] == 'H') {
      if (!ParseDimension(tag, "height", &header.height, error)) return std::nullopt;
      have_height = true;
    } else if (tag[0] == 'C') {
      // Only stored here and looked up after the loop, so that a header with no C tag goes through
      // the same table with an empty name. If a tag is repeated, the last one sets the field.
      header.colour_space = std::string(tag.substr(1));
    } else if (tag.substr(0, kRangeTag.size()) == kRangeTag) {
      const std::string_view range = tag.substr(kRangeTag.size());
      // The match is exact, upper case included. An unknown value gives nullopt, even if an
      // earlier tag had stated a range, but the tag itself is still kept in the list.
      header.full_range = range == kFullRange      ? std::optional<bool>(true)
                          : range == kLimitedRange ? std::optional<bool>(false)
                                                   : std::nullopt;
    }
    header.tags.emplace_back(tag);
  }
  if (!have_width || !have_height) {
    *error = std::string("header has no ") + (have_width ? "H (height)" : "W (width)") + " tag";
    return std::nullopt;
  }
  const ColourSpace* space = FindColourSpace(header.colour_space);
  if (space == nullptr) {
    *error = UnsupportedColourSpace(header.colour_space);
    return std::nullopt;
  }
  header.sampling = space->sampling;
  header.bits = space->bits;
  return header;
}

Y4mHeader MakeY4mHeader(uint32_t width, uint32_t height, ChromaSampling sampling, uint32_t bits) {
  const ColourSpace& space = ColourSpaceOf(sampling, bits);
  Y4mHeader header;
  header.width = width;
  header.height = height;
  header.colour_space = space.name;
  header.sampling = sampling;
  // The depth of the chosen colour space, which may differ from the one asked for: 12 bits at
  // 4:4:4 gives 16. The writer compares frames with this field and converts those that differ.
  header.bits = space.bits;
  header.tags = {"W" + std::to_string(width), "H" + std::to_string(height), "F25:1", "Ip", "A1:1",
                 "C" + header.colour_space};
  return header;
}

// Updates the field and the tag together, since the output line is built from the tags alone.
// Matching by prefix also replaces a tag whose value was not recognised.
void SetY4mColourRange(Y4mHeader* header, bool full_range) {
  const std::string tag =
      std::string(kRangeTag) + std::string(full_range ? kFullRange : kLimitedRange);
  header->full_range = full_range;
  for (std::string& t : header->tags) {
    if (t.compare(0, kRangeTag.size(), kRangeTag) == 0) {
      t = tag;
      return;
    }
  }
  header->tags.push_back(tag);
}

// Uses nothing but the signature and the tags; a change to width, bits or another field has no
// effect on the line unless its tag is changed as well.
std::string FormatY4mHeader(const Y4mHeader& header) {
  std::string line(kSignature);
  for (const std::string& tag : header.tags) line += " " + tag;
  return line + "\n";
}

Y4mReader::Y4mReader(FILE* file, std::string name) : file_(file), name_(std::move(name)) {}

void Y4mReader::ReadHeader() {
  std::string line;
  // Look at the signature before reading a whole line, so that a file of
  // another kind fails at once.
  for (size_t i = 0; i < kSignature.size(); ++i) {
    const int c = std::getc(file_);
    if (c == EOF && i == 0 && !std::ferror(file_)) FailFile(name_, "is empty");
    // getc returns bytes as 0 to 255, hence the cast to unsigned char. EOF is negative and never
    // matches, so a file that ends inside the signature fails here.
    if (c != static_cast<unsigned char>(kSignature[i])) {
      FailFile(name_, "is not a YUV4MPEG2 stream (no YUV4MPEG2 signature)");
    }
    line.push_back(static_cast<char>(c));
  }
  std::string tail;
  // ReadLine returns false when nothing follows the signature, not even a newline. That is a
  // normal end between frames but not inside a header.
  if (!ReadLine(file_, name_, "the header", &tail)) FailFile(name_, "the header is cut short");
  line += tail;
  std::string error;
  auto header = ParseY4mHeader(line, &error);
  if (!header) FailFile(name_, error);
  header_ = std::move(*header);
  // The extra byte is the newline that ReadLine dropped: "YUV4MPEG2 W4 H2" is 15 characters and
  // takes 16 bytes.
  header_bytes_ = line.size() + 1;
}

bool Y4mReader::ReadFrame(Frame* frame, std::string* params) {
  const std::string frame_name = "frame " + std::to_string(frames_read_ + 1);
  std::string line;
  if (!ReadLine(file_, name_, frame_name.c_str(), &line)) return false;
  // The word must end at a space or at the end of the line, so "FRAMES" is refused. A blank line
  // between frames is refused as well.
  if (line.compare(0, kFrameTag.size(), kFrameTag) != 0 ||
      (line.size() > kFrameTag.size() && line[kFrameTag.size()] != ' ')) {
    FailFile(name_, frame_name + ": expected a FRAME line");
  }
  *params = line.substr(kFrameTag.size());

  const uint32_t w = header_.width, h = header_.height;
  frame->width = w;
  frame->height = h;
  frame->order = ChromaOrder::kUV;
  frame->sampling = header_.sampling;
  frame->bits = header_.bits;
  const size_t luma = frame->luma_row_bytes() * h;
  const size_t chroma = frame->chroma_row_bytes() * frame->chroma_rows();
  const size_t got_luma = ReadGrowing(file_, luma, &frame->y);
  // Chroma is read only after a complete luma plane, so the two counts add up to the bytes really
  // present in the frame, as the truncation message states.
  const size_t got_chroma = got_luma == luma ? ReadGrowing(file_, chroma, &chroma_) : 0;
  // The order of these checks decides the message: an interruption ends quietly, a failed read
  // reports its cause, and only then does a short count mean truncation. By this point *frame and
  // *params have been changed, so their contents mean nothing when the result is false.
  if (std::ferror(file_) && Interrupted()) return false;  // Ctrl-C: the partial frame is dropped
  if (std::ferror(file_)) FailFile(name_, std::string("read error: ") + std::strerror(errno));
  if (got_luma + got_chroma < luma + chroma) {
    FailFile(name_, frame_name + " is truncated: " + std::to_string(got_luma + got_chroma) +
                        " of " + std::to_string(luma + chroma) + " bytes");
  }
  frame->uv.resize(chroma);
  // The stream holds all of U, then all of V, in equal halves. An 8-bit 4:2:0 frame of 4x2 has 8
  // luma bytes and 4 chroma bytes: 2 of U, then 2 of V.
  const size_t plane = chroma / 2;
  InterleaveChroma(chroma_.data(), chroma_.data() + plane, frame->uv.data(), w, h, header_.sampling,
                   frame->sample_bytes());
  ++frames_read_;
  return true;
}

Y4mWriter::Y4mWriter(FILE* file, std::string name, Y4mHeader header)
    : file_(file), name_(std::move(name)), header_(std::move(header)) {}

void Y4mWriter::WriteFrame(const Frame& given, const std::string& params) {
  const Frame* out = &given;
  Frame resampled;
  if (given.sampling != header_.sampling || given.bits != header_.bits) {
    // The caller's frame is const, so the conversion works on a copy; frames that already match
    // the header are written without one.
    resampled = given;
    SetChromaSampling(&resampled, header_.sampling);
    SetBitDepth(&resampled, header_.bits);
    out = &resampled;
  }
  const Frame& frame = *out;
  if (!header_written_) {
    const std::string line = FormatY4mHeader(header_);
    WriteAll(file_, name_, line.data(), line.size());
    header_written_ = true;
  }
  // The parameters carry their own leading space, as ReadFrame returns them, so none is added: "
  // Ip" gives "FRAME Ip".
  const std::string line = std::string(kFrameTag) + params + "\n";
  WriteAll(file_, name_, line.data(), line.size());
  WriteAll(file_, name_, frame.y.data(), frame.y.size());
  chroma_.resize(frame.uv.size());
  const size_t plane = chroma_.size() / 2;
  uint8_t* u = chroma_.data();
  uint8_t* v = chroma_.data() + plane;
  const bool uv_order = frame.order == ChromaOrder::kUV;
  // The stream wants U first whatever the frame's order. For a frame with V first the two targets
  // are swapped, so the first sample of each pair still lands in the V half.
  DeinterleaveChroma(frame.uv.data(), uv_order ? u : v, uv_order ? v : u, frame.width, frame.height,
                     frame.sampling, frame.sample_bytes());
  WriteAll(file_, name_, chroma_.data(), chroma_.size());
}

}  // namespace uvd
