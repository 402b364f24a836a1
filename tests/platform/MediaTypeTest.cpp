/*
 * Checks the text form of GUIDs in both directions and who owns a CMediaType's format block after
 * a copy, a move, an assignment and a conversion to an allocated AM_MEDIA_TYPE.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Guid.h"
#include "platform/dshow/CMediaType.h"

namespace {

TEST(Guid, BracedTextRoundTrip) {
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_YUY2), "{32595559-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(FORMAT_VideoInfo), "{05589F80-C356-11CE-BF01-00AA0055595A}");
  EXPECT_EQ(GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
  auto parsed = GuidFromString("{e436eb7d-524f-11ce-9f53-0020af0ba770}");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, MEDIASUBTYPE_RGB24);
  // In order: empty, no closing brace, a digit that is not hexadecimal, and a wrong separator.
  for (const char* bad : {"", "{E436EB7D-524F-11CE-9F53-0020AF0BA770", "{E436EB7D-524F-11CE-9F53-0020AF0BA77G}",
                          "{E436EB7D+524F-11CE-9F53-0020AF0BA770}"})
    EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
  EXPECT_NE(MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY);
}

TEST(CMediaType, DeepCopiesAndOwnsTheFormatBlock) {
  CMediaType a(MEDIATYPE_Video);
  a.SetSubtype(MEDIASUBTYPE_RGB24);
  a.SetFormatType(FORMAT_VideoInfo);
  BYTE* block = a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
  ASSERT_NE(block, nullptr);
  block[0] = 7;

  CMediaType b = a;
  ASSERT_NE(b.pbFormat, a.pbFormat);
  EXPECT_TRUE(a == b);
  b.pbFormat[0] = 8;
  EXPECT_EQ(a.pbFormat[0], 7);
  EXPECT_FALSE(a == b);

  CMediaType c(std::move(b));
  // The source must give up its block, or two destructors would free it.
  EXPECT_EQ(b.pbFormat, nullptr);
  EXPECT_EQ(c.pbFormat[0], 8);
  c = a;
  EXPECT_TRUE(c == a);
  // Self-assignment must not free the block before copying from it.
  c = c;
  EXPECT_TRUE(c == a);

  AM_MEDIA_TYPE* task = CreateMediaType(&a);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->cbFormat, a.cbFormat);
  EXPECT_EQ(std::memcmp(task->pbFormat, a.pbFormat, a.cbFormat), 0);
  DeleteMediaType(task);
}

}  // namespace
