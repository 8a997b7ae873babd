/* SPDX-License-Identifier: BSD-3-Clause */
/* uvdenoise frame helper: denoises the whole chroma plane of an NV12 or NV21
 * frame with any of the library's filters.
 *
 * The helper cuts the plane into strips, copies each strip with the border
 * its filter's window reaches (rows and pairs from the frame, mirrored at
 * the frame's edges without repeating the edge sample) into scratch, and
 * runs the filter's kernels on it. Every sample of the frame is filtered,
 * edge rows and row ends included, and the bytes are those of one pass over
 * the whole mirrored frame, whatever the strip height and thread count. The
 * helper calls the kernels, not the exported entries of uv_denoise.h, so it
 * writes no log line and does not post the entries' semaphore; a filter
 * gives the same values the matching entry gives where the entry filters.
 *
 * Unlike the entries it allocates: its threads, and scratch for the strips
 * that can run at once (see "Memory" below). No C++ exception leaves it:
 * every allocation failure is UV_FRAME_ERR_NO_MEMORY.
 *
 * Chroma plane geometry for a luma size of width x height: (height + 1) / 2
 * rows of 2 * ((width + 1) / 2) bytes, U and V (or V and U) interleaved, for
 * NV12 and NV21, the default layout. job.format names the others (8-bit
 * 4:2:0, 4:2:2 and 4:4:4, semi-planar or planar; see uv_frame_format): every
 * filter gives the same samples on each of them as on the same frame given
 * as NV12.
 */
#ifndef UV_DENOISE_FRAME_H_
#define UV_DENOISE_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define UV_DENOISE_FRAME_API __declspec(dllexport)
#else
#define UV_DENOISE_FRAME_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The filters, in the order of the entries that run them on caller-cut
 * strips. uv_frame_filter_count(), uv_frame_filter_name() and
 * uv_frame_filter_from_name() list them for front ends. */
typedef enum uv_frame_filter {
  UV_FRAME_FILTER_MULTISCALE = 0, /* uv_proc_func_neon0 */
  UV_FRAME_FILTER_MEAN3 = 1,      /* uv_proc_func_neon1 */
  UV_FRAME_FILTER_MEAN5 = 2,      /* uv_proc_func_neon2 */
  UV_FRAME_FILTER_BILATERAL3 = 3, /* uv_proc_func_neon725 */
  UV_FRAME_FILTER_BILATERAL5 = 4, /* uv_proc_func_neon730 */
  /* Guided filters (no entry of their own): in each window the output is
   * a * guide + b, a and b fitted to the chroma by least squares with a
   * regulariser set by job.strength. */
  UV_FRAME_FILTER_GUIDED = 5,      /* guided by the frame's luma (job.luma) where the luma
                                      explains the chroma, else by the chroma itself; without
                                      job.luma, as UV_FRAME_FILTER_GUIDED_SELF */
  UV_FRAME_FILTER_GUIDED_SELF = 6, /* each chroma channel guides itself */
  UV_FRAME_FILTER_GUIDED_COLOR = 7, /* the strongest and slowest: guided by the luma (job.luma,
                                      brought to chroma resolution by the rounded mean of each
                                      2 x 2 block, as for GUIDED: of 2 samples across for
                                      4:2:2, the luma itself for 4:4:4) and both chroma channels
                                      together: each window fits each chroma channel as a
                                      linear function of Y, U and V from the window's 3 x 3
                                      covariance, so it keeps an edge any of the three shows
                                      and smooths the rest; without job.luma, guided by U and
                                      V together */
  UV_FRAME_FILTER_GUIDED_MULTIRES = 8 /* the default: as GUIDED, but the windows' fits are made
                                         on 2 x 2 block sums of the chroma and of the luma
                                         (blocks at even rows and pairs of the frame), where
                                         the noise is weaker and a window of 3 x 3 or 5 x 5
                                         blocks reaches twice as far, and their coefficients
                                         are interpolated bilinearly back to every sample;
                                         the regulariser follows the noise by brightness
                                         where the automatic strength measures it, and
                                         colour detail the luma does not show is kept unless
                                         it is as weak as the noise. Faster than GUIDED (see
                                         docs/guided-multires.md) */
} uv_frame_filter;

/* The filter uv_frame_job_init sets, and the front ends' default. */
#define UV_FRAME_FILTER_DEFAULT UV_FRAME_FILTER_GUIDED_MULTIRES

