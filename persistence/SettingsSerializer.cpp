/*
 * Moves the deinterlace settings through an archive in one fixed order: the fields of the settings
 * table, the segment count, then a fixed-layout record for each segment. Serialize chooses the
 * direction. A save works from a snapshot of the owner; a load fills a scratch copy, checks it,
 * and publishes it in one Update. Both directions share ExchangeField and the record layout, so a
 * change to order, type or offset must be made for both.
 */
#include "persistence/SettingsSerializer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/SegmentOperations.h"
#include "engine/SettingsTable.h"

namespace {

constexpr const SettingRow& kSegmentCountRow = Setting("SegmentsCount");
constexpr const SettingRow& kSegmentRecordsRow = Setting("Segments");

// Works byte by byte, so neither the machine's byte order nor alignment matters. The unsigned copy
// keeps the shifts well defined for negatives: an int16_t of -2 is 0xFFFE, stored as FE FF.
template <class T>
void PutLE(BYTE* at, T value) {
  using U = std::make_unsigned_t<T>;
  const U bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
}

template <class T>
T GetLE(const BYTE* at) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  // Each byte is widened to U before the shift; for an int64_t the shift reaches 56, more than an
  // int can take.
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(static_cast<U>(at[i]) << (8 * i));
  return static_cast<T>(bits);
}

// "Seg_" and the Index in decimal, formatted by hand: this runs once per record.
constexpr std::string_view kSegmentNamePattern = kSegmentRecordsRow.persisted.name;
constexpr std::string_view kSegmentNamePrefix = kSegmentNamePattern.substr(0, kSegmentNamePattern.find("%d"));
static_assert(kSegmentNamePattern.substr(kSegmentNamePrefix.size()) == "%d", "a record's name ends in its Index");

struct SegmentName {
  // The 12 covers the longest number, "-2147483648" with 11 characters, and the closing zero.
  char text[kSegmentNamePrefix.size() + 12];
  explicit SegmentName(int32_t index) {
    std::memcpy(text, kSegmentNamePrefix.data(), kSegmentNamePrefix.size());
    char* at = text + kSegmentNamePrefix.size();
    uint32_t magnitude = static_cast<uint32_t>(index);
    if (index < 0) {
      *at++ = '-';
      // Negated as unsigned, because the lowest int32_t has no positive counterpart: -2147483648
      // gives 2147483648.
      magnitude = 0u - magnitude;
    }
    char digits[10];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse: 120 yields 0, 2, 1 and is
    // written "120". Testing at the end lets an Index of 0 still give one digit.
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) *at++ = digits[--n];
    *at = '\0';
  }
};

// One persisted field through the archive as its persisted type.
HRESULT ExchangeField(CVXArchive& archive, const SettingRow& row, double* value) {
  HRESULT hr;
  switch (row.persisted.type) {
    case SettingType::I2: {
      // A double holds every int16_t and int32_t exactly, so the trip through v loses nothing on a
      // load. The write-back happens even on failure; callers must look at hr before using the
      // value.
      int16_t v = SettingValueAs<int16_t>(*value);
      hr = archive.Exchange(row.persisted.name, v);
      *value = v;
      break;
    }
    case SettingType::I4: {
      int32_t v = SettingValueAs<int32_t>(*value);
      hr = archive.Exchange(row.persisted.name, v);
      *value = v;
      break;
    }
    case SettingType::R8: hr = archive.Exchange(row.persisted.name, *value); break;
    default: hr = E_UNEXPECTED; break;
  }
  return hr;
}

// The value as its put stores it: flags 0 or 1, booleans -1 or 0 (EnableROI as given),
// everything else as read.
double Normalised(const SettingRow& row, double value) {
  switch (row.kind) {
    case SettingKind::Flag32: return value != 0 ? 1 : 0;
    // A stored 1 becomes -1 here, as VARIANT_TRUE is -1.
    case SettingKind::Bool16: return value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    default: return value;
  }
}

// A bound as a person writes it: "8", "0.001".
std::string BoundText(double v) {
  char text[32];
  // Fifteen digits keep binary rounding out of the message: 0.1 prints as "0.1", not
  // "0.10000000000000001".
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// What a value of the row should be, for a load's message.
std::string ExpectedText(const SettingRow& row) {
  // The kind is looked at before the limits, so an on/off setting is described by its two values,
  // not as a range.
  switch (row.kind) {
    case SettingKind::Flag32: return "0 (off) or 1 (on)";
    case SettingKind::Bool16:
    case SettingKind::RawBool16: return "0 (off) or -1 (on)";
    default: break;
  }
  const std::string what = row.persisted.type == SettingType::R8 ? "a number" : "an integer";
  switch (row.limits.rule) {
    case SettingRule::RefuseOutside:
      return what + " from " + BoundText(row.limits.minimum) + " to " + BoundText(row.limits.maximum);
    case SettingRule::RefuseNotAbove: return what + " above " + BoundText(row.limits.minimum);
    default: return what;
  }
}

std::string SegmentCountExpected() { return "a count of segments from 0 to " + std::to_string(kMaxSegments); }

}  // namespace

