#pragma once
// Synthetic frames for the benchmarks.
#include <cstdint>
#include <vector>

#include "engine/FrameLayout.h"

inline FrameLayout BenchLayout(int width, int height, int bitCount) {
  FrameLayout l;
  l.Width = width;
  l.Height = height;
  l.BitCount = static_cast<uint16_t>(bitCount);
  l.Stride = ((width * bitCount + 31) >> 3) & ~3;
  l.ImageSize = l.Stride * height;
  l.TopDown = true;
  l.GrayRamp = true;
  return l;
}

// A smooth moving-gradient picture; `combed` offsets every odd row strongly, as two
// fields of fast motion would.
inline std::vector<uint8_t> BenchFrame(const FrameLayout& l, bool combed) {
  std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize));
  for (int y = 0; y < l.Height; ++y) {
    for (int x = 0; x < l.Stride; ++x) {
      int v = (x / 3 + y) & 0xFF;
      if (combed && (y & 1)) v ^= 0x80;
      f[static_cast<size_t>(y) * l.Stride + x] = static_cast<uint8_t>(v);
    }
  }
  return f;
}
