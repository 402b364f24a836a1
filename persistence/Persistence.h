#pragma once
// The storage side of settings persistence: one named value at a time. The serializer walks
// the settings through an archive, and the archive hands each value to one of these storages
// (a byte stream, an INI section, an XML document, a registry key).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/com/Types.h"
#include "platform/com/Variant.h"

// What the bytes of a value are.
enum VXValueKind : int32_t {
  Typed = 0,   // size bytes of a value of automation type vt (VT_I2 2, VT_I4 4, VT_R8 8, VT_UI1 1)
  String = 1,  // a zero-terminated ANSI text; when reading, a buffer of size bytes
  Bytes = 2,   // an opaque block of exactly size bytes; vt is VT_EMPTY
};

// Why a load failed, when one value failed it, in words a person can act on: where the
// storage keeps the value ("element <Enable>", "key Enable"), the text found there (none when
// the value is missing) and what the value should be. A fault about the whole file (no such
// section, not XML) is one sentence in summary instead.
struct VXLoadFault {
  std::string place;
  std::optional<std::string> text;
  std::string holds;  // what is there when it is not a text ("a REG_DWORD value")
  std::string expected;
  std::string summary;

  bool Empty() const { return place.empty() && summary.empty(); }
};

// What a load that succeeded read, for a host that tells a person when it was less than
// whole by their measure though whole by the storage's rules: the values the storage gave
// whole, whether its data ended before the values did (those after keep their level-1
// values, no further segment is made), and how many segment records it did not give and
// became all-zero entries.
struct VXLoadNotes {
  bool recorded = false;  // false: the load kept no notes (it failed, or was made without them)
  uint32_t valuesRead = 0;
  bool endedEarly = false;
  uint32_t emptySegments = 0;

  bool Partial() const { return endedEarly || emptySegments != 0; }
};

// The fault as one line: `element <Enable> holds "abc", expected 0 (off) or 1 (on)`, the text
// escaped (quotes, backslashes, control and non-UTF-8 bytes) and cut to a few dozen characters.
std::string VXLoadFaultText(const VXLoadFault& fault);
// Text as a fault shows it: escaped as above, cut at a character boundary after maxBytes.
std::string VXEscapedValueText(std::string_view text, size_t maxBytes = 40);

// A storage. A result >= 0 is success; a negative one is a failure the archive passes on.
struct IVXPersistence {
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  virtual HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) = 0;
  virtual HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) = 0;
  // For the message of a load that the value of that name failed, asked only then: the
  // storage's words for where it keeps the value, and the text it holds there, into fault's
  // place and text (or a summary when the file as a whole is wrong). False when the storage
  // has no words of its own (a byte stream); the value is then named as the archive knows it.
  virtual bool DescribeValue(const char* /*name*/, VXLoadFault* /*fault*/) { return false; }
  virtual ~IVXPersistence() = default;
};

// The reference count every storage is built on. It starts at 0: the first reference is
// the archive's. The count changes atomically, so the last release may come from any thread.
class CRefCountImpl : public IVXPersistence {
 public:
  LONG AddRef() override;
  LONG Release() override;

 protected:
  CRefCountImpl() = default;
  CRefCountImpl(const CRefCountImpl&) = delete;
  CRefCountImpl& operator=(const CRefCountImpl&) = delete;

 private:
  std::atomic<LONG> m_lRefCount{0};
};
