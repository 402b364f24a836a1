#pragma once
// Growable byte buffers whose allocation functions are chosen by the class: the C heap for
// CBuffer, the process heap for CHeapBuffer. Sizes are checked in size_t before they reach the
// 32-bit length and capacity, so a growth that would pass them fails instead of wrapping.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/com/HResult.h"
#include "platform/com/Types.h"

class CBaseBuffer {
 public:
  // Releases a block (never called with null).
  using FreeFunction = void (*)(void* block);
  // Allocates (block null) or resizes a block to size bytes; null when there is no memory, the
  // old block then left as it was.
  using ResizeFunction = void* (*)(void* block, size_t size);

  // The largest length and capacity: the fields are 32-bit signed.
  static constexpr size_t kMaxSize = 0x7FFFFFFF;

  CBaseBuffer(FreeFunction freeFunction, ResizeFunction resizeFunction)
      : m_pfnFree(freeFunction), m_pfnResize(resizeFunction) {}
  virtual ~CBaseBuffer();
  CBaseBuffer(const CBaseBuffer&) = delete;
  CBaseBuffer& operator=(const CBaseBuffer&) = delete;

  // Returns the block: no data, length and capacity 0.
  virtual void FreeStorage();
  // True when the capacity is at least n, after resizing the block to exactly n bytes when it
  // was smaller; false (the buffer unchanged) when that fails or n passes kMaxSize.
  virtual bool Reserve(size_t n);

  // Adds n bytes after the used ones, growing the block to exactly the new length;
  // E_OUTOFMEMORY with the buffer unchanged when that fails or the length would pass kMaxSize.
  // Appending 0 bytes allocates nothing.
  HRESULT Append(const void* bytes, size_t n);
  // Length 0; the block is kept for reuse.
  void Empty() { m_lLength = 0; }
  // Exchanges block, length and capacity with other (the allocation functions stay);
  // E_POINTER for null.
  HRESULT Swap(CBaseBuffer* other);
  // printf-style text from the buffer's start, with its terminating zero, which the length
  // counts; E_OUTOFMEMORY (the buffer unchanged) when it cannot be held, E_FAIL for a bad format.
  HRESULT Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  HRESULT FormatV(const char* format, va_list arguments);

  BYTE* Data() { return m_pData; }
  const BYTE* Data() const { return m_pData; }
  LONG Length() const { return m_lLength; }
  LONG Capacity() const { return m_lCapacity; }

 protected:
  BYTE* m_pData = nullptr;
  LONG m_lLength = 0;
  LONG m_lCapacity = 0;
  FreeFunction m_pfnFree;
  ResizeFunction m_pfnResize;
};

// On the C heap (free and realloc).
class CBuffer : public CBaseBuffer {
 public:
  CBuffer();
};

// On the process heap (HeapAlloc, HeapReAlloc, HeapFree); the object itself lives there too.
class CHeapBuffer : public CBaseBuffer {
 public:
  CHeapBuffer();
  ~CHeapBuffer() override;

  static void* operator new(size_t size);
  static void operator delete(void* block) noexcept;
};
