// Snapshots taken while another thread runs every setter are always complete states:
// no half-written rectangle, pattern or segment list.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "FakeControlHost.h"

namespace {

constexpr LONG kWidth = 720;
constexpr LONG kHeight = 576;

// What a writer below can leave behind; an empty text when the snapshot holds.
std::string CheckSnapshot(const DeinterlaceSettings& s) {
  if (!(0 <= s.ROILeft && s.ROILeft < s.ROIRight && s.ROIRight <= kWidth)) return "horizontal region of interest";
  if (!(0 <= s.ROITop && s.ROITop < s.ROIBottom && s.ROIBottom <= kHeight)) return "vertical region of interest";
  // SetProtectedAreaParams(a, a + 100, a / 2, a / 2 + 50), or the reset rectangle.
  const bool resetArea =
      s.ProtectedAreaLeft == 0 && s.ProtectedAreaRight == 1 && s.ProtectedAreaTop == 0 && s.ProtectedAreaBottom == 1;
  const bool writtenArea = s.ProtectedAreaRight - s.ProtectedAreaLeft == 100 &&
                           s.ProtectedAreaTop == s.ProtectedAreaLeft / 2 &&
                           s.ProtectedAreaBottom - s.ProtectedAreaTop == 50;
  if (!resetArea && !writtenArea) return "protected area";
  // SetGlobalPattern(k, k + 1, k + 2, ...), or the defaults.
  auto patternHolds = [](int32_t pre, int32_t no, int32_t deint) {
    return (pre == 1 && no == 1 && deint == 1) || (no == pre + 1 && deint == pre + 2);
  };
  const FramePattern& g = s.GlobalPattern;
  if (!patternHolds(g.PreambleFrames, g.NoDeinterlaceFrames, g.DeinterlaceFrames)) return "global pattern";
  if (g.DeintPreamble != VARIANT_TRUE && g.DeintPreamble != VARIANT_FALSE) return "global preamble";
  if (!(s.AutoDeinterlaceSensitivity >= 0.001 && s.AutoDeinterlaceSensitivity <= 8.0)) return "sensitivity";
  if (!(s.FrameRate > 0)) return "frame rate";
  if (!s.Segments) return "no segment list";
  for (size_t i = 0; i < s.Segments->size(); ++i) {
    const SegmentEntry& e = (*s.Segments)[i];
    if (e.Index != static_cast<int32_t>(i)) return "segment numbering";
    if (e.StartTimeMs != e.ComputeStartTimeMs()) return "segment start time";
    // A new entry copies the global counts; SetSegmentPattern writes k, k + 1, k + 2.
    if (!patternHolds(e.PreambleFrames, e.IgnoreFrames, e.DeinterlaceFrames)) return "segment pattern";
    if (e.Hours < 0 || e.Minutes < 0 || e.Minutes > 59 || e.Seconds < 0 || e.Seconds > 59) return "segment time parts";
  }
  return "";
}

// Every setter of the interface with values that keep the checks above.
void RunEverySetter(CFilterDispatchImpl& d, int k) {
  const VARIANT_BOOL b = (k & 1) ? VARIANT_TRUE : VARIANT_FALSE;
  d.put_Enabled(b);
  d.put_Even(b);
  d.put_Resize(b);
  d.put_DoubleFrameRate(b);
  d.put_StartWithEvenFrame(b);
  d.put_EnableROI(static_cast<VARIANT_BOOL>(k % 3));
  d.put_ROIRight(200 + k % 600);
  d.put_ROILeft(k % 500);
  d.put_ROIBottom(100 + k % 500);
  d.put_ROITop(k % 300);
  d.put_EnableGlobalPattern(b);
  d.SetGlobalPattern(k, k + 1, k + 2, b);
  const LONG a = k % 600;
  d.SetProtectedAreaParams(a, a + 100, a / 2, a / 2 + 50);
  d.put_EnableProtectedArea(b);
  d.AddSegment(k % 5 - 1);
  d.SetSegmentPattern(k % 4, k, k + 1, k + 2, b);
  d.SetSegmentStartTime(k % 3, k % 1000, k % 60, (k / 7) % 60, k % 1000);
  d.SetSegmentStartFrame(k % 4, (static_cast<LONGLONG>(k) * 7919) % 108000000);
  d.SetSegmentData(k % 4, k);
  d.SetSegmentOperationMode(k % 4, static_cast<sSEGMENT_OPERATION_MODE>(k % 3));
  LONG count = 0;
  d.get_SegmentsCount(&count);
  if (count > 6) d.RemoveSegment(k % count);
  d.put_SegmentsTimeFormat(static_cast<sSEGMENT_TIME_FORMAT>(k & 1));
  d.put_FrameRate(20.0 + k % 11);
  d.put_AutoDeinterlaceSensitivity(0.001 + (k % 8));
  d.put_DeinterlaceSettingsImportState(b);
  d.put_ROISettingsImportState(b);
  d.put_AutoDeinterlace(b);
  d.put_MergeFields(b);
  if (k % 97 == 0) d.ResetToDefaultsEx(k & 1);
  if (k % 101 == 0) d.ResetToDefaults();
}

TEST(ControlConcurrency, SnapshotsDuringEverySetterAreCompleteStates) {
  ControlFixture f;
  f.host.layout.Width = kWidth;
  f.host.layout.Height = kHeight;
  f.host.graphState = State_Stopped;
  ASSERT_EQ(CheckSnapshot(f.Snapshot()), "");

  constexpr int kRounds = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 0; k < kRounds; ++k) RunEverySetter(f.impl, k);
    done.store(true, std::memory_order_release);
  });

  std::string failure;
  bool last = false;
  while (failure.empty() && !last) {
    last = done.load(std::memory_order_acquire);  // one more look after the writer finished
    const DeinterlaceSettings s = f.host.settings.Snapshot();
    failure = CheckSnapshot(s);
    // The list a snapshot holds is never changed afterwards: walk it again.
    if (failure.empty()) failure = CheckSnapshot(s);
  }
  writer.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(CheckSnapshot(f.Snapshot()), "");
}

}  // namespace
