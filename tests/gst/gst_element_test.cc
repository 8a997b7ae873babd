// SPDX-License-Identifier: BSD-3-Clause
// The uvdenoise GStreamer element in pipelines built as gst-launch-1.0 would
// build them, with the plugin found through GST_PLUGIN_PATH: its output
// against the frame helper run directly on the same input frames (each
// frame alone with temporal=false, the frame helper's stream with
// temporal=true, started afresh where the element says it is), the formats
// it refuses, its properties against the frame helper's lists and defaults,
// and property changes while frames run on several threads.
//
// Frames the tests look at in flight are copied by pad probes on the
// streaming thread under a std::mutex, so ThreadSanitizer sees each
// hand-over to the test's thread (GLib's own locks are futexes it does not
// model).

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "glib_handover.h"
#include "uv_denoise_frame.h"

namespace {

// The element's formats: GStreamer's name and the frame helper's format.
struct TakenFormat {
  const char *name;
  int frame;  // uv_frame_format
};
constexpr TakenFormat kTakenFormats[] = {
    {"NV12", UV_FRAME_FORMAT_NV12},      {"NV21", UV_FRAME_FORMAT_NV21},
    {"I420", UV_FRAME_FORMAT_I420},      {"YV12", UV_FRAME_FORMAT_YV12},
    {"NV16", UV_FRAME_FORMAT_NV16},      {"NV61", UV_FRAME_FORMAT_NV61},
    {"Y42B", UV_FRAME_FORMAT_I422},      {"NV24", UV_FRAME_FORMAT_NV24},
    {"Y444", UV_FRAME_FORMAT_I444},      {"P010_10LE", UV_FRAME_FORMAT_P010},
    {"P012_LE", UV_FRAME_FORMAT_P012},   {"P016_LE", UV_FRAME_FORMAT_P016},
    {"I420_10LE", UV_FRAME_FORMAT_I010}, {"I422_10LE", UV_FRAME_FORMAT_I210},
    {"Y444_10LE", UV_FRAME_FORMAT_I410}, {"Y444_16LE", UV_FRAME_FORMAT_I416},
};

int FrameFormatOf(GstVideoFormat format) {
  for (const TakenFormat &f : kTakenFormats) {
    if (gst_video_format_from_string(f.name) == format) return f.frame;
  }
  ADD_FAILURE() << gst_video_format_to_string(format) << " is not a format the element takes";
  return UV_FRAME_FORMAT_NV12;
}

// Bytes of one sample of the format (2 for the formats deeper than 8 bits).
size_t SampleBytes(int format) { return static_cast<size_t>(uv_frame_format_sample_bytes(format)); }

// Bytes of one chroma row as the frame helper's job sees it: both channels
// of a semi-planar row, one channel of a planar one.
size_t ChromaRowBytes(int format, uint32_t width) {
  return uv_frame_format_chroma_width(format, width) * (uv_frame_format_is_planar(format) ? 1 : 2) *
         SampleBytes(format);
}

// A frame as plain planes: luma rows of width samples; chroma rows without
// padding, the interleaved plane's or the U plane's followed by the V
// plane's.
struct Frame {
  uint32_t width = 0, height = 0;
  int format = UV_FRAME_FORMAT_NV12;
  std::vector<uint8_t> luma, chroma;
  bool operator==(const Frame &o) const {
    return width == o.width && height == o.height && format == o.format && luma == o.luma &&
           chroma == o.chroma;
  }
};

void AppendRows(const void *plane, int stride, size_t row, size_t rows, std::vector<uint8_t> *to) {
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t *p = static_cast<const uint8_t *>(plane) + r * stride;
    to->insert(to->end(), p, p + row);
  }
}

// Copies the planes of a mapped frame of a format the element takes, at
// whatever strides GStreamer laid them out.
Frame CopyPlanes(const GstVideoFrame &v) {
  Frame f;
  f.width = GST_VIDEO_FRAME_WIDTH(&v);
  f.height = GST_VIDEO_FRAME_HEIGHT(&v);
  f.format = FrameFormatOf(GST_VIDEO_FRAME_FORMAT(&v));
  const size_t row = ChromaRowBytes(f.format, f.width);
  const size_t rows = uv_frame_format_chroma_height(f.format, f.height);
  AppendRows(GST_VIDEO_FRAME_PLANE_DATA(&v, 0), GST_VIDEO_FRAME_PLANE_STRIDE(&v, 0),
             f.width * SampleBytes(f.format), f.height, &f.luma);
  if (uv_frame_format_is_planar(f.format)) {
    for (int comp : {GST_VIDEO_COMP_U, GST_VIDEO_COMP_V}) {
      AppendRows(GST_VIDEO_FRAME_COMP_DATA(&v, comp), GST_VIDEO_FRAME_COMP_STRIDE(&v, comp), row,
                 rows, &f.chroma);
    }
  } else {
    AppendRows(GST_VIDEO_FRAME_PLANE_DATA(&v, 1), GST_VIDEO_FRAME_PLANE_STRIDE(&v, 1), row, rows,
               &f.chroma);
  }
  return f;
}

// Frames seen by a buffer probe, in order.
class Capture {
 public:
  void Attach(GstElement *element, const char *pad_name) {
    GstPad *pad = gst_element_get_static_pad(element, pad_name);
    ASSERT_NE(pad, nullptr);
    uvd_gst::handed_over(this);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, this, nullptr);
    gst_object_unref(pad);
  }
  std::vector<Frame> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(frames_);
  }
  // Where each frame's luma plane was in memory, in order.
  std::vector<const void *> TakeLumaAddresses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(luma_addresses_);
  }

 private:
  static GstPadProbeReturn OnBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer self) {
    uvd_gst::taken_over(self);
    GstVideoInfo video;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    const bool parsed = caps != nullptr && gst_video_info_from_caps(&video, caps);
    if (caps != nullptr) gst_caps_unref(caps);
    GstVideoFrame v;
    if (parsed && gst_video_frame_map(&v, &video, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ)) {
      Frame f = CopyPlanes(v);
      const void *luma = GST_VIDEO_FRAME_PLANE_DATA(&v, 0);
      gst_video_frame_unmap(&v);
      auto *capture = static_cast<Capture *>(self);
      std::lock_guard<std::mutex> lock(capture->mutex_);
      capture->frames_.push_back(std::move(f));
      capture->luma_addresses_.push_back(luma);
    }
    return GST_PAD_PROBE_OK;
  }
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<const void *> luma_addresses_;
};

// How a pipeline ended.
struct Outcome {
  bool eos = false;
  std::string error;                       // the error message's text, empty without one
  GstFlowReturn error_flow = GST_FLOW_OK;  // the flow return an error reports
};

Outcome WaitForEnd(GstElement *pipeline) {
  Outcome outcome;
  GstBus *bus = gst_element_get_bus(pipeline);
  // A bound that only a hung pipeline reaches; the tests never measure time.
  GstMessage *msg = gst_bus_timed_pop_filtered(
      bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (msg == nullptr) {
    outcome.error = "no EOS nor error within 120 s";
  } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
    outcome.eos = true;
  } else {
    GError *err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    outcome.error = err->message;
    g_error_free(err);
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(msg, &details);
    gint flow = GST_FLOW_OK;  // GST_ELEMENT_FLOW_ERROR's detail
    if (details != nullptr && gst_structure_get_int(details, "flow-return", &flow)) {
      outcome.error_flow = static_cast<GstFlowReturn>(flow);
    }
  }
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  return outcome;
}

struct Unref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementRef = std::unique_ptr<GstElement, Unref>;

// A pipeline from a gst-launch-1.0 description, stopped and released
// however the test leaves (a pipeline left running would hang gst_deinit).
class Pipeline {
 public:
  explicit Pipeline(const std::string &description) {
    GError *err = nullptr;
    pipeline_.reset(gst_parse_launch(description.c_str(), &err));
    EXPECT_EQ(err, nullptr) << description << ": " << (err ? err->message : "");
    if (err != nullptr) g_error_free(err);
  }
  ~Pipeline() { Release(); }
  void Release() {
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    pipeline_.reset();
  }
  GstElement *get() const { return pipeline_.get(); }
  ElementRef Child(const char *name) const {
    return ElementRef(gst_bin_get_by_name(GST_BIN(pipeline_.get()), name));
  }
  Outcome Run() {
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    return WaitForEnd(pipeline_.get());
  }

