/*
 * Tests the conversion between typed values and the text stored for them, in both directions.
 * Format and CheckParses carry the expected numbers as doubles and pack or unpack them as the type
 * under test, so one table can mix integers and reals. Writing always uses a point, while reading
 * also takes the decimal sign of the current locale, so the parse tests set LC_ALL themselves
 * first.
 */
#include "persistence/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "StorageTestSupport.h"

namespace {

// A double holds every 8-, 16- and 32-bit integer exactly, so one field serves all the types.
struct FormatCase {
  VARTYPE vt;
  double value;
  const char* text;
};

// Packs the number into the raw bytes of its type before formatting. The value must fit the type,
// since the casts do not check it.
std::string Format(VARTYPE vt, double value, HRESULT* hr) {
  unsigned char bytes[8] = {};
  switch (vt) {
    case VT_UI1: bytes[0] = static_cast<uint8_t>(value); break;
    case VT_I2: {
      const int16_t v = static_cast<int16_t>(value);
      std::memcpy(bytes, &v, 2);
      break;
    }
    case VT_I4: {
      const int32_t v = static_cast<int32_t>(value);
      std::memcpy(bytes, &v, 4);
      break;
    }
    default: std::memcpy(bytes, &value, 8); break;
  }
  std::string text;
  *hr = FormatValueText(bytes, ValueTextSize(vt), vt, text);
  return text;
}

TEST(ValueText, WritesIntegersInDecimalAndRealsWithAPointAndSeventeenDigits) {
  // Seventeen significant digits are enough to bring back the same double, which is why 0.1 is
  // written as 0.10000000000000001. Trailing zeros are dropped, so 0.5 and 1 stay short.
  const FormatCase cases[] = {
      {VT_I4, 0, "0"},
      {VT_I4, 1, "1"},
      {VT_I4, -1, "-1"},
      {VT_I4, 720, "720"},
      {VT_I4, -2147483648.0, "-2147483648"},
      {VT_I2, -1, "-1"},
      {VT_I2, 32767, "32767"},
      {VT_UI1, 255, "255"},
      {VT_R8, 0.5, "0.5"},
      {VT_R8, 1.0, "1"},
      {VT_R8, 0.1, "0.10000000000000001"},
      {VT_R8, 29.97, "29.969999999999999"},
      {VT_R8, 1e20, "1e+20"},
      {VT_R8, -0.25, "-0.25"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.text);
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Format(c.vt, c.value, &hr), c.text);
    EXPECT_EQ(hr, S_OK);
  }
}

TEST(ValueText, RefusesWhatCouldNotBeReadBack) {
  // Must survive all five refusals below, which shows that a failed call does not touch the
  // output.
  std::string text = "kept";
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(FormatValueText(&bad, 8, VT_R8, text), E_FAIL);
  }
  const int32_t v = 5;
  EXPECT_EQ(FormatValueText(&v, 2, VT_I4, text), E_FAIL);  // a size that is not the type's
  EXPECT_EQ(FormatValueText(&v, 4, VT_BSTR, text), E_FAIL);
  EXPECT_EQ(FormatValueText(nullptr, 4, VT_I4, text), E_FAIL);
  EXPECT_EQ(text, "kept");
}

// The value is ignored when ok is false.
struct ParseCase {
  const char* text;
  VARTYPE vt;
  bool ok;
  double value;
};

// Under locale: every case parsed into a sentinel-filled value.
void CheckParses(const ParseCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ParseCase& c = cases[i];
    SCOPED_TRACE(std::string("\"") + c.text + "\" as " + std::to_string(c.vt));
    unsigned char bytes[8];
    // The fill serves two checks: a refused text must leave all eight bytes alone, and an accepted
    // one must leave those after its own size alone, bytes 2 to 7 for a VT_I2.
    std::memset(bytes, 0xA5, sizeof bytes);
    const HRESULT hr = ParseValueText(c.text, bytes, ValueTextSize(c.vt), c.vt);
    if (!c.ok) {
      EXPECT_EQ(hr, E_FAIL);
      for (unsigned char b : bytes) EXPECT_EQ(b, 0xA5) << "a refused text stored something";
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    double got = 0;
    switch (c.vt) {
      case VT_UI1: got = bytes[0]; break;
      case VT_I2: {
        int16_t v;
        std::memcpy(&v, bytes, 2);
        got = v;
        break;
      }
      case VT_I4: {
        int32_t v;
        std::memcpy(&v, bytes, 4);
        got = v;
        break;
      }
      default: std::memcpy(&got, bytes, 8); break;
    }
    EXPECT_EQ(got, c.value);
    for (size_t k = ValueTextSize(c.vt); k < sizeof bytes; ++k) EXPECT_EQ(bytes[k], 0xA5) << "wrote past the value";
  }
}

