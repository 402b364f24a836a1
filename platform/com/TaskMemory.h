#pragma once
// Task memory: the allocator that crosses interface boundaries (format blocks,
// strings handed to callers).
#include <cstddef>
#include "platform/com/RuntimeApi.h"

TMV_RUNTIME_API void* CoTaskMemAlloc(size_t bytes);
TMV_RUNTIME_API void* CoTaskMemRealloc(void* block, size_t bytes);
TMV_RUNTIME_API void CoTaskMemFree(void* block);

// Test seam, for the calling thread only: the next task-memory allocation on this thread
// (CoTaskMemAlloc, CoTaskMemRealloc or the task IMalloc's) fails as on exhausted memory,
// returning null; one-shot.
TMV_RUNTIME_API void FailNextTaskMemAllocForTesting();
