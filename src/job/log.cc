// SPDX-License-Identifier: BSD-3-Clause
#include "job/log.h"

#include <atomic>

#if defined(UVD_HAVE_ANDROID_LOG)
#include <android/log.h>
#if !defined(__ANDROID__)
#include <mutex>
#endif
#else
#include <cstdio>
#endif

namespace uvd {
namespace {

std::atomic<LogSink> test_sink{nullptr};

#if defined(UVD_HAVE_ANDROID_LOG) && !defined(__ANDROID__)
// The desktop build of liblog is not safe to call from several threads at
// once (ThreadSanitizer finds races in its stderr logger); Android's is.
std::mutex desktop_liblog_mutex;
#endif

void write_platform_log(const char* text) {
#if defined(UVD_HAVE_ANDROID_LOG)
  static_assert(ANDROID_LOG_ERROR == kLogPriorityError,
                "log lines are written at the error priority");
  // The texts hold no conversions, so each is its own format string; the
  // NDK makes -Wformat-security an error, hence the local exemption.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#if !defined(__ANDROID__)
  std::lock_guard<std::mutex> lock(desktop_liblog_mutex);
#endif
  __android_log_print(ANDROID_LOG_ERROR, nullptr, text);
#pragma GCC diagnostic pop
#else
  // No Android log here: standard error, marked with the priority's letter
  // as logcat shows it, and no tag.
  std::fputs("E ", stderr);
  std::fputs(text, stderr);
#endif
}

}  // namespace

void log_error_line(const char* text) {
  if (LogSink sink = test_sink.load(std::memory_order_acquire)) {
    sink(kLogPriorityError, nullptr, text);
    return;
  }
  write_platform_log(text);
}

void set_log_sink_for_testing(LogSink sink) { test_sink.store(sink, std::memory_order_release); }

}  // namespace uvd