/* job.strength: estimate the chroma noise from the frame itself. */
#define UV_FRAME_STRENGTH_AUTO (-1.0f)
/* Largest strength: chroma noise of this standard deviation, in levels of
 * an 8-bit frame. Strengths and noise levels are in the frame's own levels
 * (see uv_frame_format_bits): a frame of `bits` bits takes up to
 * UV_FRAME_MAX_STRENGTH * 2^(bits - 8), so noise of sigma 4 in an 8-bit
 * frame is sigma 16 in the same frame at 10 bits. */
#define UV_FRAME_MAX_STRENGTH 64.0f

/* Return codes; uv_frame_strerror() gives a message for each. */
typedef enum uv_frame_status {
  UV_FRAME_OK = 0,
  UV_FRAME_ERR_NULL = 1,      /* a required pointer is null */
  UV_FRAME_ERR_SIZE = 2,      /* width or height is 0 or above UV_FRAME_MAX_DIMENSION */
  UV_FRAME_ERR_STRIDE = 3,    /* a chroma stride is smaller than the chroma row, a luma stride
                                 (where the filter reads job.luma) smaller than width, a
                                 plane would end past the address space or ptrdiff_t, or,
                                 for a format of 2-byte samples, a stride is odd or a plane
                                 is not 2-byte aligned */
  UV_FRAME_ERR_OVERLAP = 4,   /* an output plane overlaps an input plane, the other output
                                 plane or the luma plane the filter reads, or a planar
                                 frame's U and V input planes overlap */
  UV_FRAME_ERR_FILTER = 5,    /* unknown filter */
  UV_FRAME_ERR_THREADS = 6,   /* thread count out of range, threads could not start, or a
                                 pool's lock failed */
  UV_FRAME_ERR_NO_MEMORY = 7, /* scratch memory could not be allocated */
  UV_FRAME_ERR_FAILED = 8,    /* Deprecated: no call returns it (every strip the helper cuts
                                 is one its filter takes); kept so that code naming it
                                 builds, and uv_frame_strerror still describes it */
  UV_FRAME_ERR_FORKED = 9,    /* the pool was created by another process (before a fork) */
  UV_FRAME_ERR_STRENGTH = 10, /* a guided filter's strength neither a level from 0 to
                                 UV_FRAME_MAX_STRENGTH (times 2^(bits - 8) for a frame of
                                 more than 8 bits) nor UV_FRAME_STRENGTH_AUTO (the other
                                 filters ignore it) */
  UV_FRAME_ERR_VERSION = 11,  /* struct_size is not this library's: set the job up with
                                 uv_frame_job_init */
  UV_FRAME_ERR_FORMAT = 12    /* unknown job.format, or one the filter does not take */
} uv_frame_status;

/* Layouts of a frame's chroma (job.format). Luma sizes are
 * width x height; a chroma plane has, per channel:
 *   4:2:0: (width + 1) / 2 samples a row, (height + 1) / 2 rows
 *   4:2:2: (width + 1) / 2 samples a row, height rows
 *   4:4:4: width samples a row, height rows.
 * Semi-planar formats give one plane (job.src, job.dst) of both channels
 * interleaved, twice as many bytes a row as samples. Planar formats give
 * each channel its own plane: job.src and job.dst are U, job.src_v and
 * job.dst_v are V, each with its own stride. The job takes the planes by
 * name, so YV12 (whose files store V before U) is taken exactly as I420;
 * the two differ only in where a caller finds the planes in a buffer. The
 * filters treat both channels alike, so a semi-planar format whose pairs
 * are V, U (NV21, NV61, NV42) is taken as its U, V twin.
 *
 * Formats of more than 8 bits (P010 and after) hold each sample in a
 * 16-bit little-endian word: P01x in the word's high bits (the low bits
 * zero; a sample of 10 bits is the word shifted right by 6), I010, I210 and
 * I410 in its low bits, I416 in all 16. Their planes are still given as
 * bytes (uint8_t pointers, strides in bytes, 2 bytes a sample), each plane
 * 2-byte aligned and every stride even; job.luma is then a plane of 16-bit
 * words of the same depth and alignment as the chroma, width words a row.
 * The filters read and write samples at the format's depth (dst gets the
 * same alignment, low bits zero for P01x), and strengths and noise levels
 * are in the frame's own levels (see UV_FRAME_MAX_STRENGTH). Only
 * UV_FRAME_FILTER_GUIDED_MULTIRES takes them (see
 * uv_frame_filter_takes_format). */
