// SPDX-License-Identifier: BSD-3-Clause
#include "library_log.h"

#if defined(UVD_HAVE_ANDROID_LOG)
#include <android/log.h>
#endif

namespace uvd {

// Whether this can work is settled at build time; without UVD_HAVE_ANDROID_LOG it changes nothing.
bool SilenceLibraryLog() {
#if defined(UVD_HAVE_ANDROID_LOG)
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  return true;
#else
  return false;
#endif
}

}  // namespace uvd
