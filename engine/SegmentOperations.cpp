/*
 * Edits a segment list in place while keeping each entry's Index in step with its position.
 * Lookups go by Index rather than by position, so insert and erase shift the numbers of all later
 * entries. Failures are detected before anything is changed, which lets a caller drop or keep the
 * list on the result alone.
 */
#include "engine/SegmentOperations.h"

#include <algorithm>

#include "engine/SettingsTable.h"

SegmentEntry* FindSegmentEntry(std::vector<SegmentEntry>& list, int32_t index) {
  auto it = std::find_if(list.begin(), list.end(), [index](const SegmentEntry& e) { return e.Index == index; });
  return it == list.end() ? nullptr : &*it;
}

const SegmentEntry* FindSegmentEntry(const std::vector<SegmentEntry>& list, int32_t index) {
  auto it = std::find_if(list.begin(), list.end(), [index](const SegmentEntry& e) { return e.Index == index; });
  return it == list.end() ? nullptr : &*it;
}

HRESULT InsertSegmentEntry(std::vector<SegmentEntry>& list, const FramePattern& global, int32_t index) {
  // S_FALSE still passes SUCCEEDED, so CSettingsOwner::EditSegments publishes its copy, with the
  // same contents, in this case.
  if (list.size() >= static_cast<size_t>(kMaxSegments)) return S_FALSE;
  // Taken before the append, so the new last entry gets the old size as its Index.
  const int32_t count = static_cast<int32_t>(list.size());
  if (index < 0 || index >= count) {
    list.push_back(SegmentEntry::Create(global, count));
    return S_OK;
  }
  auto at = std::find_if(list.begin(), list.end(), [&](const SegmentEntry& e) { return e.Index == index; });
  if (at == list.end()) at = list.begin() + index;  // numbering broken from outside: insert by position
  // Renumbering comes before the insert, because insert may reallocate and invalidate the
  // iterators. Inserting at 1 into 0, 1, 2 first gives 0, 2, 3, then the new entry fills 1.
  for (auto it = at; it != list.end(); ++it) ++it->Index;
  list.insert(at, SegmentEntry::Create(global, index));
  return S_OK;
}

HRESULT EraseSegmentEntry(std::vector<SegmentEntry>& list, int32_t index) {
  auto at = std::find_if(list.begin(), list.end(), [&](const SegmentEntry& e) { return e.Index == index; });
  if (at == list.end()) return E_INVALIDARG;
  // erase returns the entry after the removed one, which is where the renumbering has to begin.
  at = list.erase(at);
  for (auto it = at; it != list.end(); ++it) --it->Index;
  return S_OK;
}

HRESULT ApplySegmentStartTime(SegmentEntry& entry, int32_t hours, int32_t minutes, int32_t seconds,
                              int32_t milliseconds) {
  if (!SegmentEntry::IsValidStartTime(hours, minutes, seconds, milliseconds)) return E_INVALIDARG;
  entry.SetStartTime(hours, minutes, seconds, milliseconds);
  return S_OK;
}

HRESULT ApplySegmentStartFrame(SegmentEntry& entry, int64_t startFrame, double frameRate) {
  if (!SegmentEntry::IsValidStartFrame(startFrame)) return E_INVALIDARG;
  entry.SetStartFrame(startFrame, frameRate);
  return S_OK;
}

void ApplySegmentPattern(SegmentEntry& entry, int32_t preambleFrames, int32_t ignoreFrames, int32_t deinterlaceFrames,
                         VARIANT_BOOL deintPreamble) {
  entry.PreambleFrames = preambleFrames;
  entry.IgnoreFrames = ignoreFrames;
  entry.DeinterlaceFrames = deinterlaceFrames;
  // Any nonzero flag is stored as VARIANT_TRUE (-1), so a caller's 1 reads back as -1.
  entry.DeintPreamble = deintPreamble != 0 ? VARIANT_TRUE : VARIANT_FALSE;
}
