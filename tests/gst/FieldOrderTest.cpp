// Where the element finds the field order: the caps' field-order, or, when the caps give
// none, each frame's flags (as parsers and decoders mark them). Taken the wrong way round,
// single rate keeps the later field and double rate shows every pair of moments swapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "GstTestSupport.h"

namespace {

using namespace gsttest;
using Properties = std::vector<std::pair<std::string, std::string>>;

constexpr int kWidth = 96, kHeight = 64;

// Interlaced caps in `mode` (interleaved or mixed) with `order` ("tff", "bff", "" none).
std::string StreamCaps(const ClipFormat& format, int width, int height, const std::string& mode,
                       const std::string& order) {
  std::string caps = InterlacedCaps(format, width, height, order);
  if (mode != "interleaved") caps.replace(caps.find("interleaved"), std::string("interleaved").size(), mode);
  return caps;
}

// A mixed stream's frames are marked interlaced; a frame marked top field first says so.
guint FrameFlags(const std::string& mode, bool tff) {
  guint flags = tff ? GST_VIDEO_BUFFER_FLAG_TFF : 0;
  if (mode == "mixed") flags |= GST_VIDEO_BUFFER_FLAG_INTERLACED;
  return flags;
}

std::vector<std::string> HostArguments(bool doubleRate, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = HostLevel1Arguments();
  if (doubleRate) args.insert(args.end(), {"--set", "DoubleFrameRate=true"});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The element's outputs, packed, in order.
std::vector<Frame> ElementOutputs(const Properties& properties, const std::string& caps, const std::vector<Frame>& clip,
                                  const std::vector<guint>& flags) {
  GstHarness* h = NewHarness(properties);
  if (!h) return {};
  std::vector<GstBuffer*> out = RunFrames(h, caps, clip, flags);
  std::vector<Frame> frames;
  for (GstBuffer* b : out) frames.push_back(PackedRows(caps, b));
  UnrefAll(out);
  gst_harness_teardown(h);
  return frames;
}

// Outputs compared byte for byte, naming the first output and byte that differ.
void ExpectSameFrames(const std::vector<Frame>& got, const std::vector<Frame>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), expected[i].size()) << "output " << i;
    size_t at = 0;
    while (at < got[i].size() && got[i][at] == expected[i][at]) ++at;
    EXPECT_EQ(at, got[i].size()) << "output " << i << " first differs at byte " << at;
  }
}

struct OrderCase {
  const char* name;
  const char* mode;       // interlace-mode of the caps
  const char* capsOrder;  // the caps' field-order: "tff", "bff" or "" (none)
  bool tffFlag;           // every frame carries GST_VIDEO_BUFFER_FLAG_TFF
  bool doubleRate;
  Properties given;               // properties the user set
  const char* hostOrder;          // the host's --field-order that must give the same output
  std::vector<std::string> host;  // the given properties as host settings
};

