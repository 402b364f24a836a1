#pragma once
// The text forms of the segment list and the global pattern, as the element's string
// properties take them:
//
//   segments       = ENTRY { ";" ENTRY }        ("" for none)
//   ENTRY          = START MODE
//   START          = H:MM:SS[.mmm]              a start time (hours 0 to 999)
//                  | N                          a start frame (0 to 107999999)
//   MODE           = "off" | "on" | "pattern" PATTERN
//   global-pattern = PATTERN
//   PATTERN        = P/I/D [ "preamble=on" | "preamble=off" ]
//
// P is the number of preamble frames, I the frames left alone and D the frames
// deinterlaced in each cycle after it; the preamble frames are deinterlaced unless
// "preamble=off" says otherwise. Words are separated by blanks. Parsing is strict: any
// other text is refused with the reason, and nothing is changed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DeinterlaceSettings.h"

struct ScheduleTextError {
  std::string reason;
};

// The entries of a segments text, indexed in order, each with the counts of `global` where
// it names no pattern. Start frames turn into times at `frameRate`, as the control
// interface's SetSegmentStartFrame does. Empty with *error set when the text is refused.
std::optional<std::vector<SegmentEntry>> ParseSegments(std::string_view text, const FramePattern& global,
                                                       double frameRate, ScheduleTextError* error);
std::optional<FramePattern> ParseGlobalPattern(std::string_view text, ScheduleTextError* error);

// The texts that parse back to the same values. A segment's start is written as a frame
// when the schedule counts in frames (or when its time, derived from a frame, lies beyond
// 999 hours), else as a time.
std::string SegmentsText(const std::vector<SegmentEntry>& segments, sSEGMENT_TIME_FORMAT format);
std::string GlobalPatternText(const FramePattern& pattern);
