/*
 * Reads DirectShow video types and turns them into frame layouts and an output type.
 * ReadBitmapHeader checks the length of the format block and copies the header out; palette
 * lookup, acceptance and layout derivation all build on that copy. An 8-bit type is accepted only
 * when its whole palette lies in the block and forms a gray ramp. No state is kept between calls.
 */
#include "framework/MediaFormat.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool IsVideoInfo(const AM_MEDIA_TYPE& mt) { return mt.formattype == FORMAT_VideoInfo; }

// The plain description of a header: YUV rows are top-down whatever the sign of the
// height, RGB rows follow it.
FrameDescription DescribeHeader(const BITMAPINFOHEADER& bih, bool rgb) {
  FrameDescription d;
  d.Width = bih.biWidth;
  // A negative height means top-down. A YUV height of 480 becomes -480 and -480 stays, while an
  // RGB 480 stays 480. The smallest LONG has no positive counterpart and is passed on unnegated.
  d.Height = rgb || bih.biHeight < 0 || bih.biHeight == std::numeric_limits<LONG>::min() ? bih.biHeight : -bih.biHeight;
  d.BitCount = bih.biBitCount;
  return d;
}

}  // namespace

bool ReadBitmapHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER* header, size_t* headerOffset) {
  size_t offset;
  if (mt.formattype == FORMAT_VideoInfo) {
    offset = offsetof(VIDEOINFOHEADER, bmiHeader);
  } else if (mt.formattype == FORMAT_VideoInfo2) {
    offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  } else {
    return false;
  }
  if (!mt.pbFormat || mt.cbFormat < offset + sizeof(BITMAPINFOHEADER)) return false;
  std::memcpy(header, mt.pbFormat + offset, sizeof(BITMAPINFOHEADER));
  if (headerOffset) *headerOffset = offset;
  return true;
}

// With no readable header the view stays empty. Above 8 bits with biClrUsed 0 nothing is declared,
// so the view counts as complete with no entries.
PaletteView FindPalette(const AM_MEDIA_TYPE& mt) {
  PaletteView view;
  BITMAPINFOHEADER bih;
  size_t offset = 0;
  if (!ReadBitmapHeader(mt, &bih, &offset)) return view;
  if (bih.biClrUsed != 0) {
    view.declared = bih.biClrUsed;
  } else if (bih.biBitCount <= 8) {
    view.declared = uint64_t{1} << bih.biBitCount;
  }
  // The sum is taken in 64 bits, so a huge biSize cannot wrap round to an offset inside the block.
  const uint64_t start = static_cast<uint64_t>(offset) + bih.biSize;
  if (start >= mt.cbFormat) return view;
  const uint64_t room = (mt.cbFormat - start) / sizeof(RGBQUAD);
  view.entries = mt.pbFormat + start;
  // With 256 entries declared and 1000 bytes left, room is 250, so available is 250 and Complete()
  // is false.
  view.available = room < view.declared ? room : view.declared;
  return view;
}

// For n = 16, entry 5 is expected at 5 * 255 / 15 = 85, so 83 to 87 pass. A single entry only has
// to be gray, which also avoids dividing by zero.
bool IsGrayRampPalette(const BYTE* entries, uint64_t n) {
  if (n == 0 || !entries) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const BYTE* e = entries + i * 4;
    if (e[0] != e[1] || e[1] != e[2]) return false;
    if (n > 1) {
      const int64_t expected = static_cast<int64_t>(i * 255 / (n - 1));
      const int64_t diff = static_cast<int64_t>(e[0]) - expected;
      if (diff > 2 || diff < -2) return false;
    }
  }
  return true;
}

HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (mt->majortype != MEDIATYPE_Video || !IsVideoInfo(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_INVALID_MEDIA_TYPE;

  BITMAPINFOHEADER bih;
  // The result can be ignored: the checks above already ensure the format kind and a block long
  // enough for the header.
  ReadBitmapHeader(*mt, &bih);
  // A header that claims to be shorter than itself, or a frame whose size cannot be
  // represented, is not a frame we can describe.
  FrameLayout layout;
  if (bih.biSize < sizeof(BITMAPINFOHEADER) || !MakeFrameLayout(DescribeHeader(bih, true), &layout))
    return VFW_E_TYPE_NOT_ACCEPTED;

  const GUID& sub = mt->subtype;
  if (sub == MEDIASUBTYPE_RGB24) {
    return bih.biBitCount == 24 && bih.biCompression == BI_RGB ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (sub == MEDIASUBTYPE_RGB8) {
    if (bih.biBitCount != 8 || bih.biCompression != BI_RGB) return VFW_E_TYPE_NOT_ACCEPTED;
    // Completeness must be tested before the ramp, which reads all declared entries and would
    // otherwise run past the block.
    PaletteView palette = FindPalette(*mt);
    if (!palette.Complete()) return VFW_E_TYPE_NOT_ACCEPTED;  // palette runs past the block
    return IsGrayRampPalette(palette.entries, palette.declared) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (sub == MEDIASUBTYPE_YUY2 || sub == MEDIASUBTYPE_UYVY) {
    // These formats share one pair of chroma samples between two neighbouring pixels, so the width
    // must be even.
    return bih.biBitCount == 16 && (bih.biWidth & 1) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (sub == MEDIASUBTYPE_IYU2) {
    return bih.biBitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// Wider than CheckInputMediaType: VIDEOINFOHEADER2 blocks are read too, and any subtype other than
// the two RGB ones is described as top-down.
HRESULT DeriveFrameLayout(const AM_MEDIA_TYPE& mt, FrameLayout* layout) {
  if (!layout) return E_POINTER;
  BITMAPINFOHEADER bih;
  if (!ReadBitmapHeader(mt, &bih)) return VFW_E_INVALID_MEDIA_TYPE;
  const bool rgb = mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB8;
  FrameDescription d = DescribeHeader(bih, rgb);
  if (bih.biBitCount <= 8) {
    PaletteView palette = FindPalette(mt);
    d.GrayRamp = palette.Complete() && IsGrayRampPalette(palette.entries, palette.declared);
  }
  d.AvgTimePerFrame = AvgTimePerFrameOf(mt);
  return MakeFrameLayout(d, layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

int64_t AvgTimePerFrameOf(const AM_MEDIA_TYPE& mt) {
  // Both header kinds keep the frame time at the same offset.
  constexpr size_t kOffset = offsetof(VIDEOINFOHEADER, AvgTimePerFrame);
  static_assert(kOffset == offsetof(VIDEOINFOHEADER2, AvgTimePerFrame));
  // The block only has to reach the end of the time field, so one too short for the bitmap header
  // can still give its frame time.
  if ((mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_VideoInfo2) || !mt.pbFormat ||
      mt.cbFormat < kOffset + sizeof(REFERENCE_TIME))
    return 0;
  REFERENCE_TIME t;
  std::memcpy(&t, mt.pbFormat + kOffset, sizeof t);
  return t;
}

HRESULT MakeOutputMediaType(const AM_MEDIA_TYPE& input, bool doubleFrameRate, CMediaType* output) {
  if (!output) return E_POINTER;
  if (!IsVideoInfo(input) || !input.pbFormat || input.cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_INVALID_MEDIA_TYPE;
  // The type is built in a local and moved out at the end, so a failure leaves *output unchanged.
  CMediaType out;
  HRESULT hr = out.Set(input);
  if (FAILED(hr)) return hr;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, out.pbFormat, sizeof vih);
  vih.rcSource = RECT{0, 0, 0, 0};
  vih.rcTarget = RECT{0, 0, 0, 0};
  // Integer division drops the odd unit: 333667 becomes 166833.
  if (doubleFrameRate) vih.AvgTimePerFrame /= 2;
  // Only the fixed header is written back; bytes after it in the block, such as a palette, stay as
  // copied.
  std::memcpy(out.pbFormat, &vih, sizeof vih);
  out.lSampleSize = vih.bmiHeader.biSizeImage;
  *output = std::move(out);
  return S_OK;
}