 private:
  ElementRef pipeline_;
};

// The frame helper's chroma for the frame, run directly on its plain planes.
std::vector<uint8_t> HelperChroma(const Frame &in, int filter, uint32_t thr12, uint32_t thr8,
                                  uint32_t thr4, float strength) {
  std::vector<uint8_t> out(in.chroma.size());
  const size_t row = ChromaRowBytes(in.format, in.width);
  const size_t plane = row * uv_frame_format_chroma_height(in.format, in.height);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = static_cast<uint32_t>(in.format);
  job.src = in.chroma.data();
  job.src_stride = static_cast<ptrdiff_t>(row);
  job.dst = out.data();
  job.dst_stride = job.src_stride;
  if (uv_frame_format_is_planar(in.format)) {
    job.src_v = job.src + plane;
    job.src_v_stride = job.src_stride;
    job.dst_v = job.dst + plane;
    job.dst_v_stride = job.src_stride;
  }
  job.luma = in.luma.data();
  job.luma_stride = static_cast<ptrdiff_t>(in.width * SampleBytes(in.format));
  job.width = in.width;
  job.height = in.height;
  job.filter = static_cast<uint32_t>(filter);
  job.thr12 = thr12;
  job.thr8 = thr8;
  job.thr4 = thr4;
  // The element's strength is in 8-bit levels; the helper's in the frame's.
  job.strength =
      strength < 0 ? strength : std::ldexp(strength, uv_frame_format_bits(in.format) - 8);
  const int rc = uv_frame_denoise(nullptr, &job);
  EXPECT_EQ(rc, UV_FRAME_OK) << uv_frame_strerror(rc);
  return out;
}

// Splits a file of raw frames back into frames, laid out as GStreamer lays
// out a frame of this format and size by default.
std::vector<Frame> ReadRawFrames(const std::string &path, GstVideoFormat format, uint32_t width,
                                 uint32_t height) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, width, height);
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  std::vector<Frame> frames;
  EXPECT_EQ(bytes.size() % info.size, 0u) << "not whole frames of " << info.size << " bytes";
  for (size_t at = 0; at + info.size <= bytes.size(); at += info.size) {
    GstVideoFrame v{};
    v.info = info;
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
      v.data[p] = bytes.data() + at + info.offset[p];
    }
    frames.push_back(CopyPlanes(v));
  }
  return frames;
}

std::string ScratchPath(const std::string &name) {
  return ::testing::TempDir() + "uvd_gst_" + std::to_string(getpid()) + "_" + name;
}

// One pipeline: videotestsrc with chroma detail, the element with the
// case's properties, a filesink.
struct PipelineCase {
  const char *format;
  uint32_t width, height;  // odd widths get padded strides (rows round up to 4 bytes)
  const char *source;      // videotestsrc properties
  const char *filter;      // the frame helper's name for it
  uint32_t thr12, thr8, thr4;
  float strength;
  int threads;
  bool passthrough;
};

std::string PrintCase(const ::testing::TestParamInfo<PipelineCase> &info) {
  const PipelineCase &c = info.param;
  return std::string(c.format) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         "_" + c.filter + (c.passthrough ? "_passthrough" : "");
}

void PrintTo(const PipelineCase &c, std::ostream *os) {
  *os << c.format << " " << c.width << "x" << c.height << " " << c.source << " filter=" << c.filter
      << " thresholds=" << c.thr12 << "," << c.thr8 << "," << c.thr4 << " strength=" << c.strength
      << " threads=" << c.threads << (c.passthrough ? " passthrough" : "");
}

class ElementPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(ElementPipeline, FileHoldsTheFrameHelpersBytes) {
  const PipelineCase &c = GetParam();
  const int filter = uv_frame_filter_from_name(c.filter);
  ASSERT_GE(filter, 0) << c.filter;
  constexpr int kFrames = 3;
  const std::string out_path = ScratchPath(PrintCase({c, 0}) + ".raw");
  char strength[32];
  std::snprintf(strength, sizeof strength, "%g", c.strength);
  const std::string description =
      "videotestsrc num-buffers=" + std::to_string(kFrames) + " " + c.source +
      " ! video/x-raw,format=" + c.format + ",width=" + std::to_string(c.width) +
      ",height=" + std::to_string(c.height) + ",framerate=30/1" +
      " ! uvdenoise name=d temporal=false filter=" + c.filter +
      " thr12=" + std::to_string(c.thr12) + " thr8=" + std::to_string(c.thr8) +
      " thr4=" + std::to_string(c.thr4) + " strength=" + strength +
      " threads=" + std::to_string(c.threads) + (c.passthrough ? " passthrough=true" : "") +
      " ! filesink location=" + out_path;
  Capture input;
  Pipeline pipeline(description);
  ASSERT_NE(pipeline.get(), nullptr);
  input.Attach(pipeline.Child("d").get(), "sink");
  const Outcome outcome = pipeline.Run();
  pipeline.Release();
  ASSERT_TRUE(outcome.eos) << description << ": " << outcome.error;

  const std::vector<Frame> in = input.Take();
  const std::vector<Frame> out =
      ReadRawFrames(out_path, gst_video_format_from_string(c.format), c.width, c.height);
  std::remove(out_path.c_str());
  ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(out[i].luma, in[i].luma);
    if (c.passthrough) {
      EXPECT_EQ(out[i].chroma, in[i].chroma);
      continue;
    }
    const std::vector<uint8_t> expected =
        HelperChroma(in[i], filter, c.thr12, c.thr8, c.thr4, c.strength);
    EXPECT_EQ(out[i].chroma, expected);
    // Beyond a single pixel every case changes the chroma, so an element that
    // passed frames through would fail.
    if (c.width * c.height > 1) {
      EXPECT_NE(expected, in[i].chroma);
    }
  }
}

// Patterns with chroma detail: colours everywhere, colour bars, a
// two-colour pinwheel.
constexpr const char *kColors = "pattern=colors";
constexpr const char *kBars = "pattern=smpte";
constexpr const char *kPinwheel =
    "pattern=pinwheel foreground-color=0xffe02010 background-color=0xff1040c0";

INSTANTIATE_TEST_SUITE_P(
    OddSizesAndPaddedStrides, ElementPipeline,
    ::testing::Values(
        PipelineCase{"NV12", 33, 17, kColors, "guided", 2, 64, 64, 6.0f, 3, false},
        PipelineCase{"NV12", 35, 19, kColors, "guided_multires", 2, 64, 64, 6.0f, 3, false},
        PipelineCase{"NV21", 47, 31, kPinwheel, "guided", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"NV12", 50, 29, kBars, "guided_self", 2, 64, 64, 10.0f, 0, false},
        PipelineCase{"NV12", 65, 47, kPinwheel, "multiscale", 4, 6, 8, -1.0f, 4, false},
        PipelineCase{"NV21", 130, 9, kPinwheel, "bilateral5", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"NV12", 21, 1, kColors, "bilateral3", 2, 64, 64, -1.0f, 1, false},
        PipelineCase{"NV12", 7, 5, kBars, "mean5", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"NV21", 1, 1, kColors, "mean3", 2, 64, 64, -1.0f, 1, false},
        PipelineCase{"NV12", 39, 23, kColors, "guided", 2, 64, 64, 6.0f, 2, true}),
    PrintCase);