typedef enum uv_frame_format {
  UV_FRAME_FORMAT_NV12 = 0,  /* 4:2:0 semi-planar, U then V (the default) */
  UV_FRAME_FORMAT_NV21 = 1,  /* 4:2:0 semi-planar, V then U */
  UV_FRAME_FORMAT_I420 = 2,  /* 4:2:0 planar */
  UV_FRAME_FORMAT_YV12 = 3,  /* 4:2:0 planar (V plane first in files) */
  UV_FRAME_FORMAT_NV16 = 4,  /* 4:2:2 semi-planar, U then V */
  UV_FRAME_FORMAT_NV61 = 5,  /* 4:2:2 semi-planar, V then U */
  UV_FRAME_FORMAT_I422 = 6,  /* 4:2:2 planar */
  UV_FRAME_FORMAT_NV24 = 7,  /* 4:4:4 semi-planar, U then V */
  UV_FRAME_FORMAT_NV42 = 8,  /* 4:4:4 semi-planar, V then U */
  UV_FRAME_FORMAT_I444 = 9,  /* 4:4:4 planar */
  UV_FRAME_FORMAT_P010 = 10, /* 4:2:0 semi-planar, U then V, 10 bits in the high end of words */
  UV_FRAME_FORMAT_P012 = 11, /* as P010 with 12 bits */
  UV_FRAME_FORMAT_P016 = 12, /* as P010 with 16 bits */
  UV_FRAME_FORMAT_I010 = 13, /* 4:2:0 planar, 10 bits in the low end of words */
  UV_FRAME_FORMAT_I210 = 14, /* 4:2:2 planar, 10 bits in the low end of words */
  UV_FRAME_FORMAT_I410 = 15, /* 4:4:4 planar, 10 bits in the low end of words */
  UV_FRAME_FORMAT_I416 = 16  /* 4:4:4 planar, 16 bits */
} uv_frame_format;

/* Formats known to this build: ids 0 to UV_FRAME_FORMAT_COUNT - 1. */
#define UV_FRAME_FORMAT_COUNT 17

/* Default thresholds of the multi-scale filter (thr12, thr8, thr4), tuned
 * (tools/tune_thresholds.sh) for photographs with spatially correlated
 * chroma noise. */
#define UV_FRAME_DEFAULT_THR12 2u
#define UV_FRAME_DEFAULT_THR8 64u
#define UV_FRAME_DEFAULT_THR4 64u

/* Strip height in chroma rows for strip_rows 0 on one thread; on more, the
 * helper picks a height near it that shares the strips evenly among the
 * threads (see "Memory" below for the rule). A strip_rows above the frame's
 * chroma rows is taken as the frame's rows (one strip). */
#define UV_FRAME_DEFAULT_STRIP_ROWS 32u

/* Largest thread count of a pool. */
#define UV_FRAME_MAX_THREADS 256

/* Deprecated: both limit nothing, since every filter takes any frame that
 * has a pixel (the helper pads strips itself). They give the smallest strip
 * the row filters' entries take (rows of 48 bytes, 4 rows) and are kept so
 * that code naming them builds. */
#define UV_FRAME_MIN_ROW_FILTER_CHROMA_BYTES 48u
#define UV_FRAME_MIN_ROW_FILTER_CHROMA_ROWS 4u

/* Largest luma width or height accepted. */
#define UV_FRAME_MAX_DIMENSION 32768u

