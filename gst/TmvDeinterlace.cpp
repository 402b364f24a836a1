#include "TmvDeinterlace.h"

#include <gst/video/video.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ScheduleText.h"
#include "SettingsProperties.h"
#include "StreamFrames.h"
#include "engine/CombingDetector.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/FrameSchedule.h"
#include "engine/FrameSteps.h"
#include "engine/SettingsOwner.h"
#include "engine/SliceRunner.h"

GST_DEBUG_CATEGORY_STATIC(tmv_deinterlace_debug);
#define GST_CAT_DEFAULT tmv_deinterlace_debug

namespace {

// The engine's packed layouts by their GStreamer names; BGR is the engine's 24-bit RGB byte
// order.
#define TMV_FORMATS "{ YUY2, UYVY, BGR, GRAY8, IYU2 }"
#define TMV_SIZES "width=(int)[1, 2147483647], height=(int)[1, 2147483647], framerate=(fraction)[0/1, 2147483647/1]"
GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format=(string)" TMV_FORMATS ", " TMV_SIZES
                                            ", interlace-mode=(string){ progressive, interleaved, mixed }"));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format=(string)" TMV_FORMATS ", " TMV_SIZES
                                            ", interlace-mode=(string)progressive"));

enum {
  kPropSegments = 1000,
  kPropGlobalPattern,
  kPropProcessProgressive,
  kPropNThreads = 1100,
};
// The method is not a setting of the table: numbered apart.
constexpr guint kPropMethod = 2000;
// Table properties are numbered from 1 in the order ElementSettingProperties lists them.
constexpr guint kFirstSettingProperty = 1;

uint16_t BitCountOf(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: return 16;
    case GST_VIDEO_FORMAT_BGR:
    case GST_VIDEO_FORMAT_IYU2: return 24;
    case GST_VIDEO_FORMAT_GRAY8: return 8;
    default: return 0;
  }
}

// A frame time in 100 ns units as a media type carries it: rounded to the nearest unit.
int64_t AvgTimePerFrameOf(const GstVideoInfo& info) {
  if (info.fps_n <= 0 || info.fps_d <= 0) return 0;
  return static_cast<int64_t>(gst_util_uint64_scale_round(10000000, info.fps_d, info.fps_n));
}

// Which parts of the stream the element is in the middle of, owned by the streaming thread
// (and by start/stop, when nothing streams).
struct StreamState {
  bool negotiated = false;
  bool doubleRate = false;
  bool interlaced = false;  // the caps say interleaved or mixed
  bool mixed = false;       // interlace-mode=mixed: each buffer says whether it is interlaced
  // The field order as Even (1 top field first, 0 bottom): the caps', or -1 when they give
  // none and each frame's flags say; and the one last written to the settings, -1 none yet.
  int32_t capsEven = -1;
  int32_t streamEven = -1;
  bool processProgressive = false;  // as negotiated
  int32_t envThreads = 0;           // TMV_THREADS as it was at start, 0 when not given
  int32_t defaultThreads = 1;       // the cores, capped
  int32_t threads = 1;              // bands the pending input's frames are split into
  GstVideoInfo inInfo{};
  GstVideoInfo outInfo{};
  FrameLayout layout;
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  FrameCounter counter;
  // The outputs still to be made, each with its own references: the second field frame of
  // an input, or the outputs of a held frame and then of the frame that came after it.
  struct OutputJob {
    GstBuffer* in = nullptr;
    DeinterlaceSettings settings;
    FrameCounter counter;  // the frame's numbering, for the schedule
    FrameStep step = FrameStep::Frame;
    bool adaptive = false;
    GstBuffer* previous = nullptr;  // the adaptive method's neighbours; null when missing
    GstBuffer* next = nullptr;
  };
  std::deque<OutputJob> jobs;
  // The adaptive method's history: the held frame (out when the next one is in) with its
  // snapshot and numbering, and the frame before it.
  GstBuffer* held = nullptr;
  DeinterlaceSettings heldSettings;
  FrameCounter heldCounter;
  GstBuffer* previous = nullptr;
  bool mergeNoticeGiven = false;
  // Frames whose rows do not lie as the engine lays them out are processed through these.
  std::vector<uint8_t> scratchIn, scratchOut, scratchPrevious, scratchNext;
  // The segments in time format, and the same in frames of the stream's rate, made again
  // only when the list or the rate changes.
  SegmentList timedSegments;
  SegmentList segmentFrames;
  int32_t segmentFpsN = 0, segmentFpsD = 0;

  static void Unref(GstBuffer*& b) {
    if (b) gst_buffer_unref(b);
    b = nullptr;
  }
  void DropPending() {
    for (OutputJob& j : jobs) {
      Unref(j.in);
      Unref(j.previous);
      Unref(j.next);
    }
    jobs.clear();
  }
  void DropHistory() {
    Unref(held);
    Unref(previous);
  }
};

// A text property's value that was refused, kept so that a pipeline given it fails to start.
struct RefusedText {
  std::string property;
  std::string reason;
};

class CElementState {
 public:
  CElementState() {
    m_Settings.Update([](DeinterlaceSettings& s) { s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1); });
    m_SizeLimit.ResetToFrameSizeLimit();
  }

  CSettingsOwner m_Settings;
  std::atomic<bool> m_bEvenGiven{false};
  std::atomic<bool> m_bStartWithEvenGiven{false};
  std::atomic<bool> m_bProcessProgressive{false};
  // DeinterlaceMethod: read once for each input frame.
  std::atomic<int32_t> m_lMethod{0};
  std::atomic<int> m_lThreads{0};  // n-threads

  // Negotiated frame size, the limit of the rectangle edges; application threads read it.
  std::mutex m_LimitLock;
  FrameLayout m_SizeLimit;

  std::mutex m_RefusedLock;
  std::vector<RefusedText> m_Refused;

  StreamState m_Stream;
};

}  // namespace