// Every format the element takes, each at an odd size (padded strides, odd
// chroma sizes where the chroma is subsampled) and with a different filter.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, ElementPipeline,
    ::testing::Values(
        PipelineCase{"NV12", 37, 21, kPinwheel, "guided_color", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"NV21", 37, 21, kColors, "guided_multires", 2, 64, 64, 6.0f, 3, false},
        PipelineCase{"I420", 37, 21, kPinwheel, "guided_multires", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"YV12", 41, 19, kBars, "guided", 2, 64, 64, 6.0f, 2, false},
        PipelineCase{"NV16", 37, 21, kPinwheel, "multiscale", 4, 6, 8, -1.0f, 3, false},
        PipelineCase{"NV61", 29, 17, kColors, "bilateral5", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"Y42B", 37, 21, kPinwheel, "guided_color", 2, 64, 64, 8.0f, 2, false},
        PipelineCase{"NV24", 33, 15, kPinwheel, "mean3", 2, 64, 64, -1.0f, 1, false},
        PipelineCase{"Y444", 37, 21, kPinwheel, "guided_self", 2, 64, 64, 6.0f, 4, false},
        PipelineCase{"Y444", 35, 19, kColors, "guided", 2, 64, 64, 6.0f, 2, true},
        PipelineCase{"P010_10LE", 37, 21, kPinwheel, "guided_multires", 2, 64, 64, 6.0f, 2, false},
        PipelineCase{"P012_LE", 35, 19, kColors, "guided_multires", 2, 64, 64, -1.0f, 3, false},
        PipelineCase{"P016_LE", 41, 19, kBars, "guided_multires", 2, 64, 64, 8.0f, 1, false},
        PipelineCase{"I420_10LE", 37, 21, kColors, "guided_multires", 2, 64, 64, -1.0f, 2, false},
        PipelineCase{"I422_10LE", 29, 17, kPinwheel, "guided_multires", 2, 64, 64, 6.0f, 4, false},
        PipelineCase{"Y444_10LE", 33, 15, kPinwheel, "guided_multires", 2, 64, 64, 6.0f, 2, false},
        PipelineCase{"Y444_16LE", 37, 21, kColors, "guided_multires", 2, 64, 64, 6.0f, 3, false},
        PipelineCase{"P010_10LE", 35, 19, kColors, "guided", 2, 64, 64, 6.0f, 2, true}),
    PrintCase);

// The bus's "uvdenoise-noise" messages of a run, until its EOS or error.
std::vector<GstStructure *> RunCollectingNoiseMessages(Pipeline &pipeline, Outcome *outcome) {
  std::vector<GstStructure *> found;
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline.get());
  const auto types =
      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT);
  for (;;) {
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, types);
    if (msg == nullptr) {
      outcome->error = "no EOS nor error within 120 s";
      break;
    }
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_ELEMENT &&
        gst_structure_has_name(gst_message_get_structure(msg), "uvdenoise-noise")) {
      found.push_back(gst_structure_copy(gst_message_get_structure(msg)));
    }
    outcome->eos = type == GST_MESSAGE_EOS;
    if (type == GST_MESSAGE_ERROR) outcome->error = "error message";
    gst_message_unref(msg);
    if (type != GST_MESSAGE_ELEMENT) break;
  }
  gst_object_unref(bus);
  return found;
}

// With noise-messages=true each frame's model, as the frame helper measures
// it on the frame's planes, comes on the bus; without, none.
TEST(ElementNoiseMessages, CarryEachFramesNoiseModelAsTheHelperMeasuresIt) {
  constexpr int kFrames = 2;
  for (bool on : {true, false}) {
    const std::string description =
        "videotestsrc num-buffers=" + std::to_string(kFrames) +
        " pattern=snow ! video/x-raw,format=NV12,width=322,height=242,framerate=30/1"
        " ! uvdenoise name=d threads=2" +
        (on ? " noise-messages=true" : "") + " ! fakesink";
    Capture input;
    Pipeline pipeline(description);
    ASSERT_NE(pipeline.get(), nullptr);
    input.Attach(pipeline.Child("d").get(), "sink");
    Outcome outcome;
    std::vector<GstStructure *> messages = RunCollectingNoiseMessages(pipeline, &outcome);
    pipeline.Release();
    ASSERT_TRUE(outcome.eos) << description << ": " << outcome.error;
    const std::vector<Frame> in = input.Take();
    ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(messages.size(), on ? in.size() : 0u) << description;
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      uv_frame_job job;
      uv_frame_job_init(&job);
      job.src = in[i].chroma.data();
      job.src_stride = static_cast<ptrdiff_t>(uv_frame_chroma_row_bytes(in[i].width));
      job.luma = in[i].luma.data();
      job.luma_stride = in[i].width;
      job.width = in[i].width;
      job.height = in[i].height;
      uv_frame_noise_model m{};
      ASSERT_EQ(uv_frame_estimate_noise_model(nullptr, &job, &m), UV_FRAME_OK);
      const GstStructure *s = messages[i];
      float overall = -1, coarse = -1;
      gboolean correlated = !m.correlated;
      EXPECT_TRUE(gst_structure_get(s, "overall", G_TYPE_FLOAT, &overall, "coarse-ratio",
                                    G_TYPE_FLOAT, &coarse, "correlated", G_TYPE_BOOLEAN,
                                    &correlated, nullptr));
      EXPECT_EQ(overall, m.overall);
      EXPECT_EQ(coarse, m.coarse_ratio);
      EXPECT_EQ(correlated != FALSE, m.correlated != 0);
      const GValue *sigma = gst_structure_get_value(s, "sigma");
      const GValue *blocks = gst_structure_get_value(s, "blocks");
      ASSERT_TRUE(sigma != nullptr && blocks != nullptr);
      ASSERT_EQ(gst_value_array_get_size(sigma), static_cast<guint>(UV_FRAME_NOISE_BANDS));
      ASSERT_EQ(gst_value_array_get_size(blocks), static_cast<guint>(UV_FRAME_NOISE_BANDS));
      for (guint b = 0; b < UV_FRAME_NOISE_BANDS; ++b) {
        EXPECT_EQ(g_value_get_float(gst_value_array_get_value(sigma, b)), m.sigma[b]) << b;
        EXPECT_EQ(g_value_get_uint(gst_value_array_get_value(blocks, b)), m.blocks[b]) << b;
      }
    }
    for (GstStructure *s : messages) gst_structure_free(s);
  }
}

// Frames laid out by their producer, as decoders and cameras hand them: a
// GstVideoMeta with strides wider than GStreamer's and a gap between the
// planes, padding filled with a marker. appsrc asks for each frame on its
// streaming thread, where this feeder builds it.
struct Layout {
  uint32_t width, height;
  int luma_stride, chroma_stride;  // planar formats: both chroma planes have chroma_stride
  size_t gap;                      // bytes between the end of one plane and the next
  const char *format = "NV12";
};

class Feeder {
 public:
  Feeder(const Layout &layout, int frames) : layout_(layout), remaining_(frames) {
    uvd_gst::handed_over(this);
  }
  // Back on the test's thread once the pipeline has stopped.
  ~Feeder() { uvd_gst::taken_over(this); }
  static void NeedData(GstElement *src, guint, gpointer self) {
    uvd_gst::taken_over(self);
    static_cast<Feeder *>(self)->Push(src);
    uvd_gst::handed_over(self);
  }

 private:
  static constexpr uint8_t kPadding = 0xEE;
  uint8_t Next() {  // a small LCG: noisy planes, the same on every run
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(state_ >> 56);
  }
  void Push(GstElement *src) {
    GstFlowReturn flow;
    if (remaining_-- == 0) {
      g_signal_emit_by_name(src, "end-of-stream", &flow);
      return;
    }
    const Layout &l = layout_;
    const GstVideoFormat video = gst_video_format_from_string(l.format);
    const int format = FrameFormatOf(video);
    const size_t rows = uv_frame_format_chroma_height(format, l.height);
    const size_t row = ChromaRowBytes(format, l.width);
    // The luma, then one chroma plane or two (in the format's own order:
    // V first for YV12), each after a gap.
    const guint planes = uv_frame_format_is_planar(format) ? 3 : 2;
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, l.luma_stride * l.height + l.gap};
    gint strides[GST_VIDEO_MAX_PLANES] = {l.luma_stride, l.chroma_stride, l.chroma_stride};
    if (planes == 3) offsets[2] = offsets[1] + rows * l.chroma_stride + l.gap;
    const size_t size = offsets[planes - 1] + rows * l.chroma_stride;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::fill(map.data, map.data + size, kPadding);
    for (uint32_t r = 0; r < l.height; ++r) {
      for (uint32_t x = 0; x < l.width; ++x) map.data[r * l.luma_stride + x] = Next();
    }
    for (guint p = 1; p < planes; ++p) {
      for (size_t r = 0; r < rows; ++r) {  // chroma near grey with noise, the filters' case
        for (size_t x = 0; x < row; ++x) {
          map.data[offsets[p] + r * l.chroma_stride + x] = static_cast<uint8_t>(112 + Next() % 32);
        }
      }
    }
    gst_buffer_unmap(buffer, &map);
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, video, l.width, l.height,
                                   planes, offsets, strides);
    g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
  }
  Layout layout_;
  int remaining_;
  uint64_t state_ = 1;
};

