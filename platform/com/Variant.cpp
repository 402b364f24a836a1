/*
 * Initialises, clears, copies and converts VARIANT values, and finds the decimal separator of a
 * locale. A by-reference source is first read into a borrowed value view where the value is
 * needed; the result is then built in a local variant that owns its resources, and only after that
 * is the destination cleared and overwritten. A failed copy or conversion therefore leaves the
 * destination's content alone. Conversions to or from numbers pass through one intermediate that
 * keeps integers exact and reals as doubles. Separators are cached per locale name, under a mutex,
 * for the life of the process.
 */
#include "platform/com/Variant.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TextConversion.h"

namespace {

using Int128 = __int128;

// The types that conversion and VariantCopyInd work on. The byte array is left out, so both refuse
// it, while IsKnownType admits it for VariantCopy and VariantClear.
bool IsValueType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
  }
}

// A reference may point at any value type that has storage, or at a VARIANT.
bool IsReferenceTarget(VARTYPE base) {
  return base == VT_VARIANT || (IsValueType(base) && base != VT_EMPTY && base != VT_NULL);
}

// The gate before a variant's payload is touched: with an unlisted type nobody could tell which
// union member is valid or who owns it.
bool IsKnownType(VARTYPE vt) {
  if (vt == (VT_ARRAY | VT_UI1)) {
    return true;
  }
  if ((vt & VT_BYREF) != 0) {
    // A reference to a byte array fails here, because VT_ARRAY | VT_UI1 lies above VT_TYPEMASK.
    return (vt & ~VT_BYREF) <= VT_TYPEMASK && IsReferenceTarget(static_cast<VARTYPE>(vt & ~VT_BYREF));
  }
  return IsValueType(vt);
}

// A non-owning value view of a by-reference variant (one level; a reference to a
// VARIANT is followed once more).
HRESULT Dereference(const VARIANT& src, VARIANT* view) {
  // A plain value is passed on without a check of its type, so callers test the view's type
  // themselves.
  if ((src.vt & VT_BYREF) == 0) {
    *view = src;
    return S_OK;
  }
  if (!IsKnownType(src.vt)) {
    return DISP_E_BADVARTYPE;
  }
  if (src.byref == nullptr) {
    return E_POINTER;
  }
  const VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
  VARIANT v{};
  v.vt = base;
  switch (base) {
    case VT_VARIANT: {
      const VARIANT& inner = *src.pvarVal;
      // With this case refused, the recursion below goes one level at most: a reference to a
      // VARIANT that holds a reference to a VT_I4 still resolves to the number.
      if (inner.vt == (VT_BYREF | VT_VARIANT)) {
        return DISP_E_BADVARTYPE;  // no chains of references
      }
      return Dereference(inner, view);
    }
    case VT_I2: v.iVal = *src.piVal; break;
    case VT_I4: v.lVal = *src.plVal; break;
    case VT_R4: v.fltVal = *src.pfltVal; break;
    case VT_R8: v.dblVal = *src.pdblVal; break;
    // Strings and interface pointers are borrowed, without a copy or AddRef. The view must not be
    // cleared, and it is valid only while the source is.
    case VT_BSTR: v.bstrVal = *src.pbstrVal; break;
    case VT_DISPATCH: v.pdispVal = *src.ppdispVal; break;
    case VT_ERROR: v.scode = *src.pscode; break;
    case VT_BOOL: v.boolVal = *src.pboolVal; break;
    case VT_UNKNOWN: v.punkVal = *src.ppunkVal; break;
    case VT_I1: v.cVal = *src.pcVal; break;
    case VT_UI1: v.bVal = *src.pbVal; break;
    case VT_UI2: v.uiVal = *src.puiVal; break;
    case VT_UI4: v.ulVal = *src.pulVal; break;
    case VT_I8: v.llVal = *src.pllVal; break;
    case VT_UI8: v.ullVal = *src.pullVal; break;
    case VT_INT: v.intVal = *src.pintVal; break;
    case VT_UINT: v.uintVal = *src.puintVal; break;
    default: return DISP_E_BADVARTYPE;
  }
  *view = v;
  return S_OK;
}