struct _GstTmvDeinterlace {
  GstBaseTransform parent;
  CElementState* state;
};

G_DEFINE_TYPE(GstTmvDeinterlace, gst_tmv_deinterlace, GST_TYPE_BASE_TRANSFORM)

namespace {

CElementState& StateOf(gpointer object) { return *GST_TMV_DEINTERLACE(object)->state; }

// ---------------------------------------------------------------------------
// Properties

void ForgetRefused(CElementState& st, const char* property) {
  std::lock_guard<std::mutex> lock(st.m_RefusedLock);
  std::erase_if(st.m_Refused, [&](const RefusedText& r) { return r.property == property; });
}

// Bad text changes nothing. In a pipeline the error goes to the bus at once; before that
// it is kept and the element refuses to start with it.
void RefuseText(GstElement* element, const char* property, const std::string& text, const std::string& reason) {
  CElementState& st = StateOf(element);
  GST_WARNING_OBJECT(element, "%s \"%s\" refused: %s", property, text.c_str(), reason.c_str());
  {
    std::lock_guard<std::mutex> lock(st.m_RefusedLock);
    std::erase_if(st.m_Refused, [&](const RefusedText& r) { return r.property == property; });
    st.m_Refused.push_back({property, reason});
  }
  GstBus* bus = gst_element_get_bus(element);
  if (bus) {
    gst_object_unref(bus);
    GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("Invalid %s: %s", property, reason.c_str()),
                      ("the text was \"%s\"; the settings are unchanged", text.c_str()));
  }
}

void SetSegments(GstElement* element, const char* text) {
  CElementState& st = StateOf(element);
  const std::string value = text ? text : "";
  const auto [global, frameRate] =
      st.m_Settings.Read([](const DeinterlaceSettings& s) { return std::pair(s.GlobalPattern, s.FrameRate); });
  ScheduleTextError error;
  auto list = ParseSegments(value, global, frameRate, &error);
  if (!list) return RefuseText(element, "segments", value, error.reason);
  auto published = std::make_shared<const std::vector<SegmentEntry>>(std::move(*list));
  st.m_Settings.Update([&](DeinterlaceSettings& s) { s.Segments = std::move(published); });
  ForgetRefused(st, "segments");
}

void SetGlobalPattern(GstElement* element, const char* text) {
  CElementState& st = StateOf(element);
  const std::string value = text ? text : "";
  ScheduleTextError error;
  const auto pattern = ParseGlobalPattern(value, &error);
  if (!pattern) return RefuseText(element, "global-pattern", value, error.reason);
  st.m_Settings.Update([&](DeinterlaceSettings& s) { s.GlobalPattern = *pattern; });
  ForgetRefused(st, "global-pattern");
}

// The settings-table property with this id; a warning and null for an id that is none.
const ElementSettingProperty* SettingPropertyOf(GObject* object, guint id, GParamSpec* pspec) {
  const auto properties = ElementSettingProperties();
  if (id < kFirstSettingProperty || id - kFirstSettingProperty >= properties.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return nullptr;
  }
  return &properties[id - kFirstSettingProperty];
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  CElementState& st = StateOf(object);
  GstBaseTransform* trans = GST_BASE_TRANSFORM(object);
  switch (id) {
    case kPropSegments: return SetSegments(GST_ELEMENT(object), g_value_get_string(value));
    case kPropGlobalPattern: return SetGlobalPattern(GST_ELEMENT(object), g_value_get_string(value));
    case kPropProcessProgressive:
      st.m_bProcessProgressive = g_value_get_boolean(value);
      gst_base_transform_reconfigure_src(trans);
      return;
    case kPropMethod: st.m_lMethod = g_value_get_enum(value); return;
    case kPropNThreads: st.m_lThreads = static_cast<int>(g_value_get_uint(value)); return;
    default: break;
  }
  const ElementSettingProperty* row = SettingPropertyOf(object, id, pspec);
  if (!row) return;
  const ElementSettingProperty& p = *row;
  FrameLayout limit;
  {
    std::lock_guard<std::mutex> lock(st.m_LimitLock);
    limit = st.m_SizeLimit;
  }
  // Marked before the value is stored, so that the stream's field order, written from the
  // streaming thread, never lands after the user's value.
  const std::string_view name = p.row->name;
  if (name == "Even") st.m_bEvenGiven = true;
  if (name == "StartWithEvenFrame") st.m_bStartWithEvenGiven = true;
  st.m_Settings.Update([&](DeinterlaceSettings& s) { StoreSetting(p, value, limit, s); });
  if (name == "DoubleFrameRate") gst_base_transform_reconfigure_src(trans);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  CElementState& st = StateOf(object);
  switch (id) {
    case kPropSegments: {
      const std::string text = st.m_Settings.Read([](const DeinterlaceSettings& s) {
        return s.Segments ? SegmentsText(*s.Segments, s.SegmentsTimeFormat) : std::string();
      });
      g_value_set_string(value, text.c_str());
      return;
    }
    case kPropGlobalPattern: {
      const std::string text =
          st.m_Settings.Read([](const DeinterlaceSettings& s) { return GlobalPatternText(s.GlobalPattern); });
      g_value_set_string(value, text.c_str());
      return;
    }
    case kPropProcessProgressive: g_value_set_boolean(value, st.m_bProcessProgressive); return;
    case kPropMethod: g_value_set_enum(value, st.m_lMethod); return;
    case kPropNThreads: g_value_set_uint(value, static_cast<guint>(st.m_lThreads.load())); return;
    default: break;
  }
  const ElementSettingProperty* row = SettingPropertyOf(object, id, pspec);
  if (!row) return;
  const ElementSettingProperty& p = *row;
  st.m_Settings.Read([&](const DeinterlaceSettings& s) { ReadSetting(p, s, value); });
}

// ---------------------------------------------------------------------------
// Caps

