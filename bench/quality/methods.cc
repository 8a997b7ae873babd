// SPDX-License-Identifier: BSD-3-Clause
#include "methods.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "uv_denoise_frame.h"

namespace uvq {
namespace {

// Guided filter peers: window radius, and the regulariser as (k sigma)^2 in
// 8-bit levels squared (OpenCV's guidedFilter takes its guide in levels).
constexpr int kGuidedRadius = 2;
// Each multiplier gives one row per guide type.
constexpr double kGuidedEpsRootOverSigma[] = {1, 2, 3};
// With k = 2 and sigma = 6 this is 12^2 = 144.
double GuidedEps(double k, double sigma) { return (k * sigma) * (k * sigma); }

// Bilateral peer: a 5x5 window, spatial sigma 2, range sigma k sigma.
constexpr int kBilateralDiameter = 5;
constexpr double kBilateralSigmaSpace = 2;
constexpr double kBilateralRangeOverSigma[] = {2, 3, 4};

// Non-local means peer: h = k sigma, OpenCV's default 7x7 patches in a
// 21x21 search window.
constexpr int kNlmTemplate = 7;
constexpr int kNlmSearch = 21;
constexpr double kNlmHOverSigma[] = {0.7, 1, 1.4};

// Gaussian blur peer: sigma 1 (OpenCV picks the 7x7 kernel for 8-bit data).
constexpr double kGaussianSigma = 1;

// Runs one library filter over the frame's chroma and turns the return code into the Method
// convention: an empty string for success, else the library's error text. The init call has to
// come first, since the assignments after it replace only some of the defaults.
std::string FrameHelperRun(int filter, bool strength_is_sigma, const uvd::Frame& noisy,
                           double sigma, uint8_t* out) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = noisy.uv.data();
  job.src_stride = static_cast<ptrdiff_t>(noisy.chroma_row_bytes());
  job.dst = out;
  // Source and destination share one stride, so `out` is written as a packed plane of the noisy
  // frame's layout.
  job.dst_stride = job.src_stride;
  job.width = noisy.width;
  job.height = noisy.height;
  job.filter = static_cast<uint32_t>(filter);
  job.luma = noisy.y.data();
  job.luma_stride = static_cast<ptrdiff_t>(noisy.width);
  // Without this assignment the strength keeps the value uv_frame_job_init gave it, which is how
  // the "(auto)" rows and the filters without a strength run.
  if (strength_is_sigma) job.strength = static_cast<float>(sigma);
  const int rc = uv_frame_denoise(nullptr, &job);
  return rc == UV_FRAME_OK ? std::string() : uv_frame_strerror(rc);
}

// Sets up the job as FrameHelperRun does, but with no destination, as the result is a single
// number written to *sigma. Keep the two set-ups alike, or the estimate would no longer describe
// the strength that the automatic run uses.
std::string FrameHelperEstimate(int filter, const uvd::Frame& noisy, float* sigma) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = noisy.uv.data();
  job.src_stride = static_cast<ptrdiff_t>(noisy.chroma_row_bytes());
  job.width = noisy.width;
  job.height = noisy.height;
  job.filter = static_cast<uint32_t>(filter);
  job.luma = noisy.y.data();
  job.luma_stride = static_cast<ptrdiff_t>(noisy.width);
  const int rc = uv_frame_estimate_noise(nullptr, &job, sigma);
  return rc == UV_FRAME_OK ? std::string() : uv_frame_strerror(rc);
}

bool TakesStrength(int filter) { return uv_frame_filter_takes_strength(filter) != 0; }

// Reads the default out of a freshly initialised job, so the is_default mark follows the library
// when its default changes.
int DefaultFilter() {
  uv_frame_job job;
  uv_frame_job_init(&job);
  return static_cast<int>(job.filter);
}

// The per-frame buffers of one OpenCV method, kept across calls as a host
// reusing its buffers would keep them (cv::Mat::create reuses a buffer of
// the same size).
struct Planes {
  // Filled by the split in OpenCvMethod before the filter runs; the filter must leave its results
  // in `filtered`, which is what gets merged.
  cv::Mat channels[2];  // noisy U and V
  cv::Mat filtered[2];
  cv::Mat luma;  // luma at chroma resolution
  cv::Mat guide;
};

// Returns a header over `uv`, not a copy, so the buffer must outlive it. The cast lets one helper
// serve both the noisy input, which is only read, and the output, which is written.
cv::Mat ChromaOf(const uvd::Frame& frame, const uint8_t* uv) {
  return cv::Mat(static_cast<int>(frame.chroma_rows()),
                 static_cast<int>(frame.chroma_row_bytes() / 2), CV_8UC2, const_cast<uint8_t*>(uv),
                 frame.chroma_row_bytes());
}

