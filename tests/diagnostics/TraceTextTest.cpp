// Trace text: line ends in the file, cuts at character boundaries, and the formatter's
// conversions ("%S" from UTF-16, the rest by their argument types).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "TraceTestSupport.h"

namespace {

using tracetest::FakeClock;
using tracetest::NewFolder;
using tracetest::ReadTrace;
using tracetest::Wide;

// Well-formed UTF-8, checked by hand rather than by the converter under test.
bool IsValidUtf8(const std::string& text) {
  // Goes from character to character: the lead byte gives the length, and the bytes after it must
  // be continuation bytes.
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte matches none of these and
    // gives 0.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // A character that runs past the end of the text fails here, which is how a cut in the middle
    // of a character is noticed.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

struct LineEndCase {
  const char* name;
  std::string text;
  std::string file;
};

// CR LF counts as one line end, and a CR or LF outside such a pair as one of its own. So CR CR LF
// is two line ends, and so is LF CR.
const LineEndCase kLineEnds[] = {
    {"LF", "a\nb", "a\r\nb"},
    {"CR", "a\rb", "a\r\nb"},
    {"CR LF", "a\r\nb", "a\r\nb"},
    {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb"},
    {"LF CR", "a\n\rb", "a\r\n\r\nb"},
    {"mixed", "1\r2\r\n3\n4\r\r5\n\n6\r\n", "1\r\n2\r\n3\r\n4\r\n\r\n5\r\n\r\n6\r\n"},
};

TEST(LineEnds, EveryLineEndIsCrLfInTheFile) {
  for (const LineEndCase& c : kLineEnds) {
    const auto path = NewFolder("line-ends") / "trace.txt";
    CTraceLog log(kTraceEnabled | kTraceToFile, Wide(path).c_str(), PlatformTraceClock());
    log.TraceText(c.text.c_str());
    log.DetachTraceWriter();
    EXPECT_EQ(ReadTrace(path), c.file) << c.name;
  }
}

// ASCII up to `start`, then a character of `width` bytes, then more ASCII, for every start
// that puts the character at, across or just past the 2047-byte limit.
struct CutCase {
  size_t start;
  size_t width;
};
std::vector<CutCase> CutCases() {
  std::vector<CutCase> cases;
  for (size_t width : {2u, 3u, 4u}) {
    // For a two-byte character the starts run from 2044 to 2048. At 2045 it ends exactly on the
    // limit, at 2046 it straddles it, and from 2047 on it lies wholly past it.
    for (size_t start = kTraceTextLimit - width - 1; start <= kTraceTextLimit + 1; ++start)
      cases.push_back({start, width});
  }
  return cases;
}
std::string CutInput(const CutCase& c) {
  // Indexed by the width in bytes. The first two entries are fillers, since the widths used are 2,
  // 3 and 4.
  static const char* const kCharacters[] = {"", "", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // The 40 bytes at the end make even the shortest input longer than the limit, at 2086 bytes, so
  // a cut is needed in every case.
  return std::string(c.start, 'a') + kCharacters[c.width] + std::string(40, 'b');
}
// With width 3, a start of 2044 ends at 2047 and the full 2047 bytes stay. A start of 2045 would
// end at 2048, so the text stops at 2045. From a start of 2047 on, the limit falls within the
// leading ASCII or right at its end, and 2047 bytes stay.
size_t ExpectedCut(const CutCase& c) {
  // ASCII follows the character, so only a character across the limit shortens the text.
  return c.start + c.width <= kTraceTextLimit || c.start >= kTraceTextLimit ? kTraceTextLimit : c.start;
}

// FormatTraceText takes a va_list, so this wrapper lets the cases pass their arguments directly.
// It returns the number of bytes written.
size_t Format(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = FormatTraceText(out, size, format, args);
  va_end(args);
  return length;
}

TEST(Cuts, AMessageIsCutAtTheLastCharacterBoundary) {
  for (const CutCase& c : CutCases()) {
    const std::string input = CutInput(c);
    char out[kTraceTextLimit + 1];
    const size_t length = Format(out, sizeof out, "%s", input.c_str());
    const std::string text(out, length);
    EXPECT_LE(length, kTraceTextLimit);
    EXPECT_TRUE(IsValidUtf8(text)) << "start " << c.start << " width " << c.width;
    EXPECT_EQ(text, input.substr(0, ExpectedCut(c))) << "start " << c.start << " width " << c.width;
  }
}

TEST(Cuts, ALineIsCutAtTheLastCharacterBoundaryAfterItsPrefix) {
  CTraceLog log(kTraceEnabled, nullptr, PlatformTraceClock());  // prefix: the one CR LF
  for (const CutCase& c : CutCases()) {
    const std::string input = CutInput(c);
    char line[kTraceTextLimit + 1];
    // The added line feed becomes CR LF, so the input begins at byte 2 of the line and reaches the
    // limit two bytes sooner.
    const size_t length = log.FormatTracePrefix(("\n" + input).c_str(), line, sizeof line);
    const std::string text(line, length);
    EXPECT_LE(length, kTraceTextLimit);
    EXPECT_TRUE(IsValidUtf8(text)) << "start " << c.start << " width " << c.width;
    const CutCase shifted{c.start + 2, c.width};  // the same cut, two bytes later
    // For example, a two-byte character at 2044 moves to 2046 and straddles the limit: the line
    // keeps CR LF and the 2044 ASCII bytes, 2046 in all.
    EXPECT_EQ(text, ("\r\n" + input).substr(0, ExpectedCut(shifted))) << "start " << c.start << " width " << c.width;
  }
}

TEST(Cuts, PlainTextAroundTheLimit) {
  for (size_t length : {kTraceTextLimit - 1, kTraceTextLimit, kTraceTextLimit + 1}) {
    const std::string input(length, 'x');
    char out[kTraceTextLimit + 1];
    // Lengths of 2046 and 2047 come through whole, and 2048 is cut to 2047.
    EXPECT_EQ(Format(out, sizeof out, "%s", input.c_str()), std::min(length, kTraceTextLimit));
  }
}

TEST(Cuts, TheWholeTracedLineStaysValidInTheFile) {
  const auto path = NewFolder("cut-file") / "trace.txt";
  CTraceLog log(kTraceEnabled | kTraceToFile | kTraceTimeOfDay, Wide(path).c_str(), PlatformTraceClock());
  // The time prefix is 16 bytes: the first euro sign straddles the limit.
  const std::string euro = "\n" + std::string(2029, 'a') + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
  // The message is 2042 bytes, so the formatter leaves it whole. The prefix then puts 16 bytes in
  // place of the line feed, and 16 + 2029 = 2045 leaves two bytes before the limit, too few for a
  // three-byte euro sign.
  log.TraceMessage("%s", euro.c_str());
  log.DetachTraceWriter();
  const std::string file = ReadTrace(path);
  EXPECT_TRUE(IsValidUtf8(file));
  EXPECT_EQ(file.size(), 16 + 2029u);
}

struct FormatCase {
  const char* name;
  // A callable, because the cases pass arguments of different types and number, which a table
  // could not hold as plain values.
  std::function<size_t(char*, size_t)> format;
  std::string expected;
};

const char16_t kUnpaired[] = {u'a', 0xD800, u'b', 0};
const char16_t kPair[] = u"\U0001F600";
const char16_t kUnterminated[] = {u'x', u'y', u'z'};  // read no further than the precision

// Formats with the C library to get the expected text where it depends on the platform, as with
// %p. The 256 bytes are enough for the cases here.
std::string Printf(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

// For %S, width counts UTF-16 units rather than UTF-8 bytes: the three units of the "[%5S]" case
// get two blanks although they take five bytes. Precision counts units too, but does not split a
// pair, so "%.1S" of a surrogate pair gives nothing. A negative star width means left-aligned.
// After an unknown conversion the rest of the format is copied as written, so the later %d does
// not use up the 5.
const FormatCase kFormats[] = {
    {"ASCII", [](char* o, size_t n) { return Format(o, n, "%S", u"plain"); }, "plain"},
    {"e acute", [](char* o, size_t n) { return Format(o, n, "%S", u"\u00e9"); }, "\xC3\xA9"},
    {"surrogate pair", [](char* o, size_t n) { return Format(o, n, "%S", kPair); }, "\xF0\x9F\x98\x80"},
    {"unpaired surrogate", [](char* o, size_t n) { return Format(o, n, "%S", kUnpaired); },
     "a\xEF\xBF\xBD"
     "b"},
    {"null", [](char* o, size_t n) { return Format(o, n, "%S", static_cast<const char16_t*>(nullptr)); }, "(null)"},
    {"width", [](char* o, size_t n) { return Format(o, n, "[%5S]", u"\u00e9t\u00e9"); }, "[  \xC3\xA9t\xC3\xA9]"},
    {"width, left", [](char* o, size_t n) { return Format(o, n, "[%-4S]", u"ab"); }, "[ab  ]"},
    {"precision", [](char* o, size_t n) { return Format(o, n, "[%.2S]", u"abcd"); }, "[ab]"},
    {"precision, not terminated", [](char* o, size_t n) { return Format(o, n, "[%.3S]", kUnterminated); }, "[xyz]"},
    {"precision keeps a pair whole", [](char* o, size_t n) { return Format(o, n, "[%.1S]", kPair); }, "[]"},
    {"star width and precision", [](char* o, size_t n) { return Format(o, n, "[%*.*S]", 4, 1, u"xyz"); }, "[   x]"},
    {"negative star width", [](char* o, size_t n) { return Format(o, n, "[%*S]", -3, u"x"); }, "[x  ]"},
    {"mixed with %d %s %p %08x",
     [](char* o, size_t n) {
       // Mixing %S with other conversions shows that each takes its own argument: one read with
       // the wrong type or size would shift those after it.
       return Format(o, n, "%d %s %p %08x %S|%S", -42, "text", reinterpret_cast<void*>(0x1234), 0xBEEFu, u"\u00e9",
                     u"NULL");
     },
     Printf("%d %s %p %08x ", -42, "text", reinterpret_cast<void*>(0x1234), 0xBEEFu) + "\xC3\xA9|NULL"},
    {"arguments by their types",
     [](char* o, size_t n) {
       // The same arguments go to the C library below for the expected text. %hhd narrows the int
       // 300 to 44, and "%5.1s" pads the single "a" to five places.
       return Format(o, n, "%lld %zu %hhd %c %.3f %Lg %lx %jd %5.1s %%", -1234567890123LL, size_t{77}, 300, 'q', 2.5,
                     static_cast<long double>(0.25), 0xFEDCBA9876543210UL, intmax_t{-9}, "abc");
     },
     Printf("%lld %zu %hhd %c %.3f %Lg %lx %jd %5.1s %%", -1234567890123LL, size_t{77}, 300, 'q', 2.5,
            static_cast<long double>(0.25), 0xFEDCBA9876543210UL, intmax_t{-9}, "abc")},
    {"null %s", [](char* o, size_t n) { return Format(o, n, "%s", static_cast<const char*>(nullptr)); }, "(null)"},
    {"the address whole", [](char* o, size_t n) { return Format(o, n, "0x%08" PRIXPTR, uintptr_t{0x7F0012345678}); },
     "0x7F0012345678"},
    {"unknown conversion stays as written", [](char* o, size_t n) { return Format(o, n, "a %y %d", 5); }, "a %y %d"},
    {"format ends in %", [](char* o, size_t n) { return Format(o, n, "50%"); }, "50%"},
};

TEST(Conversions, FormatAsTheirArgumentsAre) {
  for (const FormatCase& c : kFormats) {
    char out[kTraceTextLimit + 1];
    const size_t length = c.format(out, sizeof out);
    // Built from the returned length, so a wrong length fails as well as wrong text.
    EXPECT_EQ(std::string(out, length), c.expected) << c.name;
  }
}

TEST(Conversions, PercentNWritesNothing) {
  // An arbitrary start value, so that a store through the pointer would show. The argument is
  // still passed, as the format asks for one.
  int count = 12345;
  char out[64];
  const size_t length = Format(out, sizeof out, "ab%ncd", &count);
  EXPECT_EQ(std::string(out, length), "abcd");
  EXPECT_EQ(count, 12345);
}

TEST(Conversions, TheMessageOfTheErrorNotificationReadsItsUtf16Name) {
  const auto path = NewFolder("notify") / "trace.txt";
  CTraceLog log(kTraceEnabled | kTraceToFile, Wide(path).c_str(), PlatformTraceClock());
  // The two leading line feeds and the one at the end all become CR LF, and no prefix is added
  // because no prefix bits are set. The name is UTF-16 and the result code a plain char string, so
  // %S and %s must each read their own kind.
  log.TraceMessage("\n\n### NotifyGraphOfError(%p, %S): hr=%s\n", static_cast<void*>(nullptr), u"D\u00e9interlace",
                   "E_FAIL");
  log.DetachTraceWriter();
  EXPECT_EQ(ReadTrace(path), "\r\n\r\n### NotifyGraphOfError(" + Printf("%p", static_cast<void*>(nullptr)) +
                                 ", D\xC3\xA9interlace): hr=E_FAIL\r\n");
}

}  // namespace