// Deep copy of a value (non-reference) variant into uninitialised storage.
HRESULT CopyValue(const VARIANT& src, VARIANT* dest) {
  // Starts from a bitwise copy and then gives the copy its own string, reference or array. A
  // by-reference type matches none of the branches, so just its pointer is copied. dest is written
  // only on success.
  VARIANT v = src;
  if (src.vt == VT_BSTR && src.bstrVal != nullptr) {
    // Copying by stored length keeps embedded zeros. A null BSTR skips this branch and stays null.
    v.bstrVal = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
    if (v.bstrVal == nullptr) {
      return E_OUTOFMEMORY;
    }
  } else if (src.vt == VT_UNKNOWN && src.punkVal != nullptr) {
    src.punkVal->AddRef();
  } else if (src.vt == VT_DISPATCH && src.pdispVal != nullptr) {
    src.pdispVal->AddRef();
  } else if (src.vt == (VT_ARRAY | VT_UI1)) {
    const HRESULT hr = SafeArrayCopy(src.parray, &v.parray);
    if (FAILED(hr)) {
      return hr;
    }
  }
  *dest = v;
  return S_OK;
}

// ---- decimal separator of a locale --------------------------------------------------

std::string EnvironmentNumericLocale() {
  // LC_ALL overrides LC_NUMERIC, which overrides LANG, and an empty variable counts as unset, as
  // in POSIX.
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return value;
    }
  }
  return "C";
}

// Languages whose numbers use a decimal comma, for locales the C library has no data for.
constexpr std::array<std::string_view, 48> kCommaLanguages = {
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fo", "fr",
    "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lt", "lv", "mk", "mn", "nb", "nl",
    "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi", "lb"};
// Countries where such a language still writes a decimal point.
constexpr std::array<std::string_view, 5> kPointExceptions = {"de_CH", "de_LI", "it_CH", "es_MX", "es_US"};

// The exceptions are tested on the whole name before the language alone: "de_CH" gives a point,
// though "de" is in the comma list and "de_DE" gives a comma. A name without an underscore is
// taken as the language.
std::u16string FallbackSeparator(std::string_view base) {
  for (std::string_view exception : kPointExceptions) {
    if (base == exception) {
      return u".";
    }
  }
  const std::string_view language = base.substr(0, base.find('_'));
  for (std::string_view comma : kCommaLanguages) {
    if (language == comma) {
      return u",";
    }
  }
  return u".";
}

// The C library returns the radix in the locale's own character set. Bytes that are not UTF-8 turn
// into U+FFFD in the conversion, which is how they are detected.
bool IsValidUtf8Radix(const char* text) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  const std::string_view view(text);
  const std::u16string wide = Utf8ToUtf16(view);
  return wide.find(u'\uFFFD') == std::u16string::npos;
}

// Tries the locale as named, then its UTF-8 variant, then the built-in lists.
// "de_DE.ISO-8859-1@euro" has the base "de_DE", so the second candidate is "de_DE.UTF-8".
std::u16string ResolveSeparator(const std::string& name) {
  const std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") {
    return u".";
  }
  for (const std::string& candidate : {name, base + ".UTF-8"}) {
    // A separate locale object is queried, so the locale of the process and its threads is not
    // changed.
    locale_t loc = newlocale(LC_NUMERIC_MASK, candidate.c_str(), static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) {
      continue;
    }
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    std::u16string result;
    if (IsValidUtf8Radix(radix)) {
      result = Utf8ToUtf16(radix);
    }
    // The radix text belongs to the locale object, so it has to be copied into result before this
    // call.
    freelocale(loc);
    if (!result.empty()) {
      return result;
    }
  }
  return FallbackSeparator(base);
}

