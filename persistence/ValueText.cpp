/*
 * Converts 1, 2 and 4 byte integers, doubles and strings between their bytes in memory and text.
 * ValueToText and TextToValue pick by kind and pass typed values on to FormatValueText and
 * ParseValueText, which check the size against ValueTextSize and then switch on the VARTYPE. That
 * check also refuses unsupported types, so the default branch of both switches deals with VT_R8
 * alone. Nothing is kept from one call to the next.
 */
#include "persistence/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "persistence/Persistence.h"
#include "platform/com/TextConversion.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sign and digits only; from_chars alone would also take what follows a number.
template <class T>
bool ParseInteger(std::string_view text, T& value) {
  // digits is only for checking; text keeps its sign for from_chars. A lone "-" leaves digits
  // empty and is refused, which also guarantees that text.front() below has a character to look
  // at.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
  }
  // from_chars takes "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  // Parsing into 64 bits lets the range check see the real number: "300" for a uint8_t arrives as
  // 300 and is refused, where a bare cast would store 44.
  int64_t wide = 0;
  const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) return false;
  value = static_cast<T>(wide);
  return true;
}

// The mantissa's decimal part may follow "." or the locale's separator; the rest is plain
// ASCII. The text is rewritten with "." and read by from_chars.
bool ParseReal(std::string_view text, double& value) {
  std::string localSeparator;
  try {
    localSeparator = Utf16ToUtf8(DecimalSeparatorForLocale(LOCALE_USER_DEFAULT));
  } catch (...) {
    localSeparator.clear();
  }
  std::string ascii;
  ascii.reserve(text.size());
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // A leading "+" is dropped because from_chars refuses it there; in the exponent it is allowed,
    // so that sign is copied as it is.
    if (text[i] == '-') ascii.push_back('-');
    ++i;
  }
  // Counted on both sides of the separator, so ".5" and "5." pass while "." and "e5" do not.
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    ascii.push_back(text[i++]);
    ++digits;
  }
  // In bytes, since a locale's separator may take several in UTF-8. With a comma locale "1,5"
  // becomes "1.5", while "1,234.5" takes the comma as its separator, stops at the "." and is
  // refused by the end check.
  size_t separatorLength = 0;
  if (i < text.size() && text[i] == '.') {
    separatorLength = 1;
  } else if (!localSeparator.empty() && text.substr(i, localSeparator.size()) == localSeparator) {
    separatorLength = localSeparator.size();
  }
  if (separatorLength != 0) {
    i += separatorLength;
    ascii.push_back('.');
    while (i < text.size() && IsDigit(text[i])) {
      ascii.push_back(text[i++]);
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ascii.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ascii.push_back(text[i++]);
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      ascii.push_back(text[i++]);
      ++exponentDigits;
    }
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  double parsed = 0.0;
  const std::from_chars_result r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed);
  // Catches "1e999", which is well formed but too large for a double.
  if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

template <class T>
void AppendInteger(const void* data, std::string& text) {
  T value;
  std::memcpy(&value, data, sizeof value);
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.assign(buffer, r.ptr);
}

}  // namespace

uint32_t ValueTextSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1: return 1;
    case VT_I2: return 2;
    case VT_I4: return 4;
    case VT_R8: return 8;
    default: return 0;
  }
}

HRESULT FormatValueText(const void* data, uint32_t size, VARTYPE vt, std::string& text) {
  // The size == 0 test matters for an unsupported vt: ValueTextSize gives 0 for it, so a size of 0
  // would match and reach the double branch.
  if (data == nullptr || size == 0 || size != ValueTextSize(vt)) return E_FAIL;
  try {
    switch (vt) {
      case VT_UI1: AppendInteger<uint8_t>(data, text); return S_OK;
      case VT_I2: AppendInteger<int16_t>(data, text); return S_OK;
      case VT_I4: AppendInteger<int32_t>(data, text); return S_OK;
      default: {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (!std::isfinite(value)) return E_FAIL;
        // A sign, 17 digits, a point and an exponent such as "e-308" come to 24 characters, so the
        // text fits. 17 digits are enough to get the same double back.
        char buffer[40];
        const std::to_chars_result r =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
        text.assign(buffer, r.ptr);
        return S_OK;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ParseValueText(std::string_view text, void* data, uint32_t size, VARTYPE vt) {
  if (data == nullptr || size == 0 || size != ValueTextSize(vt)) return E_FAIL;
  text = TrimBlanks(text);
  bool ok = false;
  switch (vt) {
    case VT_UI1: {
      uint8_t v = 0;
      if ((ok = ParseInteger(text, v))) std::memcpy(data, &v, sizeof v);
      break;
    }
    case VT_I2: {
      int16_t v = 0;
      if ((ok = ParseInteger(text, v))) std::memcpy(data, &v, sizeof v);
      break;
    }
    case VT_I4: {
      int32_t v = 0;
      if ((ok = ParseInteger(text, v))) std::memcpy(data, &v, sizeof v);
      break;
    }
    default: {
      double v = 0.0;
      if ((ok = ParseReal(text, v))) std::memcpy(data, &v, sizeof v);
      break;
    }
  }
  return ok ? S_OK : E_FAIL;
}

HRESULT ValueToText(const void* data, uint32_t size, int32_t kind, VARTYPE vt, std::string& text) {
  text.clear();
  if (kind == String) {
    if (data != nullptr) text = static_cast<const char*>(data);
    return S_OK;
  }
  if (kind != Typed) return E_FAIL;
  const HRESULT hr = FormatValueText(data, size, vt, text);
  return FAILED(hr) ? hr : text.empty() ? E_FAIL : S_OK;
}

HRESULT TextToValue(std::string_view text, void* data, uint32_t size, int32_t kind, VARTYPE vt) {
  if (kind == String) {
    if (data == nullptr || size == 0) return S_OK;
    // Keeps one byte for the zero: "hello" into 4 bytes copies 3 and stores "hel".
    const size_t copied = text.size() < size ? text.size() : size - 1;
    std::memcpy(data, text.data(), copied);
    static_cast<char*>(data)[copied] = '\0';
    return S_OK;
  }
  // Tested after String, for which an empty text is a real value. Kinds other than Typed get S_OK
  // below with data left alone, so a caller has to decode Bytes itself.
  if (text.empty()) return E_FAIL;
  return kind == Typed ? ParseValueText(text, data, size, vt) : S_OK;
}
