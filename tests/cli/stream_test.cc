// SPDX-License-Identifier: BSD-3-Clause
// The tool on video streams: a stream cut short keeps its whole frames,
// Ctrl-C keeps the frames done, image sequences, the --psnr reference's
// own format, and the warnings for options that do nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"
#include "frame_pattern.h"
#include "image_io.h"
#include "options.h"
#include "sources.h"
#include "yuv_convert.h"

namespace {

using uvd::ChromaOrder;
using uvd::Format;
using uvd::Frame;
using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunTool;
using uvd_test::TempDir;

constexpr uint32_t kWidth = 48, kHeight = 32;
const std::string kHeader = "YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C420jpeg";
const size_t kFrameBytes = kWidth * kHeight * 3 / 2;

std::vector<Frame> Frames(int count) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) frames.push_back(uvd_test::NoisyFrame(kWidth, kHeight, 6, i + 1));
  return frames;
}

std::vector<Frame> ReadFrames(const std::string& path, Format format) {
  return uvd_test::ReadAllFrames(path, format, kWidth, kHeight, false);
}

// The frames the tool makes of the whole of in.y4m, as a reference.
std::vector<Frame> FilteredWhole(const TempDir& dir) {
  const RunResult r = RunTool({"-q", dir.File("in.y4m"), dir.File("whole.y4m")});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  std::vector<Frame> frames = ReadFrames(dir.File("whole.y4m"), Format::kY4m);
  unlink(dir.File("whole.y4m").c_str());
  return frames;
}

void ExpectSameFrames(const std::vector<Frame>& got, const std::vector<Frame>& want, size_t n) {
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(got[i].y == want[i].y && got[i].uv == want[i].uv) << "frame " << i + 1;
  }
}

TEST(Streams, AStreamCutShortKeepsItsWholeFramesAndSaysWhichFrameWasCut) {
  const struct {
    const char* name;
    const char* command;  // @IN is the cut input, @OUT the output
    bool raw_input;
    Format output_format;
    size_t cut_at;        // bytes of the whole input kept
    size_t whole_frames;  // frames whole before the cut
    const char* message;
  } cases[] = {
      {"Y4M file, frame 3 cut in its chroma", "\"$UVDENOISE\" -q @IN @OUT.y4m", false, Format::kY4m,
       kHeader.size() + 1 + 2 * (6 + kFrameBytes) + 6 + 2000, 2,
       "frame 3 is truncated: 2000 of 2304 bytes; @OUT.y4m holds the 2 whole frames before it"},
      {"Y4M file, frame 4 cut in its FRAME line", "\"$UVDENOISE\" -q @IN @OUT.y4m", false,
       Format::kY4m, kHeader.size() + 1 + 3 * (6 + kFrameBytes) + 3, 3,
       "frame 4 is cut short (no end of line); @OUT.y4m holds the 3 whole frames"},
      {"Y4M through pipes", "cat @IN | \"$UVDENOISE\" -q - - > @OUT.y4m", false, Format::kY4m,
       kHeader.size() + 1 + 6 + kFrameBytes + 6 + 1, 1,
       "frame 2 is truncated: 1 of 2304 bytes; standard output holds the 1 whole frame"},
      {"raw file", "\"$UVDENOISE\" -q --size 48x32 @IN @OUT.nv12", true, Format::kNv12,
       2 * kFrameBytes + 7, 2, "frame 3 is truncated: 7 of 2304 bytes for 48x32; @OUT.nv12 holds"},
      {"raw through a pipe",
       "cat @IN | \"$UVDENOISE\" -q --size 48x32 --input-format nv12 - @OUT.y4m", true,
       Format::kY4m, 3 * kFrameBytes + 100, 3, "frame 4 is truncated: 100 of 2304 bytes"},
      {"Y4M into an image sequence", "\"$UVDENOISE\" -q @IN '@OUT_%d.png'", false, Format::kPng,
       kHeader.size() + 1 + 6 + kFrameBytes + 6 + 1000, 1,
       "frame 2 is truncated: 1000 of 2304 bytes; @OUT_1.png holds the 1 whole frame"},
  };
  TempDir dir;
  uvd_test::WriteY4mFile(dir.File("in.y4m"), kHeader, Frames(4));
  uvd_test::WriteRawFile(dir.File("in.nv12"), Frames(4), ChromaOrder::kUV);
  const std::vector<Frame> whole = FilteredWhole(dir);
  const std::string y4m = uvd_test::ReadFile(dir.File("in.y4m"));
  const std::string raw = uvd_test::ReadFile(dir.File("in.nv12"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.File(c.raw_input ? "cut.nv12" : "cut.y4m");
    uvd_test::WriteFile(input, (c.raw_input ? raw : y4m).substr(0, c.cut_at));
    auto fill = [&](std::string text) {
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"@IN", input}, {"@OUT", dir.File("out")}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    const RunResult r = uvd_test::RunShell(fill(c.command));
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(fill(c.message)), std::string::npos) << r.err;
    if (c.output_format == Format::kPng) {
      const uvd::RgbImage picture = uvd::ReadPngFile(dir.File("out_1.png"));
      EXPECT_TRUE(picture.rgb == uvd::FrameToRgb(whole[0], false).rgb);
      EXPECT_FALSE(std::filesystem::exists(dir.File("out_2.png")));
      continue;
    }
    const char* ext = c.output_format == Format::kY4m ? ".y4m" : ".nv12";
    ExpectSameFrames(ReadFrames(dir.File(std::string("out") + ext), c.output_format), whole,
                     c.whole_frames);
  }
}

