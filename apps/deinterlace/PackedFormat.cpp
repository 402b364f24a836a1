/*
 * Ties each packed layout to its media subtype and FFmpeg format in one table, and builds the
 * rate, time, media type and row copy code on it. A rate comes in through ParseRational, which
 * bounds and reduces it, and Rescale then turns frame numbers into 100 ns stamps and back. A
 * geometry has to pass CheckGeometry first, because the media type and the row copies work with
 * its 32-bit sizes unchecked.
 */
#include "PackedFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#include "FrameConverter.h"

namespace {

// FormatInfo indexes this table by the enumerator's value, so the rows must stay in the order of
// PackedFormat. RGB24 pairs with BGR24 because the media type stores blue first.
const PackedFormatInfo kFormats[] = {
    {PackedFormat::YUY2, "yuy2", 16, MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, false},
    {PackedFormat::UYVY, "uyvy", 16, MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, false},
    {PackedFormat::RGB24, "rgb24", 24, MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, true},
    {PackedFormat::IYU2, "iyu2", 24, MEDIASUBTYPE_IYU2, AV_PIX_FMT_NONE, false},
    {PackedFormat::Gray8, "gray8", 8, MEDIASUBTYPE_RGB8, AV_PIX_FMT_GRAY8, true},
};

// The whole text must be the number: "25x" fails because end stops at the x. A failed call may
// still have written *value.
bool ParseInt(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

const PackedFormatInfo& FormatInfo(PackedFormat format) { return kFormats[static_cast<int>(format)]; }

std::optional<PackedFormat> PackedFormatFromName(std::string_view name) {
  for (const PackedFormatInfo& f : kFormats)
    if (name == f.name) return f.format;
  if (name == "gray" || name == "rgb8") return PackedFormat::Gray8;
  return std::nullopt;
}

const char* FormatName(PackedFormat format) { return FormatInfo(format).name; }

std::optional<Rational> ParseRational(std::string_view text) {
  size_t sep = text.find_first_of("/:");
  Rational r;
  if (sep != std::string_view::npos) {
    if (!ParseInt(text.substr(0, sep), &r.num) || !ParseInt(text.substr(sep + 1), &r.den)) return std::nullopt;
  } else if (ParseInt(text, &r.num)) {
    r.den = 1;
  } else {
    // A decimal such as 29.97, kept to a millionth.
    // std::from_chars: '.' is the separator whatever the locale.
    double v = 0;
    // For "29.97" the integer attempt has already left 29 in r.num, which is overwritten here. The
    // result 29970000/1000000 reduces to 2997/100 below. The test !(v > 0) turns away NaN as well
    // as zero and negatives.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !(v > 0) || v > 1e6) return std::nullopt;
    r.num = std::llround(v * 1000000.0);
    r.den = 1000000;
  }
  // Also catches a decimal so small that it rounded to 0 millionths. The limit on den keeps
  // 10000000 * den, at most 10^16, inside 64 bits in the time functions.
  if (!r.Valid() || r.num > 1000000000 || r.den > 1000000000) return std::nullopt;
  const int64_t g = std::gcd(r.num, r.den);
  r.num /= g;
  r.den /= g;
  // A frame time below 100 ns units cannot be stamped.
  if (r.Value() > 100000.0) return std::nullopt;
  return r;
}

std::string RationalText(Rational r) {
  if (r.den == 1) return std::to_string(r.num);
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::string CheckGeometry(int64_t width, int64_t height, PackedFormat format) {
  if (width <= 0 || height <= 0) return "the frame size must be positive";
  // At this limit the largest layout, 24 bits, needs 16384 * 3 * 16384 = 805306368 bytes, which
  // still fits int32_t.
  if (width > 16384 || height > 16384) return "the frame size is larger than 16384 x 16384";
  if ((format == PackedFormat::YUY2 || format == PackedFormat::UYVY) && (width & 1))
    return std::string("the width must be even for ") + FormatName(format) +
           " (two pixels share their colour); use --format rgb24, iyu2 or gray8 for an odd width";
  if (height < 2) return "a frame needs at least two rows (one per field)";
  return {};
}

namespace {

// a * b / c rounded to the nearest (halves away from zero) or down; INT64_MIN when c is
// not positive or the result does not fit, as FFmpeg's rescaling gives.
int64_t Rescale(int64_t a, int64_t b, int64_t c, bool nearest) {
  if (c <= 0 || b < 0) return INT64_MIN;
  // The product of two 64-bit values always fits 128 bits, so only the quotient needs a range
  // check.
  const __int128 p = static_cast<__int128>(a) * b;
  __int128 q;
  if (nearest) {
    q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
  } else {
    q = p / c;
    // Integer division cuts towards zero, so a negative quotient with a remainder goes one lower:
    // -7 / 2 gives -3, then -4.
    if (p % c != 0 && p < 0) --q;
  }
  // INT64_MIN is kept as the failure value, so a quotient equal to it counts as not fitting.
  if (q > INT64_MAX || q <= INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(q);
}

}  // namespace

// Computed from n itself and not by adding up frame times, so rounding errors do not pile up. At
// 30000/1001, frames 1, 2 and 3 start at 333667, 667333 and 1001000.
int64_t FrameStartTime(int64_t n, Rational rate) { return Rescale(n, 10000000 * rate.den, rate.num, true); }

int64_t FrameAtTime(int64_t t, Rational rate) {
  if (t <= 0) return 0;
  // At 30000/1001, t = 667333 gives 1.999999, rounded down to 1, yet frame 2 starts at exactly
  // 667333. The second loop below moves n to 2.
  int64_t n = Rescale(t, rate.num, 10000000 * rate.den, false);
  // Rounding of the frame starts may put t just before the estimate's start.
  while (n > 0 && FrameStartTime(n, rate) > t) --n;
  while (FrameStartTime(n + 1, rate) <= t) ++n;
  return n;
}

int64_t AverageFrameTime(Rational rate) { return Rescale(10000000, rate.den, rate.num, true); }

CMediaType MakePackedMediaType(const PackedGeometry& geometry, Rational rate) {
  const PackedFormatInfo& info = FormatInfo(geometry.format);
  const bool palette = geometry.format == PackedFormat::Gray8;
  const ULONG length = sizeof(VIDEOINFOHEADER) + (palette ? 256 * sizeof(RGBQUAD) : 0);
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(info.subtype);
  mt.SetFormatType(FORMAT_VideoInfo);
  mt.bFixedSizeSamples = TRUE;
  mt.SetTemporalCompression(FALSE);
  mt.SetSampleSize(static_cast<ULONG>(geometry.ImageSize()));
  BYTE* block = mt.AllocFormatBuffer(length);
  // Without a format block the type goes back with its subtype and sample size but no header.
  if (!block) return mt;
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = AverageFrameTime(rate);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = geometry.width;
  // RGB is bottom-up unless the height is negative; YUV is always top-down.
  vih.bmiHeader.biHeight = info.isRgb && !geometry.bottomUp ? -geometry.height : geometry.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = info.bitCount;
  // For the YUV layouts the first field of the subtype GUID is the four-character code itself.
  vih.bmiHeader.biCompression = info.isRgb ? BI_RGB : info.subtype.Data1;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(geometry.ImageSize());
  vih.bmiHeader.biClrUsed = palette ? 256 : 0;
  const int64_t bits = static_cast<int64_t>(geometry.ImageSize()) * 8;
  // Worked out as a double and capped, since the field has 32 bits: 1920x1080 yuy2 gives 829440000
  // at 25 frames per second, but would pass 4294967295 at 130.
  vih.dwBitRate = static_cast<DWORD>(std::min<double>(4294967295.0, bits * rate.Value()));
  std::memcpy(block, &vih, sizeof vih);
  if (palette) {
    RGBQUAD* entries = reinterpret_cast<RGBQUAD*>(block + sizeof(VIDEOINFOHEADER));
    for (int i = 0; i < 256; ++i) {
      const BYTE v = static_cast<BYTE>(i);
      entries[i] = RGBQUAD{v, v, v, 0};
    }
  }
  return mt;
}

// The tight side is always top-down. With gray8 at width 5, rows of 5 bytes are picked out of a
// stride of 8; in a bottom-up frame of 4 rows, tight row 0 comes from frame row 3.
void PackedToTight(const PackedGeometry& g, const uint8_t* frame, uint8_t* tight) {
  const size_t rowBytes = static_cast<size_t>(g.RowBytes()), stride = static_cast<size_t>(g.Stride());
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(g.bottomUp ? g.height - 1 - y : y) * stride;
    std::memcpy(tight + static_cast<size_t>(y) * rowBytes, row, rowBytes);
  }
}

void TightToPacked(const PackedGeometry& g, const uint8_t* tight, uint8_t* frame) {
  const size_t rowBytes = static_cast<size_t>(g.RowBytes()), stride = static_cast<size_t>(g.Stride());
  for (int32_t y = 0; y < g.height; ++y) {
    uint8_t* row = frame + static_cast<size_t>(g.bottomUp ? g.height - 1 - y : y) * stride;
    std::memcpy(row, tight + static_cast<size_t>(y) * rowBytes, rowBytes);
    // Clears the 0 to 3 padding bytes, so that the frame holds no leftovers of earlier buffer
    // contents.
    std::memset(row + rowBytes, 0, stride - rowBytes);
  }
}
