#pragma once
// Two settings records compared field by field through the settings table, so a setting
// added to the table is compared too; segment entries byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/DeinterlaceSettings.h"
#include "engine/SettingsTable.h"

inline ::testing::AssertionResult SameSettings(const DeinterlaceSettings& a, const DeinterlaceSettings& b) {
  for (const SettingRow& row : SettingsTable()) {
    if (!row.HasField()) continue;
    const double x = row.field.get(a), y = row.field.get(b);
    if (std::memcmp(&x, &y, sizeof x) != 0) {
      return ::testing::AssertionFailure() << row.name << " differs: " << x << " vs " << y;
    }
  }
  if (a.SegmentCount() != b.SegmentCount()) {
    return ::testing::AssertionFailure() << "segment counts differ: " << a.SegmentCount() << " vs " << b.SegmentCount();
  }
  for (size_t i = 0; i < a.SegmentCount(); ++i) {
    if (std::memcmp(&(*a.Segments)[i], &(*b.Segments)[i], sizeof(SegmentEntry)) != 0) {
      return ::testing::AssertionFailure() << "segment " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}
