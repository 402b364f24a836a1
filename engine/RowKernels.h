#pragma once
// The two vertical row kernels of the deinterlacer, byte-wise and truncating, with a
// vector path chosen at run time from what the CPU offers.
#include <cstddef>
#include <cstdint>

// Best picks the widest path the CPU supports; the others force one path (tests and
// benchmarks). A forced path the CPU lacks falls back to Scalar.
enum class RowKernelIsa { Best, Scalar, Sse2, Avx2 };

bool RowKernelIsaAvailable(RowKernelIsa isa);
// The path that `isa` actually runs on this CPU (never Best).
RowKernelIsa ResolveRowKernelIsa(RowKernelIsa isa);

// dst[k] = (above[k] + below[k]) >> 1 for k in [0, n).
// Each output byte depends only on the input bytes at the same index, and every block is
// read before it is written, so dst may be the very same pointer as an input; any other
// overlap between dst and an input is not allowed.
void InterpolateRow(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n,
                    RowKernelIsa isa = RowKernelIsa::Best);

// dst[k] = (above[k] + 2 * current[k] + below[k]) >> 2 for k in [0, n).
// Same aliasing rule: dst may be `current` itself (in-place merge).
void MergeRow(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n,
              RowKernelIsa isa = RowKernelIsa::Best);
