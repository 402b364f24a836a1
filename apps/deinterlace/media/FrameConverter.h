#pragma once
// Pixel conversions between FFmpeg's pixel formats and the filter's packed layouts,
// through libswscale (IYU2, which FFmpeg lacks, goes through planar 4:4:4; bottom-up RGB
// is turned over row by row). The filter's layouts are 8-bit codes of either range: YUV
// keeps the input's range both ways, and only a conversion to or from RGB reads it.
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

// What a decoded picture's pixel format does not say about its samples.
struct PictureSampling {
  // Interlaced: each row of vertically subsampled chroma belongs to one field and is
  // upsampled within that field, sited as the input says (MPEG-2's quarter rows for the
  // usual left siting). Else the picture's chroma is upsampled as progressive.
  bool fields = false;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;  // limited unless full (or a yuvj format)
  AVChromaLocation siting = AVCHROMA_LOC_UNSPECIFIED;
};

// The slice threads of the host's conversions: its frame thread count (--threads,
// TMV_THREADS), or the default, the cores capped where more stop paying.
int HostConversionThreads();

// Whether pictures of this range and pixel format hold full-range codes.
bool IsFullRange(AVColorRange range, AVPixelFormat format);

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
  // `threads`: swscale's slice threads for each conversion (1: the calling thread alone).
  ToPackedConverter(AVPixelFormat source, int width, int height, const PackedGeometry& target,
                    const PictureSampling& sampling = {}, int threads = 1);
  ~ToPackedConverter();
  ToPackedConverter(const ToPackedConverter&) = delete;
  ToPackedConverter& operator=(const ToPackedConverter&) = delete;

  bool Convert(const PlanarImage& source, uint8_t* dst) override;
  bool Matches(AVPixelFormat source, int width, int height) const {
    return source == m_source && width == m_width && height == m_height;
  }
  // Whether the chroma is upsampled field by field.
  bool ByField() const { return m_sws[1] != nullptr || !m_rowTaps.empty(); }

 private:
  // The picture into dst planes: whole, or each field on its own rows.
  bool Scale(const PlanarImage& source, uint8_t* const dst[4], const int dstLinesize[4]);
  // 8-bit 4:2:0 by field into YUY2 or UYVY of the same size, in one pass.
  void InterleaveFields(const PlanarImage& source, uint8_t* dst);

  AVPixelFormat m_source;
  int m_width, m_height;
  PackedGeometry m_target;
  int m_threads;
  SwsContext* m_sws[2] = {nullptr, nullptr};  // the whole picture, or the top and the bottom field
  // By field into a packed layout: the fields go into one planar picture (4:2:2, or 4:4:4
  // for RGB), which m_pack turns into the layout. IYU2's planar scratch takes them as
  // they are.
  SwsContext* m_pack = nullptr;
  AVPixelFormat m_fieldFormat = AV_PIX_FMT_NONE;  // what the field scalers write
  uint8_t* m_fieldPlanes[4] = {nullptr, nullptr, nullptr, nullptr};
  int m_fieldLines[4] = {0, 0, 0, 0};
  // Or, from 8-bit 4:2:0 into YUY2 or UYVY of the same size: the chroma of each picture
  // row from four chroma rows of its own field, weighted in 256ths.
  struct RowTaps {
    int row[4];
    int weight[4];
  };
  std::vector<RowTaps> m_rowTaps;
  std::vector<uint8_t> m_scratch;  // top-down or planar intermediate, when one is needed
};

// Packed frames into pictures of another FFmpeg pixel format of the same size.
class FromPackedConverter final : public PackedToPicture {
 public:
  FromPackedConverter(const PackedGeometry& source, AVPixelFormat target, AVColorRange range = AVCOL_RANGE_UNSPECIFIED,
                      int threads = 1);
  ~FromPackedConverter();
  FromPackedConverter(const FromPackedConverter&) = delete;
  FromPackedConverter& operator=(const FromPackedConverter&) = delete;

  bool Convert(const uint8_t* frame, uint8_t* const dst[4], const int dstLinesize[4]) override;
  AVPixelFormat Target() const { return m_target; }

 private:
  PackedGeometry m_source;
  AVPixelFormat m_target;
  int m_threads;
  SwsContext* m_sws = nullptr;
  std::vector<uint8_t> m_scratch;
};

// Copies a packed frame into tightly packed rows, top row first (raw output).
void PackedToTight(const PackedGeometry& g, const uint8_t* frame, uint8_t* tight);
// The reverse (raw input that is already in the filter's layout).
void TightToPacked(const PackedGeometry& g, const uint8_t* tight, uint8_t* frame);
