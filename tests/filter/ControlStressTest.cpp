// One thread streams frames through the filter in a running graph while another runs
// every setter of the control interface in a loop, moving rectangles and adding and
// removing segments. Each setter is one change of the settings record, so the record
// only ever holds the states found between two setter calls; every output frame must be
// the engine's result for one of them, never for a mix of two.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "FilterTestSupport.h"
#include "SettingsCompare.h"
#include "control/ITMVDeinterlace.h"

namespace filtertest {
namespace {

constexpr int kFrames = 120;
constexpr int64_t kInputFrameTime = 333667;

// Every field of two records, the segment entries byte for byte.
bool SameRecord(const DeinterlaceSettings& a, const DeinterlaceSettings& b) { return SameSettings(a, b); }

struct SetterStep {
  std::string name;
  std::function<HRESULT(ITMVDeinterlace*)> call;
  HRESULT expected = S_OK;
};

// The protected area of the two whole states, left, right, top, bottom. Chosen so that a
// rectangle with the edges of one and the others of the other, cut by the region of
// interest of the second state, covers bytes neither of them covers.
constexpr LONG kAreaA[4] = {0, 16, 0, 8};
constexpr LONG kAreaB[4] = {8, 28, 4, 14};

// State A (set up before streaming): deinterlace all frames of a 32 x 8 region with the
// odd field kept, the protected area A restored. The cycle turns it into state B (a
// 16 x 10 region moved down and right, both fields merged, a pattern segment in front,
// processing switched off and on, time-addressed segments) and back to A, one setter at
// a time, through every setter of the interface. DoubleFrameRate keeps its value here:
// a change reconnects the graph, which has tests of its own; the resets are refused
// while the graph runs and change nothing.
std::vector<SetterStep> SettersFromAToBAndBack() {
  using I = ITMVDeinterlace;
  auto step = [](std::string name, std::function<HRESULT(I*)> call, HRESULT expected = S_OK) {
    return SetterStep{std::move(name), std::move(call), expected};
  };
  return {
      // A -> B
      step("Even on", [](I* c) { return c->put_Even(VARIANT_TRUE); }),
      step("merge on", [](I* c) { return c->put_MergeFields(VARIANT_TRUE); }),
      step("ROI bottom 16", [](I* c) { return c->put_ROIBottom(16); }),
      step("ROI top 6", [](I* c) { return c->put_ROITop(6); }),
      step("ROI right 24", [](I* c) { return c->put_ROIRight(24); }),
      step("ROI left 8", [](I* c) { return c->put_ROILeft(8); }),
      step("protected area B",
           [](I* c) { return c->SetProtectedAreaParams(kAreaB[0], kAreaB[1], kAreaB[2], kAreaB[3]); }),
      step("protected area off", [](I* c) { return c->put_EnableProtectedArea(VARIANT_FALSE); }),
      step("segment in front", [](I* c) { return c->AddSegment(0); }),
      step("front segment by pattern", [](I* c) { return c->SetSegmentOperationMode(0, MODE_DEINTERLACE_PATTERN); }),
      step("front segment pattern", [](I* c) { return c->SetSegmentPattern(0, 0, 1, 2, VARIANT_FALSE); }),
      step("second segment late", [](I* c) { return c->SetSegmentStartFrame(1, 100000); }),
      step("front segment data", [](I* c) { return c->SetSegmentData(0, 7); }),
      step("second segment at 2 s", [](I* c) { return c->SetSegmentStartTime(1, 0, 0, 2, 0); }),
      step("frame rate 25", [](I* c) { return c->put_FrameRate(25.0); }),
      step("global pattern", [](I* c) { return c->SetGlobalPattern(2, 1, 3, VARIANT_FALSE); }),
      step("global pattern on", [](I* c) { return c->put_EnableGlobalPattern(VARIANT_TRUE); }),
      step("disabled", [](I* c) { return c->put_Enabled(VARIANT_FALSE); }),
      step("resize on", [](I* c) { return c->put_Resize(VARIANT_TRUE); }),
      step("even frame first", [](I* c) { return c->put_StartWithEvenFrame(VARIANT_TRUE); }),
      step("sensitivity 4", [](I* c) { return c->put_AutoDeinterlaceSensitivity(4.0); }),
      step("settings imported", [](I* c) { return c->put_DeinterlaceSettingsImportState(VARIANT_TRUE); }),
      step("ROI imported", [](I* c) { return c->put_ROISettingsImportState(VARIANT_TRUE); }),
      step("auto detection off", [](I* c) { return c->put_AutoDeinterlace(VARIANT_FALSE); }),
      step("ROI flag 1", [](I* c) { return c->put_EnableROI(1); }),
      step("double rate unchanged", [](I* c) { return c->put_DoubleFrameRate(VARIANT_FALSE); }),
      step(
          "reset level 2", [](I* c) { return c->ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2); }, VFW_E_WRONG_STATE),
      step("enabled", [](I* c) { return c->put_Enabled(VARIANT_TRUE); }),
      step("segments by time", [](I* c) { return c->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_TIME); }),
      // B -> A
      step("segments by frame", [](I* c) { return c->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME); }),
      step("Even off", [](I* c) { return c->put_Even(VARIANT_FALSE); }),
      step("merge off", [](I* c) { return c->put_MergeFields(VARIANT_FALSE); }),
      step("ROI left 0", [](I* c) { return c->put_ROILeft(0); }),
      step("ROI top 0", [](I* c) { return c->put_ROITop(0); }),
      step("ROI right 32", [](I* c) { return c->put_ROIRight(32); }),
      step("ROI bottom 8", [](I* c) { return c->put_ROIBottom(8); }),
      step("protected area on", [](I* c) { return c->put_EnableProtectedArea(VARIANT_TRUE); }),
      step("protected area A",
           [](I* c) { return c->SetProtectedAreaParams(kAreaA[0], kAreaA[1], kAreaA[2], kAreaA[3]); }),
      step("front segment removed", [](I* c) { return c->RemoveSegment(0); }),
      step("segment from frame 0", [](I* c) { return c->SetSegmentStartFrame(0, 0); }),
      step("frame rate 30", [](I* c) { return c->put_FrameRate(30.0); }),
      step("global pattern back", [](I* c) { return c->SetGlobalPattern(1, 1, 1, VARIANT_TRUE); }),
      step("global pattern off", [](I* c) { return c->put_EnableGlobalPattern(VARIANT_FALSE); }),
      step("resize off", [](I* c) { return c->put_Resize(VARIANT_FALSE); }),
      step("odd frame first", [](I* c) { return c->put_StartWithEvenFrame(VARIANT_FALSE); }),
      step("sensitivity 1", [](I* c) { return c->put_AutoDeinterlaceSensitivity(1.0); }),
      step("settings import seen", [](I* c) { return c->put_DeinterlaceSettingsImportState(VARIANT_FALSE); }),
      step("ROI import seen", [](I* c) { return c->put_ROISettingsImportState(VARIANT_FALSE); }),
      step("ROI flag -1", [](I* c) { return c->put_EnableROI(VARIANT_TRUE); }),
      step(
          "reset level 1", [](I* c) { return c->ResetToDefaults(); }, VFW_E_WRONG_STATE),
  };
}

