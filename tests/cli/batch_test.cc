// SPDX-License-Identifier: BSD-3-Clause
// Several pictures in one run: a frame-numbered INPUT read as a sequence,
// and --output-dir writing each INPUT under its own name.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli_error.h"
#include "cli_test_support.h"
#include "yuv_convert.h"

namespace {

using uvd::Format;
using uvd::Frame;
using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunTool;
using uvd_test::TempDir;

// Runs the command-line tool on small noisy pictures in temporary directories and checks what it
// writes for several inputs in one run. The yardstick is the tool itself: each result must equal
// what a separate run on that one input gives, so these tests check the choice, order and naming
// of pictures and not the filter's quality. Failing runs are checked by exit code and by the file
// named on stderr.
constexpr uint32_t kWidth = 48, kHeight = 32;

std::string Picture(uint64_t number) { return "in_" + std::to_string(number) + ".png"; }

// The seed sets the noise, so pictures with different seeds can be told apart when a run takes the
// wrong one. A width other than the default makes a picture that does not fit its sequence.
void WritePicture(const TempDir& dir, const std::string& name, uint64_t seed,
                  uint32_t width = kWidth) {
  uvd_test::WritePngFile(dir.File(name),
                         uvd::FrameToRgb(uvd_test::NoisyFrame(width, kHeight, 6, seed), true));
}

// The frames the tool writes for one picture on its own.
std::vector<Frame> FilteredAlone(const TempDir& dir, const std::string& name) {
  const RunResult r = RunTool({"-q", dir.File(name), dir.File("alone.y4m")});
  // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void. Each
  // call overwrites the same alone.y4m.
  EXPECT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  return uvd_test::ReadAllFrames(dir.File("alone.y4m"), Format::kY4m, 0, 0, std::nullopt);
}

// The cases fix the search for the start: 1 is preferred to 0, as {0, 1, 2} reads {1, 2}, and 0 is
// taken when 1 is missing, as {0, 2, 3} reads just {0}. With neither, a start at 3 or 4 is still
// found.
TEST(InputSequence, IsReadFromOneOrTheFirstOfZeroToFourUpToTheFirstGap) {
  const struct {
    std::vector<uint64_t> numbers;  // the pictures that exist
    std::vector<uint64_t> read;     // the ones the run takes, in order
  } cases[] = {
      {{1, 2, 3, 5}, {1, 2, 3}}, {{0, 1, 2}, {1, 2}}, {{0, 2, 3}, {0}},
      {{3, 4, 5}, {3, 4, 5}},    {{4}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.numbers));
    TempDir dir;
    for (uint64_t n : c.numbers) WritePicture(dir, Picture(n), n + 1);
    const RunResult r = RunTool({"-q", dir.File("in_%d.png"), dir.File("out.y4m")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    const std::vector<Frame> frames =
        uvd_test::ReadAllFrames(dir.File("out.y4m"), Format::kY4m, 0, 0, std::nullopt);
    // Must stop the test on a mismatch, since the loop below indexes c.read by frame number.
    ASSERT_EQ(frames.size(), c.read.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<Frame> alone = FilteredAlone(dir, Picture(c.read[i]));
      ASSERT_EQ(alone.size(), 1u);
      EXPECT_TRUE(frames[i].y == alone[0].y && frames[i].uv == alone[0].uv) << "frame " << i;
    }
  }
}

TEST(InputSequence, ASequenceToASequenceAndItsFailures) {
  TempDir dir;
  for (uint64_t n = 1; n <= 3; ++n) WritePicture(dir, Picture(n), n);
  // The output pattern pads to two digits, so the results are out_01.png to out_03.png.
  RunResult r = RunTool({"-q", dir.File("in_%d.png"), dir.File("out_%02d.png")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
  for (uint64_t n = 1; n <= 3; ++n) {
    // Each picture as the tool writes that input picture alone, with its own
    // metadata.
    r = RunTool({"-q", dir.File(Picture(n)), dir.File("alone.png")});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << Describe(r);
    // Compares whole files, so a difference in metadata or encoding fails as well as one in the
    // pixels.
    EXPECT_EQ(uvd_test::ReadFile(dir.File("out_0" + std::to_string(n) + ".png")),
              uvd_test::ReadFile(dir.File("alone.png")))
        << n;
  }

  // A trailing * in a picture's name is a mark for this table and not part of the file name: that
  // picture is written two pixels wider, 50x32 against 48x32.
  const struct {
    const char* name;
    std::vector<std::string> pictures;
    const char* message;
    const char* file_named;
  } failures[] = {
      {"no picture", {}, "no picture of the sequence exists", "in_%d.png"},
      {"a picture of another size",
       {"in_1.png", "in_2.png*"},
       "the sequence's first picture 48x32",
       "in_2.png"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    TempDir d;
    // Takes a copy of the name, so the mark can be stripped without changing the table.
    for (std::string p : f.pictures) {
      const bool wide = p.back() == '*';
      if (wide) p.pop_back();
      WritePicture(d, p, 1, wide ? kWidth + 2 : kWidth);
    }
    r = RunTool({"-q", d.File("in_%d.png"), d.File("out.y4m")});
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, uvd::kExitFailure);
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    // With no picture at all the message must name the pattern itself, and with a size mismatch
    // the picture that differs, not the first one.
    EXPECT_NE(r.err.find(d.File(f.file_named)), std::string::npos) << r.err;
  }
}

TEST(OutputDir, WritesEachInputUnderItsNameAndGoesOnPastAFailure) {
  TempDir dir;
  WritePicture(dir, "a.png", 1);
  uvd_test::WriteJpegFile(dir.File("b.jpg"),
                          uvd::FrameToRgb(uvd_test::NoisyFrame(kWidth, kHeight, 6, 2), true));
  uvd_test::WriteY4mFile(dir.File("c.y4m"), "YUV4MPEG2 W48 H32 F25:1",
                         {uvd_test::NoisyFrame(kWidth, kHeight, 6, 3)});
  // Plain text under a picture's name, so that reading this input fails.
  uvd_test::WriteFile(dir.File("bad.png"), "not a picture");
  struct Written {
    std::string input, output;  // an input and the name it gets in the directory
  };
  // In the last run the bad input comes first, so a.png is written only if the tool carries on
  // after the failure, and the exit code must still report it.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    std::vector<Written> written;
    int exit_code;
  } runs[] = {
      {{},
       {"a.png", "b.jpg", "c.y4m"},
       {{"a.png", "a.png"}, {"b.jpg", "b.jpg"}, {"c.y4m", "c.y4m"}},
       0},
      {{"--output-format", "y4m"}, {"a.png", "b.jpg"}, {{"a.png", "a.y4m"}, {"b.jpg", "b.y4m"}}, 0},
      {{}, {"bad.png", "a.png"}, {{"a.png", "a.png"}}, uvd::kExitFailure},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.inputs));
    const TempDir out;
    // The directory does not exist yet. The comparison files go beside it in out, so they do not
    // show up when target is listed below.
    const std::string target = out.File("new");  // made by the run
    std::vector<std::string> args = {"-q", "--output-dir", target};
    args.insert(args.end(), run.options.begin(), run.options.end());
    for (const std::string& input : run.inputs) args.push_back(dir.File(input));
    const RunResult r = RunTool(args);
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, run.exit_code) << Describe(r);
    if (run.exit_code != 0) {
      EXPECT_NE(r.err.find("bad.png"), std::string::npos) << r.err;
    }
    std::set<std::string> names;
    for (const Written& w : run.written) {
      // Each as a run of that input alone would have written it.
      names.insert(w.output);
      // The prefix keeps the extension. The single run gets no --output-format, so for a.png
      // written as a.y4m the name alone has to select the format.
      const std::string alone = out.File("alone_" + w.output);
      const RunResult single = RunTool({"-q", dir.File(w.input), alone});
      ASSERT_TRUE(single.exited && single.exit_code == 0) << Describe(single);
      EXPECT_EQ(uvd_test::ReadFile(target + "/" + w.output), uvd_test::ReadFile(alone)) << w.output;
    }
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(target)) {
      entries.insert(entry.path().filename().string());
    }
    // Equal sets also rule out extra files, such as a partial output left for bad.png.
    EXPECT_EQ(entries, names);
  }
}

}  // namespace
