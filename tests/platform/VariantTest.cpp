// VARIANT lifetime and coercion, locale-aware reals included.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "ComTestObjects.h"
#include "platform/com/Dispatch.h"
#include "platform/com/TextConversion.h"
#include "platform/com/Variant.h"

namespace {

constexpr LCID kGerman = 0x0407;
constexpr LCID kEnglishUs = 0x0409;
// Unlike kGerman, this locale writes a decimal point, which shows that the language alone does not
// settle the separator.
constexpr LCID kSwissGerman = 0x0807;

// Sets the locale variables for one test and puts the old values back.
class ScopedLocaleEnv {
 public:
  // A null argument unsets its variable for the test, while an empty string sets it to empty; the
  // two are separate cases in the tests.
  ScopedLocaleEnv(const char* lcAll, const char* lcNumeric, const char* lang) {
    Save("LC_ALL", lcAll);
    Save("LC_NUMERIC", lcNumeric);
    Save("LANG", lang);
  }
  ~ScopedLocaleEnv() {
    // Walks the whole array, which is right because the constructor fills all three entries.
    // Nested scopes undo themselves in reverse order, so the outer values come back first.
    for (const Saved& s : m_saved) {
      if (s.value) {
        setenv(s.name, s.value->c_str(), 1);
      } else {
        // A variable that did not exist before is removed again instead of being left empty.
        unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  void Save(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the variable changes, because the pointer from getenv may not
    // outlive setenv.
    m_saved[m_count++] = Saved{name, old ? std::optional<std::string>(old) : std::nullopt};
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // One slot for each Save call in the constructor; a further variable needs a larger array.
  Saved m_saved[3];
  int m_count = 0;
};

// An owned variant for the tests.
struct Var {
  // An initialised variant is empty, so the destructor may clear it even if the test stores
  // nothing in it.
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  // A copy would duplicate the raw pointer, and both destructors would then release the same
  // string or object.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  VARIANT v;
};

VARIANT I4(LONG x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}
VARIANT R8(double x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = x;
  return v;
}
// The result owns a new string, so the caller has to clear it, usually by storing it in a Var.
VARIANT Text(const char* utf8) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(utf8);
  return v;
}

// A variant of another type gives a marker text, so a comparison fails visibly instead of reading
// the wrong union member.
std::string TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? Utf8FromBstr(v.bstrVal) : std::string("<not text>"); }

// The C library's own locale must never move.
TEST(VariantLocale, ConversionsLeaveTheProcessLocaleAlone) {
  ScopedLocaleEnv env("de_DE.UTF-8", nullptr, nullptr);
  // Passing null only asks for the current locale and changes nothing.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  Var out;
  VARIANT in = R8(0.5);
  ASSERT_EQ(VariantChangeType(&out.v, &in, 0, VT_BSTR), S_OK);
  // The comma comes from the environment variable alone, while the C library's own separator,
  // checked below, remains a point.
  EXPECT_EQ(TextOf(out.v), "0,5");
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}

// One setting of the three variables, null meaning unset, and the decimal separator that should
// result.
struct EnvCase {
  const char* lcAll;
  const char* lcNumeric;
  const char* lang;
  const char* separator;
};

// The first variable that is set and not empty decides. With LC_ALL "C" the German values behind
// it are ignored and the result is a point; with LC_ALL empty, LC_NUMERIC de_DE gives a comma even
// though LANG is en_US. With none set the separator is a point.
TEST(VariantLocale, UserDefaultFollowsLcAllThenLcNumericThenLang) {
  const EnvCase cases[] = {
      {"de_DE.UTF-8", nullptr, nullptr, ","},  {nullptr, "fr_FR.UTF-8", nullptr, ","},
      {nullptr, nullptr, "it_IT.UTF-8", ","},  {"C", "de_DE.UTF-8", "de_DE.UTF-8", "."},
      {"", "de_DE.UTF-8", "en_US.UTF-8", ","}, {nullptr, "", "de_AT", ","},
      {"en_US.UTF-8", nullptr, nullptr, "."},  {"de_CH.UTF-8", nullptr, nullptr, "."},
      {"POSIX", nullptr, nullptr, "."},        {nullptr, nullptr, nullptr, "."},
      {"C.UTF-8", nullptr, nullptr, "."},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " / " + (c.lcNumeric ? c.lcNumeric : "-") + " / " +
                 (c.lang ? c.lang : "-"));
    ScopedLocaleEnv env(c.lcAll, c.lcNumeric, c.lang);
    EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(LOCALE_USER_DEFAULT)), c.separator);
    Var out;
    VARIANT in = R8(-2.25);
    ASSERT_EQ(VariantChangeType(&out.v, &in, 0, VT_BSTR), S_OK);
    // Checks the conversion as well as the lookup: -2.25 becomes "-2,25" or "-2.25" depending on
    // the case.
    EXPECT_EQ(TextOf(out.v), std::string("-2") + c.separator + "25");
  }
}