// Where the cycle ends, so that it runs through the same states every round.
void SetUpStateA(ITMVDeinterlace* c) {
  ASSERT_EQ(c->put_AutoDeinterlace(VARIANT_FALSE), S_OK);
  ASSERT_EQ(c->put_FrameRate(30.0), S_OK);
  ASSERT_EQ(c->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(c->put_EnableROI(VARIANT_TRUE), S_OK);
  ASSERT_EQ(c->put_ROIRight(32), S_OK);
  ASSERT_EQ(c->put_ROIBottom(8), S_OK);
  ASSERT_EQ(c->put_ROILeft(0), S_OK);
  ASSERT_EQ(c->put_ROITop(0), S_OK);
  ASSERT_EQ(c->SetProtectedAreaParams(kAreaA[0], kAreaA[1], kAreaA[2], kAreaA[3]), S_OK);
  ASSERT_EQ(c->put_EnableProtectedArea(VARIANT_TRUE), S_OK);
  ASSERT_EQ(c->put_Even(VARIANT_FALSE), S_OK);
  ASSERT_EQ(c->put_MergeFields(VARIANT_FALSE), S_OK);
  ASSERT_EQ(c->AddSegment(-1), S_OK);
  ASSERT_EQ(c->SetSegmentOperationMode(0, MODE_DEINTERLACE_ALL), S_OK);
}

using ControlStressTest = FilterGraphTest;

TEST_F(ControlStressTest, EveryFrameIsTheEnginesResultForAStateBetweenTwoSetterCalls) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16, 16);
  std::vector<TestFrame> frames = CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);  // the stream's length, for the last segment's end
  ComPtr<ITMVDeinterlace> deint;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &deint), S_OK);
  SetUpStateA(deint.Get());
  if (HasFatalFailure()) return;

  // The test thread is the upstream streaming thread; the source's own stays held.
  RunHeld();
  const std::vector<SetterStep> steps = SettersFromAToBAndBack();
  const DeinterlaceSettings start = Settings();
  // The state each step leaves; the same in every round, since the cycle ends where it
  // starts.
  std::vector<std::vector<DeinterlaceSettings>> after(steps.size());
  std::vector<std::string> wrongResults;
  int unclosed = 0;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> calls{0};
  std::thread setter([&] {
    while (!done.load()) {
      for (size_t p = 0; p < steps.size(); ++p) {
        const HRESULT hr = steps[p].call(deint.Get());
        if (hr != steps[p].expected) wrongResults.push_back(steps[p].name);
        // The only writer is this thread: the record now holds this step's state.
        const DeinterlaceSettings now = filter->Settings().Snapshot();
        std::vector<DeinterlaceSettings>& known = after[p];
        bool seen = false;
        for (const DeinterlaceSettings& s : known) seen = seen || SameRecord(s, now);
        if (!seen) {
          if (known.empty())
            known.push_back(now);
          else
            ++unclosed;
        }
        calls.fetch_add(1);
      }
    }
  });

  bool fed = true;
  for (int i = 0; i < kFrames && fed; ++i) {
    const HRESULT hr = FeedFrame(frames[i]);
    EXPECT_EQ(hr, S_OK) << "frame " << i;
    fed = hr == S_OK;
    // Let at least one setter complete after this frame took its settings, so that
    // consecutive frames can see different states.
    const uint64_t target = calls.load() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (calls.load() < target && fed) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the setter thread made no progress";
        fed = false;
      }
      std::this_thread::yield();
    }
  }
  done = true;
  setter.join();
  EXPECT_TRUE(wrongResults.empty()) << "first unexpected result: "
                                    << (wrongResults.empty() ? std::string() : wrongResults.front());
  EXPECT_EQ(unclosed, 0) << "the cycle does not return to where it starts";

  std::vector<const DeinterlaceSettings*> states{&start};
  for (const auto& known : after)
    for (const DeinterlaceSettings& s : known) states.push_back(&s);

  EngineModel model(type, true, kInputFrameTime);
  FixedDuration duration(kFrames);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  int awayFromStart = 0;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(got[i].start, frames[i].start);
    const int32_t number = PlainFrameNumber(frames[i].start);
    bool matched = false;
    for (const DeinterlaceSettings* s : states) {
      if (model.Frame(frames[i].bytes, *s, number, &duration) == got[i].bytes) {
        matched = true;
        break;
      }
    }
    EXPECT_TRUE(matched) << "frame " << i << " is the result of no state the record held";
    if (got[i].bytes != model.Frame(frames[i].bytes, start, number, &duration)) ++awayFromStart;
  }
  EXPECT_GT(awayFromStart, 0) << "the setters changed nothing the frames show";

  // The check tells a mix apart: the protected area with the left and right edges of B
  // and the top and bottom of A, in the state that first holds B's rectangle.
  ASSERT_FALSE(after[6].empty());
  DeinterlaceSettings torn = after[6].front();
  ASSERT_EQ(torn.ProtectedAreaLeft, kAreaB[0]);
  ASSERT_NE(torn.EnableProtectedArea, 0);
  torn.ProtectedAreaTop = kAreaA[2];
  torn.ProtectedAreaBottom = kAreaA[3];
  int tornMatches = 0;
  for (int i = 0; i < kFrames; ++i) {
    const int32_t number = PlainFrameNumber(frames[i].start);
    const std::vector<BYTE> mixed = model.Frame(frames[i].bytes, torn, number, &duration);
    for (const DeinterlaceSettings* s : states) {
      if (model.Frame(frames[i].bytes, *s, number, &duration) == mixed) {
        ++tornMatches;
        break;
      }
    }
  }
  EXPECT_EQ(tornMatches, 0) << "a torn protected area must match no whole state";
}

}  // namespace
}  // namespace filtertest
