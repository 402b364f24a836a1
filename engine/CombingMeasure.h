#pragma once
// Engine-internal: the combing count on a given kernel table (the detector uses the
// process table; tests and benchmarks pass one built for a forced path).
#include <cstddef>
#include <cstdint>

#include "engine/CombingDetector.h"
#include "engine/KernelTable.h"

// As CountCombedPositions, with the row-pair masks of `kernels`, in up to `threads` row bands
// on the slice runner (the count is the same for any number).
uint64_t CountCombedPositionsWith(const KernelTable& kernels, const uint8_t* frame, size_t frameBytes,
                                  const FrameLayout& layout, const PalettePairTable* palette, int threads = 1);
