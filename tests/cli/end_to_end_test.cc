// SPDX-License-Identifier: BSD-3-Clause
// The built uvdenoise executable run on small files of every format: what
// it writes, that it filters exactly as the frame helper does, its quality
// report, and its handling of bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "image_io.h"
#include "library_log.h"
#include "side_by_side.h"
#include "sources.h"
#include "still_fixtures.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace {

using uvd::ChromaOrder;
using uvd::Format;
using uvd::Frame;
using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunTool;
using uvd_test::TempDir;

// The default size is written three ways: as these constants, as kSize for --size, and as "W96
// H64" in the Y4M headers spelled out by many tests. They have to change together, or a header
// would no longer describe the frames written after it.
constexpr uint32_t kWidth = 96, kHeight = 64;
const std::string kSize = "96x64";

// The width and height matter for the raw formats, whose files carry no size of their own. The
// defaults serve callers whose input has the usual 96x64 frames.
std::vector<Frame> ReadFrames(const std::string& path, Format format, uint32_t w = kWidth,
                              uint32_t h = kHeight) {
  return uvd_test::ReadAllFrames(path, format, w, h, std::nullopt);  // the tool's default range
}

// Writes the input files every format test starts from: the same noisy
// frames as PNG, JPEG, NV12, NV21 and Y4M (three frames for the video ones).
void WriteInputs(const TempDir& dir, uint32_t w, uint32_t h) {
  // The frames share a noise level and differ in their seeds. The stills are made from the first
  // frame alone, through RGB, so their chroma is not byte for byte that of the raw and Y4M files.
  const std::vector<Frame> frames = {uvd_test::NoisyFrame(w, h, 6, 1),
                                     uvd_test::NoisyFrame(w, h, 6, 2),
                                     uvd_test::NoisyFrame(w, h, 6, 3)};
  const uvd::RgbImage rgb = uvd::FrameToRgb(frames[0], false);
  uvd_test::WritePngFile(dir.File("in.png"), rgb);
  uvd_test::WriteJpegFile(dir.File("in.jpg"), rgb);
  uvd_test::WriteRawFile(dir.File("in.nv12"), frames, ChromaOrder::kUV);
  uvd_test::WriteRawFile(dir.File("in.nv21"), frames, ChromaOrder::kVU);
  // A still output holds a single frame, so the raw to PNG case needs an input with just one;
  // in.nv12 with its three frames would be refused.
  uvd_test::WriteRawFile(dir.File("one.nv12"), {frames[0]}, ChromaOrder::kUV);
  uvd_test::WriteY4mFile(
      dir.File("in.y4m"),
      "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg",
      frames);
}

TEST(EndToEnd, EveryFormatGoesThroughTheTool) {
  // Here frames is the count expected in the output, not the input: the --frames 2 row reads a
  // file of three and must yield two. Rows that leave out width and height get 96x64 from the
  // member defaults. An odd size such as 97x63 has chroma planes of 49x32.
  const struct {
    const char* input;
    Format input_format;
    const char* output;
    Format output_format;
    std::vector<std::string> extra;
    size_t frames;
    uint32_t width = kWidth, height = kHeight;
  } cases[] = {
      {"in.png", Format::kPng, "out.png", Format::kPng, {}, 1},
      {"in.jpg", Format::kJpeg, "out.jpg", Format::kJpeg, {"--filter", "mean5"}, 1},
      {"in.nv12", Format::kNv12, "out.nv12", Format::kNv12, {"--size", kSize}, 3},
      {"in.nv21", Format::kNv21, "out.nv21", Format::kNv21, {"--size", kSize}, 3},
      {"in.y4m", Format::kY4m, "out.y4m", Format::kY4m, {"--filter", "bilateral3"}, 3},
      {"in.y4m", Format::kY4m, "out.y4m", Format::kY4m, {"--frames", "2"}, 2},
      {"in.png", Format::kPng, "out.y4m", Format::kY4m, {}, 1},
      {"in.y4m", Format::kY4m, "out.nv21", Format::kNv21, {"--threads", "2"}, 3},
      {"in.nv21", Format::kNv21, "out.y4m", Format::kY4m, {"--size", kSize}, 3},
      {"one.nv12", Format::kNv12, "out.png", Format::kPng, {"--size", kSize}, 1},
      // Odd sizes: chroma rounded up.
      {"in.png", Format::kPng, "out.png", Format::kPng, {"--filter", "bilateral5"}, 1, 97, 63},
      {"in.y4m", Format::kY4m, "out.y4m", Format::kY4m, {}, 3, 61, 49},
      {"in.jpg", Format::kJpeg, "out.nv12", Format::kNv12, {}, 1, 75, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    TempDir dir;
    WriteInputs(dir, c.width, c.height);
    // The listing is taken before the run and extended by the output's name, so the later
    // comparison fails both for a leftover temporary file and for an input that has vanished.
    std::set<std::string> expected_entries = dir.Entries();
    expected_entries.insert(c.output);
    std::vector<std::string> args = c.extra;
    args.push_back(dir.File(c.input));
    args.push_back(dir.File(c.output));
    const RunResult r = RunTool(args);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    // A carriage return is what would redraw a progress line in place. Standard error is captured
    // here and is no terminal, so none may appear.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "progress line without a terminal";
    EXPECT_EQ(dir.Entries(), expected_entries);

    // Input and output are decoded by the same reader, which delivers chroma in NV12 order. That
    // makes an NV21 file comparable with a Y4M one, and gives a PNG input the same RGB to YUV
    // conversion the tool applies.
    const std::vector<Frame> in = ReadFrames(dir.File(c.input), c.input_format, c.width, c.height);
    const std::vector<Frame> out =
        ReadFrames(dir.File(c.output), c.output_format, c.width, c.height);
    // The count is asserted first because the loop indexes the input frames by the output's count.
    // With --frames 2 the third input frame is simply not looked at.
    ASSERT_EQ(out.size(), c.frames);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].width, c.width);
      EXPECT_EQ(out[i].height, c.height);
      // Luma has to survive exactly in raw and Y4M outputs, even when the input was a still. A
      // still output is excluded because its luma has gone to RGB and back, where rounding, and
      // for JPEG the lossy coding, can shift values.
      if (!uvd::IsStill(c.output_format)) {
        EXPECT_EQ(out[i].y, in[i].y) << "luma changed";
      }
      // The inputs carry noise, so chroma equal to the input's would mean that the frame was
      // copied through without being filtered.
      EXPECT_NE(out[i].uv, in[i].uv) << "chroma not filtered";
    }
  }
}

