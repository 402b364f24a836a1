// What a pipeline sees of the element: caps, pass-through, time stamps, seeks, the detector's
// hold and its properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GstTestSupport.h"
#include "engine/SettingsTable.h"

namespace {

using namespace gsttest;

// Several caps strings below spell this size out as width=96,height=64, so a change here has to be
// made there too; otherwise the clips and the caps disagree.
constexpr int kWidth = 96, kHeight = 64;

// Reads the caps that last reached the harness's sink pad, which are the element's output caps.
// The text is empty while nothing is negotiated, so a search for a field then fails instead of
// reading through a null pointer. The string and the caps reference are both owned here and are
// released after the copy.
std::string OutputCapsText(GstHarness* h) {
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  if (!caps) return "";
  gchar* text = gst_caps_to_string(caps);
  std::string s = text;
  g_free(text);
  gst_caps_unref(caps);
  return s;
}

// A property that reads as null gives the same empty string as one set to an empty text.
std::string StringProperty(GstElement* e, const char* name) {
  gchar* v = nullptr;
  g_object_get(e, name, &v, nullptr);
  std::string s = v ? v : "";
  g_free(v);
  return s;
}

// One frame goes in per format and field order, with an empty order for caps that leave it open.
// The output caps keep the format and the rate of 25/1 but must say progressive and carry no
// field-order, which has no meaning for progressive frames.
TEST(ElementCapsTest, EachPackedFormatIsTakenAndLeavesProgressive) {
  for (const ClipFormat& format : PackedFormats()) {
    for (const char* order : {"tff", "bff", ""}) {
      GstHarness* h = NewHarness({});
      const std::string caps = InterlacedCaps(format, kWidth, kHeight, order);
      std::vector<GstBuffer*> out = RunFrames(h, caps, MakeClip(format, kWidth, kHeight, 1, ClipKind::Combed));
      EXPECT_EQ(out.size(), 1u) << caps;
      const std::string outCaps = OutputCapsText(h);
      EXPECT_NE(outCaps.find(std::string("format=(string)") + format.caps), std::string::npos) << outCaps;
      EXPECT_NE(outCaps.find("interlace-mode=(string)progressive"), std::string::npos) << outCaps;
      EXPECT_EQ(outCaps.find("field-order"), std::string::npos) << outCaps;
      EXPECT_NE(outCaps.find("framerate=(fraction)25/1"), std::string::npos) << outCaps;
      UnrefAll(out);
      gst_harness_teardown(h);
    }
  }
}

TEST(ElementCapsTest, OtherFormatsAreRefused) {
  for (const char* format : {"I420", "NV12", "RGBA", "RGB", "YVYU", "GRAY16_LE"}) {
    GstHarness* h = NewHarness({});
    const std::string caps =
        std::string("video/x-raw,format=") + format + ",width=96,height=64,framerate=25/1,interlace-mode=interleaved";
    gst_harness_set_src_caps_str(h, caps.c_str());
    // 96 * 64 * 4 is 24576 bytes, a full frame at four bytes a pixel, the largest of these
    // formats. So the push fails because of the caps, not because the buffer is short.
    GstBuffer* b = gst_buffer_new_allocate(nullptr, 96 * 64 * 4, nullptr);
    EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_NOT_NEGOTIATED) << format;
    gst_harness_teardown(h);
  }
}

TEST(ElementCapsTest, ProgressiveInputPassesUntouchedUnlessProcessingIsForced) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, 2, ClipKind::Combed);
  for (const char* mode : {static_cast<const char*>("progressive"),
                           static_cast<const char*>(nullptr)}) {  // an absent interlace-mode is progressive
    std::string caps = "video/x-raw,format=YUY2,width=96,height=64,framerate=25/1";
    if (mode) caps += std::string(",interlace-mode=") + mode;
    for (bool force : {false, true}) {
      GstHarness* h = NewHarness({{"process-progressive", force ? "true" : "false"}});
      std::vector<GstBuffer*> out = RunFrames(h, caps, clip);
      ASSERT_EQ(out.size(), clip.size());
      // The rows equal the input exactly when processing is not forced. The clip is combed, so a
      // frame that was processed shows a difference.
      for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(PackedRows(caps, out[i]) == clip[i], !force) << caps << " force " << force;
      UnrefAll(out);
      gst_harness_teardown(h);
    }
  }
}

