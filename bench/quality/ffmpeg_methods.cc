// SPDX-License-Identifier: BSD-3-Clause
// FFmpeg's chroma denoisers as peers: each run is one ffmpeg process that
// reads the noisy NV12 frame as raw video on its standard input and writes
// the filtered frame on its standard output.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "methods.h"

namespace uvq {
namespace {

// hqdn3d: spatial chroma strength as a multiple of sigma; no luma or
// temporal smoothing.
constexpr double kHqdn3dChromaOverSigma[] = {2, 4, 8};
// chromanr: the Y+U+V (Manhattan) distance under which a neighbour of the
// default 5x5 window is averaged in, as a multiple of sigma (clamped to
// the filter's 1..200).
constexpr double kChromanrThresholdOverSigma[] = {4, 8, 16};
constexpr double kChromanrMinThreshold = 1, kChromanrMaxThreshold = 200;
// nlmeans on each chroma plane alone: its strength as a multiple of sigma
// (clamped to the filter's 1..30), 7x7 patches, 15x15 search.
constexpr double kNlmeansStrengthOverSigma[] = {0.5, 1, 2};
constexpr double kNlmeansMinStrength = 1, kNlmeansMaxStrength = 30;

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3g", v);
  return text;
}

// Writes all of `data` to `fd`, then closes it; stops early when the reader
// has gone (ffmpeg failed, which its exit status reports).
void WriteAllAndClose(int fd, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::vector<uint8_t> ReadAllAndClose(int fd) {
  std::vector<uint8_t> data;
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  close(fd);
  return data;
}

// Runs `args` (args[0] = "ffmpeg", looked up on the PATH) with `input` on
// its standard input; returns "" and its standard output in `output`, or
// why it failed.
std::string RunPiped(const std::vector<std::string>& args, const std::vector<uint8_t>& input,
                     std::vector<uint8_t>* output) {
  PipedChild child;
  const std::string started = StartPiped(args, &child);
  if (!started.empty()) return started;
  std::thread writer(WriteAllAndClose, child.to_child, std::cref(input));
  *output = ReadAllAndClose(child.from_child);
  writer.join();
  return WaitForPiped(child);
}

// The filter graph for a frame whose chroma noise has standard deviation
// sigma, on yuv420p (which every filter here takes) between NV12 or NV21.
using Graph = std::function<std::string(double sigma)>;

Method FfmpegMethod(std::string peer, const std::string& setting, std::string settings,
                    Graph graph) {
  Method method;
  method.name = peer + ", " + setting;
  method.family = "FFmpeg";
  method.settings = std::move(settings);
  method.peer = std::move(peer);
  method.run = [graph](const uvd::Frame& noisy, double sigma, uint8_t* out) {
    const char* format = noisy.order == uvd::ChromaOrder::kUV ? "nv12" : "nv21";
    const std::string size = std::to_string(noisy.width) + "x" + std::to_string(noisy.height);
    const std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-threads",
        "1",
        "-filter_threads",
        "1",
        "-filter_complex_threads",
        "1",
        "-f",
        "rawvideo",
        "-pix_fmt",
        format,
        "-s",
        size,
        "-i",
        "pipe:0",
        "-filter_complex",
        "[0:v]format=yuv420p," + graph(sigma) + ",format=" + format,
        "-f",
        "rawvideo",
        "-pix_fmt",
        format,
        "pipe:1"};
    std::vector<uint8_t> input(noisy.y);
    input.insert(input.end(), noisy.uv.begin(), noisy.uv.end());
    std::vector<uint8_t> output;
    const std::string failure = RunPiped(args, input, &output);
    if (!failure.empty()) return failure;
    if (output.size() != input.size()) {
      return "ffmpeg wrote " + std::to_string(output.size()) + " bytes, not " +
             std::to_string(input.size());
    }
    std::copy(output.begin() + static_cast<ptrdiff_t>(noisy.y.size()), output.end(), out);
    return std::string();
  };
  return method;
}

std::string Clamped(double v, double low, double high) {
  return Number(std::min(high, std::max(low, v)));
}

}  // namespace

std::vector<Method> FfmpegMethods() {
  std::vector<Method> methods;
  for (double k : kHqdn3dChromaOverSigma) {
    methods.push_back(
        FfmpegMethod("ffmpeg hqdn3d", "chroma " + Number(k) + " sigma",
                     "luma_spatial 0, chroma_spatial " + Number(k) + " sigma, no temporal",
                     [k](double sigma) { return "hqdn3d=0:" + Number(k * sigma) + ":0:0"; }));
  }
  for (double k : kChromanrThresholdOverSigma) {
    methods.push_back(
        FfmpegMethod("ffmpeg chromanr", "thres " + Number(k) + " sigma",
                     "thres " + Number(k) + " sigma (1..200), 5x5, step 1, Manhattan distance",
                     [k](double sigma) {
                       return "chromanr=thres=" +
                              Clamped(k * sigma, kChromanrMinThreshold, kChromanrMaxThreshold);
                     }));
  }
  for (double k : kNlmeansStrengthOverSigma) {
    methods.push_back(FfmpegMethod(
        "ffmpeg nlmeans", "s " + Number(k) + " sigma",
        "s " + Number(k) + " sigma (1..30), p 7, r 15, on U and V only", [k](double sigma) {
          const std::string nlm =
              "nlmeans=s=" + Clamped(k * sigma, kNlmeansMinStrength, kNlmeansMaxStrength) +
              ":p=7:r=15";
          return "extractplanes=y+u+v[y][u][v];[u]" + nlm + "[fu];[v]" + nlm +
                 "[fv];[y][fu][fv]mergeplanes=0x001020:yuv420p";
        }));
  }
  return methods;
}

}  // namespace uvq