TEST(EndToEnd, Y4mThroughAPipeKeepsConstantChromaHeaderAndFrameParameters) {
  TempDir dir;
  std::vector<Frame> frames = {uvd_test::SceneFrame(kWidth, kHeight),
                               uvd_test::SceneFrame(kWidth, kHeight)};
  for (Frame& f : frames) {
    // Chroma is interleaved, so even bytes are one component at 90 and odd bytes the other at 170.
    // A filter that averages neighbours of one component returns the same value, while one that
    // mixed the two would land between 90 and 170 and show up.
    for (size_t i = 0; i < f.uv.size(); ++i) f.uv[i] = i % 2 ? 170 : 90;
  }
  // The header has tags that do not matter to filtering, and only the second frame has parameters,
  // given with their leading space. Both have to come out unchanged, on the right frame.
  uvd_test::WriteY4mFile(dir.File("in.y4m"),
                         "YUV4MPEG2 W96 H64 F30000:1001 It A1:1 C420mpeg2 XYSCSS=420MPEG2", frames,
                         {"", " Ib XFOO=1"});
  const std::string input = uvd_test::ReadFile(dir.File("in.y4m"));
  // Looping over the library's own list of filters brings a newly added one into this test without
  // an edit here.
  for (int id = 0; id < uv_frame_filter_count(); ++id) {
    const std::string filter = uv_frame_filter_name(id);
    SCOPED_TRACE(filter);
    // The two dashes select standard input and output. A shell pipeline reports the status of its
    // last command, so the exit code checked below is the tool's and not that of cat; a failing
    // cat would show as differing output instead.
    const RunResult r =
        uvd_test::RunShell("cat '" + dir.File("in.y4m") + "' | \"$UVDENOISE\" --filter " + filter +
                           " - - > '" + dir.File("out.y4m") + "'");
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(uvd_test::ReadFile(dir.File("out.y4m")) == input) << "output differs";
  }
}