// Each frame of a mixed stream says whether it is interlaced and which field comes first:
// the first is kept, as the caps' field order would say (row 1 of a top-first frame is
// rebuilt, row 1 of a bottom-first one kept).
TEST(ElementCapsTest, MixedStreamsProcessOnlyTheFramesMarkedInterlacedInTheirFieldOrder) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, 3, ClipKind::Combed);
  const std::string caps = "video/x-raw,format=YUY2,width=96,height=64,framerate=25/1,interlace-mode=mixed";
  // Top field first, then bottom field first (interlaced without the TFF flag), then a progressive
  // frame.
  const guint flags[] = {GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF, GST_VIDEO_BUFFER_FLAG_INTERLACED,
                         0};
  GstHarness* h = NewHarness({});
  gst_harness_set_src_caps_str(h, caps.c_str());
  const size_t row = RowBytes(yuy2, kWidth);
  for (int i = 0; i < 3; ++i) {
    GstBuffer* b = FrameBuffer(caps, clip[i], i);
    GST_BUFFER_FLAG_SET(b, flags[i]);
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    const Frame got = PackedRows(caps, out);
    EXPECT_EQ(got != clip[i], i < 2) << i;
    // Row 1 is the second row, the first of the bottom field. YUY2 has two bytes a pixel, so at
    // width 96 it is bytes 192 to 383.
    const bool row1Kept = std::equal(got.begin() + row, got.begin() + 2 * row, clip[i].begin() + row);
    // Frame 0 is top-first and has row 1 rebuilt; frame 1 is bottom-first and keeps it. Frame 2
    // passes whole, so the row says nothing about it.
    if (i < 2) EXPECT_EQ(row1Kept, i == 1) << i;
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(out, GST_VIDEO_BUFFER_FLAG_INTERLACED));
    gst_buffer_unref(out);
  }
  gst_harness_teardown(h);
}

// At 25 frames per second an input lasts 40 ms and becomes two outputs of 20 ms. Output k
// therefore starts at k * 20 ms: the third input, at 80 ms, gives outputs 4 and 5 at 80 and 100
// ms.
TEST(ElementTimingTest, DoubleRateMakesTwoHalfFramesPerInputWithTheDiscontinuityOnTheFirst) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, "tff");
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, 3, ClipKind::Combed);
  GstHarness* h = NewHarness({{"double-frame-rate", "true"}});
  gst_harness_set_src_caps_str(h, caps.c_str());
  std::vector<GstBuffer*> out;
  for (int i = 0; i < 3; ++i) {
    GstBuffer* b = FrameBuffer(caps, clip[i], i);
    if (i == 0) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
    if (i == 2) GST_BUFFER_DURATION(b) = GST_CLOCK_TIME_NONE;  // then the caps' frame rate says
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
    while (GstBuffer* o = gst_harness_try_pull(h)) out.push_back(o);
  }
  ASSERT_EQ(out.size(), 6u);
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(GST_BUFFER_PTS(out[k]), k * 20 * GST_MSECOND) << k;
    EXPECT_EQ(GST_BUFFER_DURATION(out[k]), 20 * GST_MSECOND) << k;
    EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(out[k], GST_BUFFER_FLAG_DISCONT), k == 0) << k;
  }
  // The two outputs of an input keep different fields.
  EXPECT_NE(PackedRows(caps, out[0]), PackedRows(caps, out[1]));
  EXPECT_NE(OutputCapsText(h).find("framerate=(fraction)50/1"), std::string::npos) << OutputCapsText(h);
  UnrefAll(out);
  gst_harness_teardown(h);
}

// The property changes before the third push. Outputs are drained after each push, so the counts
// belong to single inputs: one each for the first two, two each for the last two. The output caps
// must follow to 50/1 without new input caps being set.
TEST(ElementTimingTest, DoubleRateSwitchedOnWhilePlayingRenegotiatesFromTheNextFrame) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, "tff");
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, 4, ClipKind::Combed);
  GstHarness* h = NewHarness({});
  gst_harness_set_src_caps_str(h, caps.c_str());
  std::vector<size_t> outputs;
  for (int i = 0; i < 4; ++i) {
    if (i == 2) g_object_set(h->element, "double-frame-rate", TRUE, nullptr);
    ASSERT_EQ(gst_harness_push(h, FrameBuffer(caps, clip[i], i)), GST_FLOW_OK);
    size_t n = 0;
    while (GstBuffer* o = gst_harness_try_pull(h)) {
      gst_buffer_unref(o);
      ++n;
    }
    outputs.push_back(n);
  }
  EXPECT_EQ(outputs, (std::vector<size_t>{1, 1, 2, 2}));
  EXPECT_NE(OutputCapsText(h).find("framerate=(fraction)50/1"), std::string::npos) << OutputCapsText(h);
  gst_harness_teardown(h);
}

