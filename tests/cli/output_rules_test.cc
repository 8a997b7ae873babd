// SPDX-License-Identifier: BSD-3-Clause
// What an output may replace: never a file the run reads (by any name or
// link), nothing that exists under -n, and a device or standard output is
// never "the same file" as anything. A refused run writes nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_error.h"
#include "cli_test_support.h"
#include "yuv_convert.h"

namespace {

using uvd_test::Describe;
using uvd_test::RunResult;
using uvd_test::RunTool;
using uvd_test::TempDir;

// Runs the command-line tool in temporary directories and checks which outputs it refuses and
// which it accepts. The first test walks a table: each row gets a fresh directory with the same
// inputs, a setup step adds links or files, and the tool then runs directly or through the shell.
// A refusal is judged by exit code, a phrase of the error text and a directory snapshot that must
// equal the one taken just before the run. The second test puts its accepted runs through one
// shared directory and looks at the results afterwards.
constexpr uint32_t kWidth = 48, kHeight = 32;

// in.png, ref.png and a three-frame in.y4m in a fresh directory.
void WriteInputs(const TempDir& dir) {
  const uvd::Frame frame = uvd_test::NoisyFrame(kWidth, kHeight, 6, 1);
  uvd_test::WritePngFile(dir.File("in.png"), uvd::FrameToRgb(frame, false));
  uvd_test::WritePngFile(dir.File("ref.png"),
                         uvd::FrameToRgb(uvd_test::SceneFrame(kWidth, kHeight), false));
  // The header spells out 48x32 by hand, so it has to change together with kWidth and kHeight. The
  // three frames are what make a sequence output reach out_3.png and seq_3.png in the tests below.
  uvd_test::WriteY4mFile(dir.File("in.y4m"), "YUV4MPEG2 W48 H32 F25:1 Ip C420jpeg",
                         {frame, uvd_test::NoisyFrame(kWidth, kHeight, 6, 2),
                          uvd_test::NoisyFrame(kWidth, kHeight, 6, 3)});
}

// Every entry of the directory and its subdirectories, with the size and a
// hash of each file's bytes (and the targets of symlinks).
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  // Directory iteration has no fixed order; the sorted map makes two snapshots comparable with a
  // plain ==.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().string();
    // Links are tested first because is_regular_file() follows them: a link to in.png would
    // otherwise be recorded by its target's bytes, and replacing the link with an identical copy
    // would go unnoticed.
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      const std::string bytes = entry.is_regular_file() ? uvd_test::ReadFile(name) : "";
      files[name] = entry.is_regular_file() ? std::to_string(bytes.size()) + " bytes, hash " +
                                                  std::to_string(std::hash<std::string>()(bytes))
                                            : "(directory)";
    }
  }
  return files;
}

// "@NAME" is NAME in the test's directory.
std::vector<std::string> InDir(const TempDir& dir, std::vector<std::string> args) {
  for (std::string& arg : args) {
    // A lone "@" asks for the empty name, which the --output-dir row uses to mean the directory
    // itself. The vector is a copy, so the table's row keeps its "@" form.
    if (!arg.empty() && arg[0] == '@') arg = dir.File(arg.substr(1));
  }
  return args;
}

struct RefusedRun {
  const char* name;
  std::function<void(const TempDir&)> setup;  // links and files besides the inputs
  std::vector<std::string> args;
  int exit_code;
  const char* message;  // a phrase of the message
  // A shell redirection of the run ("< @name" or ">> @name"), or empty.
  std::string redirect = "";
};

// Runs the tool with the arguments, through the shell when it redirects.
RunResult RunWith(const TempDir& dir, const RefusedRun& run) {
  const std::vector<std::string> args = InDir(dir, run.args);
  if (run.redirect.empty()) return RunTool(args);
  // The shell expands UVDENOISE from the environment; the double quotes keep a path with spaces as
  // one word.
  std::string command = "\"$UVDENOISE\"";
  for (const std::string& arg : args) command += " '" + arg + "'";
  // A non-empty redirect must contain '@'. For "< @in.y4m" it is at index 2, so "< " is kept as it
  // is and "in.y4m" becomes a quoted path in the directory.
  const size_t at = run.redirect.find('@');
  return uvd_test::RunShell(command + " " + run.redirect.substr(0, at) + "'" +
                            dir.File(run.redirect.substr(at + 1)) + "'");
}

void Link(const TempDir& dir, const char* target, const char* name) {
  // A failed ASSERT in a void helper returns from the helper only; the failure is recorded, but
  // the calling test carries on.
  ASSERT_EQ(link(dir.File(target).c_str(), dir.File(name).c_str()), 0);
}
void Symlink(const TempDir& dir, const char* target, const char* name) {
  // Unlike in Link, the target is stored as given, so a bare name resolves relative to the
  // directory that holds the link.
  ASSERT_EQ(symlink(target, dir.File(name).c_str()), 0);
}
// The file is not empty, so truncating it would show in a snapshot just as overwriting it would.
void Touch(const TempDir& dir, const char* name) { uvd_test::WriteFile(dir.File(name), "kept\n"); }

