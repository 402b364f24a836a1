#pragma once
// The one place where text changes encoding. Wide text (OLECHAR, WCHAR, BSTR) is
// UTF-16; narrow "ANSI" text is UTF-8 on this platform. Malformed input (a bad
// UTF-8 sequence, an unpaired surrogate) becomes U+FFFD, one per maximal
// ill-formed subpart, and nothing is read outside the given view.
// The std::string results may throw std::bad_alloc; code behind an interface
// catches it there. The BSTR helpers report no memory as a null result instead.
#include <string>
#include <string_view>
#include "platform/com/RuntimeApi.h"

#include "platform/com/Bstr.h"

TMV_RUNTIME_API std::u16string Utf8ToUtf16(std::string_view utf8);
TMV_RUNTIME_API std::string Utf16ToUtf8(std::u16string_view utf16);

// What a conversion does with malformed input: replace it as above, or refuse the text (the
// XML document, whose text must be well formed).
enum class Malformed { Replace, Refuse };
// UTF-16 to UTF-8 into out (replaced); false only when refusing, at an unpaired surrogate.
TMV_RUNTIME_API bool Utf16ToUtf8(std::u16string_view utf16, std::string& out, Malformed malformed);

// The code point at text[pos]: true, with pos past it, when the bytes there are well-formed
// UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF); otherwise false, with pos
// past the maximal ill-formed subpart there (at least one byte). pos < text.size().
TMV_RUNTIME_API bool NextUtf8(std::string_view text, size_t& pos, char32_t& cp);
// Appends a code point (at most U+10FFFF) as UTF-8.
TMV_RUNTIME_API void AppendUtf8(std::string& out, char32_t cp);

// Characters of a terminated wide string, without the terminator (0 for null).
TMV_RUNTIME_API size_t WideStringLength(const OLECHAR* psz);

// The characters of a BSTR, embedded zeros included (empty for null).
TMV_RUNTIME_API std::u16string_view BstrView(BSTR bstr);
// A new BSTR holding the text; null when no memory (the caller frees it).
TMV_RUNTIME_API BSTR BstrFromUtf8(std::string_view utf8);
TMV_RUNTIME_API BSTR BstrFromUtf16(std::u16string_view utf16);
// The BSTR's characters as UTF-8 (empty for null).
TMV_RUNTIME_API std::string Utf8FromBstr(BSTR bstr);
// A terminated wide string as UTF-8 (empty for null).
TMV_RUNTIME_API std::string Utf8FromWide(const OLECHAR* psz);
