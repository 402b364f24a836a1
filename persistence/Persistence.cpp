/*
 * Provides the reference count that storages share and turns a load fault into one printable line.
 * VXLoadFaultText builds the line from the fault's fields and passes any text found through
 * VXEscapedValueText, so stray bytes from a file cannot garble the message.
 */
#include "persistence/Persistence.h"

LONG CRefCountImpl::AddRef() { return m_lRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

LONG CRefCountImpl::Release() {
  // The count is kept in a local because the object may be gone after the delete. Acquire-release
  // order lets the deleting thread see what other threads wrote before their releases.
  const LONG remaining = m_lRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining == 0) delete this;
  return remaining;
}

std::string VXEscapedValueText(std::string_view text, size_t maxBytes) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The limit counts escaped output and is tested before each character, so a character is never
    // split but may overshoot: at 39 of 40 bytes, a four-byte sequence still goes in, giving 43
    // before the dots.
    if (out.size() >= maxBytes) {
      out += "...";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 when it is not one.
    size_t length = 0;
    if (c >= 0x20 && c < 0x7f) {
      length = 1;
    } else if (c >= 0xc2 && c <= 0xf4) {
      const size_t want = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      length = want;
      for (size_t k = 1; k < want; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) length = 0;
      }
      // No overlong forms, surrogates or code points past U+10FFFF.
      if (length != 0) {
        const unsigned char d = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f))
          length = 0;
      }
    }
    if (length == 1 && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (length > 0) {
      out.append(text.substr(i, length));
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      // Only the bad lead byte is consumed, so the next byte is judged afresh: e2 28 becomes \xe2
      // followed by an opening parenthesis.
      length = 1;
    }
    i += length;
  }
  return out;
}

std::string VXLoadFaultText(const VXLoadFault& fault) {
  if (!fault.summary.empty()) return fault.summary;
  std::string line = fault.place;
  if (fault.text) {
    line += " holds \"" + VXEscapedValueText(*fault.text) + "\"";
  } else {
    line += fault.holds.empty() ? " is missing" : " holds " + fault.holds;
  }
  if (!fault.expected.empty()) line += ", expected " + fault.expected;
  return line;
}
