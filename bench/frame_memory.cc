// SPDX-License-Identifier: BSD-3-Clause
// Peak memory of one frame through the frame helper: how much the process's
// resident set grows while a pool of T threads is made and runs one frame
// (its threads' touched stacks, its scratch). Reproduces the README's
// figures; the scratch formula itself is held exact by the tests.
//   uvdenoise_frame_memory THREADS WIDTH HEIGHT STRIP_ROWS [FILTER [DST_STRIDE_EXTRA]]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "uv_denoise_frame.h"

namespace {

long max_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s THREADS WIDTH HEIGHT STRIP_ROWS [FILTER [DST_STRIDE_EXTRA]]\n",
                 argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const auto width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto strip_rows = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const auto filter = static_cast<uint32_t>(argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0);
  const size_t dst_extra = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 0;
  const size_t row = uv_frame_chroma_row_bytes(width), rows = uv_frame_chroma_rows(height);
  // Planes touched in full before the baseline, so they do not count.
  std::vector<uint8_t> src(row * rows, 128), dst((row + dst_extra) * rows, 1);
  const long before = max_rss_kib();

  uv_frame_pool* pool = nullptr;
  int rc = uv_frame_pool_create(threads, &pool);
  if (rc == UV_FRAME_OK) {
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.src = src.data();
    job.src_stride = static_cast<ptrdiff_t>(row);
    job.dst = dst.data();
    job.dst_stride = static_cast<ptrdiff_t>(row + dst_extra);
    job.width = width;
    job.height = height;
    job.filter = filter;
    job.strip_rows = strip_rows;
    rc = uv_frame_denoise(pool, &job);
  }
  const long after = max_rss_kib();
  std::printf("%d threads, %ux%u, filter %u, strip_rows %u: %s, resident set grew by %.1f MiB\n",
              uv_frame_pool_threads(pool), width, height, filter, strip_rows, uv_frame_strerror(rc),
              static_cast<double>(after - before) / 1024.0);
  uv_frame_pool_destroy(pool);
  return rc == UV_FRAME_OK ? 0 : 1;
}