TEST(ElementTimingTest, ABufferShorterThanItsCapsIsAnErrorNotACrash) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, "tff");
  // No bytes, a few bytes, and one byte short of a frame: 96 * 2 * 64 - 1 is 12287 of 12288.
  for (size_t size : {size_t{0}, size_t{100}, size_t{kWidth * 2 * kHeight - 1}}) {
    GstHarness* h = NewHarness({});
    gst_harness_set_src_caps_str(h, caps.c_str());
    GstBuffer* b = gst_buffer_new_allocate(nullptr, size, nullptr);
    GST_BUFFER_PTS(b) = 0;
    EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_ERROR) << size;
    gst_harness_teardown(h);
  }
}

// Frames before four seconds of stream time are left alone, the others deinterlaced: which
// ones are is decided by the stream time, so a new segment renumbers the frames. (At 30
// frames per second, where a segment's start time and the frame numbering meet.)
TEST(ElementTimingTest, ANewSegmentRenumbersTheFrames) {
  const std::string caps =
      "video/x-raw,format=YUY2,width=96,height=64,framerate=30/"
      "1,interlace-mode=interleaved,field-order=top-field-first";
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const Frame frame = MakeClip(yuy2, kWidth, kHeight, 1, ClipKind::Combed)[0];
  // Stream time is pts - segmentStart + segmentTime. A time stamp of zero in a segment with start
  // 0 and time 4 s is thus at 4 s and is processed; 2 s in a segment with start and time 1 s is at
  // 2 s and is left alone.
  struct Case {
    const char* what;
    GstClockTime segmentStart, segmentTime, pts;
    bool processed;
  } cases[] = {
      {"before four seconds", 0, 0, 3960 * GST_MSECOND, false},
      {"at four seconds", 0, 0, 4 * GST_SECOND, true},
      {"after a seek to four seconds", 4 * GST_SECOND, 4 * GST_SECOND, 4 * GST_SECOND, true},
      {"a seek to four seconds with time stamps from zero", 0, 4 * GST_SECOND, 0, true},
      {"a seek back to one second", GST_SECOND, GST_SECOND, 2 * GST_SECOND, false},
  };
  for (const Case& c : cases) {
    // A new element for each case, so that no frame count or segment from the case before carries
    // over.
    GstHarness* h = NewHarness({{"segments", "0:00:00.000 off; 0:00:04.000 on"}});
    gst_harness_set_src_caps_str(h, caps.c_str());
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = c.segmentStart;
    segment.time = c.segmentTime;
    segment.position = c.segmentStart;
    // The segment has to come after the caps and before the buffer: GStreamer applies it to the
    // buffers that follow it.
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));
    GstBuffer* b = FrameBuffer(caps, frame, 0);
    GST_BUFFER_PTS(b) = c.pts;
    ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    EXPECT_EQ(PackedRows(caps, out) != frame, c.processed) << c.what;
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
}

// One combed frame, then frames without combing: the detector holds for five seconds of
// output frames at the negotiated rate, 5 frames at 1 per second, 10 at double rate (counted
// from the second output of the combed frame, which detects again).
TEST(ElementTimingTest, TheDetectorHoldsForFiveSecondsOfOutputFrames) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = "video/x-raw,format=YUY2,width=96,height=64,framerate=1/1,interlace-mode=interleaved";
  // Eight inputs outlast the hold: at single rate outputs 5 to 7 must be untouched, at double rate
  // outputs 11 to 15.
  std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, 8, ClipKind::Progressive);
  clip[0] = MakeClip(yuy2, kWidth, kHeight, 1, ClipKind::Combed)[0];
  for (bool doubleRate : {false, true}) {
    GstHarness* h = NewHarness({{"auto-deinterlace", "true"}, {"double-frame-rate", doubleRate ? "true" : "false"}});
    gst_harness_set_src_caps_str(h, caps.c_str());
    std::vector<GstBuffer*> out;
    for (size_t i = 0; i < clip.size(); ++i) {
      GstBuffer* b = FrameBuffer(caps, clip[i], 0);
      GST_BUFFER_PTS(b) = i * GST_SECOND;
      GST_BUFFER_DURATION(b) = GST_SECOND;
      ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
      while (GstBuffer* o = gst_harness_try_pull(h)) out.push_back(o);
    }
    const size_t perInput = doubleRate ? 2 : 1;
    ASSERT_EQ(out.size(), clip.size() * perInput);
    for (size_t k = 0; k < out.size(); ++k) {
      // Output k comes from input k / perInput; at double rate outputs 0 and 1 are both compared
      // with input 0.
      const bool processed = PackedRows(caps, out[k]) != clip[k / perInput];
      // Single rate: k < 5 * 1 + 0, so outputs 0 to 4. Double rate: k < 5 * 2 + 1, so outputs 0 to
      // 10, the extra one because the count restarts at output 1.
      EXPECT_EQ(processed, k < 5 * perInput + (perInput - 1))
          << "output " << k << (doubleRate ? " at double rate" : "");
    }
    UnrefAll(out);
    gst_harness_teardown(h);
  }
}

