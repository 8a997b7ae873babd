// SPDX-License-Identifier: BSD-3-Clause
// The built-in demonstration: a generated test scene, chroma noise, every
// filter, pictures and a quality table.
#ifndef UVD_CLI_DEMO_H_
#define UVD_CLI_DEMO_H_

#include <cstdint>
#include <cstdio>

#include "options.h"
#include "yuv_convert.h"

namespace uvd {

// A colour test scene: patches of flat colour, a hue and saturation
// gradient, fine chroma texture and sharp-edged shapes. Any size of at
// least 1x1; the demo uses 640x480.
RgbImage MakeDemoScene(uint32_t width, uint32_t height);

// Writes clean.png, noisy.png, and FILTER.png and FILTER_side_by_side.png
// for each filter into options.demo_dir (made if missing) and prints the
// table of chroma PSNR and SSIM to `out`. Noise: options.noise_sigma (6
// when 0), kind and seed as given. Throws CliError on failure.
void RunDemo(const Options& options, FILE* out);

}  // namespace uvd

#endif  // UVD_CLI_DEMO_H_
