#pragma once
// How one uncompressed frame lies in memory, the input types the filter accepts,
// and the output type and buffer size derived from the input.
#include <cstddef>
#include <cstdint>

#include "platform/dshow/CMediaType.h"

struct FrameLayout {
  int32_t Width = 0;
  int32_t Height = 0;  // absolute rows
  uint16_t BitCount = 0;
  int32_t Stride = 0;  // row length rounded up to 4 bytes
  int32_t ImageSize = 0;
  bool GrayRamp = false;
  bool TopDown = false;
  int64_t AvgTimePerFrame = 0;

  // The clamping limits in force while no input format is set.
  static constexpr int32_t kDefaultSizeLimit = 1600;

  // Picture bytes of one row, without the padding up to Stride.
  int32_t RowBytes() const { return static_cast<int32_t>(static_cast<int64_t>(Width) * BitCount / 8); }
  // Byte offset of pixel column x within a row.
  int32_t ColumnOffset(int32_t x) const { return static_cast<int32_t>(static_cast<int64_t>(x) * BitCount / 8); }
  // Memory row of picture row r (0 = top).
  int32_t MemoryRow(int32_t pictureRow) const { return TopDown ? pictureRow : Height - 1 - pictureRow; }
  // First memory row of the picture band [top, bottom).
  int32_t BandFirstMemoryRow(int32_t top, int32_t bottom) const { return TopDown ? top : Height - bottom; }

  // Back to the limits of an unconnected input: 1600 x 1600 with a gray ramp.
  void ResetToFrameSizeLimit() {
    Width = kDefaultSizeLimit;
    Height = kDefaultSizeLimit;
    GrayRamp = true;
  }
};

// The bitmap header inside a VIDEOINFOHEADER (offset 48) or VIDEOINFOHEADER2 (offset 72)
// block, copied out; false when the type carries neither or its block is too short.
bool ReadBitmapHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER* header, size_t* headerOffset = nullptr);

// The palette of an 8-bit (or smaller) bitmap: entries that follow the header within the
// block. `declared` is biClrUsed, or 1 << biBitCount when that is 0; `available` is how
// many of them the block actually holds.
struct PaletteView {
  const BYTE* entries = nullptr;  // 4 bytes each: blue, green, red, reserved
  uint64_t declared = 0;
  uint64_t available = 0;
  bool Complete() const { return declared == available; }
};
PaletteView FindPalette(const AM_MEDIA_TYPE& mt);

// True when n > 0 and every entry i is gray within 2 of i * 255 / (n - 1).
bool IsGrayRampPalette(const BYTE* entries, uint64_t n);

// S_OK for an accepted input type; VFW_E_INVALID_MEDIA_TYPE for a missing or short
// format block; VFW_E_TYPE_NOT_ACCEPTED for anything else that does not qualify.
HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mt);

// Fills every layout field from the type's bitmap header and palette. Refuses (and
// leaves the layout alone) a block too short to hold the header or a frame whose
// size does not fit the 32-bit layout fields.
HRESULT DeriveFrameLayout(const AM_MEDIA_TYPE& mt, FrameLayout* layout);

// The type's AvgTimePerFrame, 0 when it has no video format block.
int64_t AvgTimePerFrameOf(const AM_MEDIA_TYPE& mt);
// Frames per second of a frame time in 100 ns units (meaningful when positive).
inline double FrameRateFromAvgTimePerFrame(int64_t avgTimePerFrame) {
  return 10000000.0 / static_cast<double>(avgTimePerFrame);
}

// The one output type: a copy of `input` with rcSource and rcTarget zeroed, the sample
// size set to biSizeImage and, in double-rate mode, AvgTimePerFrame halved.
HRESULT MakeOutputMediaType(const AM_MEDIA_TYPE& input, bool doubleFrameRate, CMediaType* output);

// Bytes of one output buffer: rows rounded up to 32 bits, times Height.
int64_t OutputBufferSize(const FrameLayout& layout);
