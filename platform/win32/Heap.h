#pragma once
// The process heap. Here it is the C heap itself: what one module allocates from it another
// may free, as everything the shared runtime hands out.
#include <cstddef>

#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The one heap of the process (never null).
TMV_RUNTIME_API HANDLE GetProcessHeap();
// A new block of bytes (at least one byte is reserved for 0), zero-filled with HEAP_ZERO_MEMORY;
// null when there is no memory or the heap is not the process heap.
TMV_RUNTIME_API void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
// The block resized to bytes, its contents kept up to the smaller size; null (the block
// untouched) when there is no memory, the block is null or the heap is not the process heap.
// HEAP_ZERO_MEMORY is not honoured here: the heap does not know a block's old size.
TMV_RUNTIME_API void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, size_t bytes);
// Returns the block to the heap; a null block is accepted. FALSE for another heap.
TMV_RUNTIME_API BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
