#pragma once
// The segment operations of the control interface on a list being edited: their validation
// and their effect, in one place. The control interface applies them to a private copy of the
// published list; a settings load applies them while it builds its list in one pass. So a
// segment loaded from storage passes exactly the checks a client's call would.
#include <cstdint>
#include <vector>

#include "engine/DeinterlaceSettings.h"

// The entry whose Index is index, or null.
SegmentEntry* FindSegmentEntry(std::vector<SegmentEntry>& list, int32_t index);
const SegmentEntry* FindSegmentEntry(const std::vector<SegmentEntry>& list, int32_t index);

// AddSegment: a new entry from the global pattern, in front of the entry with that Index
// (the rest renumbered), or appended when index is negative or not below the count. S_FALSE
// with the list unchanged when it holds kMaxSegments entries already.
HRESULT InsertSegmentEntry(std::vector<SegmentEntry>& list, const FramePattern& global, int32_t index);
// RemoveSegment: E_INVALIDARG when no entry has that Index; the rest renumbered.
HRESULT EraseSegmentEntry(std::vector<SegmentEntry>& list, int32_t index);

// SetSegmentStartTime on one entry: E_INVALIDARG, the entry unchanged, for parts out of range;
// StartFrame is kept.
HRESULT ApplySegmentStartTime(SegmentEntry& entry, int32_t hours, int32_t minutes, int32_t seconds,
                              int32_t milliseconds);
// SetSegmentStartFrame on one entry: E_INVALIDARG, the entry unchanged, for a frame out of
// range; else the frame and the time parts derived from it at frameRate.
HRESULT ApplySegmentStartFrame(SegmentEntry& entry, int64_t startFrame, double frameRate);
// SetSegmentPattern on one entry: the counts as given, the preamble flag as a 16-bit boolean.
void ApplySegmentPattern(SegmentEntry& entry, int32_t preambleFrames, int32_t ignoreFrames, int32_t deinterlaceFrames,
                         VARIANT_BOOL deintPreamble);