// The lock is not held while a name is resolved, which may load locale data. Two threads may then
// resolve the same name at once; emplace keeps the first entry. A cached name is not resolved
// again.
std::u16string SeparatorForLocaleName(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::u16string> cache;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(name);
    if (it != cache.end()) {
      return it->second;
    }
  }
  std::u16string separator = ResolveSeparator(name);
  std::lock_guard<std::mutex> lock(mutex);
  cache.emplace(name, separator);
  return separator;
}

struct LanguageName {
  uint16_t langId;
  const char* name;
};
// Language ids of specific locales; a primary language alone (low 10 bits) picks the
// first entry of that language.
constexpr LanguageName kLanguageNames[] = {
    {0x0409, "en_US"}, {0x0809, "en_GB"}, {0x0C09, "en_AU"}, {0x1009, "en_CA"}, {0x0407, "de_DE"}, {0x0807, "de_CH"},
    {0x0C07, "de_AT"}, {0x040C, "fr_FR"}, {0x080C, "fr_BE"}, {0x0C0C, "fr_CA"}, {0x100C, "fr_CH"}, {0x0410, "it_IT"},
    {0x0810, "it_CH"}, {0x0C0A, "es_ES"}, {0x080A, "es_MX"}, {0x0413, "nl_NL"}, {0x0813, "nl_BE"}, {0x0416, "pt_BR"},
    {0x0816, "pt_PT"}, {0x0419, "ru_RU"}, {0x0415, "pl_PL"}, {0x041D, "sv_SE"}, {0x0406, "da_DK"}, {0x0414, "nb_NO"},
    {0x040B, "fi_FI"}, {0x0405, "cs_CZ"}, {0x041B, "sk_SK"}, {0x040E, "hu_HU"}, {0x041F, "tr_TR"}, {0x0408, "el_GR"},
    {0x0422, "uk_UA"}, {0x0418, "ro_RO"}, {0x0402, "bg_BG"}, {0x041A, "hr_HR"}, {0x0424, "sl_SI"}, {0x0411, "ja_JP"},
    {0x0804, "zh_CN"}, {0x0404, "zh_TW"}, {0x0412, "ko_KR"}, {0x040D, "he_IL"}, {0x0401, "ar_SA"}, {0x041E, "th_TH"},
    {0x0439, "hi_IN"},
};

std::u16string SeparatorForLcid(LCID lcid) {
  // The low 16 bits are the language id; sort information above them does not affect the
  // separator.
  const uint16_t langId = static_cast<uint16_t>(lcid & 0xFFFFu);
  if (langId == LOCALE_INVARIANT) {
    return u".";
  }
  // The environment is read on each such call and its locale name is the cache key, so a changed
  // variable takes effect at the next conversion.
  if (langId == LOCALE_NEUTRAL || langId == LOCALE_USER_DEFAULT || langId == LOCALE_SYSTEM_DEFAULT) {
    return SeparatorForLocaleName(EnvironmentNumericLocale());
  }
  for (const LanguageName& entry : kLanguageNames) {
    if (entry.langId == langId) {
      return SeparatorForLocaleName(entry.name);
    }
  }
  // Without an exact match the primary language decides, so the table order matters: 0x0007 finds
  // 0x0407 first and is treated as "de_DE". A new entry placed before that one with the same low
  // 10 bits would change this result.
  for (const LanguageName& entry : kLanguageNames) {
    if ((entry.langId & 0x3FFu) == (langId & 0x3FFu)) {
      return SeparatorForLocaleName(entry.name);
    }
  }
  return u".";
}

// ---- numbers ----------------------------------------------------------------------

// A numeric value on its way between two types: integers exactly, reals as doubles.
struct Number {
  // Tells which field counts: value when true, integer when false.
  bool real = false;
  bool single = false;  // the real came from a 32-bit float
  Int128 integer = 0;
  double value = 0.0;
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00A0'; }

// Returns a part of the given view, so the underlying text must outlive the result.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Folds only A to Z and compares other characters exactly, so the result does not depend on a
// locale.
bool EqualsIgnoringCase(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t a = text[i];
    char b = word[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<char16_t>(b)) {
      return false;
    }
  }
  return true;
}

