#pragma once
// The two vertical row kernels of the deinterlacer, byte-wise and truncating, on the
// widest path the CPU offers (picked once, in the process kernel table).
#include <cstddef>
#include <cstdint>

// dst[k] = (above[k] + below[k]) >> 1 for k in [0, n).
// Each output byte depends only on the input bytes at the same index, and every block is
// read before it is written, so dst may be the very same pointer as an input; any other
// overlap between dst and an input is not allowed.
void InterpolateRow(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n);

// dst[k] = (above[k] + 2 * current[k] + below[k]) >> 2 for k in [0, n).
// Same aliasing rule: dst may be `current` itself (in-place merge).
void MergeRow(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n);
