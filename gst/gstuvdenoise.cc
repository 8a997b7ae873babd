// SPDX-License-Identifier: BSD-3-Clause
// The uvdenoise GStreamer element: a video filter on the frame helper's
// formats (4:2:0, 4:2:2 and 4:4:4, semi-planar or planar, of 8 bits, and
// the 10- to 16-bit ones GStreamer names) that
// denoises the chroma planes with the frame helper in the buffer itself,
// so the luma plane passes through without a copy. With `temporal` the
// frames go through one stream of the frame helper, made for the negotiated
// caps, that averages each frame with the ones before it; the stream
// starts afresh at a flush, a new segment, a discontinuity and new caps. It
// keeps no frame back, so the element adds no latency (the LATENCY query
// passes through as the base class answers it).
//
// Locking: the settings and the pool are guarded by C++ mutexes rather than
// GST_OBJECT_LOCK. GLib's mutex is a futex that ThreadSanitizer cannot see,
// so the element's own locks are the ones the TSan tests can check.
// settings_mutex is held only to read or write the settings; pool_mutex is
// held for a whole frame, so a property change never destroys a pool that
// is running: the streaming thread recreates it before the next frame. The
// stream, which runs on the pool, is guarded by pool_mutex too.

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "glib_handover.h"
#include "uv_denoise_frame.h"

GST_DEBUG_CATEGORY_STATIC(uv_denoise_debug);
#define GST_CAT_DEFAULT uv_denoise_debug

namespace {

enum Property {
  PROP_0,
  PROP_FILTER,
  PROP_THR12,
  PROP_THR8,
  PROP_THR4,
  PROP_STRENGTH,
  PROP_THREADS,
  PROP_PASSTHROUGH,
  PROP_NOISE_MESSAGES,
  PROP_TEMPORAL,
};

// The multi-scale thresholds are 16-bit multipliers (uv_denoise.h).
constexpr guint kMaxThreshold = 65535;

struct Settings {
  int filter;
  guint thr12, thr8, thr4;
  float strength;  // UV_FRAME_STRENGTH_AUTO or 0 to UV_FRAME_MAX_STRENGTH
  int threads;     // 0: one per usable CPU
  bool passthrough;
  bool noise_messages;  // post each frame's noise model on the bus
  // Frames through the element's stream; the front ends' common default.
  bool temporal = UV_FRAME_TEMPORAL_DEFAULT != 0;
};

Settings DefaultSettings() {
  uv_frame_job job;
  uv_frame_job_init(&job);
  return Settings{
      static_cast<int>(job.filter), job.thr12, job.thr8, job.thr4, job.strength, 0, false, false};
}

struct ElementState {
  std::mutex settings_mutex;
  Settings settings = DefaultSettings();

  std::mutex pool_mutex;
  uv_frame_pool *pool = nullptr;
  int pool_threads = 0;  // the threads setting the pool was created with
  // The frame's chroma input, copied aside so that the helper writes its
  // output into the buffer's own planes (it takes no overlapping planes).
  // Guarded by pool_mutex, kept across frames, freed when the element stops.
  std::vector<uint8_t> chroma_input;
  // The stream of the negotiated caps, made at its first frame; null before
  // and after new caps. It runs on `pool`, so it goes before the pool does.
  uv_frame_stream *stream = nullptr;
  // Whether the frame before went through the stream, so that the next one
  // continues it; anything between (a flush, a new segment, a frame passed
  // through or filtered alone) makes the next frame a first one.
  bool stream_continues = false;

  Settings Snapshot() {
    std::lock_guard<std::mutex> lock(settings_mutex);
    return settings;
  }

  // Called with pool_mutex held. Keeps the pool while the threads setting is
  // the one it was made with; *made tells whether it made a new one.
  int EnsurePool(int threads, bool *made) {
    *made = false;
    if (pool != nullptr && pool_threads == threads) return UV_FRAME_OK;
    *made = true;
    DestroyStream();
    uv_frame_pool_destroy(pool);
    pool = nullptr;
    const int rc = uv_frame_pool_create(threads, &pool);
    if (rc == UV_FRAME_OK) pool_threads = threads;
    return rc;
  }

