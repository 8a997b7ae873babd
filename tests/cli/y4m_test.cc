// SPDX-License-Identifier: BSD-3-Clause
// YUV4MPEG2 headers the tool takes and refuses, and the frame reader and
// writer on real streams.
#include "y4m.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_error.h"

namespace {

struct GoodHeader {
  const char* line;
  uint32_t width, height;
  const char* colour_space;
  uvd::ChromaSampling sampling = uvd::ChromaSampling::k420;
};

TEST(Y4mHeader, ParsesEightBitHeadersOfEverySamplingAndKeepsEveryTag) {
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
    EXPECT_EQ(uvd::FormatY4mHeader(*header), std::string(h.line) + "\n");
  }
}

struct BadHeader {
  const char* line;
  const char* message;  // a phrase of the reason
};

TEST(Y4mHeader, RefusesOtherColourSpacesDepthsAndSizes) {
  const BadHeader headers[] = {
      {"YUV4MPEG2 W64 H48 C411", "C411 is not supported"},
      {"YUV4MPEG2 W64 H48 C444p10", "C444p10 (10-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 Cmono16", "Cmono16 is not supported"},
      {"YUV4MPEG2 W64 H48 C444alpha", "C444alpha is not supported"},
      {"YUV4MPEG2 W64 H48 C420p10 XYSCSS=420P10", "C420p10 (10-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 C420p12", "(12-bit) is not supported"},
      {"YUV4MPEG2 W64 H48 C420p16", "(16-bit) is not supported"},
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
  explicit Stream(const std::string& bytes = "") : file_(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::rewind(file_);
  }
  ~Stream() { std::fclose(file_); }
  FILE* get() { return file_; }
  std::string Contents() {
    std::fflush(file_);
    std::rewind(file_);
    std::string bytes;
    for (int c; (c = std::getc(file_)) != EOF;) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

 private:
  FILE* file_;
};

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
  writer.WriteFrame(frames[1], " Ixyz");
  const std::string bytes = stream.Contents();

  // Header, FRAME line, 15 luma bytes, the U plane and the V plane (6 bytes
  // each), then the second frame's FRAME line with its parameters.
  const std::string head = "YUV4MPEG2 W5 H3 F25:1 C420mpeg2\nFRAME\n";
  ASSERT_EQ(bytes.size(), head.size() + 27 + 11 + 27);
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(bytes[head.size() + 15 + i]), frames[0].uv[2 * i]);
    EXPECT_EQ(static_cast<uint8_t>(bytes[head.size() + 21 + i]), frames[0].uv[2 * i + 1]);
    EXPECT_EQ(static_cast<uint8_t>(bytes[head.size() + 38 + 15 + i]), frames[1].uv[2 * i]);
  }
  EXPECT_EQ(bytes.substr(head.size() + 27, 11), "FRAME Ixyz\n");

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
  EXPECT_FALSE(reader.ReadFrame(&frame, &params));
}

struct BadStream {
  const char* name;
  std::string bytes;
  const char* message;
};

TEST(Y4mStream, RefusesDamagedStreams) {
  const std::string head = "YUV4MPEG2 W4 H2 C420jpeg\n";  // frames of 8 + 4 bytes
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
      while (reader.ReadFrame(&frame, &params)) {
      }
      ADD_FAILURE() << "no error";
    } catch (const uvd::CliError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("in.y4m: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(s.message), std::string::npos) << e.what();
    }
  }
}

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
    EXPECT_EQ(header->full_range, c.set_full);
    EXPECT_EQ(uvd::FormatY4mHeader(*header), std::string(c.after_set) + "\n");
  }
}

}  // namespace
