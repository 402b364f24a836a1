#pragma once
// The video media types the filter accepts, the frame layout a type describes, and the
// output type derived from the input.
#include <cstddef>
#include <cstdint>

#include "engine/FrameLayout.h"
#include "platform/dshow/CMediaType.h"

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

// The one output type: a copy of `input` with rcSource and rcTarget zeroed, the sample
// size set to biSizeImage and, in double-rate mode, AvgTimePerFrame halved.
HRESULT MakeOutputMediaType(const AM_MEDIA_TYPE& input, bool doubleFrameRate, CMediaType* output);
