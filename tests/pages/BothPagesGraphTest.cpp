// The settings page and the region page applying on one streaming filter at the same time:
// every frame is the engine's result for a whole state, never one without segments or with
// half a rectangle, and neither page's commit takes back what the other one wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "PageGraphSupport.h"
#include "pages/DeinterlaceROIProperties.h"

namespace {

using namespace pagetest;
using filtertest::kGuardMs;

constexpr int kFrames = 120;
constexpr int kWidth = 32, kHeight = 16;
constexpr int64_t kInputFrameTime = 333667;
enum Party { kSettingsPage, kRoiPage };

class BothPagesGraph : public CPageGraphTest {};

// The filter's settings whenever both pages stood in the middle of an apply, with the state
// each page's last finished apply left (-1 before its first).
struct Snapshot {
  DeinterlaceSettings settings;
  int applied[2];
};

// Whether the record holds exactly the segments of state k (k < 0: no check).
::testing::AssertionResult HasSegments(const DeinterlaceSettings& s, int k) {
  if (k < 0) return ::testing::AssertionSuccess();
  if (!s.Segments || s.Segments->size() != 5) return ::testing::AssertionFailure() << "not five segments";
  for (size_t i = 0; i < 5; ++i) {
    const SegmentEntry& e = (*s.Segments)[i];
    const SegmentPlan& plan = kSegmentStates[k][i];
    if (e.StartFrame != plan.start || (e.OperationMode == MODE_NO_DEINTERLACE) != (plan.modeButton == 1181)) {
      return ::testing::AssertionFailure() << "segment " << i << " is not the one of state " << k;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the record holds exactly rectangle r (r < 0: no check).
::testing::AssertionResult HasRectangle(const DeinterlaceSettings& s, int r) {
  if (r < 0) return ::testing::AssertionSuccess();
  const RoiPlan& plan = kRoiStates[r];
  if (s.ROILeft != plan.left || s.ROITop != plan.top || s.ROIRight != plan.right || s.ROIBottom != plan.bottom) {
    return ::testing::AssertionFailure() << "not rectangle " << r;
  }
  return ::testing::AssertionSuccess();
}

// Each page on a thread of its own applies its two states again and again. Whenever both
// stand in the middle of an apply (their edits open and partly written), the test takes the
// filter's settings, lets one of them go on (the two by turns) and streams a frame while
// that page finishes its apply and commits. The frame must be the engine's result for the
// settings before or after that commit.
TEST_F(BothPagesGraph, FramesStreamedWhileBothPagesApplySeeWholeStates) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 16);
  std::vector<TestFrame> frames = filtertest::CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  ASSERT_TRUE(PrepareForStates(true, true));

  PageThreads threads;
  std::mutex& lock = threads.lock;
  std::condition_variable& changed = threads.changed;
  bool parked[2] = {false, false};  // in the middle of an apply, waiting
  bool go[2] = {false, false};      // let go on by the streaming thread
  int applied[2] = {-1, -1};
  const bool& done = threads.done;
  std::string& failure = threads.failure;
  auto midApply = [&](Party p) {
    std::unique_lock<std::mutex> guard(lock);
    if (done) return;
    parked[p] = true;
    changed.notify_all();
    if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs), [&] { return go[p] || done; })) {
      failure = "a page was not let go on in the middle of its apply";
    }
    go[p] = false;
    parked[p] = false;
  };
  CMidApplyObject settingsObject(Object(), MidApplyPoint::ThirdSegment, [&] { midApply(kSettingsPage); });
  CMidApplyObject roiObject(Object(), MidApplyPoint::TopEdge, [&] { midApply(kRoiPage); });

  // One page's loop: type state k, apply, note it, the other state next.
  auto applier = [&](Party p, auto& under, auto typeState) {
    ApplyByTurns(threads, under, typeState, [&](int k) { applied[p] = k; });
  };
  std::thread settingsThread([&] {
    CSettingsPageUnderFrame under(static_cast<ISettingsEdit*>(&settingsObject));
    applier(kSettingsPage, under, [](CDialogDriver& d, int k) { return TypeSegments(d, kSegmentStates[k]); });
  });
  std::thread roiThread([&] {
    CPageUnderPlainFrame<CDeinterlaceROIProperties> under(static_cast<ISettingsEdit*>(&roiObject));
    applier(kRoiPage, under, [](CDialogDriver& d, int k) { return TypeRectangle(d, kRoiStates[k], kWidth, kHeight); });
  });

  std::vector<Snapshot> snapshots;
  // Waits until both pages stand in the middle of an apply and takes the settings then.
  auto snapshot = [&] {
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs),
                          [&] { return (parked[0] && parked[1]) || !failure.empty(); })) {
      failure = "the pages made no progress";
    }
    if (!failure.empty()) return false;
    snapshots.push_back({Settings(), {applied[0], applied[1]}});
    return true;
  };
  RunHeld();  // the test thread is the upstream streaming thread
  for (int i = 0; i < kFrames && snapshot(); ++i) {
    {
      std::lock_guard<std::mutex> guard(lock);
      // No longer standing there, before it even woke.
      parked[i % 2] = false;
      go[i % 2] = true;
      changed.notify_all();
    }
    StreamFrame(frames, i);
  }
  snapshot();  // what the last frame's commit left
  threads.Finish();
  settingsThread.join();
  roiThread.join();
  ASSERT_EQ(failure, "");
  ASSERT_EQ(snapshots.size(), static_cast<size_t>(kFrames) + 1);

  // Between two frames exactly one commit; the settings are the whole states both pages
  // applied last: no commit took back what the other page wrote.
  for (size_t j = 0; j < snapshots.size(); ++j) {
    const Snapshot& s = snapshots[j];
    EXPECT_TRUE(HasSegments(s.settings, s.applied[kSettingsPage])) << "before frame " << j;
    EXPECT_TRUE(HasRectangle(s.settings, s.applied[kRoiPage])) << "before frame " << j;
    if (j == 0) continue;
    const int moved = j % 2 == 1 ? kSettingsPage : kRoiPage;
    EXPECT_NE(s.applied[moved], snapshots[j - 1].applied[moved]) << "before frame " << j;
    EXPECT_EQ(s.applied[moved ^ 1], snapshots[j - 1].applied[moved ^ 1]) << "before frame " << j;
  }

  filtertest::EngineModel model(type, true, kInputFrameTime);
  filtertest::FixedDuration duration(kFrames);
  auto output = [&](int i, const DeinterlaceSettings& s) {
    return model.Frame(frames[i].bytes, s, filtertest::PlainFrameNumber(frames[i].start), &duration);
  };
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  // The records of an apply cut in two, told apart from both whole states around a frame on
  // enough frames for the check to mean something.
  const struct {
    const char* name;
    Party page;
    void (*tear)(DeinterlaceSettings&, const DeinterlaceSettings& other);
  } torn[] = {
      {"no segments", kSettingsPage,
       [](DeinterlaceSettings& s, const DeinterlaceSettings&) { s.Segments = DeinterlaceSettings::EmptySegments(); }},
      {"segments at their defaults", kSettingsPage,
       [](DeinterlaceSettings& s, const DeinterlaceSettings&) {
         s.Segments = std::make_shared<const std::vector<SegmentEntry>>(5, SegmentEntry::Create(s.GlobalPattern, 0));
       }},
      {"half a rectangle", kRoiPage,
       [](DeinterlaceSettings& s, const DeinterlaceSettings& other) { s.ROITop = other.ROITop; }},
  };
  int apart[3] = {0, 0, 0};
  for (int i = 0; i < kFrames; ++i) {
    const DeinterlaceSettings& before = snapshots[static_cast<size_t>(i)].settings;
    const DeinterlaceSettings& after = snapshots[static_cast<size_t>(i) + 1].settings;
    const std::vector<BYTE> wholeBefore = output(i, before), wholeAfter = output(i, after);
    EXPECT_TRUE(got[i].bytes == wholeBefore || got[i].bytes == wholeAfter)
        << "frame " << i << " is the result of neither the state before nor the one after the "
        << (i % 2 == 0 ? "settings" : "region") << " page's commit";
    if (snapshots[static_cast<size_t>(i)].applied[kSettingsPage] < 0 ||
        snapshots[static_cast<size_t>(i)].applied[kRoiPage] < 0) {
      continue;
    }
    for (int t = 0; t < 3; ++t) {
      if (torn[t].page != (i % 2 == 0 ? kSettingsPage : kRoiPage)) continue;
      DeinterlaceSettings mixed = after;
      torn[t].tear(mixed, before);
      const std::vector<BYTE> mixedOut = output(i, mixed);
      apart[t] += mixedOut != wholeBefore && mixedOut != wholeAfter;
    }
  }
  for (int t = 0; t < 3; ++t) EXPECT_GE(apart[t], 15) << torn[t].name << " is told apart on too few frames";
}

}  // namespace