// Feeds a long Y4M stream into a FIFO until the reader goes away. With
// `stall`, sends only three frames and a piece of the fourth, then holds the
// FIFO open without writing until *release (or a minute has passed).
void FeedFrames(const std::string& fifo, const Frame& frame, int count, bool stall,
                const std::atomic<bool>* release) {
  const int fd = open(fifo.c_str(), O_WRONLY);
  if (fd < 0) return;
  if (stall) {
    const std::string one = "FRAME\n" + std::string(frame.y.begin(), frame.y.end()) +
                            std::string(frame.uv.size(), '\x80');
    const std::string bytes = kHeader + "\n" + one + one + one + one.substr(0, 100);
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      for (int polls = 0; polls < 30000 && !release->load(); ++polls) usleep(2000);
    }
    close(fd);
    return;
  }
  std::string bytes = kHeader + "\n";
  const std::string one = "FRAME\n" + std::string(frame.y.begin(), frame.y.end()) +
                          std::string(frame.uv.size(), '\x80');
  for (int i = 0; i < count; ++i) {
    bytes += one;
    if (bytes.size() < (1 << 16) && i + 1 < count) continue;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        close(fd);
        return;  // the tool stopped reading
      }
      done += static_cast<size_t>(n);
    }
    bytes.clear();
  }
  close(fd);
}

off_t BytesOfHiddenOrNamed(const TempDir& dir, const std::string& name) {
  off_t biggest = 0;
  for (const std::string& entry : dir.Entries()) {
    if (entry != name && entry.find(".uvdenoise-") == std::string::npos) continue;
    struct stat st {};
    if (stat(dir.File(entry).c_str(), &st) == 0 && st.st_size > biggest) biggest = st.st_size;
  }
  return biggest;
}

// Ctrl-C (SIGINT) on a long video read from a FIFO: the frames done are
// kept, whole, in a regular file and in a stream, and the message says how
// many; the exit status is that of an interrupted command. A producer that
// has stopped sending (mid-frame) does not hold the tool up.
TEST(Streams, CtrlCKeepsTheFramesDoneSoFar) {
  const Frame frame = uvd_test::NoisyFrame(kWidth, kHeight, 6, 1);
  void (*old_pipe)(int) = std::signal(SIGPIPE, SIG_IGN);  // the feeder sees EPIPE instead
  const struct {
    const char* name;
    bool to_stdout;
    bool stall;
    off_t wait_for_bytes;  // of output before the SIGINT
    size_t least_frames;
  } cases[] = {
      {"regular file", false, false, static_cast<off_t>(20 * kFrameBytes), 10},
      {"standard output", true, false, static_cast<off_t>(20 * kFrameBytes), 10},
      // One stdio buffer out: the first frame is done.
      {"stalled producer", false, true, 4096, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool to_stdout = c.to_stdout;
    TempDir dir;
    const std::string fifo = dir.File("in.y4m");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> release{false};
    std::thread feeder(FeedFrames, fifo, frame, 1000000, c.stall, &release);
    const int null_fd = open("/dev/null", O_RDONLY);
    const std::string out = dir.File("out.y4m");
    const int pid = uvd_test::StartTool({"--filter", "mean3", fifo, to_stdout ? "-" : out}, null_fd,
                                        to_stdout ? out : "/dev/null", dir.File("err"));
    close(null_fd);
    // Waits until a few frames have gone out (a fault shows as a timeout of
    // the test or an early exit, never as a wrong result).
    int status = 0;
    bool ended = pid < 0;
    // At most a minute, so that a tool that stalls fails the test.
    for (int polls = 0;
         !ended && polls < 30000 && BytesOfHiddenOrNamed(dir, "out.y4m") < c.wait_for_bytes;
         ++polls) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      usleep(2000);
    }
    if (!ended) {
      kill(pid, SIGINT);
      waitpid(pid, &status, 0);
    }
    // The stalled feeder still holds the FIFO open: the tool ended on its own.
    const bool feeder_still_waiting = c.stall && !release.load();
    release.store(true);
    close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // frees a feeder never read
    feeder.join();
    EXPECT_TRUE(feeder_still_waiting || !c.stall);
    ASSERT_GT(pid, 0);
    const std::string err = uvd_test::ReadFile(dir.File("err"));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << err;
    const std::vector<Frame> kept = ReadFrames(out, Format::kY4m);  // throws on a cut frame
    EXPECT_GE(kept.size(), c.least_frames);
    EXPECT_LE(kept.size(), c.stall ? 3u : SIZE_MAX);
    const std::string holder = to_stdout ? "standard output" : out;
    EXPECT_NE(err.find("interrupted: " + holder + " holds the " + std::to_string(kept.size()) +
                       " finished frames"),
              std::string::npos)
        << err;
    for (const std::string& name : dir.Entries()) {
      EXPECT_EQ(name.find(".uvdenoise-"), std::string::npos) << name << " left behind";
    }
  }
  std::signal(SIGPIPE, old_pipe);
}