// Offsets are fixed here and do not depend on how the compiler lays out SegmentEntry. The gaps at
// 20, 38, 52 and 60 are written as zeros, so equal entries give equal bytes.
void WriteSegmentRecord(const SegmentEntry& e, BYTE (&r)[SegmentEntry::kRecordBytes]) {
  PutLE<int32_t>(r + 0, e.Hours);
  PutLE<int32_t>(r + 4, e.Minutes);
  PutLE<int32_t>(r + 8, e.Seconds);
  PutLE<int32_t>(r + 12, e.MilliSeconds);
  PutLE<int32_t>(r + 16, e.Index);
  PutLE<int32_t>(r + 20, 0);
  PutLE<int64_t>(r + 24, e.StartFrame);
  PutLE<int32_t>(r + 32, e.SegmentData);
  PutLE<int16_t>(r + 36, e.DeintPreamble);
  PutLE<int16_t>(r + 38, 0);
  PutLE<int32_t>(r + 40, e.PreambleFrames);
  PutLE<int32_t>(r + 44, e.IgnoreFrames);
  PutLE<int32_t>(r + 48, e.DeinterlaceFrames);
  PutLE<int32_t>(r + 52, 0);
  PutLE<int32_t>(r + 56, e.OperationMode);
  PutLE<int32_t>(r + 60, 0);
}

SegmentEntry ReadSegmentRecord(const BYTE (&r)[SegmentEntry::kRecordBytes]) {
  SegmentEntry e;
  e.Hours = GetLE<int32_t>(r + 0);
  e.Minutes = GetLE<int32_t>(r + 4);
  e.Seconds = GetLE<int32_t>(r + 8);
  e.MilliSeconds = GetLE<int32_t>(r + 12);
  e.Index = GetLE<int32_t>(r + 16);
  e.StartFrame = GetLE<int64_t>(r + 24);
  e.SegmentData = GetLE<int32_t>(r + 32);
  e.DeintPreamble = GetLE<int16_t>(r + 36);
  e.PreambleFrames = GetLE<int32_t>(r + 40);
  e.IgnoreFrames = GetLE<int32_t>(r + 44);
  e.DeinterlaceFrames = GetLE<int32_t>(r + 48);
  e.OperationMode = static_cast<sSEGMENT_OPERATION_MODE>(GetLE<int32_t>(r + 56));
  // StartTimeMs has no place in the record, so it does not come from the stored data.
  e.StartTimeMs = 0;
  return e;
}

