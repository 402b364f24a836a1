#pragma once
// Pixel conversions between FFmpeg's pixel formats and the filter's packed layouts,
// through libswscale (IYU2, which FFmpeg lacks, goes through planar 4:4:4; bottom-up RGB
// is turned over row by row).
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
struct SwsContext;
}

#include "PackedFormat.h"

// An image in one of FFmpeg's pixel formats: up to four planes with their line sizes.
struct PlanarImage {
  const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};

// The FFmpeg pixel format that holds a packed layout's bytes exactly, or the planar one
// it converts through (IYU2: planar 4:4:4).
AVPixelFormat PackedAvFormat(PackedFormat format);

// The packed layout a picture of this pixel format and width goes through: gray through
// the gray palette, RGB through RGB24, full-width chroma (4:4:4, 4:4:0) and odd widths
// through IYU2, subsampled chroma through YUY2.
PackedFormat PackedFormatFor(AVPixelFormat source, int width);
// One warning line when the packed layout loses something of the source (more than
// 8 bits a component), else empty.
std::string ConversionLoss(AVPixelFormat source);

// What the host sees of the two converters below: it creates them through the media
// library and calls them through these.
class PictureToPacked {
 public:
  virtual ~PictureToPacked() = default;
  // Writes one frame of ImageSize bytes to dst. False when the conversion failed.
  virtual bool Convert(const PlanarImage& source, uint8_t* dst) = 0;
};
class PackedToPicture {
 public:
  virtual ~PackedToPicture() = default;
  // Converts one packed frame (Stride x Height bytes) into dst planes.
  virtual bool Convert(const uint8_t* frame, uint8_t* const dst[4], const int dstLinesize[4]) = 0;
};

// Decoded pictures of any size and pixel format into frames of one packed geometry
// (scaled when the size differs).
class ToPackedConverter final : public PictureToPacked {
 public:
  ToPackedConverter(AVPixelFormat source, int width, int height, const PackedGeometry& target);
  ~ToPackedConverter();
  ToPackedConverter(const ToPackedConverter&) = delete;
  ToPackedConverter& operator=(const ToPackedConverter&) = delete;

  bool Convert(const PlanarImage& source, uint8_t* dst) override;
  bool Matches(AVPixelFormat source, int width, int height) const {
    return source == m_source && width == m_width && height == m_height;
  }

 private:
  AVPixelFormat m_source;
  int m_width, m_height;
  PackedGeometry m_target;
  SwsContext* m_sws = nullptr;
  std::vector<uint8_t> m_scratch;  // top-down or planar intermediate, when one is needed
};

// Packed frames into pictures of another FFmpeg pixel format of the same size.
class FromPackedConverter final : public PackedToPicture {
 public:
  FromPackedConverter(const PackedGeometry& source, AVPixelFormat target);
  ~FromPackedConverter();
  FromPackedConverter(const FromPackedConverter&) = delete;
  FromPackedConverter& operator=(const FromPackedConverter&) = delete;

  bool Convert(const uint8_t* frame, uint8_t* const dst[4], const int dstLinesize[4]) override;
  AVPixelFormat Target() const { return m_target; }

 private:
  PackedGeometry m_source;
  AVPixelFormat m_target;
  SwsContext* m_sws = nullptr;
  std::vector<uint8_t> m_scratch;
};

// Copies a packed frame into tightly packed rows, top row first (raw output).
void PackedToTight(const PackedGeometry& g, const uint8_t* frame, uint8_t* tight);
// The reverse (raw input that is already in the filter's layout).
void TightToPacked(const PackedGeometry& g, const uint8_t* tight, uint8_t* frame);