typedef struct uv_frame_job {
  const uint8_t *src;         /* input chroma plane */
  ptrdiff_t src_stride;       /* bytes from one chroma row to the next, at least the row */
  uint8_t *dst;               /* output chroma plane; must not overlap src */
  ptrdiff_t dst_stride;       /* as src_stride */
  uint32_t width;             /* luma width */
  uint32_t height;            /* luma height */
  uint32_t filter;            /* uv_frame_filter */
  uint32_t thr12, thr8, thr4; /* multi-scale thresholds (see the defaults above) */
  uint32_t strip_rows;        /* chroma rows per strip; 0: the helper's choice (see "Memory"
                                 below), UV_FRAME_DEFAULT_STRIP_ROWS on one thread */
  /* Fields past the ones every layout of the job shares. */
  uint32_t struct_size;  /* sizeof(uv_frame_job) as the caller was built, set by
                            uv_frame_job_init; 0 (a job zeroed and filled in by hand) is
                            taken as this version's layout */
  float strength;        /* guided filters: the chroma noise standard deviation in levels
                            (0 to UV_FRAME_MAX_STRENGTH, times 2^(bits - 8) for frames of
                            more than 8 bits: the frame's own levels) they assume, taken in
                            sixteenths of a level, or UV_FRAME_STRENGTH_AUTO. A given strength
                            is not measured: the frame is read only for whether its noise is
                            blotchy. No noise (a strength below 1/32, or an automatic one
                            that measures none) leaves the chroma as it is: dst receives a
                            copy of src */
  const uint8_t *luma;   /* the frame's luma plane, width x height samples (bytes, or
                            16-bit words for formats of more than 8 bits), for
                            UV_FRAME_FILTER_GUIDED and GUIDED_MULTIRES (NULL: they guide
                            each chroma channel by itself) and UV_FRAME_FILTER_GUIDED_COLOR (NULL:
                            guided by the chroma alone); ignored by the other filters */
  ptrdiff_t luma_stride; /* bytes from one luma row to the next, at least width; read
                            only with job.luma */
  /* Fields of the layout with pixel formats. A job whose struct_size is
   * that of the layout before them is an NV12 or NV21 job, and these
   * fields are not read. */
  uint32_t format;        /* uv_frame_format; 0 (NV12) by default */
  const uint8_t *src_v;   /* planar formats: the input V plane (src is U); ignored for
                             semi-planar ones */
  ptrdiff_t src_v_stride; /* bytes from one V row to the next, at least the chroma width */
  uint8_t *dst_v;         /* planar formats: the output V plane (dst is U) */
  ptrdiff_t dst_v_stride; /* as src_v_stride */
} uv_frame_job;

/* Sets every field of *job to its default: no planes, UV_FRAME_FILTER_DEFAULT,
 * the default thresholds, strip_rows 0, strength UV_FRAME_STRENGTH_AUTO,
 * UV_FRAME_FORMAT_NV12, and struct_size. */
UV_DENOISE_FRAME_API void uv_frame_job_init(uv_frame_job *job);