TEST(ElementStrides, FollowsTheStridesAndOffsetsOfTheFramesItGets) {
  constexpr int kFrames = 2;
  const Layout layouts[] = {
      {45, 19, 64, 64, 0},            // aligned rows, as a decoder's
      {45, 19, 48, 128, 100},         // chroma rows wider than luma rows, a gap between the planes
      {1, 1, 16, 32, 3},              // one pixel
      {100, 7, 100, 100, 0},          // no padding at all: the width is a multiple of 4
      {45, 19, 48, 32, 100, "YV12"},  // planar, V plane first, gaps between the planes
      {45, 19, 64, 48, 5, "Y42B"},
      {33, 9, 40, 80, 0, "NV24"},
      {33, 9, 40, 36, 9, "NV61"},
  };
  const int by_default = UV_FRAME_FILTER_DEFAULT;  // the element's filter when none is set
  for (const Layout &l : layouts) {
    SCOPED_TRACE(std::string(l.format) + " " + std::to_string(l.width) + "x" +
                 std::to_string(l.height) + " strides " + std::to_string(l.luma_stride) + "/" +
                 std::to_string(l.chroma_stride));
    Feeder feeder(l, kFrames);
    Capture input, output;
    Pipeline pipeline(
        "appsrc name=src format=time caps=video/x-raw,format=" + std::string(l.format) +
        ",width=" + std::to_string(l.width) + ",height=" + std::to_string(l.height) +
        ",framerate=30/1 ! uvdenoise name=d temporal=false strength=5 threads=2 ! fakesink "
        "sync=false");
    ASSERT_NE(pipeline.get(), nullptr);
    g_signal_connect(pipeline.Child("src").get(), "need-data", G_CALLBACK(Feeder::NeedData),
                     &feeder);
    input.Attach(pipeline.Child("d").get(), "sink");
    output.Attach(pipeline.Child("d").get(), "src");
    const Outcome outcome = pipeline.Run();
    pipeline.Release();
    ASSERT_TRUE(outcome.eos) << outcome.error;

    const std::vector<Frame> in = input.Take(), out = output.Take();
    ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i].luma, in[i].luma);
      EXPECT_EQ(out[i].chroma, HelperChroma(in[i], by_default, 0, 0, 0, 5.0f));
      if (l.width > 1) {
        EXPECT_NE(out[i].chroma, in[i].chroma);
      }
    }
  }
}

// Without a converter, a format the element does not take is refused
// cleanly: where the caps are known when the pipeline is linked, the link
// fails; where they are set later, the stream stops with a not-negotiated
// error (not a crash or a hang).
TEST(ElementNegotiation, RefusesOtherFormatsCleanly) {
  for (const char *format : {"YUY2", "GRAY8", "I420_12LE", "RGBA", "AYUV"}) {
    SCOPED_TRACE(format);
    const std::string caps = std::string("video/x-raw,format=") + format + ",width=32,height=16";
    GError *err = nullptr;
    GstElement *linked = gst_parse_launch(
        ("videotestsrc num-buffers=2 ! " + caps + " ! uvdenoise ! fakesink").c_str(), &err);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(g_error_matches(err, GST_PARSE_ERROR, GST_PARSE_ERROR_LINK)) << err->message;
    g_error_free(err);
    if (linked != nullptr) gst_object_unref(linked);

    Pipeline pipeline("videotestsrc num-buffers=2 ! capsfilter name=f ! uvdenoise ! fakesink");
    ASSERT_NE(pipeline.get(), nullptr);
    GstCaps *late_caps = gst_caps_from_string(caps.c_str());
    g_object_set(pipeline.Child("f").get(), "caps", late_caps, nullptr);
    gst_caps_unref(late_caps);
    const Outcome outcome = pipeline.Run();
    EXPECT_FALSE(outcome.eos);
    EXPECT_EQ(outcome.error_flow, GST_FLOW_NOT_NEGOTIATED) << outcome.error;
  }
}

TEST(ElementNegotiation, SinkPadAcceptsOnlyProgressiveTakenFormatsWithinTheHelpersSizes) {
  struct CapsCase {
    std::string caps;
    bool accepted;
  };
  std::vector<CapsCase> cases = {
      {"video/x-raw,format=NV12,width=1,height=1,framerate=0/1", true},
      {"video/x-raw,format=NV21,width=32768,height=3,framerate=30/1", true},
      {"video/x-raw,format=NV12,width=32769,height=3,framerate=30/1", false},
      {"video/x-raw,format=Y444,width=3,height=32769,framerate=30/1", false},
      {"video/x-raw,format=NV12,width=64,height=48,framerate=30/1,interlace-mode=interleaved",
       false},
      {"video/x-raw,format=I420,width=64,height=48,framerate=30/1,interlace-mode=mixed", false},
      {"video/x-raw,format=I422_12LE,width=64,height=48,framerate=30/1", false},
      {"video/x-raw,format=YUY2,width=64,height=48,framerate=30/1", false},
      {"video/x-raw(memory:DMABuf),format=NV12,width=64,height=48,framerate=30/1", false},
  };
  for (const TakenFormat &f : kTakenFormats) {
    cases.push_back({std::string("video/x-raw,format=") + f.name + ",width=33,height=17", true});
  }
  ElementRef element(gst_element_factory_make("uvdenoise", nullptr));
  ASSERT_NE(element, nullptr);
  GstPad *sink = gst_element_get_static_pad(element.get(), "sink");
  for (const CapsCase &c : cases) {
    GstCaps *caps = gst_caps_from_string(c.caps.c_str());
    EXPECT_EQ(gst_pad_query_accept_caps(sink, caps) != FALSE, c.accepted) << c.caps;
    gst_caps_unref(caps);
  }
  gst_object_unref(sink);
}

// A source that sets caps the element does not take gets an error that
// names the formats it takes.
TEST(ElementNegotiation, RefusalNamesTheFormatsTaken) {
  Pipeline pipeline(
      "appsrc name=src format=time caps=video/x-raw,format=YUY2,width=32,height=16,"
      "framerate=30/1 ! uvdenoise ! fakesink");
  ASSERT_NE(pipeline.get(), nullptr);
  GstElement *src = pipeline.Child("src").get();
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 32 * 16 * 2, nullptr);
  gst_buffer_memset(buffer, 0, 128, 32 * 16 * 2);
  GstFlowReturn flow;
  g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
  gst_buffer_unref(buffer);
  g_signal_emit_by_name(src, "end-of-stream", &flow);
  const Outcome outcome = pipeline.Run();
  EXPECT_FALSE(outcome.eos);
  EXPECT_EQ(outcome.error_flow, GST_FLOW_NOT_NEGOTIATED) << outcome.error;
  for (const TakenFormat &f : kTakenFormats) {
    EXPECT_NE(outcome.error.find(f.name), std::string::npos) << f.name << ": " << outcome.error;
  }
}

// Elements of a bin and of the bins in it, by factory name.
std::vector<std::string> FactoriesIn(GstElement *bin) {
  std::vector<std::string> names;
  GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    if (factory != nullptr) names.push_back(GST_OBJECT_NAME(factory));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return names;
}