const OrderCase kOrderCases[] = {
    {"caps_tff", "interleaved", "tff", false, false, {}, "tff", {}},
    {"caps_bff", "interleaved", "bff", false, false, {}, "bff", {}},
    {"caps_tff_double_rate", "interleaved", "tff", false, true, {}, "tff", {}},
    {"caps_bff_double_rate", "interleaved", "bff", false, true, {}, "bff", {}},
    {"flags_tff", "interleaved", "", true, false, {}, "tff", {}},
    {"flags_bff", "interleaved", "", false, false, {}, "bff", {}},
    {"flags_tff_double_rate", "interleaved", "", true, true, {}, "tff", {}},
    {"flags_bff_double_rate", "interleaved", "", false, true, {}, "bff", {}},
    {"mixed_flags_tff_double_rate", "mixed", "", true, true, {}, "tff", {}},
    {"mixed_flags_bff", "mixed", "", false, false, {}, "bff", {}},
    // The caps' order holds over frames that say another.
    {"caps_bff_over_tff_flags_double_rate", "interleaved", "bff", true, true, {}, "bff", {}},
    // What the user set holds over the stream's order.
    {"given_even_over_tff_flags", "interleaved", "", true, false, {{"even", "false"}}, "tff", {"--set", "Even=false"}},
    {"given_start_with_even_over_tff_flags_double_rate",
     "interleaved",
     "",
     true,
     true,
     {{"start-with-even-frame", "false"}},
     "tff",
     {"--set", "StartWithEvenFrame=false"}},
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class FieldOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FieldOrderTest, OutputIsTheHostsInTheStreamsFieldOrder) {
  const OrderCase& c = GetParam();
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  constexpr int kFrames = 8;
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, kFrames, ClipKind::Combed);
  std::string error;
  const std::vector<Frame> expected =
      RunHost(yuy2, kWidth, kHeight, c.hostOrder, HostArguments(c.doubleRate, c.host), clip, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(expected.size(), c.doubleRate ? 2u * kFrames : kFrames);
  if (c.given.empty()) {
    // The two orders give other bytes, so agreeing says which order the element took.
    const std::vector<Frame> other = RunHost(yuy2, kWidth, kHeight, std::string(c.hostOrder) == "tff" ? "bff" : "tff",
                                             HostArguments(c.doubleRate), clip, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_NE(other, expected);
  }

  Properties properties = c.given;
  if (c.doubleRate) properties.emplace_back("double-frame-rate", "true");
  const std::string caps = StreamCaps(yuy2, kWidth, kHeight, c.mode, c.capsOrder);
  const std::vector<guint> flags(clip.size(), FrameFlags(c.mode, c.tffFlag));
  ExpectSameFrames(ElementOutputs(properties, caps, clip, flags), expected);
}

INSTANTIATE_TEST_SUITE_P(Places, FieldOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream whose frames change their order half way: from the first frame in the new order
// on, the output is the new order's (both field frames of that input too).
struct SwitchCase {
  const char* name;
  const char* mode;
  const char* first;  // the first half's order; the second half is in the other
  bool doubleRate;
};

const SwitchCase kSwitchCases[] = {
    {"mixed_tff_to_bff", "mixed", "tff", false},
    {"mixed_bff_to_tff", "mixed", "bff", false},
    {"mixed_tff_to_bff_double_rate", "mixed", "tff", true},
    {"mixed_bff_to_tff_double_rate", "mixed", "bff", true},
    {"interleaved_tff_to_bff_double_rate", "interleaved", "tff", true},
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class FieldOrderSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(FieldOrderSwitchTest, FramesFromTheSwitchOnFollowTheNewOrder) {
  const SwitchCase& c = GetParam();
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  constexpr int kFrames = 10, kHalf = kFrames / 2;
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, kFrames, ClipKind::Combed);
  const std::vector<Frame> firstHalf(clip.begin(), clip.begin() + kHalf), secondHalf(clip.begin() + kHalf, clip.end());
  const std::string first = c.first, second = first == "tff" ? "bff" : "tff";
  std::string error;
  std::vector<Frame> expected = RunHost(yuy2, kWidth, kHeight, first, HostArguments(c.doubleRate), firstHalf, &error);
  ASSERT_TRUE(error.empty()) << error;
  const std::vector<Frame> expectedSecond =
      RunHost(yuy2, kWidth, kHeight, second, HostArguments(c.doubleRate), secondHalf, &error);
  ASSERT_TRUE(error.empty()) << error;
  const std::vector<Frame> unswitched =
      RunHost(yuy2, kWidth, kHeight, first, HostArguments(c.doubleRate), secondHalf, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_NE(unswitched, expectedSecond);  // a switch that is missed shows
  expected.insert(expected.end(), expectedSecond.begin(), expectedSecond.end());
  ASSERT_EQ(expected.size(), c.doubleRate ? 2u * kFrames : kFrames);

  std::vector<guint> flags;
  for (int i = 0; i < kFrames; ++i) flags.push_back(FrameFlags(c.mode, (i < kHalf ? first : second) == "tff"));
  const std::string caps = StreamCaps(yuy2, kWidth, kHeight, c.mode, "");
  GstHarness* h = NewHarness(c.doubleRate ? Properties{{"double-frame-rate", "true"}} : Properties{});
  ASSERT_NE(h, nullptr);
  std::vector<GstBuffer*> out = RunFrames(h, caps, clip, flags);
  std::vector<Frame> got;
  for (GstBuffer* b : out) got.push_back(PackedRows(caps, b));
  ExpectSameFrames(got, expected);
  // The properties read the order the stream is in now.
  gboolean even = FALSE, startWithEven = FALSE;
  g_object_get(h->element, "even", &even, "start-with-even-frame", &startWithEven, nullptr);
  EXPECT_EQ(even != FALSE, second == "tff");
  EXPECT_EQ(startWithEven != FALSE, second == "tff");
  UnrefAll(out);
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(Switches, FieldOrderSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Against GStreamer's own deinterlacer: a progressive source at 50 frames per second, woven
// into 25 interlaced frames, back at double rate; each output is compared with the source
// frame of its moment.

constexpr int kSourceWidth = 160, kSourceHeight = 120;

// YUY2 source frame `j`: a texture drifting right and down under a box moving faster, so
// that each field's moment differs from the other's everywhere.
Frame SourceFrame(int j) {
  const size_t rowBytes = kSourceWidth * 2;
  Frame f(rowBytes * kSourceHeight);
  const int boxLeft = (8 + 5 * j) % kSourceWidth, boxTop = (6 + 3 * j) % kSourceHeight;
  for (int y = 0; y < kSourceHeight; ++y) {
    for (int x = 0; x < kSourceWidth; ++x) {
      const bool inBox =
          ((x - boxLeft + kSourceWidth) % kSourceWidth) < 36 && ((y - boxTop + kSourceHeight) % kSourceHeight) < 28;
      const double texture = std::sin(2 * M_PI * (x + 2.0 * j) / 31.0) * std::cos(2 * M_PI * (y - 1.5 * j) / 37.0);
      const double luma = inBox ? 215 + (x + y) % 16 : 110 + 45 * texture;
      f[y * rowBytes + 2 * x] = static_cast<uint8_t>(std::lround(luma));
      // U on even pixels, V on odd ones, slowly varying.
      f[y * rowBytes + 2 * x + 1] = static_cast<uint8_t>(x % 2 == 0 ? 128 + (x * 40) / kSourceWidth : 110 + y / 4);
    }
  }
  return f;
}

// Interlaced frame k: the first field from source frame 2k, the second from 2k + 1.
std::vector<Frame> Interlace(const std::vector<Frame>& source, bool tff) {
  const size_t rowBytes = kSourceWidth * 2;
  std::vector<Frame> frames;
  for (size_t k = 0; 2 * k + 1 < source.size(); ++k) {
    Frame f(source[2 * k].size());
    for (int y = 0; y < kSourceHeight; ++y) {
      const bool firstField = (y % 2 == 0) == tff;
      const Frame& from = source[2 * k + (firstField ? 0 : 1)];
      std::copy_n(from.begin() + y * rowBytes, rowBytes, f.begin() + y * rowBytes);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

// PSNR of the luma over every output, each matched by its time stamp to the source frame
// of that moment; *matched receives how many were.
double LumaPsnr(const std::string& caps, const std::vector<GstBuffer*>& outputs, const std::vector<Frame>& source,
                int* matched) {
  const GstClockTime fieldTime = GST_SECOND / 50;
  double squares = 0;
  size_t samples = 0;
  *matched = 0;
  for (GstBuffer* b : outputs) {
    if (!GST_BUFFER_PTS_IS_VALID(b)) continue;
    const size_t j = (GST_BUFFER_PTS(b) + fieldTime / 2) / fieldTime;
    if (j >= source.size()) continue;
    const Frame got = PackedRows(caps, b);
    if (got.size() != source[j].size()) continue;
    for (size_t i = 0; i < got.size(); i += 2) {
      const double d = static_cast<double>(got[i]) - source[j][i];
      squares += d * d;
    }
    samples += got.size() / 2;
    ++*matched;
  }
  if (samples == 0) return 0;
  const double mse = squares / static_cast<double>(samples);
  return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

// GStreamer's deinterlace element, loaded from the system's plugin folder (the tests'
// registry holds only the plugin under test); false, with the reason, when it is missing.
bool SystemDeinterlaceAvailable(std::string* why) {
  if (GstElementFactory* f = gst_element_factory_find("deinterlace")) {
    gst_object_unref(f);
    return true;
  }
  const std::string path = std::string(GST_SYSTEM_PLUGIN_DIR) + "/libgstdeinterlace.so";
  GError* error = nullptr;
  GstPlugin* plugin = gst_plugin_load_file(path.c_str(), &error);
  if (!plugin) {
    *why = "GStreamer's deinterlace element (gstreamer1.0-plugins-good) is not loadable from " + path + ": " +
           (error ? error->message : "no reason given");
    g_clear_error(&error);
    return false;
  }
  gst_object_unref(plugin);
  GstElementFactory* f = gst_element_factory_find("deinterlace");
  if (!f) {
    *why = path + " holds no deinterlace element";
    return false;
  }
  gst_object_unref(f);
  return true;
}

// Every output of an element in a harness, the ones it drains at the end of the stream too.
std::vector<GstBuffer*> RunToEnd(GstHarness* h, const std::string& caps, const std::vector<Frame>& frames,
                                 const std::vector<guint>& flags) {
  std::vector<GstBuffer*> out = RunFrames(h, caps, frames, flags);
  gst_harness_push_event(h, gst_event_new_eos());
  while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
  return out;
}

struct PsnrCase {
  const char* name;
  bool tff;
  bool inCaps;  // the order in the caps; otherwise in the frames' flags
};

const PsnrCase kPsnrCases[] = {
    {"tff_in_flags", true, false},
    {"bff_in_flags", false, false},
    {"tff_in_caps", true, true},
    {"bff_in_caps", false, true},
};

void PrintTo(const PsnrCase& c, std::ostream* os) { *os << c.name; }

class DoubleRateQualityTest : public ::testing::TestWithParam<PsnrCase> {};

TEST_P(DoubleRateQualityTest, LumaPsnrIsWithinOneDecibelOfGStreamersLinearDeinterlacer) {
  const PsnrCase& c = GetParam();
  std::string why;
  if (!SystemDeinterlaceAvailable(&why)) GTEST_SKIP() << why;
  constexpr int kSourceFrames = 24;
  std::vector<Frame> source;
  for (int j = 0; j < kSourceFrames; ++j) source.push_back(SourceFrame(j));
  const std::vector<Frame> clip = Interlace(source, c.tff);
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(yuy2, kSourceWidth, kSourceHeight, c.inCaps ? (c.tff ? "tff" : "bff") : "");
  const std::vector<guint> flags(clip.size(), !c.inCaps && c.tff ? GST_VIDEO_BUFFER_FLAG_TFF : 0);

  GstHarness* ours = NewHarness({{"double-frame-rate", "true"}, {"merge-fields", "false"}});
  ASSERT_NE(ours, nullptr);
  std::vector<GstBuffer*> ourOutputs = RunToEnd(ours, caps, clip, flags);
  GstHarness* theirs = gst_harness_new("deinterlace");
  ASSERT_NE(theirs, nullptr);
  gst_util_set_object_arg(G_OBJECT(theirs->element), "method", "linear");
  gst_util_set_object_arg(G_OBJECT(theirs->element), "fields", "all");
  std::vector<GstBuffer*> theirOutputs = RunToEnd(theirs, caps, clip, flags);

  int ourMatched = 0, theirMatched = 0;
  const double ourPsnr = LumaPsnr(caps, ourOutputs, source, &ourMatched);
  const double theirPsnr = LumaPsnr(caps, theirOutputs, source, &theirMatched);
  EXPECT_EQ(ourMatched, kSourceFrames);
  // GStreamer's element may keep back a field or two at the edges of its history.
  EXPECT_GE(theirMatched, kSourceFrames - 2);
  EXPECT_NEAR(ourPsnr, theirPsnr, 1.0) << "luma PSNR: ours " << ourPsnr << " dB, GStreamer's " << theirPsnr << " dB";
  RecordProperty("psnr_y_ours", std::to_string(ourPsnr));
  RecordProperty("psnr_y_gstreamer", std::to_string(theirPsnr));
  UnrefAll(ourOutputs);
  UnrefAll(theirOutputs);
  gst_harness_teardown(ours);
  gst_harness_teardown(theirs);
}

INSTANTIATE_TEST_SUITE_P(Orders, DoubleRateQualityTest, ::testing::ValuesIn(kPsnrCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
