/*
 * Asks the schedule about normal frames only, and trims the region of interest in place.
 */
#include "engine/FrameSteps.h"

bool IsStepScheduled(FrameStep step, const FrameCounter& counter, const DeinterlaceSettings& settings,
                     IStreamDurationSource* durationSource) {
  return step == FrameStep::Frame && IsFrameScheduled(counter, settings, durationSource);
}

void ClampRegionToFrame(DeinterlaceSettings& s, int32_t width, int32_t height) {
  if (s.ROIRight > width) s.ROIRight = width;
  // At width 720, a left edge of 800 becomes 719, a right edge 720.
  if (s.ROILeft >= width) s.ROILeft = width - 1;
  if (s.ROIBottom > height) s.ROIBottom = height;
  if (s.ROITop >= height) s.ROITop = height - 1;
}
