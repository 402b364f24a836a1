// One thread streams frames through the filter in a running graph while another applies,
// again and again, two settings states that differ in all five segments and in the region
// of interest. Each state is applied as a property page applies one: every segment
// removed, new ones added and filled in, the region's edges put one at a time, all on an
// edit, then committed. Every output frame must be the engine's result for one of the two
// whole states: never for a record without segments, with segments still at their
// defaults, or with half a rectangle.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "FilterTestSupport.h"
#include "SettingsCompare.h"
#include "control/ITMVDeinterlace.h"
#include "control/SettingsEdit.h"

namespace filtertest {
namespace {

constexpr int kFrames = 120;
constexpr int64_t kInputFrameTime = 333667;

struct SegmentPlan {
  LONGLONG start;
  sSEGMENT_OPERATION_MODE mode;
  LONG data;
};

struct StatePlan {
  SegmentPlan segments[5];
  LONG left, right, top, bottom;
};

// On a 32 x 16 picture. The regions are disjoint, and the rectangle made of one's left and
// right and the other's top and bottom is disjoint from both. Frames 0-19 and 96-119 are
// deinterlaced in both states, 20-23 and 48-71 in A only, 24-47 and 72-95 in B only. Both
// last segments deinterlace, as frames past the stream's end do.
constexpr StatePlan kStateA = {{{0, MODE_DEINTERLACE_ALL, 1},
                                {24, MODE_NO_DEINTERLACE, 2},
                                {48, MODE_DEINTERLACE_ALL, 3},
                                {72, MODE_NO_DEINTERLACE, 4},
                                {96, MODE_DEINTERLACE_ALL, 5}},
                               0,
                               16,
                               0,
                               8};
constexpr StatePlan kStateB = {{{0, MODE_DEINTERLACE_ALL, 11},
                                {20, MODE_NO_DEINTERLACE, 12},
                                {24, MODE_DEINTERLACE_ALL, 13},
                                {48, MODE_NO_DEINTERLACE, 14},
                                {72, MODE_DEINTERLACE_ALL, 15}},
                               16,
                               32,
                               8,
                               16};

// The page's order of calls, on an edit; the first failing call's name, or empty.
std::string ApplyAsThePageDoes(ITMVDeinterlace* edit, const StatePlan& plan) {
  LONG count = 0;
  if (edit->get_SegmentsCount(&count) != S_OK) return "get_SegmentsCount";
  for (LONG i = 0; i < count; ++i)
    if (edit->RemoveSegment(0) != S_OK) return "RemoveSegment";
  for (LONG i = 0; i < 5; ++i)
    if (edit->AddSegment(i) != S_OK) return "AddSegment";
  for (LONG i = 0; i < 5; ++i) {
    const SegmentPlan& s = plan.segments[i];
    if (edit->SetSegmentStartFrame(i, s.start) != S_OK) return "SetSegmentStartFrame";
    if (edit->SetSegmentOperationMode(i, s.mode) != S_OK) return "SetSegmentOperationMode";
    if (edit->SetSegmentData(i, s.data) != S_OK) return "SetSegmentData";
  }
  if (edit->put_EnableROI(VARIANT_TRUE) != S_OK) return "put_EnableROI";
  // Right, left, right and bottom, top, bottom reach the rectangle from any stored one.
  if (edit->put_ROIRight(plan.right) != S_OK || edit->put_ROILeft(plan.left) != S_OK ||
      edit->put_ROIRight(plan.right) != S_OK)
    return "the left and right edges";
  if (edit->put_ROIBottom(plan.bottom) != S_OK || edit->put_ROITop(plan.top) != S_OK ||
      edit->put_ROIBottom(plan.bottom) != S_OK)
    return "the top and bottom edges";
  return {};
}

using SettingsEditStressTest = FilterGraphTest;

TEST_F(SettingsEditStressTest, EveryFrameIsTheEnginesResultForOneOfTheTwoWholeStates) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16, 16);
  std::vector<TestFrame> frames = CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);  // the stream's length, for the last segment's end
  ComPtr<ITMVDeinterlace> deint;
  ComPtr<ISettingsEdit> edits;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &deint), S_OK);
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &edits), S_OK);
  ASSERT_EQ(deint->put_AutoDeinterlace(VARIANT_FALSE), S_OK);
  ASSERT_EQ(deint->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME), S_OK);

  // Both states once before streaming, so that the records they leave are known.
  DeinterlaceSettings whole[2];
  for (int k : {1, 0}) {
    ComPtr<ITMVDeinterlace> edit;
    ASSERT_EQ(edits->BeginEdit(edit.GetAddressOf()), S_OK);
    ASSERT_EQ(ApplyAsThePageDoes(edit.Get(), k == 0 ? kStateA : kStateB), "");
    ASSERT_EQ(edits->CommitEdit(edit.Get()), S_OK);
    whole[k] = Settings();
  }

  RunHeld();  // the test thread is the upstream streaming thread
  std::mutex lock;
  std::condition_variable changed;
  uint64_t commits = 0;
  bool done = false;
  std::string failure;
  int strayRecords = 0;
  std::thread applier([&] {
    for (int k = 1;; k ^= 1) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (done || !failure.empty()) return;
      }
      ComPtr<ITMVDeinterlace> edit;
      std::string failed = edits->BeginEdit(edit.GetAddressOf()) == S_OK ? "" : "BeginEdit";
      if (failed.empty()) failed = ApplyAsThePageDoes(edit.Get(), k == 0 ? kStateA : kStateB);
      if (failed.empty() && edits->CommitEdit(edit.Get()) != S_OK) failed = "CommitEdit";
      // The only writer is this thread: the record now holds the state just applied.
      const bool isWhole = SameSettings(filter->Settings().Snapshot(), whole[k]);
      std::lock_guard<std::mutex> guard(lock);
      if (!failed.empty()) failure = failed;
      if (!isWhole) ++strayRecords;
      ++commits;
      changed.notify_all();
    }
  });

  bool fed = true;
  for (int i = 0; i < kFrames && fed; ++i) {
    const HRESULT hr = FeedFrame(frames[i]);
    EXPECT_EQ(hr, S_OK) << "frame " << i;
    fed = hr == S_OK;
    // At least one commit after this frame took its settings, so that consecutive frames
    // can see different states.
    std::unique_lock<std::mutex> guard(lock);
    const uint64_t target = commits + 1;
    if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs),
                          [&] { return commits >= target || !failure.empty(); })) {
      ADD_FAILURE() << "the applying thread made no progress";
      fed = false;
    }
    if (!failure.empty()) fed = false;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  applier.join();
  EXPECT_EQ(failure, "") << "the first call that failed";
  EXPECT_EQ(strayRecords, 0) << "a commit left a record other than its state";

  EngineModel model(type, true, kInputFrameTime);
  FixedDuration duration(kFrames);
  auto output = [&](int i, const DeinterlaceSettings& s) {
    return model.Frame(frames[i].bytes, s, PlainFrameNumber(frames[i].start), &duration);
  };
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  int onlyA = 0, onlyB = 0;
  for (int i = 0; i < kFrames; ++i) {
    const bool a = got[i].bytes == output(i, whole[0]);
    const bool b = got[i].bytes == output(i, whole[1]);
    EXPECT_TRUE(a || b) << "frame " << i << " is the result of neither whole state";
    onlyA += a && !b;
    onlyB += b && !a;
  }
  EXPECT_GT(onlyA, 0) << "no frame shows state A alone";
  EXPECT_GT(onlyB, 0) << "no frame shows state B alone";

  // The check tells the states between two calls apart from both whole states.
  DeinterlaceSettings noSegments = whole[0];
  noSegments.Segments = DeinterlaceSettings::EmptySegments();
  DeinterlaceSettings defaultSegments = whole[0];
  defaultSegments.Segments =
      std::make_shared<const std::vector<SegmentEntry>>(5, SegmentEntry::Create(whole[0].GlobalPattern, 0));
  DeinterlaceSettings halfRectangle = whole[1];
  halfRectangle.ROITop = whole[0].ROITop;
  halfRectangle.ROIBottom = whole[0].ROIBottom;
  for (const auto& [name, torn] : {std::pair<const char*, const DeinterlaceSettings*>{"no segments", &noSegments},
                                   {"segments at their defaults", &defaultSegments},
                                   {"half a rectangle", &halfRectangle}}) {
    int apart = 0;
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<BYTE> mixed = output(i, *torn);
      apart += mixed != output(i, whole[0]) && mixed != output(i, whole[1]);
    }
    EXPECT_GE(apart, 24) << name << " is told apart on too few frames";
  }
}

}  // namespace
}  // namespace filtertest