  // Called with pool_mutex held. The frame goes through the stream (made
  // for it when there is none; started afresh at a discontinuity or after
  // a gap) with `temporal`, unless the stream does not take its filter or
  // format: then, as without `temporal`, it is filtered alone.
  int Denoise(const uv_frame_job &job, bool temporal, bool discontinuity) {
    if (temporal) {
      int rc = stream != nullptr ? UV_FRAME_OK
                                 : uv_frame_stream_create(pool, static_cast<int>(job.format),
                                                          job.width, job.height, &stream);
      if (rc == UV_FRAME_OK) {
        if (discontinuity || !stream_continues) uv_frame_stream_reset(stream);
        rc = uv_frame_stream_denoise(stream, &job);
      }
      stream_continues = rc == UV_FRAME_OK;
      if (rc != UV_FRAME_ERR_FILTER && rc != UV_FRAME_ERR_FORMAT) return rc;
    }
    stream_continues = false;
    return uv_frame_denoise(pool, &job);
  }

  // Called with pool_mutex held.
  void DestroyStream() {
    uv_frame_stream_destroy(stream);
    stream = nullptr;
    stream_continues = false;
  }

  // Makes the next frame a first frame of the stream.
  void BreakStream() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    stream_continues = false;
  }

  // New caps: the stream is made again for them at the next frame.
  void ForgetStream() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    DestroyStream();
  }

  void DestroyPool() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    DestroyStream();
    uv_frame_pool_destroy(pool);
    pool = nullptr;
    std::vector<uint8_t>().swap(chroma_input);
  }
};

}  // namespace

G_DECLARE_FINAL_TYPE(GstUvDenoise, gst_uv_denoise, GST, UV_DENOISE, GstVideoFilter)
#define GST_TYPE_UV_DENOISE (gst_uv_denoise_get_type())

struct _GstUvDenoise {
  GstVideoFilter parent;
  // Constructed in place in instance_init, destroyed in finalize.
  alignas(ElementState) unsigned char state_storage[sizeof(ElementState)];
};

G_DEFINE_TYPE(GstUvDenoise, gst_uv_denoise, GST_TYPE_VIDEO_FILTER)

