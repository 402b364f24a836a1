#pragma once
// A BSTR owned by a scope and freed at its end. Null stands for the empty
// string, as it does for every BSTR, and for a copy that found no memory.
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/TextConversion.h"

class CScopedBstr {
 public:
  CScopedBstr() = default;
  explicit CScopedBstr(std::string_view utf8) : m_b(BstrFromUtf8(utf8)) {}
  explicit CScopedBstr(std::u16string_view text) : m_b(BstrFromUtf16(text)) {}
  ~CScopedBstr() { SysFreeString(m_b); }
  CScopedBstr(const CScopedBstr&) = delete;
  CScopedBstr& operator=(const CScopedBstr&) = delete;

  BSTR Get() const { return m_b; }
  // For an out parameter: the string held so far is freed first.
  BSTR* Out() {
    SysFreeString(std::exchange(m_b, nullptr));
    return &m_b;
  }
  std::string Utf8() const { return Utf8FromBstr(m_b); }

 private:
  BSTR m_b = nullptr;
};