/* A pool of worker threads that runs the strips of one frame at a time.
 *
 * Processes: a pool belongs to the process that created it. In a child made
 * by fork(), where its threads do not exist, uv_frame_denoise refuses it
 * with UV_FRAME_ERR_FORKED (before waiting on anything, so a fork taken
 * while another thread was mid-frame cannot hang the child),
 * uv_frame_pool_threads gives 0, and uv_frame_pool_destroy frees its memory
 * without joining threads (the copied bookkeeping of the parent's threads,
 * a few hundred bytes, is left behind). Create a new pool in the child.
 *
 * Memory: besides its threads (each with the system's default stack) and
 * 23 KiB of its own (the noise estimate's histograms), a pool keeps
 * scratch for later frames, as large as the largest frame it has run
 * needed; a call with a null pool allocates its scratch and frees it
 * before returning. For a frame of R chroma rows of N bytes on T threads
 * (1 with a null pool), in strips of S rows, where S = min(strip_rows, R)
 * for a strip_rows above 0 and, for strip_rows 0,
 *
 *   S = min(UV_FRAME_DEFAULT_STRIP_ROWS, R)          for T = 1,
 *   S = min(R, max(16, ceil(R / (rounds * T))))      for T > 1, with
 *   rounds = max(1, floor((2 * ceil(R / 32) + T) / (2 * T)))
 *
 * (32 being UV_FRAME_DEFAULT_STRIP_ROWS: rounds is ceil(R / 32) / T
 * rounded to the nearest whole number, halves up, so that the strips come
 * in whole rounds of one per thread, near 32 rows and not below 16), the
 * scratch is
 *
 *   min(T, ceil(R / S)) * per_strip bytes, where per_strip is
 *
 *   (S + 2 * B) * (4 * B + G) + (G == N ? 0 : G)
 *
 * for the multi-scale and row filters, B being the filter's reach (12 rows
 * and pairs for the multi-scale filter, 1 for mean3 and bilateral3, 2 for
 * mean5 and bilateral5) and G being N for the multi-scale filter and N
 * rounded up to a multiple of 8 for the row filters; and, with
 * P = N / 2 + 12,
 * L = (S + 12) * P for UV_FRAME_FILTER_GUIDED and GUIDED_COLOR, 0 for
 * GUIDED_SELF, and K = 4 * P * (3 * S + 52) for GUIDED and GUIDED_SELF,
 * 324 * P for GUIDED_COLOR (which keeps only the rows of fits one output
 * row needs),
 *
 *   ((S + 12) * (N + 24) + L, rounded up to a multiple of 64) + K
 *
 * for the guided filters but GUIDED_MULTIRES, and for GUIDED_MULTIRES,
 * with Q = (N / 2 + 1) / 2 + 2 (blocks a row) and H = S / 2 + 3 (blocks a
 * strip, S / 2 rounded down),
 *
 *   ((S + 22) * (N + 44) + (S + 22) * (N / 2 + 22), rounded up to a
 *   multiple of 64) + 4 * (2 * (H + 8) * (Q + 16) + 3 * (H + 4) * (Q + 12)
 *   + 6 * H * (Q + 8) + 8 * (Q + 16)).
 *
 * It does not depend on the strides. Here R and N
 * are the chroma's rows and bytes a row as the filters see it, both
 * channels interleaved (N = 2 * uv_frame_format_chroma_width()). Planar
 * formats add to per_strip the interleaved output the strip writes before
 * splitting it into the U and V planes: S * N bytes rounded up to a
 * multiple of 64 for the guided filters (GUIDED_MULTIRES too), N for the
 * others when G == N (and nothing when G > N); and the noise
 * estimate (which the guided filters take of every frame, and
 * uv_frame_estimate_noise) gathers their chroma into R * N bytes of
 * interleaved rows first, which a pool keeps as well and a call with a
 * null pool frees before it reserves the strips' scratch.
 *
 * Formats of 2-byte samples (GUIDED_MULTIRES alone takes them), N counting
 * samples, take instead
 *
 *   (2 * ((S + 22) * (N + 44) + (S + 22) * (N / 2 + 22)), rounded up to a
 *   multiple of 64) + (the GUIDED_MULTIRES kernel term above, rounded up to
 *   a multiple of 64) + 8 * (H + 8) * (Q + 16) + (2 * S * N, rounded up to
 *   a multiple of 64)
 *
 * per strip, planar or not; the noise estimate reads their chroma brought
 * to 8 bits, R * N bytes, and for an automatic strength with job.luma
 * their luma too, width * height bytes (a given strength reads no luma),
 * both kept by a pool and freed by a call with a null pool before
 * it reserves the strips' scratch.
 *
 * Threads: the strips, and the guided filters' noise estimate, run on the
 * pool's threads, whose stacks the system sizes, and on the calling thread
 * (a null pool runs them all there). A
 * thread of the caller's own that runs frames needs at least 32 KiB of
 * stack, as one that calls the entries of uv_denoise.h does. */
typedef struct uv_frame_pool uv_frame_pool;

/* Starts a pool of `threads` threads in all (the calling thread counts as
 * one of them); 0 means one per CPU this process may use: the CPUs of the
 * calling thread's affinity mask, fewer when a Linux cgroup v2 CPU quota
 * (cpu.max of the process's cgroup or an ancestor) grants less time, at
 * most UV_FRAME_MAX_THREADS. Returns UV_FRAME_OK and sets *pool, or an
 * error and sets *pool to NULL. */
UV_DENOISE_FRAME_API int uv_frame_pool_create(int threads, uv_frame_pool **pool);

/* Waits for the frame running on the pool and for every call already
 * inside uv_frame_denoise, uv_frame_estimate_noise or
 * uv_frame_estimate_noise_model on this pool (those
 * waiting for the frame in flight included) to return, stops the threads,
 * then frees the scratch and the pool. Calls on the pool that start after
 * destroy has begun are forbidden. In a process forked from the pool's it
 * waits for nothing (see "Processes" above). NULL is allowed. */
UV_DENOISE_FRAME_API void uv_frame_pool_destroy(uv_frame_pool *pool);

/* Threads of the pool, the calling thread included; 0 for NULL or in a
 * process forked from the pool's. */
UV_DENOISE_FRAME_API int uv_frame_pool_threads(const uv_frame_pool *pool);