namespace {

// Every entry point reaches the state through here, on whichever thread
// GStreamer calls it.
ElementState &State(GstUvDenoise *self) {
  uvd_gst::taken_over(self->state_storage);
  return *std::launder(reinterpret_cast<ElementState *>(self->state_storage));
}

// The formats of the frame helper that GStreamer names (it has no NV42),
// in the order the element prefers them where upstream may choose. Y42B
// and Y444 are GStreamer's names for planar 4:2:2 and 4:4:4; I420_10LE,
// I422_10LE and Y444_10LE are the helper's I010, I210 and I410 (10 bits in
// the low end of little-endian words), Y444_16LE its I416, and P010_10LE,
// P012_LE and P016_LE its P010, P012 and P016 (the bits in the high end).
struct TakenFormat {
  GstVideoFormat video;
  int frame;  // uv_frame_format
};
constexpr TakenFormat kTakenFormats[] = {
    {GST_VIDEO_FORMAT_NV12, UV_FRAME_FORMAT_NV12},
    {GST_VIDEO_FORMAT_NV21, UV_FRAME_FORMAT_NV21},
    {GST_VIDEO_FORMAT_I420, UV_FRAME_FORMAT_I420},
    {GST_VIDEO_FORMAT_YV12, UV_FRAME_FORMAT_YV12},
    {GST_VIDEO_FORMAT_NV16, UV_FRAME_FORMAT_NV16},
    {GST_VIDEO_FORMAT_NV61, UV_FRAME_FORMAT_NV61},
    {GST_VIDEO_FORMAT_Y42B, UV_FRAME_FORMAT_I422},
    {GST_VIDEO_FORMAT_NV24, UV_FRAME_FORMAT_NV24},
    {GST_VIDEO_FORMAT_Y444, UV_FRAME_FORMAT_I444},
    {GST_VIDEO_FORMAT_P010_10LE, UV_FRAME_FORMAT_P010},
    {GST_VIDEO_FORMAT_P012_LE, UV_FRAME_FORMAT_P012},
    {GST_VIDEO_FORMAT_P016_LE, UV_FRAME_FORMAT_P016},
    {GST_VIDEO_FORMAT_I420_10LE, UV_FRAME_FORMAT_I010},
    {GST_VIDEO_FORMAT_I422_10LE, UV_FRAME_FORMAT_I210},
    {GST_VIDEO_FORMAT_Y444_10LE, UV_FRAME_FORMAT_I410},
    {GST_VIDEO_FORMAT_Y444_16LE, UV_FRAME_FORMAT_I416},
};
constexpr int kNoFrameFormat = -1;

int FrameFormatOf(GstVideoFormat video) {
  for (const TakenFormat &f : kTakenFormats) {
    if (f.video == video) return f.frame;
  }
  return kNoFrameFormat;
}

// The formats above, at any size the frame helper takes, progressive only:
// the filters treat a chroma plane as one picture, which would mix the two
// fields of an interlaced frame. Every format passes through as it comes
// (the caps are the same on both pads), so no conversion is needed.
#define UVD_GST_CAPS                                                                  \
  "video/x-raw, format = (string) { NV12, NV21, I420, YV12, NV16, NV61, Y42B, NV24, " \
  "Y444, P010_10LE, P012_LE, P016_LE, I420_10LE, I422_10LE, Y444_10LE, Y444_16LE }, " \
  "width = (int) [ 1, 32768 ], height = (int) [ 1, 32768 ], "                         \
  "framerate = (fraction) [ 0, max ], interlace-mode = (string) progressive"
static_assert(UV_FRAME_MAX_DIMENSION == 32768u, "the caps' size range is the frame helper's");

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(UVD_GST_CAPS));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(UVD_GST_CAPS));

// The formats the element takes, for messages: "NV12, NV21, ..., Y444".
std::string TakenFormatNames() {
  std::string names;
  for (const TakenFormat &f : kTakenFormats) {
    if (!names.empty()) names += ", ";
    names += gst_video_format_to_string(f.video);
  }
  return names;
}

// Caps a source sets without asking first reach the sink pad as a caps
// event, which GStreamer refuses before the element sees it, ending the
// stream with a bare not-negotiated error. This probe, which runs before
// that check, posts an error that says what the element takes instead.
GstPadProbeReturn ExplainRefusedCaps(GstPad *pad, GstPadProbeInfo *info, gpointer element) {
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps *caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstCaps *taken = gst_pad_get_pad_template_caps(pad);
  const bool refused = !gst_caps_can_intersect(caps, taken);
  gst_caps_unref(taken);
  if (refused) {
    gchar *given = gst_caps_to_string(caps);
    GST_ELEMENT_ERROR_WITH_DETAILS(
        element, CORE, NEGOTIATION,
        ("uvdenoise takes progressive YUV video in system memory as %s, 1 to %u pixels "
         "a side; put videoconvert in front of it for other formats",
         TakenFormatNames().c_str(), UV_FRAME_MAX_DIMENSION),
        ("refused caps %s", given),
        ("flow-return", G_TYPE_INT, static_cast<gint>(GST_FLOW_NOT_NEGOTIATED), nullptr));
    g_free(given);
  }
  return GST_PAD_PROBE_OK;
}

