#pragma once
// The element's frame numbering at the stream's own rate: the frame whose start is nearest a
// stream time is frame k (from 0), numbered k + 1 as the engine counts, so frame numbers count
// frames, and a segment's start time becomes the number of the first frame at or after it.
// A time then means that time at any rate.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/DeinterlaceSettings.h"

// The frame (from 0) nearest a stream time in nanoseconds at fpsN/fpsD frames a second
// (both positive), so that times a container rounded still find their frame.
int64_t StreamFrameIndex(uint64_t streamTimeNs, int32_t fpsN, int32_t fpsD);

// The first frame (from 0) that starts at or after timeMs.
int64_t FirstStreamFrameAtOrAfter(int64_t timeMs, int32_t fpsN, int32_t fpsD);

// The list with every start time made the start frame of that numbering, for a schedule in
// frame format; the other fields as they are.
std::shared_ptr<const std::vector<SegmentEntry>> SegmentsInStreamFrames(const std::vector<SegmentEntry>& list,
                                                                        int32_t fpsN, int32_t fpsD);
