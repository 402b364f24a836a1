/*
 * Checks the BSTR functions against the memory layout callers rely on: a 32-bit byte count just
 * before the characters and a zero character after them. Each test allocates strings, reads them
 * through the length functions or the raw prefix, and frees them itself. Reallocation works
 * through the address of the caller's pointer, so the same variable stays the owner throughout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/com/Bstr.h"

namespace {

uint32_t PrefixOf(BSTR b) {
  uint32_t prefix = 0;
  // A BSTR points at its first character, so the prefix is the four bytes before it.
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(b) - sizeof(prefix), sizeof(prefix));
  return prefix;
}

TEST(Bstr, LayoutIsBytePrefixCharactersAndTerminator) {
  BSTR b = SysAllocString(u"abc");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(PrefixOf(b), 6u);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  // Four units are compared for a three-character string, which brings the terminator into the
  // check.
  EXPECT_EQ(std::u16string_view(b, 4), std::u16string_view(u"abc\0", 4));
  SysFreeString(b);
}

TEST(Bstr, EmbeddedZerosCountInTheLength) {
  const char16_t text[] = {u'a', 0, u'b', 0, 0};
  BSTR b = SysAllocStringLen(text, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(PrefixOf(b), 8u);
  EXPECT_EQ(std::memcmp(b, text, sizeof(char16_t) * 4), 0);
  // Index 4 is the terminator added after the four requested characters, two of which are zeros
  // themselves.
  EXPECT_EQ(b[4], 0);
  SysFreeString(b);

  // A terminated copy stops at the first zero.
  b = SysAllocString(text);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 1u);
  SysFreeString(b);
}

TEST(Bstr, NullAndEmptyCases) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);

  // A null source gives zeroed characters of the requested length.
  BSTR zeros = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 5u);
  // The bound is inclusive: five characters plus the terminator at index 5.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(zeros[i], 0) << i;
  SysFreeString(zeros);
}

TEST(Bstr, ByteLengthMayBeOdd) {
  BSTR b = SysAllocStringByteLen("xyz", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // Whole characters are counted, so 3 bytes / 2 rounds down to 1.
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(std::memcmp(b, "xyz", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b)[3], 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b)[4], 0);
  SysFreeString(b);
}

TEST(Bstr, LengthsBeyondThePrefixFail) {
  // 2^31 characters would need a 2^32-byte prefix.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocReplacesAndMayCopyFromItself) {
  BSTR b = SysAllocString(u"hello world");
  ASSERT_NE(b, nullptr);
  // The source lies inside the string being replaced, so its characters must be copied before the
  // old block is freed.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
  EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"world");
  ASSERT_TRUE(SysReAllocString(&b, u"longer than before"));
  EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"longer than before");
  // A null source leaves an empty string, not a null pointer.
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  // A failing reallocation keeps the old string.
  EXPECT_FALSE(SysReAllocStringLen(&b, nullptr, 0x80000000u));
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
}

}  // namespace
