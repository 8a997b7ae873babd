// SPDX-License-Identifier: BSD-3-Clause
// One run of the tool: input frames through noise (optional), the filter
// and the output, with the optional quality report and comparison picture.
#ifndef UVD_CLI_RUN_H_
#define UVD_CLI_RUN_H_

#include <string>

#include "denoiser.h"
#include "options.h"

namespace uvd {

// Settings of the filter chosen on the command line.
DenoiseSettings SettingsFrom(const Options& options);

// The message for a frame the helper refused (status from uv_frame_denoise).
std::string DenoiseFailure(uint32_t width, uint32_t height, uv_frame_filter filter, int status);

// The input's format: --input-format when given; else the format its first
// bytes show (PNG, JPEG, Y4M; a warning on standard error when the name
// says another), else the one its name says. Throws CliError (usage) when
// neither tells, or the file's own error (exit 1) when it cannot be read.
Format ResolveInputFormat(const Options& options);

// Processes options.input into options.output. Throws CliError on bad
// input or failure; nothing is left at the output path then, but for a
// video cut short or stopped by Ctrl-C, whose whole frames are written out
// first (the error says where they are; Ctrl-C exits with 130). Options
// that do nothing in the run are warned about on standard error.
void RunTool(const Options& options);

// Runs every INPUT of an --output-dir command line (RunTool on each, the
// directory made when missing); a failed one is said on standard error and
// the others go on, but Ctrl-C ends them all. Returns the exit status: the
// first failure's, else kExitOk.
int RunBatch(const Options& options);

// Runs the command line's work: the demo, RunBatch for --output-dir, else
// RunTool. Returns the exit status, having said any error on standard error.
int RunCommandLine(const Options& options, bool demo);

}  // namespace uvd

#endif  // UVD_CLI_RUN_H_