TEST(EndToEnd, RawOutputEqualsADirectFrameHelperCall) {
  uvd::SilenceLibraryLog();  // the direct calls would log each strip here
  // Each row names its filter twice, as the enum value for the direct call and as the string for
  // the command line, and the two must agree. The sizes include odd ones and a single pixel, where
  // the chroma plane is one pair of bytes.
  const struct {
    uv_frame_filter filter;
    const char* name;
    uint32_t width, height;
    const char* format;
  } cases[] = {
      {UV_FRAME_FILTER_MULTISCALE, "multiscale", 96, 64, "nv12"},
      {UV_FRAME_FILTER_MULTISCALE, "multiscale", 37, 23, "nv12"},
      {UV_FRAME_FILTER_MEAN3, "mean3", 97, 63, "nv12"},
      {UV_FRAME_FILTER_MEAN5, "mean5", 96, 64, "nv12"},
      {UV_FRAME_FILTER_BILATERAL3, "bilateral3", 96, 64, "nv21"},
      {UV_FRAME_FILTER_BILATERAL5, "bilateral5", 130, 66, "nv12"},
      {UV_FRAME_FILTER_BILATERAL5, "bilateral5", 33, 7, "nv12"},  // smaller than the entries take
      {UV_FRAME_FILTER_MEAN3, "mean3", 1, 1, "nv21"},
      {UV_FRAME_FILTER_GUIDED, "guided", 97, 63, "nv12"},  // the frame's own luma guides it
      {UV_FRAME_FILTER_GUIDED_SELF, "guided_self", 96, 64, "nv21"},
      {UV_FRAME_FILTER_GUIDED_COLOR, "guided_color", 97, 63, "nv21"},  // luma, U and V guide it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    TempDir dir;
    const Frame noisy = uvd_test::NoisyFrame(c.width, c.height, 5, 9);
    const std::string in = dir.File(std::string("in.") + c.format);
    const std::string out = dir.File(std::string("out.") + c.format);
    // The bytes of the file are taken as they are, whatever the order.
    uvd_test::WriteRawFile(in, {noisy}, ChromaOrder::kUV);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // The tool runs with three threads while the direct call below sets no thread count, so the
    // comparison also requires that splitting the work leaves the result unchanged.
    const RunResult r = RunTool({"--size", size, "--filter", c.name, "--threads", "3", in, out});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);

    // The destination has the same size and stride as the source chroma. The bytes stay in the
    // order of the file for NV21 too, so the result can be compared with the output without
    // swapping U and V.
    std::vector<uint8_t> expected(noisy.uv.size());
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.src = noisy.uv.data();
    job.src_stride = static_cast<ptrdiff_t>(noisy.chroma_row_bytes());
    job.dst = expected.data();
    job.dst_stride = job.src_stride;
    // The job takes the size of the frame in luma pixels, not that of the chroma plane. For 97x63
    // the chroma is 49x32 pairs, which is 98 bytes a row and 3136 in all.
    job.width = c.width;
    job.height = c.height;
    job.filter = c.filter;
    // Luma is passed for all the filters, as one job setup serves the whole table. Its rows are
    // packed, so the stride is the width itself.
    job.luma = noisy.y.data();
    job.luma_stride = static_cast<ptrdiff_t>(c.width);
    ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);

    const std::string text = uvd_test::ReadFile(out);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The size has to be asserted before the comparisons: this form of std::equal takes its length
    // from the first range and would read past the end of a shorter output. For 97x63 the file
    // holds 6111 + 3136 = 9247 bytes.
    ASSERT_EQ(bytes.size(), noisy.y.size() + noisy.uv.size());
    EXPECT_TRUE(std::equal(noisy.y.begin(), noisy.y.end(), bytes.begin()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + noisy.y.size()));
  }
}

// The two PSNR values of the report, and the two SSIM values.
struct Report {
  double psnr_in = 0, psnr_out = 0, ssim_in = 0, ssim_out = 0;
};

// Searches the tool's standard output for the two report lines and fills in the report, returning
// false at the first line it can't find; the PSNR fields are then already set if only the SSIM
// line is absent. The patterns accept digits and dots alone, so a PSNR printed as "inf" counts as
// not found.
bool ParseReport(const std::string& text, Report* report) {
  std::smatch m;
  static const std::regex psnr(R"(chroma PSNR: input ([0-9.]+) dB, output ([0-9.]+) dB)");
  static const std::regex ssim(R"(chroma SSIM: input ([0-9.]+), output ([0-9.]+))");
  if (!std::regex_search(text, m, psnr)) return false;
  report->psnr_in = std::stod(m[1]);
  report->psnr_out = std::stod(m[2]);
  if (!std::regex_search(text, m, ssim)) return false;
  report->ssim_in = std::stod(m[1]);
  report->ssim_out = std::stod(m[2]);
  return true;
}

TEST(EndToEnd, PsnrReportShowsTheOutputCloserToTheCleanReference) {
  TempDir dir;
  const Frame clean = uvd_test::SceneFrame(kWidth, kHeight);
  uvd_test::WritePngFile(dir.File("clean.png"), uvd::FrameToRgb(clean, false));
  // The noisy picture is the same scene as the clean one, so the chroma noise of sigma 6 is what
  // separates the input from the reference.
  uvd_test::WritePngFile(dir.File("noisy.png"),
                         uvd::FrameToRgb(uvd_test::NoisyFrame(kWidth, kHeight, 6, 4), false));
  // This file is both reference and input in the --add-noise runs: the tool adds the noise itself,
  // and the reference stays clean. Its two frames make the report cover more than a single one.
  uvd_test::WriteY4mFile(dir.File("clean.y4m"), "YUV4MPEG2 W96 H64", {clean, clean});
  // The PNG goes through the filters at 4:4:4, where the automatic strength
  // reads this small scene's sharp chroma edges as noise (10 levels of the
  // clean picture): the run names the noise it added.
  const std::vector<std::string> runs[] = {
      {"--strength", "6", "--psnr", dir.File("clean.png"), dir.File("noisy.png"),
       dir.File("out.png")},
      {"--filter", "bilateral5", "--add-noise", "6", "--psnr", dir.File("clean.y4m"),
       dir.File("clean.y4m"), dir.File("out.y4m")},
      {"--filter", "mean5", "--add-noise", "6", "--noise", "independent", "--psnr",
       dir.File("clean.y4m"), dir.File("clean.y4m"), dir.File("out.y4m")},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = RunTool(args);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    Report report;
    ASSERT_TRUE(ParseReport(r.out, &report)) << r.out;
    // An error with a standard deviation of 6 levels gives 20 * log10(255 / 6), about 32.6 dB. The
    // bounds leave room around that and still catch a report where the noise was not added or the
    // wrong planes were compared.
    EXPECT_GT(report.psnr_in, 25);
    EXPECT_LT(report.psnr_in, 45);
    EXPECT_GT(report.psnr_out, report.psnr_in);
    EXPECT_GT(report.ssim_out, report.ssim_in);
    // An SSIM of 1 would mean that the input equals the reference, leaving the filter nothing to
    // improve.
    EXPECT_LT(report.ssim_in, 1.0);
  }
}