TEST(ElementPropertyTest, TheCapsFieldOrderSetsTheKeptFieldUnlessGiven) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  // A property given by hand wins over the caps, and only that one: with bff and even given as
  // true, even stays true while start-with-even-frame still becomes false from the caps.
  struct Case {
    const char* order;
    std::vector<std::pair<std::string, std::string>> given;
    bool even, startWithEven;
  } cases[] = {
      {"tff", {}, true, true},
      {"bff", {}, false, false},
      {"", {}, false, false},  // unknown: the defaults stay
      {"bff", {{"even", "true"}}, true, false},
      {"tff", {{"start-with-even-frame", "false"}}, true, false},
  };
  for (const Case& c : cases) {
    GstHarness* h = NewHarness(c.given);
    const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, c.order);
    std::vector<GstBuffer*> out = RunFrames(h, caps, MakeClip(yuy2, kWidth, kHeight, 1, ClipKind::Combed));
    gboolean even = FALSE, startWithEven = FALSE;
    // Read after the run, because the caps that set these values reach the element only then.
    g_object_get(h->element, "even", &even, "start-with-even-frame", &startWithEven, nullptr);
    EXPECT_EQ(even != FALSE, c.even) << c.order;
    EXPECT_EQ(startWithEven != FALSE, c.startWithEven) << c.order;
    UnrefAll(out);
    gst_harness_teardown(h);
  }
}

// The properties are the table's settings, by GStreamer's names, with the level-1 values
// and the table's ranges.
TEST(ElementPropertyTest, TheSettingsAreOfferedWithTheirLevelOneDefaultsAndRanges) {
  // Pairs of a table name and a property name. A setting missing from the table or a property
  // missing from the element stops the test, so a rename on either side has to be made here too.
  const std::pair<const char*, const char*> names[] = {
      {"Enabled", "enabled"},
      {"Even", "even"},
      {"Resize", "resize"},
      {"MergeFields", "merge-fields"},
      {"DoubleFrameRate", "double-frame-rate"},
      {"StartWithEvenFrame", "start-with-even-frame"},
      {"EnableROI", "enable-roi"},
      {"ROILeft", "roi-left"},
      {"ROIRight", "roi-right"},
      {"ROITop", "roi-top"},
      {"ROIBottom", "roi-bottom"},
      {"EnableGlobalPattern", "enable-global-pattern"},
      {"SegmentsTimeFormat", "segments-time-format"},
      {"EnableProtectedArea", "enable-protected-area"},
      {"ProtectedAreaLeft", "protected-area-left"},
      {"ProtectedAreaRight", "protected-area-right"},
      {"ProtectedAreaTop", "protected-area-top"},
      {"ProtectedAreaBottom", "protected-area-bottom"},
      {"AutoDeinterlace", "auto-deinterlace"},
      {"AutoDeinterlaceSensitivity", "auto-deinterlace-sensitivity"},
  };
  GstElement* e = gst_element_factory_make("tmvdeinterlace", nullptr);
  ASSERT_NE(e, nullptr);
  GObjectClass* klass = G_OBJECT_GET_CLASS(e);
  for (const auto& [setting, property] : names) {
    const SettingRow* row = nullptr;
    for (const SettingRow& r : SettingsTable())
      if (std::strcmp(r.name, setting) == 0) row = &r;
    ASSERT_NE(row, nullptr) << setting;
    GParamSpec* spec = g_object_class_find_property(klass, property);
    ASSERT_NE(spec, nullptr) << property;
    // The level-1 default is taken as a number whatever the setting's type; a boolean is then
    // compared as zero or not zero.
    const double level1 = row->defaults.level[TMVDeinterlace_APILEVEL_1];
    GValue v = G_VALUE_INIT;
    g_value_init(&v, spec->value_type);
    g_object_get_property(G_OBJECT(e), property, &v);  // the element's value on creation
    if (G_IS_PARAM_SPEC_BOOLEAN(spec)) {
      EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(spec)->default_value != FALSE, level1 != 0) << property;
      EXPECT_EQ(g_value_get_boolean(&v) != FALSE, level1 != 0) << property;
    } else if (G_IS_PARAM_SPEC_INT(spec)) {
      EXPECT_EQ(G_PARAM_SPEC_INT(spec)->default_value, level1) << property;
      EXPECT_EQ(g_value_get_int(&v), level1) << property;
      // An integer range is compared only for settings that refuse values outside their limits;
      // under another rule the table's limits are not held against the property's.
      if (row->limits.rule == SettingRule::RefuseOutside) {
        EXPECT_EQ(G_PARAM_SPEC_INT(spec)->minimum, row->limits.minimum) << property;
        EXPECT_EQ(G_PARAM_SPEC_INT(spec)->maximum, row->limits.maximum) << property;
      }
    } else {
      ASSERT_TRUE(G_IS_PARAM_SPEC_DOUBLE(spec)) << property;
      EXPECT_EQ(G_PARAM_SPEC_DOUBLE(spec)->default_value, level1) << property;
      EXPECT_EQ(g_value_get_double(&v), level1) << property;
      EXPECT_EQ(G_PARAM_SPEC_DOUBLE(spec)->minimum, row->limits.minimum) << property;
      EXPECT_EQ(G_PARAM_SPEC_DOUBLE(spec)->maximum, row->limits.maximum) << property;
    }
    EXPECT_TRUE(spec->flags & GST_PARAM_MUTABLE_PLAYING) << property;
    g_value_unset(&v);
  }
  // These two texts have no entry among the names above, so their defaults are checked by hand.
  EXPECT_EQ(StringProperty(e, "global-pattern"), "1/1/1 preamble=on");
  EXPECT_EQ(StringProperty(e, "segments"), "");
  gst_object_unref(e);
}