TEST(ValueText, ReadsSignedDigitsWithinTheTypeAndRefusesEverythingElse) {
  CScopedLocale locale("C");
  // Each limit is paired with the number just past it, such as 2147483647 and 2147483648, so
  // wrapping or clamping would show. Spaces and tabs around the digits are allowed, but a newline
  // is not.
  const ParseCase cases[] = {
      {"720", VT_I4, true, 720},
      {"  720\t", VT_I4, true, 720},
      {"+5", VT_I4, true, 5},
      {"-0", VT_I4, true, 0},
      {"2147483647", VT_I4, true, 2147483647.0},
      {"-2147483648", VT_I4, true, -2147483648.0},
      {"2147483648", VT_I4, false, 0},
      {"-2147483649", VT_I4, false, 0},
      {"99999999999999999999999", VT_I4, false, 0},
      {"-32768", VT_I2, true, -32768},
      {"32768", VT_I2, false, 0},
      {"256", VT_UI1, false, 0},
      {"-1", VT_UI1, false, 0},
      {"1.5", VT_I4, false, 0},
      {"1e3", VT_I4, false, 0},
      {"0x10", VT_I4, false, 0},
      {"", VT_I4, false, 0},
      {"   ", VT_I4, false, 0},
      {"-", VT_I4, false, 0},
      {"+-1", VT_I4, false, 0},
      {"12abc", VT_I4, false, 0},
      {"1 2", VT_I4, false, 0},
      {"abc", VT_I4, false, 0},
      {"1\n", VT_I4, false, 0},
  };
  CheckParses(cases, std::size(cases));
}

TEST(ValueText, ReadsFiniteRealsAndRefusesNanInfinityAndTheWrongSeparator) {
  CScopedLocale locale("C");
  // 29.969999999999999 is what the writer makes of 29.97 and must give the same double. The
  // smallest double above zero loads, while 1e400 is too large and is refused. The hexadecimal,
  // NaN and infinity forms are ones that C's strtod accepts, so they need a refusal of their own.
  const ParseCase cases[] = {
      {"0.5", VT_R8, true, 0.5},
      {" 0.5 ", VT_R8, true, 0.5},
      {"-0.25e1", VT_R8, true, -2.5},
      {".5", VT_R8, true, 0.5},
      {"5.", VT_R8, true, 5.0},
      {"1E+20", VT_R8, true, 1e20},
      {"29.969999999999999", VT_R8, true, 29.97},
      {"4.9406564584124654e-324", VT_R8, true, 4.9406564584124654e-324},
      {"0,5", VT_R8, false, 0},
      {"1e400", VT_R8, false, 0},
      {"NaN", VT_R8, false, 0},
      {"nan", VT_R8, false, 0},
      {"inf", VT_R8, false, 0},
      {"-Infinity", VT_R8, false, 0},
      {"1e", VT_R8, false, 0},
      {".", VT_R8, false, 0},
      {"e5", VT_R8, false, 0},
      {"0x1p3", VT_R8, false, 0},
      {"1,000.5", VT_R8, false, 0},
  };
  CheckParses(cases, std::size(cases));
}

// Files written under a decimal-comma locale still load there; what is written is the same
// under every locale.
TEST(ValueText, UnderACommaLocaleWritesAPointAndReadsBoth) {
  // Has to come first: without the locale's data a comma would not be its decimal sign, and the
  // cases below would fail for no fault of the parser.
  SKIP_UNLESS_LOCALE("de_DE.UTF-8");
  CScopedLocale locale("de_DE.UTF-8");
  HRESULT hr = E_UNEXPECTED;
  EXPECT_EQ(Format(VT_R8, 0.5, &hr), "0.5");
  // Either sign may separate the decimals, but only one may appear: "1.000,5" is refused rather
  // than read with a thousands separator. Integers take neither.
  const ParseCase cases[] = {
      {"0,5", VT_R8, true, 0.5},  {"0.5", VT_R8, true, 0.5},    {"-1,5e1", VT_R8, true, -15.0},
      {",25", VT_R8, true, 0.25}, {"1,000,5", VT_R8, false, 0}, {"1.000,5", VT_R8, false, 0},
      {"0,5", VT_I4, false, 0},
  };
  CheckParses(cases, std::size(cases));
}

}  // namespace
