// Settings changed from another thread while buffers flow: each frame is made under one
// whole snapshot (never half of a segment list), and the change reaches the next frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "GstTestSupport.h"

namespace {

using namespace gsttest;

TEST(ElementConcurrencyTest, APropertyChangedWhileBuffersFlowAppliesWholeFromAFrame) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  constexpr int kWidth = 96, kHeight = 64, kFrames = 20, kRounds = 15;
  const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, "tff");
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, kFrames, ClipKind::Combed);
  // Two schedules of several segments each, one the other's complement, and two modes.
  const char* schedules[] = {"0:00:00.000 on; 0:00:00.200 off; 0:00:00.400 on; 0:00:00.600 off",
                             "0:00:00.000 off; 0:00:00.200 on; 0:00:00.400 off; 0:00:00.600 on"};
  const char* merges[] = {"false", "true"};

  // What each frame is under each of the four combinations.
  std::vector<std::vector<Frame>> reference;
  for (const char* schedule : schedules) {
    for (const char* merge : merges) {
      GstHarness* h = NewHarness({{"segments", schedule}, {"merge-fields", merge}});
      std::vector<GstBuffer*> out = RunFrames(h, caps, clip);
      std::vector<Frame> frames;
      for (GstBuffer* b : out) frames.push_back(PackedRows(caps, b));
      ASSERT_EQ(frames.size(), clip.size());
      reference.push_back(frames);
      UnrefAll(out);
      gst_harness_teardown(h);
    }
  }

  GstHarness* h = NewHarness({{"segments", schedules[0]}});
  gst_harness_set_src_caps_str(h, caps.c_str());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (unsigned i = 0; !done; ++i) {
      g_object_set(h->element, "segments", schedules[i % 2], nullptr);
      gst_util_set_object_arg(G_OBJECT(h->element), "merge-fields", merges[(i / 3) % 2]);
    }
  });
  std::thread reader([&] {
    while (!done) {
      gchar* text = nullptr;
      gboolean merge = FALSE;
      g_object_get(h->element, "segments", &text, "merge-fields", &merge, nullptr);
      const std::string s = text ? text : "";
      g_free(text);
      EXPECT_TRUE(s == schedules[0] || s == schedules[1]) << s;
    }
  });

  for (int i = 0; i < kFrames * kRounds; ++i) {
    const int n = i % kFrames;
    ASSERT_EQ(gst_harness_push(h, FrameBuffer(caps, clip[n], n)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    const Frame got = PackedRows(caps, out);
    gst_buffer_unref(out);
    bool matched = false;
    for (size_t r = 0; r < reference.size(); ++r) {
      if (got == reference[r][n]) matched = true;
    }
    EXPECT_TRUE(matched) << "frame " << n << " of round " << i / kFrames << " is none of the four settings' frames";
  }
  done = true;
  writer.join();
  reader.join();
  gst_harness_teardown(h);
}

}  // namespace
