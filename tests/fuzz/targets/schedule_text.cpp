// The text forms of the GStreamer element's segment list and global pattern: any text is
// refused or parsed, and what parses is written back as text that parses to the same
// schedule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "ScheduleText.h"

namespace {

// StartFrame is not compared here; the caller checks it by itself for the frame form. The fields
// listed all have to match, so a segment that keeps its start but loses a pattern count or its
// mode counts as different.
bool SameSchedule(const SegmentEntry& a, const SegmentEntry& b) {
  return a.Hours == b.Hours && a.Minutes == b.Minutes && a.Seconds == b.Seconds && a.MilliSeconds == b.MilliSeconds &&
         a.StartTimeMs == b.StartTimeMs && a.Index == b.Index && a.OperationMode == b.OperationMode &&
         a.DeintPreamble == b.DeintPreamble && a.PreambleFrames == b.PreambleFrames &&
         a.IgnoreFrames == b.IgnoreFrames && a.DeinterlaceFrames == b.DeinterlaceFrames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both parses get this pattern and the rate of 25 frames per second, so a difference between the
  // two lists comes from the written text alone.
  const FramePattern global{VARIANT_TRUE, 2, 3, 4};
  ScheduleTextError error;
  if (auto list = ParseSegments(text, global, 25.0, &error)) {
    // A list is written in both forms whichever one the input used, and the two are held to
    // different standards below.
    for (sSEGMENT_TIME_FORMAT format : {SEGMENT_TIME_FORMAT_TIME, SEGMENT_TIME_FORMAT_FRAME}) {
      const std::string written = SegmentsText(*list, format);
      const auto again = ParseSegments(written, global, 25.0, &error);
      RequireProperty("schedule_text", again.has_value(), "written segments parse");
      RequireProperty("schedule_text", again->size() == list->size(), "written segments keep their number");
      for (size_t i = 0; i < list->size(); ++i) {
        if (format == SEGMENT_TIME_FORMAT_TIME) {
          RequireProperty("schedule_text", SameSchedule((*list)[i], (*again)[i]), "written times read back");
        } else {
          // A frame number cannot carry a time between frames: at 25 per second 0:00:00.050 is
          // 1.25 frames. So only the start frame is compared in this form.
          RequireProperty("schedule_text", (*list)[i].StartFrame == (*again)[i].StartFrame, "written frames read back");
        }
      }
    }
  } else {
    RequireProperty("schedule_text", !error.reason.empty(), "a refusal says why");
  }
  // The same text is tried as a pattern too, whatever the segment parse answered.
  if (auto pattern = ParseGlobalPattern(text, &error)) {
    const auto again = ParseGlobalPattern(GlobalPatternText(*pattern), &error);
    RequireProperty("schedule_text",
                    again && again->PreambleFrames == pattern->PreambleFrames &&
                        again->NoDeinterlaceFrames == pattern->NoDeinterlaceFrames &&
                        again->DeinterlaceFrames == pattern->DeinterlaceFrames &&
                        again->DeintPreamble == pattern->DeintPreamble,
                    "a written pattern reads back");
  }
  return 0;
}
