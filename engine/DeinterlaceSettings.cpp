/*
 * Converts segment start positions between frame numbers and clock time, and fills the settings
 * record from the settings table's defaults. Both segment setters finish by recomputing
 * StartTimeMs from the four time parts. StartFrameFromTime reads only that stored value, so code
 * that writes the parts directly must refresh it first.
 */
#include "engine/DeinterlaceSettings.h"

#include <cmath>
#include <limits>

#include "engine/SettingsTable.h"

int64_t TruncateToInt64(double value) {
  // NaN fails both range comparisons below, so it would otherwise reach the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

SegmentEntry SegmentEntry::Create(const FramePattern& global, int32_t index) {
  SegmentEntry e;
  e.Index = index;
  e.PreambleFrames = global.PreambleFrames;
  e.IgnoreFrames = global.NoDeinterlaceFrames;
  e.DeinterlaceFrames = global.DeinterlaceFrames;
  return e;
}

int64_t SegmentEntry::ComputeStartTimeMs() const {
  // The seconds total wraps in 32 bits as the stored record format defines it.
  uint32_t seconds =
      (static_cast<uint32_t>(Hours) * 60u + static_cast<uint32_t>(Minutes)) * 60u + static_cast<uint32_t>(Seconds);
  return static_cast<int64_t>(static_cast<int32_t>(seconds)) * 1000 + MilliSeconds;
}

// Leaves StartFrame as it was; StartFrameFromTime gives the frame for the new time.
void SegmentEntry::SetStartTime(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds) {
  Hours = hours;
  Minutes = minutes;
  Seconds = seconds;
  MilliSeconds = milliseconds;
  StartTimeMs = ComputeStartTimeMs();
}

void SegmentEntry::SetStartFrame(int64_t frame, double frameRate) {
  StartFrame = frame;
  double perMs = frameRate / 1000.0;
  // Keeps a zero, negative or tiny rate from being used as the divisor; about 33 frames per second
  // stands in.
  if (perMs <= 0.0001) perMs = 0.033;
  int64_t t = TruncateToInt64(static_cast<double>(frame) / perMs);
  Hours = Minutes = Seconds = MilliSeconds = 0;
  if (t != 0) {
    // At 30 fps, frame 107999 gives t = 3599966, split into 0 h, 59 min, 59 s, 966 ms. A negative
    // t fails each >= 1 test and stays whole in MilliSeconds.
    int64_t h = t / 3600000;
    if (h >= 1) {
      Hours = static_cast<int32_t>(h);
      t -= h * 3600000;
    }
    int64_t m = t / 60000;
    if (m >= 1) {
      Minutes = static_cast<int32_t>(m);
      t -= m * 60000;
    }
    int64_t s = t / 1000;
    if (s >= 1) {
      Seconds = static_cast<int32_t>(s);
      t -= s * 1000;
    }
    MilliSeconds = static_cast<int32_t>(t);
  }
  StartTimeMs = ComputeStartTimeMs();
}

int64_t SegmentEntry::StartFrameFromTime(double frameRate) const {
  // Fractions are dropped: 50 ms at 30 fps is 1.5, so frame 1.
  return TruncateToInt64(static_cast<double>(StartTimeMs) * (frameRate / 1000.0));
}

const SegmentList& DeinterlaceSettings::EmptySegments() {
  static const SegmentList empty = std::make_shared<const std::vector<SegmentEntry>>();
  return empty;
}

DeinterlaceSettings::DeinterlaceSettings() { ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2); }

HRESULT DeinterlaceSettings::ResetToDefaultsEx(uint32_t apiLevel) {
  // The level indexes each row's defaults, so it is checked before the loop.
  if (apiLevel > TMVDeinterlace_APILEVEL_2) return E_INVALIDARG;
  for (const SettingRow& row : SettingsTable()) {
    if (row.defaults.present) row.field.set(*this, row.defaults.level[apiLevel]);
  }
  return S_OK;
}
