/*
 * Makes interlaced test pictures by arithmetic, with no file behind them. The option text is
 * parsed into size, rate, frame count and format; the constructor turns these into the source
 * description and paints the still background once. Each read then copies that background and
 * draws the moving shapes twice, on the even rows for the frame's start and on the odd rows for
 * half a frame later. Painting goes through FillSpan, which clips and knows the packed layouts. A
 * picture depends on its frame number alone, so seeking just changes the number of the next frame.
 */
#include "TestPattern.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "HostError.h"

namespace {

// The whole text must be a number: "12" passes, while "12x", "+12", " 12" and a value beyond 64
// bits fail. After a failure *value may hold the digits read so far, so callers must not use it.
bool ParseInt64(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

struct Yuv {
  uint8_t y, u, v;
};

// Studio-range BT.601, as packed YUV video carries it.
Yuv ToYuv(uint8_t r, uint8_t g, uint8_t b) {
  // The chroma weights of each row sum to zero, so a grey has u = v = 128 exactly. Grey 96 gives y
  // = (220 * 96 + 128) / 256 + 16 = 99.
  const int y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
  const int u = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
  const int v = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
  auto clamp = [](int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); };
  return {clamp(y), clamp(u), clamp(v)};
}

uint8_t ToGray(uint8_t r, uint8_t g, uint8_t b) {
  // The weights sum to 256, so 255 stays 255: grey frames use the full range, unlike the luma from
  // ToYuv.
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) / 256);
}

}  // namespace

TestPatternOptions ParseTestPatternOptions(std::string_view text, std::optional<PackedFormat>* format) {
  TestPatternOptions options;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    // Without an '=' the whole item is the key and the value is empty, so "size" alone gets the
    // message about sizes, not the one about unknown options. A key given twice keeps the later
    // value.
    const std::string key(item.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    const std::string what = "test:" + std::string(item);
    if (key == "size") {
      const size_t x = value.find('x');
      int64_t w = 0, h = 0;
      if (x == std::string_view::npos || !ParseInt64(value.substr(0, x), &w) || !ParseInt64(value.substr(x + 1), &h))
        UsageError(what, "the size must be WIDTHxHEIGHT");
      // Checked while still 64 bits wide, so that a huge number cannot wrap into range in the
      // casts below.
      if (w <= 0 || h <= 0 || w > 16384 || h > 16384) UsageError(what, "the size must be between 1x1 and 16384x16384");
      options.width = static_cast<int32_t>(w);
      options.height = static_cast<int32_t>(h);
    } else if (key == "rate") {
      auto r = ParseRational(value);
      if (!r) UsageError(what, "the rate must be a positive N/D not above 100000 frames per second");
      options.rate = *r;
    } else if (key == "frames") {
      int64_t n = 0;
      if (!ParseInt64(value, &n) || n < 0 || n > 1000000000)
        UsageError(what, "frames must be a count from 0 to 1000000000");
      options.frames = n;
    } else if (key == "format") {
      auto f = PackedFormatFromName(value);
      if (!f) UsageError(what, "the format must be one of yuy2, uyvy, rgb24, iyu2, gray8");
      if (format) *format = *f;
    } else {
      UsageError(what, "unknown test source option (size, rate, frames, format)");
    }
  }
  return options;
}