// Multiplies a framerate value (a fraction, a range or a list of them) by num/den; the
// variable rate 0/1 stays as it is.
void ScaleFramerate(GValue* v, int num, int den) {
  if (GST_VALUE_HOLDS_FRACTION(v)) {
    int n = gst_value_get_fraction_numerator(v), d = gst_value_get_fraction_denominator(v);
    if (n == 0) return;
    int rn = 0, rd = 1;
    if (!gst_util_fraction_multiply(n, d, num, den, &rn, &rd)) {
      rn = num > den ? G_MAXINT : 1;  // beyond the range: the largest or a tiny rate
      rd = num > den ? 1 : G_MAXINT;
    }
    gst_value_set_fraction(v, rn, rd);
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
    GValue lo = G_VALUE_INIT, hi = G_VALUE_INIT;
    g_value_init(&lo, GST_TYPE_FRACTION);
    g_value_init(&hi, GST_TYPE_FRACTION);
    g_value_copy(gst_value_get_fraction_range_min(v), &lo);
    g_value_copy(gst_value_get_fraction_range_max(v), &hi);
    ScaleFramerate(&lo, num, den);
    ScaleFramerate(&hi, num, den);
    gst_value_set_fraction_range(v, &lo, &hi);
    g_value_unset(&lo);
    g_value_unset(&hi);
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i)
      ScaleFramerate(const_cast<GValue*>(gst_value_list_get_value(v, i)), num, den);
  }
}

// Which interlace modes a structure allows: no field is progressive.
void InterlaceModes(const GstStructure* s, bool* progressive, bool* interlaced) {
  *progressive = *interlaced = false;
  const GValue* v = gst_structure_get_value(s, "interlace-mode");
  if (!v) {
    *progressive = true;
    return;
  }
  auto one = [&](const GValue* m) {
    if (!G_VALUE_HOLDS_STRING(m)) return;
    const char* mode = g_value_get_string(m);
    if (std::strcmp(mode, "progressive") == 0) *progressive = true;
    if (std::strcmp(mode, "interleaved") == 0 || std::strcmp(mode, "mixed") == 0) *interlaced = true;
  };
  if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) one(gst_value_list_get_value(v, i));
  } else {
    one(v);
  }
}

void SetInterlacedModes(GstStructure* s, bool withProgressive) {
  GValue list = G_VALUE_INIT, item = G_VALUE_INIT;
  gst_value_list_init(&list, 3);
  g_value_init(&item, G_TYPE_STRING);
  for (const char* mode : {"interleaved", "mixed", "progressive"}) {
    if (!withProgressive && std::strcmp(mode, "progressive") == 0) continue;
    g_value_set_string(&item, mode);
    gst_value_list_append_value(&list, &item);
  }
  gst_structure_take_value(s, "interlace-mode", &list);
  g_value_unset(&item);
}

// Adds s unless the caps already hold it (so the first, preferred form stays first).
void Merge(GstCaps** result, GstStructure* s, GstCapsFeatures* features) {
  *result = gst_caps_merge_structure_full(*result, s, features ? gst_caps_features_copy(features) : nullptr);
}

void AppendScaled(GstCaps** result, const GstStructure* s, GstCapsFeatures* features, int num, int den,
                  void (*modes)(GstStructure*)) {
  GstStructure* out = gst_structure_copy(s);
  gst_structure_remove_field(out, "field-order");
  modes(out);
  if (num != den) {
    if (const GValue* rate = gst_structure_get_value(out, "framerate")) {
      GValue copy = G_VALUE_INIT;
      g_value_init(&copy, G_VALUE_TYPE(rate));
      g_value_copy(rate, &copy);
      ScaleFramerate(&copy, num, den);
      gst_structure_take_value(out, "framerate", &copy);
    }
  }
  Merge(result, out, features);
}

// Processed frames leave progressive, at twice the rate at double rate; progressive input
// passes through as it is unless process-progressive is set.
GstCaps* TransformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  CElementState& st = StateOf(trans);
  const bool doubleRate = st.m_Settings.Read([](const DeinterlaceSettings& s) { return s.DoubleFrameRate != 0; });
  const bool force = st.m_bProcessProgressive;
  const int factor = doubleRate ? 2 : 1;
  GstCaps* result = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    GstCapsFeatures* features = gst_caps_get_features(caps, i);
    bool progressive = false, interlaced = false;
    InterlaceModes(s, &progressive, &interlaced);
    if (direction == GST_PAD_SINK) {
      if (progressive && !force) Merge(&result, gst_structure_copy(s), features);
      if (interlaced || (progressive && force))
        AppendScaled(&result, s, features, factor, 1, [](GstStructure* o) {
          gst_structure_set(o, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
        });
    } else {
      if (!progressive) continue;
      if (!force) Merge(&result, gst_structure_copy(s), features);
      if (force) {
        AppendScaled(&result, s, features, 1, factor, [](GstStructure* o) { SetInterlacedModes(o, true); });
      } else {
        AppendScaled(&result, s, features, 1, factor, [](GstStructure* o) { SetInterlacedModes(o, false); });
      }
    }
  }
  if (filter) {
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  GST_DEBUG_OBJECT(trans, "%s %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, direction == GST_PAD_SINK ? "sink" : "src",
                   caps, result);
  return result;
}

// The stream's field order becomes the kept field, and what `even` and
// `start-with-even-frame` read, unless the user gave them; written only when it changes.
void TakeStreamOrder(CElementState& st, int32_t even) {
  StreamState& ss = st.m_Stream;
  if (even == ss.streamEven) return;
  ss.streamEven = even;
  st.m_Settings.Update([&](DeinterlaceSettings& s) {
    if (!st.m_bEvenGiven) s.Even = even;
    if (!st.m_bStartWithEvenGiven) s.StartWithEvenFrame = even;
  });
}

gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps) {
  CElementState& st = StateOf(trans);
  StreamState& ss = st.m_Stream;
  GstVideoInfo in, out;
  if (!gst_video_info_from_caps(&in, incaps) || !gst_video_info_from_caps(&out, outcaps)) return FALSE;
  const uint16_t bits = BitCountOf(GST_VIDEO_INFO_FORMAT(&in));
  if (bits == 0 || GST_VIDEO_INFO_FORMAT(&in) != GST_VIDEO_INFO_FORMAT(&out) || in.width != out.width ||
      in.height != out.height)
    return FALSE;
  const bool force = st.m_bProcessProgressive;
  const bool interlaced = GST_VIDEO_INFO_IS_INTERLACED(&in);
  const bool passthrough = !interlaced && !force;
  const int64_t avg = AvgTimePerFrameOf(in);
  FrameLayout layout;
  // Top-down rows, as GStreamer lays out every format.
  if (!MakeFrameLayout({in.width, -in.height, bits, bits == 8, avg}, &layout)) return FALSE;

  // At double rate the output runs at twice the input's rate; without a rate, the setting says.
  const bool doubleRate =
      !passthrough &&
      (in.fps_n > 0 ? static_cast<int64_t>(out.fps_n) * in.fps_d == 2 * static_cast<int64_t>(in.fps_n) * out.fps_d
                    : st.m_Settings.Read([](const DeinterlaceSettings& s) { return s.DoubleFrameRate != 0; }));
  st.m_Settings.Update([&](DeinterlaceSettings& s) {
    s.FrameRate = avg > 0 ? FrameRateFromAvgTimePerFrame(avg) : 30.0;
    ClampRegionToFrame(s, in.width, in.height);
  });
  // GStreamer frames are top-down: the even rows hold the top field.
  const GstVideoFieldOrder order = GST_VIDEO_INFO_FIELD_ORDER(&in);
  ss.capsEven = !interlaced || order == GST_VIDEO_FIELD_ORDER_UNKNOWN ? -1
                : order == GST_VIDEO_FIELD_ORDER_TOP_FIELD_FIRST      ? 1
                                                                      : 0;
  ss.streamEven = -1;
  if (ss.capsEven >= 0) TakeStreamOrder(st, ss.capsEven);
  {
    std::lock_guard<std::mutex> lock(st.m_LimitLock);
    st.m_SizeLimit = layout;
  }

  ss.DropPending();
  ss.DropHistory();
  ss.inInfo = in;
  ss.outInfo = out;
  ss.layout = layout;
  ss.doubleRate = doubleRate;
  ss.processProgressive = force;
  ss.interlaced = interlaced;
  ss.mixed = GST_VIDEO_INFO_INTERLACE_MODE(&in) == GST_VIDEO_INTERLACE_MODE_MIXED;
  // The hold counts output frames, as the filter's does from its output frame time.
  ss.detector.ResetAutoHold(true, doubleRate ? avg / 2 : avg);
  if (bits == 8) {
    uint8_t ramp[256 * 4];
    for (int i = 0; i < 256; ++i) {
      ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = static_cast<uint8_t>(i);
      ramp[4 * i + 3] = 0;
    }
    ss.detector.SetPalette(ramp, 256);
  } else {
    ss.detector.ClearPalette();
  }
  if (FAILED(ss.deinterlacer.AllocateProtectedAreaBackup(layout.ImageSize))) return FALSE;
  try {
    ss.scratchIn.assign(static_cast<size_t>(layout.ImageSize), 0);
    ss.scratchOut.assign(static_cast<size_t>(layout.ImageSize), 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  ss.negotiated = true;
  gst_base_transform_set_passthrough(trans, passthrough);
  GST_INFO_OBJECT(trans, "%dx%d %s, %s%s", in.width, in.height, gst_video_format_to_string(in.finfo->format),
                  passthrough ? "passthrough" : "processing", doubleRate ? " at double rate" : "");
  return TRUE;
}

// A downstream that offers no pool still gets output buffers from one, so that frames are
// not allocated (and their pages faulted in) one by one.
gboolean DecideAllocation(GstBaseTransform* trans, GstQuery* query) {
  if (gst_query_get_n_allocation_pools(query) == 0) {
    GstCaps* caps = nullptr;
    GstVideoInfo info;
    gst_query_parse_allocation(query, &caps, nullptr);
    if (caps && gst_video_info_from_caps(&info, caps)) {
      GstBufferPool* pool = gst_video_buffer_pool_new();
      GstStructure* config = gst_buffer_pool_get_config(pool);
      gst_buffer_pool_config_set_params(config, caps, GST_VIDEO_INFO_SIZE(&info), 0, 0);
      if (gst_buffer_pool_set_config(pool, config))
        gst_query_add_allocation_pool(query, pool, GST_VIDEO_INFO_SIZE(&info), 0, 0);
      gst_object_unref(pool);
    }
  }
  return GST_BASE_TRANSFORM_CLASS(gst_tmv_deinterlace_parent_class)->decide_allocation(trans, query);
}

// The adaptive method keeps references to two input buffers (the held frame and the one
// before it) beside the one being received: upstream is asked for a pool with room for them.
gboolean ProposeAllocation(GstBaseTransform* trans, GstQuery* decide, GstQuery* query) {
  const gboolean answered =
      GST_BASE_TRANSFORM_CLASS(gst_tmv_deinterlace_parent_class)->propose_allocation(trans, decide, query);
  if (static_cast<DeinterlaceMethod>(StateOf(trans).m_lMethod.load()) != DeinterlaceMethod::Adaptive ||
      gst_base_transform_is_passthrough(trans))
    return answered;
  GstCaps* caps = nullptr;
  GstVideoInfo info;
  gst_query_parse_allocation(query, &caps, nullptr);
  if (!caps || !gst_video_info_from_caps(&info, caps)) return answered;
  constexpr guint kHeldBuffers = 2;
  if (gst_query_get_n_allocation_pools(query) == 0) {
    gst_query_add_allocation_pool(query, nullptr, GST_VIDEO_INFO_SIZE(&info), kHeldBuffers + 1, 0);
  } else {
    GstBufferPool* pool = nullptr;
    guint size = 0, min = 0, max = 0;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    min += kHeldBuffers;
    if (max != 0 && max < min) max = min;
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    if (pool) gst_object_unref(pool);
  }
  return TRUE;
}

// An output frame is one frame of the output caps, whatever the input buffer holds (one that
// holds less than its caps say is refused when it is mapped).
gboolean TransformSize(GstBaseTransform*, GstPadDirection, GstCaps*, gsize, GstCaps* othercaps, gsize* othersize) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, othercaps)) return FALSE;
  *othersize = GST_VIDEO_INFO_SIZE(&info);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Frames

