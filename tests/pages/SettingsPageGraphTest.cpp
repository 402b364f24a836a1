// The settings page on a filter in a graph: Double frame rate reconnects once, at the
// commit; and a frame streamed in the middle of an apply sees the settings before it whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "PageGraphSupport.h"

namespace {

using namespace pagetest;

REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE& mt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
}

class SettingsPageGraph : public CPageGraphTest {};

TEST_F(SettingsPageGraph, DoubleFrameRateOnAConnectedGraphReconnectsOnceAtTheCommit) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  Build(type);
  source->SetFrames(filtertest::CombedFrames(type, 4));
  RunToStreamEnd();
  const int runs = source->RunCount();
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.Click(1089));
  ASSERT_TRUE(driver.Click(1090));
  EXPECT_EQ(source->RunCount(), runs) << "nothing reconnects before the apply";
  EXPECT_EQ(under.Page().Apply(), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1) << "one reconnection";
  CMediaType out;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(FrameTimeOf(out), FrameTimeOf(type) / 2);
  EXPECT_NE(Settings().DoubleFrameRate, 0);
  EXPECT_NE(Settings().StartWithEvenFrame, 0);
  // Applied again with nothing changed there: no reconnection.
  ASSERT_TRUE(driver.Click(1090));
  EXPECT_EQ(under.Page().Apply(), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1);
}

constexpr int kFrames = 120;
constexpr int64_t kInputFrameTime = 333667;

// The page, on a thread of its own, applies two states that differ in all five segments
// again and again; in the middle of every apply the graph streams one frame, which must be
// the engine's result for the whole state the previous apply left.
TEST_F(SettingsPageGraph, AFrameStreamedInTheMiddleOfAnApplySeesTheWholeStateBeforeIt) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16, 16);
  std::vector<TestFrame> frames = filtertest::CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  ASSERT_TRUE(PrepareForStates(true, false));

  MidApplyTurns turns;
  CMidApplyObject object(Object(), MidApplyPoint::ThirdSegment, [&] { turns.MidApply(); });
  std::thread applier([&] {
    CSettingsPageUnderFrame under(static_cast<ISettingsEdit*>(&object));
    turns.Apply(
        under, [](CDialogDriver& d, int k) { return TypeSegments(d, kSegmentStates[k]); }, [&] { return Settings(); });
  });
  RunHeld();  // the test thread is the upstream streaming thread
  turns.Stream(kFrames, [&](int i) { StreamFrame(frames, i); });
  applier.join();
  const std::string& failure = turns.failure;
  const DeinterlaceSettings(&whole)[2] = turns.whole;
  const std::vector<int>& stateBefore = turns.stateBefore;
  ASSERT_EQ(failure, "");

  filtertest::EngineModel model(type, true, kInputFrameTime);
  filtertest::FixedDuration duration(kFrames);
  auto output = [&](int i, const DeinterlaceSettings& s) {
    return model.Frame(frames[i].bytes, s, filtertest::PlainFrameNumber(frames[i].start), &duration);
  };
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  ASSERT_GE(stateBefore.size(), static_cast<size_t>(kFrames));
  int onlyA = 0, onlyB = 0;
  for (int i = 0; i < kFrames; ++i) {
    const int k = stateBefore[static_cast<size_t>(i)];
    EXPECT_TRUE(got[i].bytes == output(i, whole[k])) << "frame " << i << " is not the result of state " << k;
    onlyA += k == 0;
    onlyB += k == 1;
  }
  EXPECT_GT(onlyA, 0);
  EXPECT_GT(onlyB, 0);
  // The check tells the records between two calls apart from both whole states.
  DeinterlaceSettings noSegments = whole[0];
  noSegments.Segments = DeinterlaceSettings::EmptySegments();
  DeinterlaceSettings defaultSegments = whole[0];
  defaultSegments.Segments =
      std::make_shared<const std::vector<SegmentEntry>>(5, SegmentEntry::Create(whole[0].GlobalPattern, 0));
  for (const auto& [name, torn] : {std::pair<const char*, const DeinterlaceSettings*>{"no segments", &noSegments},
                                   {"segments at their defaults", &defaultSegments}}) {
    int apart = 0;
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<BYTE> mixed = output(i, *torn);
      apart += mixed != output(i, whole[0]) && mixed != output(i, whole[1]);
    }
    EXPECT_GE(apart, 20) << name << " is told apart on too few frames";
  }
}

}  // namespace
