/* SPDX-License-Identifier: BSD-3-Clause */
/* Uses both installed libraries: one strip through an entry, one frame
 * through the frame helper. Exits non-zero on a fault. */
#include <stdio.h>
#include <string.h>

#include "uv_denoise.h"
#include "uv_denoise_frame.h"

/* Runs two flat chroma frames through the frame helper, a semi-planar one on a pool of two and a
   4:4:4 planar one with no pool, then compares the library's runtime version with the headers'. A
   flat plane must come back byte for byte, so each input doubles as its expected output. The first
   failing step prints to stderr and returns 1. */
enum { kWidth = 64, kHeight = 16, kRowBytes = kWidth, kRows = kHeight / 2 };

int main(void) {
  /* Static storage starts dst at zero, so a call that reported success without writing would fail
     the comparison with 77. */
  static uint8_t src[kRowBytes * kRows], dst[kRowBytes * kRows];
  uv_frame_job job;
  uv_frame_pool *pool = NULL;
  int rc;
  memset(src, 77, sizeof src);
  uv_frame_job_init(&job);
  job.src = src;
  job.src_stride = kRowBytes;
  job.dst = dst;
  job.dst_stride = kRowBytes;
  job.width = kWidth;
  job.height = kHeight;
  job.filter = UV_FRAME_FILTER_BILATERAL3;
  rc = uv_frame_pool_create(2, &pool);
  if (rc == UV_FRAME_OK) rc = uv_frame_denoise(pool, &job);
  /* Destroyed before the result is checked, so the early return does not leak the pool. */
  uv_frame_pool_destroy(pool);
  if (rc != UV_FRAME_OK || memcmp(src, dst, sizeof src) != 0) {
    fprintf(stderr, "frame helper: %s\n", uv_frame_strerror(rc));
    return 1;
  }
  /* A planar frame: U and V planes of their own, at 4:4:4. */
  {
    static uint8_t u[kWidth * kHeight], v[kWidth * kHeight], out_u[kWidth * kHeight],
        out_v[kWidth * kHeight];
    /* U and V differ, so swapped output planes would fail the comparison. */
    memset(u, 60, sizeof u);
    memset(v, 190, sizeof v);
    uv_frame_job_init(&job);
    job.format = UV_FRAME_FORMAT_I444;
    job.src = u;
    job.src_v = v;
    job.dst = out_u;
    job.dst_v = out_v;
    /* At 4:4:4 each channel has one byte per luma sample: 64 a row, 16 rows. */
    job.src_stride = job.src_v_stride = job.dst_stride = job.dst_v_stride = kWidth;
    job.width = kWidth;
    job.height = kHeight;
    job.filter = UV_FRAME_FILTER_MEAN5;
    rc = uv_frame_denoise(NULL, &job);
    if (rc != UV_FRAME_OK || memcmp(u, out_u, sizeof u) != 0 || memcmp(v, out_v, sizeof v) != 0 ||
        uv_frame_format_from_name("I444") != UV_FRAME_FORMAT_I444) {
      fprintf(stderr, "planar frame: %s\n", uv_frame_strerror(rc));
      return 1;
    }
  }
  /* The library that runs is the one these headers came with. */
  if (uv_frame_version() != UV_FRAME_VERSION_NUMBER(UV_DENOISE_VERSION_MAJOR,
                                                    UV_DENOISE_VERSION_MINOR,
                                                    UV_DENOISE_VERSION_PATCH) ||
      strcmp(uv_frame_version_string(), UV_DENOISE_VERSION_STRING) != 0) {
    /* Either the number or the string may differ, so both are printed. */
    fprintf(stderr, "runtime version %s (0x%06x), headers %s\n", uv_frame_version_string(),
            (unsigned)uv_frame_version(), UV_DENOISE_VERSION_STRING);
    return 1;
  }
  printf("uvdenoise %s: ok\n", uv_frame_version_string());
  return 0;
}