// The frame's rows, `stride` apart, into or out of the engine's layout.
void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rowBytes, int rows) {
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride, rowBytes);
}

// A neighbouring frame's bytes in the engine's layout: the buffer's own when its rows lie so,
// else a copy in `scratch`. Empty for no buffer or one that cannot be read; `frame` is mapped
// while *mapped is true.
std::span<const uint8_t> NeighbourBytes(const StreamState& ss, GstBuffer* buffer, GstVideoFrame* frame,
                                        std::vector<uint8_t>& scratch, bool* mapped) {
  *mapped = false;
  if (!buffer || !gst_video_frame_map(frame, const_cast<GstVideoInfo*>(&ss.inInfo), buffer, GST_MAP_READ)) return {};
  *mapped = true;
  const FrameLayout& layout = ss.layout;
  const size_t image = static_cast<size_t>(layout.ImageSize);
  const uint8_t* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
  const size_t bytes = frame->map[0].size - static_cast<size_t>(data - frame->map[0].data);
  if (stride == layout.Stride && bytes >= image) return {data, image};
  scratch.resize(image);
  CopyRows(scratch.data(), layout.Stride, data, stride, layout.RowBytes(), layout.Height);
  return {scratch.data(), image};
}

// `outbuf` may be `inbuf` itself, for a frame processed in place.
HRESULT ProcessBuffers(StreamState& ss, const StreamState::OutputJob& j, GstBuffer* outbuf) {
  GstBuffer* inbuf = j.in;
  const DeinterlaceSettings& settings = j.settings;
  const FrameStep step = j.step;
  const bool inPlace = inbuf == outbuf;
  GstVideoFrame in, separate;
  if (!gst_video_frame_map(&in, &ss.inInfo, inbuf, inPlace ? GST_MAP_READWRITE : GST_MAP_READ)) return E_INVALIDARG;
  if (!inPlace && !gst_video_frame_map(&separate, &ss.outInfo, outbuf, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&in);
    return E_INVALIDARG;
  }
  GstVideoFrame& out = inPlace ? in : separate;
  const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
  uint8_t* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
  const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0);
  const int dstStride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
  // Bytes from the plane's start to the end of its memory.
  const size_t srcBytes = in.map[0].size - static_cast<size_t>(src - in.map[0].data);
  const size_t dstBytes = out.map[0].size - static_cast<size_t>(dst - out.map[0].data);
  const FrameLayout& layout = ss.layout;
  const size_t image = static_cast<size_t>(layout.ImageSize);
  FrameJob job{layout,          settings,       step, IsStepScheduled(step, j.counter, settings, nullptr),
               {src, srcBytes}, {dst, dstBytes}};
  GstVideoFrame previous, next;
  bool previousMapped = false, nextMapped = false;
  if (j.adaptive) {
    job.Method = DeinterlaceMethod::Adaptive;
    job.Previous = NeighbourBytes(ss, j.previous, &previous, ss.scratchPrevious, &previousMapped);
    job.Next = NeighbourBytes(ss, j.next, &next, ss.scratchNext, &nextMapped);
  }
  job.Threads = ss.threads;
  int32_t length = 0;
  HRESULT hr;
  if (srcStride == layout.Stride && dstStride == layout.Stride && srcBytes >= image && dstBytes >= image) {
    hr = ss.deinterlacer.Produce(job, ss.detector, &length);
  } else {
    // Rows laid out otherwise (a stride of the upstream's, an unpadded last row): through
    // the engine's layout and back.
    const int rowBytes = layout.RowBytes();
    CopyRows(ss.scratchIn.data(), layout.Stride, src, srcStride, rowBytes, layout.Height);
    job.Source = {ss.scratchIn.data(), image};
    job.Destination = {ss.scratchOut.data(), image};
    hr = ss.deinterlacer.Produce(job, ss.detector, &length);
    if (SUCCEEDED(hr)) CopyRows(dst, dstStride, ss.scratchOut.data(), layout.Stride, rowBytes, layout.Height);
  }
  if (nextMapped) gst_video_frame_unmap(&next);
  if (previousMapped) gst_video_frame_unmap(&previous);
  if (!inPlace) gst_video_frame_unmap(&separate);
  gst_video_frame_unmap(&in);
  return hr;
}

// The frame's number from its stream time, which carries the position of a seek as the
// start of a segment does in the filter: frames of the stream's rate, so that they count
// frames and a time means that time (in thirtieths of a second, as the filter numbers them,
// when the caps give no rate).
void NumberFrame(GstBaseTransform* trans, StreamState& ss, GstBuffer* in) {
  const GstClockTime pts = GST_BUFFER_PTS(in);
  guint64 streamTime = GST_CLOCK_TIME_NONE;
  if (GST_CLOCK_TIME_IS_VALID(pts) && trans->segment.format == GST_FORMAT_TIME)
    streamTime = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
  const bool valid = GST_CLOCK_TIME_IS_VALID(streamTime);
  const int32_t n = ss.inInfo.fps_n, d = ss.inInfo.fps_d;
  int64_t time = 0;
  if (valid) time = n > 0 && d > 0 ? StreamFrameIndex(streamTime, n, d) * NominalFrameDuration : streamTime / 100;
  UpdateFrameNumber(ss.counter, valid, time, 0, false);
}

