#pragma once
// The storage side of settings persistence: one named value at a time. The serializer walks
// the settings through an archive, and the archive hands each value to one of these storages
// (a byte stream, an INI section, an XML document, a registry key).
#include <atomic>
#include <cstdint>

#include "platform/com/HResult.h"
#include "platform/com/Types.h"
#include "platform/com/Variant.h"

// What the bytes of a value are.
enum VXValueKind : int32_t {
  Typed = 0,   // size bytes of a value of automation type vt (VT_I2 2, VT_I4 4, VT_R8 8, VT_UI1 1)
  String = 1,  // a zero-terminated ANSI text; when reading, a buffer of size bytes
  Bytes = 2,   // an opaque block of exactly size bytes; vt is VT_EMPTY
};

// A storage. A result >= 0 is success; a negative one is a failure the archive passes on.
struct IVXPersistence {
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  virtual HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) = 0;
  virtual HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) = 0;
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