TestPatternReader::TestPatternReader(const TestPatternOptions& options, PackedFormat format, bool bottomUp) {
  // The parser checks the size alone; whether it suits the pixel format can be told only here,
  // where both are known. An empty text means it does.
  const std::string bad = CheckGeometry(options.width, options.height, format);
  if (!bad.empty()) UsageError("test:", bad);
  m_geometry.width = options.width;
  m_geometry.height = options.height;
  m_geometry.format = format;
  m_geometry.bottomUp = bottomUp && FormatInfo(format).isRgb;
  m_info.geometry = m_geometry;
  m_info.rate = options.rate;
  m_info.frameCount = options.frames;
  m_info.frameCountShortfall = 0;
  m_info.container = "test pattern";
  m_info.pixelFormat = FormatName(format);
  m_info.fieldOrder = "top field first";  // DrawFrame: the even picture rows are the earlier moment
  m_info.order = FieldOrder::TopFirst;
  m_info.sourcePixFmt = FormatInfo(format).avFormat;
  m_info.seekable = true;

  // The still picture: colour bars on top, a mid-grey middle band with a patch of
  // one-row lines on its right, a grey ramp at the bottom.
  m_background.assign(static_cast<size_t>(m_geometry.ImageSize()), 0);
  const int32_t w = m_geometry.width, h = m_geometry.height;
  static const Color kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
  // DrawField computes the same two limits, so its stripes and bar stay between the colour bars
  // and the ramp. At height 480 the middle band is rows 120 to 399.
  const int32_t barsEnd = h / 4, rampStart = h - h / 6;
  for (int32_t y = 0; y < h; ++y) {
    if (y < barsEnd) {
      for (int i = 0; i < 8; ++i) FillSpan(m_background.data(), y, w * i / 8, w * (i + 1) / 8, kBars[i]);
    } else if (y >= rampStart) {
      for (int32_t x = 0; x < w; ++x) {
        // Runs from 16 at the left edge to 235 at the right one; the max keeps a picture one pixel
        // wide from dividing by zero.
        const uint8_t v = static_cast<uint8_t>(16 + (219 * static_cast<int64_t>(x)) / std::max(1, w - 1));
        FillSpan(m_background.data(), y, x, x + 1, Color{v, v, v});
      }
    } else {
      FillSpan(m_background.data(), y, 0, w, Color{96, 96, 96});
      const int32_t patchStart = w - w / 4;
      // Even rows are light and odd rows dark, so each field by itself holds one flat tone here
      // and the detail exists only in both together.
      const Color line = (y & 1) ? Color{16, 16, 16} : Color{235, 235, 235};
      if (y < barsEnd + (rampStart - barsEnd) / 2) FillSpan(m_background.data(), y, patchStart, w, line);
    }
  }
}

void TestPatternReader::FillSpan(uint8_t* frame, int32_t y, int32_t x0, int32_t x1, Color c) const {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, m_geometry.width);
  if (x0 >= x1 || y < 0 || y >= m_geometry.height) return;
  // Only the place in memory is mirrored. Rows are still counted from the top of the picture, so
  // field parity means the same in both layouts.
  const int32_t memoryRow = m_geometry.bottomUp ? m_geometry.height - 1 - y : y;
  uint8_t* row = frame + static_cast<size_t>(memoryRow) * static_cast<size_t>(m_geometry.Stride());
  switch (m_geometry.format) {
    case PackedFormat::YUY2:
    case PackedFormat::UYVY: {
      const Yuv v = ToYuv(c.r, c.g, c.b);
      const bool yuy2 = m_geometry.format == PackedFormat::YUY2;
      for (int32_t x = x0; x < x1; ++x) {
        // Two pixels share four bytes. For x = 5 the pair starts at byte 8, and its luma goes to
        // byte 10 in YUY2 (Y U Y V) or 11 in UYVY (U Y V Y).
        uint8_t* pair = row + (x & ~1) * 2;
        pair[yuy2 ? (x & 1) * 2 : (x & 1) * 2 + 1] = v.y;
        // A pair's chroma follows its left pixel.
        if ((x & 1) == 0) {
          pair[yuy2 ? 1 : 0] = v.u;
          pair[yuy2 ? 3 : 2] = v.v;
        }
      }
      break;
    }
    case PackedFormat::RGB24:
      for (int32_t x = x0; x < x1; ++x) {
        row[x * 3] = c.b;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.r;
      }
      break;
    case PackedFormat::IYU2: {
      const Yuv v = ToYuv(c.r, c.g, c.b);
      for (int32_t x = x0; x < x1; ++x) {
        row[x * 3] = v.u;
        row[x * 3 + 1] = v.y;
        row[x * 3 + 2] = v.v;
      }
      break;
    }
    case PackedFormat::Gray8: std::memset(row + x0, ToGray(c.r, c.g, c.b), static_cast<size_t>(x1 - x0)); break;
  }
}