// The filter enumeration, built once from the frame helper's own list so the
// element offers exactly the filters of the library it runs with. The values
// stay registered for the life of the process, as GLib requires.
GType FilterEnumType() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    const int count = uv_frame_filter_count();
    GEnumValue *values = g_new0(GEnumValue, count + 1);
    for (int i = 0; i < count; ++i) {
      values[i].value = i;
      values[i].value_name = uv_frame_filter_summary(i);
      values[i].value_nick = uv_frame_filter_name(i);
    }
    g_once_init_leave(&type, g_enum_register_static("GstUvDenoiseFilter", values));
  }
  return type;
}

// The property's range is -1 (automatic) to 64. GLib lets any float of the
// range through, so a value between -1 and 0, which is no noise level, is
// taken as automatic too and reads back as -1.
float StrengthFromProperty(float value) { return value < 0.0f ? UV_FRAME_STRENGTH_AUTO : value; }

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstUvDenoise *self = GST_UV_DENOISE(object);
  ElementState &state = State(self);
  std::lock_guard<std::mutex> lock(state.settings_mutex);
  Settings &s = state.settings;
  switch (id) {
    case PROP_FILTER:
      s.filter = g_value_get_enum(value);
      break;
    case PROP_THR12:
      s.thr12 = g_value_get_uint(value);
      break;
    case PROP_THR8:
      s.thr8 = g_value_get_uint(value);
      break;
    case PROP_THR4:
      s.thr4 = g_value_get_uint(value);
      break;
    case PROP_STRENGTH:
      s.strength = StrengthFromProperty(g_value_get_float(value));
      break;
    case PROP_THREADS:
      s.threads = g_value_get_int(value);
      break;
    case PROP_PASSTHROUGH:
      // Applied by the streaming thread (ApplyPassthrough).
      s.passthrough = g_value_get_boolean(value);
      break;
    case PROP_NOISE_MESSAGES:
      s.noise_messages = g_value_get_boolean(value);
      break;
    case PROP_TEMPORAL:
      s.temporal = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  const Settings s = State(GST_UV_DENOISE(object)).Snapshot();
  switch (id) {
    case PROP_FILTER:
      g_value_set_enum(value, s.filter);
      break;
    case PROP_THR12:
      g_value_set_uint(value, s.thr12);
      break;
    case PROP_THR8:
      g_value_set_uint(value, s.thr8);
      break;
    case PROP_THR4:
      g_value_set_uint(value, s.thr4);
      break;
    case PROP_STRENGTH:
      g_value_set_float(value, s.strength);
      break;
    case PROP_THREADS:
      g_value_set_int(value, s.threads);
      break;
    case PROP_PASSTHROUGH:
      g_value_set_boolean(value, s.passthrough);
      break;
    case PROP_NOISE_MESSAGES:
      g_value_set_boolean(value, s.noise_messages);
      break;
    case PROP_TEMPORAL:
      g_value_set_boolean(value, s.temporal);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The base class reads its passthrough flag more than once per buffer, so
// the flag changes only on the streaming thread, before a buffer (and at
// start): a change from another thread mid-buffer could leave an output
// buffer that was allocated but never written.
void ApplyPassthrough(GstBaseTransform *transform) {
  const bool passthrough = State(GST_UV_DENOISE(transform)).Snapshot().passthrough;
  if (passthrough != (gst_base_transform_is_passthrough(transform) != FALSE)) {
    gst_base_transform_set_passthrough(transform, passthrough);
  }
}

gboolean Start(GstBaseTransform *transform) {
  ApplyPassthrough(transform);
  return TRUE;
}

// A frame passed through is a gap in what the stream saw.
void BeforeTransform(GstBaseTransform *transform, GstBuffer *) {
  ApplyPassthrough(transform);
  if (gst_base_transform_is_passthrough(transform)) {
    State(GST_UV_DENOISE(transform)).BreakStream();
  }
}

// A flush or a new segment (a seek, a new stream) ends what the stream
// followed; both come in order with the buffers, on the streaming thread.
gboolean SinkEvent(GstBaseTransform *transform, GstEvent *event) {
  const GstEventType type = GST_EVENT_TYPE(event);
  if (type == GST_EVENT_FLUSH_STOP || type == GST_EVENT_SEGMENT) {
    State(GST_UV_DENOISE(transform)).BreakStream();
  }
  return GST_BASE_TRANSFORM_CLASS(gst_uv_denoise_parent_class)->sink_event(transform, event);
}

// New caps: a stream of their format and size is made at the next frame.
gboolean SetInfo(GstVideoFilter *filter, GstCaps *, GstVideoInfo *, GstCaps *, GstVideoInfo *) {
  State(GST_UV_DENOISE(filter)).ForgetStream();
  return TRUE;
}

gboolean Stop(GstBaseTransform *transform) {
  State(GST_UV_DENOISE(transform)).DestroyPool();
  return TRUE;
}

void Finalize(GObject *object) {
  GstUvDenoise *self = GST_UV_DENOISE(object);
  State(self).DestroyPool();
  State(self).~ElementState();
  G_OBJECT_CLASS(gst_uv_denoise_parent_class)->finalize(object);
}

// A frame's chroma planes as GStreamer mapped them: the one interleaved
// plane of a semi-planar format, or the U and V planes of a planar one
// (found by component, so YV12's V-first order needs nothing of its own).
struct ChromaPlanes {
  uint8_t *u = nullptr;  // or the interleaved plane
  ptrdiff_t u_stride = 0;
  uint8_t *v = nullptr;  // planar formats only
  ptrdiff_t v_stride = 0;
};

ChromaPlanes ChromaPlanesOf(GstVideoFrame *frame, int format) {
  ChromaPlanes planes;
  if (uv_frame_format_is_planar(format)) {
    planes.u = static_cast<uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frame, GST_VIDEO_COMP_U));
    planes.u_stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, GST_VIDEO_COMP_U);
    planes.v = static_cast<uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(frame, GST_VIDEO_COMP_V));
    planes.v_stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, GST_VIDEO_COMP_V);
  } else {
    planes.u = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 1));
    planes.u_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1);
  }
  return planes;
}

