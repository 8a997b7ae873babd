// SPDX-License-Identifier: BSD-3-Clause
// The filter entries write one Android log line per strip they run (see
// the library's README). For a command-line run that is hundreds of lines
// a frame on standard error, so the tool turns them off unless asked.
#ifndef UVD_CLI_LIBRARY_LOG_H_
#define UVD_CLI_LIBRARY_LOG_H_

namespace uvd {

// Raises liblog's minimum priority above every message so the entries'
// lines are dropped. Returns false when the library logs without liblog
// (straight to standard error), where the lines cannot be turned off.
bool SilenceLibraryLog();

}  // namespace uvd

#endif  // UVD_CLI_LIBRARY_LOG_H_
