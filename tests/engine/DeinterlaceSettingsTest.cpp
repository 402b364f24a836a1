/*
 * Builds settings and segment values directly, changes them and checks what the resets, the time
 * conversions and the record layout leave behind. The last two tests go through CSettingsOwner
 * instead: Update changes the settings under a callback, EditSegments changes the segment list
 * inside that callback, and Snapshot hands a reader one consistent copy. One of them runs a reader
 * thread against 2000 updates, the other makes an edit fail and checks that the published list
 * stays as it was.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/DeinterlaceSettings.h"
#include "engine/SettingsOwner.h"

namespace {

TEST(DeinterlaceSettings, ConstructionHoldsLevelTwoDefaults) {
  DeinterlaceSettings s;
  EXPECT_EQ(s.Enabled, 1);
  EXPECT_EQ(s.MergeFields, 1);
  EXPECT_EQ(s.AutoDeinterlace, VARIANT_TRUE);
  EXPECT_EQ(s.ROIRight, 1);
  EXPECT_EQ(s.ROIBottom, 1);
  EXPECT_EQ(s.ProtectedAreaRight, 1);
  EXPECT_EQ(s.ProtectedAreaBottom, 1);
  EXPECT_EQ(s.SegmentsTimeFormat, SEGMENT_TIME_FORMAT_TIME);
  EXPECT_EQ(s.GlobalPattern.DeintPreamble, VARIANT_TRUE);
  EXPECT_EQ(s.GlobalPattern.PreambleFrames, 1);
  EXPECT_DOUBLE_EQ(s.FrameRate, 30.0);
  EXPECT_DOUBLE_EQ(s.AutoDeinterlaceSensitivity, 1.0);
  EXPECT_EQ(s.SegmentCount(), 0u);
}

// Every field with a default, changed, then reset: levels differ only in merge and auto.
TEST(DeinterlaceSettings, ResetLoadsLevelDefaultsAndKeepsTheRest) {
  // The argument 0 is expected to clear MergeFields and AutoDeinterlace, and 1 to set both; the
  // other expectations are the same for the two levels.
  for (uint32_t level : {0u, 1u}) {
    DeinterlaceSettings s;
    s.Enabled = 0;
    s.Even = 1;
    s.Resize = 1;
    s.DoubleFrameRate = 1;
    s.StartWithEvenFrame = 1;
    // Merge and auto start at the opposite of what this level loads, so a reset that skipped
    // either would fail. For level 1 MergeFields starts at 0 and must end at 1.
    s.MergeFields = level ? 0 : 1;
    s.EnableROI = 1;
    s.ROILeft = 5;
    s.ROIRight = 50;
    s.ROITop = 6;
    s.ROIBottom = 60;
    s.GlobalPattern = FramePattern{0, 7, 8, 9};
    s.EnableGlobalPattern = VARIANT_TRUE;
    s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
    s.EnableProtectedArea = VARIANT_TRUE;
    s.ProtectedAreaLeft = 3;
    s.ProtectedAreaRight = 4;
    s.ProtectedAreaTop = 5;
    s.ProtectedAreaBottom = 6;
    s.AutoDeinterlace = level ? VARIANT_FALSE : VARIANT_TRUE;
    s.AutoDeinterlaceSensitivity = 4.0;
    // Differs from the constructed 30.0, so a reset that reloaded the frame rate would show.
    s.FrameRate = 25.0;
    s.DeinterlaceSettingsImportState = VARIANT_TRUE;
    s.ROISettingsImportState = VARIANT_TRUE;
    SegmentEntry seg = SegmentEntry::Create(FramePattern{0, 4, 5, 6}, 0);
    seg.OperationMode = MODE_DEINTERLACE_PATTERN;
    // The list is shared and const, so a change means putting a new vector in place of the old
    // one, not editing entries through the settings.
    s.Segments = std::make_shared<const std::vector<SegmentEntry>>(std::vector<SegmentEntry>{seg});

    ASSERT_EQ(s.ResetToDefaultsEx(level), S_OK);

    DeinterlaceSettings expected;
    EXPECT_EQ(s.Enabled, expected.Enabled);
    EXPECT_EQ(s.Even, 0);
    EXPECT_EQ(s.Resize, 0);
    EXPECT_EQ(s.DoubleFrameRate, 0);
    EXPECT_EQ(s.StartWithEvenFrame, 0);
    EXPECT_EQ(s.MergeFields, level == 1 ? 1 : 0);
    EXPECT_EQ(s.AutoDeinterlace, level == 1 ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(s.EnableROI, 0);
    EXPECT_EQ(s.ROILeft, 0);
    EXPECT_EQ(s.ROIRight, 1);
    EXPECT_EQ(s.ROITop, 0);
    EXPECT_EQ(s.ROIBottom, 1);
    EXPECT_EQ(s.GlobalPattern.DeintPreamble, VARIANT_TRUE);
    EXPECT_EQ(s.GlobalPattern.PreambleFrames, 1);
    EXPECT_EQ(s.GlobalPattern.NoDeinterlaceFrames, 1);
    EXPECT_EQ(s.GlobalPattern.DeinterlaceFrames, 1);
    EXPECT_EQ(s.EnableGlobalPattern, VARIANT_FALSE);
    EXPECT_EQ(s.SegmentsTimeFormat, SEGMENT_TIME_FORMAT_TIME);
    EXPECT_EQ(s.EnableProtectedArea, VARIANT_FALSE);
    EXPECT_EQ(s.ProtectedAreaLeft, 0);
    EXPECT_EQ(s.ProtectedAreaRight, 1);
    EXPECT_EQ(s.ProtectedAreaTop, 0);
    EXPECT_EQ(s.ProtectedAreaBottom, 1);
    EXPECT_DOUBLE_EQ(s.AutoDeinterlaceSensitivity, 1.0);
    // Left alone by a reset.
    EXPECT_DOUBLE_EQ(s.FrameRate, 25.0);
    EXPECT_EQ(s.DeinterlaceSettingsImportState, VARIANT_TRUE);
    EXPECT_EQ(s.ROISettingsImportState, VARIANT_TRUE);
    ASSERT_EQ(s.SegmentCount(), 1u);
    EXPECT_EQ((*s.Segments)[0].OperationMode, MODE_DEINTERLACE_PATTERN);
    EXPECT_EQ((*s.Segments)[0].PreambleFrames, 4);
  }
}

// The level in the test name counts from one: the values expected here are those
// ResetToDefaultsEx(0) gives, not those of argument 1.
TEST(DeinterlaceSettings, ResetToDefaultsIsLevelOne) {
  DeinterlaceSettings s;
  ASSERT_EQ(s.ResetToDefaults(), S_OK);
  EXPECT_EQ(s.MergeFields, 0);
  EXPECT_EQ(s.AutoDeinterlace, VARIANT_FALSE);
}

TEST(DeinterlaceSettings, ResetRefusesUnknownLevelsAndChangesNothing) {
  // 2 is the first value past the accepted 0 and 1. The other two are negative when read as
  // signed, so a signed comparison with 1 would let them through.
  for (uint32_t level : {2u, static_cast<uint32_t>(-1), 0x80000000u}) {
    DeinterlaceSettings s;
    s.Even = 1;
    s.MergeFields = 0;
    EXPECT_EQ(s.ResetToDefaultsEx(level), E_INVALIDARG) << level;
    EXPECT_EQ(s.Even, 1);
    EXPECT_EQ(s.MergeFields, 0);
  }
}

TEST(SegmentEntry, NewEntryTakesGlobalCountsButNotItsPreamble) {
  FramePattern global{VARIANT_FALSE, 3, 4, 5};
  // The global pattern has its preamble flag off, yet the entry must come out with it on; just the
  // three counts 3, 4 and 5 carry over.
  SegmentEntry e = SegmentEntry::Create(global, 2);
  EXPECT_EQ(e.Index, 2);
  EXPECT_EQ(e.DeintPreamble, VARIANT_TRUE);
  EXPECT_EQ(e.PreambleFrames, 3);
  EXPECT_EQ(e.IgnoreFrames, 4);
  EXPECT_EQ(e.DeinterlaceFrames, 5);
  EXPECT_EQ(e.OperationMode, MODE_NO_DEINTERLACE);
  EXPECT_EQ(e.StartFrame, 0);
  EXPECT_EQ(e.StartTimeMs, 0);
  EXPECT_EQ(e.Hours + e.Minutes + e.Seconds + e.MilliSeconds + e.SegmentData, 0);
}

TEST(SegmentEntry, StartTimeSumDoesNotOverflowAtTheLargestTime) {
  SegmentEntry e;
  // 999 h is 3596400000 ms, which is already past the 32-bit limit of 2147483647, so the products
  // must be formed in 64 bits.
  e.SetStartTime(999, 59, 59, 999);
  EXPECT_EQ(e.StartTimeMs, 3599999999LL);
  e.SetStartTime(0, 1, 2, 3);
  EXPECT_EQ(e.StartTimeMs, 62003);
}

struct StartFrameCase {
  int64_t frame;
  double frameRate;
  int32_t h, m, s, ms;
  int64_t startTimeMs;
};

TEST(SegmentEntry, StartFrameGivesTimeParts) {
  // Times are truncated to whole milliseconds and then split. Frame 111661 at 30 gives 3722033.33
  // ms, so 1 h, 2 min, 2 s and 33 ms. With the fallback rate, frame 50 gives 50 / 0.033 = 1515.15,
  // so 1515 ms.
  const StartFrameCase cases[] = {
      {90, 30.0, 0, 0, 3, 0, 3000},
      {0, 30.0, 0, 0, 0, 0, 0},
      {1, 30.0, 0, 0, 0, 33, 33},            // 33.33 ms truncated
      {108000, 30.0, 1, 0, 0, 0, 3600000},   // one hour
      {111661, 30.0, 1, 2, 2, 33, 3722033},  // 3722033.33 ms
      {107999999, 30.0, 999, 59, 59, 966, 3599999966LL},
      // At 0.05 frames per second the rate falls back to 0.033 frames per millisecond.
      {50, 0.05, 0, 0, 1, 515, 1515},
      {1, 0.09, 0, 0, 0, 30, 30},
  };
  for (const auto& c : cases) {
    SegmentEntry e;
    e.SetStartFrame(c.frame, c.frameRate);
    EXPECT_EQ(e.StartFrame, c.frame);
    EXPECT_EQ(e.Hours, c.h) << c.frame << " @ " << c.frameRate;
    EXPECT_EQ(e.Minutes, c.m) << c.frame;
    EXPECT_EQ(e.Seconds, c.s) << c.frame;
    EXPECT_EQ(e.MilliSeconds, c.ms) << c.frame;
    EXPECT_EQ(e.StartTimeMs, c.startTimeMs) << c.frame;
  }
}

TEST(SegmentEntry, StartTimeGivesFrameAndLeavesStartFrame) {
  SegmentEntry e;
  e.SetStartFrame(7, 30.0);
  e.SetStartTime(0, 0, 4, 0);
  // Setting the time does not write back to the frame number: the 7 stays, and the frame for 4 s
  // is computed on request from the rate passed in, 4 * 25 = 100.
  EXPECT_EQ(e.StartFrame, 7);
  EXPECT_EQ(e.StartFrameFromTime(25.0), 100);
  EXPECT_EQ(e.StartFrameFromTime(29.97), 119);  // 119.88 truncated
}

TEST(SegmentEntry, HostileValuesConvertWithoutUndefinedBehaviour) {
  SegmentEntry e;
  e.SetStartFrame(INT64_MAX, 30.0);  // saturates instead of overflowing the conversion
  EXPECT_EQ(e.StartFrame, INT64_MAX);
  e.SetStartTime(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
  EXPECT_EQ(e.StartTimeMs, e.ComputeStartTimeMs());
  EXPECT_EQ(TruncateToInt64(1e300), INT64_MAX);
  EXPECT_EQ(TruncateToInt64(-1e300), INT64_MIN);
  // Zero over zero is NaN, which has no integer value; the conversion must map it to 0 before any
  // cast, because casting it is undefined.
  EXPECT_EQ(TruncateToInt64(0.0 / 0.0), 0);
  EXPECT_EQ(TruncateToInt64(-2.9), -2);
}

TEST(SegmentEntry, RecordIsTheFirstSixtyFourBytes) {
  SegmentEntry e = SegmentEntry::Create(FramePattern{}, 3);
  e.SetStartFrame(90, 30.0);
  e.OperationMode = MODE_DEINTERLACE_ALL;
  // Copies the raw bytes to pin the field offsets: moving or resizing a field before offset 56
  // breaks these checks. The small values are read from their lowest byte, which comes first in
  // little-endian order.
  unsigned char bytes[SegmentEntry::kRecordBytes];
  std::memcpy(bytes, &e, sizeof bytes);
  EXPECT_EQ(bytes[16], 3);     // Index
  EXPECT_EQ(bytes[24], 90);    // StartFrame
  EXPECT_EQ(bytes[36], 0xFF);  // DeintPreamble -1
  EXPECT_EQ(bytes[37], 0xFF);
  EXPECT_EQ(bytes[56], MODE_DEINTERLACE_ALL);
}

TEST(SettingsOwner, ReadersNeverSeeAHalfChangedRectangleOrList) {
  CSettingsOwner owner;
  // Writers keep right = left + 10 and the list as 0..n-1 with n = ROITop; start from such a state.
  owner.Update([](DeinterlaceSettings& s) {
    s.ROILeft = 0;
    s.ROIRight = 10;
    s.ROITop = 0;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // All checks of one pass read this one snapshot; values taken from two snapshots could
      // differ without any torn write.
      DeinterlaceSettings s = owner.Snapshot();
      if (s.ROIRight != s.ROILeft + 10) ++torn;
      if (static_cast<int>(s.SegmentCount()) != s.ROITop) ++torn;
      for (size_t i = 0; i < s.SegmentCount(); ++i)
        if ((*s.Segments)[i].Index != static_cast<int>(i)) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    owner.Update([&](DeinterlaceSettings& s) {
      s.ROILeft = i;
      s.ROIRight = i + 10;
      CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& list) {
        if (list.size() >= 8) list.clear();
        list.push_back(SegmentEntry::Create(s.GlobalPattern, static_cast<int32_t>(list.size())));
        return S_OK;
      });
      // Set after EditSegments, because it reads the new length from s. The list grows to 8
      // entries and then restarts at 1, so readers meet both growing and shrinking lists.
      s.ROITop = static_cast<int32_t>(s.SegmentCount());
    });
  }
  // Must come before join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(SettingsOwner, FailedSegmentEditPublishesNothing) {
  CSettingsOwner owner;
  const SegmentList before = owner.Snapshot().Segments;
  HRESULT hr = owner.Update([](DeinterlaceSettings& s) {
    return CSettingsOwner::EditSegments(s, [](std::vector<SegmentEntry>& list) {
      list.push_back(SegmentEntry{});
      return E_INVALIDARG;
    });
  });
  EXPECT_EQ(hr, E_INVALIDARG);
  // Compares the shared pointers, so even an equal copy published by the failed edit would be
  // noticed.
  EXPECT_EQ(owner.Snapshot().Segments, before);
  EXPECT_EQ(owner.Snapshot().SegmentCount(), 0u);
}

}  // namespace