// The job for one frame of a format the element takes: chroma from `in` to
// `out`, the luma (which the guided filters read) from `luma`.
uv_frame_job FrameJob(const Settings &s, int format, GstVideoFrame *luma, const ChromaPlanes &in,
                      const ChromaPlanes &out) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = static_cast<uint32_t>(format);
  job.src = in.u;
  job.src_stride = in.u_stride;
  job.src_v = in.v;
  job.src_v_stride = in.v_stride;
  job.dst = out.u;
  job.dst_stride = out.u_stride;
  job.dst_v = out.v;
  job.dst_v_stride = out.v_stride;
  job.luma = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(luma, 0));
  job.luma_stride = GST_VIDEO_FRAME_PLANE_STRIDE(luma, 0);
  job.width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(luma));
  job.height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(luma));
  job.filter = static_cast<uint32_t>(s.filter);
  job.thr12 = s.thr12;
  job.thr8 = s.thr8;
  job.thr4 = s.thr4;
  // The property is in levels of 8-bit video; deeper frames take it at
  // their own depth, so one strength suits a stream at any depth.
  job.strength =
      s.strength < 0 ? s.strength : std::ldexp(s.strength, uv_frame_format_bits(format) - 8);
  return job;
}

// Copies rows of `row` bytes from a plane to packed rows at `to`.
void CopyRows(const uint8_t *from, ptrdiff_t stride, size_t row, size_t rows, uint8_t *to) {
  for (size_t r = 0; r < rows; ++r) {
    std::copy_n(from + static_cast<ptrdiff_t>(r) * stride, row, to + r * row);
  }
}