TEST(VariantLocale, AnExplicitLocaleOverridesTheEnvironment) {
  ScopedLocaleEnv env("de_DE.UTF-8", nullptr, nullptr);
  EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(LOCALE_INVARIANT)), ".");
  EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(kEnglishUs)), ".");
  EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(kSwissGerman)), ".");
  // The system default follows the environment just as the user default does; the explicit locales
  // above do not.
  EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(LOCALE_SYSTEM_DEFAULT)), ",");
  // A second scope on top of the first: the environment now asks for a point, yet the explicit
  // German locale still gives a comma.
  ScopedLocaleEnv english("en_GB.UTF-8", nullptr, nullptr);
  EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(kGerman)), ",");
  EXPECT_EQ(Utf16ToUtf8(DecimalSeparatorForLocale(kGerman | 0x10000u)), ",");  // a sort id does not matter
}

// ---- conversion table -----------------------------------------------------------------

struct Expect {
  // The expected outcome of one conversion; vt tells CheckResult which of the value fields counts.
  HRESULT hr;
  VARTYPE vt;
  int64_t integer;   // for integer and boolean results
  double real;       // for VT_R8 / VT_R4
  const char* text;  // for VT_BSTR
};
Expect Int(VARTYPE vt, int64_t v) { return {S_OK, vt, v, 0, nullptr}; }
Expect Real(double v) { return {S_OK, VT_R8, 0, v, nullptr}; }
Expect Txt(const char* t) { return {S_OK, VT_BSTR, 0, 0, t}; }
// The type given here is not looked at, because a failed case is checked against the untouched
// destination instead.
Expect Fail(HRESULT hr) { return {hr, VT_EMPTY, 0, 0, nullptr}; }

struct ChangeCase {
  const char* name;
  // A function instead of a finished variant, so that strings are allocated while the test runs
  // and belong to its Var, not to a static table.
  VARIANT (*source)();
  LCID lcid;
  USHORT flags;
  VARTYPE target;
  Expect expect;
};

// A lambda without captures converts to the plain function pointer that ChangeCase stores.
#define SRC(expr) []() -> VARIANT { return expr; }

// Builds a variant of the given type from an integer, cut to the width of that type's member. For
// example, -1 becomes 18446744073709551615 as VT_UI8 and true as VT_BOOL.
VARIANT Typed(VARTYPE vt, int64_t bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  // Clears all eight bytes first, since the narrower members below write only part of them.
  v.llVal = 0;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(bits); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(bits); break;
    case VT_I2: v.iVal = static_cast<SHORT>(bits); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(bits); break;
    case VT_I4: v.lVal = static_cast<LONG>(bits); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(bits); break;
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(bits); break;
    case VT_ERROR: v.scode = static_cast<SCODE>(bits); break;
    // Takes the 64-bit types, but also VT_EMPTY, VT_NULL and the unknown type 99, where the stored
    // value does not matter.
    default: v.llVal = bits; break;
  }
  return v;
}

