#pragma once
// One output frame's work, as every host of the engine hands it over: the filter, the effect
// adapter and the element build a FrameJob and the engine reads what to do from it alone.
#include <cstdint>
#include <span>

#include "engine/DeinterlaceSettings.h"
#include "engine/FrameLayout.h"

// Which output of an input frame is made: the normal-mode frame, or one of the two field
// frames at double rate.
enum class FrameStep { Frame, FirstField, SecondField };

// The first field frame keeps the field StartWithEvenFrame names, the second the other.
inline bool FieldStepKeepsEven(FrameStep step, const DeinterlaceSettings& settings) {
  return (settings.StartWithEvenFrame != 0) == (step == FrameStep::FirstField);
}

// How a rebuilt row is made: the interpolation (or merge) of the settings, or the
// motion-adaptive method, which also reads the neighbouring frames.
enum class DeinterlaceMethod : int32_t { Interpolate = 0, Adaptive = 1 };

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
  DeinterlaceMethod Method = DeinterlaceMethod::Interpolate;
  // Whole buffers of the previous and next input frames, in Layout; empty when missing.
  std::span<const uint8_t> Previous{}, Next{};

  bool InPlace() const { return Source.data() == Destination.data(); }
  // i % 2 of the rows kept (the others are rebuilt), i counted from a region's first row in
  // memory order: the field Even names for the normal frame, the step's field for a field frame.
  int KeptParity() const {
    const bool keepEven = Step == FrameStep::Frame ? Settings.Even != 0 : FieldStepKeepsEven(Step, Settings);
    return keepEven ? 0 : 1;
  }
  // Only the normal frame blends its rows; a field frame rebuilds one field.
  bool MergesRows() const { return Step == FrameStep::Frame && Settings.MergeFields != 0; }
  // Rows may be rebuilt at all: an 8-bit frame only with a gray-ramp palette, where the
  // average of two indexes is the index of the average.
  bool RowsRebuildable() const { return Layout.BitCount != 8 || Layout.GrayRamp; }
};
