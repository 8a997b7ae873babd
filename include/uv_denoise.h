/* SPDX-License-Identifier: BSD-3-Clause */
/* uvdenoise: chroma-plane denoising for semi-planar YUV 4:2:0 strips
 * (NV12/NV21: U and V bytes interleaved, one chroma row as many bytes as the
 * image is wide).
 *
 * Each entry takes one job record describing one horizontal strip, filters
 * src into dst, writes the output size back into the record and returns 0
 * (or 1 when it refuses the geometry). Entries keep no state between calls
 * and may run concurrently on different threads, each with its own record
 * and output area.
 *
 * Every accepted call posts the library's one completion semaphore (count 0
 * when the library is loaded; nothing in the library waits on it). Its count
 * stops at SEM_VALUE_MAX (2^31 - 1 on Linux and Android): after that many
 * accepted calls with no wait between, later posts are lost.
 *
 * Stack: a thread that calls the entries needs at least 32 KiB of stack.
 * neon0, neon1 and neon2 write a log line (through the Android log on
 * Android and in builds with UVD_WITH_LIBLOG, else to standard error), whose
 * formatting needs more than 16 KiB; the filters themselves need little.
 */
#ifndef UV_DENOISE_H_
#define UV_DENOISE_H_

#include <stdint.h>

/* Library version; the shared library's SONAME carries the major number. */
#define UV_DENOISE_VERSION_MAJOR 1
#define UV_DENOISE_VERSION_MINOR 0
#define UV_DENOISE_VERSION_PATCH 0
#define UV_DENOISE_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#define UV_DENOISE_API __declspec(dllexport)
#else
#define UV_DENOISE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Place of a strip in its frame (uv_proc_param.strip_pos). Any other value
 * means an unplaced strip. */
enum { UV_STRIP_TOP = 1, UV_STRIP_INNER = 2, UV_STRIP_INNER_ALT = 3, UV_STRIP_BOTTOM = 4 };

typedef struct uv_proc_param {
  uint8_t *dst;        /* output buffer, written by the entry */
  const uint8_t *src;  /* input chroma strip, never written */
  uint32_t width;      /* bytes per chroma row as the host sees it (luma width) */
  uint32_t height;     /* luma rows of the strip, border rows included */
  uint32_t out_width;  /* out: set to width */
  uint32_t out_height; /* out: set from height and strip_pos */
  uint32_t thr12;      /* flatness multiplier at distance 12 (low 16 bits) */
  uint32_t thr8;       /* flatness multiplier at distance 8 (low 16 bits) */
  uint32_t thr4;       /* flatness multiplier at distance 4 (low 16 bits) */
  uint32_t strip_pos;  /* UV_STRIP_TOP, UV_STRIP_INNER, ... */
} uv_proc_param;

/* Border-padded multi-scale filter. src carries a border of 12 chroma rows
 * above and below and 12 sample pairs (24 bytes) left and right; dst receives
 * the filtered interior, packed: (height/2 - 24) rows of (rowbytes - 48)
 * bytes, rowbytes being width rounded down to even. Returns 0; returns 1
 * without touching dst when width or height is below 48. */
UV_DENOISE_API int uv_proc_func_neon0(uv_proc_param *param);

/* Strip row filters. src holds height/2 chroma rows of rowbytes bytes; the
 * first and last two rows are edge bands, copied to dst only for a top
 * (first band) or bottom (last band) strip. In every filtered row the first
 * and last 24 bytes are copied unchanged and the rest is filtered; dst rows
 * have the stride rowbytes. out_height is height - 4 for an inner strip and
 * height - 2 otherwise. Returns 0; returns 1 when rowbytes is not a
 * multiple of 8 (after copying the top band of a top strip), or, before
 * writing anything, when width is below 48 or height below 8. */

/* 3x3 same-channel range-weighted mean. */
UV_DENOISE_API int uv_proc_func_neon1(uv_proc_param *param);
/* 5x5 same-channel range-weighted mean. */
UV_DENOISE_API int uv_proc_func_neon2(uv_proc_param *param);

/* 3x3 same-channel filter weighted by value difference and by place in the
 * window: each sample becomes V / W rounded to nearest, (V + W / 2) / W in
 * integers, V being the window's sum of weight times sample and W its sum
 * of weights. Writes no log line. */
UV_DENOISE_API int uv_proc_func_neon725(uv_proc_param *param);

/* 5x5 same-channel filter weighted by value difference and by place in the
 * window, rounded as neon725. Writes no log line. */
UV_DENOISE_API int uv_proc_func_neon730(uv_proc_param *param);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* UV_DENOISE_H_ */
