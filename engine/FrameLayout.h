#pragma once
// How one uncompressed frame lies in memory, built from a plain description of the
// picture; turning a media type into that description is the framework's job.
#include <cstddef>
#include <cstdint>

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

// What a frame layout is derived from, in the bitmap conventions: rows are bottom-up
// when Height is positive and top-down when it is negative.
struct FrameDescription {
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t BitCount = 0;
  bool GrayRamp = false;
  int64_t AvgTimePerFrame = 0;
};

// Fills every layout field from the description: stride rounded up to 4 bytes, image size
// Stride x |Height|. Refuses (false, layout untouched) a non-positive width, a height of 0
// or INT32_MIN, and a frame whose stride or image size does not fit 32 signed bits.
bool MakeFrameLayout(const FrameDescription& description, FrameLayout* layout);

// Frames per second of a frame time in 100 ns units (meaningful when positive).
inline double FrameRateFromAvgTimePerFrame(int64_t avgTimePerFrame) {
  return 10000000.0 / static_cast<double>(avgTimePerFrame);
}

// Bytes of one output buffer: rows rounded up to 32 bits, times Height.
int64_t OutputBufferSize(const FrameLayout& layout);