TEST(ElementPropertyTest, ScheduleTextsReadBackInTheirPlainForm) {
  // readBack is the plain form: milliseconds have three digits, spaces and tabs are evened out,
  // and a pattern names its preamble even when the text did not. So 1:02:03.5 comes back as
  // 1:02:03.500, and 2/3/2 as 2/3/2 preamble=on. timeFormat is 1 in the rows with times and 0 in
  // the row with frame numbers.
  struct Case {
    const char* property;
    const char* text;
    const char* readBack;
    int timeFormat;
  } cases[] = {
      {"segments", "0:00:00.000 off; 0:00:04.000 on", "0:00:00.000 off; 0:00:04.000 on", 1},
      {"segments", "  0:00:04 on ;1:02:03.5 pattern 2/1/3\tpreamble=off ",
       "0:00:04.000 on; 1:02:03.500 pattern 2/1/3 preamble=off", 1},
      {"segments", "999:59:59.999 pattern -1/0/0", "999:59:59.999 pattern -1/0/0 preamble=on", 1},
      {"segments", "0 on; 120 off", "0 on; 120 off", 0},
      {"segments", "", "", 1},
      {"global-pattern", "2/3/2", "2/3/2 preamble=on", 1},
      {"global-pattern", "0/0/0 preamble=off", "0/0/0 preamble=off", 1},
  };
  for (const Case& c : cases) {
    GstElement* e = gst_element_factory_make("tmvdeinterlace", nullptr);
    g_object_set(e, "segments-time-format", c.timeFormat, nullptr);
    g_object_set(e, c.property, c.text, nullptr);
    EXPECT_EQ(StringProperty(e, c.property), c.readBack) << c.text;
    // Reaching READY shows that the text was accepted; the next test has this same step fail for
    // refused text.
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS) << c.text;
    // GStreamer wants an element back in the NULL state before its last reference goes.
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
}

