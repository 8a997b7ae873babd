/* SPDX-License-Identifier: BSD-3-Clause */
/* The frame helper's stream of video frames (a temporal filter before the
 * spatial one), declared for the front ends until it joins
 * uv_denoise_frame.h. */
#ifndef UV_FRAME_STREAM_LOCAL_H_
#define UV_FRAME_STREAM_LOCAL_H_
#include "uv_denoise_frame.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef struct uv_frame_stream uv_frame_stream;
int uv_frame_stream_create(uv_frame_pool *pool, int format, uint32_t width, uint32_t height,
                           uv_frame_stream **stream);
void uv_frame_stream_destroy(uv_frame_stream *stream);
int uv_frame_stream_denoise(uv_frame_stream *stream, const uv_frame_job *job);
void uv_frame_stream_reset(uv_frame_stream *stream);
int uv_frame_stream_last_reset(const uv_frame_stream *stream);
size_t uv_frame_stream_memory_bytes(int format, uint32_t width, uint32_t height);
/* 1 when the front ends (the tool, the GStreamer element) run video through
 * a stream by default, 0 when they filter each frame alone. */
#define UV_FRAME_TEMPORAL_DEFAULT 1
#ifdef __cplusplus
}
#endif
#endif
