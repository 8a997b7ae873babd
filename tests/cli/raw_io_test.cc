// SPDX-License-Identifier: BSD-3-Clause
// --size strings, raw file sizes and the raw frame reader and writer.
#include "raw_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli_error.h"

namespace {

// Checks the raw-video helpers at their limits. The size parser and the frame counter run over
// tables of inputs and report a refusal through an error string, while the reader reports a short
// frame by throwing CliError. The reader and writer tests each work on their own temporary stream,
// which has to be rewound after writing before its bytes can be read back.
TEST(ParseSize, ReadsWidthByHeight) {
  const struct {
    const char* text;
    uint32_t width, height;
  } sizes[] = {
      {"640x480", 640, 480}, {"1X1", 1, 1}, {"65x47", 65, 47}, {"32768x32768", 32768, 32768}};
  for (const auto& s : sizes) {
    std::string error;
    const auto size = uvd::ParseSize(s.text, &error);
    ASSERT_TRUE(size) << s.text << ": " << error;
    EXPECT_EQ(size->width, s.width);
    EXPECT_EQ(size->height, s.height);
  }
}

TEST(ParseSize, RefusesMalformedZeroAndHugeSizes) {
  // Two kinds of refusal are told apart: text that lacks the WIDTHxHEIGHT form, and well-formed
  // numbers outside the range. 99999999999 does not fit in 32 bits, so it must be caught as too
  // large instead of wrapping to a smaller width.
  const struct {
    const char* text;
    const char* message;
  } sizes[] = {
      {"", "expected WIDTHxHEIGHT"},           {"640", "expected WIDTHxHEIGHT"},
      {"x480", "expected WIDTHxHEIGHT"},       {"640x", "expected WIDTHxHEIGHT"},
      {"640x480x3", "expected WIDTHxHEIGHT"},  {"+640x480", "expected WIDTHxHEIGHT"},
      {" 640x480", "expected WIDTHxHEIGHT"},   {"640 x480", "expected WIDTHxHEIGHT"},
      {"-1x2", "expected WIDTHxHEIGHT"},       {"0x480", "must be 1 to 32768"},
      {"640x0", "must be 1 to 32768"},         {"32769x2", "must be 1 to 32768"},
      {"99999999999x2", "must be 1 to 32768"},
  };
  for (const auto& s : sizes) {
    std::string error;
    EXPECT_FALSE(uvd::ParseSize(s.text, &error)) << s.text;
    EXPECT_NE(error.find(s.message), std::string::npos) << s.text << ": " << error;
  }
}

TEST(RawFrameCount, CountsWholeFramesAndRefusesTheRest) {
  // 640x480: 460800 bytes a frame. 3x3: 9 luma bytes and 2 chroma rows of
  // 4 bytes, 17 in all.
  const struct {
    uint64_t file_bytes;
    uint32_t width, height;
    uint64_t frames;  // 0: refused
    const char* message;
  } cases[] = {
      {460800, 640, 480, 1, ""},
      {3 * 460800, 640, 480, 3, ""},
      {34, 3, 3, 2, ""},
      {0, 640, 480, 0, "is empty"},
      {460801, 640, 480, 0, "460801 bytes is not a whole number of 640x480 frames (460800 bytes"},
      {460799, 640, 480, 0, "not a whole number"},
      {18, 3, 3, 0, "(17 bytes each)"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto frames = uvd::RawFrameCount(c.file_bytes, {c.width, c.height}, &error);
    if (c.frames == 0) {
      EXPECT_FALSE(frames) << c.file_bytes;
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    } else {
      ASSERT_TRUE(frames) << error;
      EXPECT_EQ(*frames, c.frames);
    }
  }
}

TEST(RawReader, ReadsFramesAndRefusesATruncatedLastFrame) {
  FILE* file = std::tmpfile();
  // One whole 3x3 frame of 17 bytes plus 10 bytes of a second one. The first Read succeeds and the
  // second runs out partway, which gives the "10 of 17" in the message.
  const std::string bytes(17 + 10, 'a');
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  uvd::RawReader reader(file, "in.nv21", {3, 3}, uvd::ChromaOrder::kVU);
  uvd::Frame frame;
  ASSERT_TRUE(reader.Read(&frame));
  EXPECT_EQ(frame.y.size(), 9u);
  EXPECT_EQ(frame.uv.size(), 8u);
  EXPECT_EQ(frame.order, uvd::ChromaOrder::kVU);
  try {
    reader.Read(&frame);
    ADD_FAILURE() << "no error";
  } catch (const uvd::CliError& e) {
    EXPECT_STREQ(e.what(), "in.nv21: frame 2 is truncated: 10 of 17 bytes for 3x3");
  }
  std::fclose(file);
}

TEST(WriteRawFrame, WritesTheChromaPairsInTheRequestedOrder) {
  uvd::Frame frame;
  frame.Resize(4, 2, uvd::ChromaOrder::kUV);
  frame.y = {1, 2, 3, 4, 5, 6, 7, 8};
  frame.uv = {10, 20, 11, 21};
  // The frame is stored as kUV, so the first pass keeps the pairs as they are and the second must
  // swap them: 10, 20 comes out as 20, 10.
  for (const auto order : {uvd::ChromaOrder::kUV, uvd::ChromaOrder::kVU}) {
    FILE* file = std::tmpfile();
    uvd::WriteRawFrame(file, "out", frame, order);
    std::rewind(file);
    // One byte longer than a 4x2 frame (8 luma and 4 chroma bytes), so a writer that emitted too
    // much would make fread return 13.
    uint8_t bytes[13] = {0};
    ASSERT_EQ(std::fread(bytes, 1, sizeof bytes, file), 12u);
    std::fclose(file);
    const std::vector<uint8_t> chroma(bytes + 8, bytes + 12);
    EXPECT_EQ(chroma, order == uvd::ChromaOrder::kUV ? std::vector<uint8_t>({10, 20, 11, 21})
                                                     : std::vector<uint8_t>({20, 10, 21, 11}));
  }
}

}  // namespace
