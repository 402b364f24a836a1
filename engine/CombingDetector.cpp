/*
 * Turns a per-frame comb count into a deinterlace decision that outlasts the frames that triggered
 * it. Each frame's count is compared with a threshold scaled to the picture size, and a hit
 * reloads a countdown that later frames without one run down. The palette must be set before 8-bit
 * frames can register, since their pairs are looked up in a table built from it.
 */
#include "engine/CombingDetector.h"

#include <cmath>
#include <cstring>

#include "engine/CombingMeasure.h"

bool CCombingDetector::AutoDetect(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout,
                                  double sensitivity, int threads) {
  if (MeasureCombing(frame, frameBytes, layout, sensitivity, threads)) {
    m_lAutoHoldCounter = m_lAutoHoldFrames;
  } else if (m_lAutoHoldCounter >= 0) {
    // The detecting frame uses up none of the hold: with a hold of 150, the next 149 frames
    // without a hit still return true and the 150th returns false.
    --m_lAutoHoldCounter;
  }
  return m_lAutoHoldCounter > 0;
}

uint32_t CCombingDetector::Threshold(const FrameLayout& layout, double sensitivity) {
  const int64_t base = (static_cast<int64_t>(layout.Height) - 3) * layout.Width / 16;
  // For 720 x 576, base is 573 * 720 / 16 = 25785. The negated test below also sends NaN to 0.
  const double scaled = static_cast<double>(static_cast<int32_t>(base)) * sensitivity;
  // Out-of-range products (a sensitivity loaded from outside) saturate instead of wrapping.
  if (!(scaled > 0)) return 0;
  if (scaled >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(scaled);
}

bool CCombingDetector::MeasureCombing(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout,
                                      double sensitivity, int threads) const {
  if (layout.Height <= 3) return false;
  const bool paletted = layout.BitCount != 16 && layout.BitCount != 24;
  const uint64_t count = CountCombedPositionsWith(m_pKernels ? *m_pKernels : ProcessKernelTable(), frame, frameBytes,
                                                  layout, paletted && m_bHasPalette ? &m_oPairTable : nullptr, threads);
  return count > Threshold(layout, sensitivity);
}

int32_t CCombingDetector::HoldFrames(bool outputConnected, int64_t outputAvgTimePerFrame) {
  if (!outputConnected || outputAvgTimePerFrame == 0) return kDefaultHoldFrames;
  // Whole frames per second, from 100 ns units: 400000 gives 25 and a hold of 125. Frame times
  // over one second give 0, which the minimum of 1 catches.
  const int32_t f = static_cast<int32_t>(10000000 / outputAvgTimePerFrame);
  const int64_t hold = 5 * static_cast<int64_t>(f);
  return hold <= 0 ? 1 : static_cast<int32_t>(hold);
}

void CCombingDetector::ResetAutoHold(bool outputConnected, int64_t outputAvgTimePerFrame) {
  m_lAutoHoldCounter = 0;
  m_lAutoHoldFrames = HoldFrames(outputConnected, outputAvgTimePerFrame);
}

void CCombingDetector::SetPalette(const uint8_t* entries, uint64_t count) {
  m_vPalette.fill(PaletteEntry{0, 0, 0, 0});
  if (entries) std::memcpy(m_vPalette.data(), entries, sizeof(PaletteEntry) * (count < 256 ? count : 256));
  m_oPairTable.bits.fill(0);
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const PaletteEntry& p = m_vPalette[a];
      const PaletteEntry& q = m_vPalette[b];
      const int db = p.rgbBlue - q.rgbBlue, dg = p.rgbGreen - q.rgbGreen, dr = p.rgbRed - q.rgbRed;
      // The squared sum is at most 3 * 255 * 255 = 195075, so int cannot overflow.
      if (static_cast<uint32_t>(db * db + dg * dg + dr * dr) > kCombLimit) {
        // The upper row's index is the high byte, as Test expects: a = 1, b = 2 gives 258, bit 2
        // of word 4.
        const unsigned i = (a << 8) | b;
        m_oPairTable.bits[i >> 6] |= uint64_t{1} << (i & 63);
      }
    }
  }
  m_bHasPalette = true;
}
