// SPDX-License-Identifier: BSD-3-Clause
// Command lines the tool accepts (and what they set) and the ones it
// refuses with the usage exit code.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_error.h"

namespace {

using uvd::Format;
using uvd::Options;
using Action = uvd::ParsedCommandLine::Action;

// One accepted command line. The arguments start after the program's name, and the check sees the
// options only once the action has matched.
struct GoodLine {
  std::vector<std::string> args;
  Action action;
  // An ASSERT that fails in here leaves the lambda but not the test, so the rows after it still
  // run.
  std::function<void(const Options&)> check;
};

TEST(ParseCommandLine, AcceptsGoodCommandLines) {
  const GoodLine lines[] = {
      {{"in.png", "out.jpg"},
       Action::kRun,
       [](const Options& o) {
         // This row gives no options, so apart from the two formats, which come from the file
         // extensions, it pins the defaults.
         EXPECT_EQ(o.input_format, Format::kPng);
         EXPECT_EQ(o.output_format, Format::kJpeg);
         EXPECT_EQ(o.filter, UV_FRAME_FILTER_GUIDED_MULTIRES);
         EXPECT_EQ(o.strength, UV_FRAME_STRENGTH_AUTO);
         EXPECT_EQ(o.thr12, UV_FRAME_DEFAULT_THR12);
         EXPECT_EQ(o.thr8, UV_FRAME_DEFAULT_THR8);
         EXPECT_EQ(o.thr4, UV_FRAME_DEFAULT_THR4);
         EXPECT_EQ(o.threads, 0);
         // Zero can only mean that --frames was not given, since the parser refuses --frames 0.
         EXPECT_EQ(o.max_frames, 0u);
         EXPECT_EQ(o.noise_sigma, 0.0);
         EXPECT_FALSE(o.full_range);
         EXPECT_FALSE(o.limited_range);
         // The flag records that --input-format was given, not that a format is known: here PNG
         // was told from the name and the flag stays false.
         EXPECT_FALSE(o.input_format_given);
         EXPECT_FALSE(o.force);
         EXPECT_FALSE(o.no_overwrite);
         EXPECT_FALSE(o.verbose);
         EXPECT_EQ(o.jpeg_quality, uvd::kDefaultJpegQuality);
         EXPECT_TRUE(o.batch_inputs.empty());
         EXPECT_EQ(o.temporal, uvd::kTemporalByDefault);
         // Kept apart from the value, so that an explicit --temporal can be told from the default
         // even when both say the same.
         EXPECT_FALSE(o.temporal_given);
       }},
      {{"--temporal", "off", "a.y4m", "b.y4m"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_FALSE(o.temporal);
         EXPECT_TRUE(o.temporal_given);
       }},
      // A still takes --temporal on too: it has one frame, so it is as off.
      {{"--temporal=on", "a.png", "b.png"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_TRUE(o.temporal);
         EXPECT_TRUE(o.temporal_given);
       }},
      {{"-n", "-v", "--jpeg-quality", "1", "a.png", "b.jpg"},
       Action::kRun,
       [](const Options& o) {
         // The short flags must set the same fields as --no-overwrite and --verbose in the next
         // row.
         EXPECT_TRUE(o.no_overwrite);
         EXPECT_TRUE(o.verbose);
         // 1 and, in the next row, 100 are the ends of the accepted range; 0 and 101 are among the
         // refused lines.
         EXPECT_EQ(o.jpeg_quality, 1);
       }},
      {{"--no-overwrite", "--verbose", "--jpeg-quality=100", "a.png", "b.jpg"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_TRUE(o.no_overwrite);
         EXPECT_TRUE(o.verbose);
         EXPECT_EQ(o.jpeg_quality, 100);
       }},
      // A device takes a stream: Y4M, as standard output does.
      {{"a.png", "/dev/null"},
       Action::kRun,
       [](const Options& o) { EXPECT_EQ(o.output_format, Format::kY4m); }},
      {{"a.png", "/dev/null", "--output-format", "nv12"},
       Action::kRun,
       [](const Options& o) { EXPECT_EQ(o.output_format, Format::kNv12); }},
      {{"--output-dir", "out", "x/a.png", "b.jpg", "in_%03d.png"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_EQ(o.output_dir, "out");
         // With --output-dir each positional argument is an input, the last one too, and a
         // numbered name is kept as written rather than expanded.
         EXPECT_EQ(o.batch_inputs, (std::vector<std::string>{"x/a.png", "b.jpg", "in_%03d.png"}));
         Options one;
         std::string error;
         ASSERT_TRUE(uvd::OptionsForBatchInput(o, "x/a.png", &one, &error)) << error;
         // The input's own directory is dropped: x/a.png goes to out/a.png. This is why x/a.png
         // and y/a.png together are refused as a clash in the other table.
         EXPECT_EQ(one.output, "out/a.png");
         EXPECT_EQ(one.output_format, Format::kPng);
       }},
      {{"--output-dir", "out/", "--output-format", "y4m", "x/a.b.png", "c"},
       Action::kRun,
       [](const Options& o) {
         Options one;
         std::string error;
         ASSERT_TRUE(uvd::OptionsForBatchInput(o, "x/a.b.png", &one, &error)) << error;
         // The slash that ends out/ is not doubled, and just the last extension gives way to that
         // of the output format: a.b.png becomes a.b.y4m.
         EXPECT_EQ(one.output, "out/a.b.y4m");
         // The same Options object is filled again, so the second call must not keep the first
         // one's output. A name without an extension simply gains one.
         ASSERT_TRUE(uvd::OptionsForBatchInput(o, "c", &one, &error)) << error;
         EXPECT_EQ(one.output, "out/c.y4m");
       }},
      {{"--list-filters"}, Action::kListFilters, [](const Options&) {}},
      {{"--force", "a.y4m", "b_%03d.png"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_TRUE(o.force);
         // The format comes from the extension of the numbered name, and the pattern itself is
         // stored unexpanded.
         EXPECT_EQ(o.output_format, Format::kPng);
         EXPECT_EQ(o.output, "b_%03d.png");
       }},
      // A percent sign in a video output's name is only a character.
      {{"a.y4m", "100%.y4m"},
       Action::kRun,
       [](const Options& o) { EXPECT_EQ(o.output, "100%.y4m"); }},
      {{"--filter=bilateral5", "--thresholds", "1,2,65535", "--threads", "256", "a.Y4M", "b.y4m"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_EQ(o.filter, UV_FRAME_FILTER_BILATERAL5);
         // The three values are taken in the order 12, 8, 4. 65535 is the largest accepted, as
         // 65536 is refused below.
         EXPECT_EQ(o.thr12, 1u);
         EXPECT_EQ(o.thr8, 2u);
         EXPECT_EQ(o.thr4, 65535u);
         // The upper end of the range: 257 is refused below.
         EXPECT_EQ(o.threads, 256);
         // The extension is matched whatever its case, here .Y4M.
         EXPECT_EQ(o.input_format, Format::kY4m);
       }},
      {{"--size", "65x47", "a.nv21", "-", "--output-format", "nv12", "--frames", "3"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_TRUE(o.have_size);
         // Odd sizes are accepted for a raw 4:2:0 input. The row also puts options after the
         // positional arguments, where they must still be parsed.
         EXPECT_EQ(o.width, 65u);
         EXPECT_EQ(o.height, 47u);
         EXPECT_EQ(o.input_format, Format::kNv21);
         EXPECT_EQ(o.output_format, Format::kNv12);
         EXPECT_EQ(o.output, "-");
         EXPECT_EQ(o.max_frames, 3u);
       }},
      {{"-", "-"},
       Action::kRun,
       [](const Options& o) {
         // A lone hyphen has no extension to tell a format from, so both streams fall back to Y4M.
         EXPECT_EQ(o.input_format, Format::kY4m);
         EXPECT_EQ(o.output_format, Format::kY4m);
       }},
      {{"--input-format", "jpg", "--add-noise", "2.5", "--noise", "independent", "--seed", "7",
        "--psnr", "ref.bin", "--side-by-side", "cmp.png", "--full-range", "-q", "--", "-in.bin",
        "out.png"},
       Action::kRun,
       [](const Options& o) {
         // The double hyphen ends the options; without it the leading hyphen would make this path
         // look like one.
         EXPECT_EQ(o.input, "-in.bin");
         // The given format wins over the extension .bin, which by itself says nothing, and jpg is
         // accepted as a name for JPEG.
         EXPECT_EQ(o.input_format, Format::kJpeg);
         // 2.5 is exact in binary, so comparing for equality is sound; the same goes for the
         // strength of 7.5 further down.
         EXPECT_EQ(o.noise_sigma, 2.5);
         EXPECT_EQ(o.noise_kind, uvd::NoiseKind::kIndependent);
         EXPECT_EQ(o.seed, 7u);
         EXPECT_EQ(o.psnr_reference, "ref.bin");
         EXPECT_EQ(o.side_by_side, "cmp.png");
         EXPECT_TRUE(o.full_range);
         EXPECT_TRUE(o.input_format_given);
         EXPECT_TRUE(o.quiet);
       }},
      // A name that says no format leaves the input to be told by its bytes.
      {{"--limited-range", "photo", "out.png"},
       Action::kRun,
       [](const Options& o) {
         // Only an input may stay undecided: an output whose name says no format is refused, as
         // the row with output b shows.
         EXPECT_EQ(o.input_format, Format::kNone);
         EXPECT_TRUE(o.limited_range);
         EXPECT_FALSE(o.full_range);
       }},
      {{"--demo", "out/dir", "--threads", "2"},
       Action::kDemo,
       [](const Options& o) {
         // The directory is the value of --demo, so no INPUT or OUTPUT is missing, and general
         // options such as --threads still apply.
         EXPECT_EQ(o.demo_dir, "out/dir");
         EXPECT_EQ(o.threads, 2);
       }},
      {{"--filter", "guided", "--strength", "7.5", "a.png", "b.png"},
       Action::kRun,
       [](const Options& o) {
         EXPECT_EQ(o.filter, UV_FRAME_FILTER_GUIDED);
         EXPECT_EQ(o.strength, 7.5f);
       }},
      {{"--strength=auto", "a.png", "b.png"},
       Action::kRun,
       [](const Options& o) { EXPECT_EQ(o.strength, UV_FRAME_STRENGTH_AUTO); }},
      {{"in.png", "--help", "--bogus"}, Action::kHelp, [](const Options&) {}},
      {{"--version"}, Action::kVersion, [](const Options&) {}},
  };
  for (const GoodLine& line : lines) {
    // Many rows run the same checks, so the trace prints the arguments to show which row failed.
    SCOPED_TRACE(::testing::PrintToString(line.args));
    const uvd::ParsedCommandLine parsed = uvd::ParseCommandLine(line.args);
    // A wrong action ends the whole test, since the options of a line that was refused are not
    // worth checking; the parser's message is printed as the reason.
    ASSERT_EQ(parsed.action, line.action) << parsed.message;
    line.check(parsed.options);
  }
}

// One refused command line. The phrase shows that it was refused for the intended reason and not
// for some other mistake in the line.
struct BadLine {
  std::vector<std::string> args;
  // Matched as a substring, so the rest of the wording may change. Where several rows share an
  // option, the phrase may name just that option.
  const char* message;  // a phrase of the message
};

TEST(ParseCommandLine, RefusesBadCommandLinesWithTheUsageExitCode) {
  // Numeric rows sit just outside a limit, such as 257 threads or a threshold of 65536, or are not
  // numbers at all. A size of 0x16 is read as width 0 and height 16, not as hexadecimal, so it
  // fails the range check, while 64 alone fails for its form. Apart from the fault under test a
  // row should be valid, or another error could be reported first.
  const BadLine lines[] = {
      {{"--bogus", "a.png", "b.png"}, "unknown option '--bogus'"},
      {{"a.png", "b.png", "--filter"}, "--filter needs a value"},
      {{"a.png"}, "missing INPUT or OUTPUT"},
      {{}, "missing INPUT or OUTPUT"},
      {{"a.png", "b.png", "c.png"}, "too many arguments"},
      {{"--filter", "median", "a.png", "b.png"}, "'median' for --filter"},
      {{"--thresholds", "1,2", "a.png", "b.png"}, "for --thresholds"},
      {{"--thresholds", "1,2,3,4", "a.png", "b.png"}, "for --thresholds"},
      {{"--thresholds", "1,,3", "a.png", "b.png"}, "for --thresholds"},
      {{"--thresholds", "1,2,65536", "a.png", "b.png"}, "for --thresholds"},
      {{"--threads", "257", "a.png", "b.png"}, "for --threads"},
      {{"--threads", "-1", "a.png", "b.png"}, "for --threads"},
      {{"--frames", "0", "a.y4m", "b.y4m"}, "for --frames"},
      {{"--add-noise", "-1", "a.png", "b.png"}, "for --add-noise"},
      {{"--add-noise", "nan", "a.png", "b.png"}, "for --add-noise"},
      {{"--add-noise", "101", "a.png", "b.png"}, "for --add-noise"},
      {{"--noise", "pink", "a.png", "b.png"}, "for --noise"},
      {{"--strength", "-1", "a.png", "b.png"}, "write --strength auto"},
      {{"--strength", "-0.5", "a.png", "b.png"}, "write --strength auto"},
      {{"--strength", "64.5", "a.png", "b.png"}, "for --strength"},
      {{"--strength", "nan", "a.png", "b.png"}, "for --strength"},
      {{"--strength", "strong", "a.png", "b.png"}, "for --strength"},
      {{"--seed", "x", "a.png", "b.png"}, "for --seed"},
      {{"--temporal", "yes", "a.y4m", "b.y4m"}, "'yes' for --temporal (expected on or off)"},
      {{"--size", "0x16", "a.nv12", "b.nv12"}, "must be 1 to 32768"},
      {{"--size", "64", "a.nv12", "b.nv12"}, "expected WIDTHxHEIGHT"},
      {{"a.nv12", "b.nv12"}, "needs --size"},
      {{"--size", "64x48", "a.png", "b.png"}, "--size is for raw"},
      {{"--size", "64x48", "a.bin", "b.png"}, "cannot tell the format of 'a.bin'"},
      {{"--full-range", "--limited-range", "a.png", "b.png"}, "cannot both be given"},
      {{"", "b.png"}, "an empty INPUT or OUTPUT path"},
      {{"a.png", "b"}, "cannot tell the format of 'b'"},
      {{"--input-format", "tiff", "a.png", "b.png"}, "for --input-format"},
      {{"--quiet=yes", "a.png", "b.png"}, "--quiet takes no value"},
      {{"--force=1", "a.png", "b.png"}, "--force takes no value"},
      {{"a.y4m", "100%.png"}, "'100%.png': a frame number is written %d"},
      {{"a.y4m", "b_%d_%d.jpg"}, "more than one frame number"},
      {{"--demo", "d", "a.png", "b.png"}, "--demo takes no INPUT"},
      {{"--psnr", "-", "-", "b.y4m"}, "cannot both be standard input"},
      {{"--jpeg-quality", "0", "a.png", "b.jpg"}, "for --jpeg-quality (expected 1 to 100)"},
      {{"--jpeg-quality", "101", "a.png", "b.jpg"}, "for --jpeg-quality"},
      {{"--jpeg-quality", "high", "a.png", "b.jpg"}, "for --jpeg-quality"},
      {{"-n=1", "a.png", "b.png"}, "-n takes no value"},
      {{"--output-dir", "out"}, "--output-dir needs at least one INPUT"},
      {{"--output-dir", "out", "a.png", "-"}, "not standard input"},
      {{"--output-dir", "out", "x/a.png", "y/a.png"}, "would both be written to out/a.png"},
      {{"--output-dir", "out", "photo"}, "cannot tell the format of 'out/photo'"},
      {{"--output-dir", "out", "--side-by-side", "c.png", "a.png", "b.png"},
       "--side-by-side makes one picture"},
      {{"a.png", "in_%d_%d.png"}, "more than one frame number"},
      {{"in_%q.png", "out.y4m"}, "'in_%q.png': a frame number is written %d"},
  };
  for (const BadLine& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line.args));
    const uvd::ParsedCommandLine parsed = uvd::ParseCommandLine(line.args);
    // These are EXPECTs, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(parsed.action, Action::kError);
    EXPECT_EQ(parsed.exit_code, uvd::kExitUsage);
    EXPECT_NE(parsed.message.find(line.message), std::string::npos) << parsed.message;
  }
}

}  // namespace