// A string field of the caps a pad has negotiated; empty without one.
std::string CurrentField(GstElement *element, const char *pad_name, const char *field) {
  GstPad *pad = gst_element_get_static_pad(element, pad_name);
  GstCaps *caps = pad != nullptr ? gst_pad_get_current_caps(pad) : nullptr;
  std::string value;
  if (caps != nullptr) {
    const char *v = gst_structure_get_string(gst_caps_get_structure(caps, 0), field);
    if (v != nullptr) value = v;
    gst_caps_unref(caps);
  }
  if (pad != nullptr) gst_object_unref(pad);
  return value;
}

std::string CurrentFormat(GstElement *element, const char *pad_name) {
  return CurrentField(element, pad_name, "format");
}

// A decoder's output goes through the element into an encoder with no
// converter, so the encoder keeps the stream's chroma subsampling.
TEST(ElementNegotiation, DecodedVideoReachesTheEncoderInItsOwnFormat) {
  for (const char *name : {"theoraenc", "oggmux", "decodebin", "x264enc"}) {
    GstElementFactory *factory = gst_element_factory_find(name);
    if (factory == nullptr) GTEST_SKIP() << name << " is not installed";
    gst_object_unref(factory);
  }
  struct StreamCase {
    const char *format;
    const char *profile;  // the H.264 profile x264enc picks for that subsampling
  };
  for (const StreamCase &c : {StreamCase{"I420", "high"}, StreamCase{"Y42B", "high-4:2:2"},
                              StreamCase{"Y444", "high-4:4:4"}}) {
    const char *format = c.format;
    SCOPED_TRACE(format);
    const std::string path = ScratchPath(std::string(format) + ".ogg");
    Pipeline encode(std::string("videotestsrc num-buffers=3 ! video/x-raw,format=") + format +
                    ",width=64,height=48,framerate=30/1 ! theoraenc ! oggmux ! filesink "
                    "location=" +
                    path);
    ASSERT_NE(encode.get(), nullptr);
    ASSERT_TRUE(encode.Run().eos);
    encode.Release();

    Pipeline pipeline("filesrc location=" + path +
                      " ! decodebin ! uvdenoise name=d ! x264enc name=e threads=1 ! fakesink");
    ASSERT_NE(pipeline.get(), nullptr);
    const Outcome outcome = pipeline.Run();
    std::remove(path.c_str());
    ASSERT_TRUE(outcome.eos) << outcome.error;
    EXPECT_EQ(CurrentFormat(pipeline.Child("d").get(), "sink"), format);
    EXPECT_EQ(CurrentFormat(pipeline.Child("e").get(), "sink"), format);
    EXPECT_EQ(CurrentField(pipeline.Child("e").get(), "src", "profile"), c.profile);
    const std::vector<std::string> factories = FactoriesIn(pipeline.get());
    EXPECT_EQ(std::count(factories.begin(), factories.end(), "videoconvert"), 0);
    EXPECT_EQ(std::count(factories.begin(), factories.end(), "theoradec"), 1);
  }
}

// A format deeper than 8 bits with a filter that takes only 8-bit ones
// stops the stream with an error that names the filter, the format and the
// filter that takes it, before any frame is written.
TEST(ElementNegotiation, DeepFormatWithAnEightBitFilterIsAnError) {
  Pipeline pipeline(
      "videotestsrc num-buffers=2 ! video/x-raw,format=Y444_10LE,width=32,height=16 ! "
      "uvdenoise filter=bilateral3 ! fakesink");
  ASSERT_NE(pipeline.get(), nullptr);
  const Outcome outcome = pipeline.Run();
  EXPECT_FALSE(outcome.eos);
  for (const char *named : {"bilateral3", "Y444_10LE", "guided_multires"}) {
    EXPECT_NE(outcome.error.find(named), std::string::npos) << named << ": " << outcome.error;
  }
}

// A converter in front makes any format work.
TEST(ElementNegotiation, TakesOtherFormatsThroughAConverter) {
  Pipeline pipeline(
      "videotestsrc num-buffers=2 ! video/x-raw,format=YUY2,width=31,height=15 ! videoconvert ! "
      "uvdenoise ! fakesink");
  ASSERT_NE(pipeline.get(), nullptr);
  EXPECT_TRUE(pipeline.Run().eos);
}

// The properties come from the frame helper: its filter list, its job
// defaults, its limits.
TEST(ElementProperties, FollowTheFrameHelper) {
  ElementRef element(gst_element_factory_make("uvdenoise", nullptr));
  ASSERT_NE(element, nullptr);
  GObjectClass *klass = G_OBJECT_GET_CLASS(element.get());
  uv_frame_job defaults;
  uv_frame_job_init(&defaults);

  GParamSpec *filter = g_object_class_find_property(klass, "filter");
  ASSERT_NE(filter, nullptr);
  GEnumClass *filters = G_PARAM_SPEC_ENUM(filter)->enum_class;
  ASSERT_EQ(static_cast<int>(filters->n_values), uv_frame_filter_count());
  for (int i = 0; i < uv_frame_filter_count(); ++i) {
    const GEnumValue *v = g_enum_get_value(filters, i);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_STREQ(v->value_nick, uv_frame_filter_name(i));
    EXPECT_STREQ(v->value_name, uv_frame_filter_summary(i));
  }
  EXPECT_EQ(G_PARAM_SPEC_ENUM(filter)->default_value, static_cast<int>(defaults.filter));

  struct UintCase {
    const char *name;
    uint32_t default_value;
  };
  for (const UintCase &c : {UintCase{"thr12", defaults.thr12}, UintCase{"thr8", defaults.thr8},
                            UintCase{"thr4", defaults.thr4}}) {
    GParamSpec *p = g_object_class_find_property(klass, c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(G_PARAM_SPEC_UINT(p)->default_value, c.default_value) << c.name;
    EXPECT_EQ(G_PARAM_SPEC_UINT(p)->maximum, 65535u) << c.name;  // 16-bit multipliers
  }
  GParamSpec *strength = g_object_class_find_property(klass, "strength");
  ASSERT_NE(strength, nullptr);
  EXPECT_EQ(G_PARAM_SPEC_FLOAT(strength)->default_value, UV_FRAME_STRENGTH_AUTO);
  EXPECT_EQ(G_PARAM_SPEC_FLOAT(strength)->maximum, UV_FRAME_MAX_STRENGTH);
  GParamSpec *threads = g_object_class_find_property(klass, "threads");
  ASSERT_NE(threads, nullptr);
  EXPECT_EQ(G_PARAM_SPEC_INT(threads)->default_value, 0);
  EXPECT_EQ(G_PARAM_SPEC_INT(threads)->maximum, UV_FRAME_MAX_THREADS);
  GParamSpec *temporal = g_object_class_find_property(klass, "temporal");
  ASSERT_NE(temporal, nullptr);
  EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(temporal)->default_value, UV_FRAME_TEMPORAL_DEFAULT != 0);

  // Every property of its own says what it does and may change while playing.
  for (const char *name : {"filter", "thr12", "thr8", "thr4", "strength", "threads", "passthrough",
                           "noise-messages", "temporal"}) {
    GParamSpec *p = g_object_class_find_property(klass, name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_GT(std::string(g_param_spec_get_blurb(p)).size(), 20u) << name;
    EXPECT_TRUE(p->flags & GST_PARAM_MUTABLE_PLAYING) << name;
  }

  // The range is -1 (automatic) to 64, as the blurb says; GLib clamps a
  // value outside it. Between -1 and 0 is automatic; a level reads back as set.
  EXPECT_EQ(G_PARAM_SPEC_FLOAT(strength)->minimum, UV_FRAME_STRENGTH_AUTO);
  EXPECT_NE(std::string(g_param_spec_get_blurb(strength)).find("-1 (automatic) or 0 to 64"),
            std::string::npos);
  for (float outside : {-1.5f, 64.5f}) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_FLOAT);
    g_value_set_float(&v, outside);
    EXPECT_TRUE(g_param_value_validate(strength, &v)) << outside;
    g_value_unset(&v);
  }
  struct StrengthCase {
    float set, read_back;
  };
  for (StrengthCase c :
       {StrengthCase{-1.0f, UV_FRAME_STRENGTH_AUTO}, StrengthCase{-0.5f, UV_FRAME_STRENGTH_AUTO},
        StrengthCase{-1e-6f, UV_FRAME_STRENGTH_AUTO}, StrengthCase{0.0f, 0.0f},
        StrengthCase{7.5f, 7.5f}, StrengthCase{64.0f, 64.0f}}) {
    g_object_set(element.get(), "strength", c.set, nullptr);
    gfloat value = 100;
    g_object_get(element.get(), "strength", &value, nullptr);
    EXPECT_EQ(value, c.read_back) << c.set;
  }
}