// Copies the frame's chroma into `copy` (resized to fit, which may throw
// std::bad_alloc) and gives its planes there, rows packed.
ChromaPlanes CopyChroma(const ChromaPlanes &planes, int format, uint32_t width, uint32_t height,
                        std::vector<uint8_t> *copy) {
  const bool planar = uv_frame_format_is_planar(format);
  const size_t row = uv_frame_format_chroma_width(format, width) * (planar ? 1 : 2) *
                     static_cast<size_t>(uv_frame_format_sample_bytes(format));
  const size_t rows = uv_frame_format_chroma_height(format, height);
  copy->resize(row * rows * (planar ? 2 : 1));
  ChromaPlanes packed;
  packed.u = copy->data();
  packed.u_stride = static_cast<ptrdiff_t>(row);
  CopyRows(planes.u, planes.u_stride, row, rows, packed.u);
  if (planar) {
    packed.v = packed.u + row * rows;
    packed.v_stride = packed.u_stride;
    CopyRows(planes.v, planes.v_stride, row, rows, packed.v);
  }
  return packed;
}

// Appends `count` values of `type` set by `set(value, i)` to a new array
// field of `s`.
template <typename Set>
void SetArrayField(GstStructure *s, const char *name, GType type, int count, Set set) {
  GValue array = G_VALUE_INIT;
  g_value_init(&array, GST_TYPE_ARRAY);
  for (int i = 0; i < count; ++i) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, type);
    set(&v, i);
    gst_value_array_append_and_take_value(&array, &v);
  }
  gst_structure_take_value(s, name, &array);
}

// The "uvdenoise-noise" element message of a frame's noise model.
GstMessage *NoiseMessage(GstUvDenoise *self, const uv_frame_noise_model &m, GstClockTime pts) {
  GstStructure *s = gst_structure_new(
      "uvdenoise-noise", "timestamp", G_TYPE_UINT64, static_cast<guint64>(pts), "overall",
      G_TYPE_FLOAT, m.overall, "coarse-ratio", G_TYPE_FLOAT, m.coarse_ratio, "correlated",
      G_TYPE_BOOLEAN, m.correlated != 0, "luma-per-band", G_TYPE_UINT, m.luma_per_band, nullptr);
  const int bands = static_cast<int>(std::min<uint32_t>(m.bands, UV_FRAME_NOISE_BANDS));
  SetArrayField(s, "sigma", G_TYPE_FLOAT, bands,
                [&](GValue *v, int i) { g_value_set_float(v, m.sigma[i]); });
  SetArrayField(s, "blocks", G_TYPE_UINT, bands,
                [&](GValue *v, int i) { g_value_set_uint(v, m.blocks[i]); });
  return gst_message_new_element(GST_OBJECT(self), s);
}

