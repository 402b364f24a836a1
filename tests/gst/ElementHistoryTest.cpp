// The element's adaptive method: each frame out one frame late with its own time stamp, made
// with the frames on either side; the stream's ends and every break (flush, seek, new
// segment, discontinuity, new caps) leave the neighbour across it missing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "GstTestSupport.h"
#include "engine/FrameDeinterlacer.h"

namespace {

using namespace gsttest;

// kNone marks a missing neighbour in a Made entry. It is negative so that it can't collide with a
// frame number, and it must be tested for before it is used as an index.
constexpr int kWidth = 32, kHeight = 16, kNone = -1;

// Dropped still pushes its frame, flagged as a discontinuity; Resized pushes one at half the
// height. Seek is a flush followed by a new segment.
enum class Act { Frame, Dropped, Flush, Seek, Segment, End, Resized };
struct Step {
  Act act;
  // Index into the clip and the source of the time stamp; steps that push no buffer ignore it.
  int frame = 0;
};
// An output: the frame it is made of and the neighbours it must be made with.
struct Made {
  // All three are frame numbers of the clip, or kNone for a neighbour. Entries stand in the order
  // the outputs must arrive.
  int frame, previous, next;
};

struct HistoryCase {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<Step> steps;
  std::vector<Made> made;
};

// GoogleTest finds this by argument lookup and shows the name in place of a dump of the struct's
// bytes.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

// The breaks differ in what becomes of the held frame. In the flush case frame 1 is held when the
// flush arrives and never comes out, so the list goes from 0 to 2. A new segment, a discontinuity
// or new caps sends it out instead, as {1, 0, kNone}. In both, the next frame starts with no
// previous one.
const HistoryCase kCases[] = {
    {"first_and_last_frame",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Frame, 2}, {Act::End}},
     {{0, kNone, 1}, {1, 0, 2}, {2, 1, kNone}}},
    {"one_frame", {{Act::Frame, 4}, {Act::End}}, {{4, kNone, kNone}}},
    {"flush_drops_the_held_frame",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Flush}, {Act::Frame, 2}, {Act::Frame, 3}, {Act::End}},
     {{0, kNone, 1}, {2, kNone, 3}, {3, 2, kNone}}},
    {"seek",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Seek}, {Act::Frame, 7}, {Act::Frame, 8}, {Act::End}},
     {{0, kNone, 1}, {7, kNone, 8}, {8, 7, kNone}}},
    {"new_segment",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Segment}, {Act::Frame, 2}, {Act::Frame, 3}, {Act::End}},
     {{0, kNone, 1}, {1, 0, kNone}, {2, kNone, 3}, {3, 2, kNone}}},
    {"dropped_frame",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Dropped, 3}, {Act::Frame, 4}, {Act::End}},
     {{0, kNone, 1}, {1, 0, kNone}, {3, kNone, 4}, {4, 3, kNone}}},
    {"new_caps",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Resized, 2}, {Act::Resized, 3}, {Act::End}},
     {{0, kNone, 1}, {1, 0, kNone}, {2, kNone, 3}, {3, 2, kNone}}},
};

class ElementHistoryTest : public ::testing::TestWithParam<HistoryCase> {};