/* Denoises job->src into job->dst. With a null pool the strips run on the
 * calling thread. Calls on one pool from several threads run one after the
 * other; calls with a null pool or on different pools run at once. The job
 * is checked first (UV_FRAME_ERR_VERSION before any other field is read),
 * then the pool (UV_FRAME_ERR_FORKED). Returns UV_FRAME_OK or an error, in
 * which case dst is untouched:
 * all memory a call needs is reserved before it writes, so after
 * UV_FRAME_ERR_NO_MEMORY the pool can also run the next frame. */
UV_DENOISE_FRAME_API int uv_frame_denoise(uv_frame_pool *pool, const uv_frame_job *job);

/* Measures the chroma noise of job->src as the guided filters' automatic
 * strength does, and sets *sigma to it: the standard deviation of the noise
 * in levels, the strength that UV_FRAME_STRENGTH_AUTO would use for this
 * frame (the overall level of uv_frame_estimate_noise_model). The job is
 * checked as uv_frame_denoise checks it, except that dst may be NULL
 * (nothing is written through it); job.luma is read where job.filter reads
 * it, to weigh the noise by brightness. A pool shares the work among its
 * threads and waits for a frame it is running, as uv_frame_denoise does.
 * Returns UV_FRAME_OK or an error, in which case *sigma is untouched. */
UV_DENOISE_FRAME_API int uv_frame_estimate_noise(uv_frame_pool *pool, const uv_frame_job *job,
                                                 float *sigma);

/* Bands of luma of the noise model: band k holds the chroma samples whose
 * luma (the rounded mean of their 2 x 2 luma block) lies in
 * [k * 256 / UV_FRAME_NOISE_BANDS, (k + 1) * 256 / UV_FRAME_NOISE_BANDS);
 * for a frame of more than 8 bits, the bands split the luma's range of
 * 2^bits levels alike. */
#define UV_FRAME_NOISE_BANDS 8

/* The chroma noise of a frame by brightness. A camera's noise grows with
 * the light and is reshaped by its gamma, so it differs from shadows to
 * highlights. */
typedef struct uv_frame_noise_model {
  uint32_t struct_size;   /* sizeof(uv_frame_noise_model) as the caller was built, or 0;
                             the call sets it */
  uint32_t bands;         /* UV_FRAME_NOISE_BANDS */
  uint32_t luma_per_band; /* 2^bits / UV_FRAME_NOISE_BANDS luma levels per band (32 for
                             an 8-bit frame) */
  /* The noise's standard deviation in levels where the luma lies in band
   * k. Without job.luma (or for a filter that does not read it) every band
   * holds the same level. */
  float sigma[UV_FRAME_NOISE_BANDS];
  /* Blocks of 16 x 16 chroma samples (each channel counted apart) that
   * measured band k; a band with fewer than 24 takes its level from the
   * bands beside it. */
  uint32_t blocks[UV_FRAME_NOISE_BANDS];
  /* Standard deviation of the noise in the means of 2 x 2 chroma samples
   * over that of the samples: 0.5 for white noise, up to 1 for noise alike
   * over neighbouring samples (as after demosaicing). */
  float coarse_ratio;
  /* The single level UV_FRAME_STRENGTH_AUTO gives the guided filters, as
   * uv_frame_estimate_noise returns it: the bands' median, each band
   * weighted by its blocks. */
  float overall;
  int correlated; /* 1 where neighbouring samples' noise is alike (blotches) */
} uv_frame_noise_model;

/* Measures the noise of job->src by brightness, as UV_FRAME_STRENGTH_AUTO
 * does, into *model. The job and pool are checked and the work shared as
 * for uv_frame_estimate_noise; a model->struct_size of neither 0 nor
 * sizeof(uv_frame_noise_model) is UV_FRAME_ERR_VERSION. Returns UV_FRAME_OK
 * or an error, in which case *model is untouched. */
UV_DENOISE_FRAME_API int uv_frame_estimate_noise_model(uv_frame_pool *pool, const uv_frame_job *job,
                                                       uv_frame_noise_model *model);

/* A static English message for a status code (never NULL). */
UV_DENOISE_FRAME_API const char *uv_frame_strerror(int status);

/* Filters known to this build: ids 0 to uv_frame_filter_count() - 1. */
UV_DENOISE_FRAME_API int uv_frame_filter_count(void);

