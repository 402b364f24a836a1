#pragma once
// Task memory: the allocator that crosses interface boundaries (format blocks,
// strings handed to callers).
#include <cstddef>

void* CoTaskMemAlloc(size_t bytes);
void* CoTaskMemRealloc(void* block, size_t bytes);
void CoTaskMemFree(void* block);
