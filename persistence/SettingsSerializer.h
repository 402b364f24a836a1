#pragma once
// The serializer of the filter's settings: the persisted values of the settings table in
// their persisted order, then "SegCount" and one 64-byte record per segment.
//
// A save walks one snapshot. A load runs into a scratch copy of the record: the persisted
// values first return to their level-1 defaults, each value read must pass the rule its
// put applies, and the segment list is rebuilt in one pass through the segment operations'
// own validation. The scratch is published with one settings update, and only when the load
// succeeds, so a failed load changes nothing and no reader ever sees half of one.
#include <cstdint>
#include <functional>

#include "engine/DeinterlaceSettings.h"
#include "engine/SettingsOwner.h"
#include "persistence/Archive.h"

// The segment record: the first sixteen 32-bit words of SegmentEntry, little-endian, the
// reserved words 0.
void WriteSegmentRecord(const SegmentEntry& entry, BYTE (&record)[SegmentEntry::kRecordBytes]);
// The record's fields as stored, StartTimeMs 0 (nothing is validated here).
SegmentEntry ReadSegmentRecord(const BYTE (&record)[SegmentEntry::kRecordBytes]);

// Saves every persisted value of settings through the archive; the first failure ends it.
HRESULT SaveSettings(CVXArchive& archive, const DeinterlaceSettings& settings);
// Loads into scratch. Its persisted values are first set to their level-1 defaults; then each
// value is read. A storage failure ends the load with its code; a value whose put would refuse
// it, or a "SegCount" outside 0 to kMaxSegments, ends it with VFW_E_INVALID_FILE_FORMAT; a value
// the storage does not hold whole (S_FALSE, the end of a stream) keeps its default, and once a
// segment record is missing so no more entries are made. A record the storage fails to give is
// an all-zero entry. Each record then goes through the segment operations: mode, start frame,
// then start time (a refused part keeps what the step before gave), pattern, data.
HRESULT LoadSettings(CVXArchive& archive, DeinterlaceSettings& scratch);

// The serializer over a settings owner.
class CSettingsSerializer final : public IVXSerializable {
 public:
  // Called after a load that changed DoubleFrameRate, after the publish and outside the
  // settings lock, with the new value; its failure becomes the load's result.
  using DoubleRateChanged = std::function<HRESULT(int32_t doubleFrameRate)>;

  explicit CSettingsSerializer(CSettingsOwner& owner, DoubleRateChanged onDoubleRateChanged = {})
      : m_rOwner(owner), m_fnDoubleRateChanged(std::move(onDoubleRateChanged)) {}

  HRESULT Serialize(CVXArchive& archive) override;

  // While set, a load is published even when it fails: at construction, where nothing was
  // set yet, a filter with nothing stored ends with the level-1 values.
  void SetPublishFailedLoads(bool publish) { m_bPublishFailedLoads = publish; }

 private:
  CSettingsOwner& m_rOwner;
  DoubleRateChanged m_fnDoubleRateChanged;
  bool m_bPublishFailedLoads = false;
};
