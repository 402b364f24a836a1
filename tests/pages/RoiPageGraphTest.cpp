// The region page on a streaming filter: a frame streamed in the middle of an apply sees the
// rectangle of the apply before it whole, never half of the next one.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "PageGraphSupport.h"
#include "pages/DeinterlaceROIProperties.h"
#include "pages/RoiIoAboutIds.h"

namespace {

using namespace pagetest;

constexpr int kFrames = 120;
constexpr int kWidth = 32, kHeight = 16;
constexpr int64_t kInputFrameTime = 333667;

class RoiPageGraph : public CPageGraphTest {};

// The page, on a thread of its own, applies the two rectangles again and again; in the
// middle of every apply the graph streams one frame, which must be the engine's result for
// the whole rectangle the previous apply left.
TEST_F(RoiPageGraph, AFrameStreamedInTheMiddleOfAnApplySeesTheWholeRectangleBeforeIt) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 16);
  std::vector<TestFrame> frames = filtertest::CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  ASSERT_TRUE(PrepareForStates(false, true));

  MidApplyTurns turns;
  CMidApplyObject object(Object(), MidApplyPoint::TopEdge, [&] { turns.MidApply(); });
  std::thread applier([&] {
    CPageUnderPlainFrame<CDeinterlaceROIProperties> under(static_cast<ISettingsEdit*>(&object));
    turns.Apply(
        under, [](CDialogDriver& d, int k) { return TypeRectangle(d, kRoiStates[k], kWidth, kHeight); },
        [&] { return Settings(); });
  });
  RunHeld();  // the test thread is the upstream streaming thread
  turns.Stream(kFrames, [&](int i) { StreamFrame(frames, i); });
  applier.join();
  const std::string& failure = turns.failure;
  const DeinterlaceSettings(&whole)[2] = turns.whole;
  const std::vector<int>& stateBefore = turns.stateBefore;
  ASSERT_EQ(failure, "");

  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(whole[k].ROILeft, kRoiStates[k].left);
    EXPECT_EQ(whole[k].ROITop, kRoiStates[k].top);
    EXPECT_EQ(whole[k].ROIRight, kRoiStates[k].right);
    EXPECT_EQ(whole[k].ROIBottom, kRoiStates[k].bottom);
  }
  filtertest::EngineModel model(type, true, kInputFrameTime);
  auto output = [&](int i, const DeinterlaceSettings& s) {
    return model.Frame(frames[i].bytes, s, filtertest::PlainFrameNumber(frames[i].start));
  };
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  ASSERT_GE(stateBefore.size(), static_cast<size_t>(kFrames));
  int seen[2] = {0, 0};
  for (int i = 0; i < kFrames; ++i) {
    const int k = stateBefore[static_cast<size_t>(i)];
    EXPECT_TRUE(got[i].bytes == output(i, whole[k])) << "frame " << i << " is not the result of rectangle " << k;
    ++seen[k];
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // The check tells half a rectangle (the new right, left and bottom over the old top) apart
  // from both whole ones.
  for (int k = 0; k < 2; ++k) {
    DeinterlaceSettings half = whole[k];
    half.ROITop = whole[k ^ 1].ROITop;
    int apart = 0;
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<BYTE> mixed = output(i, half);
      apart += mixed != output(i, whole[0]) && mixed != output(i, whole[1]);
    }
    EXPECT_GE(apart, kFrames / 2) << "half of rectangle " << k << " is told apart on too few frames";
  }
}

}  // namespace
