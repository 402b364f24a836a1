/*
 * Decides, for one output of an input frame, whether the schedule applies and which deinterlacer
 * routine produces the bytes. A normal frame takes its schedule decision as an argument, while a
 * field frame gets its parity from the settings here.
 */
#include "engine/FrameSteps.h"

bool IsStepScheduled(FrameStep step, const FrameCounter& counter, const DeinterlaceSettings& settings,
                     IStreamDurationSource* durationSource) {
  // The && short-circuits, so a field step never walks the segments or asks the duration source.
  return step == FrameStep::Frame && IsFrameScheduled(counter, settings, durationSource);
}

bool FieldStepKeepsEven(FrameStep step, const DeinterlaceSettings& settings) {
  // Comparing two truth values swaps the fields when the setting is zero: FirstField gives false
  // == true, so odd, and SecondField gives false == false, so even.
  return (settings.StartWithEvenFrame != 0) == (step == FrameStep::FirstField);
}

HRESULT ProduceFrameStep(CFrameDeinterlacer& deinterlacer, CCombingDetector& detector, const FrameLayout& layout,
                         const DeinterlaceSettings& settings, FrameStep step, bool scheduled, const uint8_t* source,
                         size_t sourceBytes, uint8_t* destination, size_t destinationBytes, int32_t* dataLength) {
  if (step == FrameStep::Frame) {
    return deinterlacer.ProcessFrame(source, sourceBytes, destination, destinationBytes, layout, settings, scheduled,
                                     detector, dataLength);
  }
  return deinterlacer.ProcessFieldFrame(source, sourceBytes, destination, destinationBytes, layout, settings,
                                        FieldStepKeepsEven(step, settings), detector, dataLength);
}

void ClampRegionToFrame(DeinterlaceSettings& s, int32_t width, int32_t height) {
  // Right and bottom are exclusive edges, left and top are positions: at width 720 a right of 800
  // becomes 720, a left of 720 becomes 719.
  if (s.ROIRight > width) s.ROIRight = width;
  if (s.ROILeft >= width) s.ROILeft = width - 1;
  if (s.ROIBottom > height) s.ROIBottom = height;
  if (s.ROITop >= height) s.ROITop = height - 1;
}
