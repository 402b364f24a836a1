#pragma once
// The per-frame driving that every host of the engine shares: whether the schedule is asked
// for an output of an input frame, and the region-of-interest clamp of streaming start. The
// hosts differ in how they get buffers and time stamps; each output is one FrameJob, which
// CFrameDeinterlacer::Produce carries out, so what is done to the bytes of a frame is
// decided in the engine once.
#include <cstddef>
#include <cstdint>

#include "engine/CombingDetector.h"
#include "engine/DeinterlaceSettings.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/FrameJob.h"
#include "engine/FrameLayout.h"
#include "engine/FrameSchedule.h"

// Only the normal frame follows the schedule; at double rate every input yields two fields.
// `durationSource` may be null (the last segment then has no end).
bool IsStepScheduled(FrameStep step, const FrameCounter& counter, const DeinterlaceSettings& settings,
                     IStreamDurationSource* durationSource);

// Whether frames made with `method` need their neighbours, so that each comes out when the
// next one arrives: the adaptive method does, except for a normal frame with MergeFields on,
// where merging wins.
inline bool MethodUsesHistory(DeinterlaceMethod method, const DeinterlaceSettings& settings) {
  return method == DeinterlaceMethod::Adaptive && (settings.DoubleFrameRate != 0 || settings.MergeFields == 0);
}

// Streaming start: the region of interest clamped to a frame of width x height (right and
// bottom at most the size, left and top inside it).
void ClampRegionToFrame(DeinterlaceSettings& settings, int32_t width, int32_t height);
