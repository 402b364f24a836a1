/*
 * Grows byte buffers through function pointers that the derived class supplies. Append and FormatV
 * both get their room from Reserve, and the length changes only once the bytes are in place.
 */
#include "persistence/Buffers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/win32/Heap.h"

CBaseBuffer::~CBaseBuffer() {
  if (m_pData != nullptr) m_pfnFree(m_pData);
}

void CBaseBuffer::FreeStorage() {
  if (m_pData != nullptr) m_pfnFree(m_pData);
  m_pData = nullptr;
  m_lLength = 0;
  m_lCapacity = 0;
}

bool CBaseBuffer::Reserve(size_t n) {
  if (n <= static_cast<size_t>(m_lCapacity)) return true;
  if (n > kMaxSize) return false;
  // The result goes to a local first: on failure the old block is still owned, and m_pData must
  // keep pointing to it.
  void* block = m_pfnResize(m_pData, n);
  if (block == nullptr) return false;
  m_pData = static_cast<BYTE*>(block);
  m_lCapacity = static_cast<LONG>(n);
  return true;
}

HRESULT CBaseBuffer::Append(const void* bytes, size_t n) {
  if (n == 0) return S_OK;
  if (bytes == nullptr) return E_POINTER;
  const size_t length = static_cast<size_t>(m_lLength);
  if (n > kMaxSize - length) return E_OUTOFMEMORY;
  if (!Reserve(length + n)) return E_OUTOFMEMORY;
  std::memcpy(m_pData + length, bytes, n);
  m_lLength = static_cast<LONG>(length + n);
  return S_OK;
}

// Both buffers must use the same allocation functions, since each later resizes or frees the block
// it received.
HRESULT CBaseBuffer::Swap(CBaseBuffer* other) {
  if (other == nullptr) return E_POINTER;
  std::swap(m_pData, other->m_pData);
  std::swap(m_lLength, other->m_lLength);
  std::swap(m_lCapacity, other->m_lCapacity);
  return S_OK;
}

HRESULT CBaseBuffer::Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const HRESULT hr = FormatV(format, arguments);
  va_end(arguments);
  return hr;
}

HRESULT CBaseBuffer::FormatV(const char* format, va_list arguments) {
  if (format == nullptr) return E_POINTER;
  // Measuring uses up an argument list, so it runs on a copy and leaves the original for the
  // writing pass.
  va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return E_FAIL;
  // For "abc" the measured length is 3, so 4 bytes are reserved and m_lLength becomes 4.
  const size_t needed = static_cast<size_t>(length) + 1;
  if (!Reserve(needed)) return E_OUTOFMEMORY;
  std::vsnprintf(reinterpret_cast<char*>(m_pData), needed, format, arguments);
  m_lLength = static_cast<LONG>(needed);
  return S_OK;
}

namespace {

void FreeOnCHeap(void* block) { std::free(block); }
void* ResizeOnCHeap(void* block, size_t size) { return std::realloc(block, size); }

void FreeOnProcessHeap(void* block) { HeapFree(GetProcessHeap(), 0, block); }
// HeapReAlloc, unlike realloc, takes no null block, so a first allocation goes to HeapAlloc.
void* ResizeOnProcessHeap(void* block, size_t size) {
  return block == nullptr ? HeapAlloc(GetProcessHeap(), 0, size) : HeapReAlloc(GetProcessHeap(), 0, block, size);
}

}  // namespace

CBuffer::CBuffer() : CBaseBuffer(FreeOnCHeap, ResizeOnCHeap) {}

CHeapBuffer::CHeapBuffer() : CBaseBuffer(FreeOnProcessHeap, ResizeOnProcessHeap) {}

// Sets m_pData to null, so the base destructor that runs next does not free the block again.
CHeapBuffer::~CHeapBuffer() { FreeStorage(); }

void* CHeapBuffer::operator new(size_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void CHeapBuffer::operator delete(void* block) noexcept { HeapFree(GetProcessHeap(), 0, block); }