// Many rows sit on either side of a limit. Reals round half to even before the range check:
// 2147483647.4 becomes 2147483647 and fits, 2147483647.5 becomes 2147483648 and overflows, and
// -2147483648.5 becomes -2147483648 and still fits. In the last row 9007199254740993 is 2^53 + 1,
// which a double cannot hold, so it lands on the even neighbour 9007199254740992.
const ChangeCase kChangeCases[] = {
    // integers to text and back
    {"I4 to text", SRC(I4(123)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("123")},
    {"negative I4 to text", SRC(I4(-5)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("-5")},
    {"smallest I8 to text", SRC(Typed(VT_I8, std::numeric_limits<int64_t>::min())), LOCALE_INVARIANT, 0, VT_BSTR,
     Txt("-9223372036854775808")},
    {"largest UI8 to text", SRC(Typed(VT_UI8, -1)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("18446744073709551615")},
    {"text to largest I4", SRC(Text("2147483647")), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 2147483647)},
    {"text beyond I4", SRC(Text("2147483648")), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_OVERFLOW)},
    {"text to smallest I4", SRC(Text("-2147483648")), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, -2147483647 - 1)},
    {"text with spaces and plus", SRC(Text("  +42 ")), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 42)},
    {"text with a fraction rounds to even", SRC(Text("2.5")), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 2)},
    {"text 3.5 rounds up", SRC(Text("3.5")), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 4)},
    {"text with trailing letters", SRC(Text("12abc")), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_TYPEMISMATCH)},
    {"empty text", SRC(Text("")), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_TYPEMISMATCH)},
    {"blank text", SRC(Text("   ")), LOCALE_INVARIANT, 0, VT_R8, Fail(DISP_E_TYPEMISMATCH)},
    {"lone sign", SRC(Text("-")), LOCALE_INVARIANT, 0, VT_R8, Fail(DISP_E_TYPEMISMATCH)},
    {"grouped digits", SRC(Text("1,000")), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_TYPEMISMATCH)},
    {"text to largest UI8", SRC(Text("18446744073709551615")), LOCALE_INVARIANT, 0, VT_UI8, Int(VT_UI8, -1)},
    {"text beyond UI8", SRC(Text("18446744073709551616")), LOCALE_INVARIANT, 0, VT_UI8, Fail(DISP_E_OVERFLOW)},
    {"forty digits", SRC(Text("1234567890123456789012345678901234567890")), LOCALE_INVARIANT, 0, VT_I8,
     Fail(DISP_E_OVERFLOW)},
    // reals and text
    {"half to text", SRC(R8(0.5)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("0.5")},
    {"hundred to text", SRC(R8(100.0)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("100")},
    {"tenth to text keeps 17 digits", SRC(R8(0.1)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("0.10000000000000001")},
    {"large real to text", SRC(R8(1e300)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("1.0000000000000001e+300")},
    {"negative quarter to text", SRC(R8(-0.25)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("-0.25")},
    {"real to German text", SRC(R8(2.5)), kGerman, 0, VT_BSTR, Txt("2,5")},
    {"real to US text", SRC(R8(2.5)), kEnglishUs, 0, VT_BSTR, Txt("2.5")},
    {"NaN to text", SRC(R8(std::nan(""))), LOCALE_INVARIANT, 0, VT_BSTR, Txt("NaN")},
    {"text to half", SRC(Text("0.5")), LOCALE_INVARIANT, 0, VT_R8, Real(0.5)},
    {"German text to half", SRC(Text("0,5")), kGerman, 0, VT_R8, Real(0.5)},
    {"point in German text", SRC(Text("0.5")), kGerman, 0, VT_R8, Fail(DISP_E_TYPEMISMATCH)},
    {"comma in invariant text", SRC(Text("0,5")), LOCALE_INVARIANT, 0, VT_R8, Fail(DISP_E_TYPEMISMATCH)},
    {"leading separator", SRC(Text(".25")), LOCALE_INVARIANT, 0, VT_R8, Real(0.25)},
    {"exponent", SRC(Text("1e3")), LOCALE_INVARIANT, 0, VT_R8, Real(1000.0)},
    {"negative exponent", SRC(Text("-1.5E-2")), LOCALE_INVARIANT, 0, VT_R8, Real(-0.015)},
    {"exponent without digits", SRC(Text("1e")), LOCALE_INVARIANT, 0, VT_R8, Fail(DISP_E_TYPEMISMATCH)},
    {"text beyond a double", SRC(Text("1e400")), LOCALE_INVARIANT, 0, VT_R8, Fail(DISP_E_OVERFLOW)},
    {"text below a double", SRC(Text("1e-400")), LOCALE_INVARIANT, 0, VT_R8, Real(0.0)},
    {"not a number", SRC(Text("abc")), LOCALE_INVARIANT, 0, VT_R8, Fail(DISP_E_TYPEMISMATCH)},
    // reals to integers: half to even, overflow past the range
    {"2.5 to I4", SRC(R8(2.5)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 2)},
    {"-2.5 to I4", SRC(R8(-2.5)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, -2)},
    {"-3.5 to I4", SRC(R8(-3.5)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, -4)},
    {"2.6 to I4", SRC(R8(2.6)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 3)},
    {"just below the I4 limit", SRC(R8(2147483647.4)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 2147483647)},
    {"rounds past the I4 limit", SRC(R8(2147483647.5)), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_OVERFLOW)},
    {"rounds to the smallest I4", SRC(R8(-2147483648.5)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, -2147483647 - 1)},
    {"NaN to I4", SRC(R8(std::nan(""))), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_OVERFLOW)},
    {"infinity to I8", SRC(R8(std::numeric_limits<double>::infinity())), LOCALE_INVARIANT, 0, VT_I8,
     Fail(DISP_E_OVERFLOW)},
    {"huge real to R4", SRC(R8(1e300)), LOCALE_INVARIANT, 0, VT_R4, Fail(DISP_E_OVERFLOW)},
    // integer narrowing
    {"largest I2", SRC(I4(32767)), LOCALE_INVARIANT, 0, VT_I2, Int(VT_I2, 32767)},
    {"beyond I2", SRC(I4(32768)), LOCALE_INVARIANT, 0, VT_I2, Fail(DISP_E_OVERFLOW)},
    {"below I2", SRC(I4(-32769)), LOCALE_INVARIANT, 0, VT_I2, Fail(DISP_E_OVERFLOW)},
    {"negative to UI1", SRC(I4(-1)), LOCALE_INVARIANT, 0, VT_UI1, Fail(DISP_E_OVERFLOW)},
    {"255 to UI1", SRC(I4(255)), LOCALE_INVARIANT, 0, VT_UI1, Int(VT_UI1, 255)},
    {"beyond I1", SRC(I4(128)), LOCALE_INVARIANT, 0, VT_I1, Fail(DISP_E_OVERFLOW)},
    {"large I8 to I4", SRC(Typed(VT_I8, 1LL << 40)), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_OVERFLOW)},
    {"largest UI8 to I8", SRC(Typed(VT_UI8, -1)), LOCALE_INVARIANT, 0, VT_I8, Fail(DISP_E_OVERFLOW)},
    {"negative I8 to UI8", SRC(Typed(VT_I8, -1)), LOCALE_INVARIANT, 0, VT_UI8, Fail(DISP_E_OVERFLOW)},
    {"UI4 to I4 beyond", SRC(Typed(VT_UI4, 0x80000000LL)), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_OVERFLOW)},
    {"I1 sign kept", SRC(Typed(VT_I1, -100)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, -100)},
    // booleans
    {"true to I4", SRC(Typed(VT_BOOL, -1)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, -1)},
    {"nonzero to bool", SRC(I4(5)), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, -1)},
    {"zero to bool", SRC(I4(0)), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, 0)},
    {"real zero to bool", SRC(R8(0.0)), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, 0)},
    {"small real to bool", SRC(R8(0.25)), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, -1)},
    {"True text", SRC(Text("True")), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, -1)},
    {"false text in any case", SRC(Text(" fALSE ")), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, 0)},
    {"numeric text to bool", SRC(Text("1")), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, -1)},
    {"zero text to bool", SRC(Text("0")), LOCALE_INVARIANT, 0, VT_BOOL, Int(VT_BOOL, 0)},
    {"other text to bool", SRC(Text("yes")), LOCALE_INVARIANT, 0, VT_BOOL, Fail(DISP_E_TYPEMISMATCH)},
    {"true to text", SRC(Typed(VT_BOOL, -1)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("-1")},
    {"false to text", SRC(Typed(VT_BOOL, 0)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("0")},
    {"true to words", SRC(Typed(VT_BOOL, -1)), LOCALE_INVARIANT, VARIANT_ALPHABOOL, VT_BSTR, Txt("True")},
    {"false to words", SRC(Typed(VT_BOOL, 0)), LOCALE_INVARIANT, VARIANT_ALPHABOOL, VT_BSTR, Txt("False")},
    // empty, null, errors, bad types
    {"empty to I4", SRC(Typed(VT_EMPTY, 0)), LOCALE_INVARIANT, 0, VT_I4, Int(VT_I4, 0)},
    {"empty to text", SRC(Typed(VT_EMPTY, 0)), LOCALE_INVARIANT, 0, VT_BSTR, Txt("")},
    {"null to I4", SRC(Typed(VT_NULL, 0)), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_TYPEMISMATCH)},
    {"null to text", SRC(Typed(VT_NULL, 0)), LOCALE_INVARIANT, 0, VT_BSTR, Fail(DISP_E_TYPEMISMATCH)},
    {"error to I4", SRC(Typed(VT_ERROR, DISP_E_PARAMNOTFOUND)), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_TYPEMISMATCH)},
    {"to a reference type", SRC(I4(1)), LOCALE_INVARIANT, 0, VT_BYREF | VT_I4, Fail(DISP_E_BADVARTYPE)},
    {"to VT_VARIANT", SRC(I4(1)), LOCALE_INVARIANT, 0, VT_VARIANT, Fail(DISP_E_BADVARTYPE)},
    {"to an unknown type", SRC(I4(1)), LOCALE_INVARIANT, 0, 99, Fail(DISP_E_BADVARTYPE)},
    {"from an unknown type", SRC(Typed(99, 0)), LOCALE_INVARIANT, 0, VT_I4, Fail(DISP_E_BADVARTYPE)},
    {"large I8 to R8", SRC(Typed(VT_I8, 9007199254740993LL)), LOCALE_INVARIANT, 0, VT_R8, Real(9007199254740992.0)},
};

