/*
 * Converts text between UTF-8 and UTF-16, for string views, BSTRs and terminated wide strings.
 * Both directions work one code point at a time: a sequence is decoded and checked, then appended
 * in the other encoding by AppendUtf16 or AppendUtf8. A malformed sequence yields one U+FFFD,
 * unless the caller of Utf16ToUtf8 chose to refuse it. The BSTR and wide-string helpers are thin
 * layers over these loops, and no state is kept between calls.
 */
#include "platform/com/TextConversion.h"

#include <cstdint>
#include <limits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Above U+FFFF the value less 0x10000 has 20 bits, split ten and ten over a surrogate pair.
// U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The lead byte's high bits tell the sequence length, and each later byte carries six bits: U+20AC
// becomes E2 82 AC. The code point is not checked here, so a surrogate would be encoded as it
// stands.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool NextUtf8(std::string_view text, size_t& pos, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const unsigned char lead = p[pos];
  if (lead < 0x80) {
    cp = lead;
    ++pos;
    return true;
  }
  // Number of continuation bytes and the allowed range of the first one, which rules out
  // overlong forms, surrogates and values above U+10FFFF.
  size_t extra = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are not accepted as leads, since they could only encode values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return false;
  }
  // The lead is consumed before the loop, so even a failure moves pos forward and callers' loops
  // end. After a failure cp may hold a partial value and must not be used.
  ++pos;
  for (size_t k = 0; k < extra; ++k) {
    // A truncated or broken sequence ends before the offending byte, which starts the next.
    if (pos >= n) return false;
    const unsigned char b = p[pos];
    if (k == 0 ? (b < lo || b > hi) : !IsContinuation(b)) return false;
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // No sequence gives more UTF-16 units than it has bytes (four bytes give two units), so this
  // reservation suffices.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    AppendUtf16(out, NextUtf8(utf8, i, cp) ? cp : kReplacement);
  }
  return out;
}

// When the text is refused, out keeps what was converted before the bad surrogate.
bool Utf16ToUtf8(std::u16string_view utf16, std::string& out, Malformed malformed) {
  out.clear();
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = utf16[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | static_cast<char32_t>(utf16[i + 1] - 0xDC00));
        ++i;
      } else if (malformed == Malformed::Refuse) {
        return false;
      } else {
        cp = kReplacement;
      }
    }
    AppendUtf8(out, cp);
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  Utf16ToUtf8(utf16, out, Malformed::Replace);
  return out;
}

size_t WideStringLength(const OLECHAR* psz) { return psz == nullptr ? 0 : std::char_traits<OLECHAR>::length(psz); }

std::u16string_view BstrView(BSTR bstr) {
  return bstr == nullptr ? std::u16string_view() : std::u16string_view(bstr, SysStringLen(bstr));
}

BSTR BstrFromUtf16(std::u16string_view utf16) {
  if (utf16.size() > std::numeric_limits<UINT>::max()) {
    return nullptr;
  }
  // SysAllocStringLen with a null source would give zeros, not an empty copy.
  static constexpr OLECHAR kEmpty[1] = {0};
  // The explicit length keeps embedded zeros.
  return SysAllocStringLen(utf16.empty() ? kEmpty : utf16.data(), static_cast<UINT>(utf16.size()));
}

BSTR BstrFromUtf8(std::string_view utf8) {
  try {
    return BstrFromUtf16(Utf8ToUtf16(utf8));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string Utf8FromBstr(BSTR bstr) { return Utf16ToUtf8(BstrView(bstr)); }

// Stops at the first zero character, whereas Utf8FromBstr goes by the BSTR's stored length.
std::string Utf8FromWide(const OLECHAR* psz) {
  return psz == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(psz, WideStringLength(psz)));
}
