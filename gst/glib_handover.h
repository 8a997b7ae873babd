// SPDX-License-Identifier: BSD-3-Clause
// GLib hands objects from thread to thread through its own mutexes, which
// are futexes ThreadSanitizer does not model. Marking the hand-over lets it
// see that an object built on one thread is complete before another thread
// uses it, so what it still reports is a real race. Nothing in other builds.
#ifndef UVDENOISE_GST_GLIB_HANDOVER_H_
#define UVDENOISE_GST_GLIB_HANDOVER_H_

#if defined(__SANITIZE_THREAD__)
#define UVD_GST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UVD_GST_TSAN 1
#endif
#endif

#ifdef UVD_GST_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace uvd_gst {

// After building *object, before GLib passes it to other threads.
inline void handed_over(void *object) {
#ifdef UVD_GST_TSAN
  __tsan_release(object);
#else
  (void)object;
#endif
}

// On a thread that got the object from GLib, before touching it.
inline void taken_over(void *object) {
#ifdef UVD_GST_TSAN
  __tsan_acquire(object);
#else
  (void)object;
#endif
}

}  // namespace uvd_gst

#endif  // UVDENOISE_GST_GLIB_HANDOVER_H_
