// SPDX-License-Identifier: BSD-3-Clause
// YUV4MPEG2 headers the tool takes and refuses, and the frame reader and
// writer on real streams.
#include "y4m.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_error.h"
#include "yuv_convert.h"

namespace {

// Table rows of header lines and expected fields drive the parser, the formatter and the maker of
// headers against one another, then frames go through a temporary file to tie the writer to the
// reader. What the parser accepts must format back to the same text, so the header tests compare
// whole lines as well as fields. The stream tests check the written bytes at computed offsets
// before reading them back, which keeps a matching mistake in writer and reader from cancelling
// out. Damaged input is expected to end in a CliError, while a stream that ends after a whole
// frame just ends the reading.
struct GoodHeader {
  const char* line;
  uint32_t width, height;
  const char* colour_space;
  // The defaults serve the 8-bit 4:2:0 rows, including the line with no C tag: its colour space
  // stays empty, yet it must still parse as 4:2:0 at 8 bits.
  uvd::ChromaSampling sampling = uvd::ChromaSampling::k420;
  uint32_t bits = 8;
};

TEST(Y4mHeader, ParsesHeadersOfEverySamplingAndDepthAndKeepsEveryTag) {
  // The sizes include the smallest, 1x1, and the largest side accepted, 32768; the refusal test
  // below has 32769. Odd sides appear with subsampled chroma too, as they are valid there.
  const GoodHeader headers[] = {
      {"YUV4MPEG2 W64 H48", 64, 48, ""},
      {"YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG", 1920, 1080, "420jpeg"},
      {"YUV4MPEG2 C420paldv W720 H576 F25:1 It A59:54", 720, 576, "420paldv"},
      {"YUV4MPEG2 W65 H49 C420mpeg2 XCOLORRANGE=LIMITED", 65, 49, "420mpeg2"},
      {"YUV4MPEG2 W1 H1 C420", 1, 1, "420"},
      {"YUV4MPEG2 W32768 H32768 C420jpeg", 32768, 32768, "420jpeg"},
      {"YUV4MPEG2 W63 H48 C422 XYSCSS=422", 63, 48, "422", uvd::ChromaSampling::k422},
      {"YUV4MPEG2 W64 H47 F25:1 C444", 64, 47, "444", uvd::ChromaSampling::k444},
      {"YUV4MPEG2 W64 H48 Cmono", 64, 48, "mono", uvd::ChromaSampling::kMono},
      {"YUV4MPEG2 W64 H48 C420p10 XYSCSS=420P10", 64, 48, "420p10", uvd::ChromaSampling::k420, 10},
      {"YUV4MPEG2 W63 H48 C422p10", 63, 48, "422p10", uvd::ChromaSampling::k422, 10},
      {"YUV4MPEG2 W64 H47 C444p10", 64, 47, "444p10", uvd::ChromaSampling::k444, 10},
      {"YUV4MPEG2 W64 H48 C420p12", 64, 48, "420p12", uvd::ChromaSampling::k420, 12},
      {"YUV4MPEG2 W64 H48 C420p16", 64, 48, "420p16", uvd::ChromaSampling::k420, 16},
      {"YUV4MPEG2 W64 H48 C444p16", 64, 48, "444p16", uvd::ChromaSampling::k444, 16},
      {"YUV4MPEG2 W64 H48 Cmono10", 64, 48, "mono10", uvd::ChromaSampling::kMono, 10},
      {"YUV4MPEG2 W64 H48 Cmono12", 64, 48, "mono12", uvd::ChromaSampling::kMono, 12},
      {"YUV4MPEG2 W64 H48 Cmono16", 64, 48, "mono16", uvd::ChromaSampling::kMono, 16},
  };
  for (const GoodHeader& h : headers) {
    SCOPED_TRACE(h.line);
    std::string error;
    const auto header = uvd::ParseY4mHeader(h.line, &error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->width, h.width);
    EXPECT_EQ(header->height, h.height);
    EXPECT_EQ(header->colour_space, h.colour_space);
    EXPECT_EQ(header->sampling, h.sampling);
    EXPECT_EQ(header->bits, h.bits);
    // The parser takes the line without its newline and the formatter adds one. Comparing the
    // whole text also pins the tag order: C420paldv before W720 must stay in front.
    EXPECT_EQ(uvd::FormatY4mHeader(*header), std::string(h.line) + "\n");
  }
}

// A header made for frames states their sampling and depth; a depth with
// no colour space of its sampling is taken up to the next one there is.
TEST(Y4mHeader, MadeHeadersStateTheSamplingAndDepth) {
  // The row for 4:4:4 at 12 bits is the one where the stated depth differs from the requested one:
  // C444p12 is a tag the parser refuses, so the header says C444p16 and its bits field must say 16
  // as well.
  const struct {
    uvd::ChromaSampling sampling;
    uint32_t bits;
    const char* tag;
    uint32_t stated_bits;
  } cases[] = {
      {uvd::ChromaSampling::k420, 8, " C420jpeg", 8},
      {uvd::ChromaSampling::k444, 8, " C444", 8},
      {uvd::ChromaSampling::k420, 10, " C420p10", 10},
      {uvd::ChromaSampling::k422, 10, " C422p10", 10},
      {uvd::ChromaSampling::k420, 12, " C420p12", 12},
      {uvd::ChromaSampling::k444, 12, " C444p16", 16},
      {uvd::ChromaSampling::k444, 16, " C444p16", 16},
      {uvd::ChromaSampling::kMono, 16, " Cmono16", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const uvd::Y4mHeader header = uvd::MakeY4mHeader(8, 6, c.sampling, c.bits);
    EXPECT_EQ(header.bits, c.stated_bits);
    const std::string line = uvd::FormatY4mHeader(header);
    // Compares the end of the line, so the colour space must be the last tag. For " C444" that is
    // the last six characters: five of the tag and the newline. The leading space in the tag makes
    // sure that a whole tag is matched, not the tail of a longer one.
    EXPECT_EQ(line.substr(line.size() - std::string(c.tag).size() - 1), std::string(c.tag) + "\n");
    std::string error;
    // The newline is cut off before parsing, as the parser is given bare lines. A made header must
    // be one that the parser itself accepts.
    const auto parsed = uvd::ParseY4mHeader(line.substr(0, line.size() - 1), &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->bits, c.stated_bits);
    EXPECT_EQ(parsed->sampling, c.sampling);
  }
}

struct BadHeader {
  const char* line;
  const char* message;  // a phrase of the reason
};

TEST(Y4mHeader, RefusesOtherColourSpacesDepthsAndSizes) {
  // Some rows fix which fault is reported first: with both tags absent or both sides too large,
  // the width is named. The 23-digit width does not fit in 64 bits and must be called too large
  // instead of wrapping to a plausible number. YUV4MPEG2X shows that a mere prefix match of the
  // signature is not enough.
  const BadHeader headers[] = {
      {"YUV4MPEG2 W64 H48 C411", "C411 is not supported"},
      {"YUV4MPEG2 W64 H48 C444p12", "C444p12 (12-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 Cmono14", "Cmono14 is not supported"},
      {"YUV4MPEG2 W64 H48 C444alpha", "C444alpha is not supported"},
      {"YUV4MPEG2 W64 H48 C422p12 XYSCSS=422P12", "C422p12 (12-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 C420p14", "(14-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 C422p16", "(16-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 C420p9", "(9-bit) is not supported"},
      {"YUV4MPEG2 H48 C420jpeg", "no W (width) tag"},
      {"YUV4MPEG2 W64 C420jpeg", "no H (height) tag"},
      {"YUV4MPEG2", "no W (width) tag"},
      {"YUV4MPEG2 W0 H48", "width 0 is not a frame size"},
      {"YUV4MPEG2 W64 H0", "height 0 is not a frame size"},
      {"YUV4MPEG2 W100000 H100000", "width 100000 is too large"},
      {"YUV4MPEG2 W64 H32769", "height 32769 is too large"},
      {"YUV4MPEG2 W99999999999999999999999 H48", "is too large"},
      {"YUV4MPEG2 Wide H48", "bad width tag 'Wide'"},
      {"YUV4MPEG2 W-64 H48", "bad width tag"},
      {"YUV4MPEG W64 H48", "no YUV4MPEG2 signature"},
      {"YUV4MPEG2X W64 H48", "no YUV4MPEG2 signature"},
      {"", "no YUV4MPEG2 signature"},
  };
  for (const BadHeader& h : headers) {
    SCOPED_TRACE(h.line);
    std::string error;
    EXPECT_FALSE(uvd::ParseY4mHeader(h.line, &error));
    EXPECT_NE(error.find(h.message), std::string::npos) << error;
  }
}

// A stream in a temporary FILE*.
class Stream {
 public:
  // The rewind puts the reader at the first byte; C also requires a reposition or flush between
  // writing and reading one update stream. With no bytes given, the file is empty and ready for a
  // writer.
  explicit Stream(const std::string& bytes = "") : file_(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::rewind(file_);
  }
  // The stream owns the file, and closing it also deletes it. Readers and writers hold only the
  // pointer, so the tests declare them after the Stream, which makes it outlive them.
  ~Stream() { std::fclose(file_); }
  FILE* get() { return file_; }
  // Returns the whole file from its start, whatever the position was, and leaves the position at
  // the end. A caller that wants to read frames afterwards must rewind first.
  std::string Contents() {
    std::fflush(file_);
    std::rewind(file_);
    std::string bytes;
    // The character is kept in an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = std::getc(file_)) != EOF;) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

 private:
  FILE* file_;
};

// Builds a frame whose samples tell their position and channel, so shifted or swapped planes show
// up. With seed 1 the luma runs 1, 8, 15 and so on, wrapping at 256, while the interleaved chroma
// runs 11, 199, 12, 198: the first channel counts up and the second counts down.
uvd::Frame PatternFrame(uint32_t w, uint32_t h, uint8_t seed) {
  uvd::Frame frame;
  frame.Resize(w, h, uvd::ChromaOrder::kUV);
  for (size_t i = 0; i < frame.y.size(); ++i) frame.y[i] = static_cast<uint8_t>(seed + i * 7);
  for (size_t i = 0; i < frame.uv.size(); ++i) {
    frame.uv[i] = static_cast<uint8_t>(i % 2 ? 200 - seed - i / 2 : 10 + seed + i / 2);
  }
  return frame;
}

TEST(Y4mStream, WritesPlanarChromaAndReadsBackFramesWithTheirParameters) {
  // Odd size: chroma is 3 x 2 per channel.
  const uvd::Frame frames[] = {PatternFrame(5, 3, 1), PatternFrame(5, 3, 2)};
  std::string error;
  const auto header = uvd::ParseY4mHeader("YUV4MPEG2 W5 H3 F25:1 C420mpeg2", &error);
  ASSERT_TRUE(header);
  Stream stream;
  uvd::Y4mWriter writer(stream.get(), "s", *header);
  writer.WriteFrame(frames[0], "");
  // The parameters carry their own leading space, as they are put straight after the word FRAME;
  // the reader hands them back in the same form.
  writer.WriteFrame(frames[1], " Ixyz");
  const std::string bytes = stream.Contents();

  // Header, FRAME line, 15 luma bytes, the U plane and the V plane (6 bytes
  // each), then the second frame's FRAME line with its parameters.
  const std::string head = "YUV4MPEG2 W5 H3 F25:1 C420mpeg2\nFRAME\n";
  // A frame body is 15 + 6 + 6 = 27 bytes, and the second FRAME line with its parameters and
  // newline is 11.
  ASSERT_EQ(bytes.size(), head.size() + 27 + 11 + 27);
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  for (size_t i = 0; i < 6; ++i) {
    // The frame holds chroma as interleaved pairs but the file holds planes, so pair i is split
    // between offset 15 + i and offset 21 + i. The second frame's body starts 27 + 11 = 38 bytes
    // after the first one's.
    EXPECT_EQ(static_cast<uint8_t>(bytes[head.size() + 15 + i]), frames[0].uv[2 * i]);
    EXPECT_EQ(static_cast<uint8_t>(bytes[head.size() + 21 + i]), frames[0].uv[2 * i + 1]);
    EXPECT_EQ(static_cast<uint8_t>(bytes[head.size() + 38 + 15 + i]), frames[1].uv[2 * i]);
  }
  EXPECT_EQ(bytes.substr(head.size() + 27, 11), "FRAME Ixyz\n");

  // Contents() left the position at the end of the file.
  std::rewind(stream.get());
  uvd::Y4mReader reader(stream.get(), "s");
  reader.ReadHeader();
  EXPECT_EQ(uvd::FormatY4mHeader(reader.header()), "YUV4MPEG2 W5 H3 F25:1 C420mpeg2\n");
  uvd::Frame frame;
  std::string params;
  for (const uvd::Frame& expected : frames) {
    ASSERT_TRUE(reader.ReadFrame(&frame, &params));
    EXPECT_EQ(frame.y, expected.y);
    EXPECT_EQ(frame.uv, expected.uv);
  }
  EXPECT_EQ(params, " Ixyz");
  // Running out of bytes exactly between frames is the normal end and returns false, unlike a cut
  // inside a frame, which throws.
  EXPECT_FALSE(reader.ReadFrame(&frame, &params));
}

// A deep stream's samples are 16-bit little-endian words, the U plane and
// then the V plane after the luma, for every sampling; a frame of another
// depth is brought to the header's (rounded down to 8 bits, shifted up).
TEST(Y4mStream, DeepSamplesAreLittleEndianWordsInPlanes) {
  // For 5 x 3 the halved sides round up: 4:2:0 has 3 x 2 = 6 samples per channel, 4:2:2 has 3 x 3
  // = 9 and 4:4:4 has 5 x 3 = 15.
  const struct {
    const char* colour_space;
    uvd::ChromaSampling sampling;
    uint32_t bits;
    size_t chroma_samples;  // of one channel, for 5 x 3
  } cases[] = {
      {"420p10", uvd::ChromaSampling::k420, 10, 6},
      {"422p10", uvd::ChromaSampling::k422, 10, 9},
      {"444p16", uvd::ChromaSampling::k444, 16, 15},
      {"420p12", uvd::ChromaSampling::k420, 12, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour_space);
    uvd::Frame frame;
    frame.Resize(5, 3, uvd::ChromaOrder::kUV, c.sampling, c.bits);
    const uint32_t max = frame.max_level();
    // The modulo keeps samples within the depth while spreading them over both bytes of a word. At
    // 10 bits the first three are 5, 982 and 935, so swapped bytes would not go unnoticed.
    for (size_t i = 0; i < 15; ++i) uvd::SetWord(frame.y.data(), i, (i * 977 + 5) % (max + 1));
    for (size_t i = 0; i < 2 * c.chroma_samples; ++i) {
      uvd::SetWord(frame.uv.data(), i, (i * 613 + 99) % (max + 1));
    }
    std::string error;
    const auto header =
        uvd::ParseY4mHeader(std::string("YUV4MPEG2 W5 H3 C") + c.colour_space, &error);
    ASSERT_TRUE(header) << error;
    Stream stream;
    uvd::Y4mWriter writer(stream.get(), "s", *header);
    writer.WriteFrame(frame, "");
    // An 8-bit copy goes out under the same deep header, to make the writer raise the samples to
    // the header's depth.
    uvd::Frame shallow = frame;
    uvd::SetBitDepth(&shallow, 8);
    writer.WriteFrame(shallow, "");
    const std::string bytes = stream.Contents();
    const size_t body = bytes.find("FRAME\n") + 6;
    const size_t frame_bytes = 2 * (15 + 2 * c.chroma_samples);
    // The extra 6 bytes are the second FRAME line. For 420p10 a frame takes 2 * (15 + 12) = 54
    // bytes, so 114 bytes follow the start of the first body.
    ASSERT_EQ(bytes.size(), body + 2 * frame_bytes + 6);
    const auto word = [&](size_t at) {
      // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended where char is
      // signed.
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                   (static_cast<uint8_t>(bytes[at + 1]) << 8));
    };
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(word(body + 2 * i), uvd::Word(frame.y.data(), i));
    for (size_t i = 0; i < c.chroma_samples; ++i) {
      // The 15 luma words take 30 bytes; the U plane starts there and the V plane follows after
      // chroma_samples more words.
      EXPECT_EQ(word(body + 30 + 2 * i), uvd::Word(frame.uv.data(), 2 * i));
      EXPECT_EQ(word(body + 30 + 2 * (c.chroma_samples + i)),
                uvd::Word(frame.uv.data(), 2 * i + 1));
    }
    std::rewind(stream.get());
    uvd::Y4mReader reader(stream.get(), "s");
    reader.ReadHeader();
    uvd::Frame back;
    std::string params;
    ASSERT_TRUE(reader.ReadFrame(&back, &params));
    EXPECT_EQ(back.bits, c.bits);
    EXPECT_EQ(back.y, frame.y);
    EXPECT_EQ(back.uv, frame.uv);
    ASSERT_TRUE(reader.ReadFrame(&back, &params));
    // One 8-bit level is worth this many deep levels: 4 at 10 bits, 16 at 12 and 256 at 16.
    const uint32_t step = 1u << (c.bits - 8);
    for (size_t i = 0; i < 15; ++i) {
      EXPECT_EQ(uvd::Word(back.y.data(), i), uint32_t{shallow.y[i]} * step);
      // Rounding to 8 bits may raise a sample by half a step at most. At 10 bits, 982 may come
      // back as 246 * 4 = 984, but not as 988.
      EXPECT_LE(uvd::Word(back.y.data(), i), uvd::Word(frame.y.data(), i) + step / 2);
    }
  }
}

struct BadStream {
  const char* name;
  std::string bytes;
  const char* message;
};

TEST(Y4mStream, RefusesDamagedStreams) {
  const std::string head = "YUV4MPEG2 W4 H2 C420jpeg\n";  // frames of 8 + 4 bytes
  // The frame rows sit just at the limits: 11 of 12 bytes must fail as frame 1, while 12 bytes
  // followed by a second frame with only 2 must pass the first and fail as frame 2. FRAMES must
  // not pass for FRAME by its prefix.
  const BadStream streams[] = {
      {"empty", "", "is empty"},
      {"another format", "\x89PNG\r\n\x1a\n", "no YUV4MPEG2 signature"},
      {"header cut short", "YUV4MPEG2 W4 H2", "the header is cut short"},
      {"header too long", "YUV4MPEG2 " + std::string(uvd::kY4mMaxLine, 'X'), "longer than"},
      {"truncated frame", head + "FRAME\n" + std::string(11, 'a'), "frame 1 is truncated"},
      {"truncated second frame", head + "FRAME\n" + std::string(12, 'a') + "FRAME\n12",
       "frame 2 is truncated"},
      {"no FRAME tag", head + "FRAMES\n" + std::string(12, 'a'), "expected a FRAME line"},
      {"FRAME line cut short", head + "FRA", "cut short"},
  };
  for (const BadStream& s : streams) {
    SCOPED_TRACE(s.name);
    Stream stream(s.bytes);
    uvd::Y4mReader reader(stream.get(), "in.y4m");
    try {
      reader.ReadHeader();
      uvd::Frame frame;
      std::string params;
      // Reads on until the error is thrown, since a fault may lie beyond the first frame. Should
      // the reader end normally instead, the loop stops and the failure below is recorded.
      while (reader.ReadFrame(&frame, &params)) {
      }
      ADD_FAILURE() << "no error";
    } catch (const uvd::CliError& e) {
      // Finding the prefix at position 0 means the message starts with the name given to the
      // reader, so a user can tell which input is at fault.
      EXPECT_EQ(std::string(e.what()).rfind("in.y4m: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(s.message), std::string::npos) << e.what();
    }
  }
}

// The header promises 32768 * 32768 luma bytes, 1 GiB, but only three bytes follow. The reader
// must throw and must not have reserved the declared size up front; the luma buffer may hold at
// most 1 MiB afterwards.
TEST(Y4mStream, AHugeDeclaredFrameAllocatesOnlyWhatArrives) {
  Stream stream("YUV4MPEG2 W32768 H32768 C420jpeg\nFRAME\nabc");
  uvd::Y4mReader reader(stream.get(), "in.y4m");
  reader.ReadHeader();
  uvd::Frame frame;
  std::string params;
  EXPECT_THROW(reader.ReadFrame(&frame, &params), uvd::CliError);
  EXPECT_LE(frame.y.capacity(), size_t{1} << 20);
}

TEST(Y4mHeader, ReadsAndStatesTheColourRange) {
  // An absent tag and an unknown value such as PC both read as no stated range. Setting the range
  // rewrites an existing XCOLORRANGE= tag in its place, ahead of F25:1 in the second row, and
  // otherwise appends one. XCOLORRANGEFULL lacks the equals sign, so it counts as a different tag
  // and is kept.
  const struct {
    const char* line;
    std::optional<bool> full_range;
    bool set_full;
    const char* after_set;  // the header line once the range is set to set_full
  } cases[] = {
      {"YUV4MPEG2 W4 H4", std::nullopt, true, "YUV4MPEG2 W4 H4 XCOLORRANGE=FULL"},
      {"YUV4MPEG2 W4 H4 XCOLORRANGE=FULL F25:1", true, false,
       "YUV4MPEG2 W4 H4 XCOLORRANGE=LIMITED F25:1"},
      {"YUV4MPEG2 W4 H4 XCOLORRANGE=LIMITED", false, true, "YUV4MPEG2 W4 H4 XCOLORRANGE=FULL"},
      {"YUV4MPEG2 W4 H4 XCOLORRANGE=PC", std::nullopt, false,
       "YUV4MPEG2 W4 H4 XCOLORRANGE=LIMITED"},
      {"YUV4MPEG2 W4 H4 XCOLORRANGEFULL", std::nullopt, true,
       "YUV4MPEG2 W4 H4 XCOLORRANGEFULL XCOLORRANGE=FULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    auto header = uvd::ParseY4mHeader(c.line, &error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->full_range, c.full_range);
    uvd::SetY4mColourRange(&*header, c.set_full);
    // The parsed field and the stored tags must change together, so both the field and the
    // formatted line are checked.
    EXPECT_EQ(header->full_range, c.set_full);
    EXPECT_EQ(uvd::FormatY4mHeader(*header), std::string(c.after_set) + "\n");
  }
}

}  // namespace