// Text -> number: optional sign, digits, optional decimal separator of the locale with
// digits, optional exponent. Nothing else is accepted (no grouping, no other separator).
HRESULT ParseNumber(std::u16string_view raw, const std::u16string& separator, Number* out) {
  std::u16string_view text = Trim(raw);
  bool negative = false;
  std::u16string_view body = text;
  if (!body.empty() && (body.front() == u'+' || body.front() == u'-')) {
    negative = body.front() == u'-';
    body.remove_prefix(1);
  }
  // The size comparison holds only when no sign was removed, so "+nan" and "-nan" are not taken as
  // NaN and fail later for want of digits.
  if (EqualsIgnoringCase(body, "nan") && text.size() == body.size()) {
    out->real = true;
    out->value = std::numeric_limits<double>::quiet_NaN();
    return S_OK;
  }
  if (EqualsIgnoringCase(body, "infinity") || EqualsIgnoringCase(body, "inf")) {
    out->real = true;
    out->value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return S_OK;
  }

  // The number is rewritten into the form std::from_chars reads: no leading plus, and a point as
  // separator. With a comma locale "+1,5" becomes "1.5" and ",5" becomes "0.5".
  std::string ascii;
  ascii.reserve(body.size() + 1);
  if (negative) {
    ascii.push_back('-');
  }
  size_t i = 0;
  size_t mantissaDigits = 0;
  bool integral = true;
  auto digitAt = [&](size_t k) { return k < body.size() && body[k] >= u'0' && body[k] <= u'9'; };
  while (digitAt(i)) {
    ascii.push_back(static_cast<char>(body[i]));
    ++i;
    ++mantissaDigits;
  }
  if (!separator.empty() && body.substr(i, separator.size()) == separator) {
    integral = false;
    i += separator.size();
    if (mantissaDigits == 0) {
      ascii.push_back('0');
    }
    // The point is written only when a digit follows, so "5," is passed on as "5". It still counts
    // as a real, because integral is already false.
    if (digitAt(i)) {
      ascii.push_back('.');
    }
    while (digitAt(i)) {
      ascii.push_back(static_cast<char>(body[i]));
      ++i;
      ++mantissaDigits;
    }
  }
  // Catches empty text, a lone sign and a lone separator, as digits on either side of the
  // separator count.
  if (mantissaDigits == 0) {
    return DISP_E_TYPEMISMATCH;
  }
  if (i < body.size() && (body[i] == u'e' || body[i] == u'E')) {
    // An exponent makes the number a real, even where its value is whole, as in "1e2".
    integral = false;
    ascii.push_back('e');
    ++i;
    if (i < body.size() && (body[i] == u'+' || body[i] == u'-')) {
      ascii.push_back(static_cast<char>(body[i]));
      ++i;
    }
    if (!digitAt(i)) {
      return DISP_E_TYPEMISMATCH;
    }
    while (digitAt(i)) {
      ascii.push_back(static_cast<char>(body[i]));
      ++i;
    }
  }
  // Whatever the scan did not consume makes the text invalid: with a comma locale "1.234,5" stops
  // at the point and is refused.
  if (i != body.size()) {
    return DISP_E_TYPEMISMATCH;
  }

  // Integers of up to 38 digits are kept exact; anything longer goes through a double.
  if (integral && mantissaDigits <= 38) {
    // The largest value with 38 digits, 10^38 - 1, is below 2^127 (about 1.7 * 10^38), so the
    // accumulation cannot overflow.
    Int128 value = 0;
    for (char c : ascii) {
      if (c != '-') {
        value = value * 10 + (c - '0');
      }
    }
    if (negative && value == 0) {
      out->real = true;  // "-0" keeps its sign as a real
      out->value = -0.0;
      return S_OK;
    }
    out->real = false;
    out->integer = negative ? -value : value;
    return S_OK;
  }
  double value = 0.0;
  const char* first = ascii.data();
  const char* last = ascii.data() + ascii.size();
  // std::from_chars ignores the C locale, so the point written above is right whatever locale the
  // process has set.
  const std::from_chars_result parsed = std::from_chars(first, last, value, std::chars_format::general);
  if (parsed.ptr != last) {
    return DISP_E_TYPEMISMATCH;
  }
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too small to represent becomes zero; too large does not fit.
    const size_t e = ascii.find('e');
    const bool tiny = e != std::string::npos && e + 1 < ascii.size() && ascii[e + 1] == '-';
    if (!tiny) {
      return DISP_E_OVERFLOW;
    }
    value = negative ? -0.0 : 0.0;
  } else if (parsed.ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  out->real = true;
  out->value = value;
  return S_OK;
}