// Touches the rows of one parity only and needs the background in place. Later shapes cover
// earlier ones: stripes, then the bar with its edges, then the disc.
void TestPatternReader::DrawField(uint8_t* frame, int parity, double seconds) const {
  const int32_t w = m_geometry.width, h = m_geometry.height;
  const int32_t bandTop = h / 4, bandBottom = h - h / 6;
  // Vertical stripes scrolling to the right over the left three quarters of the middle
  // band, a quarter of the width per second: every stripe edge combs.
  const int32_t stripesEnd = w - w / 4;
  const int32_t half = std::max(4, w / 60);
  // The pattern repeats every 2 * half pixels, so the shift is kept below that. At width 720 the
  // period is 24, and 0.1 s moves the stripes by 18.
  const int32_t offset = static_cast<int32_t>(std::fmod(seconds * w / 4.0, 2.0 * half));
  const Color light{200, 200, 200}, dark{40, 40, 40};
  // A bar sweeping left to right across the whole band, half the width per second.
  const int32_t barWidth = std::max(2, w / 20) & ~1;
  const double span = static_cast<double>(w + barWidth);
  const int32_t barX = static_cast<int32_t>(std::fmod(seconds * w / 2.0, span)) - barWidth;
  // A disc bouncing over the lower half of the picture.
  const double radius = std::max(2.0, h / 10.0);
  // A triangle wave between 0 and length: with length 100, a distance of 130 gives 70. The callers
  // keep length at 1 or more, since fmod by zero is not a number.
  auto bounce = [](double t, double length) {
    const double p = std::fmod(t, 2.0 * length);
    return p < length ? p : 2.0 * length - p;
  };
  const double cx = radius + bounce(seconds * w / 3.0, std::max(1.0, w - 2.0 * radius));
  const double top = h / 2.0;
  const double cy = top + radius + bounce(seconds * h / 4.0, std::max(1.0, h - top - 2.0 * radius));
  const Color barColor{235, 235, 235}, barEdge{16, 16, 16}, discColor{220, 40, 40};

  for (int32_t y = parity; y < h; y += 2) {
    if (y >= bandTop && y < bandBottom) {
      // Starts one period to the left of the shift, so that the columns before it are striped too.
      for (int32_t x = offset - 2 * half; x < stripesEnd; x += 2 * half) {
        FillSpan(frame, y, std::max(x, 0), std::min(x + half, stripesEnd), light);
        FillSpan(frame, y, std::max(x + half, 0), std::min(x + 2 * half, stripesEnd), dark);
      }
      FillSpan(frame, y, barX, barX + barWidth, barColor);
      FillSpan(frame, y, barX - 2, barX, barEdge);
      FillSpan(frame, y, barX + barWidth, barX + barWidth + 2, barEdge);
    }
    const double dy = y + 0.5 - cy;
    if (std::fabs(dy) < radius) {
      const double chord = std::sqrt(radius * radius - dy * dy);
      FillSpan(frame, y, static_cast<int32_t>(std::lround(cx - chord)), static_cast<int32_t>(std::lround(cx + chord)),
               discColor);
    }
  }
}

void TestPatternReader::DrawFrame(int64_t n, uint8_t* dst) const {
  std::memcpy(dst, m_background.data(), m_background.size());
  const int64_t start = FrameStartTime(n, m_info.rate);
  const int64_t next = FrameStartTime(n + 1, m_info.rate);
  const double t0 = static_cast<double>(start) / 1e7;
  // The second field lies halfway between this frame's time stamp and the next one's: at 25
  // frames/s, frame 1 has its odd rows drawn for 0.06 s.
  const double t1 = static_cast<double>(start + (next - start) / 2) / 1e7;
  // Top field first: the even picture rows show the earlier moment.
  DrawField(dst, 0, t0);
  DrawField(dst, 1, t1);
}

bool TestPatternReader::ReadFrame(uint8_t* dst, FrameTimes* times) {
  if (m_next >= m_info.frameCount) return false;
  DrawFrame(m_next, dst);
  times->start = FrameStartTime(m_next, m_info.rate);
  // Taken from the next frame's start rather than from a rounded duration, so consecutive frames
  // neither overlap nor leave a gap.
  times->stop = FrameStartTime(m_next + 1, m_info.rate);
  times->interlaced = true;
  ++m_next;
  return true;
}

int64_t TestPatternReader::SeekTo(int64_t t) {
  // A time past the end selects the frame count itself, and the next ReadFrame then reports the
  // end.
  m_next = std::min(FrameAtTime(t, m_info.rate), m_info.frameCount);
  return FrameStartTime(m_next, m_info.rate);
}