// The element denoises the buffer it gets: a buffer of its own leaves it
// with its luma where it was (not copied) and the frame helper's chroma.
TEST(ElementInPlace, KeepsTheBuffersLumaWhereItIsAndWritesItsChroma) {
  constexpr int kFrames = 3;
  for (const char *format : {"NV12", "I420", "NV16", "Y444"}) {
    SCOPED_TRACE(format);
    Capture input, output;
    Pipeline pipeline(
        "videotestsrc num-buffers=" + std::to_string(kFrames) + " " + kPinwheel +
        " ! video/x-raw,format=" + format +
        ",width=45,height=27 ! uvdenoise name=d temporal=false strength=6 threads=2 ! fakesink "
        "sync=false");
    ASSERT_NE(pipeline.get(), nullptr);
    input.Attach(pipeline.Child("d").get(), "sink");
    output.Attach(pipeline.Child("d").get(), "src");
    const Outcome outcome = pipeline.Run();
    pipeline.Release();
    ASSERT_TRUE(outcome.eos) << outcome.error;
    const std::vector<Frame> in = input.Take(), out = output.Take();
    const std::vector<const void *> in_luma = input.TakeLumaAddresses();
    const std::vector<const void *> out_luma = output.TakeLumaAddresses();
    ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(out_luma, in_luma) << "the output luma is not the input buffer's";
    for (size_t i = 0; i < in.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(out[i].luma, in[i].luma);
      const std::vector<uint8_t> expected =
          HelperChroma(in[i], UV_FRAME_FILTER_DEFAULT, 0, 0, 0, 6.0f);
      EXPECT_EQ(out[i].chroma, expected);
      EXPECT_NE(expected, in[i].chroma);
    }
  }
}

// A buffer another branch holds too is left as it was for that branch,
// which tee feeds after the element has run (its branches have no queue).
TEST(ElementInPlace, LeavesABufferOthersHoldAsItWas) {
  constexpr int kFrames = 3;
  Capture input, output, other;
  Pipeline pipeline(
      "videotestsrc num-buffers=" + std::to_string(kFrames) + " " + kPinwheel +
      " ! video/x-raw,format=I420,width=45,height=27 ! tee name=t"
      " t. ! uvdenoise name=d temporal=false strength=6 threads=2 ! fakesink async=false"
      " t. ! fakesink name=other async=false");
  ASSERT_NE(pipeline.get(), nullptr);
  input.Attach(pipeline.Child("d").get(), "sink");
  output.Attach(pipeline.Child("d").get(), "src");
  other.Attach(pipeline.Child("other").get(), "sink");
  const Outcome outcome = pipeline.Run();
  pipeline.Release();
  ASSERT_TRUE(outcome.eos) << outcome.error;
  const std::vector<Frame> in = input.Take(), out = output.Take(), seen = other.Take();
  ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(out.size(), in.size());
  ASSERT_EQ(seen.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(seen[i], in[i]);
    EXPECT_EQ(out[i].luma, in[i].luma);
    EXPECT_EQ(out[i].chroma, HelperChroma(in[i], UV_FRAME_FILTER_DEFAULT, 0, 0, 0, 6.0f));
  }
}

// Threads of this process with this name. GStreamer names a streaming
// thread after its pad; the frame helper's workers, started from it, take
// its name too.
std::set<std::string> ThreadsNamed(const std::string &name) {
  std::set<std::string> tids;
  GDir *dir = g_dir_open("/proc/self/task", 0, nullptr);
  if (dir == nullptr) return tids;
  while (const char *tid = g_dir_read_name(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + tid + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) tids.insert(tid);
  }
  g_dir_close(dir);
  return tids;
}

void SetStateAndWait(GstElement *pipeline, GstState state) {
  ASSERT_NE(gst_element_set_state(pipeline, state), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE),
            GST_STATE_CHANGE_SUCCESS);
}

// One pool per element: made with the threads setting at the first frame,
// kept for the frames after it, remade when the setting changes, its
// threads gone once the element stops.
TEST(ElementPool, KeptAcrossFramesRemadeForNewThreadsEndedOnStop) {
  // Each pipeline's source has a name of its own: GStreamer may keep an idle
  // streaming thread, under its old name, for later use.
  const auto description = [](const std::string &source) {
    return "videotestsrc name=" + source +
           " num-buffers=6 pattern=smpte ! video/x-raw,format=NV12,width=48,height=32 ! "
           "uvdenoise name=d threads=5 ! fakesink sync=false";
  };
  {
    Pipeline pipeline(description("uvdsrc1"));
    ASSERT_NE(pipeline.get(), nullptr);
    SetStateAndWait(pipeline.get(), GST_STATE_PAUSED);  // the first frame is through
    const std::set<std::string> first = ThreadsNamed("uvdsrc1:src");
    ASSERT_EQ(first.size(), 5u) << "the streaming thread and 4 workers";
    SetStateAndWait(pipeline.get(), GST_STATE_PLAYING);
    ASSERT_TRUE(WaitForEnd(pipeline.get()).eos);
    EXPECT_EQ(ThreadsNamed("uvdsrc1:src"), first) << "the pool was remade";
    SetStateAndWait(pipeline.get(), GST_STATE_NULL);  // stopped, not yet finalized
    EXPECT_LE(ThreadsNamed("uvdsrc1:src").size(), 1u)
        << "workers left running after the element stopped";
  }
  Pipeline pipeline(description("uvdsrc2"));
  ASSERT_NE(pipeline.get(), nullptr);
  SetStateAndWait(pipeline.get(), GST_STATE_PAUSED);
  ASSERT_EQ(ThreadsNamed("uvdsrc2:src").size(), 5u);
  g_object_set(pipeline.Child("d").get(), "threads", 2, nullptr);
  SetStateAndWait(pipeline.get(), GST_STATE_PLAYING);
  ASSERT_TRUE(WaitForEnd(pipeline.get()).eos);
  EXPECT_EQ(ThreadsNamed("uvdsrc2:src").size(), 2u) << "the streaming thread and 1 worker";
}

