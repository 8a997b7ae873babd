// SPDX-License-Identifier: BSD-3-Clause
// The tool's --temporal on video: a still clip comes out cleaner than with
// each frame filtered alone, whatever the kind of video input, and a scene
// cut starts the stream afresh (said with -v).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "noise.h"
#include "options.h"
#include "yuv_convert.h"

namespace {

using uvd::ChromaOrder;
using uvd::Format;
using uvd::Frame;
using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunTool;
using uvd_test::TempDir;

constexpr uint32_t kWidth = 128, kHeight = 96;
const std::string kSize = "128x96";
const std::string kHeader = "YUV4MPEG2 W128 H96 F25:1 Ip A1:1 C420jpeg";
constexpr int kClipFrames = 8;

// The output chroma PSNR of a --psnr report.
double OutputPsnr(const RunResult& r) {
  std::smatch m;
  static const std::regex psnr(R"(chroma PSNR: input [0-9.]+ dB, output ([0-9.]+) dB)");
  if (!std::regex_search(r.out, m, psnr)) {
    ADD_FAILURE() << "no PSNR report in: " << r.out;
    return 0;
  }
  return std::stod(m[1]);
}

// A clean still clip whose noise the tool adds (seeded per frame), in each
// kind of video input: the stream's average over the frames comes closer to
// the clean clip than each frame filtered alone; the default is the one
// kTemporalByDefault names for video, off for pictures.
TEST(Temporal, OnAStillClipComesCloserToTheCleanClipThanOff) {
  TempDir dir;
  const std::vector<Frame> clean(kClipFrames, uvd_test::SceneFrame(kWidth, kHeight));
  uvd_test::WriteY4mFile(dir.File("clean.y4m"), kHeader, clean);
  uvd_test::WriteRawFile(dir.File("clean.nv12"), clean, ChromaOrder::kUV);
  for (int i = 1; i <= kClipFrames; ++i) {
    uvd_test::WritePngFile(dir.File("clean_" + std::to_string(i) + ".png"),
                           uvd::FrameToRgb(clean[0], false));
  }
  const struct {
    const char* input;
    std::vector<std::string> options;
    bool video;  // else a sequence of pictures, a video only with --temporal on
  } inputs[] = {
      {"clean.y4m", {}, true},
      {"clean.nv12", {"--size", kSize}, true},
      {"clean_%d.png", {}, false},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.input);
    struct Run {
      const char* temporal;  // --temporal's value, or null for the default
      double psnr;
      std::string output;
    } runs[] = {{"on", 0, ""}, {"off", 0, ""}, {nullptr, 0, ""}};
    for (Run& run : runs) {
      std::vector<std::string> args = {"-q", "--add-noise", "6", "--psnr", dir.File(input.input)};
      args.insert(args.end(), input.options.begin(), input.options.end());
      if (run.temporal != nullptr) args.insert(args.end(), {"--temporal", run.temporal});
      args.insert(args.end(), {dir.File(input.input), dir.File("out.y4m")});
      const RunResult r = RunTool(args);
      ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
      run.psnr = OutputPsnr(r);
      run.output = uvd_test::ReadFile(dir.File("out.y4m"));
    }
    const Run &on = runs[0], &off = runs[1], &by_default = runs[2];
    EXPECT_NE(on.output, off.output);
    EXPECT_GT(on.psnr, off.psnr + 1.0) << "on " << on.psnr << " dB, off " << off.psnr << " dB";
    EXPECT_EQ(by_default.output, input.video && uvd::kTemporalByDefault ? on.output : off.output);
  }
}

// The clip's second scene: the first with every luma sample 128 levels
// away and its chroma rows in reverse order, so that no block of it
// matches the first.
Frame OtherScene(uint64_t seed) {
  Frame frame = uvd_test::SceneFrame(kWidth, kHeight);
  for (uint8_t& y : frame.y) y ^= 0x80;
  const size_t row = frame.chroma_row_bytes();
  for (size_t r = 0; r < frame.chroma_rows() / 2; ++r) {
    std::swap_ranges(frame.uv.begin() + r * row, frame.uv.begin() + (r + 1) * row,
                     frame.uv.end() - (r + 1) * row);
  }
  uvd::AddChromaNoise(&frame, 6, uvd::NoiseKind::kCorrelated, seed);
  return frame;
}

// A clip of two still scenes: -v says the one cut, and from the cut on the
// frames are those the second scene gives alone (the frames before are
// forgotten). With --temporal off there is no stream to find a cut.
TEST(Temporal, ASceneCutStartsTheStreamAfreshAndVerboseSaysIt) {
  constexpr int kFirstScene = 4, kSecondScene = 4;
  TempDir dir;
  std::vector<Frame> clip, second;
  for (int i = 0; i < kFirstScene; ++i) {
    clip.push_back(uvd_test::NoisyFrame(kWidth, kHeight, 6, 1 + i));
  }
  for (int i = 0; i < kSecondScene; ++i) second.push_back(OtherScene(100 + i));
  clip.insert(clip.end(), second.begin(), second.end());
  uvd_test::WriteY4mFile(dir.File("clip.y4m"), kHeader, clip);
  uvd_test::WriteY4mFile(dir.File("second.y4m"), kHeader, second);

  const RunResult r =
      RunTool({"-q", "-v", "--temporal", "on", dir.File("clip.y4m"), dir.File("clip_out.y4m")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  const std::regex cut_line("clip\\.y4m: scene cut at frame ([0-9]+)\n");
  std::vector<std::string> cuts;
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), cut_line);
       it != std::sregex_iterator(); ++it) {
    cuts.push_back((*it)[1]);
  }
  EXPECT_EQ(cuts, std::vector<std::string>{std::to_string(kFirstScene + 1)}) << r.err;

  const RunResult alone =
      RunTool({"-q", "--temporal", "on", dir.File("second.y4m"), dir.File("second_out.y4m")});
  ASSERT_TRUE(alone.exited && alone.exit_code == 0) << Describe(alone);
  const std::vector<Frame> out = uvd_test::ReadAllFrames(dir.File("clip_out.y4m"), Format::kY4m,
                                                         kWidth, kHeight, std::nullopt);
  const std::vector<Frame> out_alone = uvd_test::ReadAllFrames(
      dir.File("second_out.y4m"), Format::kY4m, kWidth, kHeight, std::nullopt);
  ASSERT_EQ(out.size(), clip.size());
  ASSERT_EQ(out_alone.size(), second.size());
  for (int i = 0; i < kSecondScene; ++i) {
    EXPECT_TRUE(out[kFirstScene + i].uv == out_alone[i].uv) << "frame " << kFirstScene + i + 1;
  }

  const RunResult off =
      RunTool({"-q", "-v", "--temporal", "off", dir.File("clip.y4m"), dir.File("clip_out.y4m")});
  ASSERT_TRUE(off.exited && off.exit_code == 0) << Describe(off);
  EXPECT_EQ(off.err.find("scene cut"), std::string::npos) << off.err;
}

}  // namespace