TEST(ElementPropertyTest, BadScheduleTextIsRefusedAndNamed) {
  // The texts break the form in different ways: a missing or unknown action, a field out of range
  // (minute 60, second 60, hour 1000), a wrong number of digits, a separator with nothing after
  // it, trailing words, or a pattern that lacks a number or has one too many.
  struct Case {
    const char* property;
    const char* text;
  } cases[] = {
      {"segments", "0:00:04.000"},
      {"segments", "0:00:04.000 maybe"},
      {"segments", "0:60:00.000 on"},
      {"segments", "0:00:60.000 on"},
      {"segments", "1000:00:00.000 on"},
      {"segments", "0:0:04.000 on"},
      {"segments", "0:00:04.0000 on"},
      {"segments", "0:00:04. on"},
      {"segments", "0:00:04.000 on;"},
      {"segments", "0:00:04.000 on;; 0:00:05.000 off"},
      {"segments", "0:00:04.000 on extra"},
      {"segments", "108000000 on"},
      {"segments", "-5 on"},
      {"segments", "4s on"},
      {"segments", "0:00:04.000 pattern"},
      {"segments", "0:00:04.000 pattern 1/1"},
      {"segments", "0:00:04.000 pattern 1/x/1"},
      {"segments", "0:00:04.000 pattern 1/1/99999999999"},
      {"segments", "0:00:04.000 pattern 1/1/1 preamble=maybe"},
      {"segments", "0:00:04.000 pattern 1/1/1 preamble=on more"},
      {"global-pattern", ""},
      {"global-pattern", "1/1"},
      {"global-pattern", "1/1/1/1"},
      {"global-pattern", "a/b/c"},
      {"global-pattern", "1/1/1 off"},
      {"global-pattern", "+1/1/1"},
  };
  for (const Case& c : cases) {
    GstElement* e = gst_element_factory_make("tmvdeinterlace", nullptr);
    // Good values first, so that the checks below show a refused text leaving both properties as
    // they were, not falling back to a default.
    g_object_set(e, "segments", "0:00:01.000 on", "global-pattern", "3/2/1", nullptr);
    // No bus is set yet, so the element has nowhere to post the error and must keep the refusal
    // until the state change.
    g_object_set(e, c.property, c.text, nullptr);
    EXPECT_EQ(StringProperty(e, "segments"), "0:00:01.000 on") << c.text;
    EXPECT_EQ(StringProperty(e, "global-pattern"), "3/2/1 preamble=on") << c.text;
    // Not started with settings other than asked for; the reason is on the bus.
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(e, bus);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE) << c.text;
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(m, nullptr) << c.text;
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    // The message has to name the property, so that a user with both texts set knows which one is
    // wrong.
    EXPECT_NE(std::string(error->message).find(std::string("Invalid ") + c.property), std::string::npos)
        << error->message;
    g_error_free(error);
    gst_message_unref(m);
    // Bad text set with a bus posts its error at once; a good text lets the element start.
    g_object_set(e, c.property, c.text, nullptr);
    m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    EXPECT_NE(m, nullptr) << c.text;
    if (m) gst_message_unref(m);
    // A good text clears the refusal, after which the same element starts. An empty text is good
    // for segments but not for global-pattern, which needs three numbers.
    g_object_set(e, c.property, std::strcmp(c.property, "segments") == 0 ? "" : "1/1/1", nullptr);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS) << c.text;
    gst_element_set_state(e, GST_STATE_NULL);
    gst_element_set_bus(e, nullptr);
    gst_object_unref(bus);
    gst_object_unref(e);
  }
}

TEST(ElementPropertyTest, EdgesAreClampedIntoTheFrame) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  GstHarness* h = NewHarness({{"roi-right", "5000"}, {"protected-area-bottom", "5000"}});
  int right = 0, bottom = 0;
  g_object_get(h->element, "roi-right", &right, "protected-area-bottom", &bottom, nullptr);
  EXPECT_EQ(right, 1600);  // the limit before any caps
  EXPECT_EQ(bottom, 1600);
  std::vector<GstBuffer*> out =
      RunFrames(h, InterlacedCaps(yuy2, kWidth, kHeight, "tff"), MakeClip(yuy2, kWidth, kHeight, 1, ClipKind::Combed));
  g_object_get(h->element, "roi-right", &right, nullptr);
  EXPECT_EQ(right, kWidth);  // streaming start clamps the region to the frame
  // With the caps known, a new value is clamped at once to the frame, 64 rows and 96 columns,
  // without waiting for another frame.
  g_object_set(h->element, "roi-bottom", 5000, "protected-area-right", 5000, nullptr);
  int protectedRight = 0;
  g_object_get(h->element, "roi-bottom", &bottom, "protected-area-right", &protectedRight, nullptr);
  EXPECT_EQ(bottom, kHeight);
  EXPECT_EQ(protectedRight, kWidth);
  UnrefAll(out);
  gst_harness_teardown(h);
}

}  // namespace