void CheckResult(const VARIANT& out, const Expect& e) {
  // A fatal check, because with another type the switch below would read a union member that was
  // not written.
  ASSERT_EQ(out.vt, e.vt);
  switch (e.vt) {
    case VT_BSTR: EXPECT_EQ(TextOf(out), e.text); break;
    case VT_R8: EXPECT_EQ(out.dblVal, e.real); break;
    case VT_R4: EXPECT_EQ(out.fltVal, static_cast<float>(e.real)); break;
    // The cast keeps -100 negative on platforms where plain char is unsigned.
    case VT_I1: EXPECT_EQ(static_cast<signed char>(out.cVal), e.integer); break;
    case VT_UI1: EXPECT_EQ(out.bVal, e.integer); break;
    case VT_I2: EXPECT_EQ(out.iVal, e.integer); break;
    case VT_BOOL: EXPECT_EQ(out.boolVal, e.integer); break;
    case VT_I4: EXPECT_EQ(out.lVal, e.integer); break;
    case VT_I8: EXPECT_EQ(out.llVal, e.integer); break;
    // The table writes the largest unsigned value as -1, so the expectation is cast back before
    // the comparison.
    case VT_UI8: EXPECT_EQ(out.ullVal, static_cast<uint64_t>(e.integer)); break;
    // A row with a new target type fails here until it gets its own case, so it cannot pass
    // unchecked.
    default: FAIL() << "unchecked type " << e.vt;
  }
}