// Segments in time format start at the first frame at or after their time, in the numbering
// above: the schedule gets them in frames.
void SegmentsInFrames(StreamState& ss, DeinterlaceSettings& settings) {
  const int32_t n = ss.inInfo.fps_n, d = ss.inInfo.fps_d;
  if (settings.SegmentsTimeFormat != SEGMENT_TIME_FORMAT_TIME || !settings.Segments || settings.Segments->empty() ||
      n <= 0 || d <= 0)
    return;
  if (settings.Segments != ss.timedSegments || n != ss.segmentFpsN || d != ss.segmentFpsD) {
    ss.segmentFrames = SegmentsInStreamFrames(*settings.Segments, n, d);
    ss.timedSegments = settings.Segments;
    ss.segmentFpsN = n;
    ss.segmentFpsD = d;
  }
  settings.Segments = ss.segmentFrames;
  settings.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
}

GstClockTime InputFrameDuration(const StreamState& ss, GstBuffer* in) {
  if (GST_BUFFER_DURATION_IS_VALID(in)) return GST_BUFFER_DURATION(in);
  if (ss.inInfo.fps_n > 0 && ss.inInfo.fps_d > 0)
    return gst_util_uint64_scale(GST_SECOND, ss.inInfo.fps_d, ss.inInfo.fps_n);
  return GST_CLOCK_TIME_NONE;
}

// A field frame lasts half the input frame; the second starts where the first ends.
void StampFieldFrame(const StreamState& ss, GstBuffer* in, GstBuffer* out, FrameStep step) {
  const GstClockTime duration = InputFrameDuration(ss, in);
  const GstClockTime first = GST_CLOCK_TIME_IS_VALID(duration) ? duration / 2 : GST_CLOCK_TIME_NONE;
  GST_BUFFER_OFFSET(out) = GST_BUFFER_OFFSET_NONE;
  GST_BUFFER_OFFSET_END(out) = GST_BUFFER_OFFSET_NONE;
  if (step == FrameStep::FirstField) {
    GST_BUFFER_DURATION(out) = first;
    return;
  }
  GST_BUFFER_DURATION(out) = GST_CLOCK_TIME_IS_VALID(duration) ? duration - first : GST_CLOCK_TIME_NONE;
  if (GST_CLOCK_TIME_IS_VALID(first)) {
    if (GST_BUFFER_PTS_IS_VALID(in)) GST_BUFFER_PTS(out) = GST_BUFFER_PTS(in) + first;
    if (GST_BUFFER_DTS_IS_VALID(in)) GST_BUFFER_DTS(out) = GST_BUFFER_DTS(in) + first;
  }
  GST_BUFFER_FLAG_UNSET(out, GST_BUFFER_FLAG_DISCONT);
  GST_BUFFER_FLAG_UNSET(out, GST_BUFFER_FLAG_RESYNC);
}

// The outputs of `in` (one, or both field frames), queued; the job holds the references given.
void QueueOutputs(StreamState& ss, GstBuffer* in, const DeinterlaceSettings& settings, const FrameCounter& counter,
                  bool adaptive, GstBuffer* previous, GstBuffer* next) {
  StreamState::OutputJob j;
  j.in = in;
  j.settings = settings;
  j.counter = counter;
  j.adaptive = adaptive;
  j.previous = previous;
  j.next = next;
  if (!ss.doubleRate) {
    ss.jobs.push_back(j);
    return;
  }
  j.step = FrameStep::FirstField;
  ss.jobs.push_back(j);
  j.step = FrameStep::SecondField;
  for (GstBuffer* b : {j.in, j.previous, j.next})
    if (b) gst_buffer_ref(b);
  ss.jobs.push_back(j);
}

// The held frame's outputs queued with no next frame, and the history ended: at the end of
// the stream, before a new segment or format, and when the adaptive method is left.
void QueueHeldWithoutNext(StreamState& ss) {
  if (ss.held) QueueOutputs(ss, ss.held, ss.heldSettings, ss.heldCounter, true, ss.previous, nullptr);
  ss.held = nullptr;
  ss.previous = nullptr;
}

// The next queued output, made; null when none is queued.
GstFlowReturn MakeNextOutput(GstBaseTransform* trans, GstBuffer** outbuf) {
  StreamState& ss = StateOf(trans).m_Stream;
  *outbuf = nullptr;
  if (ss.jobs.empty()) return GST_FLOW_OK;
  StreamState::OutputJob j = ss.jobs.front();
  ss.jobs.pop_front();
  GstBuffer* out = nullptr;
  // Rebuilding one field reads only the rows that stay, so a frame nobody else holds is
  // processed where it lies: half the bytes are written and no output buffer is needed. A
  // merge reads rows it has already changed, so it, and the field frames made from one
  // input, go to a new buffer; so does a frame that is a neighbour of the next one.
  const bool inPlace =
      j.step == FrameStep::Frame && !j.adaptive && j.settings.MergeFields == 0 && gst_buffer_is_writable(j.in);
  if (inPlace) {
    out = j.in;
    j.in = nullptr;
  } else {
    const GstFlowReturn ret =
        GST_BASE_TRANSFORM_CLASS(gst_tmv_deinterlace_parent_class)->prepare_output_buffer(trans, j.in, &out);
    if (ret != GST_FLOW_OK || !out) {
      StreamState::Unref(j.in);
      StreamState::Unref(j.previous);
      StreamState::Unref(j.next);
      ss.DropPending();
      return ret != GST_FLOW_OK ? ret : GST_FLOW_ERROR;
    }
  }
  GstBuffer* const in = inPlace ? out : j.in;
  j.in = in;
  const HRESULT hr = ProcessBuffers(ss, j, out);
  StreamState::Unref(j.previous);
  StreamState::Unref(j.next);
  if (FAILED(hr)) {
    const gsize size = gst_buffer_get_size(in);
    gst_buffer_unref(out);
    if (!inPlace) gst_buffer_unref(in);
    ss.DropPending();
    GST_ELEMENT_ERROR(trans, STREAM, FORMAT, ("Could not process a frame"),
                      ("a buffer of %" G_GSIZE_FORMAT " bytes for a frame of %" G_GSIZE_FORMAT " (result 0x%08x)", size,
                       static_cast<gsize>(GST_VIDEO_INFO_SIZE(&ss.inInfo)), static_cast<unsigned>(hr)));
    return GST_FLOW_ERROR;
  }
  GST_BUFFER_FLAG_UNSET(out, GST_VIDEO_BUFFER_FLAG_INTERLACED);
  GST_BUFFER_FLAG_UNSET(out, GST_VIDEO_BUFFER_FLAG_TFF);
  GST_BUFFER_FLAG_UNSET(out, GST_VIDEO_BUFFER_FLAG_RFF);
  GST_BUFFER_FLAG_UNSET(out, GST_VIDEO_BUFFER_FLAG_ONEFIELD);
  if (j.step != FrameStep::Frame) StampFieldFrame(ss, in, out, j.step);
  if (!inPlace) gst_buffer_unref(in);
  *outbuf = out;
  return GST_FLOW_OK;
}