TEST(Streams, AnImageSequenceNameWritesOnePicturePerFrame) {
  TempDir dir;
  uvd_test::WriteY4mFile(dir.File("in.y4m"), kHeader, Frames(3));
  const std::vector<Frame> whole = FilteredWhole(dir);
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"f_%03d.png", {"f_001.png", "f_002.png", "f_003.png"}},
      {"%d.png", {"1.png", "2.png", "3.png"}},
      {"100%%_%2d.jpg", {"100%_ 1.jpg", "100%_ 2.jpg", "100%_ 3.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const RunResult r = RunTool({"-q", dir.File("in.y4m"), dir.File(c.pattern)});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    for (size_t i = 0; i < c.names.size(); ++i) {
      const bool png = c.names[i].find(".png") != std::string::npos;
      const uvd::RgbImage picture =
          png ? uvd::ReadPngFile(dir.File(c.names[i])) : uvd::ReadJpegFile(dir.File(c.names[i]));
      if (png) {
        EXPECT_TRUE(picture.rgb == uvd::FrameToRgb(whole[i], false).rgb) << c.names[i];
      }
      EXPECT_EQ(picture.width, kWidth);
      unlink(dir.File(c.names[i]).c_str());
    }
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"in.y4m"}));
  }
}

TEST(Streams, FrameNumberPatternsAreParsedStrictly) {
  const struct {
    const char* name;
    const char* frame_12;  // the name of frame 12, or null: refused
  } cases[] = {
      {"a%d.png", "a12.png"},
      {"a%4d.png", "a  12.png"},
      {"a%04d.png", "a0012.png"},
      {"a%1d.png", "a12.png"},
      {"%%%d%%.png", "%12%.png"},
      {"a%020d.png", "a00000000000000000012.png"},
      {"a.png", nullptr},
      {"a%%.png", nullptr},
      {"a%d%d.png", nullptr},
      {"a%.png", nullptr},
      {"a%", nullptr},
      {"a%0d.png", nullptr},
      {"a%00d.png", nullptr},
      {"a%-4d.png", nullptr},
      {"a%s.png", nullptr},
      {"a%n.png", nullptr},
      {"a%21d.png", nullptr},
      {"a%lld.png", nullptr},
      {"a%4.png", nullptr},
      {"a%x.png", nullptr},
      {"a%999999999999d", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto pattern = uvd::ParseFramePattern(c.name, &error);
    if (c.frame_12 == nullptr) {
      EXPECT_FALSE(pattern.has_value());
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(pattern.has_value()) << error;
    EXPECT_EQ(uvd::FrameFileName(*pattern, 12), c.frame_12);
  }
  // A bad pattern is a bad command line, and nothing is written.
  const uvd::ParsedCommandLine parsed = uvd::ParseCommandLine({"in.y4m", "out_%s.png"});
  EXPECT_EQ(parsed.action, uvd::ParsedCommandLine::Action::kError);
  EXPECT_EQ(parsed.exit_code, 2);
}

TEST(Streams, ThePsnrReferenceIsReadByItsOwnName) {
  TempDir dir;
  const Frame clean = uvd_test::SceneFrame(kWidth, kHeight);
  uvd_test::WriteY4mFile(dir.File("noisy.y4m"), kHeader, {Frames(1)[0]});
  uvd_test::WriteY4mFile(dir.File("clean.y4m"), kHeader, {clean});
  uvd_test::WriteRawFile(dir.File("clean.nv21"), {clean}, ChromaOrder::kVU);
  // The PNG as the tool converts it, so the reports can be compared.
  uvd_test::WritePngFile(dir.File("clean.png"), uvd::FrameToRgb(clean, false));
  uvd_test::WriteY4mFile(dir.File("clean_png.y4m"), kHeader,
                         {uvd::RgbToFrame(uvd::ReadPngFile(dir.File("clean.png")), false)});
  // The same PNG data without an extension, and under a name that says Y4M:
  // told by its first bytes, as an input is.
  const std::string png = uvd_test::ReadFile(dir.File("clean.png"));
  uvd_test::WriteFile(dir.File("clean_picture"), png);
  uvd_test::WriteFile(dir.File("misnamed.y4m"), png);
  const auto report = [&](const std::string& reference, const std::string& stdin_path = "") {
    const RunResult r = RunTool({"-q", "--psnr", reference == "-" ? reference : dir.File(reference),
                                 dir.File("noisy.y4m"), dir.File("out.y4m")},
                                stdin_path);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << reference << ": " << Describe(r);
    EXPECT_NE(r.out.find("chroma PSNR"), std::string::npos) << r.out;
    return r;
  };
  const std::string y4m = report("clean.y4m").out;
  EXPECT_EQ(report("clean.nv21").out, y4m);
  const RunResult from_png = report("clean.png");
  EXPECT_EQ(from_png.out, report("clean_png.y4m").out);
  EXPECT_EQ(from_png.err, "");
  EXPECT_EQ(report("clean_picture").out, from_png.out);
  EXPECT_EQ(report("-", dir.File("clean.png")).out, from_png.out);
  const RunResult misnamed = report("misnamed.y4m");
  EXPECT_EQ(misnamed.out, from_png.out);
  EXPECT_NE(misnamed.err.find("warning: " + dir.File("misnamed.y4m") +
                              " holds PNG data; reading it as PNG"),
            std::string::npos)
      << misnamed.err;
}

// The reference is compared in the input's range: a still converts through
// it, an untagged Y4M reference is taken to be in it, and one tagged with
// the other range is converted to it.
TEST(Streams, ThePsnrReferenceIsComparedInTheInputsRange) {
  TempDir dir;
  const uvd::RgbImage clean = uvd::FrameToRgb(uvd_test::SceneFrame(kWidth, kHeight), false);
  uvd_test::WritePngFile(dir.File("clean.png"), clean);
  uvd_test::WritePngFile(dir.File("noisy.png"),
                         uvd::FrameToRgb(uvd_test::NoisyFrame(kWidth, kHeight, 6, 3), false));
  // The PNG input goes through 4:4:4, as the references do.
  const std::string size = "YUV4MPEG2 W48 H32 C444";
  const auto yuv444 = [&](bool full) {
    return uvd::RgbToFrame(clean, full, uvd::ChromaSampling::k444);
  };
  uvd_test::WriteY4mFile(dir.File("full.y4m"), size + " XCOLORRANGE=FULL", {yuv444(true)});
  uvd_test::WriteY4mFile(dir.File("untagged.y4m"), size, {yuv444(true)});
  uvd_test::WriteY4mFile(dir.File("limited.y4m"), size + " XCOLORRANGE=LIMITED", {yuv444(false)});
  const auto input_psnr = [&](const std::string& reference, std::string* report) {
    const RunResult r =
        RunTool({"-q", "--psnr", dir.File(reference), dir.File("noisy.png"), dir.File("out.png")});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << reference << ": " << Describe(r);
    double input = 0, output = 0;
    EXPECT_EQ(
        std::sscanf(r.out.c_str(), "chroma PSNR: input %lf dB, output %lf dB", &input, &output), 2)
        << r.out;
    *report = r.out;
    return input;
  };
  std::string png, full, untagged, limited;
  const double from_png = input_psnr("clean.png", &png);
  input_psnr("full.y4m", &full);
  input_psnr("untagged.y4m", &untagged);
  EXPECT_EQ(full, png);
  EXPECT_EQ(untagged, png);
  // Only the rounding of the two conversions differs.
  EXPECT_NEAR(input_psnr("limited.y4m", &limited), from_png, 0.3) << limited << png;
}

// Range conversion of samples: the ends and the middle of each range, and
// a level that rounds.
TEST(Streams, SamplesConvertBetweenRanges) {
  const struct {
    uint8_t limited_luma, full_luma, limited_chroma, full_chroma;
  } cases[] = {
      {16, 0, 16, 0},
      {235, 255, 240, 255},
      {126, 128, 128, 128},
      {17, 1, 129, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.limited_luma) << "/" << int(c.limited_chroma));
    Frame frame;
    frame.Resize(2, 2, ChromaOrder::kUV);
    std::fill(frame.y.begin(), frame.y.end(), c.limited_luma);
    std::fill(frame.uv.begin(), frame.uv.end(), c.limited_chroma);
    uvd::ConvertRange(&frame, true);
    EXPECT_EQ(frame.y[3], c.full_luma);
    EXPECT_EQ(frame.uv[1], c.full_chroma);
    uvd::ConvertRange(&frame, false);
    EXPECT_EQ(frame.y[3], c.limited_luma);
    EXPECT_EQ(frame.uv[1], c.limited_chroma);
  }
  // Samples outside the limited range are clamped to it.
  Frame frame;
  frame.Resize(2, 2, ChromaOrder::kUV);
  std::fill(frame.y.begin(), frame.y.end(), 250);
  std::fill(frame.uv.begin(), frame.uv.end(), 5);
  uvd::ConvertRange(&frame, true);
  EXPECT_EQ(frame.y[0], 255);
  EXPECT_EQ(frame.uv[0], 0);
}

TEST(Streams, AnOptionThatDoesNothingIsSaidButTheRunGoesOn) {
  TempDir dir;
  uvd_test::WriteY4mFile(dir.File("in.y4m"), kHeader, Frames(1));
  uvd_test::WriteY4mFile(dir.File("top.y4m"), "YUV4MPEG2 W48 H32 It", Frames(1));
  uvd_test::WriteY4mFile(dir.File("mixed.y4m"), "YUV4MPEG2 W48 H32 Im", Frames(1));
  struct Case {
    std::vector<std::string> args;
    const char* warning;  // a phrase, or null: no warning
  };
  std::vector<Case> cases = {
      {{"--seed", "3"}, "--seed does nothing without --add-noise"},
      {{"--seed", "3", "--add-noise", "4"}, nullptr},
      {{"--noise", "independent"}, "--noise does nothing without --add-noise"},
      {{"@top.y4m"}, "is interlaced (top field first); its frames are filtered as progressive"},
      {{"@mixed.y4m"}, "is interlaced (mixed"},
      {{}, nullptr},
  };
  for (int id = 0; id < uv_frame_filter_count(); ++id) {
    const std::string name = uv_frame_filter_name(id);
    const bool multiscale = id == UV_FRAME_FILTER_MULTISCALE;
    const bool guided = id == UV_FRAME_FILTER_GUIDED || id == UV_FRAME_FILTER_GUIDED_SELF ||
                        id == UV_FRAME_FILTER_GUIDED_COLOR || id == UV_FRAME_FILTER_GUIDED_MULTIRES;
    cases.push_back({{"--filter", name, "--thresholds", "1,2,3"},
                     multiscale ? nullptr : "--thresholds does nothing with --filter"});
    cases.push_back({{"--filter", name, "--strength", "3"},
                     guided ? nullptr : "--strength does nothing with --filter"});
    // The temporal stream runs before guided_multires alone.
    const bool streamed = id == UV_FRAME_FILTER_GUIDED_MULTIRES;
    cases.push_back({{"--filter", name, "--temporal", "on"},
                     streamed ? nullptr
                              : "--temporal on does nothing here: the temporal stream does not "
                                "take --filter"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"-q"};
    std::string input = dir.File("in.y4m");
    for (const std::string& a : c.args) {
      if (a[0] == '@') {
        input = dir.File(a.substr(1));
      } else {
        args.push_back(a);
      }
    }
    args.insert(args.end(), {input, dir.File("out.y4m")});
    const RunResult r = RunTool(args);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    EXPECT_EQ(ReadFrames(dir.File("out.y4m"), Format::kY4m).size(), 1u);
    if (c.warning == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind("uvdenoise: warning: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
  }
}

}  // namespace
