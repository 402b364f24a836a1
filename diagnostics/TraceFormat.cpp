// The trace formatter: walks the conversions of a format itself so that "%S" takes UTF-16
// text (the platform's wide strings; glibc's "%S" would read wchar_t), and hands every other
// conversion to snprintf with its argument taken by its type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "diagnostics/TraceLog.h"
#include "platform/com/TextConversion.h"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Text gathered with room beyond the limit, so that the cut can see the byte after it.
class COutput {
 public:
  explicit COutput(size_t limit) : m_cchLimit(limit) {}
  bool Full() const { return m_cch >= kCapacity - 1; }
  void Append(const char* text, size_t length) {
    const size_t room = kCapacity - 1 - m_cch;
    if (length > room) length = room;
    std::memcpy(m_szText + m_cch, text, length);
    m_cch += length;
  }
  void Pad(size_t count) {
    while (count-- > 0 && !Full()) m_szText[m_cch++] = ' ';
  }
  template <typename T>
  void Printf(const char* spec, T value) {
    const size_t room = kCapacity - m_cch;
    const int written = std::snprintf(m_szText + m_cch, room, spec, value);
    if (written > 0) m_cch += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
  }
  size_t Finish(char* out) const {
    const size_t length = Utf8CutLength(m_szText, m_cch, m_cchLimit);
    std::memcpy(out, m_szText, length);
    out[length] = 0;
    return length;
  }

 private:
  static constexpr size_t kCapacity = kTraceTextLimit + 8;
  const size_t m_cchLimit;
  char m_szText[kCapacity];
  size_t m_cch = 0;
};

// One conversion after its '%': flags, width, precision, length and the conversion letter.
struct Conversion {
  char flags[8] = {};
  int width = -1;
  int precision = -1;
  char length[3] = {};
  char letter = 0;
};

constexpr int kFieldLimit = 4096;  // wider fields than the whole text are cut anyway

int ReadNumber(const char*& p) {
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < kFieldLimit) value = value * 10 + (*p - '0');
    ++p;
  }
  return static_cast<int>(value < kFieldLimit ? value : kFieldLimit);
}

// The conversion at p (just after '%'); false when the format ends or the letter is unknown.
bool ParseConversion(const char*& p, va_list& args, Conversion* c) {
  size_t flagCount = 0;
  while (std::strchr("-+ #0'", *p) != nullptr && *p != 0) {
    if (std::strchr(c->flags, *p) == nullptr && flagCount < sizeof c->flags - 1) c->flags[flagCount++] = *p;
    ++p;
  }
  if (*p == '*') {
    ++p;
    int width = va_arg(args, int);
    if (width < 0) {
      if (std::strchr(c->flags, '-') == nullptr && flagCount < sizeof c->flags - 1) c->flags[flagCount++] = '-';
      width = width == INT32_MIN ? kFieldLimit : -width;
    }
    c->width = width < kFieldLimit ? width : kFieldLimit;
  } else if (*p >= '0' && *p <= '9') {
    c->width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      const int precision = va_arg(args, int);
      c->precision = precision < 0 ? -1 : (precision < kFieldLimit ? precision : kFieldLimit);
    } else {
      c->precision = ReadNumber(p);
    }
  }
  size_t lengthCount = 0;
  while (std::strchr("hlLqjzt", *p) != nullptr && *p != 0 && lengthCount < 2) c->length[lengthCount++] = *p++;
  c->letter = *p;
  if (c->letter == 0 || std::strchr("diouxXcCsSpeEfFgGaAnm%", c->letter) == nullptr) return false;
  ++p;
  return true;
}

// The conversion as a snprintf format, with width and precision as numbers.
void BuildSpec(const Conversion& c, const char* length, char letter, char* spec, size_t size) {
  char width[16] = "";
  char precision[16] = "";
  if (c.width >= 0) std::snprintf(width, sizeof width, "%d", c.width);
  if (c.precision >= 0) std::snprintf(precision, sizeof precision, ".%d", c.precision);
  std::snprintf(spec, size, "%%%s%s%s%s%c", c.flags, width, precision, length, letter);
}

bool LengthIs(const Conversion& c, const char* length) { return std::strcmp(c.length, length) == 0; }

void FormatSigned(COutput& out, const Conversion& c, va_list& args) {
  char spec[64];
  if (LengthIs(c, "l")) {
    BuildSpec(c, "l", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, long));
  } else if (LengthIs(c, "ll") || LengthIs(c, "q") || LengthIs(c, "L")) {
    BuildSpec(c, "ll", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, long long));
  } else if (LengthIs(c, "j")) {
    BuildSpec(c, "j", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, intmax_t));
  } else if (LengthIs(c, "z")) {
    BuildSpec(c, "z", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, std::make_signed_t<size_t>));
  } else if (LengthIs(c, "t")) {
    BuildSpec(c, "t", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, ptrdiff_t));
  } else {
    BuildSpec(c, LengthIs(c, "h") || LengthIs(c, "hh") ? c.length : "", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, int));  // char and short arrive promoted
  }
}