// Plays a case's steps into the element and collects what comes out, then has the engine make each
// expected frame directly from the neighbours listed in the case and compares the bytes.
TEST_P(ElementHistoryTest, StreamEventsGiveTheseFramesNeighboursAndTimes) {
  const HistoryCase& c = GetParam();
  const ClipFormat& format = FormatNamed("YUY2");
  // Ten frames, so every frame number in a step must be below 10; the resized flags have the same
  // length.
  const std::vector<Frame> clip = MakeClip(format, kWidth, kHeight, 10, ClipKind::Combed);
  const std::vector<Frame> resizedClip = MakeClip(format, kWidth, kHeight / 2, 10, ClipKind::Combed);
  const std::string caps = InterlacedCaps(format, kWidth, kHeight, "tff");
  const std::string resizedCaps = InterlacedCaps(format, kWidth, kHeight / 2, "tff");

  GstHarness* h = NewHarness({{"method", "adaptive"}, {"auto-deinterlace", "false"}});
  ASSERT_NE(h, nullptr);
  gst_harness_set_src_caps_str(h, caps.c_str());
  std::vector<GstBuffer*> out;
  // Remembers by frame number which clip an output came from, so one case can't push the same
  // number at both sizes.
  std::vector<bool> resized(10, false);
  auto pull = [&] {
    while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
  };
  // A failed ASSERT in here leaves only the lambda; the test itself goes on.
  auto segment = [&] {
    GstSegment s;
    gst_segment_init(&s, GST_FORMAT_TIME);
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&s)));
  };
  for (const Step& s : c.steps) {
    switch (s.act) {
      case Act::Frame:
      case Act::Dropped: {
        GstBuffer* b = FrameBuffer(caps, clip[s.frame], s.frame);
        // The flag has to be set before the push, which hands the buffer over to the harness.
        if (s.act == Act::Dropped) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
        ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
        break;
      }
      case Act::Resized:
        // Caps change once, at frame 2, the first resized frame of the only case that has any. A
        // case starting its resized frames at another number would need this condition changed.
        if (s.frame == 2) gst_harness_set_src_caps_str(h, resizedCaps.c_str());
        resized[s.frame] = true;
        ASSERT_EQ(gst_harness_push(h, FrameBuffer(resizedCaps, resizedClip[s.frame], s.frame)), GST_FLOW_OK);
        break;
      case Act::Flush:
      case Act::Seek:
        ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_start()));
        ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
        if (s.act == Act::Seek) segment();
        break;
      case Act::Segment: segment(); break;
      // End of stream brings out the last held frame, which therefore has no next one.
      case Act::End: ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos())); break;
    }
    pull();
  }

  // The engine, given the neighbours the case names, makes what the element sent.
  ASSERT_EQ(out.size(), c.made.size());
  CFrameDeinterlacer engine;
  CCombingDetector detector;
  for (size_t i = 0; i < out.size(); ++i) {
    const Made& m = c.made[i];
    SCOPED_TRACE(m.frame);
    const bool small = resized[m.frame];
    const std::vector<Frame>& frames = small ? resizedClip : clip;
    const int height = small ? kHeight / 2 : kHeight;
    // At 25 frames a second frame 7 is due at 280 ms. An output carrying the time of the push that
    // released it would show 320 ms and fail.
    EXPECT_EQ(GST_BUFFER_PTS(out[i]), gst_util_uint64_scale(m.frame, GST_SECOND, 25));
    FrameLayout layout;
    ASSERT_TRUE(MakeFrameLayout({kWidth, -height, 16, false, 400000}, &layout));
    // These must agree with what the element runs under, such as auto-deinterlace off in
    // NewHarness above, or the bytes would differ for reasons unrelated to history.
    DeinterlaceSettings settings;
    settings.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
    settings.AutoDeinterlace = VARIANT_FALSE;
    settings.Even = 1;
    settings.StartWithEvenFrame = 1;
    Frame want(frames[m.frame].size());
    FrameJob job{layout, settings, FrameStep::Frame, true, frames[m.frame], want};
    job.Method = DeinterlaceMethod::Adaptive;
    // Left unset for kNone, which is how the engine is told that a neighbour is missing.
    if (m.previous != kNone) job.Previous = frames[m.previous];
    if (m.next != kNone) job.Next = frames[m.next];
    int32_t length = 0;
    ASSERT_EQ(engine.Produce(job, detector, &length), S_OK);
    EXPECT_EQ(PackedRows(small ? resizedCaps : caps, out[i]), want);
  }
  UnrefAll(out);
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(Events, ElementHistoryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A change of method applies from the next frame: the adaptive method starts its history
// there, and leaving it sends the held frame out (with no next frame) before the new one.
TEST(ElementMethodTest, AChangeAppliesFromTheNextFrame) {
  const ClipFormat& format = FormatNamed("YUY2");
  const std::vector<Frame> clip = MakeClip(format, kWidth, kHeight, 4, ClipKind::Combed);
  const std::string caps = InterlacedCaps(format, kWidth, kHeight, "tff");
  GstHarness* h = NewHarness({{"auto-deinterlace", "false"}});
  ASSERT_NE(h, nullptr);
  gst_harness_set_src_caps_str(h, caps.c_str());
  // Frame 0 leaves at once, 1 is held, 2 releases 1, and going back to interpolate before frame 3
  // releases 2 ahead of 3.
  const struct {
    const char* method;  // set before the frame
    std::vector<int> out;
  } steps[] = {{"interpolate", {0}}, {"adaptive", {}}, {nullptr, {1}}, {"interpolate", {2, 3}}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (steps[i].method) gst_util_set_object_arg(G_OBJECT(h->element), "method", steps[i].method);
    ASSERT_EQ(gst_harness_push(h, FrameBuffer(caps, clip[i], i)), GST_FLOW_OK);
    std::vector<int> got;
    while (GstBuffer* b = gst_harness_try_pull(h)) {
      // Turns the time stamp back into a frame number: 80 ms gives 2.
      got.push_back(static_cast<int>(gst_util_uint64_scale(GST_BUFFER_PTS(b), 25, GST_SECOND)));
      gst_buffer_unref(b);
    }
    EXPECT_EQ(got, steps[i].out);
  }
  gint method = -1;
  g_object_get(h->element, "method", &method, nullptr);
  EXPECT_EQ(method, 0);
  gst_harness_teardown(h);
}

// Upstream is asked for room for the two input buffers the adaptive method holds; the
// interpolation asks nothing of it.
TEST(ElementMethodTest, UpstreamIsAskedForTheBuffersTheMethodHolds) {
  const ClipFormat& format = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(format, kWidth, kHeight, "tff");
  const std::vector<Frame> clip = MakeClip(format, kWidth, kHeight, 1, ClipKind::Combed);
  for (const char* method : {"interpolate", "adaptive"}) {
    SCOPED_TRACE(method);
    GstHarness* h = NewHarness({{"method", method}});
    ASSERT_NE(h, nullptr);
    gst_harness_set_src_caps_str(h, caps.c_str());
    ASSERT_EQ(gst_harness_push(h, FrameBuffer(caps, clip[0], 0)), GST_FLOW_OK);  // negotiated
    GstCaps* c = gst_caps_from_string(caps.c_str());
    GstQuery* query = gst_query_new_allocation(c, TRUE);
    gst_caps_unref(c);
    // The peer of the harness's source pad is the element's sink pad, so the element answers as it
    // would to an upstream allocator.
    gst_pad_peer_query(h->srcpad, query);
    // Stays 0 when no pool is proposed, which satisfies the interpolate case and fails the
    // adaptive one.
    guint min = 0;
    if (gst_query_get_n_allocation_pools(query) > 0)
      gst_query_parse_nth_allocation_pool(query, 0, nullptr, nullptr, &min, nullptr);
    // Three is the two held buffers plus one for upstream to fill.
    if (std::string(method) == "adaptive")
      EXPECT_GE(min, 3u);
    else
      EXPECT_LT(min, 3u);
    gst_query_unref(query);
    gst_harness_teardown(h);
  }
}

// With merge-fields on, merging wins: nothing is held, and the element says so once.
TEST(ElementMethodTest, MergingWinsAndIsSaidOnce) {
  const ClipFormat& format = FormatNamed("YUY2");
  const std::vector<Frame> clip = MakeClip(format, kWidth, kHeight, 4, ClipKind::Combed);
  const std::string caps = InterlacedCaps(format, kWidth, kHeight, "tff");
  GstHarness* h = NewHarness({{"method", "adaptive"}, {"merge-fields", "true"}});
  ASSERT_NE(h, nullptr);
  GstBus* bus = gst_bus_new();
  // Attached before caps and frames flow, so that a warning posted at either point is caught.
  gst_element_set_bus(h->element, bus);
  gst_harness_set_src_caps_str(h, caps.c_str());
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(gst_harness_push(h, FrameBuffer(caps, clip[i], i)), GST_FLOW_OK);
    // Pulled straight after its own push, so a frame held back until the next one would give null
    // here.
    GstBuffer* b = gst_harness_try_pull(h);
    ASSERT_NE(b, nullptr) << "frame " << i << " is not held";
    gst_buffer_unref(b);
  }
  int notes = 0;
  // Doesn't wait: messages of other types are discarded, and null ends the loop once the bus is
  // empty.
  while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
    ++notes;
    gst_message_unref(m);
  }
  EXPECT_EQ(notes, 1);
  gst_element_set_bus(h->element, nullptr);
  gst_object_unref(bus);
  gst_harness_teardown(h);
}

}  // namespace