// The luma brought to the chroma grid: the rounded mean of each 2x2 block,
// the last row or column repeated where the size is odd.
void LumaAtChromaSize(const uvd::Frame& frame, cv::Mat* out) {
  const int rows = static_cast<int>(frame.chroma_rows());
  const int cols = static_cast<int>(frame.chroma_row_bytes() / 2);
  out->create(rows, cols, CV_8UC1);
  // With a height of 5, chroma row 2 has luma row 4 on top and would want row 5 below; the limit
  // turns that into row 4 again. Columns work the same way.
  const uint32_t last_row = frame.height - 1, last_col = frame.width - 1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* top = &frame.y[static_cast<size_t>(2 * r) * frame.width];
    const uint8_t* bottom =
        &frame.y[static_cast<size_t>(std::min<uint32_t>(2 * r + 1, last_row)) * frame.width];
    uint8_t* dst = out->ptr<uint8_t>(r);
    for (int c = 0; c < cols; ++c) {
      const uint32_t left = 2 * c, right = std::min<uint32_t>(2 * c + 1, last_col);
      // Adding 2 before the division rounds to nearest: 10, 11, 11 and 11 sum to 43, and 45 / 4
      // gives 11 where 43 / 4 would give 10. The sum is an int, so four bytes cannot overflow it.
      dst[c] =
          static_cast<uint8_t>((top[left] + top[right] + bottom[left] + bottom[right] + 2) / 4);
    }
  }
}

// Wraps a per-channel filter: split the interleaved plane into U and V,
// filter each, merge into `out`; all of it part of the method's time.
using ChannelFilter = std::function<void(Planes& planes, const uvd::Frame& noisy, double sigma)>;

// Builds the Method around a channel filter. The buffers are held by shared_ptr because
// std::function needs a copyable callable; copies of the Method therefore share one set of planes
// and must not run at the same time. Each worker thread makes its own methods for that reason.
Method OpenCvMethod(std::string peer, std::string setting, std::string settings,
                    ChannelFilter filter) {
  auto planes = std::make_shared<Planes>();
  Method method;
  // The label joins peer and setting, as in "cv bilateralFilter, sigmaColor 3 sigma"; with no
  // setting it is the peer alone. It must be built before `peer` is moved from below.
  method.name = setting.empty() ? peer : peer + ", " + setting;
  method.family = "OpenCV";
  method.settings = std::move(settings);
  method.peer = std::move(peer);
  method.run = [planes, filter](const uvd::Frame& noisy, double sigma, uint8_t* out) {
    cv::split(ChromaOf(noisy, noisy.uv.data()), planes->channels);
    filter(*planes, noisy, sigma);
    cv::Mat merged = ChromaOf(noisy, out);
    cv::merge(planes->filtered, 2, merged);
    // cv::merge writes into the wrapped buffer only while size and type match. Had it allocated
    // another one, `out` would not hold the result, so a changed data pointer is reported as a
    // failure.
    return merged.data == out ? std::string() : std::string("merge reallocated the output");
  };
  return method;
}

ChannelFilter GuidedByLuma(double k) {
  return [k](Planes& p, const uvd::Frame& noisy, double sigma) {
    LumaAtChromaSize(noisy, &p.luma);
    // The filter object is tied to its guide and eps, so it is made anew for each frame, within
    // the timed run. One object then serves both channels.
    const cv::Ptr<cv::ximgproc::GuidedFilter> guided =
        cv::ximgproc::createGuidedFilter(p.luma, kGuidedRadius, GuidedEps(k, sigma));
    for (int c = 0; c < 2; ++c) guided->filter(p.channels[c], p.filtered[c]);
  };
}

ChannelFilter GuidedByYuv(double k) {
  return [k](Planes& p, const uvd::Frame& noisy, double sigma) {
    LumaAtChromaSize(noisy, &p.luma);
    // Both chroma planes become part of the guide, so this relies on the split having run first.
    // The guide is merged before any filtering and holds the noisy values for U and V alike.
    const cv::Mat parts[3] = {p.luma, p.channels[0], p.channels[1]};
    cv::merge(parts, 3, p.guide);
    const cv::Ptr<cv::ximgproc::GuidedFilter> guided =
        cv::ximgproc::createGuidedFilter(p.guide, kGuidedRadius, GuidedEps(k, sigma));
    for (int c = 0; c < 2; ++c) guided->filter(p.channels[c], p.filtered[c]);
  };
}

ChannelFilter Bilateral(double k) {
  return [k](Planes& p, const uvd::Frame&, double sigma) {
    for (int c = 0; c < 2; ++c) {
      // The range sigma scales with the noise: k = 3 at sigma 6 gives 18 levels. The spatial sigma
      // stays fixed.
      cv::bilateralFilter(p.channels[c], p.filtered[c], kBilateralDiameter, k * sigma,
                          kBilateralSigmaSpace);
    }
  };
}