GstFlowReturn GenerateOutput(GstBaseTransform* trans, GstBuffer** outbuf) {
  CElementState& st = StateOf(trans);
  StreamState& ss = st.m_Stream;
  *outbuf = nullptr;
  if (trans->queued_buf) {
    // A new input: whatever a downstream refusal left of the previous one is dropped.
    ss.DropPending();
    GstBuffer* in = trans->queued_buf;
    trans->queued_buf = nullptr;
    if (gst_base_transform_is_passthrough(trans) || GST_BUFFER_FLAG_IS_SET(in, GST_BUFFER_FLAG_GAP)) {
      *outbuf = in;
      return GST_FLOW_OK;
    }
    if (!ss.negotiated) {
      gst_buffer_unref(in);
      return GST_FLOW_NOT_NEGOTIATED;
    }
    NumberFrame(trans, ss, in);
    const bool interlacedFrame =
        ss.mixed ? GST_BUFFER_FLAG_IS_SET(in, GST_VIDEO_BUFFER_FLAG_INTERLACED) : ss.interlaced;
    // Without a field order in the caps each frame carries its own, as decoders and parsers
    // mark them; a change holds from its frame on, both field frames of an input included.
    if (interlacedFrame && ss.capsEven < 0)
      TakeStreamOrder(st, GST_BUFFER_FLAG_IS_SET(in, GST_VIDEO_BUFFER_FLAG_TFF) ? 1 : 0);
    // One snapshot for every output made from this input; the rate is the negotiated one.
    DeinterlaceSettings settings = st.m_Settings.Snapshot();
    settings.DoubleFrameRate = ss.doubleRate ? 1 : 0;
    SegmentsInFrames(ss, settings);
    if (ss.mixed && !interlacedFrame && !ss.processProgressive)
      settings.Enabled = 0;  // a progressive frame passes unchanged
    // TMV_THREADS wins, as for every host of the engine; then n-threads; then the default.
    const int32_t given = st.m_lThreads.load();
    ss.threads = ss.envThreads > 0 ? ss.envThreads : given > 0 ? given : ss.defaultThreads;
    // The runner's limit is shared by every element of the process: raised for a count asked
    // beyond it, never lowered under another element's.
    CSliceRunner& runner = CSliceRunner::Process();
    if (runner.Limit() < ss.threads) runner.SetLimit(ss.threads);
    const auto method = static_cast<DeinterlaceMethod>(st.m_lMethod.load());
    const bool adaptive = MethodUsesHistory(method, settings);
    if (method == DeinterlaceMethod::Adaptive && !adaptive && !ss.mergeNoticeGiven) {
      ss.mergeNoticeGiven = true;
      GST_ELEMENT_WARNING(trans, STREAM, FORMAT, ("merge-fields is on, and merging wins: method adaptive is not used"),
                          ("merge-fields=false (or double-frame-rate=true) lets the adaptive method make the frames"));
    }
    if (adaptive || ss.held) {
      // Each frame comes out when the next one is in, made with the frames on either side;
      // a discontinuity, or leaving the method, ends the history.
      const bool breaks = !adaptive || GST_BUFFER_FLAG_IS_SET(in, GST_BUFFER_FLAG_DISCONT);
      if (ss.held) {
        GstBuffer* next = breaks ? nullptr : gst_buffer_ref(in);
        GstBuffer* previous = ss.previous;
        ss.previous = breaks ? nullptr : gst_buffer_ref(ss.held);
        QueueOutputs(ss, ss.held, ss.heldSettings, ss.heldCounter, true, previous, next);
        ss.held = nullptr;
      }
      if (breaks) StreamState::Unref(ss.previous);
      if (adaptive) {
        ss.held = in;
        ss.heldSettings = settings;
        ss.heldCounter = ss.counter;
      } else {
        QueueOutputs(ss, in, settings, ss.counter, false, nullptr, nullptr);
      }
    } else {
      QueueOutputs(ss, in, settings, ss.counter, false, nullptr, nullptr);
    }
  }
  return MakeNextOutput(trans, outbuf);
}

// What is held goes out before the end of the stream, a new segment or new caps; a flush
// drops it.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
  StreamState& ss = StateOf(trans).m_Stream;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
      ss.DropPending();
      ss.DropHistory();
      break;
    case GST_EVENT_EOS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
      if (ss.held) {
        ss.DropPending();
        QueueHeldWithoutNext(ss);
        GstBuffer* out = nullptr;
        while (MakeNextOutput(trans, &out) == GST_FLOW_OK && out) {
          if (gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(trans), out) != GST_FLOW_OK) {
            ss.DropPending();
            break;
          }
        }
      }
      break;
    default: break;
  }
  return GST_BASE_TRANSFORM_CLASS(gst_tmv_deinterlace_parent_class)->sink_event(trans, event);
}