// Denoises the frame in place: the luma stays where it is, the chroma is
// copied aside and filtered from there back into the frame's planes.
GstFlowReturn TransformFrameInPlace(GstVideoFilter *filter, GstVideoFrame *frame) {
  GstUvDenoise *self = GST_UV_DENOISE(filter);
  ElementState &state = State(self);
  const Settings settings = state.Snapshot();
  const int format = FrameFormatOf(GST_VIDEO_FRAME_FORMAT(frame));
  if (!uv_frame_filter_takes_format(settings.filter, format)) {
    GST_ELEMENT_ERROR(
        self, STREAM, FORMAT,
        ("filter %s does not take %s frames; %s does", uv_frame_filter_name(settings.filter),
         gst_video_format_to_string(GST_VIDEO_FRAME_FORMAT(frame)),
         uv_frame_filter_name(UV_FRAME_FILTER_GUIDED_MULTIRES)),
        (nullptr));
    return GST_FLOW_ERROR;
  }
  const ChromaPlanes planes = ChromaPlanesOf(frame, format);
  uv_frame_job job;
  int rc;
  bool pool_failed = false;
  bool no_memory = false;
  uv_frame_noise_model model{};
  bool measured = false;
  {
    std::lock_guard<std::mutex> lock(state.pool_mutex);
    bool made = false;
    rc = state.EnsurePool(settings.threads, &made);
    pool_failed = rc != UV_FRAME_OK;
    if (!pool_failed && made) {
      GST_DEBUG_OBJECT(self, "pool of %d threads for threads=%d", uv_frame_pool_threads(state.pool),
                       settings.threads);
    }
    ChromaPlanes input;
    try {
      input = CopyChroma(planes, format, GST_VIDEO_FRAME_WIDTH(frame),
                         GST_VIDEO_FRAME_HEIGHT(frame), &state.chroma_input);
    } catch (const std::bad_alloc &) {
      no_memory = true;
    }
    job = FrameJob(settings, format, frame, input, planes);
    if (!pool_failed && !no_memory && settings.noise_messages) {
      model.struct_size = sizeof(model);
      measured = uv_frame_estimate_noise_model(state.pool, &job, &model) == UV_FRAME_OK;
    }
    if (!pool_failed && !no_memory) {
      rc = state.Denoise(job, settings.temporal,
                         GST_BUFFER_FLAG_IS_SET(frame->buffer, GST_BUFFER_FLAG_DISCONT));
    }
  }
  // Posted without the pool lock: a bus handler may stop the element.
  if (pool_failed) {
    GST_ELEMENT_ERROR(
        self, RESOURCE, FAILED,
        ("could not start %d denoising threads: %s", settings.threads, uv_frame_strerror(rc)),
        (nullptr));
    return GST_FLOW_ERROR;
  }
  if (no_memory) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                      ("could not keep a copy of a %ux%u frame's chroma", job.width, job.height),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  if (rc != UV_FRAME_OK) {
    GST_ELEMENT_ERROR(
        self, STREAM, FAILED,
        ("could not denoise a %ux%u frame: %s", job.width, job.height, uv_frame_strerror(rc)),
        (nullptr));
    return GST_FLOW_ERROR;
  }
  if (measured) {
    gst_element_post_message(GST_ELEMENT(self),
                             NoiseMessage(self, model, GST_BUFFER_PTS(frame->buffer)));
  }
  return GST_FLOW_OK;
}