ChannelFilter NonLocalMeans(double k) {
  return [k](Planes& p, const uvd::Frame&, double sigma) {
    for (int c = 0; c < 2; ++c) {
      cv::fastNlMeansDenoising(p.channels[c], p.filtered[c], static_cast<float>(k * sigma),
                               kNlmTemplate, kNlmSearch);
    }
  };
}

// "%g" drops trailing zeros, so 1 prints as "1" and 0.7 as "0.7". The text goes into row labels,
// which --methods items are matched against.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

void Gaussian(Planes& p, const uvd::Frame&, double) {
  for (int c = 0; c < 2; ++c) {
    // The zero size makes OpenCV derive the kernel from the sigma. The noise level is ignored, so
    // this peer blurs equally in every case.
    cv::GaussianBlur(p.channels[c], p.filtered[c], cv::Size(0, 0), kGaussianSigma);
  }
}

// Builds one row for a library filter. The filter must have a name, since a null pointer cannot be
// assigned to the string; FrameHelperMethods skips those without one.
Method FrameHelperMethod(int filter, bool takes_strength, bool strength_is_sigma) {
  Method method;
  method.name = uv_frame_filter_name(filter);
  method.family = "frame helper";
  method.settings = "defaults";
  method.takes_strength = takes_strength;
  if (takes_strength) {
    method.name += strength_is_sigma ? " (true sigma)" : " (auto)";
    method.settings = strength_is_sigma ? "strength = true sigma" : "strength auto";
  }
  // Captured by value, because the callable outlives this call.
  method.run = [filter, strength_is_sigma](const uvd::Frame& noisy, double sigma, uint8_t* out) {
    return FrameHelperRun(filter, strength_is_sigma, noisy, sigma, out);
  };
  // Only the automatic rows get an estimate. The benchmark's main program also tests for its
  // presence to tell which rows may have a summary.
  if (takes_strength && !strength_is_sigma) {
    method.estimate = [filter](const uvd::Frame& noisy, float* sigma) {
      return FrameHelperEstimate(filter, noisy, sigma);
    };
  }
  // A default that takes no strength is the default as it is.
  method.is_default = filter == DefaultFilter() && !strength_is_sigma;
  return method;
}

}  // namespace

std::vector<Method> FrameHelperMethods() {
  std::vector<Method> methods;
  for (int filter = 0; filter < uv_frame_filter_count(); ++filter) {
    if (uv_frame_filter_name(filter) == nullptr) continue;
    if (!TakesStrength(filter)) {
      methods.push_back(FrameHelperMethod(filter, false, false));
      continue;
    }
    // False comes first, so the "(auto)" row precedes the "(true sigma)" row of the same filter.
    for (bool strength_is_sigma : {false, true}) {
      methods.push_back(FrameHelperMethod(filter, true, strength_is_sigma));
    }
  }
  return methods;
}

std::vector<Method> OpenCvMethods() {
  std::vector<Method> methods;
  // The same k goes into the label and the filter, so they cannot disagree. The peer string has to
  // be identical in every round, as it is what groups the rows of one peer.
  for (double k : kGuidedEpsRootOverSigma) {
    const std::string eps = "eps (" + Number(k) + " sigma)^2";
    methods.push_back(OpenCvMethod("cv guidedFilter, luma guide", eps,
                                   "r 2, " + eps + ", luma 2x2 mean", GuidedByLuma(k)));
  }
  for (double k : kGuidedEpsRootOverSigma) {
    const std::string eps = "eps (" + Number(k) + " sigma)^2";
    methods.push_back(OpenCvMethod("cv guidedFilter, YUV guide", eps,
                                   "r 2, " + eps + ", guide Y+U+V", GuidedByYuv(k)));
  }
  for (double k : kBilateralRangeOverSigma) {
    const std::string range = "sigmaColor " + Number(k) + " sigma";
    // The window and spatial sigma are spelled out in this text; change them together with the
    // constants at the top.
    methods.push_back(OpenCvMethod("cv bilateralFilter", range, "d 5, " + range + ", sigmaSpace 2",
                                   Bilateral(k)));
  }
  for (double k : kNlmHOverSigma) {
    const std::string h = "h " + Number(k) + " sigma";
    methods.push_back(OpenCvMethod("cv fastNlMeansDenoising", h, h + ", 7x7 patches, 21x21 search",
                                   NonLocalMeans(k)));
  }
  methods.push_back(OpenCvMethod("cv GaussianBlur", "", "sigma 1", Gaussian));
  return methods;
}

}  // namespace uvq
