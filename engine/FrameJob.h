#pragma once
// One output frame's work, as every host of the engine hands it over: the filter, the effect
// adapter and the element build a FrameJob and the engine reads what to do from it alone.
#include <cstdint>
#include <span>

#include "engine/DeinterlaceSettings.h"
#include "engine/FrameLayout.h"

// How a rebuilt row is made: from its neighbours in the same frame, or motion-adaptively from
// the frames around it as well (still parts keep their full detail).
enum class DeinterlaceMethod : int32_t { Interpolate = 0, Adaptive = 1 };

// Which output of an input frame is made: the normal-mode frame, or one of the two field
// frames at double rate.
enum class FrameStep { Frame, FirstField, SecondField };

// The first field frame keeps the field StartWithEvenFrame names, the second the other.
inline bool FieldStepKeepsEven(FrameStep step, const DeinterlaceSettings& settings) {
  return (settings.StartWithEvenFrame != 0) == (step == FrameStep::FirstField);
}

struct FrameJob {
  FrameLayout Layout;
  // The snapshot the host took for this frame; it outlives the job.
  const DeinterlaceSettings& Settings;
  FrameStep Step = FrameStep::Frame;
  // The schedule's decision for the normal frame; field frames are always made.
  bool Scheduled = true;
  // Whole buffers: the engine checks them against Layout. They may be one buffer.
  std::span<const uint8_t> Source;
  std::span<uint8_t> Destination;
  // Threads the frame work may be split across: 0 for the process's slice runner's limit, 1
  // for the calling thread alone. The bytes produced do not depend on it.
  int32_t Threads = 0;
  // Adaptive only takes the place of interpolation: kept rows, the schedule's pass-through,
  // the region of interest and the protected area are the same, and merging wins over it.
  DeinterlaceMethod Method = DeinterlaceMethod::Interpolate;
  // Adaptive: whole buffers of the input frames before and after Source, in its layout; empty
  // when there is none (stream start or end, a discontinuity), and the rows that would come
  // from it are then predicted from the current frame alone.
  std::span<const uint8_t> Previous{}, Next{};

  bool InPlace() const { return Source.data() == Destination.data(); }
  // i % 2 of the rows kept (the others are rebuilt), i counted from a region's first row in
  // memory order: the field Even names for the normal frame, the step's field for a field frame.
  int KeptParity() const {
    const bool keepEven = Step == FrameStep::Frame ? Settings.Even != 0 : FieldStepKeepsEven(Step, Settings);
    return keepEven ? 0 : 1;
  }
  // The field the rows are kept from is the earlier of the frame's two in time.
  bool KeepsFirstField() const { return (KeptParity() == 0) == (Settings.StartWithEvenFrame != 0); }
  // Only the normal frame blends its rows; a field frame rebuilds one field.
  bool MergesRows() const { return Step == FrameStep::Frame && Settings.MergeFields != 0; }
  // Rows may be rebuilt at all: an 8-bit frame only with a gray-ramp palette, where the
  // average of two indexes is the index of the average.
  bool RowsRebuildable() const { return Layout.BitCount != 8 || Layout.GrayRamp; }
};