// TMV_THREADS, a positive count, or 0.
int32_t EnvironmentThreads() {
  const gchar* text = g_getenv("TMV_THREADS");
  if (!text) return 0;
  gchar* end = nullptr;
  const guint64 n = g_ascii_strtoull(text, &end, 10);
  return end != text && *end == 0 && n > 0 && n <= 1024 ? static_cast<int32_t>(n) : 0;
}

gboolean Start(GstBaseTransform* trans) {
  StreamState& ss = StateOf(trans).m_Stream;
  ss.envThreads = EnvironmentThreads();
  ss.defaultThreads = DefaultSliceThreads(static_cast<int>(g_get_num_processors()));
  ss.counter = FrameCounter{};
  ss.detector.ResetAutoHold(false, 0);
  ss.mergeNoticeGiven = false;
  return TRUE;
}

gboolean Stop(GstBaseTransform* trans) {
  StreamState& ss = StateOf(trans).m_Stream;
  ss.DropPending();
  ss.DropHistory();
  ss.detector.StopAutoHold();
  ss.deinterlacer.FreeProtectedAreaBackup();
  OnStop(ss.counter);
  ss.negotiated = false;
  return TRUE;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    CElementState& st = StateOf(element);
    std::vector<RefusedText> refused;
    {
      std::lock_guard<std::mutex> lock(st.m_RefusedLock);
      refused = st.m_Refused;
    }
    if (!refused.empty()) {
      GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS,
                        ("Invalid %s: %s", refused[0].property.c_str(), refused[0].reason.c_str()),
                        ("the element keeps its earlier value; give a valid text to start"));
      return GST_STATE_CHANGE_FAILURE;
    }
  }
  return GST_ELEMENT_CLASS(gst_tmv_deinterlace_parent_class)->change_state(element, transition);
}

void Finalize(GObject* object) {
  GstTmvDeinterlace* self = GST_TMV_DEINTERLACE(object);
  self->state->m_Stream.DropPending();
  self->state->m_Stream.DropHistory();
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(gst_tmv_deinterlace_parent_class)->finalize(object);
}

}  // namespace

static void gst_tmv_deinterlace_class_init(GstTmvDeinterlaceClass* klass) {
  GST_DEBUG_CATEGORY_INIT(tmv_deinterlace_debug, "tmvdeinterlace", 0, "deinterlace engine element");
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans = GST_BASE_TRANSFORM_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;

  const auto properties = ElementSettingProperties();
  for (size_t i = 0; i < properties.size(); ++i)
    g_object_class_install_property(object, kFirstSettingProperty + static_cast<guint>(i),
                                    MakeSettingParamSpec(properties[i]));
  const DeinterlaceSettings level1 = [] {
    DeinterlaceSettings s;
    s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
    return s;
  }();
  static const std::string patternDefault = GlobalPatternText(level1.GlobalPattern);
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, kPropSegments,
      g_param_spec_string("segments", "Segments",
                          "Segment schedule: entries \"START MODE\" separated by ';'. START is H:MM:SS[.mmm] or a "
                          "frame number; MODE is off, on, or pattern P/I/D [preamble=on|off] (preamble, ignored "
                          "and deinterlaced frames). Example: \"0:00:00.000 off; 0:00:04.000 on\"",
                          "", flags));
  g_object_class_install_property(
      object, kPropGlobalPattern,
      g_param_spec_string("global-pattern", "Global pattern",
                          "Pattern of the frames outside every segment while enable-global-pattern is on: P/I/D "
                          "[preamble=on|off]",
                          patternDefault.c_str(), flags));
  g_object_class_install_property(
      object, kPropProcessProgressive,
      g_param_spec_boolean("process-progressive", "Process progressive",
                           "Process input whose caps say progressive too (otherwise it passes through untouched)",
                           FALSE, flags));

  static const GEnumValue kMethods[] = {
      {static_cast<gint>(DeinterlaceMethod::Interpolate), "Interpolation, or the merge of merge-fields", "interpolate"},
      {static_cast<gint>(DeinterlaceMethod::Adaptive),
       "Motion-adaptive: full detail where the picture is still (each frame out when the next is in)", "adaptive"},
      {0, nullptr, nullptr}};
  const GType methodType = g_enum_register_static("GstTmvDeinterlaceMethod", kMethods);
  g_object_class_install_property(
      object, kPropMethod,
      g_param_spec_enum("method", "Method",
                        "How a rebuilt row is made; a change applies from the next frame, and adaptive starts "
                        "its history there",
                        methodType, static_cast<gint>(DeinterlaceMethod::Interpolate), flags));
  static const std::string threadsBlurb =
      "Threads one frame's work may be split across: 0 for the default (the cores, at most " +
      std::to_string(kMaxDefaultSliceThreads) +
      "), 1 for the streaming thread alone; TMV_THREADS in the environment overrides it. Frames under " +
      std::to_string(kSliceFrameBytes >> 20) + " MB of work stay on the streaming thread";
  g_object_class_install_property(
      object, kPropNThreads,
      g_param_spec_uint("n-threads", "Threads", threadsBlurb.c_str(), 0, CSliceRunner::kMaxBands, 0,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING |
                                                 G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(
      element, "TMV deinterlacer", "Filter/Effect/Video/Deinterlace",
      "Deinterlaces by segment schedule, frame patterns and a combing detector, within a region of interest and "
      "around a protected area; interpolation, merge or double rate",
      "TMVDeitr2");
  element->change_state = ChangeState;

  trans->transform_caps = TransformCaps;
  trans->set_caps = SetCaps;
  trans->transform_size = TransformSize;
  trans->decide_allocation = DecideAllocation;
  trans->propose_allocation = ProposeAllocation;
  trans->generate_output = GenerateOutput;
  trans->sink_event = SinkEvent;
  trans->start = Start;
  trans->stop = Stop;
  trans->passthrough_on_same_caps = FALSE;
}

static void gst_tmv_deinterlace_init(GstTmvDeinterlace* self) { self->state = new CElementState(); }
