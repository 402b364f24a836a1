/*
 * Maps the Win32 heap calls onto malloc, calloc, realloc and free, accepting one handle value and
 * turning down others.
 */
#include "platform/win32/Heap.h"

#include <cstdlib>

namespace {

// Any distinct address serves as the handle; it is never dereferenced.
char g_processHeap;

bool IsProcessHeap(HANDLE heap) { return heap == static_cast<HANDLE>(&g_processHeap); }

}  // namespace

HANDLE GetProcessHeap() { return &g_processHeap; }

void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes) {
  if (!IsProcessHeap(heap)) return nullptr;
  // malloc(0) may return null, which a caller would take for lack of memory.
  const size_t size = bytes != 0 ? bytes : 1;
  return (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
}

void* HeapReAlloc(HANDLE heap, DWORD /*flags*/, void* block, size_t bytes) {
  if (!IsProcessHeap(heap) || block == nullptr) return nullptr;
  // A size of 0 could make realloc free the block.
  return std::realloc(block, bytes != 0 ? bytes : 1);
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, void* block) {
  if (!IsProcessHeap(heap)) return FALSE;
  std::free(block);
  return TRUE;
}