// A few hundred small frames on several threads while another thread
// changes the thread count (the pool is remade between frames), the
// strength and passthrough. Each output frame must be the input frame or
// the frame helper's bytes at one of the two strengths: a frame mixing two
// settings, or one torn by a pool swapped under it, matches none.
TEST(ElementWhilePlaying, PropertyChangesTakeEffectBetweenFrames) {
  constexpr int kFrames = 300;
  constexpr float kStrengths[] = {2.0f, 9.0f};
  Capture input, output;
  Pipeline pipeline(
      "videotestsrc num-buffers=" + std::to_string(kFrames) +
      " pattern=ball foreground-color=0xffe02010 background-color=0xff1040c0"
      " ! video/x-raw,format=NV12,width=63,height=35,framerate=30/1"
      " ! uvdenoise name=d temporal=false threads=4 strength=2 ! fakesink sync=false");
  ASSERT_NE(pipeline.get(), nullptr);
  const ElementRef element = pipeline.Child("d");
  input.Attach(element.get(), "sink");
  output.Attach(element.get(), "src");
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  GstBus *bus = gst_element_get_bus(pipeline.get());
  Outcome outcome;
  for (int step = 0; !outcome.eos && outcome.error.empty() && step < 1000000; ++step) {
    g_object_set(element.get(), "threads", 1 + step % 4, "strength", kStrengths[step % 2], nullptr);
    g_object_set(element.get(), "passthrough", step % 7 == 3, nullptr);
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg != nullptr) {
      outcome.eos = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
      if (!outcome.eos) outcome.error = "error message";
      gst_message_unref(msg);
    }
  }
  gst_object_unref(bus);
  pipeline.Release();
  ASSERT_TRUE(outcome.eos) << outcome.error;

  const std::vector<Frame> in = input.Take(), out = output.Take();
  ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(out.size(), in.size());
  const int by_default = UV_FRAME_FILTER_DEFAULT;  // the element's filter when none is set
  int passed_through = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(out[i].luma, in[i].luma);
    if (out[i].chroma == in[i].chroma) {
      ++passed_through;
      continue;
    }
    bool matched = false;
    for (float s : kStrengths) {
      matched = matched || out[i].chroma == HelperChroma(in[i], by_default, 0, 0, 0, s);
    }
    EXPECT_TRUE(matched);
  }
  EXPECT_LT(passed_through, kFrames) << "no frame was denoised";
}

// A still clip of NV12 frames: the same luma and chroma detail in every
// frame under chroma noise of its own (about 5 levels), so that the
// frame helper's stream averages it down over the frames.
std::vector<Frame> StillClip(uint32_t width, uint32_t height, int count) {
  uint64_t state = 7;
  const auto next = [&state] {  // a small LCG: the same noise on every run
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>(state >> 56);
  };
  constexpr int kNoiseSpan = 17;  // noise from -8 to 8 levels
  const size_t row = uv_frame_chroma_row_bytes(width), rows = uv_frame_chroma_rows(height);
  std::vector<Frame> clip(count);
  for (Frame &f : clip) {
    f.width = width;
    f.height = height;
    f.format = UV_FRAME_FORMAT_NV12;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) f.luma.push_back(static_cast<uint8_t>(40 + x + 2 * y));
    }
    for (size_t y = 0; y < rows; ++y) {
      for (size_t x = 0; x < row; ++x) {
        const int clean = x % 2 ? 150 - static_cast<int>(y) : 90 + static_cast<int>(x / 2) % 24;
        f.chroma.push_back(static_cast<uint8_t>(clean + next() % kNoiseSpan - kNoiseSpan / 2));
      }
    }
  }
  return clip;
}

// How the element is to take each frame of a clip: as the next frame of its
// stream, as the first of a stream started afresh, or alone (without the
// stream, or passed through).
enum class Step { kNext, kFirst, kAlone, kPassed };

// The chroma the element gives a clip of packed NV12 frames taken step by
// step, from the frame helper itself: its stream (on no pool: the bytes do
// not depend on the threads) at the strength the element's default, made
// anew where the size changes.
std::vector<std::vector<uint8_t>> ExpectedChroma(const std::vector<Frame> &clip,
                                                 const std::vector<Step> &steps) {
  std::vector<std::vector<uint8_t>> chroma;
  uv_frame_stream *stream = nullptr;
  uint32_t width = 0, height = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    const Frame &in = clip[i];
    if (steps[i] == Step::kPassed) {
      chroma.push_back(in.chroma);
      continue;
    }
    if (steps[i] == Step::kAlone) {
      chroma.push_back(HelperChroma(in, UV_FRAME_FILTER_DEFAULT, 0, 0, 0, UV_FRAME_STRENGTH_AUTO));
      continue;
    }
    if (stream == nullptr || in.width != width || in.height != height) {
      uv_frame_stream_destroy(stream);
      EXPECT_EQ(uv_frame_stream_create(nullptr, in.format, in.width, in.height, &stream),
                UV_FRAME_OK);
      width = in.width;
      height = in.height;
    }
    if (steps[i] == Step::kFirst) uv_frame_stream_reset(stream);
    std::vector<uint8_t> out(in.chroma.size());
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.src = in.chroma.data();
    job.src_stride = static_cast<ptrdiff_t>(uv_frame_chroma_row_bytes(in.width));
    job.dst = out.data();
    job.dst_stride = job.src_stride;
    job.luma = in.luma.data();
    job.luma_stride = in.width;
    job.width = in.width;
    job.height = in.height;
    EXPECT_EQ(uv_frame_stream_denoise(stream, &job), UV_FRAME_OK) << "frame " << i;
    chroma.push_back(std::move(out));
  }
  uv_frame_stream_destroy(stream);
  return chroma;
}

// A packed NV12 frame as a buffer of GStreamer's default layout for its
// size (rows a multiple of 4 bytes: the clips' widths are).
GstBuffer *BufferOf(const Frame &f, bool discont) {
  std::vector<uint8_t> bytes = f.luma;
  bytes.insert(bytes.end(), f.chroma.begin(), f.chroma.end());
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
  gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
  if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  return buffer;
}

// The chroma of a buffer of packed NV12 frames of the given size.
std::vector<uint8_t> ChromaOfBuffer(GstBuffer *buffer, uint32_t width, uint32_t height) {
  GstMapInfo map;
  EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = uv_frame_chroma_row_bytes(width) * uv_frame_chroma_rows(height);
  std::vector<uint8_t> bytes;
  if (map.size == luma + chroma) bytes.assign(map.data + luma, map.data + map.size);
  EXPECT_EQ(map.size, luma + chroma);
  gst_buffer_unmap(buffer, &map);
  return bytes;
}

// Feeds a clip into appsrc from its streaming thread (need-data), as
// Feeder does, with one buffer flagged DISCONT, then ends the stream.
class ClipFeeder {
 public:
  ClipFeeder(const std::vector<Frame> &clip, size_t discont) : clip_(clip), discont_(discont) {
    uvd_gst::handed_over(this);
  }
  ~ClipFeeder() { uvd_gst::taken_over(this); }
  static void NeedData(GstElement *src, guint, gpointer self) {
    uvd_gst::taken_over(self);
    static_cast<ClipFeeder *>(self)->Push(src);
    uvd_gst::handed_over(self);
  }

 private:
  void Push(GstElement *src) {
    GstFlowReturn flow;
    if (next_ == clip_.size()) {
      g_signal_emit_by_name(src, "end-of-stream", &flow);
      return;
    }
    GstBuffer *buffer = BufferOf(clip_[next_], next_ == discont_);
    GST_BUFFER_PTS(buffer) = next_ * GST_SECOND / 30;
    ++next_;
    g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
  }
  const std::vector<Frame> &clip_;
  const size_t discont_;
  size_t next_ = 0;
};

// The chroma of each sample an appsink (emit-signals=true) gets, copied on
// the streaming thread under a std::mutex, as Capture does.
class SinkChroma {
 public:
  SinkChroma(uint32_t width, uint32_t height) : width_(width), height_(height) {
    uvd_gst::handed_over(this);
  }
  static GstFlowReturn NewSample(GstElement *sink, gpointer self) {
    uvd_gst::taken_over(self);
    auto *chroma = static_cast<SinkChroma *>(self);
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (sample == nullptr) return GST_FLOW_ERROR;
    std::vector<uint8_t> bytes =
        ChromaOfBuffer(gst_sample_get_buffer(sample), chroma->width_, chroma->height_);
    gst_sample_unref(sample);
    std::lock_guard<std::mutex> lock(chroma->mutex_);
    chroma->frames_.push_back(std::move(bytes));
    return GST_FLOW_OK;
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(frames_);
  }

 private:
  const uint32_t width_, height_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> frames_;
};

