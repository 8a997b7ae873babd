// SPDX-License-Identifier: BSD-3-Clause
// Calls the border-padded multi-scale entry the way a host does, with a
// sentinel-filled output buffer that has room past the packed interior.
#ifndef UVDENOISE_TESTS_MULTISCALE_FIXTURE_H_
#define UVDENOISE_TESTS_MULTISCALE_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_support.h"
#include "uv_denoise.h"

namespace uvd_test {

struct Thresholds {
  uint32_t thr12, thr8, thr4;
};

struct MultiscaleGeometry {
  uint32_t width, height;
  size_t rowbytes() const { return width & ~1u; }
  size_t rows() const { return height / 2; }
  size_t interior_rows() const { return rows() < 24 ? 0 : rows() - 24; }
  size_t interior_rowbytes() const { return rowbytes() < 48 ? 0 : rowbytes() - 48; }
  size_t output_bytes() const { return interior_rows() * interior_rowbytes(); }
};

// Bytes of sentinel kept after the expected output to catch overruns.
inline constexpr size_t kOutputSlack = 256;

struct MultiscaleRun {
  int rc;
  uv_proc_param param;
  std::vector<uint8_t> dst;  // output_bytes() + kOutputSlack
};

inline MultiscaleRun run_multiscale(const std::vector<uint8_t>& src, MultiscaleGeometry g,
                                    Thresholds t, uint32_t strip_pos = UV_STRIP_INNER) {
  MultiscaleRun run{};
  run.dst.assign(g.output_bytes() + kOutputSlack, kSentinel);
  run.param =
      make_param(src.data(), run.dst.data(), g.width, g.height, strip_pos, t.thr12, t.thr8, t.thr4);
  run.rc = uv_proc_func_neon0(&run.param);
  return run;
}

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_MULTISCALE_FIXTURE_H_
