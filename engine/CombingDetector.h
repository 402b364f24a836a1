#pragma once
// Interlace auto-detection: counts the places of a frame that show the comb of two
// interleaved fields and keeps a positive decision for about five seconds of frames.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/FrameLayout.h"

// Which vertically adjacent pairs of palette indices differ by more than the comb
// limit; built once per palette so the 8-bit measure is a table look-up.
struct PalettePairTable {
  std::array<uint64_t, 256 * 256 / 64> bits{};
  bool Test(uint8_t upper, uint8_t lower) const {
    const unsigned i = (unsigned{upper} << 8) | lower;
    return (bits[i >> 6] >> (i & 63)) & 1u;
  }
};

// One palette entry as a bitmap stores it.
struct PaletteEntry {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct KernelTable;

// Number of (row, position) places where the three successive row pairs starting at
// that row all differ by more than 576 (sum of squared component differences).
// `palette` is needed for frames that are neither 16 nor 24 bits; without it such a
// frame counts 0. A frame shorter than Stride x Height bytes, or a layout whose rows
// cannot hold their samples, counts 0.
uint64_t CountCombedPositions(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout,
                              const PalettePairTable* palette);

class CCombingDetector {
 public:
  static constexpr int32_t kDefaultHoldFrames = 150;
  static constexpr uint32_t kCombLimit = 576;

  // True when the frame is to be deinterlaced: a detection restarts the hold, and the
  // decision stays on while the hold counter is positive. The measure runs in up to
  // `threads` row bands; the decision does not depend on their number.
  bool AutoDetect(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout, double sensitivity,
                  int threads = 1);
  bool MeasureCombing(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout, double sensitivity,
                      int threads = 1) const;

  // Streaming start: counter 0, hold length from the output frame time.
  void ResetAutoHold(bool outputConnected, int64_t outputAvgTimePerFrame);
  // Streaming stop.
  void StopAutoHold() { m_lAutoHoldCounter = 0; }

  // Keeps a copy of an input palette (up to 256 entries; missing entries read as zero).
  void SetPalette(const uint8_t* entries, uint64_t count);
  void ClearPalette() { m_bHasPalette = false; }
  const std::array<PaletteEntry, 256>& Palette() const { return m_vPalette; }

  int32_t AutoHoldCounter() const { return m_lAutoHoldCounter; }
  int32_t AutoHoldFrames() const { return m_lAutoHoldFrames; }

  // Hold length in output frames: five seconds at the output frame time, at least 1;
  // 150 with the output unconnected or without a frame time.
  static int32_t HoldFrames(bool outputConnected, int64_t outputAvgTimePerFrame);
  // ((Height - 3) * Width / 16) scaled by the sensitivity, truncated to 32 bits unsigned.
  static uint32_t Threshold(const FrameLayout& layout, double sensitivity);

 private:
  friend struct KernelTableTestAccess;

  int32_t m_lAutoHoldCounter = 0;
  int32_t m_lAutoHoldFrames = kDefaultHoldFrames;
  bool m_bHasPalette = false;
  std::array<PaletteEntry, 256> m_vPalette{};
  PalettePairTable m_oPairTable;
  const KernelTable* m_pKernels = nullptr;  // the process table unless a test sets one
};
