// The element numbers frames at the stream's rate: a segment's start time means that time
// (the README's schedule first deinterlaces the frame at or after 4 s at 25, 30000/1001, 30
// and 50 frames per second), and a pattern counts frames, one a frame, at any rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GstTestSupport.h"

namespace {

using namespace gsttest;

constexpr int kWidth = 32, kHeight = 16;

// Whether each output frame differs from its input, for frames pushed at the caps' rate.
std::vector<bool> ProcessedFrames(const std::string& rate,
                                  const std::vector<std::pair<std::string, std::string>>& props, int frames) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, "tff", rate);
  // One combed frame, pushed again and again: whatever changes was deinterlaced.
  const Frame frame = MakeClip(yuy2, kWidth, kHeight, 1, ClipKind::Combed)[0];
  GstHarness* h = NewHarness(props);
  std::vector<GstBuffer*> out = RunFrames(h, caps, std::vector<Frame>(static_cast<size_t>(frames), frame));
  std::vector<bool> processed;
  for (GstBuffer* b : out) processed.push_back(PackedRows(caps, b) != frame);
  UnrefAll(out);
  gst_harness_teardown(h);
  return processed;
}

TEST(ElementSegmentTimesTest, TheFirstDeinterlacedFrameIsTheOneAtFourSeconds) {
  struct Case {
    const char* rate;
    int first;  // the first frame at or after 4 s
  } cases[] = {{"25/1", 100}, {"30000/1001", 120}, {"30/1", 120}, {"50/1", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int frames = c.first + 10;
    const std::vector<bool> processed =
        ProcessedFrames(c.rate, {{"segments", "0:00:00.000 off; 0:00:04.000 on"}}, frames);
    ASSERT_EQ(processed.size(), static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) EXPECT_EQ(processed[k], k >= c.first) << "frame " << k;
  }
}

// P/I/D 0/1/2 without a preamble: the segment's start frame is its preamble (left alone, as
// preamble=off says), then one frame left and two deinterlaced, frame after frame, whatever
// the rate. (Numbered in thirtieths of a second, 25 frames a second would skip every sixth
// number and break the cycle.)
TEST(ElementSegmentTimesTest, APatternCountsFramesAtAnyRate) {
  for (const char* rate : {"25/1", "30000/1001", "50/1"}) {
    SCOPED_TRACE(rate);
    const std::vector<bool> processed =
        ProcessedFrames(rate, {{"segments", "0:00:00.000 pattern 0/1/2 preamble=off"}}, 30);
    ASSERT_EQ(processed.size(), 30u);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(processed[k], k > 0 && (k - 1) % 3 != 0) << "frame " << k;
  }
}

}  // namespace