// appsrc -> uvdenoise -> appsink with temporal=true on a still clip: every
// output frame holds the bytes of the frame helper's stream on the same
// frames, which starts afresh at the buffer flagged DISCONT. The clip shows
// the restart: that frame's bytes differ from those of the stream going on.
TEST(ElementTemporal, GivesTheStreamsBytesAndStartsAfreshAtADiscontBuffer) {
  constexpr uint32_t kWidth = 96, kHeight = 64;
  constexpr int kFrames = 8;
  constexpr size_t kDiscont = 5;
  const std::vector<Frame> clip = StillClip(kWidth, kHeight, kFrames);
  std::vector<Step> steps(kFrames, Step::kNext);
  steps[kDiscont] = Step::kFirst;
  const std::vector<std::vector<uint8_t>> expected = ExpectedChroma(clip, steps);
  const std::vector<std::vector<uint8_t>> going_on =
      ExpectedChroma(clip, std::vector<Step>(kFrames, Step::kNext));
  ASSERT_NE(expected[kDiscont], going_on[kDiscont]) << "the clip cannot show a restart";

  ClipFeeder feeder(clip, kDiscont);
  SinkChroma output(kWidth, kHeight);
  Pipeline pipeline(
      "appsrc name=src format=time caps=video/x-raw,format=NV12,width=" + std::to_string(kWidth) +
      ",height=" + std::to_string(kHeight) +
      ",framerate=30/1 ! uvdenoise temporal=true threads=3 ! appsink name=out emit-signals=true "
      "sync=false");
  ASSERT_NE(pipeline.get(), nullptr);
  g_signal_connect(pipeline.Child("src").get(), "need-data", G_CALLBACK(ClipFeeder::NeedData),
                   &feeder);
  g_signal_connect(pipeline.Child("out").get(), "new-sample", G_CALLBACK(SinkChroma::NewSample),
                   &output);
  const Outcome outcome = pipeline.Run();
  pipeline.Release();
  ASSERT_TRUE(outcome.eos) << outcome.error;
  const std::vector<std::vector<uint8_t>> out = output.Take();
  ASSERT_EQ(out.size(), clip.size());
  for (size_t i = 0; i < clip.size(); ++i) {
    EXPECT_EQ(out[i], expected[i]) << "frame " << i;
  }
}

// What comes before one frame of a still clip in a harness that feeds the
// element from the test's thread, and how the element then takes the frame
// before and that one.
struct RestartCase {
  const char *name;
  // Called before the frame `at - 1` and before the frame `at`.
  void (*before_previous)(GstHarness *);
  void (*before)(GstHarness *);
  Step previous, at;
};

void Nothing(GstHarness *) {}
void NewSegment(GstHarness *h) {
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));
}
// A flushing seek's events: the flush, then (the pads having dropped the
// segment) a new segment.
void FlushingSeek(GstHarness *h) {
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
  NewSegment(h);
}
void TemporalOff(GstHarness *h) { g_object_set(h->element, "temporal", FALSE, nullptr); }
void TemporalOn(GstHarness *h) { g_object_set(h->element, "temporal", TRUE, nullptr); }
void PassthroughOn(GstHarness *h) { g_object_set(h->element, "passthrough", TRUE, nullptr); }
void PassthroughOff(GstHarness *h) { g_object_set(h->element, "passthrough", FALSE, nullptr); }

// The stream starts afresh after a flushing seek, a new segment and a frame
// it did not see (filtered alone or passed through), and is made anew for
// new caps.
TEST(ElementTemporal, StartsAfreshAfterASeekASegmentAGapAndNewCaps) {
  constexpr uint32_t kWidth = 64, kHeight = 48, kOtherWidth = 80, kOtherHeight = 32;
  constexpr int kFrames = 6;
  constexpr size_t kAt = 3;
  const auto caps = [](uint32_t w, uint32_t h) {
    return "video/x-raw,format=NV12,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
           ",framerate=30/1";
  };
  const RestartCase cases[] = {
      {"a flushing seek", Nothing, FlushingSeek, Step::kNext, Step::kFirst},
      {"a new segment", Nothing, NewSegment, Step::kNext, Step::kFirst},
      {"temporal off for a frame", TemporalOff, TemporalOn, Step::kAlone, Step::kFirst},
      {"passthrough for a frame", PassthroughOn, PassthroughOff, Step::kPassed, Step::kFirst},
      {"new caps", Nothing, nullptr, Step::kNext, Step::kFirst},
  };
  for (const RestartCase &c : cases) {
    SCOPED_TRACE(c.name);
    const bool new_caps = c.before == nullptr;
    std::vector<Frame> clip = StillClip(kWidth, kHeight, kFrames);
    if (new_caps) {
      const std::vector<Frame> other = StillClip(kOtherWidth, kOtherHeight, kFrames);
      std::copy(other.begin() + kAt, other.end(), clip.begin() + kAt);
    }
    std::vector<Step> steps(kFrames, Step::kNext);
    steps[kAt - 1] = c.previous;
    steps[kAt] = c.at;
    const std::vector<std::vector<uint8_t>> expected = ExpectedChroma(clip, steps);
    if (!new_caps) {
      std::vector<Step> going_on = steps;
      going_on[kAt] = Step::kNext;
      ASSERT_NE(expected[kAt], ExpectedChroma(clip, going_on)[kAt]) << "no restart to show";
    }

    GstHarness *h = gst_harness_new("uvdenoise");
    g_object_set(h->element, "temporal", TRUE, "threads", 2, nullptr);
    gst_harness_set_src_caps_str(h, caps(kWidth, kHeight).c_str());
    for (size_t i = 0; i < clip.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      if (i + 1 == kAt) c.before_previous(h);
      if (i == kAt && new_caps)
        gst_harness_set_src_caps_str(h, caps(clip[i].width, clip[i].height).c_str());
      if (i == kAt && !new_caps) c.before(h);
      ASSERT_EQ(gst_harness_push(h, BufferOf(clip[i], false)), GST_FLOW_OK);
      GstBuffer *out = gst_harness_pull(h);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(ChromaOfBuffer(out, clip[i].width, clip[i].height), expected[i]);
      gst_buffer_unref(out);
    }
    gst_harness_teardown(h);
  }
}

// The stream holds no frame back: the element answers the LATENCY query
// with upstream's latency as it is.
TEST(ElementTemporal, AddsNoLatency) {
  constexpr GstClockTime kUpstream = 40 * GST_MSECOND;
  GstHarness *h = gst_harness_new("uvdenoise");
  g_object_set(h->element, "temporal", TRUE, nullptr);
  gst_harness_set_src_caps_str(h, "video/x-raw,format=NV12,width=64,height=48,framerate=25/1");
  gst_harness_set_upstream_latency(h, kUpstream);
  EXPECT_EQ(gst_harness_query_latency(h), kUpstream);
  gst_harness_teardown(h);
}

// Starts GStreamer with the plugin from the build tree (GST_PLUGIN_PATH)
// and, for the rest, only the plugins the pipelines use, linked into one
// folder of the build (GST_PLUGIN_SYSTEM_PATH), with a registry of its own.
// The environment wins where it sets these. Not run when tests are listed.
class GStreamer : public ::testing::Environment {
 public:
  void SetUp() override {
    g_setenv("GST_PLUGIN_PATH", UVD_GST_PLUGIN_PATH, FALSE);
    g_setenv("GST_PLUGIN_SYSTEM_PATH", UVD_GST_SYSTEM_PLUGIN_PATH, FALSE);
    g_setenv("GST_REGISTRY", UVD_GST_REGISTRY, FALSE);
    // Plugins are loaded in this process, not in GStreamer's scanner, which
    // could not load a plugin built with a sanitizer.
    gst_registry_fork_set_enabled(FALSE);
    gst_init(nullptr, nullptr);
    for (const char *name : {"uvdenoise", "videotestsrc", "videoconvert", "appsrc", "filesink"}) {
      GstElementFactory *factory = gst_element_factory_find(name);
      ASSERT_NE(factory, nullptr) << name << " not found through GST_PLUGIN_PATH="
                                  << g_getenv("GST_PLUGIN_PATH") << " GST_PLUGIN_SYSTEM_PATH="
                                  << g_getenv("GST_PLUGIN_SYSTEM_PATH");
      gst_object_unref(factory);
    }
  }
  void TearDown() override { gst_deinit(); }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GStreamer);
  return RUN_ALL_TESTS();
}
