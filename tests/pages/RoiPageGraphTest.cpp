// The region page on a streaming filter: a frame streamed in the middle of an apply sees the
// rectangle of the apply before it whole, never half of the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "MidApplySupport.h"
#include "SettingsPageSupport.h"
#include "filter/FilterTestSupport.h"
#include "pages/DeinterlaceROIProperties.h"
#include "pages/RoiIoAboutIds.h"

namespace {

using namespace pagetest;
using filtertest::kGuardMs;

constexpr int kFrames = 120;
constexpr int kWidth = 32, kHeight = 16;
constexpr int64_t kInputFrameTime = 333667;

class RoiPageGraph : public filtertest::FilterGraphTest {
 protected:
  void SetUp() override {
    ClearUserHive();
    FilterGraphTest::SetUp();
  }
  void TearDown() override {
    FilterGraphTest::TearDown();
    ClearUserHive();
  }
};

// The page, on a thread of its own, applies the two rectangles again and again; in the
// middle of every apply the graph streams one frame, which must be the engine's result for
// the whole rectangle the previous apply left.
TEST_F(RoiPageGraph, AFrameStreamedInTheMiddleOfAnApplySeesTheWholeRectangleBeforeIt) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 16);
  std::vector<TestFrame> frames = filtertest::CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  ComPtr<ITMVDeinterlace> deint;
  ASSERT_EQ(filter.As(&deint), S_OK);
  ASSERT_EQ(deint->put_AutoDeinterlace(VARIANT_FALSE), S_OK);
  ASSERT_EQ(deint->put_MergeFields(VARIANT_FALSE), S_OK);
  ASSERT_EQ(deint->put_EnableROI(-1), S_OK);

  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  uint64_t turns = 0, fedTurns = 0;
  bool done = false;
  std::string failure;
  std::vector<int> stateBefore;
  int lastApplied = -1;
  CMidApplyObject object(static_cast<IBaseFilter*>(filter.Get()), MidApplyPoint::TopEdge, [&] {
    std::unique_lock<std::mutex> guard(lock);
    if (!armed || done) return;
    stateBefore.push_back(lastApplied);
    const uint64_t mine = ++turns;
    changed.notify_all();
    if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs), [&] { return fedTurns >= mine || done; })) {
      failure = "no frame was streamed in the middle of the apply";
    }
  });
  DeinterlaceSettings whole[2];
  std::thread applier([&] {
    CPageUnderPlainFrame<CDeinterlaceROIProperties> under(static_cast<ISettingsEdit*>(&object));
    CDialogDriver driver(under.Frame());
    auto fail = [&](const std::string& what) {
      std::lock_guard<std::mutex> guard(lock);
      failure = what;
      changed.notify_all();
    };
    if (!under.Activate()) return fail("activation");
    for (int k = 0;; k ^= 1) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (done || !failure.empty()) return;
      }
      if (!TypeRectangle(driver, kRoiStates[k], kWidth, kHeight)) return fail("typing a rectangle");
      const HRESULT hr = under.Page().Apply();
      if (hr != S_OK) return fail("apply: " + std::to_string(hr));
      std::lock_guard<std::mutex> guard(lock);
      if (!armed) whole[k] = Settings();
      lastApplied = k;
      if (k == 1 && !armed) armed = true;
      changed.notify_all();
    }
  });
  RunHeld();  // the test thread is the upstream streaming thread
  for (int i = 0; i < kFrames; ++i) {
    {
      std::unique_lock<std::mutex> guard(lock);
      if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs),
                            [&] { return turns > fedTurns || !failure.empty(); })) {
        ADD_FAILURE() << "the page made no progress";
        break;
      }
      if (!failure.empty()) break;
    }
    ComPtr<CMediaSample> sample = filtertest::MakeSample(frames[i].bytes);
    sample->SetTime(&frames[i].start, &frames[i].stop);
    EXPECT_EQ(Feed(sample.Get()), S_OK) << "frame " << i;
    std::lock_guard<std::mutex> guard(lock);
    ++fedTurns;
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    changed.notify_all();
  }
  applier.join();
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
