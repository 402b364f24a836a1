#pragma once
// The filter's settings record: every user-visible deinterlace setting, with the
// global frame pattern and the ordered list of segments.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/com/VariantBool.h"

enum sSEGMENT_OPERATION_MODE : int32_t {
  MODE_NO_DEINTERLACE = 0,
  MODE_DEINTERLACE_ALL = 1,
  MODE_DEINTERLACE_PATTERN = 2,
};

enum sSEGMENT_TIME_FORMAT : int32_t {
  SEGMENT_TIME_FORMAT_FRAME = 0,
  SEGMENT_TIME_FORMAT_TIME = 1,
};

enum _TMVDeinterlace_APILEVEL : int32_t {
  TMVDeinterlace_APILEVEL_1 = 0,
  TMVDeinterlace_APILEVEL_2 = 1,
};

struct FramePattern {
  VARIANT_BOOL DeintPreamble = VARIANT_TRUE;
  int32_t PreambleFrames = 1;
  int32_t NoDeinterlaceFrames = 1;
  int32_t DeinterlaceFrames = 1;
};

// The first sixteen 32-bit words are the persisted 64-byte segment record.
struct SegmentEntry {
  int32_t Hours = 0;
  int32_t Minutes = 0;
  int32_t Seconds = 0;
  int32_t MilliSeconds = 0;
  int32_t Index = 0;
  int32_t Reserved1 = 0;
  int64_t StartFrame = 0;
  int32_t SegmentData = 0;
  VARIANT_BOOL DeintPreamble = VARIANT_TRUE;
  int16_t Reserved2 = 0;
  int32_t PreambleFrames = 1;
  int32_t IgnoreFrames = 1;
  int32_t DeinterlaceFrames = 1;
  int32_t Reserved3 = 0;
  sSEGMENT_OPERATION_MODE OperationMode = MODE_NO_DEINTERLACE;
  int32_t Reserved4 = 0;
  int64_t StartTimeMs = 0;  // derived from the four time parts; not persisted

  static constexpr size_t kRecordBytes = 64;
  // The largest start frame: 999:59:59.999 at 30 frames per second.
  static constexpr uint64_t kMaxStartFrame = 107999999;

  // The start values the segment operations accept. Compared unsigned, so negative
  // values fail: hours 0 to 999, minutes and seconds 0 to 59, milliseconds 0 to 999,
  // start frame 0 to kMaxStartFrame.
  static constexpr bool IsValidStartTime(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds) {
    return static_cast<uint32_t>(hours) <= 999 && static_cast<uint32_t>(minutes) <= 59 &&
           static_cast<uint32_t>(seconds) <= 59 && static_cast<uint32_t>(milliseconds) <= 999;
  }
  static constexpr bool IsValidStartFrame(int64_t frame) { return static_cast<uint64_t>(frame) <= kMaxStartFrame; }

  // A new entry at `index`: the global pattern's three counts, preamble deinterlaced,
  // no deinterlacing, start 0.
  static SegmentEntry Create(const FramePattern& global, int32_t index);

  // ((Hours*60 + Minutes)*60 + Seconds) in 32 bits, then *1000 + MilliSeconds in 64 bits.
  int64_t ComputeStartTimeMs() const;
  void SetStartTime(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);
  // Sets StartFrame and derives the four time parts from it at `frameRate` frames per second.
  void SetStartFrame(int64_t frame, double frameRate);
  // The frame at which the start time falls at `frameRate` frames per second.
  int64_t StartFrameFromTime(double frameRate) const;
};

static_assert(offsetof(SegmentEntry, Index) == 16);
static_assert(offsetof(SegmentEntry, StartFrame) == 24);
static_assert(offsetof(SegmentEntry, SegmentData) == 32);
static_assert(offsetof(SegmentEntry, DeintPreamble) == 36);
static_assert(offsetof(SegmentEntry, PreambleFrames) == 40);
static_assert(offsetof(SegmentEntry, IgnoreFrames) == 44);
static_assert(offsetof(SegmentEntry, DeinterlaceFrames) == 48);
static_assert(offsetof(SegmentEntry, OperationMode) == 56);
static_assert(offsetof(SegmentEntry, StartTimeMs) == SegmentEntry::kRecordBytes);

// Segment lists are immutable once published; writers replace the whole list.
using SegmentList = std::shared_ptr<const std::vector<SegmentEntry>>;

// The values with a default start at the level-2 defaults of the settings table
// (engine/SettingsTable.h), which also names, bounds and persists them.
struct DeinterlaceSettings {
  DeinterlaceSettings();

  int32_t Enabled{};
  int32_t Even{};
  int32_t Resize{};
  int32_t DoubleFrameRate{};
  int32_t StartWithEvenFrame{};
  int32_t MergeFields{};
  VARIANT_BOOL EnableROI{};  // stored as given; any nonzero value enables
  int32_t ROILeft{};         // m_lCropLeft
  int32_t ROIRight{};        // m_lCropRight
  int32_t ROITop{};
  int32_t ROIBottom{};
  FramePattern GlobalPattern;
  VARIANT_BOOL EnableGlobalPattern{};
  SegmentList Segments = EmptySegments();
  sSEGMENT_TIME_FORMAT SegmentsTimeFormat{};
  VARIANT_BOOL DeinterlaceSettingsImportState = VARIANT_FALSE;
  VARIANT_BOOL ROISettingsImportState = VARIANT_FALSE;
  VARIANT_BOOL EnableProtectedArea{};
  int32_t ProtectedAreaLeft{};
  int32_t ProtectedAreaRight{};
  int32_t ProtectedAreaTop{};
  int32_t ProtectedAreaBottom{};
  VARIANT_BOOL AutoDeinterlace{};
  double AutoDeinterlaceSensitivity{};
  double FrameRate = 30.0;

  // Loads the defaults of `apiLevel` into every field that has one in the settings
  // table; Segments, FrameRate and the import-state flags are left alone. E_INVALIDARG
  // (nothing changed) for a level other than 0 or 1.
  HRESULT ResetToDefaultsEx(uint32_t apiLevel);
  HRESULT ResetToDefaults() { return ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1); }

  size_t SegmentCount() const { return Segments ? Segments->size() : 0; }
  static const SegmentList& EmptySegments();
};

// A double truncated toward zero into 64 bits; saturates outside the range and
// gives 0 for NaN, so values loaded from outside never reach undefined conversions.
int64_t TruncateToInt64(double value);