TEST(EndToEnd, PsnrOfEqualPlanesIsInfAndTheLineSaysWhatIsMeasured) {
  TempDir dir;
  const Frame clean = uvd_test::SceneFrame(kWidth, kHeight);
  uvd_test::WriteY4mFile(dir.File("clean.y4m"), "YUV4MPEG2 W96 H64", {clean});
  uvd_test::WriteY4mFile(dir.File("noisy.y4m"), "YUV4MPEG2 W96 H64",
                         {uvd_test::NoisyFrame(kWidth, kHeight, 6, 4)});
  // The clean file measured against itself has no error, which makes its PSNR infinite; that is
  // printed as "inf" without a unit, so the dB belongs to the second row's pattern. The output
  // value has to be a finite number in both rows, since filtering alters the clean chroma a little
  // too.
  const struct {
    const char* input;
    const char* input_psnr;  // a regex
  } cases[] = {
      {"clean.y4m", "inf"},
      {"noisy.y4m", "[0-9]+\\.[0-9]{2} dB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The -q option is given on purpose: the report was asked for with --psnr and has to reach
    // standard output all the same.
    const RunResult r =
        RunTool({"-q", "--psnr", dir.File("clean.y4m"), dir.File(c.input), dir.File("out.y4m")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::regex line(std::string("chroma PSNR: input ") + c.input_psnr +
                          ", output [0-9]+\\.[0-9]{2} dB \\(of the YUV planes, before the output "
                          "is encoded\\)\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
  }
}

TEST(EndToEnd, VerbosePrintsEachFramesMeasuredNoiseAsTheHelperMeasuresIt) {
  TempDir dir;
  // Three clearly different noise levels make each frame's line distinct, so a level printed for
  // the wrong frame does not match.
  const std::vector<Frame> frames = {uvd_test::NoisyFrame(kWidth, kHeight, 2, 1),
                                     uvd_test::NoisyFrame(kWidth, kHeight, 5, 2),
                                     uvd_test::NoisyFrame(kWidth, kHeight, 9, 3)};
  uvd_test::WriteY4mFile(dir.File("in.y4m"), "YUV4MPEG2 W96 H64", frames);
  // The note is expected only where the measured level also sets the strength. A run with a fixed
  // strength or with mean3 still prints the level, but without the note.
  const struct {
    std::vector<std::string> options;
    const char* note;  // what follows each level
  } runs[] = {
      {{}, " (the automatic strength)"},
      {{"--strength", "3"}, ""},
      {{"--filter", "mean3"}, ""},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.options));
    // Quiet and verbose are combined: the measurements go to standard error, and standard output
    // has to stay empty.
    std::vector<std::string> args = {"-q", "-v"};
    args.insert(args.end(), run.options.begin(), run.options.end());
    args.insert(args.end(), {dir.File("in.y4m"), dir.File("out.y4m")});
    const RunResult r = RunTool(args);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out;
    for (size_t i = 0; i < frames.size(); ++i) {
      // No destination is set, because the job is only used for measuring. The strength is left
      // alone even for the --strength 3 run, so the line printed there has to give the measured
      // level and not the option's value.
      uv_frame_job job;
      uv_frame_job_init(&job);
      job.src = frames[i].uv.data();
      job.src_stride = static_cast<ptrdiff_t>(frames[i].chroma_row_bytes());
      job.width = kWidth;
      job.height = kHeight;
      // The tool's job: the filter it runs, with the frame's luma.
      const bool mean3 = !run.options.empty() && run.options[0] == "--filter";
      if (mean3) job.filter = UV_FRAME_FILTER_MEAN3;
      job.luma = frames[i].y.data();
      job.luma_stride = kWidth;
      float sigma = 0;
      ASSERT_EQ(uv_frame_estimate_noise(nullptr, &job, &sigma), UV_FRAME_OK);
      char expected[160];
      // Frames are numbered from 1 in the message. The newline after the note matters: in the runs
      // where the note is empty, it keeps a line that carries the note from matching.
      std::snprintf(expected, sizeof expected, "in.y4m frame %zu: chroma noise %.2f levels%s\n",
                    i + 1, sigma, run.note);
      const size_t line = r.err.find(expected);
      ASSERT_NE(line, std::string::npos) << expected << "\n" << r.err;
      // Then the noise by band of luma, the bands' levels from the model.
      uv_frame_noise_model model{};
      ASSERT_EQ(uv_frame_estimate_noise_model(nullptr, &job, &model), UV_FRAME_OK);
      std::string bands = "in.y4m frame " + std::to_string(i + 1) + ": noise by luma band";
      // Each band covers 32 luma levels, so b = 2 is labelled 64-95. The text is built with the
      // same two decimals the tool prints, as the comparison is made on strings.
      for (int b = 0; b < UV_FRAME_NOISE_BANDS; ++b) {
        char band[48];
        std::snprintf(band, sizeof band, " %d-%d:%.2f", 32 * b, 32 * b + 31, model.sigma[b]);
        bands += band;
      }
      char ratio[48];
      std::snprintf(ratio, sizeof ratio, "; coarse ratio %.2f", model.coarse_ratio);
      bands += ratio;
      // The line right after the level's, ending in the model.
      const size_t next = r.err.find('\n', line) + 1;
      const std::string after = r.err.substr(next, r.err.find('\n', next) - next);
      // Only the end of the line is compared, which allows a prefix before the input's name. The
      // size test has to come first, because the subtraction is unsigned and would wrap around for
      // a shorter line.
      EXPECT_TRUE(after.size() >= bands.size() &&
                  after.compare(after.size() - bands.size(), bands.size(), bands) == 0)
          << bands << "\n"
          << r.err;
    }
  }
}

TEST(EndToEnd, SideBySideShowsInputOutputAndEnlargedCrops) {
  TempDir dir;
  uvd_test::WritePngFile(dir.File("in.png"),
                         uvd::FrameToRgb(uvd_test::NoisyFrame(kWidth, kHeight, 6, 5), false));
  const RunResult r =
      RunTool({"--side-by-side", dir.File("cmp.png"), dir.File("in.png"), dir.File("out.png")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  // The input as the tool sees it (converted to full-range YUV), back in RGB.
  const uvd::RgbImage in = uvd::FrameToRgb(ReadFrames(dir.File("in.png"), Format::kPng)[0], true);
  const uvd::RgbImage out = uvd::ReadPngFile(dir.File("out.png"));
  const uvd::RgbImage cmp = uvd::ReadPngFile(dir.File("cmp.png"));
  // Two columns of 96 with a gap; the frames on top, the crops (a quarter
  // of each side, enlarged four times) below, each under a label band.
  const uint32_t gap = cmp.width - 2 * kWidth;
  const uint32_t label = uvd::kLabelHeight;
  const uint32_t crops_top = label + kHeight + gap + label;
  EXPECT_EQ(cmp.height, crops_top + kHeight);
  // Pixels are stored as three bytes in row order, so the offset is (y * width + x) * 3. There is
  // no bounds check; callers keep x and y inside the image.
  auto pixel = [](const uvd::RgbImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
    return std::vector<uint8_t>(p, p + 3);
  };
  const std::vector<uint8_t> outline = {255, 230, 0};
  // The right column begins after the first picture and the gap. Both pairs need the same type for
  // the braced list to be deduced, hence the unsigned 0u next to kWidth + gap.
  for (const auto& [image, left] : {std::pair{&in, 0u}, std::pair{&out, kWidth + gap}}) {
    // On top the image itself, but for the crop's outline.
    size_t outlined = 0, copied = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const auto shown = pixel(cmp, left + x, label + y);
        outlined += shown == outline;
        copied += shown == pixel(*image, x, y);
      }
    }
    EXPECT_GT(outlined, 0u);
    // Every pixel has to be either outline or an exact copy, so the two counts add up to 96 * 64 =
    // 6144. One altered pixel makes the sum fall short.
    EXPECT_EQ(outlined + copied, size_t{kWidth} * kHeight);
    // Below, every pixel of the crop as a 4x4 block.
    for (uint32_t y = crops_top; y < cmp.height; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Clearing the two low bits rounds down to a multiple of 4, so x = 6 is compared with x =
        // 4, the left edge of its block. Rows are rounded relative to crops_top, which need not be
        // a multiple of 4 itself.
        EXPECT_EQ(pixel(cmp, left + x, y),
                  pixel(cmp, left + (x & ~3u), crops_top + ((y - crops_top) & ~3u)));
      }
    }
    // Both label bands hold text.
    for (uint32_t band : {0u, crops_top - label}) {
      size_t lit = 0;
      for (uint32_t y = band; y < band + label; ++y) {
        // Light text is recognised by its red value. More than 20 such pixels are asked for, so
        // that a few stray ones do not pass as a label.
        for (uint32_t x = 0; x < kWidth; ++x) lit += pixel(cmp, left + x, y)[0] > 200;
      }
      EXPECT_GT(lit, 20u) << "label at row " << band;
    }
  }
}

TEST(EndToEnd, ASignalRemovesTheTemporaryOutput) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int pid = uvd_test::StartTool({"-", dir.File("out.y4m")}, fds[0]);
  // The parent has no use for the read end once the tool has been started with it. The write end
  // stays open until the child has been reaped: closing it earlier could give the tool an end of
  // input, and it might then exit with an error before the signal arrives.
  close(fds[0]);
  ASSERT_GT(pid, 0);
  // The header alone makes the tool open its output; the frames never come.
  const std::string header = "YUV4MPEG2 W96 H64\n";
  ASSERT_EQ(write(fds[1], header.data(), header.size()), static_cast<ssize_t>(header.size()));
  bool temporary_seen = false;
  // Polls every 10 ms for at most 6000 rounds, about a minute, since the moment the tool creates
  // its file is unknown. Sending the signal before the file exists would prove nothing about its
  // removal.
  for (int i = 0; i < 6000 && !temporary_seen; ++i) {
    temporary_seen = !dir.Entries().empty();
    if (!temporary_seen) usleep(10000);
  }
  // This is an EXPECT and not an ASSERT, so that the child is still killed and reaped when no file
  // was seen.
  EXPECT_TRUE(temporary_seen);
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting comes before the directory is examined, because the removal happens while the child is
  // still ending.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fds[1]);
  // The tool has to die of SIGTERM itself, so that its parent sees the real cause. Cleaning up and
  // then leaving with an ordinary exit code would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(dir.Entries().empty());
}