std::u16string AsciiToWide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Values here come from integer variants and so fit 64 bits, signed or unsigned; text to text is
// copied by ConvertValue and not parsed. 18446744073709551615 takes the second branch.
std::u16string FormatInteger(Int128 value) {
  char buffer[48];
  std::to_chars_result r;
  if (value >= std::numeric_limits<int64_t>::min() && value <= std::numeric_limits<int64_t>::max()) {
    r = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<int64_t>(value));
  } else {
    r = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<uint64_t>(value));
  }
  return AsciiToWide(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
}

// 17 significant digits (9 for a float) without trailing zeros: enough for the text to
// read back to the same value.
std::u16string FormatReal(double value, bool single, const std::u16string& separator) {
  // These words are also ones ParseNumber accepts, in any case, so they convert back from text.
  if (std::isnan(value)) {
    return u"NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? u"-Infinity" : u"Infinity";
  }
  char buffer[64];
  // A float is formatted as a float, with 9 digits. Formatted as a double with 17, the float
  // nearest 0.1 would show the digits added by widening, 0.10000000149011612, instead of
  // 0.100000001.
  const std::to_chars_result r =
      single ? std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(value), std::chars_format::general, 9)
             : std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
  std::u16string out;
  for (const char* p = buffer; p != r.ptr; ++p) {
    // std::to_chars writes a point in any locale, so it is replaced here. An exponent such as in
    // "1e+20" passes unchanged, and ParseNumber reads it.
    if (*p == '.') {
      out += separator;
    } else {
      out.push_back(static_cast<char16_t>(*p));
    }
  }
  return out;
}

// Half to even, as automation rounds reals to integers. False when the value has no
// integer (NaN, infinite or beyond 128 bits).
bool RoundToInteger(double value, Int128* out) {
  // The limit of 1.0e38 lies below 2^127, so the cast at the end is defined for every value that
  // passes.
  if (!std::isfinite(value) || std::fabs(value) >= 1.0e38) {
    return false;
  }
  double whole = std::floor(value);
  const double fraction = value - whole;
  // After floor the fraction is not negative, so one test serves both signs: 2.5 stays at 2, 3.5
  // goes to 4, and -2.5 has the floor -3, which is odd, and goes to -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
    whole += 1.0;
  }
  *out = static_cast<Int128>(whole);
  return true;
}