void FormatUnsigned(COutput& out, const Conversion& c, va_list& args) {
  char spec[64];
  if (LengthIs(c, "l")) {
    BuildSpec(c, "l", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, unsigned long));
  } else if (LengthIs(c, "ll") || LengthIs(c, "q") || LengthIs(c, "L")) {
    BuildSpec(c, "ll", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, unsigned long long));
  } else if (LengthIs(c, "j")) {
    BuildSpec(c, "j", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, uintmax_t));
  } else if (LengthIs(c, "z")) {
    BuildSpec(c, "z", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, size_t));
  } else if (LengthIs(c, "t")) {
    BuildSpec(c, "t", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, std::make_unsigned_t<ptrdiff_t>));
  } else {
    BuildSpec(c, LengthIs(c, "h") || LengthIs(c, "hh") ? c.length : "", c.letter, spec, sizeof spec);
    out.Printf(spec, va_arg(args, unsigned int));
  }
}

// Characters (code points) of UTF-8 text.
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += IsContinuation(c) ? 0 : 1;
  return count;
}

void FormatUtf16(COutput& out, const Conversion& c, const char16_t* text) {
  std::string utf8;
  try {
    if (text == nullptr) {
      utf8 = "(null)";
    } else {
      // Never more units than the precision allows: the text need not be terminated then.
      size_t units = 0;
      const size_t limit = c.precision >= 0 ? static_cast<size_t>(c.precision) : SIZE_MAX;
      while (units < limit && text[units] != 0) ++units;
      // A pair cut by the precision loses its first half rather than becoming U+FFFD.
      if (units > 0 && units == limit && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
      utf8 = Utf16ToUtf8(std::u16string_view(text, units));
    }
  } catch (const std::bad_alloc&) {
    return;  // the conversion's text is left out
  }
  const size_t characters = CharacterCount(utf8);
  const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
  const size_t padding = width > characters ? width - characters : 0;
  const bool left = std::strchr(c.flags, '-') != nullptr;
  if (!left) out.Pad(padding);
  out.Append(utf8.data(), utf8.size());
  if (left) out.Pad(padding);
}

}  // namespace

size_t Utf8CutLength(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t cut = limit;
  // The byte after the cut belongs to a character begun before it: cut before that one.
  for (int back = 0; back < 3 && cut > 0 && IsContinuation(text[cut]); ++back) --cut;
  return IsContinuation(text[cut]) ? limit : cut;  // not UTF-8 at all: cut where asked
}

size_t FormatTraceText(char* out, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  COutput output(size - 1 < kTraceTextLimit ? size - 1 : kTraceTextLimit);
  va_list walk;
  va_copy(walk, args);
  const char* p = format != nullptr ? format : "";
  while (*p != 0 && !output.Full()) {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      output.Append(p, std::strlen(p));
      break;
    }
    output.Append(p, static_cast<size_t>(percent - p));
    const char* q = percent + 1;
    Conversion c;
    if (!ParseConversion(q, walk, &c)) {
      // The arguments' types are unknown from here on: the rest stays as written.
      output.Append(percent, std::strlen(percent));
      break;
    }
    p = q;
    char spec[64];
    switch (c.letter) {
      case '%': output.Append("%", 1); break;
      case 'd':
      case 'i': FormatSigned(output, c, walk); break;
      case 'o':
      case 'u':
      case 'x':
      case 'X': FormatUnsigned(output, c, walk); break;
      case 'c':
      case 'C':
        if (c.letter == 'C' || LengthIs(c, "l")) {
          BuildSpec(c, "l", 'c', spec, sizeof spec);
          output.Printf(spec, va_arg(walk, wint_t));
        } else {
          BuildSpec(c, "", 'c', spec, sizeof spec);
          output.Printf(spec, va_arg(walk, int));
        }
        break;
      case 's':
        if (LengthIs(c, "l")) {
          const wchar_t* wide = va_arg(walk, const wchar_t*);
          BuildSpec(c, "l", 's', spec, sizeof spec);
          output.Printf(spec, wide != nullptr ? wide : L"(null)");
        } else {
          const char* text = va_arg(walk, const char*);
          BuildSpec(c, "", 's', spec, sizeof spec);
          output.Printf(spec, text != nullptr ? text : "(null)");
        }
        break;
      case 'S': FormatUtf16(output, c, va_arg(walk, const char16_t*)); break;
      case 'p':
        BuildSpec(c, "", 'p', spec, sizeof spec);
        output.Printf(spec, va_arg(walk, void*));
        break;
      case 'n':
        (void)va_arg(walk, void*);  // never written through: a format is no place for stores
        break;
      case 'm':
        BuildSpec(c, "", 'm', spec, sizeof spec);
        output.Printf(spec, 0);
        break;
      default:  // floating point
        if (LengthIs(c, "L")) {
          BuildSpec(c, "L", c.letter, spec, sizeof spec);
          output.Printf(spec, va_arg(walk, long double));
        } else {
          BuildSpec(c, "", c.letter, spec, sizeof spec);
          output.Printf(spec, va_arg(walk, double));
        }
        break;
    }
  }
  va_end(walk);
  return output.Finish(out);
}
