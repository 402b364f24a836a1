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

// Streaming start: the region of interest clamped to a frame of width x height (right and
// bottom at most the size, left and top inside it).
void ClampRegionToFrame(DeinterlaceSettings& settings, int32_t width, int32_t height);
