#pragma once
// What the settings-loading fuzz targets share: records compared exactly, field by field
// through the settings table and segment entries byte for byte.
#include <cstring>

#include "engine/DeinterlaceSettings.h"
#include "engine/SettingsTable.h"

inline bool SamePersistedSettings(const DeinterlaceSettings& a, const DeinterlaceSettings& b) {
  for (const SettingRow& row : PersistedSettings()) {
    if (!row.HasField()) continue;
    const double x = row.field.get(a), y = row.field.get(b);
    if (std::memcmp(&x, &y, sizeof x) != 0) return false;
  }
  if (a.SegmentCount() != b.SegmentCount()) return false;
  return a.SegmentCount() == 0 ||
         std::memcmp(a.Segments->data(), b.Segments->data(), a.SegmentCount() * sizeof(SegmentEntry)) == 0;
}

// A record unlike the defaults, so a load that changes anything shows.
inline void MakeDistinctSettings(DeinterlaceSettings& s) {
  s.Enabled = 0;
  s.ROILeft = 5;
  s.ROIRight = 640;
  s.AutoDeinterlaceSensitivity = 4.5;
  s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  auto list = std::make_shared<std::vector<SegmentEntry>>();
  for (int i = 0; i < 2; ++i) list->push_back(SegmentEntry::Create(s.GlobalPattern, i));
  (*list)[1].SegmentData = 77;
  s.Segments = std::move(list);
}
