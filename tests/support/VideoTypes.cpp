/*
 * Builds video media types for tests by laying out one format block: a video info header, then the
 * bitmap header, then the palette entries. The builder and the header accessor both choose the
 * bitmap header's offset from the format type, so the two must agree. A gray palette can be
 * generated and passed in through the spec.
 */
#include "VideoTypes.h"

#include <cstring>

namespace {
bool IsRgb(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB8 || subtype == MEDIASUBTYPE_RGB32 ||
         subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_ARGB32;
}
}  // namespace

CMediaType MakeVideoType(const VideoTypeSpec& spec) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(spec.subtype);
  mt.SetFormatType(spec.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
  const size_t headerOffset =
      spec.videoInfo2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
  const size_t blockSize = headerOffset + sizeof(BITMAPINFOHEADER) + spec.palette.size() * sizeof(RGBQUAD);
  BYTE* block = mt.AllocFormatBuffer(static_cast<ULONG>(blockSize));
  // One offset serves both layouts, since the two headers have the same fields up to
  // AvgTimePerFrame.
  std::memcpy(block + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), &spec.avgTimePerFrame, sizeof(int64_t));
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = spec.width;
  bih.biHeight = spec.height;
  bih.biPlanes = 1;
  bih.biBitCount = spec.bitCount;
  bih.biCompression = IsRgb(spec.subtype) ? BI_RGB : spec.subtype.Data1;
  // Rounds a row up to 4 bytes: width 5 at 24 bits gives (120 + 31) >> 3 = 18, masked to 16.
  const int64_t stride = ((static_cast<int64_t>(spec.width) * spec.bitCount + 31) >> 3) & ~int64_t{3};
  // A negative height marks a top-down image; it is widened before negating so that INT32_MIN
  // can't overflow.
  bih.biSizeImage = static_cast<DWORD>(stride * (spec.height < 0 ? -static_cast<int64_t>(spec.height) : spec.height));
  bih.biClrUsed = static_cast<DWORD>(spec.palette.size());
  std::memcpy(block + headerOffset, &bih, sizeof bih);
  if (!spec.palette.empty())
    std::memcpy(block + headerOffset + sizeof bih, spec.palette.data(), spec.palette.size() * sizeof(RGBQUAD));
  mt.SetSampleSize(bih.biSizeImage);
  return mt;
}

std::vector<RGBQUAD> GrayRamp(int n) {
  std::vector<RGBQUAD> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Four entries give 0, 85, 170, 255; a single entry is 0, which avoids dividing by zero.
    const BYTE v = static_cast<BYTE>(n > 1 ? i * 255 / (n - 1) : 0);
    p[static_cast<size_t>(i)] = RGBQUAD{v, v, v, 0};
  }
  return p;
}

// The pointer aims into the type's own buffer, so it dangles once that is freed or reallocated.
BITMAPINFOHEADER* BitmapHeaderOf(CMediaType& mt) {
  const size_t offset =
      mt.formattype == FORMAT_VideoInfo2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
  return reinterpret_cast<BITMAPINFOHEADER*>(mt.pbFormat + offset);
}
