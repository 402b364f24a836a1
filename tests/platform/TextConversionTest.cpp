#include <gtest/gtest.h>

#include <string>

#include "platform/com/TextConversion.h"

namespace {

struct Pair {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

const Pair kValid[] = {
    {"empty", "", u""},
    {"ascii", "Deinterlace 2.0", u"Deinterlace 2.0"},
    {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
    {"last BMP", "\xEF\xBF\xBF", u"\uFFFF"},
    {"surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    {"highest", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(TextConversion, ValidTextConvertsBothWays) {
  for (const Pair& c : kValid) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.utf8)), c.utf8) << c.name;
  }
}

TEST(TextConversion, MalformedUtf8BecomesReplacementCharacters) {
  const Pair cases[] = {
      {"lone continuation", "\x80", u"\uFFFD"},
      {"invalid lead",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "x\xE2\x82", u"x\uFFFD"},
      {"truncated four-byte", "\xF0\x9F\x98", u"\uFFFD"},
      {"interrupted",
       "\xE2\x82"
       "A",
       u"\uFFFDA"},
      {"interrupted by lead", "\xE2\xC3\xA9", u"\uFFFD\u00E9"},
  };
  for (const Pair& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(TextConversion, UnpairedSurrogatesBecomeReplacementCharacters) {
  const Pair cases[] = {
      {"high at end", "a\xEF\xBF\xBD", std::u16string(u"a") + char16_t(0xD83D)},
      {"lone low", "\xEF\xBF\xBDz", std::u16string(1, char16_t(0xDE00)) + u"z"},
      {"high then letter", "\xEF\xBF\xBDq", std::u16string(1, char16_t(0xD83D)) + u"q"},
      {"two highs then low", "\xEF\xBF\xBD\xF0\x9F\x98\x80",
       std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}},
  };
  for (const Pair& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

TEST(TextConversion, NeverReadsPastTheView) {
  // The byte / unit that would complete the sequence lies just outside the view.
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(Utf8ToUtf16(std::string_view(euro.data(), 2)), u"\uFFFD");
  const std::u16string pair = u"\xD83D\xDE00";
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(pair.data(), 1)), "\xEF\xBF\xBD");
}

TEST(TextConversion, BstrHelpers) {
  BSTR b = BstrFromUtf8(std::string("\xC3\xA9\0x", 4));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(BstrView(b), std::u16string_view(u"\u00E9\0x", 3));
  EXPECT_EQ(Utf8FromBstr(b), std::string("\xC3\xA9\0x", 4));
  SysFreeString(b);

  BSTR empty = BstrFromUtf8("");
  ASSERT_NE(empty, nullptr);  // an empty string, not a failure
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);

  EXPECT_EQ(Utf8FromBstr(nullptr), "");
  EXPECT_TRUE(BstrView(nullptr).empty());
  EXPECT_EQ(Utf8FromWide(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8FromWide(nullptr), "");
  EXPECT_EQ(WideStringLength(u"abc"), 3u);
  EXPECT_EQ(WideStringLength(nullptr), 0u);
}

}  // namespace
