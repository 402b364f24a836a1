/*
 * Holds the settings table and the settings record to each other and to a separate list of the
 * persisted values. That list carries the expected name, type, size, order and defaults, with a
 * reader that goes straight to the record's field, so a table row wired to the wrong field can't
 * pass by agreeing with itself. The tests then follow values through the table: defaults and
 * resets, raw access through set and get, checked writes through Put and the conversion from
 * double. The last test covers the start times and start frames that segments accept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "engine/DeinterlaceSettings.h"
#include "engine/SettingsTable.h"

namespace {

using S = DeinterlaceSettings;

// One expected entry, kept apart from the table under test so that both have to agree. Its
// position in the list matters too, because entry i must have persisted order i + 1.
struct PersistedValue {
  const char* name;
  SettingType type;
  uint32_t size;
  double (*read)(const S&);  // the record field the value carries; null for the segment values
  double level1, level2;     // the field's defaults
};

// The persisted values in exchange order, with the field each carries and its defaults by level.
const PersistedValue kPersistedValues[] = {
    {"Enable", SettingType::I4, 4, [](const S& s) -> double { return s.Enabled; }, 1, 1},
    {"Even", SettingType::I4, 4, [](const S& s) -> double { return s.Even; }, 0, 0},
    {"Resize", SettingType::I4, 4, [](const S& s) -> double { return s.Resize; }, 0, 0},
    {"MergeFields", SettingType::I4, 4, [](const S& s) -> double { return s.MergeFields; }, 0, 1},
    {"Double", SettingType::I4, 4, [](const S& s) -> double { return s.DoubleFrameRate; }, 0, 0},
    {"StartWithEvenFrames", SettingType::I4, 4, [](const S& s) -> double { return s.StartWithEvenFrame; }, 0, 0},
    {"Crop", SettingType::I2, 2, [](const S& s) -> double { return s.EnableROI; }, 0, 0},
    {"Left", SettingType::I4, 4, [](const S& s) -> double { return s.ROILeft; }, 0, 0},
    {"Right", SettingType::I4, 4, [](const S& s) -> double { return s.ROIRight; }, 1, 1},
    {"Top", SettingType::I4, 4, [](const S& s) -> double { return s.ROITop; }, 0, 0},
    {"Bottom", SettingType::I4, 4, [](const S& s) -> double { return s.ROIBottom; }, 1, 1},
    {"DeinterlacePreabmle", SettingType::I2, 2, [](const S& s) -> double { return s.GlobalPattern.DeintPreamble; }, -1,
     -1},
    {"PatternPreamble", SettingType::I4, 4, [](const S& s) -> double { return s.GlobalPattern.PreambleFrames; }, 1, 1},
    {"PatternIgnore", SettingType::I4, 4, [](const S& s) -> double { return s.GlobalPattern.NoDeinterlaceFrames; }, 1,
     1},
    {"PatternDeinterlace", SettingType::I4, 4, [](const S& s) -> double { return s.GlobalPattern.DeinterlaceFrames; },
     1, 1},
    {"EnabledPattern", SettingType::I2, 2, [](const S& s) -> double { return s.EnableGlobalPattern; }, 0, 0},
    {"TimeFormat", SettingType::I4, 4, [](const S& s) -> double { return s.SegmentsTimeFormat; }, 1, 1},
    {"EnableProtectedArea", SettingType::I2, 2, [](const S& s) -> double { return s.EnableProtectedArea; }, 0, 0},
    {"ProtectedAreaLeft", SettingType::I4, 4, [](const S& s) -> double { return s.ProtectedAreaLeft; }, 0, 0},
    {"ProtectedAreaRight", SettingType::I4, 4, [](const S& s) -> double { return s.ProtectedAreaRight; }, 1, 1},
    {"ProtectedAreaTop", SettingType::I4, 4, [](const S& s) -> double { return s.ProtectedAreaTop; }, 0, 0},
    {"ProtectedAreaBottom", SettingType::I4, 4, [](const S& s) -> double { return s.ProtectedAreaBottom; }, 1, 1},
    {"Auto", SettingType::I2, 2, [](const S& s) -> double { return s.AutoDeinterlace; }, 0, -1},
    {"AutoDeinterlaceSensitivity", SettingType::R8, 8,
     [](const S& s) -> double { return s.AutoDeinterlaceSensitivity; }, 1.0, 1.0},
    {"SegCount", SettingType::I4, 4, nullptr, 0, 0},
    {"Seg_%d", SettingType::Bytes, 64, nullptr, 0, 0},
};

TEST(SettingsTable, PersistedRowsAreTheArchiveListInItsOrder) {
  const auto rows = PersistedSettings();
  ASSERT_EQ(rows.size(), std::size(kPersistedValues));
  for (size_t i = 0; i < rows.size(); ++i) {
    const PersistedValue& want = kPersistedValues[i];
    const SettingRow& row = rows[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(row.persisted.order, static_cast<int32_t>(i + 1));
    EXPECT_STREQ(row.persisted.name, want.name);
    EXPECT_EQ(row.persisted.type, want.type);
    EXPECT_EQ(row.persisted.size, want.size);
    EXPECT_EQ(row.HasField(), want.read != nullptr);
    if (want.read == nullptr) continue;
    // The field in memory must be as wide as the persisted value, for instance 2 bytes for I2 and
    // 8 for R8.
    EXPECT_EQ(SettingTypeSize(row.field.storage), want.size);
    EXPECT_TRUE(row.defaults.present);
    EXPECT_EQ(row.defaults.level[0], want.level1);
    EXPECT_EQ(row.defaults.level[1], want.level2);

    // The row reaches the field the value carries, and no other persisted field.
    S s;
    const S before = s;
    // No default in the list is 7, so a set that misses the field can't be mistaken for a hit. set
    // writes the field without the rule checks of Put, which would refuse 7 for the time format.
    row.field.set(s, 7);
    EXPECT_EQ(want.read(s), 7);
    EXPECT_EQ(row.field.get(s), 7);
    for (const PersistedValue& other : kPersistedValues) {
      if (&other != &want && other.read != nullptr) {
        EXPECT_EQ(other.read(s), other.read(before)) << other.name;
      }
    }
  }
  // Only the rows before the first unpersisted one are persisted.
  for (const SettingRow& row : SettingsTable().subspan(rows.size())) EXPECT_FALSE(row.IsPersisted()) << row.name;
}

// The record's defaults at construction and after each reset are the table's.
TEST(SettingsTable, RecordDefaultsAreTheTablesAtBothLevels) {
  S constructed;
  for (const PersistedValue& v : kPersistedValues) {
    if (v.read != nullptr) {
      // A new record matches the second column, the one ResetToDefaultsEx(1) produces: MergeFields
      // is 1 and Auto is -1, where level 0 has 0 for both.
      EXPECT_EQ(v.read(constructed), v.level2) << v.name;
    }
  }
  EXPECT_EQ(constructed.FrameRate, 30.0);
  EXPECT_EQ(constructed.DeinterlaceSettingsImportState, VARIANT_FALSE);
  EXPECT_EQ(constructed.ROISettingsImportState, VARIANT_FALSE);
  EXPECT_EQ(constructed.SegmentCount(), 0u);

  // A reset from a record where every field holds 5: the persisted fields take the level's
  // values, the others (frame rate, import states) keep theirs.
  for (uint32_t level : {0u, 1u}) {
    S s;
    for (const SettingRow& row : SettingsTable()) {
      // 5 is no persisted field's default at either level, so a field the reset forgets is
      // noticed.
      if (row.HasField()) row.field.set(s, 5);
    }
    ASSERT_EQ(s.ResetToDefaultsEx(level), S_OK);
    for (const PersistedValue& v : kPersistedValues) {
      if (v.read != nullptr) {
        EXPECT_EQ(v.read(s), level == 0 ? v.level1 : v.level2) << v.name << " " << level;
      }
    }
    EXPECT_EQ(s.FrameRate, 5);
    EXPECT_EQ(s.DeinterlaceSettingsImportState, 5);
    EXPECT_EQ(s.ROISettingsImportState, 5);
  }
}

// Each row has a field of its own: values set through every row read back unchanged.
TEST(SettingsTable, EveryRowReachesAFieldOfItsOwn) {
  S s;
  double value = 2;
  for (const SettingRow& row : SettingsTable()) {
    // The values are all set before the first is read back. If two rows shared a field, the later
    // set would overwrite the earlier value and the first row's read would fail.
    if (row.HasField()) row.field.set(s, value++);
  }
  value = 2;
  for (const SettingRow& row : SettingsTable()) {
    if (row.HasField()) {
      EXPECT_EQ(row.field.get(s), value++) << row.name;
    }
  }
  EXPECT_EQ(s.FrameRate, Setting("FrameRate").field.get(s));
  EXPECT_EQ(s.GlobalPattern.DeinterlaceFrames, Setting("GlobalPattern.DeinterlaceFrames").field.get(s));
}

// Keeps the raw field apart from what Get returns, since some flags are stored in one form and
// reported in another: Enabled put as 7 is stored as 1 and reported as -1.
struct PutCase {
  const char* setting;
  double value;
  HRESULT result;
  double stored;    // the field afterwards
  double reported;  // what a get reports afterwards
};

TEST(SettingsTable, PutsStoreAsTheKindSaysAndRefuseWhatTheRuleRefuses) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Flags differ in their stored form: MergeFields keeps 1 for true while EnableGlobalPattern
  // keeps -1, though both report -1. Where a put is refused, stored holds the construction
  // default, such as 30 for FrameRate.
  const PutCase cases[] = {
      {"Enabled", -1, S_OK, 1, -1},
      {"Enabled", 7, S_OK, 1, -1},
      {"Enabled", 0, S_OK, 0, 0},
      {"MergeFields", -1, S_OK, 1, -1},
      {"EnableGlobalPattern", 1, S_OK, -1, -1},
      {"AutoDeinterlace", 0, S_OK, 0, 0},
      {"DeinterlaceSettingsImportState", 2, S_OK, -1, -1},
      {"EnableROI", 1, S_OK, 1, 1},  // stored as given
      {"EnableROI", -2, S_OK, -2, -2},
      {"GlobalPattern.PreambleFrames", -5, S_OK, -5, -5},  // counts are not checked
      {"SegmentsTimeFormat", 0, S_OK, 0, 0},
      {"SegmentsTimeFormat", 2, E_INVALIDARG, 1, 1},
      {"SegmentsTimeFormat", -1, E_INVALIDARG, 1, 1},
      {"FrameRate", 0.5, S_OK, 0.5, 0.5},
      {"FrameRate", 0, E_INVALIDARG, 30, 30},
      {"FrameRate", -25, E_INVALIDARG, 30, 30},
      {"FrameRate", kNaN, E_INVALIDARG, 30, 30},
      {"AutoDeinterlaceSensitivity", 0.001, S_OK, 0.001, 0.001},
      {"AutoDeinterlaceSensitivity", 8.0, S_OK, 8.0, 8.0},
      {"AutoDeinterlaceSensitivity", 0.0009, E_INVALIDARG, 1, 1},
      {"AutoDeinterlaceSensitivity", 8.0001, E_INVALIDARG, 1, 1},
      {"AutoDeinterlaceSensitivity", kNaN, E_INVALIDARG, 1, 1},
      // Clamped edges need their setters; the table does not store them.
      {"ROILeft", 5, E_NOTIMPL, 0, 0},
      {"ProtectedAreaRight", 5, E_NOTIMPL, 1, 1},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " = " + std::to_string(c.value));
    const SettingRow* row = nullptr;
    for (const SettingRow& r : SettingsTable()) {
      if (std::string(r.name) == c.setting) row = &r;
    }
    ASSERT_NE(row, nullptr);
    // A fresh record per case, so a refused put must leave the default and not a value from an
    // earlier case.
    S s;
    EXPECT_EQ(row->Put(s, c.value), c.result);
    EXPECT_EQ(row->field.get(s), c.stored);
    EXPECT_EQ(row->Get(s), c.reported);
  }
  S s;
  EXPECT_EQ(Setting("SegmentsCount").Put(s, 3), E_NOTIMPL);
  EXPECT_EQ(s.SegmentCount(), 0u);
}

// Each refusing rule at its bounds, from the table's own numbers.
TEST(SettingsTable, RangesHoldAtTheirBounds) {
  const double kInf = std::numeric_limits<double>::infinity();
  int checked = 0;
  for (const SettingRow& row : SettingsTable()) {
    const SettingLimits& l = row.limits;
    if (l.rule != SettingRule::RefuseOutside && l.rule != SettingRule::RefuseNotAbove) continue;
    SCOPED_TRACE(row.name);
    ++checked;
    // The next value outside a bound depends on the storage: a whole step for integers, so a range
    // of 0 to 1 is probed at -1 and 2, and the adjacent double for R8, so even a bound that is
    // slightly off is noticed.
    const bool integer = row.field.storage != SettingType::R8;
    auto below = [&](double v) { return integer ? v - 1 : std::nextafter(v, -kInf); };
    auto above = [&](double v) { return integer ? v + 1 : std::nextafter(v, kInf); };
    S s;
    EXPECT_EQ(row.Put(s, below(l.minimum)), E_INVALIDARG);
    // NaN compares false with any bound, so a rule that only asks whether the value is below the
    // minimum or above the maximum would let it in.
    EXPECT_EQ(row.Put(s, std::numeric_limits<double>::quiet_NaN()), E_INVALIDARG);
    if (l.rule == SettingRule::RefuseNotAbove) {
      // Under this rule the minimum itself is refused, and the smallest step above it is the first
      // accepted value.
      EXPECT_EQ(row.Put(s, l.minimum), E_INVALIDARG);
      EXPECT_EQ(row.Put(s, above(l.minimum)), S_OK);
      EXPECT_EQ(row.field.get(s), above(l.minimum));
      continue;
    }
    EXPECT_EQ(row.Put(s, l.minimum), S_OK);
    EXPECT_EQ(row.field.get(s), l.minimum);
    EXPECT_EQ(row.Put(s, l.maximum), S_OK);
    EXPECT_EQ(row.field.get(s), l.maximum);
    EXPECT_EQ(row.Put(s, above(l.maximum)), E_INVALIDARG);
    // Still the maximum from the accepted put, so a refused put leaves the field as it was.
    EXPECT_EQ(row.field.get(s), l.maximum);
  }
  // Without this the test would pass even if the table had no row with a refusing rule.
  EXPECT_GT(checked, 0);
}

TEST(SettingsTable, ValuesFromOutsideConvertWithoutUndefinedBehaviour) {
  // Casting an out-of-range double to an integer is undefined in C++, so the conversion has to
  // saturate: 1e12 becomes 2147483647, and 40000 becomes 32767 for int16_t.
  EXPECT_EQ(SettingValueAs<int32_t>(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(SettingValueAs<int32_t>(-1e12), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(SettingValueAs<int16_t>(40000), 32767);
  EXPECT_EQ(SettingValueAs<int16_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  // In-range values lose their fraction towards zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(SettingValueAs<int32_t>(-2.9), -2);
  // The enum conversion passes 5 through unchanged; refusing an unsuitable time format such as 2
  // or -1 is left to Put.
  EXPECT_EQ(SettingValueAs<sSEGMENT_TIME_FORMAT>(5), static_cast<sSEGMENT_TIME_FORMAT>(5));
  S s;
  Setting("ROIRight").field.set(s, std::numeric_limits<double>::infinity());
  EXPECT_EQ(s.ROIRight, std::numeric_limits<int32_t>::max());
}

struct StartCase {
  int32_t h, m, s, ms;
  bool valid;
};

TEST(SegmentEntry, StartValuesTheSegmentOperationsAccept) {
  // The first two entries are the smallest and largest valid times. Each later one moves a single
  // part just past its limit, up or down, with the others at 0.
  const StartCase times[] = {
      {0, 0, 0, 0, true},   {999, 59, 59, 999, true}, {1000, 0, 0, 0, false}, {0, 60, 0, 0, false},
      {0, 0, 60, 0, false}, {0, 0, 0, 1000, false},   {0, -1, 0, 0, false},   {-1, 0, 0, 0, false},
      {0, 0, -1, 0, false}, {0, 0, 0, -1, false},
  };
  for (const StartCase& c : times) {
    EXPECT_EQ(SegmentEntry::IsValidStartTime(c.h, c.m, c.s, c.ms), c.valid)
        << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
  }
  EXPECT_TRUE(SegmentEntry::IsValidStartFrame(0));
  EXPECT_TRUE(SegmentEntry::IsValidStartFrame(107999999));
  EXPECT_FALSE(SegmentEntry::IsValidStartFrame(108000000));
  EXPECT_FALSE(SegmentEntry::IsValidStartFrame(-1));
  // The low 32 bits of this value are zero, so narrowing it to int32_t before the check would turn
  // it into the valid frame 0.
  EXPECT_FALSE(SegmentEntry::IsValidStartFrame(std::numeric_limits<int64_t>::min()));
}

}  // namespace
