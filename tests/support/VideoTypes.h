#pragma once
// Video media types for tests.
#include <cstdint>
#include <vector>

#include "platform/dshow/CMediaType.h"

struct VideoTypeSpec {
  GUID subtype = MEDIASUBTYPE_YUY2;
  int32_t width = 720;
  int32_t height = 480;
  uint16_t bitCount = 16;
  int64_t avgTimePerFrame = 333667;
  bool videoInfo2 = false;
  std::vector<RGBQUAD> palette;  // written after the header; biClrUsed = its size
};

// A complete type: biSizeImage from the 4-byte row rule, biCompression BI_RGB for the
// RGB subtypes and the four-character code otherwise.
CMediaType MakeVideoType(const VideoTypeSpec& spec);
inline CMediaType MakeVideoType(const GUID& subtype, int32_t width, int32_t height, uint16_t bitCount) {
  VideoTypeSpec spec;
  spec.subtype = subtype;
  spec.width = width;
  spec.height = height;
  spec.bitCount = bitCount;
  return MakeVideoType(spec);
}

// A palette of n gray entries i * 255 / (n - 1).
std::vector<RGBQUAD> GrayRamp(int n);

// The bitmap header inside a type's format block, for editing in place.
BITMAPINFOHEADER* BitmapHeaderOf(CMediaType& mt);