/* The name users type for a filter ("multiscale", "mean3", ...), or NULL
 * for an unknown id. */
UV_DENOISE_FRAME_API const char *uv_frame_filter_name(int filter);

/* A one-line English description of a filter, or NULL for an unknown id. */
UV_DENOISE_FRAME_API const char *uv_frame_filter_summary(int filter);

/* The id of the filter of that name, or -1. */
UV_DENOISE_FRAME_API int uv_frame_filter_from_name(const char *name);

/* 1 for a filter that reads job.strength (the guided filters), 0 for the
 * others and for an unknown id. */
UV_DENOISE_FRAME_API int uv_frame_filter_takes_strength(int filter);

/* The version of the library that is running, which may be newer than the
 * headers a program was built with: (major << 16) | (minor << 8) | patch,
 * comparable with UV_FRAME_VERSION_NUMBER(1, 0, 0) and with the number
 * UV_DENOISE_VERSION_MAJOR, _MINOR and _PATCH of uv_denoise.h make. */
#define UV_FRAME_VERSION_NUMBER(major, minor, patch) \
  (((uint32_t)(major) << 16) | ((uint32_t)(minor) << 8) | (uint32_t)(patch))
UV_DENOISE_FRAME_API uint32_t uv_frame_version(void);

/* The same version as text, "major.minor.patch" (static, never NULL). */
UV_DENOISE_FRAME_API const char *uv_frame_version_string(void);

/* Bytes of one chroma row and chroma rows of an NV12/NV21 frame of the given
 * luma size. */
UV_DENOISE_FRAME_API size_t uv_frame_chroma_row_bytes(uint32_t width);
UV_DENOISE_FRAME_API size_t uv_frame_chroma_rows(uint32_t height);

/* Samples of one chroma channel in a row, and chroma rows, of a frame of
 * the given format and luma size (see uv_frame_format); 0 for an unknown
 * format. A semi-planar row holds twice as many bytes as samples. */
UV_DENOISE_FRAME_API size_t uv_frame_format_chroma_width(int format, uint32_t width);
UV_DENOISE_FRAME_API size_t uv_frame_format_chroma_height(int format, uint32_t height);

/* Whether the format's chroma is planar (U and V planes of their own). */
UV_DENOISE_FRAME_API int uv_frame_format_is_planar(int format);

/* The name users type for a format ("nv12", "i420", "yv12", ...), or NULL
 * for an unknown id; and the id of a name (any letter case), or -1. */
UV_DENOISE_FRAME_API const char *uv_frame_format_name(int format);
UV_DENOISE_FRAME_API int uv_frame_format_from_name(const char *name);

/* Bits of a sample of the format (8, 10, 12 or 16), and bytes a sample
 * takes in its planes (1 or 2); 0 for an unknown format. */
UV_DENOISE_FRAME_API int uv_frame_format_bits(int format);
UV_DENOISE_FRAME_API int uv_frame_format_sample_bytes(int format);

/* 1 when the filter takes frames of the format, 0 when it does not or
 * either id is unknown. Every filter takes every 8-bit format; formats of
 * more than 8 bits are taken by UV_FRAME_FILTER_GUIDED_MULTIRES alone, and
 * a job giving one to another filter is refused with UV_FRAME_ERR_FORMAT
 * before anything is read or written. */
UV_DENOISE_FRAME_API int uv_frame_filter_takes_format(int filter, int format);

