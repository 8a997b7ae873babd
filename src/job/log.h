// SPDX-License-Identifier: BSD-3-Clause
// The entries' log line: error priority, null tag, the text as the format.
#ifndef UVDENOISE_SRC_JOB_LOG_H_
#define UVDENOISE_SRC_JOB_LOG_H_

namespace uvd {

// Android's error priority, which every log line of the library uses.
inline constexpr int kLogPriorityError = 6;

void log_error_line(const char* text);

// Test interface (not exported from the shared library): while a sink is
// set, log lines go to it instead of the platform log. Pass nullptr to
// restore the platform log. The sink may be called from several threads.
using LogSink = void (*)(int priority, const char* tag, const char* text);
void set_log_sink_for_testing(LogSink sink);

}  // namespace uvd

#endif  // UVDENOISE_SRC_JOB_LOG_H_