void InstallProperties(GObjectClass *object_class) {
  const Settings d = DefaultSettings();
  constexpr auto kFlags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_FILTER,
      g_param_spec_enum("filter", "Filter",
                        "Chroma filter, from the uvdenoise frame helper's list; "
                        "guided_multires (the default) follows the luma plane's edges",
                        FilterEnumType(), d.filter, kFlags));
  g_object_class_install_property(
      object_class, PROP_THR12,
      g_param_spec_uint("thr12", "Flatness at 12",
                        "multiscale filter only: a sample counts as flat at distance 12, and "
                        "its window widens, where its local activity times this exceeds the "
                        "differences 12 samples away (higher: wider windows in more places, "
                        "0: never)",
                        0, kMaxThreshold, d.thr12, kFlags));
  g_object_class_install_property(
      object_class, PROP_THR8,
      g_param_spec_uint("thr8", "Flatness at 8",
                        "multiscale filter only: a sample counts as flat at distance 8, and "
                        "its window widens, where its local activity times this exceeds the "
                        "differences 8 samples away (higher: wider windows in more places, "
                        "0: never)",
                        0, kMaxThreshold, d.thr8, kFlags));
  g_object_class_install_property(
      object_class, PROP_THR4,
      g_param_spec_uint("thr4", "Flatness at 4",
                        "multiscale filter only: a sample counts as flat at distance 4, and "
                        "its window widens, where its local activity times this exceeds the "
                        "differences 4 samples away (higher: wider windows in more places, "
                        "0: never)",
                        0, kMaxThreshold, d.thr4, kFlags));
  g_object_class_install_property(
      object_class, PROP_STRENGTH,
      g_param_spec_float("strength", "Strength",
                         "guided filters only: -1 (automatic) or 0 to 64: -1 measures the "
                         "chroma noise from each frame, 0 to 64 is its standard deviation in "
                         "levels of 8-bit video, scaled for deeper formats (4 is 16 at 10 "
                         "bits; a value between -1 and 0 is automatic too, and reads back "
                         "as -1)",
                         -1.0f, UV_FRAME_MAX_STRENGTH, d.strength, kFlags));
  g_object_class_install_property(
      object_class, PROP_THREADS,
      g_param_spec_int("threads", "Threads",
                       "Threads per frame, the streaming thread included; 0 for one per CPU "
                       "the process may use",
                       0, UV_FRAME_MAX_THREADS, d.threads, kFlags));
  g_object_class_install_property(
      object_class, PROP_PASSTHROUGH,
      g_param_spec_boolean("passthrough", "Passthrough",
                           "Pass frames through untouched instead of denoising them", d.passthrough,
                           kFlags));
  g_object_class_install_property(
      object_class, PROP_TEMPORAL,
      g_param_spec_boolean(
          "temporal", "Temporal",
          "Average each frame with the ones before it where the picture matches them (motion "
          "followed), before the spatial filter (guided_multires; the others run alone); "
          "starts afresh at a scene cut, a flush, a new segment, a discontinuity and "
          "new caps; adds no latency",
          d.temporal, kFlags));
  g_object_class_install_property(
      object_class, PROP_NOISE_MESSAGES,
      g_param_spec_boolean(
          "noise-messages", "Noise messages",
          "Post an element message \"uvdenoise-noise\" for each frame denoised: the chroma "
          "noise by band of luma as the automatic strength measures it (fields timestamp, "
          "overall, coarse-ratio, correlated, luma-per-band, and arrays sigma and blocks)",
          d.noise_messages, kFlags));
}

}  // namespace

static void gst_uv_denoise_class_init(GstUvDenoiseClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  InstallProperties(object_class);

  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Chroma denoiser", "Filter/Effect/Video",
      "Removes noise from the chroma of YUV video (NV12, NV21, I420, YV12, NV16, NV61, "
      "Y42B, NV24, Y444, and P010_10LE, P012_LE, P016_LE, I420_10LE, I422_10LE, Y444_10LE, "
      "Y444_16LE with the guided_multires filter) with the uvdenoise frame helper; the luma "
      "plane passes through unchanged",
      "uvdenoise developers");

  GstBaseTransformClass *transform_class = GST_BASE_TRANSFORM_CLASS(klass);
  transform_class->start = Start;
  transform_class->stop = Stop;
  transform_class->before_transform = BeforeTransform;
  transform_class->sink_event = SinkEvent;
  // Frames are denoised in place, so the luma is never copied; in
  // passthrough the buffer goes on untouched, without a look.
  transform_class->transform_ip_on_passthrough = FALSE;
  GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = TransformFrameInPlace;
  GST_VIDEO_FILTER_CLASS(klass)->set_info = SetInfo;
  gst_type_mark_as_plugin_api(FilterEnumType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_uv_denoise_init(GstUvDenoise *self) {
  new (self->state_storage) ElementState();
  // A buffer that others hold too is copied by GStreamer before it is written.
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
  gst_pad_add_probe(GST_BASE_TRANSFORM_SINK_PAD(self), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                    ExplainRefusedCaps, self, nullptr);
}

static gboolean plugin_init(GstPlugin *plugin) {
  GST_DEBUG_CATEGORY_INIT(uv_denoise_debug, "uvdenoise", 0, "uvdenoise chroma denoiser");
  return gst_element_register(plugin, "uvdenoise", GST_RANK_NONE, GST_TYPE_UV_DENOISE);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, uvdenoise,
                  "Chroma noise removal for YUV video", plugin_init, UVD_VERSION, "BSD",
                  "uvdenoise", "uvdenoise")
