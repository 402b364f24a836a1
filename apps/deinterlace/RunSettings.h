#pragma once
// Two things a run settles about the filter's settings besides what the user gives, and says
// in the progress header: what they start from (the user's committed settings or the level-1
// defaults), and the rate at which segment start times become frames.
#include <string>
#include <vector>

#include "FilterControl.h"
#include "PackedFormat.h"
#include "Runner.h"

// Where a new filter's settings come from, as the header says it: "the user's committed
// settings" or "level-1 defaults". Call it before anything else is set. A committed set that
// does not load is not used in part: the filter goes back to the level-1 defaults, and one
// warning line names the value that failed.
std::string StartingSettings(FilterControl& control);

// Whether the settings set FrameRate themselves.
bool SetsFrameRate(const std::vector<Setting>& settings);

// Once both pins are connected, when the filter has taken FrameRate from the input. Unless
// the user set FrameRate, a segment's start time means that time of the input: each segment
// in time format becomes the segment that starts at the input's first frame at or after its
// time, in the filter's own frame numbering (thirtieths of a second of stream time), so it
// holds at any input rate. A FrameRate the user set is put back (connecting replaces it) and
// converts times as the filter does. Returns the header's words for it.
std::string TimeSegments(FilterControl& control, const std::vector<Setting>& settings, Rational inputRate);

// The filter's frame number from which a segment starting at time (100 ns) covers exactly
// the frames at or after it, for frames at the rate from 0: the 1/30 s boundary between the
// frame before and the first one at or after it, nearest their middle (none between them at
// rates above 30: that frame's own boundary).
int64_t FilterStartFrameOfTime(int64_t time, Rational rate);