HRESULT SaveSettings(CVXArchive& archive, const DeinterlaceSettings& settings) {
  for (const SettingRow& row : PersistedSettings()) {
    if (!row.HasField()) continue;
    double value = row.field.get(settings);
    const HRESULT hr = ExchangeField(archive, row, &value);
    if (FAILED(hr)) return hr;
  }
  // A null Segments pointer is saved as an empty list, with a count of 0.
  const std::vector<SegmentEntry>& list =
      *(settings.Segments ? settings.Segments : DeinterlaceSettings::EmptySegments());
  // The count goes before the records because LoadSettings needs it to know how many to ask for.
  int32_t count = static_cast<int32_t>(list.size());
  HRESULT hr = archive.Exchange(kSegmentCountRow.persisted.name, count);
  if (FAILED(hr)) return hr;
  for (const SegmentEntry& entry : list) {
    BYTE record[SegmentEntry::kRecordBytes];
    WriteSegmentRecord(entry, record);
    // The name comes from the entry's Index, while LoadSettings asks for 0 to count - 1. Where a
    // storage goes by name, the Indexes must run the same way for the records to be found.
    hr = archive.ExchangeBytes(SegmentName(entry.Index).text, record, sizeof record);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT LoadSettings(CVXArchive& archive, DeinterlaceSettings& scratch) {
  // Every field starts from its default, so a value absent from the data does not keep what the
  // owner held before.
  for (const SettingRow& row : PersistedSettings()) {
    if (row.HasField()) row.field.set(scratch, row.defaults.level[TMVDeinterlace_APILEVEL_1]);
  }
  for (const SettingRow& row : PersistedSettings()) {
    if (!row.HasField()) continue;
    double value = row.field.get(scratch);
    const HRESULT hr = ExchangeField(archive, row, &value);
    if (FAILED(hr)) {
      archive.NoteFault(row.persisted.name, ExpectedText(row));
      return hr;
    }
    if (hr == S_FALSE) continue;  // not there whole: the default stays
    // The value is checked as read, before Normalised can turn it into an acceptable one.
    if (!row.Accepts(value)) {
      archive.NoteFault(row.persisted.name, ExpectedText(row), BoundText(value));
      return VFW_E_INVALID_FILE_FORMAT;
    }
    row.field.set(scratch, Normalised(row, value));
  }

  // Emptied before the count is read, so a load that fails from here on does not carry the owner's
  // old segments in scratch.
  scratch.Segments = DeinterlaceSettings::EmptySegments();
  int32_t count = 0;
  HRESULT hr = archive.Exchange(kSegmentCountRow.persisted.name, count);
  if (FAILED(hr)) {
    archive.NoteFault(kSegmentCountRow.persisted.name, SegmentCountExpected());
    return hr;
  }
  if (hr == S_FALSE) count = 0;
  // Checked before the reserve below, so a wild count in the data never sets the size of an
  // allocation.
  if (count < 0 || count > kMaxSegments) {
    archive.NoteFault(kSegmentCountRow.persisted.name, SegmentCountExpected(), std::to_string(count));
    return VFW_E_INVALID_FILE_FORMAT;
  }

  auto list = std::make_shared<std::vector<SegmentEntry>>();
  list->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    BYTE record[SegmentEntry::kRecordBytes] = {};
    hr = archive.ExchangeBytes(SegmentName(i).text, record, sizeof record);
    // S_FALSE is a success code that FAILED would let through, so it is tested by itself. With a
    // count of 5 and data that ends after three records, the list keeps those three and the load
    // succeeds.
    if (hr == S_FALSE) break;  // the data has ended: no invented entries
    if (FAILED(hr)) {
      // A failed read may have left part of a record behind. Zeros take its place and an entry is
      // still added, so later segments keep their positions.
      std::fill(std::begin(record), std::end(record), BYTE{0});
      archive.NoteEmptySegment();
    }
    const SegmentEntry stored = ReadSegmentRecord(record);
    // Uses GlobalPattern, and the steps below FrameRate, so the fields must be loaded before the
    // segments. The new entry must land at the end, since back() is taken as that entry.
    if (InsertSegmentEntry(*list, scratch.GlobalPattern, -1) != S_OK) break;
    SegmentEntry& entry = list->back();
    entry.OperationMode = stored.OperationMode;
    // Both starts as saved; a part the operation refuses keeps what the step before gave.
    ApplySegmentStartFrame(entry, stored.StartFrame, scratch.FrameRate);
    ApplySegmentStartTime(entry, stored.Hours, stored.Minutes, stored.Seconds, stored.MilliSeconds);
    ApplySegmentPattern(entry, stored.PreambleFrames, stored.IgnoreFrames, stored.DeinterlaceFrames,
                        stored.DeintPreamble);
    entry.SegmentData = stored.SegmentData;
  }
  scratch.Segments = std::move(list);
  return S_OK;
}

HRESULT CSettingsSerializer::Serialize(CVXArchive& archive) {
  try {
    // One snapshot serves the whole save, so fields and segments belong to the same state.
    if (!archive.IsLoading()) return SaveSettings(archive, m_rOwner.Snapshot());

    DeinterlaceSettings scratch = m_rOwner.Snapshot();
    const HRESULT hr = LoadSettings(archive, scratch);
    // A failed load normally leaves the owner as it was; with m_bPublishFailedLoads set, whatever
    // scratch holds by then is published and the failure is still returned below.
    if (FAILED(hr) && !m_bPublishFailedLoads) return hr;
    int32_t before = 0;
    // Only the persisted fields and the segments are copied, so a change made to another setting
    // since the snapshot survives. The old DoubleFrameRate is read inside the same Update, so it
    // is the very value being replaced.
    m_rOwner.Update([&](DeinterlaceSettings& s) {
      before = s.DoubleFrameRate;
      for (const SettingRow& row : PersistedSettings()) {
        if (row.HasField()) row.field.set(s, row.field.get(scratch));
      }
      s.Segments = scratch.Segments;
    });
    if (FAILED(hr)) return hr;
    // On and off are compared, not the numbers, so a change from 1 to -1 does not count. The call
    // comes after Update has returned; if it fails, its result is passed on but the new settings
    // stay published.
    if ((before != 0) != (scratch.DoubleFrameRate != 0) && m_fnDoubleRateChanged) {
      const HRESULT reconnected = m_fnDoubleRateChanged(scratch.DoubleFrameRate);
      if (FAILED(reconnected)) return reconnected;
    }
    return S_OK;
  } catch (const CVXHRFailedException& e) {
    return e.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