TEST(VariantChangeType, ConvertsOrRefusesWithTheDocumentedCode) {
  for (const ChangeCase& c : kChangeCases) {
    SCOPED_TRACE(c.name);
    Var src;
    // Overwriting is fine here, because a fresh Var is empty and owns nothing that would be lost.
    src.v = c.source();
    Var out;
    out.v = I4(7);  // a failed conversion leaves the destination alone
    const HRESULT hr = VariantChangeTypeEx(&out.v, &src.v, c.lcid, c.flags, c.target);
    ASSERT_EQ(hr, c.expect.hr);
    // After a failure the destination must still hold the 7 from above, neither cleared nor half
    // written.
    if (FAILED(hr)) {
      EXPECT_EQ(out.v.vt, VT_I4);
      EXPECT_EQ(out.v.lVal, 7);
      continue;
    }
    CheckResult(out.v, c.expect);
  }
}

// Every double written as text reads back bit for bit, in either separator.
TEST(VariantChangeType, RealsSurviveTheTripThroughText) {
  // Awkward values first: repeating fractions, subnormals down to 5e-324, both ends of the range,
  // both zeros and an integer above 2^53.
  std::vector<double> values = {0.1,
                                1.0 / 3.0,
                                M_PI,
                                1e-310,
                                5e-324,
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                123456789.123,
                                9007199254740993.0,
                                0.0,
                                -0.0,
                                1e22,
                                59.94005994005994,
                                29.97002997002997};
  // The fixed seed makes the same 2000 bit patterns come up in each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaNs are left out, because the bit-for-bit promise holds for finite numbers
    // only.
    if (std::isfinite(d)) values.push_back(d);
  }
  // Both directions use the same locale, since text written with a comma is refused when read with
  // a point.
  for (LCID lcid : {LOCALE_INVARIANT, kGerman}) {
    for (double d : values) {
      Var src;
      src.v = R8(d);
      Var text;
      ASSERT_EQ(VariantChangeTypeEx(&text.v, &src.v, lcid, 0, VT_BSTR), S_OK);
      Var back;
      ASSERT_EQ(VariantChangeTypeEx(&back.v, &text.v, lcid, 0, VT_R8), S_OK) << TextOf(text.v);
      // Compares the bytes because == treats 0.0 and -0.0 as equal, and the sign of zero must
      // survive too. Seventeen significant digits are enough to restore a double exactly.
      EXPECT_EQ(std::memcmp(&back.v.dblVal, &d, sizeof d), 0) << TextOf(text.v);
    }
  }
}

