/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, first on whole strings, then one
 * code point at a time, then through BSTR helpers and an owning BSTR wrapper. Tables pair the two
 * encodings of a text, and for malformed input they give the expected output with U+FFFD in it.
 * Lengths are passed explicitly wherever a text contains a zero, because a zero does not end these
 * strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/ScopedBstr.h"
#include "platform/com/TextConversion.h"

namespace {

// For valid text the two members convert into each other. In the malformed tables only one
// direction holds, because a replacement character does not turn back into the bytes or units it
// stands for.
struct Pair {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Covers each encoded length and its limits. U+1F600 needs a surrogate pair: less 0x10000 it is
// 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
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
    // Filled beforehand to show that the conversion replaces the output instead of appending to
    // it.
    std::string strict = "left over";
    EXPECT_TRUE(Utf16ToUtf8(c.utf16, strict, Malformed::Refuse)) << c.name;
    EXPECT_EQ(strict, c.utf8) << c.name;
  }
}

TEST(TextConversion, MalformedUtf8BecomesReplacementCharacters) {
  // One U+FFFD stands for each maximal ill-formed piece. E2 82 is a valid beginning, so it gives
  // one; C0 can begin nothing, so C0 AF gives two. Some literals are split because a hex escape
  // would take in a following letter such as b or A.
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

// Replaced, or refused when the caller asks for well-formed text only.
TEST(TextConversion, UnpairedSurrogatesAreReplacedOrRefused) {
  // Here utf8 is the replaced form, in which a lone surrogate becomes EF BF BD. Of two highs
  // followed by a low, only the first is alone; the second forms a pair with the low.
  const Pair cases[] = {
      {"high at end", "a\xEF\xBF\xBD", std::u16string(u"a") + char16_t(0xD83D)},
      {"lone low", "\xEF\xBF\xBDz", std::u16string(1, char16_t(0xDE00)) + u"z"},
      {"high then letter", "\xEF\xBF\xBDq", std::u16string(1, char16_t(0xD83D)) + u"q"},
      {"two highs then low", "\xEF\xBF\xBD\xF0\x9F\x98\x80",
       std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}},
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    std::string replaced;
    // Replacing counts as success, so the return value does not tell the caller that the text was
    // changed.
    EXPECT_TRUE(Utf16ToUtf8(c.utf16, replaced, Malformed::Replace)) << c.name;
    EXPECT_EQ(replaced, c.utf8) << c.name;
    std::string refused;
    EXPECT_FALSE(Utf16ToUtf8(c.utf16, refused, Malformed::Refuse)) << c.name;
  }
}

// One code point at a time: well-formed sequences whole, an ill-formed one as its maximal
// subpart, so a caller that stops at the first failure and one that replaces it agree.
TEST(TextConversion, NextUtf8StepsOverWhatItRead) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
    char32_t cp;   // when ok
    // The position moves forward on failure too, so a loop over malformed text still comes to an
    // end. E2 82 before "A" moves it by 2 and leaves the "A" to be read next.
    size_t after;  // the position it leaves
  } cases[] = {
      {"ascii", "A\x80", true, U'A', 1},
      {"three-byte", "\xE2\x82\xAC!", true, U'\u20AC', 3},
      {"highest", "\xF4\x8F\xBF\xBF", true, U'\U0010FFFF', 4},
      {"lone continuation",
       "\x80"
       "A",
       false, 0, 1},
      {"overlong lead", "\xC0\xAF", false, 0, 1},
      {"encoded surrogate", "\xED\xA0\x80", false, 0, 1},
      {"truncated", "\xF0\x9F\x98", false, 0, 3},
      {"interrupted",
       "\xE2\x82"
       "A",
       false, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t pos = 0;
    char32_t cp = 0;
    EXPECT_EQ(NextUtf8(c.text, pos, cp), c.ok);
    EXPECT_EQ(pos, c.after);
    // The code point is compared only on success; callers should not count on its value after a
    // failure.
    if (c.ok) EXPECT_EQ(cp, c.cp);
    if (c.ok) {
      std::string encoded;
      AppendUtf8(encoded, cp);
      // Encoding the code point again must give exactly the bytes that were read, no more and no
      // fewer.
      EXPECT_EQ(encoded, c.text.substr(0, c.after));
    }
  }
}

TEST(TextConversion, NeverReadsPastTheView) {
  // The byte / unit that would complete the sequence lies just outside the view.
  const std::string euro = "\xE2\x82\xAC";
  // The string behind the view does hold the third byte, so a read past the end would give the
  // euro sign instead of U+FFFD.
  EXPECT_EQ(Utf8ToUtf16(std::string_view(euro.data(), 2)), u"\uFFFD");
  const std::u16string pair = u"\xD83D\xDE00";
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(pair.data(), 1)), "\xEF\xBF\xBD");
}

TEST(TextConversion, BstrHelpers) {
  // Four bytes become three units: C3 A9 is one character, followed by the zero and the x. The
  // caller owns the result and frees it with SysFreeString.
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

  // A null BSTR or wide pointer counts as an empty string in these helpers.
  EXPECT_EQ(Utf8FromBstr(nullptr), "");
  EXPECT_TRUE(BstrView(nullptr).empty());
  EXPECT_EQ(Utf8FromWide(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8FromWide(nullptr), "");
  EXPECT_EQ(WideStringLength(u"abc"), 3u);
  EXPECT_EQ(WideStringLength(nullptr), 0u);
}

// The scope's string is freed at its end (the sanitizer builds see a leak otherwise), and an
// out parameter first lets go of what it held.
TEST(TextConversion, ScopedBstrOwnsItsString) {
  CScopedBstr text(std::string_view("\xC3\xA9t\xC3\xA9"));
  ASSERT_NE(text.Get(), nullptr);
  EXPECT_EQ(BstrView(text.Get()), u"\u00E9t\u00E9");
  EXPECT_EQ(text.Utf8(), "\xC3\xA9t\xC3\xA9");
  // Out leaves the slot null, so whatever is stored through the pointer becomes the string the
  // scope owns and later frees.
  BSTR* out = text.Out();
  EXPECT_EQ(*out, nullptr);
  *out = SysAllocString(u"new");
  EXPECT_EQ(text.Utf8(), "new");

  CScopedBstr wide(std::u16string_view(u"a\0b", 3));
  // The length comes from the view, so the zero in the middle is kept and counted.
  EXPECT_EQ(SysStringLen(wide.Get()), 3u);
  CScopedBstr none;
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(none.Utf8(), "");
}

}  // namespace
