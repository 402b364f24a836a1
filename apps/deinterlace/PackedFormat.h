#pragma once
// The five packed layouts the filter takes, with the media types that describe them to
// the filter and their FFmpeg counterparts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/dshow/CMediaType.h"

enum class PackedFormat { YUY2, UYVY, RGB24, IYU2, Gray8 };

struct PackedFormatInfo {
  PackedFormat format;
  const char* name;  // as the command line spells it
  uint16_t bitCount;
  GUID subtype;
  // The FFmpeg pixel format with the same bytes, AV_PIX_FMT_NONE when FFmpeg has none
  // (IYU2: U, Y, V bytes per pixel).
  AVPixelFormat avFormat;
  bool isRgb;  // RGB layouts may be bottom-up
};

const PackedFormatInfo& FormatInfo(PackedFormat format);
std::optional<PackedFormat> PackedFormatFromName(std::string_view name);
const char* FormatName(PackedFormat format);

// Exact rational number (frame rates, time bases).
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
  bool Valid() const { return num > 0 && den > 0; }
  double Value() const { return static_cast<double>(num) / static_cast<double>(den); }
};
// "N/D", "N:D" or "N" (a decimal is accepted too and kept to a millionth).
std::optional<Rational> ParseRational(std::string_view text);
std::string RationalText(Rational r);

// The geometry of the frames handed to the filter.
struct PackedGeometry {
  int32_t width = 0;
  int32_t height = 0;
  PackedFormat format = PackedFormat::YUY2;
  bool bottomUp = false;  // RGB layouts only

  int32_t RowBytes() const { return width * FormatInfo(format).bitCount / 8; }
  // Rows rounded up to 4 bytes, as the filter lays frames out.
  int32_t Stride() const { return (RowBytes() + 3) & ~3; }
  int32_t ImageSize() const { return Stride() * height; }
  // Bytes of a tightly packed frame (raw files).
  int64_t PackedFrameBytes() const { return static_cast<int64_t>(RowBytes()) * height; }
};

// Sizes the host accepts: positive, even width for the 4:2:2 layouts, and a frame that
// fits the filter's 32-bit sizes with room to spare. Empty when fine, else the reason.
std::string CheckGeometry(int64_t width, int64_t height, PackedFormat format);

// 100 ns units of frame n at the given rate, rounded to the nearest unit.
int64_t FrameStartTime(int64_t n, Rational rate);
// The frame whose interval [start(n), start(n + 1)) holds time t (0 for t <= 0).
int64_t FrameAtTime(int64_t t, Rational rate);
// Frame time in 100 ns units (the media type's AvgTimePerFrame).
int64_t AverageFrameTime(Rational rate);

// The media type of the filter's input: VIDEOINFOHEADER with the geometry, a 256-entry
// gray ramp for Gray8, biHeight negative for top-down RGB.
CMediaType MakePackedMediaType(const PackedGeometry& geometry, Rational rate);
