#pragma once
// The engine's hot loops as one table of function pointers, each entry picked once from
// the CPU's features, so that a frame makes no per-row choice of path. The public entry
// points (InterpolateRow, MergeRow, the combing measure, CFrameDeinterlacer) use the
// process table; nothing outside the engine includes this header except tests and
// benchmarks, which build tables for other feature sets (KernelTableForTests.h).
#include <cstddef>
#include <cstdint>

struct AdaptiveRowInputs;
struct PalettePairTable;

struct KernelTable {
  // dst[k] = (above[k] + below[k]) >> 1 for k in [0, n); dst may be an input itself.
  void (*InterpolateRow)(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n) = nullptr;
  // dst[k] = (above[k] + 2 * current[k] + below[k]) >> 2 for k in [0, n); dst may be `current`.
  void (*MergeRow)(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below,
                   size_t n) = nullptr;
  // The motion-adaptive row of AdaptiveKernels.h: dst[k] for k in [0, n).
  void (*AdaptiveRow)(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) = nullptr;

  // The combing mask of one pair of adjacent rows: bit i of words[] (bit i & 63 of word
  // i >> 6) is set when position i of row a and of row b differ by more than the comb
  // limit, for i in [0, count); the bits after count in its last word are cleared. `a` and
  // `b` point at position 0; exactly count positions of each are read (4 bytes per
  // position for 16 bits, 3 for 24, 1 palette index for 8).
  void (*CombMask16)(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) = nullptr;
  void (*CombMask24)(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) = nullptr;
  void (*CombMaskPalette)(const uint8_t* a, const uint8_t* b, int count, uint64_t* words,
                          const PalettePairTable& palette) = nullptr;
  // Number of bits set in all three masks of nwords words each.
  uint64_t (*CombCount3)(const uint64_t* m0, const uint64_t* m1, const uint64_t* m2, int nwords) = nullptr;

  uint32_t Features = 0;  // the CpuFeature bits the table was built for
};

// The table for this CPU, filled on the first call.
const KernelTable& ProcessKernelTable();

// A table using only `features` that this CPU also has (a feature it lacks is left out).
KernelTable BuildKernelTable(uint32_t features);

// Each kernel file fills its own entries for the given (available) features.
void InitRowKernels(KernelTable& table, uint32_t features);
void InitCombingKernels(KernelTable& table, uint32_t features);
void InitAdaptiveKernels(KernelTable& table, uint32_t features);