// Reads a dereferenced value. separator is used only for VT_BSTR and must not be null then. out is
// written only on success, and types without a numeric meaning give DISP_E_TYPEMISMATCH.
HRESULT NumberFrom(const VARIANT& v, const std::u16string* separator, Number* out) {
  Number n;
  switch (v.vt) {
    case VT_EMPTY: n.integer = 0; break;
    // Whether plain char is signed depends on the platform; the cast makes the byte 0xFF read as
    // -1 everywhere.
    case VT_I1: n.integer = static_cast<signed char>(v.cVal); break;
    case VT_UI1: n.integer = v.bVal; break;
    case VT_I2: n.integer = v.iVal; break;
    case VT_UI2: n.integer = v.uiVal; break;
    case VT_I4: n.integer = v.lVal; break;
    case VT_UI4: n.integer = v.ulVal; break;
    case VT_INT: n.integer = v.intVal; break;
    case VT_UINT: n.integer = v.uintVal; break;
    case VT_I8: n.integer = v.llVal; break;
    case VT_UI8: n.integer = v.ullVal; break;
    // True counts as -1, the numeric value of VARIANT_TRUE, and any other non-zero content is
    // treated as true as well.
    case VT_BOOL: n.integer = v.boolVal != 0 ? -1 : 0; break;
    case VT_R4:
      n.real = true;
      n.single = true;
      n.value = v.fltVal;
      break;
    case VT_R8:
      n.real = true;
      n.value = v.dblVal;
      break;
    case VT_BSTR: {
      HRESULT hr = ParseNumber(BstrView(v.bstrVal), *separator, &n);
      if (FAILED(hr)) {
        return hr;
      }
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  *out = n;
  return S_OK;
}

double ToDouble(const Number& n) {
  if (n.real) {
    return n.value;
  }
  if (n.integer >= 0) {
    return static_cast<double>(static_cast<unsigned __int128>(n.integer));
  }
  return static_cast<double>(n.integer);
}

// Compares in 128 bits, where the limits of all the 64-bit and smaller types fit, so no signed or
// unsigned conversion can distort the test.
template <class T>
bool InRange(Int128 v) {
  return v >= static_cast<Int128>(std::numeric_limits<T>::min()) &&
         v <= static_cast<Int128>(std::numeric_limits<T>::max());
}

HRESULT StoreInteger(const Number& n, VARTYPE vt, VARIANT* out) {
  Int128 v = n.integer;
  if (n.real && !RoundToInteger(n.value, &v)) {
    return DISP_E_OVERFLOW;
  }
  VARIANT r{};
  r.vt = vt;
  switch (vt) {
    case VT_I1:
      if (!InRange<signed char>(v)) return DISP_E_OVERFLOW;
      r.cVal = static_cast<CHAR>(static_cast<signed char>(v));
      break;
    case VT_UI1:
      if (!InRange<uint8_t>(v)) return DISP_E_OVERFLOW;
      r.bVal = static_cast<BYTE>(v);
      break;
    case VT_I2:
      if (!InRange<int16_t>(v)) return DISP_E_OVERFLOW;
      r.iVal = static_cast<SHORT>(v);
      break;
    case VT_UI2:
      if (!InRange<uint16_t>(v)) return DISP_E_OVERFLOW;
      r.uiVal = static_cast<USHORT>(v);
      break;
    case VT_I4:
    // VT_INT is stored through lVal as well, which relies on lVal and intVal sharing their
    // storage; the same goes for ulVal and uintVal below.
    case VT_INT:
      if (!InRange<int32_t>(v)) return DISP_E_OVERFLOW;
      r.lVal = static_cast<LONG>(v);
      break;
    case VT_UI4:
    case VT_UINT:
      if (!InRange<uint32_t>(v)) return DISP_E_OVERFLOW;
      r.ulVal = static_cast<ULONG>(v);
      break;
    case VT_I8:
      if (!InRange<int64_t>(v)) return DISP_E_OVERFLOW;
      r.llVal = static_cast<LONGLONG>(v);
      break;
    case VT_UI8:
      if (!InRange<uint64_t>(v)) return DISP_E_OVERFLOW;
      r.ullVal = static_cast<ULONGLONG>(v);
      break;
    default: return DISP_E_BADVARTYPE;
  }
  *out = r;
  return S_OK;
}

// Allocates before it touches out, so a failure leaves out unwritten. On success the new string
// belongs to out.
HRESULT StoreText(std::u16string_view text, VARIANT* out) {
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (b == nullptr) {
    return E_OUTOFMEMORY;
  }
  VariantInit(out);
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// Expects a source already dereferenced and treats out as raw storage: nothing old is released,
// and it holds a valid variant only on success. The order of the steps matters: equal types,
// targets without a numeric path, refused sources, text, and last the numbers.
HRESULT ConvertValue(const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out) {
  // Equal types are copied as they are, so text converted to text is neither parsed nor
  // reformatted.
  if (src.vt == vt) {
    return CopyValue(src, out);
  }
  switch (vt) {
    case VT_EMPTY: VariantInit(out); return S_OK;
    case VT_NULL:
      if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      VariantInit(out);
      out->vt = VT_NULL;
      return S_OK;
    case VT_ERROR: return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
      if (src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      VariantInit(out);
      out->vt = VT_UNKNOWN;
      out->punkVal = src.pdispVal;
      // The source view only borrows its pointer, so the result needs a reference of its own.
      if (out->punkVal != nullptr) out->punkVal->AddRef();
      return S_OK;
    case VT_DISPATCH: {
      if (src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      IDispatch* dispatch = nullptr;
      if (src.punkVal != nullptr) {
        // QueryInterface returns a pointer that is already counted, so no AddRef follows. A null
        // object skips the call and becomes a null VT_DISPATCH.
        HRESULT hr = src.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        if (FAILED(hr)) return hr;
      }
      VariantInit(out);
      out->vt = VT_DISPATCH;
      out->pdispVal = dispatch;
      return S_OK;
    }
    default: break;
  }
  // Past this test the source is empty, a boolean, a number or text, which are the types
  // NumberFrom accepts.
  if (src.vt == VT_NULL || src.vt == VT_ERROR || src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
    return DISP_E_TYPEMISMATCH;
  }

  // The separator is looked up only when text is involved; conversions between numbers avoid the
  // locale work and the lock.
  const std::u16string separator = (vt == VT_BSTR || src.vt == VT_BSTR) ? SeparatorForLcid(lcid) : std::u16string();

  if (vt == VT_BSTR) {
    if (src.vt == VT_EMPTY) return StoreText(u"", out);
    if (src.vt == VT_BOOL) {
      // Either flag selects the same English words; without them the text is the number NumberFrom
      // gives for a boolean, "-1" or "0".
      const bool alpha = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0;
      if (alpha) return StoreText(src.boolVal != 0 ? u"True" : u"False", out);
      return StoreText(src.boolVal != 0 ? u"-1" : u"0", out);
    }
    Number n;
    HRESULT hr = NumberFrom(src, &separator, &n);
    if (FAILED(hr)) return hr;
    return StoreText(n.real ? FormatReal(n.value, n.single, separator) : FormatInteger(n.integer), out);
  }

  // The words are tried before the numeric path. Other text goes on as a number, so "2" becomes
  // true and "yes" fails with DISP_E_TYPEMISMATCH.
  if (vt == VT_BOOL && src.vt == VT_BSTR) {
    const std::u16string_view text = Trim(BstrView(src.bstrVal));
    if (EqualsIgnoringCase(text, "true")) {
      VariantInit(out);
      out->vt = VT_BOOL;
      out->boolVal = VARIANT_TRUE;
      return S_OK;
    }
    if (EqualsIgnoringCase(text, "false")) {
      VariantInit(out);
      out->vt = VT_BOOL;
      out->boolVal = VARIANT_FALSE;
      return S_OK;
    }
  }

  Number n;
  HRESULT hr = NumberFrom(src, &separator, &n);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_BOOL:
      VariantInit(out);
      out->vt = VT_BOOL;
      // The real is tested before any rounding, so 0.4 is true, although it would round to the
      // integer 0.
      out->boolVal = (n.real ? n.value != 0.0 : n.integer != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_R8:
      VariantInit(out);
      out->vt = VT_R8;
      out->dblVal = ToDouble(n);
      return S_OK;
    case VT_R4: {
      const double d = ToDouble(n);
      // Only finite values can overflow a float; infinities and NaN are carried over as they are.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
        return DISP_E_OVERFLOW;
      }
      VariantInit(out);
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    }
    default: return StoreInteger(n, vt, out);
  }
}

}  // namespace

// Releases nothing, so it is meant for storage that owns no content; VariantClear is the call for
// a variant in use.
void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) {
    return;
  }
  std::memset(pvarg, 0, sizeof(VARIANT));
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) {
    return E_POINTER;
  }
  // A variant of an unlisted type is left untouched, since its payload cannot be interpreted.
  if (!IsKnownType(pvarg->vt)) {
    return DISP_E_BADVARTYPE;
  }
  // By-reference types reach the default branch: a reference does not own its target, so the
  // target is not released and only the variant itself is reset.
  switch (pvarg->vt) {
    case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
    case VT_UNKNOWN:
      if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
      break;
    case VT_DISPATCH:
      if (pvarg->pdispVal != nullptr) pvarg->pdispVal->Release();
      break;
    case VT_ARRAY | VT_UI1: {
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      // When the array cannot be destroyed the variant is not reset and still refers to it, so the
      // caller does not lose the array.
      if (FAILED(hr)) {
        return hr;
      }
      break;
    }
    default: break;
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) {
    return E_POINTER;
  }
  // Copying a variant onto itself is a successful no-op, decided before its type is looked at.
  if (pvargDest == pvargSrc) {
    return S_OK;
  }
  if (!IsKnownType(pvargSrc->vt)) {
    return DISP_E_BADVARTYPE;
  }
  VARIANT copy;
  HRESULT hr = CopyValue(*pvargSrc, &copy);  // a reference is copied as a pointer
  if (FAILED(hr)) {
    return hr;
  }
  // The copy is complete before this release, because clearing the destination may free something
  // the source is reached through.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    // The destination was not replaced, so the finished copy has no owner and must be released
    // here.
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

// Unlike VariantCopy it follows references, so the result owns its value. Source and destination
// may be the same variant, which replaces a reference by a copy of what it points at.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (pvarDest == nullptr || pvargSrc == nullptr) {
    return E_POINTER;
  }
  VARIANT view;
  HRESULT hr = Dereference(*pvargSrc, &view);
  if (FAILED(hr)) {
    return hr;
  }
  // Dereference checks only by-reference types, so an unlisted plain type, or a byte array, is
  // caught here.
  if (!IsValueType(view.vt)) {
    return DISP_E_BADVARTYPE;
  }
  VARIANT copy;
  hr = CopyValue(view, &copy);
  if (FAILED(hr)) {
    return hr;
  }
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvarDest = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) {
    return E_POINTER;
  }
  // The target has to be a plain value type: a conversion has no storage that a reference could
  // point at.
  if ((vt & VT_BYREF) != 0 || !IsValueType(vt)) {
    return DISP_E_BADVARTYPE;
  }
  // The view borrows from the source, so no path below clears it.
  VARIANT view;
  HRESULT hr = Dereference(*pvarSrc, &view);
  if (FAILED(hr)) {
    return hr;
  }
  if (!IsValueType(view.vt)) {
    return DISP_E_BADVARTYPE;
  }
  VARIANT result;
  // Building separators and text can throw std::bad_alloc, which must not leave a function that
  // reports by HRESULT.
  try {
    hr = ConvertValue(view, lcid, wFlags, vt, &result);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    return hr;
  }
  // The source may be the destination: it is released only now that the result exists.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

// With the user default locale the separator comes from the environment variables, so the same
// text may parse differently from one environment to another.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

// Uses the lookup the conversions use, so callers get the separator that VariantChangeTypeEx
// writes and expects for this locale.
std::u16string DecimalSeparatorForLocale(LCID lcid) { return SeparatorForLcid(lcid); }
