#pragma once
// The per-frame driving that every host of the engine shares: which output of an input
// frame is made, whether the schedule is asked, which field a double-rate output keeps,
// and the region-of-interest clamp of streaming start. The hosts differ in how they get
// buffers and time stamps; what is done to the bytes of a frame is decided here once.
#include <cstddef>
#include <cstdint>

#include "engine/CombingDetector.h"
#include "engine/DeinterlaceSettings.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/FrameLayout.h"
#include "engine/FrameSchedule.h"

// Which output of an input frame is made: the normal-mode frame, or one of the two field
// frames at double rate.
enum class FrameStep { Frame, FirstField, SecondField };

// Only the normal frame follows the schedule; at double rate every input yields two fields.
// `durationSource` may be null (the last segment then has no end).
bool IsStepScheduled(FrameStep step, const FrameCounter& counter, const DeinterlaceSettings& settings,
                     IStreamDurationSource* durationSource);

// The first field frame keeps the field StartWithEvenFrame names, the second the other.
bool FieldStepKeepsEven(FrameStep step, const DeinterlaceSettings& settings);

// One output frame of `step` from `source` into `destination` under one settings snapshot:
// ProcessFrame with the schedule's decision for the normal frame, ProcessFieldFrame for a
// field frame. The results are those of the deinterlacer; *dataLength receives the length
// the output carries.
HRESULT ProduceFrameStep(CFrameDeinterlacer& deinterlacer, CCombingDetector& detector, const FrameLayout& layout,
                         const DeinterlaceSettings& settings, FrameStep step, bool scheduled, const uint8_t* source,
                         size_t sourceBytes, uint8_t* destination, size_t destinationBytes, int32_t* dataLength);

// Streaming start: the region of interest clamped to a frame of width x height (right and
// bottom at most the size, left and top inside it).
void ClampRegionToFrame(DeinterlaceSettings& settings, int32_t width, int32_t height);