void NoFiles(const TempDir&) {}

// One row of the bad input table. The setup runs in a fresh directory before the tool starts. The
// exit code is 2 where the options are refused, also when they do not suit the input, and 1 where
// reading or writing a file fails. The field file_named is dereferenced, so it must be an empty
// string and not null when no name is expected.
struct BadInput {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;  // "@NAME" is the file NAME in the test's directory
  int exit_code;
  const char* message;     // a phrase of the message
  const char* file_named;  // the file the message must name, or empty
};

// Ends the header line and appends the body, which has to bring its own FRAME lines.
std::string Y4m(const std::string& header, const std::string& body) { return header + "\n" + body; }

// Reproducible bytes with no structure.
std::string Garbage(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

uint64_t BytesIn(const TempDir& dir) {
  uint64_t total = 0;
  // Directories are walked but not counted. The sum is the base for the memory limit in the bad
  // input test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File(""))) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

TEST(EndToEnd, BadInputGetsAClearMessageAnExitCodeAndLeavesNoOutput) {
  // One 8-bit 4:2:0 frame, 9216 bytes. It also serves the 97x65 row, where a frame needs 97 * 65 =
  // 6305 bytes of luma and 2 * 49 * 33 = 3234 of chroma, 9539 together, so the same data is too
  // short.
  const std::string frame_96x64(96 * 64 * 3 / 2, 'x');
  const auto write = [](const char* name, std::string bytes) {
    // The bytes are captured by value because the setup runs later, in the loop, when the
    // temporary string it was made from is gone.
    return [name, bytes](const TempDir& dir) { uvd_test::WriteFile(dir.File(name), bytes); };
  };
  const auto png_cut_short = [](const TempDir& dir) {
    uvd_test::WritePngFile(dir.File("in.png"),
                           uvd::FrameToRgb(uvd_test::NoisyFrame(96, 64, 6, 1), false));
    const std::string bytes = uvd_test::ReadFile(dir.File("in.png"));
    // Half of a valid file keeps an intact signature and start, so the error has to come from the
    // decoder running out of data and not from the check of the file's type.
    uvd_test::WriteFile(dir.File("in.png"), bytes.substr(0, bytes.size() / 2));
  };
  const auto jpeg_cut_short = [](const TempDir& dir) {
    uvd_test::WriteJpegFile(dir.File("in.jpg"),
                            uvd::FrameToRgb(uvd_test::NoisyFrame(96, 64, 6, 1), false));
    const std::string bytes = uvd_test::ReadFile(dir.File("in.jpg"));
    uvd_test::WriteFile(dir.File("in.jpg"), bytes.substr(0, bytes.size() / 2));
  };
  // The signature is genuine and only what follows is filler, so this input gets past the type
  // check and has to be reported as corrupt, unlike the "not a PNG" row.
  const std::string png_garbage = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'g');
  // A grey PNG of that size, beyond the library's largest on one side.
  const auto png_of_size = [](uint32_t width, uint32_t height) {
    return [width, height](const TempDir& dir) {
      uvd_test::PngFixture png;
      png.width = width;
      png.height = height;
      // One byte for each grey pixel. The callers keep one side at 1, so a picture beyond the size
      // limit still takes only about 32 KB of pixels.
      png.pixels.assign(size_t{width} * height, 0x80);
      uvd_test::WriteFile(dir.File("in.png"), uvd_test::EncodePngFixture(png));
    };
  };
  const BadInput cases[] = {
      {"unreadable file", NoFiles, {"@missing.png", "@out.png"}, 1, "cannot open", "missing.png"},
      {"directory", NoFiles, {"--input-format", "png", "@", "@out.png"}, 1, "is a directory", ""},
      {"empty file", write("in.png", ""), {"@in.png", "@out.png"}, 1, "is empty", "in.png"},
      {"corrupt PNG",
       write("in.png", png_garbage),
       {"@in.png", "@out.png"},
       1,
       "corrupt PNG",
       "in.png"},
      {"PNG 32770 wide",
       png_of_size(UV_FRAME_MAX_DIMENSION + 2, 1),
       {"@in.png", "@out.png"},
       1,
       "size 32770x1 is larger than 32768",
       "in.png"},
      {"PNG 32769 tall",
       png_of_size(1, UV_FRAME_MAX_DIMENSION + 1),
       {"@in.png", "@out.png"},
       1,
       "size 1x32769 is larger than 32768",
       "in.png"},
      {"PNG cut short", png_cut_short, {"@in.png", "@out.png"}, 1, "corrupt PNG", "in.png"},
      {"not a PNG",
       write("in.png", "GIF89a....."),
       {"@in.png", "@out.png"},
       1,
       "is not a PNG file",
       "in.png"},
      {"corrupt JPEG",
       write("in.jpg", "\xff\xd8\xff\xe0garbage"),
       {"@in.jpg", "@out.jpg"},
       1,
       "corrupt JPEG",
       "in.jpg"},
      {"JPEG cut short", jpeg_cut_short, {"@in.jpg", "@out.png"}, 1, "corrupt JPEG", "in.jpg"},
      {"Y4M C411",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64 C411", "FRAME\n")),
       {"@in.y4m", "@out.y4m"},
       1,
       "colour space C411 is not supported",
       "in.y4m"},
      {"Y4M C420p14",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64 C420p14", "FRAME\n")),
       {"@in.y4m", "@out.y4m"},
       1,
       "C420p14 (14-bit) is not supported",
       "in.y4m"},
      {"10-bit frames with a filter of 8-bit ones",
       write("in.p010", std::string(96 * 64 * 3, 'x')),
       {"--filter", "guided", "--size", "96x64", "@in.p010", "@out.p010"},
       2,
       "takes 8-bit frames only; use --filter guided_multires",
       "in.p010"},
      {"--psnr against 10-bit frames",
       write("in.p010", std::string(96 * 64 * 3, 'x')),
       {"--psnr", "@in.p010", "--size", "96x64", "@in.p010", "@out.p010"},
       2,
       "--psnr measures 8-bit frames",
       "in.p010"},
      {"Y4M 100000x100000",
       write("in.y4m", Y4m("YUV4MPEG2 W100000 H100000", "FRAME\n")),
       {"@in.y4m", "@out.y4m"},
       1,
       "width 100000 is too large",
       "in.y4m"},
      {"Y4M 32768x32768 with no data",
       write("in.y4m", Y4m("YUV4MPEG2 W32768 H32768", "FRAME\n")),
       {"@in.y4m", "@out.y4m"},
       1,
       "frame 1 is truncated",
       "in.y4m"},
      {"Y4M zero width",
       write("in.y4m", Y4m("YUV4MPEG2 W0 H64", "")),
       {"@in.y4m", "@out.y4m"},
       1,
       "width 0 is not a frame size",
       "in.y4m"},
      {"Y4M without frames",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64", "")),
       {"@in.y4m", "@out.y4m"},
       1,
       "has no frames",
       "in.y4m"},
      {"not Y4M",
       write("in.y4m", "RIFF...."),
       {"@in.y4m", "@out.y4m"},
       1,
       "no YUV4MPEG2 signature",
       "in.y4m"},
      {"zero --size",
       write("in.nv12", frame_96x64),
       {"--size", "0x64", "@in.nv12", "@out.nv12"},
       2,
       "must be 1 to 32768",
       ""},
      {"video into a still",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64", "FRAME\n" + frame_96x64 + "FRAME\n" + frame_96x64)),
       {"@in.y4m", "@out.png"},
       1,
       "holds one frame",
       "out.png"},
      {"reference of another size",
       [&](const TempDir& dir) {
         uvd_test::WriteFile(dir.File("in.y4m"), Y4m("YUV4MPEG2 W96 H64", "FRAME\n" + frame_96x64));
         // The reference has a FRAME line but no data after it. The size message is expected
         // nevertheless, so the sizes have to be compared from the headers before a reference
         // frame is read.
         uvd_test::WriteFile(dir.File("ref.y4m"), Y4m("YUV4MPEG2 W48 H32", "FRAME\n"));
       },
       {"--psnr", "@ref.y4m", "@in.y4m", "@out.y4m"},
       1,
       "is 48x32, the input is 96x64",
       "ref.y4m"},
      {"missing reference",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64", "FRAME\n" + frame_96x64)),
       {"--psnr", "@ref.y4m", "@in.y4m", "@out.y4m"},
       1,
       "cannot open",
       "ref.y4m"},
      {"output directory missing",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64", "FRAME\n" + frame_96x64)),
       {"@in.y4m", "@no/such/dir/out.y4m"},
       1,
       "cannot create",
       "out.y4m"},
      {"unknown option",
       NoFiles,
       {"--sharpen", "@in.png", "@out.png"},
       2,
       "unknown option '--sharpen'",
       ""},
      {"empty raw file",
       write("in.nv12", ""),
       {"--size", "96x64", "@in.nv12", "@out.nv12"},
       1,
       "is empty",
       "in.nv12"},
      {"odd raw size not dividing",
       write("in.nv12", frame_96x64),
       {"--size", "97x65", "@in.nv12", "@out.nv12"},
       1,
       "frame 1 is truncated: 9216 of 9539 bytes for 97x65",
       "in.nv12"},
      {"malformed --size", NoFiles, {"--size", "9x", "@in.nv12", "@out.nv12"}, 2, "9x", ""},
      {"huge --size",
       NoFiles,
       {"--size", "100000x100000", "@in.nv12", "@out.nv12"},
       2,
       "must be 1 to 32768",
       ""},
      {"garbage as PNG",
       write("in.png", Garbage(5000, 1)),
       {"@in.png", "@out.png"},
       1,
       "is not a PNG file",
       "in.png"},
      {"garbage as JPEG",
       write("in.jpg", Garbage(5000, 2)),
       {"@in.jpg", "@out.png"},
       1,
       "is not a JPEG file",
       "in.jpg"},
      {"garbage as Y4M",
       write("in.y4m", Garbage(5000, 3)),
       {"@in.y4m", "@out.y4m"},
       1,
       "no YUV4MPEG2 signature",
       "in.y4m"},
      {"garbage after a Y4M header",
       write("in.y4m", Y4m("YUV4MPEG2 W96 H64", Garbage(9216, 4))),
       {"@in.y4m", "@out.y4m"},
       1,
       "expected a FRAME line",
       "in.y4m"},
      {"Y4M header without an end",
       write("in.y4m", "YUV4MPEG2 W96 H64 " + std::string(1 << 20, 'A')),
       {"@in.y4m", "@out.y4m"},
       1,
       "header is longer than",
       "in.y4m"},
      {"Y4M negative width",
       write("in.y4m", Y4m("YUV4MPEG2 W-5 H64", "FRAME\n")),
       {"@in.y4m", "@out.y4m"},
       1,
       "bad width tag",
       "in.y4m"},
      {"missing argument", NoFiles, {"@in.png"}, 2, "missing INPUT or OUTPUT", ""},
      {"missing option value",
       NoFiles,
       {"@in.png", "@out.png", "--threads"},
       2,
       "--threads needs a value",
       ""},
  };
  // What the tool needs for nothing at all; a bad input may add little more
  // than its own bytes, whatever sizes it declares.
  const long idle_rss_kb = RunTool({"--version"}).peak_rss_kb;
  // The slack is 32 MB on top of the idle run and four times the input. A Y4M header declaring
  // 32768x32768 stands for frames of 1.5 GB, so a tool that filled a buffer of the declared size
  // before the data arrived would go far beyond it.
  constexpr long kSlackKb = 32 * 1024;
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    // Measured before the run, so that only the input counts. The division rounds down: an input
    // of a few bytes adds nothing, and the header of 1 MB adds 4 MB to the limit.
    const long input_kb = static_cast<long>(BytesIn(dir) / 1024);
    const std::set<std::string> before = dir.Entries();
    std::vector<std::string> args;
    // A lone "@" becomes the test's directory with a trailing slash, which is how the directory
    // row passes a directory as its input. Other arguments go through unchanged.
    for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.File(a.substr(1)) : a);
    const RunResult r = RunTool(args);
    // The exit code means something only if the child exited by itself, so a crash ends the test
    // here with its signal number.
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (*c.file_named) {
      EXPECT_NE(r.err.find(c.file_named), std::string::npos) << r.err;
    }
    // Neither a partial output nor a temporary file may remain after a failure, and the input has
    // to be still there.
    EXPECT_EQ(dir.Entries(), before) << "files left behind";
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_LE(r.peak_rss_kb, idle_rss_kb + kSlackKb + 4 * input_kb)
        << "peak memory in KB, " << input_kb << " KB of input";
  }
}