TEST(VariantChangeType, ConvertsInPlaceAndThroughReferences) {
  Var v;
  v.v = Text("42");
  // Source and destination are the same variant, so the text has to be read before it is released.
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I4), S_OK);  // the text is released
  EXPECT_EQ(v.v.vt, VT_I4);
  EXPECT_EQ(v.v.lVal, 42);

  LONG target = 17;
  VARIANT ref;
  VariantInit(&ref);
  // The variant holds only the address of `target`; the conversion has to read the 17 through it.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  Var out;
  ASSERT_EQ(VariantChangeType(&out.v, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(out.v.dblVal, 17.0);

  VARIANT inner = I4(-3);
  VARIANT refToVariant;
  VariantInit(&refToVariant);
  // One more level: the reference leads to another variant, whose own type says how to read the
  // value.
  refToVariant.vt = VT_BYREF | VT_VARIANT;
  refToVariant.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&out.v, &refToVariant, 0, VT_I2), S_OK);
  EXPECT_EQ(out.v.iVal, -3);

  VARIANT nullRef;
  VariantInit(&nullRef);
  nullRef.vt = VT_BYREF | VT_I4;
  nullRef.plVal = nullptr;
  // A reference to nothing is reported as E_POINTER, like a missing source or destination, and not
  // as a type mismatch.
  EXPECT_EQ(VariantChangeType(&out.v, &nullRef, 0, VT_I4), E_POINTER);
  EXPECT_EQ(VariantChangeType(nullptr, &ref, 0, VT_I4), E_POINTER);
  EXPECT_EQ(VariantChangeType(&out.v, nullptr, 0, VT_I4), E_POINTER);
}

// ---- lifetime --------------------------------------------------------------------------

TEST(VariantLifetime, ClearReleasesWhatTheVariantOwns) {
  bool deleted = false;
  auto* object = new CPlatformTestObject(nullptr, 5, &deleted);
  // The test's own reference, which keeps the object alive after the variant lets go of its one.
  object->NonDelegatingAddRef();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // The pointer is stored without taking a reference, so the variant's share is added by hand on
  // the next line; clearing then brings the count from 2 back to 1.
  v.punkVal = object->GetInner();
  object->NonDelegatingAddRef();  // the variant's reference
  EXPECT_EQ(object->RefCount(), 2);
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object->RefCount(), 1);

  // A reference owns nothing.
  IUnknown* held = object->GetInner();
  // The variant is empty after the clear, so its fields may be set directly without losing
  // anything.
  v.vt = VT_BYREF | VT_UNKNOWN;
  v.ppunkVal = &held;
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(object->RefCount(), 1);
  object->NonDelegatingRelease();
  EXPECT_TRUE(deleted);

  v.vt = 99;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  // An unknown type is refused and left in place, since there is no telling what the value would
  // own.
  EXPECT_EQ(v.vt, 99);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8("freed by clear");  // the leak checker sees it otherwise
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(VariantClear(nullptr), E_POINTER);
}

