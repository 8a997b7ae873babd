// SPDX-License-Identifier: BSD-3-Clause
// uvdenoise: removes chroma noise from images and video. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_error.h"
#include "library_log.h"
#include "options.h"
#include "run.h"
#include "uv_denoise_frame.h"

// Turns the parsed command line into an immediate answer or a run. Help, version and the filter
// list go to standard output, a parse error goes to standard error with the parser's exit code,
// and a run or demo leaves the switch.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const uvd::ParsedCommandLine parsed = uvd::ParseCommandLine(args);
  using Action = uvd::ParsedCommandLine::Action;
  switch (parsed.action) {
    case Action::kHelp:
      std::fputs(uvd::UsageText().c_str(), stdout);
      return uvd::kExitOk;
    case Action::kVersion:
      std::printf("uvdenoise %s\n", uvd::VersionString());
      return uvd::kExitOk;
    case Action::kListFilters:
      for (int f = 0; f < uv_frame_filter_count(); ++f)
        std::printf("%s\n", uv_frame_filter_name(f));
      return uvd::kExitOk;
    case Action::kError:
      std::fprintf(stderr, "uvdenoise: %s\nTry 'uvdenoise --help'.\n", parsed.message.c_str());
      return parsed.exit_code;
    case Action::kRun:
    case Action::kDemo:
      break;
  }
  // Comes before the run so the setting holds for its filter calls. The result is ignored: where
  // the lines cannot be dropped, the run goes on with them.
  if (!parsed.options.library_log) uvd::SilenceLibraryLog();
  return uvd::RunCommandLine(parsed.options, parsed.action == Action::kDemo);
}
