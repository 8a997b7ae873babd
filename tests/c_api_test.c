/* SPDX-License-Identifier: BSD-3-Clause */
/* A host written in C: includes the public header, links the shared library
 * and filters a constant border-padded strip. Exits non-zero on a fault. */
#include <stdio.h>
#include <string.h>

#include "uv_denoise.h"

enum { kWidth = 80, kHeight = 60, kRows = kHeight / 2 };
enum { kOutBytes = (kRows - 24) * (kWidth - 48) };

int main(void) {
  static uint8_t src[kWidth * kRows];
  static uint8_t dst[kOutBytes + 16];
  uv_proc_param p;
  int rc;
  size_t i;

  memset(src, 90, sizeof src);
  memset(dst, 0xA5, sizeof dst);
  memset(&p, 0, sizeof p);
  p.dst = dst;
  p.src = src;
  p.width = kWidth;
  p.height = kHeight;
  p.thr12 = p.thr8 = p.thr4 = 3;
  p.strip_pos = UV_STRIP_TOP;

  rc = uv_proc_func_neon0(&p);
  if (rc != 0 || p.out_width != kWidth || p.out_height != kHeight - 12) {
    fprintf(stderr, "rc %d, out %u x %u\n", rc, p.out_width, p.out_height);
    return 1;
  }
  for (i = 0; i < sizeof dst; ++i) {
    const int expected = i < kOutBytes ? 90 : 0xA5;
    if (dst[i] != expected) {
      fprintf(stderr, "byte %u is %d, expected %d\n", (unsigned)i, dst[i], expected);
      return 1;
    }
  }
  return 0;
}