TEST(OutputRules, RefusedOutputsLeaveEveryFileAsItWas) {
  const auto nothing = [](const TempDir&) {};
  // The rows hold c_str() pointers into these two strings, so both have to outlive the table and
  // stay unmodified.
  const std::string same = "is the same file as";
  const std::string exists = "exists and -n (--no-overwrite) keeps it";
  const RefusedRun runs[] = {
      {"same name", nothing, {"@in.png", "@in.png"}, uvd::kExitUsage, "is the same file as INPUT"},
      {"another spelling", nothing, {"@in.png", "@./in.png"}, uvd::kExitUsage, same.c_str()},
      {"a symlink to the input",
       [](const TempDir& d) { Symlink(d, "in.png", "link.png"); },
       {"@in.png", "@link.png"},
       uvd::kExitUsage,
       same.c_str()},
      {"a hard link to the input",
       [](const TempDir& d) { Link(d, "in.y4m", "hard.y4m"); },
       {"@in.y4m", "@hard.y4m"},
       uvd::kExitUsage,
       same.c_str()},
      {"an output on the --psnr reference",
       nothing,
       {"--psnr", "@ref.png", "@in.png", "@ref.png"},
       uvd::kExitUsage,
       "is the same file as the --psnr reference"},
      {"the side-by-side picture on the input",
       nothing,
       {"--side-by-side", "@in.png", "@in.png", "@out.png"},
       uvd::kExitUsage,
       same.c_str()},
      {"the picture of a sequence output on the input",
       [](const TempDir& d) { Symlink(d, "in.png", "out_1.png"); },
       {"@in.png", "@out_%d.png"},
       uvd::kExitUsage,
       same.c_str()},
      {"a later picture of a sequence on the --psnr reference",
       [](const TempDir& d) { Symlink(d, "ref.png", "out_3.png"); },
       {"--psnr", "@ref.png", "@in.y4m", "@out_%d.png"},
       uvd::kExitUsage,
       same.c_str()},
      {"a sequence onto itself",
       [](const TempDir& d) {
         // With both links in place the input pattern covers two pictures, and the identical
         // output pattern names those same files.
         Link(d, "in.png", "seq_1.png");
         Link(d, "ref.png", "seq_2.png");
       },
       {"@seq_%d.png", "@seq_%d.png"},
       uvd::kExitUsage,
       same.c_str()},
      {"--output-dir of the input's own directory",
       nothing,
       {"--output-dir", "@", "@in.png"},
       uvd::kExitUsage,
       same.c_str()},
      {"standard input from the output file",
       nothing,
       {"-", "@in.y4m"},
       uvd::kExitUsage,
       "is the same file as INPUT (standard input)",
       "< @in.y4m"},
      {"standard output appended to the input",
       nothing,
       {"@in.y4m", "-"},
       uvd::kExitUsage,
       "standard output is the same file as INPUT",
       ">> @in.y4m"},
      {"-n and an existing output",
       [](const TempDir& d) { Touch(d, "out.png"); },
       {"-n", "@in.png", "@out.png"},
       uvd::kExitExists,
       exists.c_str()},
      {"-n and a symlink to an existing file",
       [](const TempDir& d) {
         // The snapshot holds the link and its target as separate entries, so replacing the link
         // and writing through it would both be noticed.
         Touch(d, "target.y4m");
         Symlink(d, "target.y4m", "out.y4m");
       },
       {"--no-overwrite", "@in.y4m", "@out.y4m"},
       uvd::kExitExists,
       exists.c_str()},
      {"-n and the third picture of a sequence",
       [](const TempDir& d) { Touch(d, "out_3.png"); },
       {"-n", "@in.y4m", "@out_%d.png"},
       uvd::kExitExists,
       exists.c_str()},
      {"-n and an existing side-by-side picture",
       [](const TempDir& d) { Touch(d, "cmp.png"); },
       {"-n", "--side-by-side", "@cmp.png", "@in.png", "@out.png"},
       uvd::kExitExists,
       exists.c_str()},
      {"-n and an existing --output-dir result",
       [](const TempDir& d) {
         // The subdirectory has to exist before Touch can put a file in it. The file carries the
         // input's own name, which is where the result would go.
         mkdir(d.File("out").c_str(), 0777);
         Touch(d, "out/in.png");
       },
       {"-n", "--output-dir", "@out", "@in.png"},
       uvd::kExitExists,
       exists.c_str()},
  };
  for (const RefusedRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    WriteInputs(dir);
    run.setup(dir);
    // Taken after the setup, so the row's links and existing files belong to the state that must
    // survive.
    const std::map<std::string, std::string> before = Snapshot(dir);
    const RunResult r = RunWith(dir, run);
    // The exit code is only worth comparing when the process ended by exiting. Being an ASSERT in
    // the test body, a failure here also skips the remaining rows.
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, run.exit_code) << Describe(r);
    EXPECT_NE(r.err.find(run.message), std::string::npos) << r.err;
    // Comparing whole maps also catches a stray new file, a removed one or bytes appended through
    // the ">>" redirection, not just a changed output.
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST(OutputRules, StreamsDevicesAndNewFilesAreNotRefused) {
  TempDir dir;
  WriteInputs(dir);
  // The runs share one directory, so the names written under -n must differ from each other and
  // from the inputs, or a later run would meet an existing file.
  const std::vector<std::string> runs[] = {
      {"-q", "-", "-"},  // standard input to standard output
      {"-q", "-n", "@in.png", "/dev/null"},
      {"-q", "@in.y4m", "/dev/null"},  // a device takes Y4M without --output-format
      {"-q", "-n", "@in.png", "@new.png"},
      {"-q", "-n", "@in.y4m", "@seq_%d.png"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Each run is given in.y4m as the second argument, though only the first row names "-" as its
    // input.
    const RunResult r = RunTool(InDir(dir, args), dir.File("in.y4m"));
    ASSERT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
  }
  EXPECT_EQ(
      uvd_test::ReadAllFrames(dir.File("new.png"), uvd::Format::kPng, 0, 0, std::nullopt).size(),
      1u);
  // Numbering starts at 1, so the three frames of in.y4m must appear as exactly these names.
  for (const char* picture : {"seq_1.png", "seq_2.png", "seq_3.png"}) {
    EXPECT_EQ(dir.Entries().count(picture), 1u) << picture;
  }
}

}  // namespace