/* A stream of frames of a video, denoised in order: each frame's chroma is
 * first averaged with the previous frames where they match it (a temporal
 * filter), then filtered within the frame by a spatial filter (the
 * default: UV_FRAME_FILTER_GUIDED_MULTIRES) at the noise the average left.
 *
 * The temporal filter keeps a running average of every chroma sample over
 * up to 16 frames, taken along block motion measured on the luma (blocks
 * of 16 x 16 chroma samples, vectors of up to 7 chroma samples each way),
 * so that still and panning regions keep averaging. Each sample's weight
 * comes from how well the previous average matches the current frame in
 * the 3 x 3 samples around it, on the luma and both chroma channels,
 * against the frame's noise by brightness: where they differ by more than
 * the noise explains (motion the blocks miss, occlusion) the sample starts
 * over from the current frame. A frame where most blocks match badly is a
 * scene cut: the stream resets itself before filtering it. Output frame n
 * depends on frames 0 to n only (no latency), and its bytes do not depend
 * on job.strip_rows or the pool's thread count.
 *
 * Memory: a stream keeps, for C chroma samples a row per channel
 * (uv_frame_format_chroma_width) and R chroma rows
 * (uv_frame_format_chroma_height), with W = C + 16 and H = R + 16 (a border
 * of 8 samples on every side), B = ceil(C / 16) * ceil(R / 16) motion
 * blocks, M = ceil(C / 2) * ceil(R / 2) 2 x 2 blocks and
 * K = (ceil(C / 2) + 16) * (ceil(R / 2) + 16) (the coarse luma),
 *
 *   18 * W * H + 2 * K + 5 * B + M + 512 bytes
 *
 * (the input chroma interleaved, 2 W H; for the last frame and the next,
 * each: the averages in bytes, 2 W H, and in 16 bits, 4 W H, the frame
 * counts and the luma at chroma resolution, W H each, the coarse luma, K;
 * the blocks' vectors; the regulariser scale; the object), and for a
 * planar format 2 * C * R more (the average split into U and V planes for
 * the spatial filter). uv_frame_denoise's scratch for the spatial filter
 * comes on top: the pool keeps it (a null pool's call allocates and frees
 * it), as for uv_frame_denoise. */
typedef struct uv_frame_stream uv_frame_stream;

/* Creates a stream of frames of one 8-bit format (others:
 * UV_FRAME_ERR_FORMAT) and luma size (UV_FRAME_ERR_SIZE as for a job).
 * pool may be NULL (everything runs on the calling thread); it is not
 * owned and must outlive the stream. Returns UV_FRAME_OK and sets *stream,
 * or an error (UV_FRAME_ERR_NULL for a null stream pointer,
 * UV_FRAME_ERR_FORKED for a pool of another process, UV_FRAME_ERR_NO_MEMORY)
 * and sets *stream to NULL. */
UV_DENOISE_FRAME_API int uv_frame_stream_create(uv_frame_pool *pool, int format, uint32_t width,
                                                uint32_t height, uv_frame_stream **stream);

/* Frees the stream (NULL: nothing). Its pool is left as it is. */
UV_DENOISE_FRAME_API void uv_frame_stream_destroy(uv_frame_stream *stream);

/* Denoises the next frame of the stream, job->src into job->dst. The job
 * is checked as uv_frame_denoise checks it; besides, its format, width and
 * height must be the stream's (UV_FRAME_ERR_FORMAT, UV_FRAME_ERR_SIZE),
 * job.luma is required (UV_FRAME_ERR_NULL), and job.filter, the spatial
 * filter run after the temporal one, must be UV_FRAME_FILTER_GUIDED_MULTIRES
 * (the default, the one whose regulariser follows the noise left per
 * block; others: UV_FRAME_ERR_FILTER).
 * job.strength is as for uv_frame_denoise: UV_FRAME_STRENGTH_AUTO measures
 * the noise model on the noisy input frame (not on the average). Calls on
 * one stream must not overlap. A failed call leaves the stream as it was
 * (the next frame continues from the last one denoised) and dst untouched;
 * UV_FRAME_ERR_FORKED for a stream whose pool came from another process. */
UV_DENOISE_FRAME_API int uv_frame_stream_denoise(uv_frame_stream *stream, const uv_frame_job *job);

/* Forgets the previous frames (a seek, a discontinuity): the next frame is
 * a first frame. NULL: nothing. */
UV_DENOISE_FRAME_API void uv_frame_stream_reset(uv_frame_stream *stream);

/* 1 when the last frame denoised was detected as a scene cut (the stream
 * reset itself before filtering it) or was the first since the stream was
 * created or reset; else 0 (and 0 for NULL or before any frame). */
UV_DENOISE_FRAME_API int uv_frame_stream_last_reset(const uv_frame_stream *stream);

/* Bytes a stream of this format and size keeps (the formula above); 0 for
 * an unknown or not 8-bit format or a size uv_frame_stream_create refuses. */
UV_DENOISE_FRAME_API size_t uv_frame_stream_memory_bytes(int format, uint32_t width,
                                                         uint32_t height);

/* 1 when the front ends (the tool, the GStreamer element) run video through
 * a stream by default, 0 when they filter each frame alone. */
#define UV_FRAME_TEMPORAL_DEFAULT 1

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* UV_DENOISE_FRAME_H_ */