TEST(VariantLifetime, CopyIsDeepAndCopyIndFollowsReferences) {
  Var src;
  // The zero in the middle shows whether the copy goes by the stored length; a copy that stopped
  // at the first zero would have one character instead of three.
  const OLECHAR chars[] = {u'a', 0, u'b'};
  src.v.vt = VT_BSTR;
  src.v.bstrVal = SysAllocStringLen(chars, 3);
  Var dst;
  dst.v = Text("old");  // released by the copy
  ASSERT_EQ(VariantCopy(&dst.v, &src.v), S_OK);
  ASSERT_EQ(dst.v.vt, VT_BSTR);
  // Two separate strings, so that clearing one variant does not take the text away from the other.
  EXPECT_NE(dst.v.bstrVal, src.v.bstrVal);
  ASSERT_EQ(SysStringLen(dst.v.bstrVal), 3u);
  EXPECT_EQ(std::memcmp(dst.v.bstrVal, chars, sizeof chars), 0);
  // Copying a variant onto itself must not release the string before it has been copied.
  EXPECT_EQ(VariantCopy(&src.v, &src.v), S_OK);
  EXPECT_EQ(SysStringLen(src.v.bstrVal), 3u);

  bool deleted = false;
  auto* object = new CPlatformTestObject(nullptr, 5, &deleted);
  object->NonDelegatingAddRef();
  {
    Var a;
    a.v.vt = VT_UNKNOWN;
    a.v.punkVal = object->GetInner();
    object->NonDelegatingAddRef();
    Var b;
    ASSERT_EQ(VariantCopy(&b.v, &a.v), S_OK);
    // One reference held by the test, one by `a` and one added by the copy for `b`.
    EXPECT_EQ(object->RefCount(), 3);
  }
  // Both variants were cleared at the end of the block, so the test's reference is the last one.
  EXPECT_EQ(object->RefCount(), 1);
  object->NonDelegatingRelease();
  EXPECT_TRUE(deleted);

  BSTR text = BstrFromUtf8("by reference");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &text;
  Var shallow;
  // A plain copy of a reference copies the address, so `shallow` still points at the local `text`.
  ASSERT_EQ(VariantCopy(&shallow.v, &ref), S_OK);
  EXPECT_EQ(shallow.v.vt, VT_BYREF | VT_BSTR);
  EXPECT_EQ(shallow.v.pbstrVal, &text);
  Var deep;
  // VariantCopyInd follows the reference and makes its own string, which `deep` then has to free.
  ASSERT_EQ(VariantCopyInd(&deep.v, &ref), S_OK);
  ASSERT_EQ(deep.v.vt, VT_BSTR);
  EXPECT_NE(deep.v.bstrVal, text);
  EXPECT_EQ(TextOf(deep.v), "by reference");
  // The test owns this string. `shallow` is destroyed later, but clearing a reference does not
  // touch what it points to.
  SysFreeString(text);
}

TEST(VariantLifetime, InterfaceConversionsCountReferences) {
  bool deleted = false;
  auto* object = new CPlatformTestObject(nullptr, 5, &deleted);
  object->NonDelegatingAddRef();
  Var unk;
  unk.v.vt = VT_UNKNOWN;
  unk.v.punkVal = object->GetInner();
  object->NonDelegatingAddRef();
  Var out;
  // The test object has no IDispatch.
  EXPECT_EQ(VariantChangeType(&out.v, &unk.v, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(out.v.vt, VT_EMPTY);
  // The refused conversion must not leave a reference behind: one is the test's and one belongs to
  // `unk`.
  EXPECT_EQ(object->RefCount(), 2);
  // An interface without IDispatch offers no value to turn into a number, so this is a mismatch.
  EXPECT_EQ(VariantChangeType(&out.v, &unk.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // Cleared by hand so that the release below is the last one and `deleted` can be checked; the
  // destructor then finds an empty variant.
  VariantClear(&unk.v);
  object->NonDelegatingRelease();
  EXPECT_TRUE(deleted);

  Var nothing;
  nothing.v.vt = VT_UNKNOWN;
  nothing.v.punkVal = nullptr;
  // A null interface pointer has nothing to query, so it converts to a null IDispatch pointer
  // instead of failing.
  ASSERT_EQ(VariantChangeType(&out.v, &nothing.v, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.v.vt, VT_DISPATCH);
  EXPECT_EQ(out.v.pdispVal, nullptr);
}

}  // namespace