TEST(EndToEnd, VersionAndHelp) {
  RunResult r = RunTool({"--version"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  // The macro has to be a string literal, since it is joined with its neighbours at compile time.
  // The whole output is compared, so a stray extra line fails.
  EXPECT_EQ(r.out, "uvdenoise " UVD_EXPECTED_VERSION "\n");
  r = RunTool({"--help"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  // With a start position of 0, rfind can match only at the very beginning, so this tests that the
  // help text starts with the usage line.
  EXPECT_EQ(r.out.rfind("Usage: uvdenoise [options] INPUT OUTPUT", 0), 0u) << r.out;
}

TEST(EndToEnd, DemoWritesPicturesAndATableWhereEveryFilterHelps) {
  TempDir dir;
  // The test does not create the demo directory; the tool has to do so.
  const RunResult r = RunTool({"--demo", dir.File("demo"), "--threads", "4"});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  std::set<std::string> expected = {"clean.png", "noisy.png"};
  for (int id = 0; id < uv_frame_filter_count(); ++id) {
    const std::string f = uv_frame_filter_name(id);
    expected.insert(std::string(f) + ".png");
    expected.insert(std::string(f) + "_side_by_side.png");
    std::smatch m;
    // The row has to begin with the filter's name followed by a space, so "guided" does not match
    // the row of "guided_self". Each search starts again from the top of the output, so
    // neighbouring rows can share the newline between them.
    const std::regex line(std::string("\n") + f +
                          R"( +([0-9.]+) dB +([0-9.]+) dB +([0-9.]+) +([0-9.]+)\n)");
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << f << "\n" << r.out;
    // The columns are compared as input and output pairs, PSNR first and then SSIM, and the output
    // has to be strictly better in both.
    EXPECT_GT(std::stod(m[2]), std::stod(m[1])) << f;
    EXPECT_GT(std::stod(m[4]), std::stod(m[3])) << f;
  }
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("demo"))) {
    written.insert(entry.path().filename().string());
  }
  // Comparing whole sets catches a missing picture as well as a leftover temporary file.
  EXPECT_EQ(written, expected);
}

}  // namespace
