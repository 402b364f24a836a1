/*
 * Checks how DirectShow media types are accepted, turned into a frame layout and turned into an
 * output type. The tests build a valid video type, spoil one property at a time and compare the
 * returned HRESULT or the derived fields. Acceptance is stricter than layout derivation: a
 * VIDEOINFOHEADER2 block or an 8-bit palette that is no gray ramp is refused as input, yet still
 * yields a layout. Table-driven tests label their failures with the case's text, since the loops
 * share the same assertion lines.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "VideoTypes.h"
#include "framework/MediaFormat.h"

namespace {

struct AcceptCase {
  const char* what;
  GUID subtype;
  int32_t width, height;
  uint16_t bitCount;
  HRESULT expected;
};

TEST(AcceptCheck, SubtypesAndConditions) {
  // The packed 4:2:2 formats share chroma between two pixels, so an odd width is refused, while
  // 24-bit IYU2 may be 721 wide. The size cases probe signed 32-bit limits: 2160 bytes times
  // 1000000 rows is 2160000000, above 2147483647; INT32_MIN has no positive counterpart; and
  // INT32_MAX pixels at 3 bytes overflow within a single row.
  const AcceptCase cases[] = {
      {"rgb24", MEDIASUBTYPE_RGB24, 720, 480, 24, S_OK},
      {"rgb24 top-down", MEDIASUBTYPE_RGB24, 720, -480, 24, S_OK},
      {"rgb24 wrong depth", MEDIASUBTYPE_RGB24, 720, 480, 32, VFW_E_TYPE_NOT_ACCEPTED},
      {"yuy2", MEDIASUBTYPE_YUY2, 720, 480, 16, S_OK},
      {"yuy2 odd width", MEDIASUBTYPE_YUY2, 721, 480, 16, VFW_E_TYPE_NOT_ACCEPTED},
      {"yuy2 12 bit", MEDIASUBTYPE_YUY2, 720, 480, 12, VFW_E_TYPE_NOT_ACCEPTED},
      {"uyvy", MEDIASUBTYPE_UYVY, 720, 480, 16, S_OK},
      {"uyvy odd width", MEDIASUBTYPE_UYVY, 719, 480, 16, VFW_E_TYPE_NOT_ACCEPTED},
      {"iyu2", MEDIASUBTYPE_IYU2, 721, 480, 24, S_OK},
      {"iyu2 16 bit", MEDIASUBTYPE_IYU2, 720, 480, 16, VFW_E_TYPE_NOT_ACCEPTED},
      {"rgb32", MEDIASUBTYPE_RGB32, 720, 480, 32, VFW_E_TYPE_NOT_ACCEPTED},
      {"argb32", MEDIASUBTYPE_ARGB32, 720, 480, 32, VFW_E_TYPE_NOT_ACCEPTED},
      {"rgb565", MEDIASUBTYPE_RGB565, 720, 480, 16, VFW_E_TYPE_NOT_ACCEPTED},
      {"rgb555", MEDIASUBTYPE_RGB555, 720, 480, 16, VFW_E_TYPE_NOT_ACCEPTED},
      {"yv12", MEDIASUBTYPE_YV12, 720, 480, 12, VFW_E_TYPE_NOT_ACCEPTED},
      {"i420", MEDIASUBTYPE_I420, 720, 480, 12, VFW_E_TYPE_NOT_ACCEPTED},
      {"nv12", MEDIASUBTYPE_NV12, 720, 480, 12, VFW_E_TYPE_NOT_ACCEPTED},
      // Inconsistent headers are refused rather than described.
      {"width 0", MEDIASUBTYPE_YUY2, 0, 480, 16, VFW_E_TYPE_NOT_ACCEPTED},
      {"negative width", MEDIASUBTYPE_RGB24, -720, 480, 24, VFW_E_TYPE_NOT_ACCEPTED},
      {"height 0", MEDIASUBTYPE_RGB24, 720, 0, 24, VFW_E_TYPE_NOT_ACCEPTED},
      {"image size past 32 bits", MEDIASUBTYPE_RGB24, 720, 1000000, 24, VFW_E_TYPE_NOT_ACCEPTED},
      {"most negative height", MEDIASUBTYPE_RGB24, 720, INT32_MIN, 24, VFW_E_TYPE_NOT_ACCEPTED},
      {"row past 32 bits", MEDIASUBTYPE_IYU2, INT32_MAX, 1, 24, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const auto& c : cases) {
    CMediaType mt = MakeVideoType(c.subtype, c.width, c.height, c.bitCount);
    EXPECT_EQ(CheckInputMediaType(&mt), c.expected) << c.what;
  }
}

TEST(AcceptCheck, TypeAndFormatBlock) {
  CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 720, 480, 24);
  CMediaType audio = mt;
  // Subtype and format block stay those of an acceptable type, so the major type alone causes the
  // refusal.
  audio.SetType(GUID{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
  EXPECT_EQ(CheckInputMediaType(&audio), VFW_E_TYPE_NOT_ACCEPTED);

  VideoTypeSpec v2;
  v2.subtype = MEDIASUBTYPE_RGB24;
  v2.bitCount = 24;
  v2.videoInfo2 = true;
  CMediaType info2 = MakeVideoType(v2);
  EXPECT_EQ(CheckInputMediaType(&info2), VFW_E_TYPE_NOT_ACCEPTED);

  CMediaType missing = mt;
  // A missing or short block gives VFW_E_INVALID_MEDIA_TYPE, whereas a readable block with
  // unsupported content gives VFW_E_TYPE_NOT_ACCEPTED.
  missing.ResetFormatBuffer();
  EXPECT_EQ(CheckInputMediaType(&missing), VFW_E_INVALID_MEDIA_TYPE);

  // A block one byte short of a VIDEOINFOHEADER: refused without reading byte 87.
  CMediaType shortBlock = mt;
  shortBlock.SetFormat(mt.pbFormat, sizeof(VIDEOINFOHEADER) - 1);
  EXPECT_EQ(CheckInputMediaType(&shortBlock), VFW_E_INVALID_MEDIA_TYPE);

  CMediaType smallHeader = mt;
  // The block keeps its full length; just the declared header size drops below the 40 bytes of a
  // BITMAPINFOHEADER.
  BitmapHeaderOf(smallHeader)->biSize = 12;
  EXPECT_EQ(CheckInputMediaType(&smallHeader), VFW_E_TYPE_NOT_ACCEPTED);

  EXPECT_EQ(CheckInputMediaType(nullptr), E_POINTER);
}

// Binding to a const reference lets the tests pass a temporary, whose address could not be taken
// directly.
HRESULT Accept(const CMediaType& mt) { return CheckInputMediaType(&mt); }

CMediaType Rgb8(const std::vector<RGBQUAD>& palette) {
  VideoTypeSpec spec;
  spec.subtype = MEDIASUBTYPE_RGB8;
  spec.bitCount = 8;
  spec.palette = palette;
  return MakeVideoType(spec);
}

TEST(AcceptCheck, GrayRampPalettes) {
  EXPECT_EQ(Accept(Rgb8(GrayRamp(256))), S_OK);

  auto blueOff = GrayRamp(256);
  // One step off is within the tolerance tested below, so this entry fails because its three
  // channels differ.
  blueOff[10].rgbBlue = 11;
  EXPECT_EQ(Accept(Rgb8(blueOff)), VFW_E_TYPE_NOT_ACCEPTED);

  auto offByThree = GrayRamp(256);
  // Entry 128 of a 256-entry ramp should be 128. The next two palettes pin the tolerance: 131 is
  // three away and refused, 130 is two away and accepted.
  offByThree[128] = RGBQUAD{131, 131, 131, 0};
  EXPECT_EQ(Accept(Rgb8(offByThree)), VFW_E_TYPE_NOT_ACCEPTED);
  auto offByTwo = GrayRamp(256);
  offByTwo[128] = RGBQUAD{130, 130, 130, 0};
  EXPECT_EQ(Accept(Rgb8(offByTwo)), S_OK);

  std::vector<RGBQUAD> sixteen(16);
  // The ramp spans 0 to 255 whatever the entry count: with 16 entries the step is 255 / 15 = 17,
  // so the last entry is 17 * 15 = 255.
  for (int i = 0; i < 16; ++i) sixteen[i] = RGBQUAD{BYTE(17 * i), BYTE(17 * i), BYTE(17 * i), 0};
  EXPECT_EQ(Accept(Rgb8(sixteen)), S_OK);

  // biClrUsed 0 means 256 entries, which this block does not hold.
  CMediaType none = Rgb8({});
  EXPECT_EQ(CheckInputMediaType(&none), VFW_E_TYPE_NOT_ACCEPTED);

  // A count beyond the block is refused, never read.
  CMediaType beyond = Rgb8(GrayRamp(16));
  // At four bytes per entry this count overflows a 32-bit byte size, while the palette really
  // holds 16 * 4 = 64 bytes.
  BitmapHeaderOf(beyond)->biClrUsed = 0xFFFFFFFFu;
  EXPECT_EQ(CheckInputMediaType(&beyond), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType farHeader = Rgb8(GrayRamp(16));
  // The palette starts biSize bytes after the start of the bitmap header, so this value places it
  // far outside the block.
  BitmapHeaderOf(farHeader)->biSize = 0x7FFFFFFFu;
  EXPECT_EQ(CheckInputMediaType(&farHeader), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(GrayRamp, RampRule) {
  EXPECT_FALSE(IsGrayRampPalette(nullptr, 0));
  // The value 200 is near neither end of a ramp, so equal channels alone must make it pass.
  const BYTE single[4] = {200, 200, 200, 0};  // one entry: gray is enough
  EXPECT_TRUE(IsGrayRampPalette(single, 1));
  const BYTE notGray[4] = {200, 201, 200, 0};
  EXPECT_FALSE(IsGrayRampPalette(notGray, 1));
}

// rowBytes counts the pixel bytes of a row; stride is that count rounded up to a multiple of four.
struct LayoutCase {
  const char* what;
  GUID subtype;
  int32_t width, height;
  uint16_t bitCount;
  int32_t stride, rowBytes;
  bool topDown;
};

TEST(LayoutFromType, Derivation) {
  // At width 721, RGB24 has 721 * 3 = 2163 pixel bytes and a stride of 2164. The height's sign
  // sets the row order for RGB alone; the YUV rows expect top-down for either sign.
  const LayoutCase cases[] = {
      {"rgb24 bottom-up", MEDIASUBTYPE_RGB24, 720, 480, 24, 2160, 2160, false},
      {"rgb24 top-down", MEDIASUBTYPE_RGB24, 720, -480, 24, 2160, 2160, true},
      {"rgb24 721", MEDIASUBTYPE_RGB24, 721, 480, 24, 2164, 2163, false},
      {"yuy2 positive height", MEDIASUBTYPE_YUY2, 720, 480, 16, 1440, 1440, true},
      {"uyvy negative height", MEDIASUBTYPE_UYVY, 722, -2, 16, 1444, 1444, true},
      {"iyu2 odd", MEDIASUBTYPE_IYU2, 5, 3, 24, 16, 15, true},
  };
  for (const auto& c : cases) {
    CMediaType mt = MakeVideoType(c.subtype, c.width, c.height, c.bitCount);
    FrameLayout l;
    ASSERT_EQ(DeriveFrameLayout(mt, &l), S_OK) << c.what;
    EXPECT_EQ(l.Width, c.width) << c.what;
    EXPECT_EQ(l.Height, std::abs(c.height)) << c.what;
    EXPECT_EQ(l.BitCount, c.bitCount) << c.what;
    EXPECT_EQ(l.Stride, c.stride) << c.what;
    EXPECT_EQ(l.RowBytes(), c.rowBytes) << c.what;
    // Padding counts towards the image size: the 5 by 3 IYU2 case needs 16 * 3 = 48 bytes, not 45.
    EXPECT_EQ(l.ImageSize, c.stride * std::abs(c.height)) << c.what;
    EXPECT_EQ(l.TopDown, c.topDown) << c.what;
    EXPECT_FALSE(l.GrayRamp) << c.what;
    EXPECT_EQ(l.AvgTimePerFrame, 333667) << c.what;
    EXPECT_EQ(OutputBufferSize(l), l.ImageSize) << c.what;
  }
}

TEST(LayoutFromType, GrayRampAndVideoInfo2) {
  FrameLayout l;
  ASSERT_EQ(DeriveFrameLayout(Rgb8(GrayRamp(256)), &l), S_OK);
  EXPECT_TRUE(l.GrayRamp);
  auto broken = GrayRamp(256);
  broken[3].rgbRed = 99;
  // The layout is reused with GrayRamp still true from the first call, so this also shows that
  // derivation clears the flag.
  ASSERT_EQ(DeriveFrameLayout(Rgb8(broken), &l), S_OK);
  EXPECT_FALSE(l.GrayRamp);

  VideoTypeSpec v2;
  v2.subtype = MEDIASUBTYPE_RGB8;
  v2.bitCount = 8;
  v2.width = 100;
  v2.height = -50;
  v2.avgTimePerFrame = 400000;
  v2.videoInfo2 = true;
  v2.palette = GrayRamp(16);
  ASSERT_EQ(DeriveFrameLayout(MakeVideoType(v2), &l), S_OK);
  EXPECT_EQ(l.Width, 100);
  EXPECT_EQ(l.Height, 50);
  EXPECT_TRUE(l.TopDown);
  EXPECT_TRUE(l.GrayRamp);
  EXPECT_EQ(l.AvgTimePerFrame, 400000);
}

TEST(LayoutFromType, RefusedBlockLeavesLayoutAlone) {
  FrameLayout l;
  // Fills the layout with values that neither refused type could produce, so a partial write would
  // show.
  l.ResetToFrameSizeLimit();
  CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 720, 480, 24);
  CMediaType truncated = mt;
  // The bitmap header begins at byte 48, so 60 bytes still include width and height but end before
  // the bit count.
  truncated.SetFormat(mt.pbFormat, 60);
  EXPECT_NE(DeriveFrameLayout(truncated, &l), S_OK);
  CMediaType huge = MakeVideoType(MEDIASUBTYPE_RGB24, 720, 1000000, 24);
  EXPECT_NE(DeriveFrameLayout(huge, &l), S_OK);
  EXPECT_EQ(l.Width, 1600);
  EXPECT_EQ(l.Height, 1600);
  EXPECT_TRUE(l.GrayRamp);
}

TEST(OutputType, CopyWithZeroRectsSampleSizeAndHalvedFrameTime) {
  VideoTypeSpec spec;
  spec.avgTimePerFrame = 333667;
  CMediaType in = MakeVideoType(spec);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(in.pbFormat);
  // Nonzero rectangles and a wrong sample size make a plain copy of the input fail the checks
  // below.
  vih->rcSource = RECT{1, 2, 3, 4};
  vih->rcTarget = RECT{5, 6, 7, 8};
  in.lSampleSize = 1;
  for (bool doubleRate : {false, true}) {
    CMediaType out;
    ASSERT_EQ(MakeOutputMediaType(in, doubleRate, &out), S_OK);
    ASSERT_EQ(out.cbFormat, in.cbFormat);
    const auto* o = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
    EXPECT_EQ(o->rcSource.left + o->rcSource.top + o->rcSource.right + o->rcSource.bottom, 0);
    EXPECT_EQ(o->rcTarget.left + o->rcTarget.top + o->rcTarget.right + o->rcTarget.bottom, 0);
    // Integer halving drops the remainder: 333667 / 2 gives 166833.
    EXPECT_EQ(o->AvgTimePerFrame, doubleRate ? 166833 : 333667);
    EXPECT_EQ(std::memcmp(&o->bmiHeader, &vih->bmiHeader, sizeof(BITMAPINFOHEADER)), 0);
    EXPECT_EQ(out.lSampleSize, 720u * 480u * 2u);
    EXPECT_EQ(out.subtype, in.subtype);
  }
  // A negative frame time halves toward zero.
  reinterpret_cast<VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame = -3;
  CMediaType out;
  ASSERT_EQ(MakeOutputMediaType(in, true, &out), S_OK);
  // Division gives -3 / 2 = -1, where an arithmetic right shift would give -2.
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat)->AvgTimePerFrame, -1);
}

TEST(FrameTime, FromTheFormatBlock) {
  CMediaType mt = MakeVideoType(MEDIASUBTYPE_YUY2, 720, 480, 16);
  EXPECT_EQ(AvgTimePerFrameOf(mt), 333667);
  mt.ResetFormatBuffer();
  // Without a format block the frame time reads as 0.
  EXPECT_EQ(AvgTimePerFrameOf(mt), 0);
}

}  // namespace
